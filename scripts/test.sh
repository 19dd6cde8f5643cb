#!/usr/bin/env bash
# Builds the plugin and runs every test: natively (x86_64), with the packages
# then installed, used and removed on this machine (as root) and the guide's
# scenarios rendered; cross-built for AArch64 and for 32-bit ARM (armhf)
# under qemu-user, each render tool against Debian's liblilv of its
# architecture, then each package in Debian's own hosts of that architecture
# and each tool against the native one (Debian's packages fetched into the
# cache of scripts/debian-sysroot.sh); the armhf tests on a VFPv3 core and on
# a VFPv4 core (Cortex-A8, Cortex-A15); again natively with AddressSanitizer and
# UndefinedBehaviorSanitizer; the host-level tests under valgrind memcheck; a
# short fuzzing run and a soak. Lints the sources (scripts/lint.sh) first,
# once every build is configured. Installs missing Debian packages first (as
# root). Each stage picks its tests by level, the first word of every test's
# name (tests/CMakeLists.txt).
# Usage: scripts/test.sh [--native-only]
#   VORTALIX_FUZZ_SECONDS  fuzzing time (default 60)
#   VORTALIX_SOAK_SECONDS  audio seconds of the soak (default 86400, a day;
#                          about 35 s on one core)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
fuzz_seconds=${VORTALIX_FUZZ_SECONDS:-60}
soak_seconds=${VORTALIX_SOAK_SECONDS:-86400}

bash scripts/deps.sh build cross tools hosts release fuzz lint

stage() { printf '\n=== %s (at %d s)\n' "$*" "$SECONDS"; }

configure() {  # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -DVORTALIX_WERROR=ON "$@" >/dev/null
}

build_and_test() {  # dir
  cmake --build "$1" -j "$jobs"
  ctest --test-dir "$1" -j "$jobs" --output-on-failure ${exclude:+-E "$exclude"}
}

# Zero errors and no block lost (definitely, indirectly or possibly). What stays
# reachable at exit is the dlopen'd module, which the fixture keeps loaded.
memcheck() {
  valgrind -q --error-exitcode=99 --leak-check=full \
    --errors-for-leak-kinds=definite,indirect,possible "$@"
}

cross=true
[ "${1:-}" != "--native-only" ] || cross=false

if $cross; then
  # Both roots first: the second is fetched while nothing else waits on it.
  stage "Debian's arm64 and armhf packages for the hosts and the render tools (scripts/debian-sysroot.sh)"
  arm64_root=$(bash scripts/debian-sysroot.sh arm64)
  armhf_root=$(bash scripts/debian-sysroot.sh armhf)
fi

# Every build configured before any is built, so that lint, which reads
# their compile commands, comes first.
stage "configure the builds"
configure build/native
if $cross; then
  reference="-DVORTALIX_REFERENCE_RENDER=$PWD/build/native/vortalix-render"
  configure build/aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
    -DVORTALIX_SYSROOT="$arm64_root" -DVORTALIX_RENDER=ON "$reference"
  configure build/armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake \
    -DVORTALIX_SYSROOT="$armhf_root" -DVORTALIX_RENDER=ON "$reference"
fi
configure build/sanitize -DVORTALIX_SANITIZE=ON

stage "lint: clang-format and clang-tidy, every warning an error"
# The cross builds' compile commands, where there are some, have the
# plugin's units read again with those architectures' branches.
if $cross; then
  bash scripts/lint.sh build/native build/aarch64 build/armhf
else
  bash scripts/lint.sh build/native
fi

stage "x86_64: build and test"
build_and_test build/native

stage "x86_64: the packages installed with dpkg, used and removed"
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' build/native/CPackConfig.cmake)
arch=$(dpkg --print-architecture)
bash tests/bundle/system_install_check.sh "build/native/packages/vortalix_${version}_$arch.deb" \
  "build/native/packages/vortalix-render_${version}_$arch.deb" \
  https://vortalix.audio/plugins/vortalix https://vortalix.audio/plugins/vortalix-audio

stage "x86_64: the guide's scenarios rendered"
VORTALIX_BUILD=build/native bash scripts/guide-pictures.sh build/native/guide

if $cross; then
  # The host and render levels, where Debian's own hosts run and the tool
  # runs on Debian's liblilv, in a stage of their own.
  stage "AArch64: cross build, tests under qemu-user"
  exclude='^(host|render)\.' build_and_test build/aarch64
  stage "AArch64: Debian's arm64 hosts and the render tool under qemu-user"
  ctest --test-dir build/aarch64 -j "$jobs" --output-on-failure -R '^(host|render)\.'

  # qemu-user takes the processor from QEMU_CPU: Debian's armhf baseline on
  # a Cortex-A8 (VFPv3, the dividing quotients), then on a Cortex-A15
  # (VFPv4, the fused ones) what the core changes: the rotors, the module and
  # the render tool. The packages' files and Debian's hosts on the baseline.
  stage "armhf: cross build, tests under qemu-arm on a Cortex-A8 (VFPv3)"
  QEMU_CPU=cortex-a8 exclude='^(host|render)\.' build_and_test build/armhf
  stage "armhf: Debian's armhf hosts and the render tool under qemu-arm on the Cortex-A8"
  QEMU_CPU=cortex-a8 ctest --test-dir build/armhf -j "$jobs" --output-on-failure -R '^(host|render)\.'
  stage "armhf: the rotors, the module and the render tool under qemu-arm on a Cortex-A15 (VFPv4)"
  QEMU_CPU=cortex-a15 ctest --test-dir build/armhf -j "$jobs" --output-on-failure \
    -R '^(model|module|render)\.'
fi

stage "x86_64 with AddressSanitizer and UndefinedBehaviorSanitizer: build and test"
# The checks of the shipped binary and packages (its linkage, its Debian
# dependencies) and the runs in the build machine's own hosts (lv2bench, jalv:
# not sanitized, they cannot load a sanitized module) are for the plain build:
# the host level, and of the bundle level the binaries' and packages' checks.
exclude='^(host\.|bundle\.(binary|package)\.)' build_and_test build/sanitize

stage "valgrind memcheck: host-level tests"
# valgrind keeps only MXCSR's rounding bits, so the tests that need
# flush-to-zero in force during a block cannot pass under it. realtime_test
# replaces the allocator and filters system calls, which valgrind itself needs.
memcheck build/native/tests/host_test \
  --gtest_filter=-FloatMode.BlockRunsWithFlushToZeroAndOnlyThen:FloatMode.HostThatAlreadyFlushesKeepsItsWord
memcheck build/native/tests/isolation_test
# The model's stop runs and sample-rate limit, which take their figures from the module.
memcheck build/native/tests/model_test --gtest_filter='StopAtAngle.*:SampleRate.*'
memcheck build/native/fuzz/fuzz_replay fuzz/corpus fuzz/regressions | tail -n 1
echo "memcheck: no errors, no leaks"

stage "fuzz: ${fuzz_seconds} s as a hostile host"
bash scripts/fuzz.sh "$fuzz_seconds"

stage "soak: ${soak_seconds} s of audio at 48 kHz"
build/native/tests/soak "$soak_seconds"

stage "all tests passed"
