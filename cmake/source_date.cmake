# Runs a command with SOURCE_DATE_EPOCH set, so that every time stamp it
# writes (CPack's archive members, the tarball's entries) is the source's,
# not the build's: the same commit gives the same bytes in any folder, on
# any day. The time is, in this order, SOURCE_DATE_EPOCH of the environment
# (the reproducible-builds convention), the last commit's time in git, or
# outside git (a source tarball) the day of CHANGELOG.md's newest entry.
# Usage: cmake -D SOURCE_DIR=DIR -P source_date.cmake -- COMMAND [ARG...]
#   (no argument may hold a semicolon: CMake would split it)
set(command "")
set(take OFF)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE 1 ${last})
  if(take)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(take ON)
  endif()
endforeach()
if(NOT command)
  message(FATAL_ERROR "source_date.cmake: no command to run")
endif()

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  set(epoch "")
  find_program(GIT git)
  if(GIT)
    # Only the tree's own repository: a source tarball unpacked inside some
    # other checkout takes the fallback.
    execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
      OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE no_git)
    file(REAL_PATH "${SOURCE_DIR}" source)
    if(NOT no_git AND top STREQUAL source)
      execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" log -1 --format=%ct
        OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
  endif()
  if(NOT epoch)
    file(STRINGS "${SOURCE_DIR}/CHANGELOG.md" heading REGEX "^## [0-9.]+ - [0-9-]+$" LIMIT_COUNT 1)
    string(REGEX REPLACE "^## [0-9.]+ - " "" day "${heading}")
    execute_process(COMMAND date -u -d "${day} 00:00" +%s
      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  endif()
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "source_date.cmake: SOURCE_DATE_EPOCH '${epoch}' is not a count of seconds")
endif()
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
execute_process(COMMAND ${command} COMMAND_ERROR_IS_FATAL ANY)
