#!/usr/bin/env bash
# Lints the project's own C and C++ sources (those git tracks) and changes
# nothing: their layout against .clang-format (clang-format --dry-run), then
# the checks of .clang-tidy, every warning an error, on each translation unit
# of a build's compile_commands.json, one clang-tidy per core. A build folder
# without that file is configured first (natively, default options). A
# header's finding is printed once however many units include it, then a
# count per check; any finding makes the exit status 1. Given cross builds
# as well (AArch64, armhf), the plugin's own units (src/) are checked again
# under each one's compile commands, so that each architecture's branches
# are read too (clang takes the target from the cross compiler's name).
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
  python3 - "$PWD" "$1/compile_commands.json" "$2" "${sources[@]}" <<'EOF'
import json, os, sys
root, database, prefix, tracked = sys.argv[1], sys.argv[2], sys.argv[3], set(sys.argv[4:])
units = set()
for entry in json.load(open(database)):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    rel = os.path.relpath(path, root)
    if rel in tracked and rel.startswith(prefix):
        units.add(rel)
for rel in sorted(units, key=lambda u: (-os.path.getsize(u), u)):
    sys.stdout.write(rel + "\0")
EOF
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
# entry point, once per plugin) is checked under both.
for i in "${!units[@]}"; do printf '%s\0%s\0%s\0' "$out/$i" "${builds[$i]}" "${units[$i]}"; done |
  xargs -0 -n 3 -P "$jobs" sh -c \
    'status=0; clang-tidy -p "$1" --quiet "$2" >"$0.log" 2>&1 || status=$?; echo "$status" >"$0.status"'
python3 - "$PWD" "$out" "${units[@]}" <<'EOF' || status=1
import collections, os, re, sys

root, out, units = sys.argv[1], sys.argv[2], sys.argv[3:]
location = re.compile(r"^(/[^:\s]+|[^/:\s][^:\s]*):(\d+):(\d+): ")
header = re.compile(r"^\S+:\d+:\d+: (warning|error): ")
tag = re.compile(r"\[([\w.,-]+)\]\s*$")
# clang's own tallies, not findings.
noise = re.compile(r"^(\d+ warnings?( and \d+ errors?)? generated\.|\d+ warnings? treated as errors?"
                   r"|Error while processing .*|Suppressed \d+ warnings.*|Use -header-filter=.*)$")

def relative(line):
    m = location.match(line)
    if not m:
        return line
    path = os.path.normpath(os.path.join(root, m.group(1)))
    if path.startswith(root + os.sep):  # a system header stays as it is
        path = os.path.relpath(path, root)
    return f"{path}:{m.group(2)}:{m.group(3)}: " + line[m.end():]

findings = {}
failed = []
for i, unit in enumerate(units):
    with open(os.path.join(out, f"{i}.log"), errors="replace") as f:
        lines = [relative(l.rstrip("\n")) for l in f if not noise.match(l.rstrip("\n"))]
    blocks = []
    for line in lines:
        if header.match(line):
            blocks.append([line])
        elif blocks:
            blocks[-1].append(line)
    for block in blocks:
        # The finding is its message up to its check's name (a message may
        # span lines); the rest is the source shown and the notes.
        end = next((n for n, l in enumerate(block) if tag.search(l)), 0)
        key = "\n".join(block[: end + 1])
        if key not in findings:
            m = tag.search(block[end])
            check = m.group(1).replace(",-warnings-as-errors", "") if m else "?"
            file, line, col = block[0].split(":")[:3]
            findings[key] = ((file, int(line), int(col)), check, "\n".join(block))
    with open(os.path.join(out, f"{i}.status")) as f:
        status = int(f.read())
    if status != 0 and not blocks:
        failed.append(unit)
        print(f"clang-tidy failed on {unit} (exit status {status}) with no finding:")
        print("\n".join(lines))

ordered = sorted(findings.values())
for _, _, text in ordered:
    print(text)
counts = collections.Counter(check for _, check, _ in ordered)
for check, n in sorted(counts.items(), key=lambda c: (-c[1], c[0])):
    print(f"{n:6d}  {check}")
print(f"clang-tidy: {len(ordered)} findings in {len({w[0][0] for w in ordered})} files"
      + (f", {len(failed)} units not checked" if failed else ""))
sys.exit(1 if ordered or failed else 0)
EOF
exit "$status"
