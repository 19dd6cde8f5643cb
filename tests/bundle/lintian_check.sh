#!/usr/bin/env bash
# lintian on a release package: no error, and no warning that is not listed,
# with its reason, in lintian-accepted.txt beside this script.
# Usage: lintian_check.sh DEB
set -euo pipefail
deb=$1
accepted="$(dirname "$0")/lintian-accepted.txt"
# Exit status 2 with error tags means lintian ran and found errors; any
# other failure means it did not run through.
[ -f "$deb" ] || { echo "lintian_check: no package $deb" >&2; exit 1; }
errors=$(mktemp) && trap 'rm -f "$errors"' EXIT
rc=0
report=$(lintian --display-info "$deb" 2>"$errors") || rc=$?
if [ $rc -ne 0 ] && ! { [ $rc -eq 2 ] && grep -q '^E: ' <<<"$report"; }; then
  cat "$errors" >&2
  echo "lintian_check: lintian failed ($rc)" >&2
  exit 1
fi
echo "${report:-lintian: no tags}"
bad=0
while read -r severity _ tag _; do
  case "$severity" in
    E:) bad=1 ;;
    W:) grep -q "^$tag " "$accepted" || bad=1 ;;
  esac
done <<<"$report"
[ $bad -eq 0 ] || { echo "lintian_check: errors or unlisted warnings" >&2; exit 1; }
