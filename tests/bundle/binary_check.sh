#!/usr/bin/env bash
# The built module as a loader sees it: the one exported entry point, the
# right machine, libc and libm as its only libraries, every symbol it takes
# from them at the architecture's first glibc version (so that it loads on
# any glibc since), nothing of a C++ runtime and no way to start a process.
# Usage: binary_check.sh MODULE NM READELF OBJDUMP MACHINE GLIBC_BASE
#   MACHINE as readelf -h prints it; GLIBC_BASE the version, as 2.17
set -euo pipefail
module=$1 nm=$2 readelf=$3 objdump=$4 machine=$5 base=$6
fail() { echo "binary_check: $*" >&2; exit 1; }

exported=$("$nm" -D --defined-only "$module" | awk '{print $NF}')
[ "$exported" = "lv2_descriptor" ] || fail "exports: ${exported//$'\n'/ }"

got=$("$readelf" -h "$module" | sed -n 's/^ *Machine: *//p')
[ "$got" = "$machine" ] || fail "machine is '$got', expected '$machine'"

while read -r lib; do
  case "$lib" in
    libc.so.6 | libm.so.6) ;;
    *) fail "needs $lib" ;;
  esac
done < <("$readelf" -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')

# What the loader checks before anything else: each library's version needs.
needs=$("$readelf" -V "$module" | sed -n '/\.gnu\.version_r/,$s/.*Name: \([^ ]*\).*/\1/p' | sort -u)
[ "$needs" = "GLIBC_$base" ] || fail "needs versions ${needs//$'\n'/ }, not GLIBC_$base alone"

# objdump -T: the version of each undefined symbol in parentheses; the weak
# references of the start files (_ITM_*, __gmon_start__) carry none and bind
# to nothing when absent.
undefined=$("$objdump" -T "$module" | awk '$0 ~ /\*UND\*/ {print $(NF-1), $NF}')
[ -n "$undefined" ] || fail "objdump -T lists no undefined symbol"
while read -r version name; do
  case "$version" in
    "(GLIBC_$base)") ;;
    Base) case "$name" in _ITM_* | __gmon_start__) ;; *) fail "$name without a version" ;; esac ;;
    *) fail "$name at $version, not GLIBC_$base" ;;
  esac
  case "$name" in
    _Z* | __cxa_* | __gxx_* | _Unwind_*) [ "$name" = __cxa_finalize ] || fail "needs the C++ runtime: $name" ;;
    fork | vfork | clone | execve | posix_spawn*) fail "refers to $name" ;;
  esac
done <<<"$undefined"
echo "binary_check: $module ($machine) exports only lv2_descriptor, needs libc and libm at GLIBC_$base"
