# cmake -D BUILD_DIR=... -D STAGE=... -D TARBALL=... -P bundle_tarball.cmake
# Installs the build (stripped) into STAGE and packs its one bundle folder,
# with root as owner and the entries sorted by name.
file(REMOVE_RECURSE "${STAGE}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${STAGE}" --component plugin --strip
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND tar --sort=name --owner=0 --group=0 --numeric-owner -C "${STAGE}/lib/lv2" -cf - vortalix.lv2
  COMMAND gzip -9n
  OUTPUT_FILE "${TARBALL}"
  COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE "${STAGE}")
