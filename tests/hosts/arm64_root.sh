#!/usr/bin/env bash
# Runs a command with Debian's arm64 LV2 hosts in place of the build
# machine's. In a mount namespace of the command's own, a package's unpacked
# files are laid over the arm64 root of scripts/arm64-sysroot.sh (a read-only
# overlay, so neither is written), as dpkg -i would have put them there; a
# folder ahead of everything on PATH holds, for each host program, a
# stand-in that runs the root's arm64 build under qemu-user. A script that
# calls the hosts by name (jalv, jackd, lv2bench, ...) then runs Debian's
# arm64 programs, each loading the arm64 plugin from /usr/lib/lv2 with
# LV2_PATH unset, as on a board. The command's exit status is passed on.
# Usage: arm64_root.sh SYSROOT PACKAGE_ROOT WORKDIR COMMAND [ARG...]
#   The command sees VORTALIX_ARM64_ROOT, the merged root.
set -euo pipefail
[ $# -ge 4 ] || { echo "usage: arm64_root.sh SYSROOT PACKAGE_ROOT WORKDIR COMMAND [ARG...]" >&2; exit 2; }
sysroot=$(realpath "$1") package=$(realpath "$2") work=$3
shift 3
[ -f "$sysroot/DEBIAN/packages" ] || { echo "arm64_root: $sysroot is no root of scripts/arm64-sysroot.sh" >&2; exit 1; }
mkdir -p "$work"
work=$(realpath "$work")

if [ "$1" != --in-namespace ]; then
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(--map-root-user)
  exec unshare "${as_root[@]}" --mount --propagation private -- \
    bash "${BASH_SOURCE[0]}" "$sysroot" "$package" "$work" --in-namespace "$@"
fi
shift

# Inside the namespace: the overlay, then the stand-ins.
export VORTALIX_ARM64_ROOT="$work/root"
root=$VORTALIX_ARM64_ROOT
mkdir -p "$root"
mount -t overlay vortalix-arm64 -o "ro,lowerdir=$package:$sysroot" "$root"
bin="$work/bin"
rm -rf "$bin" && mkdir -p "$bin"
for program in lv2ls lv2info lv2bench jalv jackd jack_wait jack_lsp jack_capture ecasound ffmpeg; do
  [ -x "$root/usr/bin/$program" ] || { echo "arm64_root: the root has no /usr/bin/$program" >&2; exit 1; }
  printf '#!/usr/bin/env bash\nexec qemu-aarch64 -L %q %q "$@"\n' "$root" "$root/usr/bin/$program" >"$bin/$program"
  chmod +x "$bin/$program"
done
export PATH="$bin:$PATH"
# Where a user's system looks: lilv's default path (~/.lv2, /usr/local/lib/lv2,
# /usr/lib/lv2), read through the root, a home of the command's own.
unset LV2_PATH
export HOME="$work/home"
mkdir -p "$HOME"
exec "$@"
