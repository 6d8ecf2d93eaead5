# Cross-compiles for a platform of cmake/platforms.txt with Debian's cross compiler for it
# (g++-<multiarch>), against a sysroot of Debian's packages for its architecture that
# scripts/cross.sh unpacks, and runs the tests under qemu-user. Two cache variables say what:
# PELLACOR_TARGET names the platform's row (by any name platforms.sh --of knows: ppc64le, as the
# presets name it, or ppc64el, as Debian does), and PELLACOR_SYSROOT the sysroot.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PELLACOR_TARGET PELLACOR_SYSROOT)

set(PELLACOR_PLATFORMS_TABLE_ONLY TRUE)
include("${CMAKE_CURRENT_LIST_DIR}/Platforms.cmake")
unset(PELLACOR_PLATFORMS_TABLE_ONLY)
pellacor_platform_of(_platform "${PELLACOR_TARGET}")
if(NOT _platform)
  message(FATAL_ERROR "set PELLACOR_TARGET to a platform of ${PELLACOR_PLATFORMS_FILE} "
                      "(its architecture, such as aarch64), not \"${PELLACOR_TARGET}\"")
endif()
string(REGEX REPLACE "^[^-]*-" "" _arch "${_platform}")
set(_multiarch "${PELLACOR_PLATFORM_${_platform}_MULTIARCH}")
if(NOT IS_DIRECTORY "${PELLACOR_SYSROOT}")
  message(FATAL_ERROR "set PELLACOR_SYSROOT to the sysroot that scripts/cross.sh ${_arch} makes")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR "${_arch}")
set(CMAKE_LIBRARY_ARCHITECTURE "${_multiarch}")
set(_tools "${PELLACOR_PLATFORM_${_platform}_TOOLS}")
set(CMAKE_C_COMPILER "${_tools}-gcc")
set(CMAKE_CXX_COMPILER "${_tools}-g++")

# Libraries, headers and packages come from the sysroot (the C and C++ runtimes to link with from
# the cross compiler's own); programs run here.
set(CMAKE_FIND_ROOT_PATH "${PELLACOR_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${PELLACOR_SYSROOT}/usr/lib/${_multiarch}/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${PELLACOR_SYSROOT}")

# Test programs, and the target's JVM, run under qemu-user with the sysroot as their root, or, on a
# platform this machine's kernel runs, through the sysroot's dynamic linker and libraries.
pellacor_platform_runner(CMAKE_CROSSCOMPILING_EMULATOR "${_platform}" "${PELLACOR_SYSROOT}")

# The JNI headers, and the JVM that the tests run in, are those of the target's JDK; javac and jar
# are this machine's.
if(NOT JAVA_HOME)
  set(JAVA_HOME "${PELLACOR_SYSROOT}/usr/lib/jvm/${CMAKE_CROSSCOMPILING_EMULATOR_JDK}")
endif()
find_program(Java_JAVA_EXECUTABLE java REQUIRED)
find_program(Java_JAVAC_EXECUTABLE javac REQUIRED)
find_program(Java_JAR_EXECUTABLE jar REQUIRED)
