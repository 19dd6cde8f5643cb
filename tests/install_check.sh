#!/usr/bin/env bash
# `cmake --install` into a scratch prefix puts the bundle under
# <prefix>/lib/lv2/, where hosts look, beside nothing but the license and
# changelog in <prefix>/share/doc, and lilv finds both plugins there.
# Usage: install_check.sh BUILD_DIR SCRATCH URI AUDIO_URI
set -euo pipefail
build=$1 prefix=$2 uri=$3 audio_uri=$4
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
got=$(cd "$prefix" && find . -type f | sort)
want=$(printf '%s\n' ./lib/lv2/vortalix.lv2/LICENSE ./lib/lv2/vortalix.lv2/manifest.ttl \
  ./lib/lv2/vortalix.lv2/presets-audio.ttl ./lib/lv2/vortalix.lv2/presets.ttl \
  ./lib/lv2/vortalix.lv2/vortalix-audio.so ./lib/lv2/vortalix.lv2/vortalix-audio.ttl \
  ./lib/lv2/vortalix.lv2/vortalix.so ./lib/lv2/vortalix.lv2/vortalix.ttl \
  ./share/doc/vortalix/changelog.gz ./share/doc/vortalix/copyright)
if [ "$got" != "$want" ]; then
  echo "install_check: installed files differ" >&2
  diff <(echo "$want") <(echo "$got") >&2 || true
  exit 1
fi
listed=$(LV2_PATH="$prefix/lib/lv2" lv2ls)
for u in "$uri" "$audio_uri"; do
  grep -qx "$u" <<<"$listed" || { echo "install_check: lv2ls does not list $u" >&2; exit 1; }
done
echo "install_check: bundle installed under $prefix/lib/lv2/vortalix.lv2"
