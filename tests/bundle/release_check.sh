#!/usr/bin/env bash
# scripts/release.sh turns down a version that is not a release before it
# installs or builds anything: each case runs the script in a scratch copy of
# the tree whose deps.sh only records that it was reached.
# Usage: release_check.sh SOURCE_DIR SCRATCH
set -euo pipefail
src=$1 scratch=$2
fail() { echo "release_check: $*" >&2; exit 1; }

attempt() {  # version, changelog heading -> the script's exit status
  rm -rf "$scratch" && mkdir -p "$scratch/scripts"
  cp "$src/scripts/release.sh" "$scratch/scripts/"
  printf 'cmake_minimum_required(VERSION 3.25)\nproject(vortalix VERSION %s LANGUAGES CXX)\n' "$1" >"$scratch/CMakeLists.txt"
  printf '# Changelog\n\n## %s\n\n- Something.\n' "$2" >"$scratch/CHANGELOG.md"
  printf 'touch "%s/reached"; exit 42\n' "$scratch" >"$scratch/scripts/deps.sh"
  local rc=0
  (cd "$scratch" && bash scripts/release.sh --allow-dirty) >"$scratch/log" 2>&1 || rc=$?
  echo $rc
}

# version, changelog heading, what the script must do
while read -r version heading expect; do
  heading=${heading//_/ }
  rc=$(attempt "$version" "$heading")
  if [ "$expect" = refuse ]; then
    { [ "$rc" = 1 ] && [ ! -e "$scratch/reached" ]; } ||
      fail "$version: expected a refusal before building, got status $rc: $(cat "$scratch/log")"
    grep -q "^release: " "$scratch/log" || fail "$version: no reason given"
  else
    { [ "$rc" = 42 ] && [ -e "$scratch/reached" ]; } || fail "$version: refused a release version: $(cat "$scratch/log")"
  fi
done <<'CASES'
0.2.0    0.2.0_-_2026-12-31  build
1.10.4   1.10.4_-_2027-01-02 build
0.3.0    0.3.0_-_2026-12-31  refuse
0.2.1    0.2.1_-_2026-12-31  refuse
0.2      0.2_-_2026-12-31    refuse
0.2.0.4  0.2.0.4_-_2026-12-31 refuse
0.02.0   0.02.0_-_2026-12-31 refuse
0.2.0    0.4.0_-_2026-12-31  refuse
CASES
rm -rf "$scratch"
echo "release_check: odd, malformed and unrecorded versions refused before any build"
