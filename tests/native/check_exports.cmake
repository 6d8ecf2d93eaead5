# The library must export exactly the entry points its checked JNI header declares, import
# nothing that changes signal handlers, and need no copy of Crypto++ at run time.
# Usage: cmake -DLIBRARY=path/to/libPellacor.so -DHEADER=path/to/edu_tarvik_signature_Pellacor.h
#        -P check_exports.cmake
find_program(NM nm REQUIRED)
find_program(READELF readelf REQUIRED)
execute_process(COMMAND "${NM}" -D --defined-only --format=just-symbols "${LIBRARY}"
                OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
string(STRIP "${symbols}" symbols)
string(REPLACE "\n" ";" symbols "${symbols}")
list(SORT symbols)

file(STRINGS "${HEADER}" declarations REGEX "JNICALL Java_")
set(expected "")
foreach(declaration IN LISTS declarations)
  string(REGEX MATCH "Java_[A-Za-z0-9_]+" name "${declaration}")
  list(APPEND expected "${name}")
endforeach()
list(SORT expected)
if(NOT expected)
  message(FATAL_ERROR "no JNI entry points declared in ${HEADER}")
endif()
if(NOT symbols STREQUAL expected)
  message(FATAL_ERROR "exported symbols are\n  ${symbols}\nthe header declares exactly\n  ${expected}")
endif()

# Nor may it change a signal disposition of the JVM: it imports no function that could.
execute_process(COMMAND "${NM}" -D --undefined-only --format=just-symbols "${LIBRARY}"
                OUTPUT_VARIABLE imports COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "(^|\n)(signal|sigaction|__sysv_signal|bsd_signal|sigset|sysv_signal)(@[^\n]*)?"
       changers "${imports}")
if(changers)
  message(FATAL_ERROR "the library imports functions that change signal handlers:${changers}")
endif()

execute_process(COMMAND "${READELF}" -d "${LIBRARY}" OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
if(dynamic MATCHES "crypto")
  message(FATAL_ERROR "the library needs a shared Crypto++ at run time:\n${dynamic}")
endif()
message(STATUS "exports: ${symbols}; no shared Crypto++ needed")
