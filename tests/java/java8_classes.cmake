# cmake -DJAVAC=... -DJAR_TOOL=... -DSOURCES="a.java;b.java" -DJAR=pellacor.jar -DVERSION=...
#       -DSCRATCH=... -P java8_classes.cmake
# That the library is built for Java 8: its SOURCES compile with javac --release 8 (Java 8's
# language and API), and JAR is the multi-release jar Java 8 and later can read: every class in
# it is a Java 8 class file (major version 52), but for the module descriptor, which is a Java 9
# one (53) and sits only in META-INF/versions/9/, where Java 9 and later find the module
# edu.tarvik.signature@VERSION.
cmake_minimum_required(VERSION 3.25)
set(_failures)
macro(fail)
  string(JOIN "" _message ${ARGN})
  list(APPEND _failures "${_message}")
endmacro()

# The class file version of FILE: its bytes 6 and 7, big-endian.
function(class_file_version var file)
  file(READ "${file}" _magic LIMIT 4 HEX)
  file(READ "${file}" _major OFFSET 6 LIMIT 2 HEX)
  if(NOT _magic STREQUAL "cafebabe")
    set(${var} "none (not a class file)" PARENT_SCOPE)
    return()
  endif()
  math(EXPR _major "0x${_major}")
  set(${var} ${_major} PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}/compiled" "${SCRATCH}/jar")

execute_process(
  COMMAND "${JAVAC}" --release 8 -Xlint:-options -encoding UTF-8 -d "${SCRATCH}/compiled" ${SOURCES}
  RESULT_VARIABLE _status OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
if(NOT _status EQUAL 0)
  fail("the library's sources do not compile with javac --release 8:\n${_output}")
endif()
file(GLOB_RECURSE _compiled "${SCRATCH}/compiled/*.class")
if(NOT _compiled AND _status EQUAL 0)
  fail("javac --release 8 made no class")
endif()
foreach(_class IN LISTS _compiled)
  class_file_version(_version "${_class}")
  if(NOT _version EQUAL 52)
    fail("javac --release 8 made ${_class} with class file version ${_version}, not 52")
  endif()
endforeach()

execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${JAR}" WORKING_DIRECTORY "${SCRATCH}/jar"
                RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${JAR}")
endif()
file(GLOB_RECURSE _classes RELATIVE "${SCRATCH}/jar" "${SCRATCH}/jar/*.class")
set(_descriptor META-INF/versions/9/module-info.class)
if(NOT _descriptor IN_LIST _classes)
  fail("${JAR} has no ${_descriptor}")
endif()
set(_count 0)
foreach(_class IN LISTS _classes)
  class_file_version(_version "${SCRATCH}/jar/${_class}")
  if(_class STREQUAL _descriptor)
    if(NOT _version EQUAL 53)
      fail("${_class} has class file version ${_version}, not 53 (Java 9)")
    endif()
  elseif(_class MATCHES "(^|/)module-info\\.class$")
    fail("${JAR} holds ${_class}: the module descriptor belongs in META-INF/versions/9/ alone")
  elseif(NOT _version EQUAL 52)
    fail("${_class} has class file version ${_version}, not 52 (Java 8)")
  else()
    math(EXPR _count "${_count} + 1")
  endif()
endforeach()
if(_count EQUAL 0)
  fail("${JAR} holds no Java 8 class")
endif()

file(STRINGS "${SCRATCH}/jar/META-INF/MANIFEST.MF" _multi_release REGEX "^Multi-Release: true")
if(NOT _multi_release)
  fail("the manifest of ${JAR} does not say Multi-Release: true, so Java 9 and later would not "
       "see the module descriptor")
endif()
execute_process(COMMAND "${JAR_TOOL}" --describe-module --file "${JAR}" --release 9
                RESULT_VARIABLE _status OUTPUT_VARIABLE _module ERROR_VARIABLE _module)
string(REPLACE "." "\\." _version_regex "${VERSION}")
if(NOT _status EQUAL 0 OR NOT _module MATCHES "(^|\n)edu\\.tarvik\\.signature@${_version_regex} ")
  fail("jar --describe-module --release 9 does not give edu.tarvik.signature@${VERSION}:\n"
       "${_module}")
endif()

if(_failures)
  list(JOIN _failures "\n" _failures)
  message(FATAL_ERROR "${_failures}")
endif()
message(STATUS "${JAR}: ${_count} Java 8 classes and the module edu.tarvik.signature@${VERSION} "
               "for Java 9 and later; the sources compile with --release 8")
