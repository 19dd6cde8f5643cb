# What the cross toolchain files share: Debian's cross compiler for
# VORTALIX_TRIPLET, its own root for the C and C++ libraries, and qemu-user
# (VORTALIX_QEMU) to run the tests; binfmt is not assumed, so qemu is called
# explicitly. qemu-user takes the processor to emulate from QEMU_CPU.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${VORTALIX_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VORTALIX_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${VORTALIX_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VORTALIX_QEMU} -L /usr/${VORTALIX_TRIPLET})
# A root of Debian's own packages for the architecture, as
# scripts/debian-sysroot.sh prints it. Given, the render tool is built
# against its liblilv and the tests run Debian's LV2 hosts of that
# architecture over its package.
set(VORTALIX_SYSROOT "" CACHE PATH "Root of Debian's packages of the target (scripts/debian-sysroot.sh)")
if(VORTALIX_SYSROOT)
  # After the cross toolchain's own root, whose C and C++ libraries the
  # programs link; pkg-config reads only the root's files.
  list(APPEND CMAKE_FIND_ROOT_PATH "${VORTALIX_SYSROOT}")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "${VORTALIX_SYSROOT}")
  set(ENV{PKG_CONFIG_LIBDIR}
    "${VORTALIX_SYSROOT}/usr/lib/${VORTALIX_TRIPLET}/pkgconfig:${VORTALIX_SYSROOT}/usr/share/pkgconfig")
  # Its library folders. The libraries that liblilv needs in turn are found
  # there by the linker only (no run path).
  set(VORTALIX_SYSROOT_LIBDIRS
    "${VORTALIX_SYSROOT}/usr/lib/${VORTALIX_TRIPLET}" "${VORTALIX_SYSROOT}/lib/${VORTALIX_TRIPLET}")
  foreach(dir ${VORTALIX_SYSROOT_LIBDIRS})
    string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,-rpath-link,${dir}")
  endforeach()
  # What runs a program that links them.
  set(VORTALIX_SYSROOT_EMULATOR ${VORTALIX_QEMU} -L "${VORTALIX_SYSROOT}")
endif()
