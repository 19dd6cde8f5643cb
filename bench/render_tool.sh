# shellcheck shell=bash
# What the render tool's benchmarks share, sourced with `build` set: the tool
# built if it is not yet (`tool`), callgrind at hand, a scratch folder
# removed on exit (`work`), and the build's own bundle as the only one.
# shellcheck disable=SC2154 # build: the sourcing script's
tool="$build/vortalix-render"
if [ ! -x "$tool" ]; then
  bash scripts/deps.sh build bench
  cmake -S . -B "$build" >/dev/null
  cmake --build "$build" -j "$(nproc)" --target vortalix-render
fi
command -v valgrind >/dev/null || bash scripts/deps.sh bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
LV2_PATH="$(cd "$build" && pwd)/lv2"
export LV2_PATH
