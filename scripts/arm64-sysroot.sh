#!/usr/bin/env bash
# Builds a root of Debian's own arm64 packages, for running Debian's arm64 LV2
# hosts under qemu-user (qemu-aarch64 -L ROOT ROOT/usr/bin/HOST) and for
# linking the AArch64 render tool against Debian's arm64 liblilv. Prints the
# root's path on standard output, the last line.
#
# apt resolves the packages and their dependencies for arm64 in an apt state
# of this script's own (its own configuration, lists, cache and an empty
# package status), and each package is unpacked with dpkg-deb -x: nothing of
# the machine's apt or dpkg state is written, no architecture is added to
# it, no maintainer script runs. Read from the machine: the Debian archives
# its apt lists come from (apt-get indextargets, Debian's origin only;
# deb.debian.org for its release when it has no lists), its Acquire settings
# (proxy, date checks) and Debian's archive keyring, which apt checks every
# index and package against.
#
# What dpkg would have done beyond unpacking is redone for a root that
# qemu-user reads: absolute symbolic links made relative (the kernel would
# resolve them on the build machine), the alternatives that postinst
# scripts install linked to their highest-priority choice, and each
# package's symbols and shlibs files gathered into ROOT/DEBIAN, where
# dpkg-shlibdeps finds them for a library under ROOT (a package build tree,
# to it). ROOT/DEBIAN/packages lists "package version" for each package.
#
# The root is cached by its package list (and this script): built once, then
# reused. Delete the cache folder to take newer packages.
#
# Usage: scripts/arm64-sysroot.sh [PACKAGE...]
#   PACKAGE     more arm64 packages besides the default ones (the hosts the
#               tests run, the render tool's build dependencies)
#   --list      prints the default packages and exits
#   VORTALIX_CACHE_DIR  the cache (default ${XDG_CACHE_HOME:-$HOME/.cache}/vortalix)
set -euo pipefail

# The hosts of the AArch64 host tests (lilv-utils: lv2ls, lv2info, lv2bench),
# the LV2 specifications they read (lv2-dev has /usr/lib/lv2), coreutils for
# stdbuf's preload library, and what the render tool builds and runs with.
default_packages=(lilv-utils jalv jackd2 jack-capture ecasound ffmpeg lv2-dev coreutils
  liblilv-dev libstdc++6)
if [ "${1:-}" = --list ]; then printf '%s\n' "${default_packages[@]}"; exit 0; fi
for p in "$@"; do
  [[ $p =~ ^[a-z0-9][a-z0-9+.-]+$ ]] || { echo "arm64-sysroot: '$p' is not a package name" >&2; exit 2; }
done
log() { echo "arm64-sysroot: $*" >&2; }

for tool in apt-get dpkg-deb flock sha256sum realpath; do
  command -v "$tool" >/dev/null || { log "needs $tool"; exit 1; }
done
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
[ -r "$keyring" ] || { log "no Debian archive keyring at $keyring (package debian-archive-keyring)"; exit 1; }

packages=$(printf '%s\n' "${default_packages[@]}" "$@" | sort -u)
cache=${VORTALIX_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/vortalix}
# A root per script version and package list; roots an older script made
# go once this one builds.
script_key=$(sha256sum <"${BASH_SOURCE[0]}" | cut -c1-8)
root="$cache/arm64-sysroot-$script_key-$(sha256sum <<<"$packages" | cut -c1-8)"
apt_dir="$cache/arm64-apt"
mkdir -p "$cache" "$apt_dir"

# One builder at a time; the apt state and its downloads are shared between
# roots of different package lists.
exec 9>"$cache/arm64-sysroot.lock"
flock 9
if [ -f "$root/DEBIAN/packages" ]; then
  echo "$root"
  exit 0
fi

# apt's own configuration, read before the machine's (which it replaces: no
# hooks of the machine's run, none of its sources or pinning apply).
conf="$apt_dir/apt.conf"
mkdir -p "$apt_dir"/{lists/partial,archives/partial,etc/apt.conf.d,etc/preferences.d,etc/sources.list.d,etc/trusted.gpg.d,log}
: >"$apt_dir/status"
{
  apt-config dump Acquire
  cat <<EOF
Dir::State "$apt_dir/";
Dir::State::lists "$apt_dir/lists/";
Dir::State::status "$apt_dir/status";
Dir::Cache "$apt_dir/";
Dir::Cache::archives "$apt_dir/archives/";
Dir::Cache::pkgcache "";
Dir::Cache::srcpkgcache "";
Dir::Etc "$apt_dir/etc/";
Dir::Etc::main "$apt_dir/etc/apt.conf";
Dir::Etc::parts "$apt_dir/etc/apt.conf.d/";
Dir::Etc::sourcelist "$apt_dir/etc/sources.list";
Dir::Etc::sourceparts "$apt_dir/etc/sources.list.d/";
Dir::Etc::preferences "$apt_dir/etc/preferences";
Dir::Etc::preferencesparts "$apt_dir/etc/preferences.d/";
Dir::Etc::trusted "$apt_dir/etc/trusted.gpg";
Dir::Etc::trustedparts "$apt_dir/etc/trusted.gpg.d/";
Dir::Log "$apt_dir/log/";
APT::Architecture "arm64";
APT::Architectures { "arm64"; };
APT::Install-Recommends "false";
APT::Install-Suggests "false";
Acquire::Languages { "none"; };
EOF
} >"$conf.new"
mv "$conf.new" "$conf"
export APT_CONFIG="$conf"

# The machine's Debian archives and suites, as its lists know them.
sources=$(env -u APT_CONFIG apt-get indextargets --format '$(ORIGIN) $(REPO_URI) $(RELEASE) $(COMPONENT)' \
  'Identifier: Packages' 2>/dev/null | awk '$1 == "Debian" {print $2, $3, $4}' | sort -u)
if [ -z "$sources" ]; then
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || { log "no Debian release named in /etc/os-release"; exit 1; }
  sources=$(printf '%s\n' "http://deb.debian.org/debian/ $codename main" \
    "http://deb.debian.org/debian/ $codename-updates main" \
    "http://deb.debian.org/debian-security/ $codename-security main")
fi
while read -r uri suite component; do
  printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: %s\nSigned-By: %s\n\n' \
    "$uri" "$suite" "$component" "$keyring"
done <<<"$sources" >"$apt_dir/etc/sources.list.d/debian.sources"
log "archives: $(tr '\n' ';' <<<"$sources")"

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
    [ -e "$build$target" ] && [ ! -e "$build$link" ] || continue
    mkdir -p "$(dirname "$build$link")"
    ln -s "$(realpath -s -m --relative-to="$(dirname "$build$link")" "$build$target")" "$build$link"
  done

# Absolute links point into the root, relative to where they are.
find "$build" -type l -lname '/*' -print0 | while IFS= read -r -d '' link; do
  ln -sfn "$(realpath -s -m --relative-to="$(dirname "$link")" "$build$(readlink "$link")")" "$link"
done

# The build machine's loader cache is no use to the arm64 loader, which
# would otherwise read it through qemu's fallback to the real /etc.
mkdir -p "$build/etc" && : >"$build/etc/ld.so.cache"

sort "$build/DEBIAN/packages.new" >"$build/DEBIAN/packages" && rm "$build/DEBIAN/packages.new"
rm -rf "$root" && mv "$build" "$root"
for old in "$cache"/arm64-sysroot-*; do
  case $old in "$cache/arm64-sysroot-$script_key-"*|*.lock) ;; *) rm -rf "$old" ;; esac
done
log "$count packages, $(du -sm "$root" | cut -f1) MB in $root"
echo "$root"
