# Release packages, made by the `packages` target into <build>/packages: the
# plugin's Debian package (CPack component "plugin"), the render tool's
# beside it where it is built (component "render"), and the bundle as a tarball
# for a manual install into ~/.lv2. The version is the project's.

# VORTALIX_GLIBC_BASE: the first glibc of the architecture, the version of
# every symbol the plugin binaries use (src/rotor/exp_version.h binds exp
# there), so they load on any glibc the architecture has had.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(VORTALIX_DEB_ARCH arm64)
  set(VORTALIX_GLIBC_BASE 2.17)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(arm|armv7.*|armhf)$")
  set(VORTALIX_DEB_ARCH armhf)
  set(VORTALIX_GLIBC_BASE 2.4)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(VORTALIX_DEB_ARCH amd64)
  set(VORTALIX_GLIBC_BASE 2.2.5)
else()
  message(FATAL_ERROR "no Debian architecture for ${CMAKE_SYSTEM_PROCESSOR}")
endif()

# What the binary needs, stated exactly, on every architecture: libm and
# libc, every symbol at the architecture's base version. dpkg-shlibdeps
# derives the same for the native build, but not for the cross build, where
# it reads the cross toolchain's libraries as packages of their own; the
# package tests check this line against dpkg-shlibdeps and against the
# binary's libraries and symbol versions.
set(VORTALIX_DEB_DEPENDS "libc6 (>= ${VORTALIX_GLIBC_BASE})")

# Debian's documentation files, for each package its own folder: the license
# in machine-readable form and the changelog made from CHANGELOG.md,
# compressed without a timestamp.
file(READ "${CMAKE_SOURCE_DIR}/LICENSE" license_text)
string(REGEX REPLACE "^ISC License\n\n[^\n]*\n\n" "" license_body "${license_text}")
string(REGEX REPLACE "\n$" "" license_body "${license_body}")
string(REGEX REPLACE "\n\n" "\n.\n" license_body "${license_body}")
string(REGEX REPLACE "\n" "\n " license_body "${license_body}")
set(doc_dir "${CMAKE_BINARY_DIR}/debian-doc")
file(WRITE "${doc_dir}/copyright"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: vortalix
Upstream-Contact: Vortalix developers <dev@vortalix.audio>
Source: https://vortalix.audio/

Files: *
Copyright: 2026 The Vortalix developers <dev@vortalix.audio>
License: ISC

License: ISC
 ${license_body}
")
include("${CMAKE_SOURCE_DIR}/packaging/debian_changelog.cmake")
vortalix_debian_changelog("${CMAKE_SOURCE_DIR}/CHANGELOG.md" "${doc_dir}/changelog")
execute_process(COMMAND gzip -9nkf "${doc_dir}/changelog" COMMAND_ERROR_IS_FATAL ANY)
install(FILES "${doc_dir}/copyright" "${doc_dir}/changelog.gz" DESTINATION share/doc/vortalix
  COMPONENT plugin)
# PipeWire's filter-chain configuration that publishes the audio twin as a
# source node (README, "PipeWire"): an example to run or adapt, not a
# configuration PipeWire reads by itself.
install(FILES "${CMAKE_SOURCE_DIR}/docs/pipewire/vortalix-source.conf"
  DESTINATION share/doc/vortalix/examples COMPONENT plugin)

# The render tool's package: the program (installed by tools/), its manual
# page, the same documentation files and the user's guide, wherever the
# tool is built.
if(VORTALIX_RENDER)
  set(man_page "${CMAKE_BINARY_DIR}/man/vortalix-render.1.gz")
  add_custom_command(OUTPUT "${man_page}"
    COMMAND gzip -9nc "${CMAKE_SOURCE_DIR}/docs/vortalix-render.1" > "${man_page}"
    DEPENDS "${CMAKE_SOURCE_DIR}/docs/vortalix-render.1"
    COMMENT "Compressing the vortalix-render manual page")
  file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/man")
  add_custom_target(man_page ALL DEPENDS "${man_page}")
  install(FILES "${man_page}" DESTINATION share/man/man1 COMPONENT render)
  install(FILES "${doc_dir}/copyright" "${doc_dir}/changelog.gz" DESTINATION share/doc/vortalix-render
    COMPONENT render)
  # The user's guide as the source tree holds it, so that its links work:
  # the pictures with their summaries in guide/, the scenarios in scenarios/.
  install(FILES "${CMAKE_SOURCE_DIR}/docs/guide.md" DESTINATION share/doc/vortalix-render
    COMPONENT render)
  install(DIRECTORY "${CMAKE_SOURCE_DIR}/docs/guide" "${CMAKE_SOURCE_DIR}/docs/scenarios"
    DESTINATION share/doc/vortalix-render COMPONENT render)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vortalix)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Vortalix developers")
set(CPACK_PACKAGE_CONTACT "Vortalix developers <dev@vortalix.audio>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/packages")
set(CPACK_OUTPUT_CONFIG_FILE "${CMAKE_BINARY_DIR}/CPackConfig.cmake")
# One package per component: the plugin, and the render tool beside it.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL plugin)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VORTALIX_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vortalix.audio/")

set(CPACK_DEBIAN_PLUGIN_PACKAGE_NAME vortalix)
set(CPACK_DEBIAN_PLUGIN_PACKAGE_DEPENDS "${VORTALIX_DEB_DEPENDS}")
set(CPACK_DEBIAN_PLUGIN_PACKAGE_PROVIDES lv2-plugin)
set(CPACK_DEBIAN_PLUGIN_DESCRIPTION "rotary loudspeaker motor control LV2 plugin
Vortalix models the motors of a rotary loudspeaker cabinet with two rotors,
a treble horn and a bass drum. A selector chooses stop, slow or fast; each
rotor follows with its own acceleration and braking times, an optional
switch delay and a linear to exponential ramp, and can come to rest at a
chosen angle.
.
The plugin takes no audio. Its two CV outputs carry each rotor's angle for
every frame, 0 to 10 per turn, to drive whatever turns the sound in the
host. Its twin in the same bundle, Vortalix (audio outputs), carries the
same signals on audio ports, for hosts that take no CV ports. Both are
real-time safe and need no host feature.")

if(VORTALIX_RENDER)
  list(APPEND CPACK_COMPONENTS_ALL render)
  set(CPACK_DEBIAN_RENDER_PACKAGE_NAME vortalix-render)
  # What the program links, as dpkg-shlibdeps finds it, and the plugin it
  # renders, of the same build.
  set(CPACK_DEBIAN_RENDER_PACKAGE_SHLIBDEPS ON)
  if(CMAKE_CROSSCOMPILING)
    # The libraries it links are the Debian root's, whose DEBIAN/ holds their
    # packages' symbols and shlibs files: found there first, dpkg-shlibdeps
    # takes the root for a package build tree and reads those.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${VORTALIX_SYSROOT_LIBDIRS})
  endif()
  set(CPACK_DEBIAN_RENDER_PACKAGE_DEPENDS "vortalix (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_RENDER_DESCRIPTION "offline renderer for the Vortalix rotary motor plugin
vortalix-render runs the Vortalix LV2 plugin without an audio interface
over a timeline of control changes and writes the horn and drum angles it
produces as CSV, as a WAV file or as a picture drawn with gnuplot. It
reports how long each rotor takes to reach its new speed or to come to
rest, and where it rests: a way to try settings and presets before using
them live.")
  # Drawing is the tool's main use; any gnuplot flavour provides this one.
  set(CPACK_DEBIAN_RENDER_PACKAGE_RECOMMENDS ${VORTALIX_GNUPLOT_PACKAGE})
endif()
include(CPack)

# One tarball of the bundle folder: unpacked into ~/.lv2 it is a user
# install. It is made from the same stripped install as the package.
set(VORTALIX_TARBALL
  "${CPACK_PACKAGE_DIRECTORY}/vortalix-${PROJECT_VERSION}-lv2-${VORTALIX_DEB_ARCH}.tar.gz")
# Both made under the source's SOURCE_DATE_EPOCH: the same commit gives the
# same bytes (tests/bundle/reproducible_check.sh builds them twice).
set(source_date "${CMAKE_COMMAND}" -D "SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  -P "${CMAKE_SOURCE_DIR}/cmake/source_date.cmake" --)
# CPack gives the members of a .deb's ar archive the modes its files were
# written with: under a umask that lets the group write (0002, the default
# of many systems' users) every package would differ. Debian's are 0644.
set(umask_022 sh -c "umask 022 && exec \"$@\"" umask_022)
add_custom_target(packages
  COMMAND ${source_date} ${umask_022} "${CMAKE_CPACK_COMMAND}" --config "${CPACK_OUTPUT_CONFIG_FILE}"
  COMMAND ${source_date} "${CMAKE_COMMAND}" -D "BUILD_DIR=${CMAKE_BINARY_DIR}"
    -D "STAGE=${CMAKE_BINARY_DIR}/packages/_stage" -D "TARBALL=${VORTALIX_TARBALL}"
    -P "${CMAKE_SOURCE_DIR}/cmake/bundle_tarball.cmake"
  DEPENDS vortalix vortalix_audio
  WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
  COMMENT "Debian package and bundle tarball for ${VORTALIX_DEB_ARCH}"
  VERBATIM)
set(VORTALIX_DEB "${CPACK_PACKAGE_DIRECTORY}/vortalix_${PROJECT_VERSION}_${VORTALIX_DEB_ARCH}.deb")
if(VORTALIX_RENDER)
  add_dependencies(packages vortalix-render man_page)
endif()
set(VORTALIX_RENDER_DEB "${CPACK_PACKAGE_DIRECTORY}/vortalix-render_${PROJECT_VERSION}_${VORTALIX_DEB_ARCH}.deb")

# The way back from `cmake --install`: removes the files it installed, as
# install_manifest.txt lists them.
add_custom_target(uninstall
  COMMAND "${CMAKE_COMMAND}" -D "MANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt"
    -P "${CMAKE_SOURCE_DIR}/cmake/uninstall.cmake"
  COMMENT "Removing the files the last cmake --install of this build installed"
  VERBATIM)
