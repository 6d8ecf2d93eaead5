# Cross-compiles for Linux on aarch64 with Debian's g++-aarch64-linux-gnu, against a sysroot of
# Debian's arm64 packages that scripts/cross-aarch64.sh unpacks, and runs the tests under
# qemu-user. PELLACOR_SYSROOT (a cache or environment variable) names the sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

if(NOT PELLACOR_SYSROOT)
  set(PELLACOR_SYSROOT "$ENV{PELLACOR_SYSROOT}")
endif()
if(NOT IS_DIRECTORY "${PELLACOR_SYSROOT}")
  message(FATAL_ERROR "set PELLACOR_SYSROOT to the arm64 sysroot that scripts/cross-aarch64.sh makes")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PELLACOR_SYSROOT)

# Libraries, headers and packages come from the sysroot (the C and C++ runtimes to link with from
# the cross compiler's own); programs run here.
set(CMAKE_FIND_ROOT_PATH "${PELLACOR_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${PELLACOR_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${PELLACOR_SYSROOT}")

# The JNI headers, and the JVM that the tests run in, are those of the target's JDK; javac and jar
# are this machine's.
if(NOT JAVA_HOME)
  set(JAVA_HOME "${PELLACOR_SYSROOT}/usr/lib/jvm/java-17-openjdk-arm64")
endif()
find_program(Java_JAVA_EXECUTABLE java REQUIRED)
find_program(Java_JAVAC_EXECUTABLE javac REQUIRED)
find_program(Java_JAR_EXECUTABLE jar REQUIRED)

# Test programs, and the target's JVM, run under qemu-user with the sysroot as their root.
find_program(PELLACOR_QEMU qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${PELLACOR_QEMU}" -L "${PELLACOR_SYSROOT}")
