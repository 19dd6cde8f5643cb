#!/usr/bin/env bash
# The render tool's package as a user gets it: its control fields, the
# dependencies dpkg-shlibdeps derives for the program plus the plugin package
# of the same version, gnuplot recommended, exactly the program, its manual
# page (the source page, compressed without name or timestamp), the
# documentation files and the user's guide (the source tree's, every link of
# it leading to a packaged file), and the unpacked program rendering through
# the unpacked plugin package. Nothing is installed: both packages are
# unpacked into a scratch root.
# Usage: render_package_check.sh ARCH VERSION DEB PLUGIN_DEB MAN_SOURCE ROOT [QEMU DEBIAN_ROOT LIBDIR...]
#   DEBIAN_ROOT  the root of scripts/debian-sysroot.sh that a cross-built
#                program links, its library folders LIBDIR: dpkg-shlibdeps
#                looks there first, and the program runs under qemu-user's
#                QEMU (qemu-aarch64, qemu-arm)
set -euo pipefail
arch=$1 version=$2 deb=$3 plugin_deb=$4 man_source=$5 root=$6
shift 6
run=() libdirs=()
if [ $# -gt 0 ]; then
  run=("$1" -L "$2")
  shift 2
  for d in "$@"; do libdirs+=("-l$d"); done
fi
fail() { echo "render_package_check: $*" >&2; exit 1; }
field() { dpkg-deb -f "$deb" "$1"; }

[ "$(field Package)" = vortalix-render ] || fail "package name $(field Package)"
[ "$(field Version)" = "$version" ] || fail "version $(field Version), expected $version"
[ "$(field Architecture)" = "$arch" ] || fail "architecture $(field Architecture), expected $arch"
[ "$(field Section)" = sound ] || fail "section $(field Section)"
[ "$(field Description | wc -l)" -gt 3 ] || fail "no long description"
# Drawing is what the tool is mostly for: apt installs gnuplot with it.
[ "$(field Recommends)" = gnuplot-nox ] || fail "recommends '$(field Recommends)', not gnuplot-nox"

rm -rf "$root" && mkdir -p "$root"
dpkg-deb -x "$deb" "$root"
docs=$(dirname "$man_source")
doc=./usr/share/doc/vortalix-render
got=$(cd "$root" && find . -type f | sort)
want=$( (printf '%s\n' ./usr/bin/vortalix-render $doc/changelog.gz $doc/copyright $doc/guide.md \
  ./usr/share/man/man1/vortalix-render.1.gz
  cd "$docs" && find guide scenarios -type f | sed "s|^|$doc/|") | sort)
[ "$got" = "$want" ] || { diff <(echo "$want") <(echo "$got") >&2 || true; fail "package files differ"; }
while read -r f; do
  cmp -s "$docs/$f" "$root/$doc/$f" || fail "the packaged $f is not the source's"
done < <(cd "$docs" && find guide.md guide scenarios -type f)
# The guide's relative links (pictures, scenarios, their folders) reach
# packaged files.
while read -r link; do
  [ -e "$root/$doc/$link" ] || fail "the guide links to $link, which the package lacks"
done < <(grep -o '](\([^)]*\))' "$root/$doc/guide.md" | sed 's/^](\(.*\))$/\1/' | grep -v '^[a-z]*://' || true)

page="$root/usr/share/man/man1/vortalix-render.1.gz"
zcat "$page" | cmp -s - "$man_source" || fail "the packaged manual page is not $man_source"
# gzip -n: no file name (flag bit 3) and a zero time stamp, so the same page
# always compresses to the same bytes.
header=$(od -An -tx1 -N8 "$page" | tr -d ' \n')
{ [ "${header:6:2}" = 00 ] && [ "${header:8:8}" = 00000000 ]; } || fail "manual page compressed with a name or time stamp ($header)"

program="$root/usr/bin/vortalix-render"
depends=$(field Depends)
work=$(mktemp -d) && trap 'rm -rf "$work"' EXIT
mkdir "$work/debian" && touch "$work/debian/control"
derived=$(cd "$work" && dpkg-shlibdeps -O "${libdirs[@]}" "$program" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$derived" ] || fail "dpkg-shlibdeps derives nothing for the program"
[ "$depends" = "vortalix (= $version), $derived" ] ||
  fail "Depends is '$depends', expected 'vortalix (= $version), $derived'"

# The stripped program runs, and renders with the plugin of its own version.
"${run[@]}" "$program" --help >/dev/null || fail "the program does not run"
dpkg-deb -x "$plugin_deb" "$work/plugin"
HOME="$work" LV2_PATH="$work/plugin/usr/lib/lv2" "${run[@]}" "$program" --seconds 1 --csv "$work/out.csv" >/dev/null ||
  fail "no render through the plugin package"
[ "$(wc -l <"$work/out.csv")" -gt 100 ] || fail "the render wrote no frames"
echo "render_package_check: $(basename "$deb"): $arch, Depends: $depends"
