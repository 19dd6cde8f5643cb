#!/usr/bin/env bash
# Installs the Debian packages the build, tests and tools need, only those missing.
# As root it runs apt-get; otherwise it prints the exact line to run.
# Usage: scripts/deps.sh [group...]   groups: build cross hosts tools bench mca fuzz release lint (default: all but mca)
set -euo pipefail

declare -A group
group[build]="cmake g++ make pkg-config lv2-dev googletest libgtest-dev libbenchmark-dev liblilv-dev lilv-utils sordi"
group[cross]="g++-aarch64-linux-gnu binutils-aarch64-linux-gnu g++-arm-linux-gnueabihf binutils-arm-linux-gnueabihf
  qemu-user debian-archive-keyring"
group[hosts]="jalv jackd2 jack-capture ecasound ffmpeg ardour lv2file pipewire pipewire-bin wireplumber libspa-0.2-modules dbus-daemon audacity xvfb x11-utils iproute2"
group[tools]="libsndfile1-dev gnuplot-nox sox"
group[bench]="libbenchmark-dev lv2-examples blop-lv2 valgrind"
# llvm-mca's Cortex-A53/A57 models (LLVM 14) and Neoverse-N1 (LLVM 19), for scripts/bench-mca.sh.
group[mca]="llvm-14 llvm-19"
group[fuzz]="clang libclang-rt-14-dev valgrind"
group[release]="lintian dpkg-dev file man-db"
# scripts/lint.sh: LLVM 14's clang-format and clang-tidy (clang-tidy-14 brings clang), shellcheck.
group[lint]="clang-format clang-tidy shellcheck"

wanted=()
if [ $# -eq 0 ]; then set -- build cross hosts tools bench fuzz release lint; fi
for g in "$@"; do
  [ -n "${group[$g]+x}" ] || { echo "deps.sh: unknown group '$g'" >&2; exit 2; }
  for p in ${group[$g]}; do wanted+=("$p"); done
done

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

# jackd2 asks about real-time priority on install; never prompt.
export DEBIAN_FRONTEND=noninteractive
if [ "$(id -u)" -eq 0 ]; then
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "Missing packages. Run as root:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
