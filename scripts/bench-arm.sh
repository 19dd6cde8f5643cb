#!/usr/bin/env bash
# Exact instruction counts on the Arm targets for each regime: the AArch64
# (arm64) or 32-bit ARM (armhf) build's vortalix-drive under qemu-user with a
# counting plugin (bench/count_plugin.c). The same two-run-length method as
# scripts/bench-callgrind.sh: instructions per frame from two runs of
# different length, the fixed cost of a block from the same frames in blocks
# of 16 and of 256; the divides, square roots and floating-point control
# accesses among them the same way (AArch64: FPCR; armhf: FPSCR, and the
# moves of a compare's flags to the core). armhf is counted on two cores,
# a Cortex-A8 (VFPv3: the quotients divide) and a Cortex-A15 (VFPv4: fused).
# Counts do not depend on the machine's load.
#
# Then the same counts of Vortalix's module beside eg-amp's and blop's
# sawtooth's (bench/comparison-plugins.txt) in Debian's own lv2bench of the
# architecture, run under qemu-user from the root scripts/debian-sysroot.sh
# builds (once, then cached), each module's own instructions alone.
#
# The plugin needs qemu-plugin.h, which only the qemu source package of the
# installed qemu-user has: the first run fetches that source package with apt
# in a temporary state of its own (scripts/private-apt.sh: deb-src for the
# machine's Debian archives, or deb.debian.org's for its release when it has
# no lists, checked against Debian's keyring; the machine's apt state is not
# written) and keeps the one header under the build folder.
#
# Usage: scripts/bench-arm.sh [--arch=arm64|armhf] [build-dir] [--ftz] [--by-function] [--hot-path=REGIME]
#   --arch         the target (default arm64); the build folder is then
#                  build/aarch64 or build/armhf unless given
#   --ftz          the driver runs with flush-to-zero already set, as some hosts do
#                  (lv2bench's table is the same either way)
#   --by-function  also attributes each regime's instructions to functions
#   --hot-path=R   prints only regime R's per-frame path, for scripts/bench-mca.sh:
#                  "iterations-per-frame X" (the most executed instruction's count per
#                  frame: a loop unrolled 4 times is 0.25), then, in address order, every
#                  module instruction executed at least once per five frames
#   VORTALIX_BENCH_FRAMES="short long"  the two run lengths (default 24576 98304)
set -euo pipefail
cd "$(dirname "$0")/.."
arch=arm64
build=
ftz=0
by_function=0
hot=
for a in "$@"; do
  case $a in
    --arch=*) arch=${a#--arch=} ;;
    --hot-path=*) hot=${a#--hot-path=} ;;
    --ftz) ftz=1 ;;
    --by-function) by_function=1 ;;
    -*) echo "bench-arm.sh: unknown option $a" >&2; exit 2 ;;
    *) build=$a ;;
  esac
done
# What differs between the targets: the toolchain, the emulator, and the
# processors it emulates (empty: qemu's default, every feature of the
# architecture).
case $arch in
  arm64)
    triplet=aarch64-linux-gnu qemu=qemu-aarch64 toolchain=cmake/aarch64-linux-gnu.cmake
    : "${build:=build/aarch64}" ; cpus=("") name=AArch64 ;;
  armhf)
    triplet=arm-linux-gnueabihf qemu=qemu-arm toolchain=cmake/arm-linux-gnueabihf.cmake
    : "${build:=build/armhf}" ; cpus=(cortex-a8 cortex-a15) name=armhf ;;
  *) echo "bench-arm.sh: --arch is arm64 or armhf, not $arch" >&2; exit 2 ;;
esac
bash scripts/deps.sh build cross
command -v cc >/dev/null || bash scripts/deps.sh build

plugin_dir="$build/qemu-count"
header="$plugin_dir/include/qemu-plugin.h"
if [ ! -f "$header" ]; then
  # The source version of the installed qemu-user (a binNMU's +bN is not part of it).
  version=$(dpkg-query -W -f='${source:Version}' qemu-user)
  [ -n "$version" ] || { echo "bench-arm.sh: qemu-user is not installed" >&2; exit 1; }
  # apt in a state of its own (scripts/private-apt.sh), deb-src only.
  # shellcheck source=scripts/private-apt.sh
  . scripts/private-apt.sh
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  private_apt "$work" "$(dpkg --print-architecture)" deb-src
  mkdir -p "$work/src"
  APT_CONFIG="$private_apt_config" apt-get update -q >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; exit 1; }
  (cd "$work/src" && APT_CONFIG="$private_apt_config" apt-get source --download-only -q "qemu=$version") \
    >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; exit 1; }
  orig=("$work"/src/qemu_*.orig.tar.*)
  tar -xf "${orig[0]}" -C "$work/src" --wildcards '*/include/qemu/qemu-plugin.h'
  mkdir -p "$plugin_dir/include"
  cp "$(find "$work/src" -path '*/include/qemu/qemu-plugin.h' | head -n 1)" "$header"
  rm -rf "$work"
  trap - EXIT
fi
if [ ! -f "$plugin_dir/libcount.so" ] || [ bench/count_plugin.c -nt "$plugin_dir/libcount.so" ]; then
  # Plugins use glib's types only through the header's includes, which this
  # header does not need: build it with the host's C compiler alone.
  cc -O2 -shared -fPIC -Wall -Wextra -I "$plugin_dir/include" bench/count_plugin.c \
    -o "$plugin_dir/libcount.so"
fi

if [ ! -x "$build/bench/vortalix-drive" ]; then
  cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" >/dev/null
fi
# armhf's lv2bench needs the test harness's readdir (tests/support/readdir_shim.cpp).
targets=(vortalix vortalix-drive)
[ "$arch" = armhf ] && targets+=(readdir_shim)
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >/dev/null
drive="$build/bench/vortalix-drive"
plugin="$(realpath "$plugin_dir/libcount.so")"
cpu=${cpus[0]}
# The emulator for the build's own programs, on the processor in $cpu.
emulate() { env ${cpu:+QEMU_CPU=$cpu} "$qemu" -L "/usr/$triplet" "$@"; }

count() {  # regime frames block -> "name count" lines for the whole program
  local out
  out=$(mktemp)
  VORTALIX_DRIVE_FTZ=$ftz emulate -plugin "$plugin,out=$out" "$drive" "$1" "$2" "$3" >/dev/null
  cat "$out"
  rm -f "$out"
}
get() { awk -v k="$1" '$1 == k {print $2}' <<<"$2"; }

read -r short long <<<"${VORTALIX_BENCH_FRAMES:-24576 98304}"
module="$build/lv2/vortalix.lv2/vortalix.so"

# Instruction counts by offset in the module: regime frames block -> "offset count" lines.
by_offset() {
  local pcs log base
  pcs=$(mktemp)
  log=$(mktemp)
  VORTALIX_DRIVE_FTZ=$ftz VORTALIX_DRIVE_BASE=1 emulate \
    -plugin "$plugin,out=/dev/null,pcs=$pcs" "$drive" "$1" "$2" "$3" >/dev/null 2>"$log"
  base=$(awk '$1 == "module-base" {print $2}' "$log")
  while read -r pc n; do echo "$((16#$pc - base)) $n"; done <"$pcs"
  rm -f "$pcs" "$log"
}

if [ -n "$hot" ]; then
  # Blocks of 4096, so that the per-block code falls below the threshold.
  counts=$(by_offset "$hot" "$long" 4096 | awk -v f="$long" '$1 >= 0 && $2 >= f / 5' | sort -n)
  awk -v f="$long" '$2 > m {m = $2} END {printf "iterations-per-frame %.4f\n", m / f}' <<<"$counts"
  "$triplet-objdump" -d --no-show-raw-insn "$module" |
    awk -v want="$(awk '{printf "%x ", $1}' <<<"$counts")" '
      BEGIN { n = split(want, w, " "); for (i = 1; i <= n; i++) hot[w[i]] = 1 }
      /^ *[0-9a-f]+:\t/ { a = $1; sub(":", "", a); sub(/^0+/, "", a); if (a in hot) { sub(/^[^\t]*\t/, ""); print } }'
  exit 0
fi
blocks_fine=$((long / 16))
blocks_coarse=$((long / 256))
# The method: counts a (short run) and b (long run) in blocks of 256, c (long
# run) in blocks of 16.
frame_cost() { awk -v a="$1" -v b="$2" -v n=$((long - short)) 'BEGIN {printf "%.2f", (b - a) / n}'; }
block_cost() { awk -v b="$1" -v c="$2" -v n=$((blocks_fine - blocks_coarse)) 'BEGIN {printf "%.1f", (c - b) / n}'; }
core() { [ -n "$cpu" ] && echo ", $cpu"; }
regimes() {
  echo "$name$(core) (qemu-user TCG count), 48 kHz, blocks of 256 frames$([ $ftz = 1 ] && echo ', host already flushing to zero')"
  if [ "$arch" = arm64 ]; then
    printf '%-14s %11s %11s %9s %9s %11s %11s\n' regime "instr/frame" "instr/block" \
      "fdiv/fr" "fsqrt/fr" "mrs fpcr/bl" "msr fpcr/bl"
  else
    printf '%-14s %11s %11s %9s %9s %9s %9s %11s %11s\n' regime "instr/frame" "instr/block" \
      "vdiv/fr" "vsqrt/fr" "vfma/fr" "flags/fr" "vmrs fpscr/bl" "vmsr fpscr/bl"
  fi
  for regime in steady_slow steady_fast linear_ramp blended_ramp stop_at_angle; do
    a=$(count "$regime" "$short" 256)
    b=$(count "$regime" "$long" 256)
    c=$(count "$regime" "$long" 16)
    per_frame() { frame_cost "$(get "$1" "$a")" "$(get "$1" "$b")"; }
    per_block() { block_cost "$(get "$1" "$b")" "$(get "$1" "$c")"; }
    if [ "$arch" = arm64 ]; then
      # Double divides and square roots, a two-lane vector instruction counting two.
      divs=$(awk -v x="$(per_frame fdiv.d)" -v v="$(per_frame fdiv.2d)" 'BEGIN {printf "%.2f", x + 2 * v}')
      roots=$(awk -v x="$(per_frame fsqrt.d)" -v v="$(per_frame fsqrt.2d)" 'BEGIN {printf "%.2f", x + 2 * v}')
      printf '%-14s %11s %11s %9s %9s %11s %11s\n' "$regime" "$(per_frame instructions)" \
        "$(per_block instructions)" "$divs" "$roots" "$(per_block mrs.fpcr)" \
        "$(per_block msr.fpcr)"
    else
      # flags: vmrs APSR_nzcv, each compare's result moved to the core.
      printf '%-14s %11s %11s %9s %9s %9s %9s %13s %13s\n' "$regime" "$(per_frame instructions)" \
        "$(per_block instructions)" "$(per_frame vdiv.f64)" "$(per_frame vsqrt.f64)" \
        "$(per_frame vfma.f64)" "$(per_frame vmrs.apsr)" "$(per_block vmrs.fpscr)" \
        "$(per_block vmsr.fpscr)"
    fi
  done
}
for cpu in "${cpus[@]}"; do regimes; [ "$cpu" = "${cpus[-1]}" ] || echo; done
cpu=${cpus[0]}

# The same counts in Debian's own lv2bench of the architecture, for
# Vortalix's module (this build's bundle) and those of the comparison
# plugins (Debian's packages), each module's own instructions only: not
# lv2bench's, lilv's or the libraries a plugin calls.
comparison=$(awk '!/^#/ && NF' bench/comparison-plugins.txt)
# shellcheck disable=SC2046
root=$(bash scripts/debian-sysroot.sh "$arch" $(awk '{print $3}' <<<"$comparison") | tail -n 1)
lv2_path="$(realpath "$build/lv2"):/usr/lib/lv2"
# A 32-bit guest on this 64-bit machine reads folders through the harness's readdir.
preload=()
[ "$arch" = armhf ] && preload=(-E "LD_PRELOAD=$(realpath "$build/tests/readdir_shim.so")")
guest() { LV2_PATH="$lv2_path" env ${cpu:+QEMU_CPU=$cpu} "$qemu" -L "$root" "${preload[@]}" "$@" </dev/null; }
# The file qemu -L opens for a guest's file URI: the one under the root if
# there is one, else the build machine's.
host_file() {
  local p
  p=$(printf '%b' "$(sed -e 's/\\/\\\\/g' -e 's/%\([0-9A-Fa-f][0-9A-Fa-f]\)/\\x\1/g' <<<"${1#file://}")")
  if [ -e "$root$p" ]; then realpath "$root$p"; else realpath "$p"; fi
}
count_module() {  # module uri frames block -> instructions executed in the module
  local out n
  out=$(mktemp)
  guest -plugin "$plugin,out=$out,image=$1" "$root/usr/bin/lv2bench" -n "$3" -b "$4" "$2" >/dev/null
  n=$(get instructions "$(cat "$out")")
  rm -f "$out"
  [ "${n:-0}" -gt 0 ] || { echo "bench-arm.sh: lv2bench ran no code of $1 for $2" >&2; return 1; }
  echo "$n"
}
vortalix_uri=$(sed -n 's/^#define VORTALIX_URI "\(.*\)"/\1/p' "$build/generated/identity.h")
for cpu in "${cpus[@]}"; do
  echo
  echo "Plugin modules in Debian's $arch lv2bench$(core) (qemu-user TCG count), blocks of 256 frames;"
  echo "the last column per frame in blocks of 16"
  printf '%-14s %11s %11s %11s\n' plugin "instr/frame" "instr/block" "instr/fr 16"
  while read -r pname uri _; do
    binary=$(guest "$root/usr/bin/lv2info" "$uri" | awk '$1 == "Binary:" {print $2}')
    [ -n "$binary" ] || { echo "bench-arm.sh: the $arch lv2info knows no $uri" >&2; exit 1; }
    file=$(host_file "$binary")
    a=$(count_module "$file" "$uri" "$short" 256)
    b=$(count_module "$file" "$uri" "$long" 256)
    c=$(count_module "$file" "$uri" "$long" 16)
    f=$(frame_cost "$a" "$b")
    k=$(block_cost "$b" "$c")
    # Per frame in blocks of 256 holds 1/256 of the block's cost already.
    awk -v n="$pname" -v f="$f" -v k="$k" \
      'BEGIN {printf "%-14s %11s %11s %11.2f\n", n, f, k, f + k / 16 - k / 256}'
  done < <(echo "vortalix $vortalix_uri"; echo "$comparison")
done
cpu=${cpus[0]}

[ $by_function = 1 ] || exit 0
# Where a block's fixed cost goes: each function's instructions in blocks of 16
# less those in blocks of 256, per extra block. Inlined code counts in its caller.
symbols=$(mktemp)
"$triplet-nm" --defined-only -S -C "$module" | while read -r addr size type name; do
  case $type in t|T|w|W) [ -n "$name" ] && printf "%d\t%d\t%s\n" "$((16#$addr))" "$((16#$size))" "$name" ;; esac
done >"$symbols"
by_function() {  # regime block -> "function instructions" lines
  by_offset "$1" "$long" "$2" |
    awk -v syms="$symbols" 'BEGIN {
        while ((getline line < syms) > 0) { split(line, f, "\t"); k++; lo[k] = f[1]; hi[k] = f[1] + f[2]; nm[k] = f[3] }
      }
      { name = "(outside the module)"
        for (i = 1; i <= k; i++) if ($1 >= lo[i] && $1 < hi[i]) { name = nm[i]; break }
        sum[name] += $2 }
      END { for (s in sum) print s "\t" sum[s] }'
}
for regime in steady_slow linear_ramp blended_ramp stop_at_angle; do
  echo
  echo "$regime: instructions per block by function"
  join -t $'\t' -a 1 -a 2 -e 0 -o 0,1.2,2.2 <(by_function "$regime" 256 | sort) \
    <(by_function "$regime" 16 | sort) |
    awk -F '\t' -v n=$((blocks_fine - blocks_coarse)) \
      '{d = ($3 - $2) / n; if (d > 0.5 || d < -0.5) printf "  %-60s %8.1f\n", $1, d}' | sort -k2 -t $'\t'
done
rm -f "$symbols"
