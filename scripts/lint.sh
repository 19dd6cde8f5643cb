#!/usr/bin/env bash
# Lints the project's own sources (those git tracks) and changes nothing:
# the C and C++ layout against .clang-format (clang-format --dry-run), every
# shell script through shellcheck, then the checks of .clang-tidy, every
# warning an error, on each translation unit of a build's
# compile_commands.json, one clang-tidy per core. A build folder
# without that file is configured first (natively, default options). A
# header's finding is printed once however many units include it, then a
# count per check; any finding makes the exit status 1. Given cross builds
# as well (AArch64, armhf), the plugin's own units (src/) are checked again
# under each one's compile commands, so that each architecture's branches
# are read too (clang takes the target from the cross compiler's name).
# The two longer passes are Python programs of their own in scripts/lint/.
# Usage: scripts/lint.sh [BUILD_DIR [CROSS_BUILD_DIR...]]   (default: build/native)
#   VORTALIX_LINT_JOBS  clang-tidy processes at once (default: nproc)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
crosses=("${@:2}")
jobs=${VORTALIX_LINT_JOBS:-$(nproc)}

bash scripts/deps.sh build lint

status=0

# Layout. clang-format takes identity.h.in for C++ by default, as it is.
mapfile -d '' sources < <(git ls-files -z -- '*.c' '*.cpp' '*.h' '*.h.in')
if ! layout=$(clang-format --dry-run --Werror "${sources[@]}" 2>&1) || [ -n "$layout" ]; then
  printf '%s\n' "$layout"
  places=$(grep -c ': error: code should be clang-formatted' <<<"$layout" || true)
  files=$(grep ': error: code should be clang-formatted' <<<"$layout" | cut -d: -f1 | sort -u | wc -l)
  echo "clang-format: $places places in $files files differ from .clang-format (clang-format -i FILE fixes them)"
  status=1
else
  echo "clang-format: ${#sources[@]} files as .clang-format lays them out"
fi

# Shell: every script by its name or its first line. shellcheck follows what
# each one sources (-x), from the script's own folder unless a source
# directive names the file from the top of the tree.
scripts=()
while IFS= read -r -d '' file; do
  first=
  [[ $file == *.sh ]] || IFS= read -r first <"$file" || true
  if [[ $file == *.sh || $first =~ ^'#!'.*[/\ ](ba)?sh([[:space:]]|$) ]]; then scripts+=("$file"); fi
done < <(git ls-files -z)
if shellcheck -x --source-path=SCRIPTDIR -f gcc "${scripts[@]}"; then
  echo "shellcheck: ${#scripts[@]} shell scripts, no finding"
else
  echo "shellcheck: findings above (a '# shellcheck disable=SC... # why' line before the command keeps one on purpose)"
  status=1
fi

# clang-tidy reads the compile commands; the build need not be built, as
# configuring writes the one generated header and the LV2 include folder.
if [ ! -f "$build/compile_commands.json" ]; then
  cmake -S . -B "$build" >/dev/null
fi
for cross in "${crosses[@]}"; do
  if [ ! -f "$cross/compile_commands.json" ]; then
    echo "lint.sh: $cross has no compile_commands.json (configure that cross build first)" >&2
    exit 2
  fi
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# The project's own units only, not GoogleTest's, which Debian's sources add
# (of the cross build, those under src/); the largest first, as they take
# longest (the analyzer most of it).
list_units() {  # build-dir path-prefix
  python3 scripts/lint/units.py "$PWD" "$1/compile_commands.json" "$2" "${sources[@]}"
}
mapfile -d '' units < <(list_units "$build" "")
if [ ${#units[@]} -eq 0 ]; then
  echo "lint.sh: no translation unit of this tree in $build/compile_commands.json" >&2
  exit 2
fi
builds=()
for _ in "${units[@]}"; do builds+=("$build"); done
cross_count=0
for cross in "${crosses[@]}"; do
  mapfile -d '' cross_units < <(list_units "$cross" "src/")
  for _ in "${cross_units[@]}"; do builds+=("$cross"); done
  units+=("${cross_units[@]}")
  cross_count=$((cross_count + ${#cross_units[@]}))
done
echo "clang-tidy: ${#units[@]} translation units ($cross_count of them the cross builds'), $jobs at once"
# Each unit's findings and exit status in files of their own, so that
# parallel runs do not interleave; a unit with two compile commands (the
# entry point, once per plugin) is checked under both. The GoogleTest
# programs' units get every check but the static analyzer's, which took a
# third to two thirds of each (GoogleTest's macros are many paths to walk):
# CI runs them in its AddressSanitizer and UndefinedBehaviorSanitizer
# build, which catches what the analyzer looks for on the paths they take.
# realtime_test is the exception: its allocator stands down under the
# sanitizers. The tests' other programs (the soak, the trap preload, the
# recordings' checker) keep the analyzer.
# shellcheck disable=SC2016 # the inner shell's arguments
for i in "${!units[@]}"; do printf '%s\0%s\0%s\0' "$out/$i" "${builds[$i]}" "${units[$i]}"; done |
  xargs -0 -n 3 -P "$jobs" sh -c \
    'status=0; analyzer=; case "$2" in tests/module/realtime_test.cpp) ;; tests/*_test.cpp) analyzer=-checks=-clang-analyzer-*;; esac
     clang-tidy -p "$1" --quiet ${analyzer:+"$analyzer"} "$2" >"$0.log" 2>&1 || status=$?
     echo "$status" >"$0.status"'
python3 scripts/lint/findings.py "$PWD" "$out" "${units[@]}" || status=1
exit "$status"
