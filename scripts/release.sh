#!/usr/bin/env bash
# Makes a release from a clean tree: the three architectures built afresh
# (x86_64; the AArch64 and armhf render tools against Debian's arm64 and
# armhf packages, fetched by scripts/debian-sysroot.sh), every test of each
# run (the package tests and Debian's arm64 and armhf hosts among them; the
# armhf ones on the baseline VFPv3 core), then the Debian packages (the
# plugin's and the render tool's of each architecture) and bundle tarballs
# with their SHA-256 sums in dist/vortalix-<version>/.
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
sysroot=$(bash scripts/debian-sysroot.sh arm64)
release_build aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DVORTALIX_SYSROOT="$sysroot" -DVORTALIX_RENDER=ON \
  -DVORTALIX_REFERENCE_RENDER="$PWD/$build/native/vortalix-render"
[ -f "$build/aarch64/packages/vortalix-render_${version}_arm64.deb" ] ||
  { echo "release: no AArch64 render tool package" >&2; exit 1; }
# Likewise the armhf one; qemu-arm runs the tests on a Cortex-A8, Debian's
# armhf baseline (VFPv3), where the quotients divide.
sysroot=$(bash scripts/debian-sysroot.sh armhf)
QEMU_CPU=cortex-a8 release_build armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake \
  -DVORTALIX_SYSROOT="$sysroot" -DVORTALIX_RENDER=ON \
  -DVORTALIX_REFERENCE_RENDER="$PWD/$build/native/vortalix-render"
[ -f "$build/armhf/packages/vortalix-render_${version}_armhf.deb" ] ||
  { echo "release: no armhf render tool package" >&2; exit 1; }

stage "artifacts"
# One bundle description for every architecture: only the binary differs.
for f in "$build"/native/lv2/vortalix.lv2/*.ttl; do
  for arch in aarch64 armhf; do cmp "$f" "$build/$arch/lv2/vortalix.lv2/$(basename "$f")"; done
done
out="dist/vortalix-$version"
rm -rf "$out" && mkdir -p "$out"
cp "$build"/{native,aarch64,armhf}/packages/*.deb "$build"/{native,aarch64,armhf}/packages/*.tar.gz "$out/"
(cd "$out" && sha256sum -- *.deb *.tar.gz >SHA256SUMS && ls -l && cat SHA256SUMS)
stage "release $version in $out"
