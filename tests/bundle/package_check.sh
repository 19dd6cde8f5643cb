#!/usr/bin/env bash
# A release package as a user gets it: its control fields, dependencies that
# cover exactly what the binary needs, its files unpacked into a scratch root
# (dpkg-deb -x: the system is not touched), a bundle there that lilv loads,
# and a tarball holding the same bundle.
# Usage: package_check.sh ARCH VERSION DEB TARBALL ROOT URI AUDIO_URI READELF
set -euo pipefail
arch=$1 version=$2 deb=$3 tarball=$4 root=$5 uri=$6 audio_uri=$7 readelf=$8
fail() { echo "package_check: $*" >&2; exit 1; }
field() { dpkg-deb -f "$deb" "$1"; }

[ "$(field Package)" = vortalix ] || fail "package name $(field Package)"
[ "$(field Version)" = "$version" ] || fail "version $(field Version), expected $version"
[ "$(field Architecture)" = "$arch" ] || fail "architecture $(field Architecture), expected $arch"
[ "$(field Section)" = sound ] || fail "section $(field Section)"
[ "$(field Provides)" = lv2-plugin ] || fail "provides $(field Provides)"
[ "$(field Description | wc -l)" -gt 3 ] || fail "no long description"

rm -rf "$root" && mkdir -p "$root"
dpkg-deb -x "$deb" "$root"
bundle="$root/usr/lib/lv2/vortalix.lv2"
got=$(cd "$root" && find . -type f | sort)
want=$(printf '%s\n' ./usr/lib/lv2/vortalix.lv2/LICENSE ./usr/lib/lv2/vortalix.lv2/manifest.ttl \
  ./usr/lib/lv2/vortalix.lv2/presets-audio.ttl ./usr/lib/lv2/vortalix.lv2/presets.ttl \
  ./usr/lib/lv2/vortalix.lv2/vortalix-audio.so ./usr/lib/lv2/vortalix.lv2/vortalix-audio.ttl \
  ./usr/lib/lv2/vortalix.lv2/vortalix.so ./usr/lib/lv2/vortalix.lv2/vortalix.ttl \
  ./usr/share/doc/vortalix/changelog.gz ./usr/share/doc/vortalix/copyright \
  ./usr/share/doc/vortalix/examples/vortalix-source.conf)
[ "$got" = "$want" ] || { diff <(echo "$want") <(echo "$got") >&2 || true; fail "package files differ"; }

# The changelog parses as a Debian changelog whose newest entry is this version.
changelog="$root/usr/share/doc/vortalix/changelog.gz"
zcat "$changelog" >"$root.changelog"
[ "$(dpkg-parsechangelog -l "$root.changelog" -S Version)" = "$version" ] || fail "changelog's newest entry is not $version"
[ "$(dpkg-parsechangelog -l "$root.changelog" -S Source)" = vortalix ] || fail "changelog names another source package"
rm -f "$root.changelog"

# Depends: one package for each library the binary links, none besides, and
# as minimum the newest symbol version either binary uses: no older glibc
# can load them, and a newer minimum would turn away systems they load on.
depends=$(field Depends)
declare -A minimum
while read -r pkg ver; do minimum[$pkg]=$ver; done < <(
  tr ',' '\n' <<<"$depends" | sed -n 's/^ *\([^ ]*\) (>= \([^)]*\)).*/\1 \2/p')
[ ${#minimum[@]} -eq "$(tr ',' '\n' <<<"$depends" | wc -l)" ] || fail "unversioned dependency in: $depends"
newest=0
for so in "$bundle/vortalix.so" "$bundle/vortalix-audio.so"; do
  declare -A used=()
  while read -r lib; do
    case "$lib" in
      libc.so.6 | libm.so.6) used[libc6]=1 ;;
      *) fail "$(basename "$so") needs $lib, beyond the C library" ;;
    esac
  done < <("$readelf" -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  for pkg in "${!used[@]}"; do [ -n "${minimum[$pkg]+x}" ] || fail "Depends lacks $pkg"; done
  for pkg in "${!minimum[@]}"; do
    [ -n "${used[$pkg]+x}" ] || fail "Depends names $pkg, which $(basename "$so") does not use"
  done
  while read -r name; do
    case "$name" in
      GLIBC_*) dpkg --compare-versions "${name#GLIBC_}" le "$newest" || newest=${name#GLIBC_} ;;
      *) fail "$(basename "$so") uses symbol version $name, not the C library's" ;;
    esac
  done < <("$readelf" -V "$so" | sed -n '/\.gnu\.version_r/,$s/.*Name: \([^ ]*\).*/\1/p')
done
[ "$newest" = "${minimum[libc6]}" ] ||
  fail "the binaries need glibc $newest, Depends says libc6 (>= ${minimum[libc6]})"
# Where dpkg-shlibdeps can read the libraries (the build machine's own
# architecture), its answer is the same line.
if [ "$arch" = "$(dpkg --print-architecture)" ]; then
  work=$(mktemp -d) && trap 'rm -rf "$work"' EXIT
  mkdir "$work/debian" && touch "$work/debian/control"
  derived=$(cd "$work" && dpkg-shlibdeps -O "$bundle/vortalix.so" "$bundle/vortalix-audio.so" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
  [ "$derived" = "$depends" ] || fail "dpkg-shlibdeps derives '$derived', the package says '$depends'"
fi

# The tarball: one folder, the bundle, byte for byte the package's.
if tar -tzf "$tarball" | grep -v -q '^vortalix\.lv2/'; then fail "tarball holds more than vortalix.lv2/"; fi
unpacked="$root.tar" && rm -rf "$unpacked" && mkdir -p "$unpacked"
tar -xzf "$tarball" -C "$unpacked"
diff -r "$unpacked/vortalix.lv2" "$bundle" >&2 || fail "tarball and package bundles differ"

# lilv finds both plugins in the unpacked package and nowhere else.
for pair in "$uri vortalix.so" "$audio_uri vortalix-audio.so"; do
  read -r u binary <<<"$pair"
  info=$(LV2_PATH="$root/usr/lib/lv2:/usr/lib/lv2" lv2info "$u")
  grep -q "Bundle: *file://$bundle/\$" <<<"$info" || fail "lv2info does not show the unpacked bundle for $u"
  grep -q "Binary: *file://$bundle/$binary\$" <<<"$info" || fail "lv2info does not show the unpacked $binary"
  grep -q '^	Port 15:' <<<"$info" || fail "lv2info shows fewer than 16 ports of $u"
done
echo "package_check: $(basename "$deb"): $arch, Depends: $depends; tarball matches"
