#!/usr/bin/env python3
"""clang-tidy's findings over many units, as lint.sh prints them.

Usage: findings.py ROOT OUT UNIT...

OUT holds, for the i-th UNIT, clang-tidy's output in i.log and its exit
status in i.status. Prints each finding once, however many units include
the header it is in, in the order of its place (paths relative to ROOT,
the source tree), then a count per check; names each unit clang-tidy
failed on without a finding. Exits 1 if there is either, else 0.
"""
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
