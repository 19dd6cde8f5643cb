# Cross build for Linux on AArch64 (Debian arm64) with Debian's
# g++-aarch64-linux-gnu.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VORTALIX_TRIPLET aarch64-linux-gnu)
set(VORTALIX_QEMU qemu-aarch64)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
