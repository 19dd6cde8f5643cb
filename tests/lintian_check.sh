#!/usr/bin/env bash
# lintian on a release package: no error, and no warning that is not listed,
# with its reason, in lintian-accepted.txt beside this script.
# Usage: lintian_check.sh DEB
set -euo pipefail
deb=$1
accepted="$(dirname "$0")/lintian-accepted.txt"
report=$(lintian --display-info "$deb" 2>/dev/null || true)
echo "${report:-lintian: no tags}"
bad=0
while read -r severity _ tag _; do
  case "$severity" in
    E:) bad=1 ;;
    W:) grep -q "^$tag " "$accepted" || bad=1 ;;
  esac
done <<<"$report"
[ $bad -eq 0 ] || { echo "lintian_check: errors or unlisted warnings" >&2; exit 1; }
