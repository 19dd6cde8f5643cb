#!/usr/bin/env bash
# `cmake --install` into a scratch prefix puts the bundle under
# <prefix>/lib/lv2/, where hosts look, beside nothing but the license and
# changelog in <prefix>/share/doc, and lilv finds the plugin there.
# Usage: install_check.sh BUILD_DIR SCRATCH URI
set -euo pipefail
build=$1 prefix=$2 uri=$3
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
got=$(cd "$prefix" && find . -type f | sort)
want=$(printf '%s\n' ./lib/lv2/vortalix.lv2/LICENSE ./lib/lv2/vortalix.lv2/manifest.ttl \
  ./lib/lv2/vortalix.lv2/presets.ttl ./lib/lv2/vortalix.lv2/vortalix.so \
  ./lib/lv2/vortalix.lv2/vortalix.ttl ./share/doc/vortalix/changelog.gz ./share/doc/vortalix/copyright)
if [ "$got" != "$want" ]; then
  echo "install_check: installed files differ" >&2
  diff <(echo "$want") <(echo "$got") >&2 || true
  exit 1
fi
LV2_PATH="$prefix/lib/lv2" lv2ls | grep -qx "$uri" || { echo "install_check: lv2ls does not list $uri" >&2; exit 1; }
echo "install_check: bundle installed under $prefix/lib/lv2/vortalix.lv2"
