# cmake -D BUILD_DIR=... -D STAGE=... -D TARBALL=... -P bundle_tarball.cmake
# Installs the build (stripped) into STAGE and packs its one bundle folder,
# with root as owner, the entries sorted by name and every time stamp
# SOURCE_DATE_EPOCH (run through source_date.cmake).
file(REMOVE_RECURSE "${STAGE}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${STAGE}" --component plugin --strip
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  message(FATAL_ERROR "bundle_tarball.cmake: no SOURCE_DATE_EPOCH")
endif()
execute_process(
  COMMAND tar --sort=name --owner=0 --group=0 --numeric-owner "--mtime=@$ENV{SOURCE_DATE_EPOCH}" -C "${STAGE}/lib/lv2" -cf - vortalix.lv2
  COMMAND gzip -9n
  OUTPUT_FILE "${TARBALL}"
  COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE "${STAGE}")
