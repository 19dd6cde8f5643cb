#!/usr/bin/env python3
"""The translation units of a compile database that lint.sh checks.

Usage: units.py ROOT DATABASE PREFIX TRACKED...

Prints, each followed by a NUL, the units of DATABASE (a build's
compile_commands.json) that are among the TRACKED files (paths relative to
ROOT, the source tree) and start with PREFIX ("" for all, "src/" for a
cross build's): each once, however many commands compile it, the largest
first.
"""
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
