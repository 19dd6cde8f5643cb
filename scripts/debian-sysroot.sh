#!/usr/bin/env bash
# Builds a root of Debian's own packages of another architecture (arm64,
# armhf), for running Debian's LV2 hosts of that architecture under qemu-user
# (qemu-aarch64 or qemu-arm -L ROOT ROOT/usr/bin/HOST) and for linking the
# cross-built render tool against Debian's liblilv of that architecture.
# Prints the root's path on standard output, the last line.
#
# apt resolves the packages and their dependencies for ARCH in an apt state
# of this script's own (scripts/private-apt.sh: its own configuration, lists,
# cache and an empty package status), and each package is unpacked with
# dpkg-deb -x: nothing of the machine's apt or dpkg state is written, no
# architecture is added to it, no maintainer script runs. Read from the
# machine: the Debian archives its apt lists come from (apt-get indextargets,
# Debian's origin only; deb.debian.org for its release when it has no
# lists), its Acquire settings (proxy, date checks) and Debian's archive
# keyring, which apt checks every index and package against.
#
# What dpkg would have done beyond unpacking is redone for a root that
# qemu-user reads: absolute symbolic links made relative (the kernel would
# resolve them on the build machine), the alternatives that postinst
# scripts install linked to their highest-priority choice, and each
# package's symbols and shlibs files gathered into ROOT/DEBIAN, where
# dpkg-shlibdeps finds them for a library under ROOT (a package build tree,
# to it). ROOT/DEBIAN/packages lists "package version" for each package.
#
# The root is cached by its architecture and package list (and this script and
# scripts/private-apt.sh): built once, then reused; roots unused for a week
# are deleted. Delete the cache folder to take newer packages.
#
# Usage: scripts/debian-sysroot.sh ARCH [PACKAGE...]
#   ARCH        Debian's name of the architecture: arm64 or armhf
#   PACKAGE     more packages besides the default ones (the hosts the tests
#               run, the render tool's build dependencies)
#   --list      prints the default packages and exits
#   VORTALIX_CACHE_DIR  the cache (default ${XDG_CACHE_HOME:-$HOME/.cache}/vortalix)
set -euo pipefail

# The hosts of the cross builds' host tests (lilv-utils: lv2ls, lv2info, lv2bench),
# the LV2 vocabularies they read (lv2-dev has /usr/lib/lv2), coreutils for
# stdbuf's preload library, and what the render tool builds and runs with.
default_packages=(lilv-utils jalv jackd2 jack-capture ecasound ffmpeg lv2-dev coreutils
  liblilv-dev libstdc++6)
if [ "${1:-}" = --list ]; then printf '%s\n' "${default_packages[@]}"; exit 0; fi
arch=${1:-}
case "$arch" in
  arm64 | armhf) shift ;;
  *) echo "usage: debian-sysroot.sh arm64|armhf [PACKAGE...]" >&2; exit 2 ;;
esac
for p in "$@"; do
  [[ $p =~ ^[a-z0-9][a-z0-9+.-]+$ ]] || { echo "debian-sysroot: '$p' is not a package name" >&2; exit 2; }
done
log() { echo "debian-sysroot: $*" >&2; }

for tool in apt-get dpkg-deb flock sha256sum realpath; do
  command -v "$tool" >/dev/null || { log "needs $tool"; exit 1; }
done
private_apt_file="$(dirname "${BASH_SOURCE[0]}")/private-apt.sh"
# shellcheck source=scripts/private-apt.sh
. "$private_apt_file"

packages=$(printf '%s\n' "${default_packages[@]}" "$@" | sort -u)
cache=${VORTALIX_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/vortalix}
# A root per version of this script and of its apt state, and per package list.
script_key=$(cat "${BASH_SOURCE[0]}" "$private_apt_file" | sha256sum | cut -c1-8)
root="$cache/$arch-sysroot-$script_key-$(sha256sum <<<"$packages" | cut -c1-8)"
apt_dir="$cache/$arch-apt"
mkdir -p "$cache" "$apt_dir"

# One builder at a time; the apt state and its downloads are shared between
# roots of different package lists.
exec 9>"$cache/$arch-sysroot.lock"
flock 9
if [ -f "$root/DEBIAN/packages" ]; then
  touch "$root/DEBIAN/packages"  # in use: see below
  echo "$root"
  exit 0
fi

private_apt "$apt_dir" "$arch" deb
export APT_CONFIG="$private_apt_config"
log "archives: $(tr '\n' ';' <<<"$private_apt_archives")"

apt-get update -q >&2
# With an empty status nothing counts as installed: apt downloads the whole
# closure of the packages' dependencies.
# shellcheck disable=SC2086
apt-get install -q -y --download-only $packages >&2

# The packages as resolved: the .deb files apt chose for this list (it
# prints only those it has not downloaded, so against an empty cache).
mkdir -p "$apt_dir/none/partial"
# shellcheck disable=SC2086
resolved=$(apt-get install -q -y --print-uris -o Dir::Cache::archives="$apt_dir/none/" $packages |
  sed -n "s/^'[^']*' \([^ ]*\.deb\) .*/\1/p")
[ -n "$resolved" ] || { log "apt resolved no packages"; exit 1; }

build="$root.new"
rm -rf "$build" && mkdir -p "$build/DEBIAN"
control=$(mktemp -d) && trap 'rm -rf "$control"' EXIT
alternatives="$control/alternatives"
: >"$alternatives"
count=0
for deb in $resolved; do
  file="$apt_dir/archives/$deb"
  [ -f "$file" ] || { log "apt left no $deb"; exit 1; }
  dpkg-deb -x "$file" "$build"
  rm -rf "$control/pkg" && dpkg-deb -e "$file" "$control/pkg"
  for f in symbols shlibs; do
    [ -f "$control/pkg/$f" ] && cat "$control/pkg/$f" >>"$build/DEBIAN/$f"
  done
  # update-alternatives --install LINK NAME PATH PRIORITY, literal words only.
  if [ -f "$control/pkg/postinst" ]; then
    sed -e ':a' -e '/\\$/{N;s/\\\n//;ba' -e '}' "$control/pkg/postinst" |
      grep -o -E 'update-alternatives[[:space:]]+--install([[:space:]]+[^[:space:]$]+){4}' |
      awk '$3 ~ /^\// && $5 ~ /^\// && $6 ~ /^[0-9]+$/ {print $3, $5, $6}' >>"$alternatives" || true
  fi
  dpkg-deb -f "$file" Package Version | awk '{printf "%s%s", $2, NR == 1 ? " " : "\n"}' \
    >>"$build/DEBIAN/packages.new"
  count=$((count + 1))
done

# The highest priority's choice for each link whose target the root has.
sort -k1,1 -k3,3nr "$alternatives" | awk '!seen[$1]++ {print $1, $2}' |
  while read -r link target; do
    { [ -e "$build$target" ] && [ ! -e "$build$link" ]; } || continue
    mkdir -p "$(dirname "$build$link")"
    ln -s "$(realpath -s -m --relative-to="$(dirname "$build$link")" "$build$target")" "$build$link"
  done

# Absolute links point into the root, relative to where they are.
find "$build" -type l -lname '/*' -print0 | while IFS= read -r -d '' link; do
  ln -sfn "$(realpath -s -m --relative-to="$(dirname "$link")" "$build$(readlink "$link")")" "$link"
done

# The build machine's loader cache is no use to the root's loader, which
# would otherwise read it through qemu's fallback to the real /etc.
mkdir -p "$build/etc" && : >"$build/etc/ld.so.cache"

sort "$build/DEBIAN/packages.new" >"$build/DEBIAN/packages" && rm "$build/DEBIAN/packages.new"
rm -rf "$root" && mv "$build" "$root"
# Roots that nothing has asked for in a week (of other package lists, or
# of other versions of this script, in other checkouts perhaps) go.
# A root's list is touched whenever it is used; a folder without one is a
# build that was cut short (builds take turns, so none is under way).
for old in "$cache"/"$arch"-sysroot-*/; do
  old=${old%/}
  [ "$old" != "$root" ] || continue
  if [ ! -f "$old/DEBIAN/packages" ] || [ -n "$(find "$old/DEBIAN/packages" -mtime +7)" ]; then
    rm -rf "$old"
  fi
done
log "$count packages, $(du -sm "$root" | cut -f1) MB in $root"
echo "$root"
