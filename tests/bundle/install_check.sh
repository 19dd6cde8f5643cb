#!/usr/bin/env bash
# `cmake --install` into a scratch prefix puts the bundle under
# <prefix>/lib/lv2/, where hosts look, beside nothing but the license, the
# changelog and the PipeWire example in <prefix>/share/doc and, where the
# render tool is built, the tool in <prefix>/bin with its manual page and
# the user's guide; lilv finds both plugins there, and so does the
# installed tool, with no LV2_PATH, beside its own bin/.
# Then the uninstall target removes every file again, and the folders of
# Vortalix's own with them.
# Usage: install_check.sh BUILD_DIR SCRATCH URI AUDIO_URI render|no-render [EMULATOR...]
#   EMULATOR  what runs a cross-built tool (qemu-aarch64 or qemu-arm -L ROOT)
set -euo pipefail
build=$1 prefix=$2 uri=$3 audio_uri=$4 render=$5
shift 5
emulator=("$@")
fail() { echo "install_check: $*" >&2; exit 1; }
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
got=$(cd "$prefix" && find . -type f | sort)
files=(./lib/lv2/vortalix.lv2/LICENSE ./lib/lv2/vortalix.lv2/manifest.ttl
  ./lib/lv2/vortalix.lv2/presets-audio.ttl ./lib/lv2/vortalix.lv2/presets.ttl
  ./lib/lv2/vortalix.lv2/vortalix-audio.so ./lib/lv2/vortalix.lv2/vortalix-audio.ttl
  ./lib/lv2/vortalix.lv2/vortalix.so ./lib/lv2/vortalix.lv2/vortalix.ttl
  ./share/doc/vortalix/changelog.gz ./share/doc/vortalix/copyright
  ./share/doc/vortalix/examples/vortalix-source.conf)
if [ "$render" = render ]; then
  files+=(./bin/vortalix-render ./share/doc/vortalix-render/changelog.gz
    ./share/doc/vortalix-render/copyright ./share/man/man1/vortalix-render.1.gz
    ./share/doc/vortalix-render/guide.md)
  mapfile -t -O ${#files[@]} files < <(cd "$(dirname "$0")/../../docs" &&
    find guide scenarios -type f | sed 's|^|./share/doc/vortalix-render/|')
fi
want=$(printf '%s\n' "${files[@]}" | sort)
[ "$got" = "$want" ] || { diff <(echo "$want") <(echo "$got") >&2 || true; fail "installed files differ"; }
listed=$(LV2_PATH="$prefix/lib/lv2" lv2ls)
for u in "$uri" "$audio_uri"; do
  grep -qx "$u" <<<"$listed" || fail "lv2ls does not list $u"
done
if [ "$render" = render ]; then
  MANPATH="$prefix/share/man" man -w vortalix-render | grep -qx "$prefix/share/man/man1/vortalix-render.1.gz" ||
    fail "man does not find the installed page"
  # An empty home: no ~/.lv2 copy may stand in for the installed bundle.
  summary=$(env -u LV2_PATH HOME="$prefix/no-home" "${emulator[@]}" "$prefix/bin/vortalix-render" --seconds 0.01) ||
    fail "the installed vortalix-render does not render"
  bundle="$(realpath "$prefix")/lib/lv2/vortalix.lv2/"
  grep -qF " from $bundle" <<<"$summary" || fail "the installed vortalix-render does not render $bundle: $summary"
  # The installed guide's scenarios, run as the guide runs them, with
  # nothing but --script: each renders what the summary beside its picture
  # says, but for the bundle's folder. The native tool only: the AArch64 one
  # is held to the native one's output by render.same_as_build_machine.
  if [ ${#emulator[@]} -eq 0 ]; then
    doc="$prefix/share/doc/vortalix-render"
    for scenario in "$doc"/scenarios/*.txt; do
      name=$(basename "$scenario" .txt)
      got=$(env -u LV2_PATH HOME="$prefix/no-home" "$prefix/bin/vortalix-render" --script "$scenario" |
        sed 's|, from .*/vortalix\.lv2/$|, from|') || fail "the installed $name.txt does not render"
      want=$(sed 's|, from .*/vortalix\.lv2/$|, from|' "$doc/guide/$name.txt")
      [ "$got" = "$want" ] || {
        diff <(echo "$want") <(echo "$got") >&2 || true
        fail "the installed scenarios/$name.txt does not render what the installed guide/$name.txt shows"
      }
    done
  fi
fi

cmake --build "$build" --target uninstall >/dev/null
left=$(cd "$prefix" && find . -type f -o -type d -name 'vortalix*')
[ -z "$left" ] || fail "uninstall leaves: $left"
echo "install_check: installed under $prefix and removed again"
