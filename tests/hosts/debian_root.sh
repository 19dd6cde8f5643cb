#!/usr/bin/env bash
# Runs a command with Debian's LV2 hosts of another architecture (arm64,
# armhf) in place of the build machine's. In a mount namespace of the
# command's own, a package's unpacked files are laid over the root of
# scripts/debian-sysroot.sh (a read-only overlay, so neither is written), as
# dpkg -i would have put them there; a folder ahead of everything on PATH
# holds, for each host program, a stand-in that runs the root's build under
# qemu-user's QEMU (qemu-aarch64, qemu-arm; the processor as QEMU_CPU says).
# A script that calls the hosts by name (jalv, jackd, lv2bench, ...) then runs
# Debian's programs of that architecture, each loading the plugin from
# /usr/lib/lv2 with LV2_PATH unset, as on a board. The command's exit status
# is passed on.
# Usage: debian_root.sh QEMU SYSROOT PACKAGE_ROOT WORKDIR COMMAND [ARG...]
#   The command sees VORTALIX_DEBIAN_ROOT, the merged root.
#   VORTALIX_GUEST_PRELOAD  a library each host program preloads, ahead of
#                           any LD_PRELOAD of its caller's (stdbuf's): the
#                           32-bit readdir of tests/support/readdir_shim.cpp
set -euo pipefail
[ $# -ge 5 ] || { echo "usage: debian_root.sh QEMU SYSROOT PACKAGE_ROOT WORKDIR COMMAND [ARG...]" >&2; exit 2; }
qemu=$1 sysroot=$(realpath "$2") package=$(realpath "$3") work=$4
shift 4
[ -f "$sysroot/DEBIAN/packages" ] || { echo "debian_root: $sysroot is no root of scripts/debian-sysroot.sh" >&2; exit 1; }
command -v "$qemu" >/dev/null || { echo "debian_root: no $qemu" >&2; exit 1; }
mkdir -p "$work"
work=$(realpath "$work")

if [ "$1" != --in-namespace ]; then
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(--map-root-user)
  exec unshare "${as_root[@]}" --mount --propagation private -- \
    bash "${BASH_SOURCE[0]}" "$qemu" "$sysroot" "$package" "$work" --in-namespace "$@"
fi
shift

# Inside the namespace: the overlay, then the stand-ins.
export VORTALIX_DEBIAN_ROOT="$work/root"
root=$VORTALIX_DEBIAN_ROOT
mkdir -p "$root"
mount -t overlay vortalix-debian-root -o "ro,lowerdir=$package:$sysroot" "$root"
bin="$work/bin"
rm -rf "$bin" && mkdir -p "$bin"
for program in lv2ls lv2info lv2bench jalv jackd jack_wait jack_lsp jack_capture ecasound ffmpeg; do
  [ -x "$root/usr/bin/$program" ] || { echo "debian_root: the root has no /usr/bin/$program" >&2; exit 1; }
  if [ -n "${VORTALIX_GUEST_PRELOAD:-}" ]; then
    # qemu hands the program the caller's environment; -E sets one variable in it.
    # shellcheck disable=SC2016 # the wrapper's own expansions
    printf '#!/usr/bin/env bash\npreload=%q\nexec %q -L %q -E "LD_PRELOAD=$preload${LD_PRELOAD:+:$LD_PRELOAD}" %q "$@"\n' \
      "$VORTALIX_GUEST_PRELOAD" "$qemu" "$root" "$root/usr/bin/$program" >"$bin/$program"
  else
    printf '#!/usr/bin/env bash\nexec %q -L %q %q "$@"\n' "$qemu" "$root" "$root/usr/bin/$program" >"$bin/$program"
  fi
  chmod +x "$bin/$program"
done
export PATH="$bin:$PATH"
# Where a user's system looks: lilv's default path (~/.lv2, /usr/local/lib/lv2,
# /usr/lib/lv2), read through the root, a home of the command's own.
unset LV2_PATH
export HOME="$work/home"
mkdir -p "$HOME"
exec "$@"
