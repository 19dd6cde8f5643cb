#!/usr/bin/env bash
# The release files are reproducible on another developer's machine: a copy
# of the sources in a folder of another name, built in a fresh build folder
# (only what is shipped: no tests, no benchmarks) under umask 0002, with
# another HOME and so another cache of the Debian root (the same root, found
# by another path), gives every package and tarball of PACKAGES_DIR byte for
# byte. Any folder, time stamp, owner, file mode or member order that leaks
# into them shows here.
# Usage: reproducible_check.sh SOURCE_DIR PACKAGES_DIR SCRATCH [CMAKE_ARG...]
#   CMAKE_ARG: what the first build was configured with (toolchain, compiler,
#   type, Debian root of a cross build); paths into SOURCE_DIR are taken into the copy
set -euo pipefail
given_src=$1 src=$(realpath "$1") packages=$2 scratch=$3
shift 3
fail() { echo "reproducible_check: $*" >&2; exit 1; }

mapfile -t first < <(cd "$packages" && ls -- *.deb *.tar.gz 2>/dev/null)
[ ${#first[@]} -gt 0 ] || fail "no packages in $packages"

rm -rf "$scratch" && mkdir -p "$scratch"
scratch=$(realpath "$scratch")
copy="$scratch/elsewhere/vortalix-copy"
build="$copy/out-of-the-way"
home="$scratch/another-home"
cache="$home/.cache/vortalix"
mkdir -p "$copy" "$cache"
# The sources as a checkout under umask 0002 has them (group-writable), without
# what git ignores: build folders (this one's own among them) and outputs.
(umask 0002 && tar -C "$src" --exclude=./.git --exclude=./build --exclude=./out --exclude=./dist \
  --exclude="./${scratch#"$src"/}" -cf - . | tar -C "$copy" --no-same-permissions -xf -)
# The first build's time stamps come from the source's git history, which a
# copy lacks: the same rule gives them here.
# shellcheck disable=SC2016 # expanded by the child shell
epoch=$(cmake -D "SOURCE_DIR=$src" -P "$src/cmake/source_date.cmake" -- sh -c 'echo "$SOURCE_DATE_EPOCH"')

args=()
for a in "$@"; do
  case $a in
    -DVORTALIX_SYSROOT=?*)
      root=${a#*=}
      ln -s "$(realpath "$root")" "$cache/$(basename "$root")"
      args+=("-DVORTALIX_SYSROOT=$cache/$(basename "$root")") ;;
    *"$given_src"*) args+=("${a//"$given_src"/"$copy"}") ;;
    *) args+=("${a//"$src"/"$copy"}") ;;
  esac
done

log="$scratch/second-build.log"
(
  umask 0002
  export HOME="$home" VORTALIX_CACHE_DIR="$cache" SOURCE_DATE_EPOCH="$epoch"
  cmake -S "$copy" -B "$build" -DVORTALIX_TESTS=OFF -DVORTALIX_BENCH=OFF "${args[@]}" >"$log" 2>&1 ||
    { cat "$log" >&2; fail "the second build does not configure"; }
  cmake --build "$build" --target packages -j "${CMAKE_BUILD_PARALLEL_LEVEL:-4}" >>"$log" 2>&1 ||
    { tail -n 30 "$log" >&2; fail "the second build makes no packages"; }
)

mapfile -t second < <(cd "$build/packages" && ls -- *.deb *.tar.gz)
[ "${first[*]}" = "${second[*]}" ] || fail "the builds make different files: ${first[*]} / ${second[*]}"
bad=0
for f in "${first[@]}"; do
  if ! cmp -s "$packages/$f" "$build/packages/$f"; then
    bad=1
    echo "reproducible_check: $f differs" >&2
    # Where: the archive members (modes, times), then the files in them.
    case "$f" in
      *.deb)
        diff <(ar tvO "$packages/$f") <(ar tvO "$build/packages/$f") >&2 || true
        diff <(dpkg-deb -c "$packages/$f") <(dpkg-deb -c "$build/packages/$f") >&2 || true ;;
      *.tar.gz) diff <(tar -tvzf "$packages/$f") <(tar -tvzf "$build/packages/$f") >&2 || true ;;
    esac
  fi
done
[ $bad -eq 0 ] || fail "packages differ between two builds of the same sources (both kept: $packages, $build/packages)"
rm -rf "$scratch"
echo "reproducible_check: ${first[*]} identical from a copy in another folder, under umask 0002, with another HOME and cache"
