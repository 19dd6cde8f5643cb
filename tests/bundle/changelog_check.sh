#!/usr/bin/env bash
# The Debian changelog made from a CHANGELOG.md: every version an entry that
# dpkg-parsechangelog reads, newest first, items and their continuation lines
# kept; and a file that does not follow the format stops the build instead of
# giving a wrong changelog.
# Usage: changelog_check.sh CONVERTER SCRATCH
set -euo pipefail
converter=$1 scratch=$2
fail() { echo "changelog_check: $*" >&2; exit 1; }
rm -rf "$scratch" && mkdir -p "$scratch"
convert() {  # project version, markdown file -> status; output in $scratch/changelog
  cmake -D "PROJECT_VERSION=$1" -D "MARKDOWN=$2" -D "OUTPUT=$scratch/changelog" -P "$converter" >"$scratch/log" 2>&1
}

cat >"$scratch/good.md" <<'MD'
# Changelog

Introduction, not part of any entry; `marks` are dropped.

## 0.4.0 - 2027-03-02

- Faster `drum`; a second clause
  continued on a second line.

- Another item.

## 0.2.0 - 2026-12-31

- First release.
MD
convert 0.4.0 "$scratch/good.md" || fail "a well-formed file was refused: $(cat "$scratch/log")"
parsed=$(dpkg-parsechangelog -l "$scratch/changelog" --format rfc822 --all | sed -n "s/^Version: //p" | tr "\n" " ")
[ "$parsed" = "0.4.0 0.2.0 " ] || fail "versions parsed: $parsed"
[ "$(dpkg-parsechangelog -l "$scratch/changelog" -S Date)" = "Tue, 02 Mar 2027 00:00:00 +0000" ] || fail "date of 0.4.0"
grep -qx '  \* Faster drum; a second clause' "$scratch/changelog" || fail "item lost: $(cat "$scratch/changelog")"
grep -qx '    continued on a second line.' "$scratch/changelog" || fail "continuation lost"
! grep -q 'Introduction' "$scratch/changelog" || fail "the introduction went into an entry"

# Each case: project version, then the file after its first line.
refuse() {  # reason, project version, markdown text
  printf '%s\n' "$3" >"$scratch/bad.md"
  if convert "$2" "$scratch/bad.md"; then fail "accepted: $1"; fi
  grep -q "CMake Error" "$scratch/log" || fail "$1: no error given"
}
refuse "top version not the project's" 0.4.0 $'## 0.2.0 - 2026-12-31\n\n- Item.'
refuse "versions out of order" 0.4.0 $'## 0.4.0 - 2027-03-02\n\n- A.\n\n## 0.6.0 - 2027-04-01\n\n- B.'
refuse "a line that is no item" 0.2.0 $'## 0.2.0 - 2026-12-31\n\nPlain text.'
refuse "no such day" 0.2.0 $'## 0.2.0 - 2026-02-31\n\n- Item.'
refuse "no version at all" 0.2.0 $'# Changelog\n\n- Item.'
refuse "a line too long" 0.2.0 "## 0.2.0 - 2026-12-31

- $(printf 'x%.0s' {1..80})"
rm -rf "$scratch"
echo "changelog_check: entries converted, malformed files refused"
