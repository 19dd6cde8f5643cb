# Cross build for Linux on AArch64 with Debian's g++-aarch64-linux-gnu.
# Tests run under qemu-user; binfmt is not assumed, so qemu is called explicitly.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu)
# A root of Debian's own arm64 packages, as scripts/arm64-sysroot.sh prints
# it. Given, the render tool is built against its liblilv and the tests run
# Debian's arm64 LV2 hosts over the arm64 package.
set(VORTALIX_ARM64_SYSROOT "" CACHE PATH "Root of Debian's arm64 packages (scripts/arm64-sysroot.sh)")
if(VORTALIX_ARM64_SYSROOT)
  # After the cross toolchain's own root, whose C and C++ libraries the
  # programs link; pkg-config reads only the root's files.
  list(APPEND CMAKE_FIND_ROOT_PATH "${VORTALIX_ARM64_SYSROOT}")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "${VORTALIX_ARM64_SYSROOT}")
  set(ENV{PKG_CONFIG_LIBDIR}
    "${VORTALIX_ARM64_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${VORTALIX_ARM64_SYSROOT}/usr/share/pkgconfig")
  # Its library folders. The libraries that liblilv needs in turn are found
  # there by the linker only (no run path).
  set(VORTALIX_ARM64_LIBDIRS
    "${VORTALIX_ARM64_SYSROOT}/usr/lib/aarch64-linux-gnu" "${VORTALIX_ARM64_SYSROOT}/lib/aarch64-linux-gnu")
  foreach(dir ${VORTALIX_ARM64_LIBDIRS})
    string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,-rpath-link,${dir}")
  endforeach()
  # What runs a program that links them.
  set(VORTALIX_ARM64_EMULATOR qemu-aarch64 -L "${VORTALIX_ARM64_SYSROOT}")
endif()
