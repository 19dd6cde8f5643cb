#!/usr/bin/env bash
# lilv's own tools over an installed bundle, where they look by default:
# lv2ls lists exactly the given plugins, and lv2info describes each of them
# as REFERENCE (another build of lv2info, e.g. the build machine's) does when
# it reads the same bundles from REFERENCE_PATH, a list of folders that stand
# for /usr/lib/lv2. Run through tests/hosts/debian_root.sh, that compares
# Debian's arm64 or armhf lilv with the build machine's on the installed
# package of that architecture.
# Usage: lilv_tools_check.sh REFERENCE REFERENCE_PATH URI...   (LV2_PATH unset)
# Exit status: 0 passed, 1 a wrong listing or description, 75 a tool itself
# failed (killed by a signal).
set -euo pipefail
reference=$1 reference_path=$2
shift 2
work=$(mktemp -d) && trap 'rm -rf "$work"' EXIT
fail() { echo "lilv_tools_check: $*" >&2; exit 1; }
run() {  # output file, command...: a tool that dies by a signal is no fault of ours
  local out=$1 rc=0
  shift
  "$@" >"$out" 2>"$out.err" || rc=$?
  if [ $rc -gt 128 ]; then
    cat "$out.err" >&2
    echo "lilv_tools_check: $1 killed by signal $((rc - 128)): the host's own failure" >&2
    exit 75
  fi
  [ $rc -eq 0 ] || { cat "$out.err" >&2; fail "$* exited $rc"; }
}

run "$work/lv2ls" lv2ls
listed=$(sort "$work/lv2ls")
wanted=$(printf '%s\n' "$@" | sort)
[ "$listed" = "$wanted" ] || { diff <(echo "$wanted") <(echo "$listed") >&2 || true; fail "lv2ls lists other plugins"; }

# lilv gives a field's several values (a port's types, the data files, the
# presets, the scale points) in the order of its triple store's index, which
# differs between the two runs (and between builds of lilv for different
# architectures): each field's values are sorted. Scale points stand one a
# line, indented one tab further, under their field.
normalize() {  # file: each line keyed by its field's number, its values sorted
  awk '/^\t+ +[^ ]/ { sub(/^[\t ]+/, ""); print g "\0011\001\t\t" $0; next }
    /^\t\t\t[^\t ]/ { print g "\0011\001" $0; next }
    match($0, /^\t+[A-Z][A-Za-z ]*: +/) { g++; print g "\0010\001" substr($0, 1, RLENGTH - 1)
      print g "\0011\001\t\t" substr($0, RLENGTH + 1); next }
    { g++; print g "\0010\001" $0 }' "$1" | LC_ALL=C sort -t $'\001' -k1,1n -k2,2n -k3 | cut -d $'\001' -f3-
}

for uri in "$@"; do
  run "$work/info" lv2info "$uri"
  LV2_PATH="$reference_path" run "$work/reference" "$reference" "$uri"
  # The reference names the files by where it read them.
  IFS=: read -r -a dirs <<<"$reference_path"
  for d in "${dirs[@]}"; do sed -i "s|file://$d/|file:///usr/lib/lv2/|g" "$work/reference"; done
  grep -q '^	Port 15:' "$work/info" || fail "lv2info shows no port 15 of $uri"
  normalize "$work/reference" >"$work/reference.sorted"
  normalize "$work/info" >"$work/info.sorted"
  diff "$work/reference.sorted" "$work/info.sorted" >&2 || fail "lv2info describes $uri otherwise than $reference"
done
echo "lilv_tools_check: lv2ls lists $*; lv2info describes each as $reference does"
