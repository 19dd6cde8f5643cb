#!/usr/bin/env bash
# Builds the plugin and runs every test: natively (x86_64) and cross-built for
# AArch64 under qemu-user (the render tool and its tests are native only).
# Installs missing Debian packages first (as root).
# Usage: scripts/test.sh [--native-only]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/deps.sh build cross tools hosts release

stage() { printf '\n=== %s\n' "$*"; }

build_and_test() {  # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -DVORTALIX_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure
}

stage "x86_64: build and test"
build_and_test build/native

if [ "${1:-}" != "--native-only" ]; then
  stage "AArch64: cross build, tests under qemu-user"
  build_and_test build/aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
fi
stage "all tests passed"
