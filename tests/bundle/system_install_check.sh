#!/usr/bin/env bash
# The packages on a real system, as apt users get them: dpkg -i of both, the
# plugin found where hosts look, the program and its manual page on the
# normal paths, then dpkg -r, after which none of their files is left. It
# changes the machine it runs on (as root), so it refuses to start where a
# Vortalix package, or a file they would install, is there already, and it
# removes what it installed however it ends.
# Usage: system_install_check.sh PLUGIN_DEB RENDER_DEB URI AUDIO_URI
set -euo pipefail
plugin_deb=$1 render_deb=$2 uri=$3 audio_uri=$4
fail() { echo "system_install_check: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "needs root (it installs the packages with dpkg)"
for deb in "$plugin_deb" "$render_deb"; do [ -f "$deb" ] || fail "no package $deb"; done

packages=(vortalix vortalix-render)
for pkg in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
  case "$status" in
    '' | not-installed) ;;
    *) fail "$pkg is on this machine already ($status): remove it first; this check restores only what it installed" ;;
  esac
done
files=$( (dpkg-deb -c "$plugin_deb"; dpkg-deb -c "$render_deb") | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }')
for f in $files; do
  [ ! -e "$f" ] || fail "$f exists already (an install from elsewhere?): remove it first"
done

# Slimmed container images tell dpkg to skip manual pages and documentation.
if grep -rqs '^path-exclude.*/usr/share/\(man\|doc\)' /etc/dpkg/dpkg.cfg.d; then
  fail "dpkg is set to leave out /usr/share/man or /usr/share/doc here (/etc/dpkg/dpkg.cfg.d): the packages cannot be checked whole"
fi

installed=0
cleanup() {
  if [ $installed -eq 1 ]; then dpkg --purge "${packages[@]}" >/dev/null || true; fi
}
trap cleanup EXIT
installed=1
dpkg -i "$plugin_deb" "$render_deb" >/dev/null

for f in $files; do [ -f "$f" ] || fail "dpkg -i did not install $f"; done
listed=$(LV2_PATH=/usr/lib/lv2 lv2ls)
for u in "$uri" "$audio_uri"; do
  grep -qx "$u" <<<"$listed" || fail "lv2ls does not list $u from /usr/lib/lv2"
done
command -v vortalix-render | grep -qx /usr/bin/vortalix-render || fail "vortalix-render is not /usr/bin/vortalix-render on PATH"
vortalix-render --version | grep -qx "plugin $uri, version .*" ||
  fail "vortalix-render --version does not find the installed plugin"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"; cleanup' EXIT
# Its own search path, as a user runs it: the installed bundle, not a build's.
HOME=$scratch env -u LV2_PATH vortalix-render --seconds 1 --csv "$scratch/out.csv" >/dev/null ||
  fail "the installed program does not render with the installed plugin"
[ "$(man -w vortalix-render)" = /usr/share/man/man1/vortalix-render.1.gz ] || fail "man -w vortalix-render: $(man -w vortalix-render 2>&1)"
# The installed guide's own command renders what the guide shows beside it
# (but for the bundle's folder).
doc=/usr/share/doc/vortalix-render
HOME=$scratch env -u LV2_PATH vortalix-render --script $doc/scenarios/slow-fast.txt >"$scratch/slow-fast.txt" ||
  fail "the guide's command does not render on the installed system"
[ "$(sed 's|, from .*$||' "$scratch/slow-fast.txt")" = "$(sed 's|, from .*$||' $doc/guide/slow-fast.txt)" ] ||
  fail "the installed scenarios/slow-fast.txt does not render what the installed guide shows"
# A user's copy in ~/.lv2 shadows the package's, and the tool says so in one line.
mkdir -p "$scratch/.lv2" && cp -r /usr/lib/lv2/vortalix.lv2 "$scratch/.lv2/"
HOME=$scratch env -u LV2_PATH vortalix-render --version >/dev/null 2>"$scratch/copies"
[ "$(cat "$scratch/copies")" = "vortalix-render: warning: using the plugin in $scratch/.lv2/vortalix.lv2/, the first in the LV2 search path; ignoring the copy in /usr/lib/lv2/vortalix.lv2/" ] ||
  fail "with a copy in ~/.lv2 the installed tool says: $(cat "$scratch/copies")"

dpkg -r "${packages[@]}" >/dev/null
installed=0
for pkg in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
  case "$status" in '' | not-installed | config-files) ;; *) fail "$pkg still $status after dpkg -r" ;; esac
done
for f in $files; do [ ! -e "$f" ] || fail "dpkg -r left $f"; done
for d in /usr/lib/lv2/vortalix.lv2 /usr/share/doc/vortalix /usr/share/doc/vortalix-render; do
  [ ! -e "$d" ] || fail "dpkg -r left $d"
done

echo "system_install_check: $(basename "$plugin_deb") and $(basename "$render_deb") installed, used and removed"
