#!/usr/bin/env bash
# The release files are reproducible: the same sources built again in a
# second, fresh build folder (only what is shipped: no tests, no benchmarks)
# give every package and tarball of PACKAGES_DIR byte for byte. Any build
# folder, time stamp, owner or member order that leaks into them shows here.
# Usage: reproducible_check.sh SOURCE_DIR PACKAGES_DIR SCRATCH [CMAKE_ARG...]
#   CMAKE_ARG: what the first build was configured with (toolchain, compiler, type)
set -euo pipefail
src=$1 packages=$2 scratch=$3
shift 3
fail() { echo "reproducible_check: $*" >&2; exit 1; }

mapfile -t first < <(cd "$packages" && ls -- *.deb *.tar.gz 2>/dev/null)
[ ${#first[@]} -gt 0 ] || fail "no packages in $packages"

rm -rf "$scratch"
cmake -S "$src" -B "$scratch" -DVORTALIX_TESTS=OFF -DVORTALIX_BENCH=OFF "$@" >"$scratch.log" 2>&1 ||
  { cat "$scratch.log" >&2; fail "the second build does not configure"; }
cmake --build "$scratch" --target packages -j "${CMAKE_BUILD_PARALLEL_LEVEL:-4}" >>"$scratch.log" 2>&1 ||
  { tail -n 30 "$scratch.log" >&2; fail "the second build makes no packages"; }

mapfile -t second < <(cd "$scratch/packages" && ls -- *.deb *.tar.gz)
[ "${first[*]}" = "${second[*]}" ] || fail "the builds make different files: ${first[*]} / ${second[*]}"
bad=0
for f in "${first[@]}"; do
  if ! cmp -s "$packages/$f" "$scratch/packages/$f"; then
    bad=1
    echo "reproducible_check: $f differs" >&2
    # Where: the member list (times, owners, order) of each side.
    case "$f" in
      *.deb) diff <(dpkg-deb -c "$packages/$f") <(dpkg-deb -c "$scratch/packages/$f") >&2 || true ;;
      *.tar.gz) diff <(tar -tvzf "$packages/$f") <(tar -tvzf "$scratch/packages/$f") >&2 || true ;;
    esac
  fi
done
[ $bad -eq 0 ] || fail "packages differ between two builds of the same sources (both kept: $packages, $scratch/packages)"
rm -rf "$scratch" "$scratch.log"
echo "reproducible_check: ${first[*]} identical from a second build folder"
