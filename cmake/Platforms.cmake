# Reads cmake/platforms.txt, the table of the platforms Pellacor is built and shipped for, through
# its one reader, scripts/platforms.sh. Sets PELLACOR_PLATFORMS to the platform names
# (linux-x86_64, ...) and, for each name P, PELLACOR_PLATFORM_<P>_OS_ARCH (a list), _DEBIAN,
# _MULTIARCH, _TOOLS, _RUNNER, _SUITE, _JDK and _OLDEST_GLIBC; defines pellacor_platform_of() and
# pellacor_platform_runner(). Unless PELLACOR_PLATFORMS_TABLE_ONLY is set (by the cross toolchain
# file, before the target is known), it then sets PELLACOR_PLATFORM to the platform this build is
# for and PELLACOR_PLATFORM_ARCH to its part after the OS (x86_64, aarch64), or stops a build for a
# platform the table lacks: the jar's layout, the packages and the tests all need its row.
set(PELLACOR_PLATFORMS_FILE "${CMAKE_CURRENT_LIST_DIR}/platforms.txt")
set(PELLACOR_PLATFORMS_READER "${CMAKE_CURRENT_LIST_DIR}/../scripts/platforms.sh")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PELLACOR_PLATFORMS_FILE}")
execute_process(
  COMMAND "${PELLACOR_PLATFORMS_READER}" platform os.arch debian multiarch tools runner suite jdk glibc
  OUTPUT_VARIABLE _rows OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" _rows "${_rows}")
set(PELLACOR_PLATFORMS)
foreach(_row IN LISTS _rows)
  string(REPLACE " " ";" _fields "${_row}")
  list(GET _fields 0 _name)
  list(APPEND PELLACOR_PLATFORMS "${_name}")
  list(GET _fields 1 _os_arch)
  string(REPLACE "," ";" PELLACOR_PLATFORM_${_name}_OS_ARCH "${_os_arch}")
  set(_column 2)
  foreach(_field DEBIAN MULTIARCH TOOLS RUNNER SUITE JDK OLDEST_GLIBC)
    list(GET _fields ${_column} PELLACOR_PLATFORM_${_name}_${_field})
    math(EXPR _column "${_column} + 1")
  endforeach()
endforeach()

# Sets OUT to the platform that NAME names (a platform, its architecture, its Debian one or one of
# its os.arch names: linux-x86_64, x86_64, amd64, AMD64), as scripts/platforms.sh --of finds it, or
# to "" for none; with OS (Linux, as CMake and a JDK's release file name it), only one of that OS.
function(pellacor_platform_of out name)
  string(TOLOWER "${name}" name)
  execute_process(COMMAND "${PELLACOR_PLATFORMS_READER}" --of "${name}" platform
                  OUTPUT_VARIABLE platform OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(TOLOWER "${ARGN}" os)
  string(REPLACE " " "" os "${os}")
  if(os AND NOT platform MATCHES "^${os}-")
    set(platform "")
  endif()
  set(${out} "${platform}" PARENT_SCOPE)
endfunction()

# Sets OUT to the command that runs a program of PLATFORM here against SYSROOT, the Debian
# packages of its architecture that scripts/cross.sh unpacks: qemu-user with the sysroot as its
# root, or, for a platform this machine's kernel runs as it is, the sysroot's dynamic linker and
# libraries. Sets OUT_JDK to the name of the sysroot's JDK (java-<jdk>-openjdk-<debian>) and
# OUT_JAVA to its java.
function(pellacor_platform_runner out platform sysroot)
  set(multiarch "${PELLACOR_PLATFORM_${platform}_MULTIARCH}")
  set(runner "${PELLACOR_PLATFORM_${platform}_RUNNER}")
  if(runner STREQUAL "native")
    file(GLOB linker "${sysroot}/lib/${multiarch}/ld-linux*.so*")
    if(NOT linker)
      message(FATAL_ERROR "no dynamic linker in ${sysroot}/lib/${multiarch}")
    endif()
    set(command "${linker}" --library-path
                "${sysroot}/lib/${multiarch}:${sysroot}/usr/lib/${multiarch}")
  else()
    find_program(PELLACOR_QEMU_${runner} "qemu-${runner}-static" REQUIRED)
    set(command "${PELLACOR_QEMU_${runner}}" -L "${sysroot}")
  endif()
  set(jdk "java-${PELLACOR_PLATFORM_${platform}_JDK}-openjdk-${PELLACOR_PLATFORM_${platform}_DEBIAN}")
  set(${out} "${command}" PARENT_SCOPE)
  set(${out}_JDK "${jdk}" PARENT_SCOPE)
  set(${out}_JAVA "${sysroot}/usr/lib/jvm/${jdk}/bin/java" PARENT_SCOPE)
endfunction()

if(PELLACOR_PLATFORMS_TABLE_ONLY)  # the toolchain file's reading, before the target is known
  return()
endif()

pellacor_platform_of(PELLACOR_PLATFORM "${CMAKE_SYSTEM_PROCESSOR}" "${CMAKE_SYSTEM_NAME}")
if(NOT PELLACOR_PLATFORM)
  message(FATAL_ERROR "${CMAKE_SYSTEM_NAME} on ${CMAKE_SYSTEM_PROCESSOR} is not a platform of "
                      "${PELLACOR_PLATFORMS_FILE}: add its row")
endif()
string(REGEX REPLACE "^[^-]*-" "" PELLACOR_PLATFORM_ARCH "${PELLACOR_PLATFORM}")
