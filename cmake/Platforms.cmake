# Reads cmake/platforms.txt, the one table of the platforms Pellacor is built and shipped for,
# through its one reader, scripts/platforms.sh.
#
# Sets PELLACOR_PLATFORMS to the platform names (linux-x86_64, ...) and, for each name P,
# PELLACOR_PLATFORM_<P>_OS_ARCH, _DEBIAN, _MULTIARCH and _OLDEST_GLIBC. Sets PELLACOR_PLATFORM to
# the platform this build is for, and PELLACOR_PLATFORM_ARCH to its architecture (the part after
# the OS: x86_64, aarch64), which also names a cross build's preset, build directory and test
# label. A build for a platform the table does not list stops here: the jar's layout, the packages
# and the tests all need its row. With PELLACOR_PLATFORMS_TABLE_ONLY set (by the cross toolchain
# file, before the target is known) it reads the table only.

set(PELLACOR_PLATFORMS_FILE "${CMAKE_CURRENT_LIST_DIR}/platforms.txt")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PELLACOR_PLATFORMS_FILE}")

# The table is read by scripts/platforms.sh, which also checks its rows.
execute_process(
  COMMAND "${CMAKE_CURRENT_LIST_DIR}/../scripts/platforms.sh" platform os.arch debian multiarch glibc
  OUTPUT_VARIABLE _rows ERROR_VARIABLE _error RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "${_error}")
endif()
string(REPLACE "\n" ";" _rows "${_rows}")
set(PELLACOR_PLATFORMS)
foreach(_row IN LISTS _rows)
  if(_row STREQUAL "")
    continue()
  endif()
  string(REPLACE " " ";" _fields "${_row}")
  list(GET _fields 0 _name)
  list(APPEND PELLACOR_PLATFORMS "${_name}")
  list(GET _fields 1 PELLACOR_PLATFORM_${_name}_OS_ARCH)
  list(GET _fields 2 PELLACOR_PLATFORM_${_name}_DEBIAN)
  list(GET _fields 3 PELLACOR_PLATFORM_${_name}_MULTIARCH)
  list(GET _fields 4 PELLACOR_PLATFORM_${_name}_OLDEST_GLIBC)
endforeach()
if(PELLACOR_PLATFORMS_TABLE_ONLY)  # the toolchain file's reading, before the target is known
  return()
endif()

# Sets OUT to the platform of an operating system and an architecture as CMake, a JDK's release
# file or Debian names them (Linux and x86_64, AMD64, amd64 or aarch64, arm64), or to "" for none.
function(pellacor_platform_of out os arch)
  string(TOLOWER "${os}" os)
  string(REPLACE " " "" os "${os}")
  string(TOLOWER "${arch}" arch)
  foreach(name IN LISTS PELLACOR_PLATFORMS)
    if(NOT name MATCHES "^${os}-(.*)$")
      continue()
    endif()
    set(names "${CMAKE_MATCH_1}" "${PELLACOR_PLATFORM_${name}_OS_ARCH}"
              "${PELLACOR_PLATFORM_${name}_DEBIAN}")
    if(arch IN_LIST names)
      set(${out} "${name}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

pellacor_platform_of(PELLACOR_PLATFORM "${CMAKE_SYSTEM_NAME}" "${CMAKE_SYSTEM_PROCESSOR}")
if(NOT PELLACOR_PLATFORM)
  message(FATAL_ERROR "${CMAKE_SYSTEM_NAME} on ${CMAKE_SYSTEM_PROCESSOR} is not a platform of "
                      "${PELLACOR_PLATFORMS_FILE}: add its row")
endif()
string(REGEX REPLACE "^[^-]*-" "" PELLACOR_PLATFORM_ARCH "${PELLACOR_PLATFORM}")
