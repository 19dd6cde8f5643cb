#!/usr/bin/env bash
# The README's first command leaves a whole bundle: a fresh build tree
# configured and built as scripts/demo.sh does (its one target, read from the
# script) holds every binary the bundle's manifest names, and a host loads
# and runs each plugin from it. lilv reads the manifest, as every host does.
# Usage: demo_bundle_check.sh SOURCE_DIR SCRATCH
set -euo pipefail
src=$1 scratch=$2
fail() { echo "demo_bundle_check: $*" >&2; exit 1; }

target=$(sed -n 's/^cmake --build build\/native .*--target \([^ ]*\)$/\1/p' "$src/scripts/demo.sh")
[ -n "$target" ] || fail "no 'cmake --build build/native ... --target TARGET' line in scripts/demo.sh"
rm -rf "$scratch"
cmake -S "$src" -B "$scratch" >"$scratch.log" 2>&1 || { cat "$scratch.log" >&2; fail "does not configure"; }
cmake --build "$scratch" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-4}" --target "$target" >>"$scratch.log" 2>&1 ||
  { tail -n 30 "$scratch.log" >&2; fail "the demo's target $target does not build"; }

lv2="$scratch/lv2"
mapfile -t uris < <(LV2_PATH=$lv2 lv2ls)
[ ${#uris[@]} -eq 2 ] || fail "expected the two plugins in $lv2, lilv finds: ${uris[*]}"
for uri in "${uris[@]}"; do
  binary=$(LV2_PATH="$lv2:/usr/lib/lv2" lv2info "$uri" | sed -n 's/^[[:space:]]*Binary:[[:space:]]*file:\/\///p')
  [ -n "$binary" ] || fail "$uri: the manifest names no binary"
  [ -f "$binary" ] || fail "$uri: the manifest names $binary, which the demo's target $target did not build"
  ran=$(LV2_PATH="$lv2:/usr/lib/lv2" timeout 60 lv2bench -b 256 -n 2560 "$uri" 2>&1) || true
  grep -q -E "^[0-9.e+-]+ $uri\$" <<<"$ran" || fail "$uri: lv2bench does not run it: $ran"
  echo "demo_bundle_check: $uri: ${binary#"$scratch"/} built by target $target, loaded and run"
done
rm -rf "$scratch" "$scratch.log"
