#!/usr/bin/env bash
# No folder of the build machine in what is shipped: every file of the
# packages and the tarball, and the unstripped binaries of the build tree
# (whose debug information a build with -g would carry), holds neither the
# source folder nor the build folder, nor any folder given with --also (the
# arm64 root, which lies in each developer's own cache), as given or with
# links resolved.
# Usage: build_path_check.sh SOURCE_DIR BUILD_DIR SCRATCH [--also DIR]... FILE...
#   FILE: a .deb (unpacked and searched), a .tar.gz (likewise) or a binary
set -euo pipefail
src=$1 build=$2 scratch=$3
shift 3
fail() { echo "build_path_check: $*" >&2; exit 1; }

folders=("$src" "$build" "$(realpath "$src")" "$(realpath "$build")")
while [ "${1:-}" = --also ]; do
  folders+=("$2" "$(realpath "$2")")
  shift 2
done
rm -rf "$scratch" && mkdir -p "$scratch"
searched=()
n=0
for f in "$@"; do
  [ -f "$f" ] || fail "no file $f"
  n=$((n + 1))
  case "$f" in
    *.deb) mkdir "$scratch/$n" && dpkg-deb -x "$f" "$scratch/$n" && searched+=("$scratch/$n") ;;
    *.tar.gz) mkdir "$scratch/$n" && tar -xzf "$f" -C "$scratch/$n" && searched+=("$scratch/$n") ;;
    *) searched+=("$f") ;;
  esac
done
bad=0
for folder in "${folders[@]}"; do
  while read -r hit; do
    [ -n "$hit" ] || continue
    echo "build_path_check: ${hit#"$scratch"/} names $folder" >&2
    bad=1
  done < <(grep -r -a -l -F -e "$folder" -- "${searched[@]}" || true)
done
rm -rf "$scratch"
[ $bad -eq 0 ] || fail "build folders in shipped files"
echo "build_path_check: $# files hold no build or source folder"
