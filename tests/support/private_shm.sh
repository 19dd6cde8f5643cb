#!/usr/bin/env bash
# Runs a command in a mount namespace of its own, with an empty tmpfs of its
# own on /dev/shm. A JACK server keeps its registry and sockets there, so one
# started inside meets no other server on the machine (and takes none of the
# registry's eight slots), and whatever it leaves goes with the namespace when
# its last process ends. As root the namespace is the real one's child; a user
# gets one through a user namespace mapped to root.
# Usage: private_shm.sh COMMAND [ARG...]
#        private_shm.sh --inside   exits 0 if /dev/shm already is such a tmpfs
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: private_shm.sh COMMAND [ARG...] | --inside" >&2; exit 2; }
# The tmpfs is known by its source name; the mount on top is the one in use.
source_name=vortalix-shm
if [ "$1" = --inside ]; then
  [ "$(findmnt -n -o SOURCE /dev/shm | tail -n 1)" = "$source_name" ]
  exit
fi
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(--map-root-user)
# shellcheck disable=SC2016 # the inner shell's arguments
exec unshare "${as_root[@]}" --mount --propagation private -- \
  bash -c 'mount -t tmpfs -o mode=1777,size=256m "$0" /dev/shm && exec "$@"' "$source_name" "$@"
