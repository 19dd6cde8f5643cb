# shellcheck shell=bash
# apt in a state of its own, for the scripts that fetch Debian's packages
# without writing the machine's apt or dpkg state: its own configuration
# (read instead of the machine's, so none of the machine's hooks run and none
# of its sources, pinning or trusted keys apply), lists, cache, log and an
# empty package status. Read from the machine: its Acquire settings (proxy,
# date checks) and the Debian archives its lists come from (apt-get
# indextargets, Debian's origin only; deb.debian.org for its release when it
# has no lists). Every index is checked against Debian's archive keyring.
#
# Usage: . scripts/private-apt.sh; private_apt DIR ARCH TYPE...
#   DIR   the state's folder, made if missing (lists and downloads in it are
#         kept; the configuration, sources and status are written anew)
#   ARCH  the architecture apt resolves packages for
#   TYPE  deb, deb-src or both: the entries for each archive
# Sets private_apt_config, the file to run apt with (APT_CONFIG), and
# private_apt_archives, a "URI suite component" line for each archive.
# Neither is exported: the state is for the caller's own apt runs only.

private_apt_keyring=/usr/share/keyrings/debian-archive-keyring.gpg

private_apt() {
  local dir=$1 arch=$2 types="${*:3}" archives codename uri suite component
  [ -n "$types" ] || { echo "private-apt: no entry type (deb, deb-src)" >&2; return 2; }
  [ -r "$private_apt_keyring" ] ||
    { echo "private-apt: no Debian archive keyring at $private_apt_keyring (package debian-archive-keyring)" >&2; return 1; }

  # The machine's Debian archives and suites, as its lists know them.
  # shellcheck disable=SC2016 # apt's own placeholders
  archives=$(apt-get indextargets --format '$(ORIGIN) $(REPO_URI) $(RELEASE) $(COMPONENT)' \
    'Identifier: Packages' 2>/dev/null | awk '$1 == "Debian" {print $2, $3, $4}' | sort -u)
  if [ -z "$archives" ]; then
    # shellcheck source=/dev/null
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    [ -n "$codename" ] || { echo "private-apt: no Debian release named in /etc/os-release" >&2; return 1; }
    archives=$(printf '%s\n' "http://deb.debian.org/debian/ $codename main" \
      "http://deb.debian.org/debian/ $codename-updates main" \
      "http://deb.debian.org/debian-security/ $codename-security main")
  fi

  mkdir -p "$dir"/{lists/partial,archives/partial,etc/apt.conf.d,etc/preferences.d,etc/sources.list.d,etc/trusted.gpg.d,log}
  : >"$dir/status"
  {
    apt-config dump Acquire
    cat <<EOF
Dir::State "$dir/";
Dir::State::lists "$dir/lists/";
Dir::State::status "$dir/status";
Dir::Cache "$dir/";
Dir::Cache::archives "$dir/archives/";
Dir::Cache::pkgcache "";
Dir::Cache::srcpkgcache "";
Dir::Etc "$dir/etc/";
Dir::Etc::main "$dir/etc/apt.conf";
Dir::Etc::parts "$dir/etc/apt.conf.d/";
Dir::Etc::sourcelist "$dir/etc/sources.list";
Dir::Etc::sourceparts "$dir/etc/sources.list.d/";
Dir::Etc::preferences "$dir/etc/preferences";
Dir::Etc::preferencesparts "$dir/etc/preferences.d/";
Dir::Etc::trusted "$dir/etc/trusted.gpg";
Dir::Etc::trustedparts "$dir/etc/trusted.gpg.d/";
Dir::Log "$dir/log/";
APT::Architecture "$arch";
APT::Architectures { "$arch"; };
APT::Install-Recommends "false";
APT::Install-Suggests "false";
Acquire::Languages { "none"; };
EOF
  } >"$dir/apt.conf.new"
  mv "$dir/apt.conf.new" "$dir/apt.conf"

  while read -r uri suite component; do
    printf 'Types: %s\nURIs: %s\nSuites: %s\nComponents: %s\nSigned-By: %s\n\n' \
      "$types" "$uri" "$suite" "$component" "$private_apt_keyring"
  done <<<"$archives" >"$dir/etc/sources.list.d/debian.sources"

  # shellcheck disable=SC2034 # the sourcing script's
  private_apt_config="$dir/apt.conf" private_apt_archives=$archives
}
