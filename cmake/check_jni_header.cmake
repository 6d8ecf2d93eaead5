# Fails the build when the committed JNI header no longer matches what javac -h writes for the
# Java class. Usage: cmake -DCOMMITTED=... -DGENERATED=... -DSTAMP=... -P check_jni_header.cmake
file(READ "${COMMITTED}" committed)
file(READ "${GENERATED}" generated)
if(NOT committed STREQUAL generated)
  message(FATAL_ERROR
    "${COMMITTED} does not match the native declarations of the Java class (javac -h wrote "
    "${GENERATED}). Change the entry points to match, then copy the generated header over the "
    "committed one.")
endif()
file(TOUCH "${STAMP}")
