#!/usr/bin/env bash
# Makes a release from a clean tree: both architectures built afresh (the
# AArch64 render tool against Debian's arm64 packages, fetched by
# scripts/arm64-sysroot.sh), every test of both run (the package tests and
# Debian's arm64 hosts among them), then the Debian packages (the plugin's
# and the render tool's of each architecture) and bundle tarballs with their
# SHA-256 sums in dist/vortalix-<version>/.
# The version is the one in CMakeLists.txt's project() line.
# Usage: scripts/release.sh [--allow-dirty]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# The version first, before anything is installed or built. It becomes the
# bundle's lv2:minorVersion and lv2:microVersion, plain numbers, and LV2
# hosts take an odd one of them for a development snapshot.
version=$(sed -n 's/^project(vortalix VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)
if ! [[ $version =~ ^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)$ ]]; then
  echo "release: version '$version' in CMakeLists.txt is not MAJOR.MINOR.MICRO" >&2
  exit 1
fi
minor=${BASH_REMATCH[2]} micro=${BASH_REMATCH[3]}
if (( minor % 2 || micro % 2 )); then
  echo "release: version $version has an odd minor or micro number, which LV2 hosts" >&2
  echo "         read as a development snapshot: not a release" >&2
  exit 1
fi
if ! grep -q "^## ${version//./\\.} - " CHANGELOG.md; then
  echo "release: CHANGELOG.md has no entry '## $version - YYYY-MM-DD'" >&2
  exit 1
fi

if [ "${1:-}" != "--allow-dirty" ] && [ -n "$(git status --porcelain 2>/dev/null)" ]; then
  echo "release: the work tree has changes that are not committed (git status);" >&2
  echo "         a release is made from a commit, or pass --allow-dirty for a trial" >&2
  exit 1
fi
bash scripts/deps.sh build cross hosts release

stage() { printf '\n=== %s\n' "$*"; }
build=build/release
rm -rf "$build"

release_build() {  # name, extra cmake args...
  local dir="$build/$1"; shift
  stage "$(basename "$dir"): build and test"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVORTALIX_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure
}
release_build native
packaged=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/native/CPackConfig.cmake")
[ "$packaged" = "$version" ] || { echo "release: packages of version $packaged, not $version" >&2; exit 1; }
# The AArch64 render tool links Debian's arm64 liblilv from that root.
sysroot=$(bash scripts/arm64-sysroot.sh)
release_build aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DVORTALIX_SYSROOT="$sysroot" -DVORTALIX_RENDER=ON \
  -DVORTALIX_REFERENCE_RENDER="$PWD/$build/native/vortalix-render"
[ -f "$build/aarch64/packages/vortalix-render_${version}_arm64.deb" ] ||
  { echo "release: no AArch64 render tool package" >&2; exit 1; }

stage "artifacts"
# One bundle description for both architectures: only the binary differs.
for f in "$build"/native/lv2/vortalix.lv2/*.ttl; do
  cmp "$f" "$build/aarch64/lv2/vortalix.lv2/$(basename "$f")"
done
out="dist/vortalix-$version"
rm -rf "$out" && mkdir -p "$out"
cp "$build"/{native,aarch64}/packages/*.deb "$build"/{native,aarch64}/packages/*.tar.gz "$out/"
(cd "$out" && sha256sum -- *.deb *.tar.gz >SHA256SUMS && ls -l && cat SHA256SUMS)
stage "release $version in $out"
