#!/usr/bin/env bash
# The built module as a loader sees it: the one exported entry point, the
# right machine, only the C and C++ runtimes as dependencies and no way to
# start a process.
# Usage: binary_check.sh MODULE NM READELF MACHINE   (MACHINE as readelf -h prints it)
set -euo pipefail
module=$1 nm=$2 readelf=$3 machine=$4
fail() { echo "binary_check: $*" >&2; exit 1; }

exported=$("$nm" -D --defined-only "$module" | awk '{print $NF}')
[ "$exported" = "lv2_descriptor" ] || fail "exports: $(echo $exported)"

got=$("$readelf" -h "$module" | sed -n 's/^ *Machine: *//p')
[ "$got" = "$machine" ] || fail "machine is '$got', expected '$machine'"

while read -r lib; do
  case "$lib" in
    libc.so.6 | libm.so.6 | libstdc++.so.6 | libgcc_s.so.1) ;;
    *) fail "needs $lib" ;;
  esac
done < <("$readelf" -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')

if "$nm" -D --undefined-only "$module" | awk '{print $NF}' | grep -E -q '^fork(@|$)'; then
  fail "refers to fork"
fi
echo "binary_check: $module ($machine) exports only lv2_descriptor"
