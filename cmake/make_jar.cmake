# cmake -DDIR=... -DJAR=... -DDATE=... -DJAR_COMMAND=... -DMETA=... -P make_jar.cmake
# Packs every file under DIR into the jar JAR, in sorted order and dated DATE, so that the jar does
# not depend on the order in which the file system lists a directory or on when it is built, and
# META-INF/LICENSE and META-INF/NOTICE from META (cmake/Manifest.cmake), as every jar carries.
file(GLOB_RECURSE _files LIST_DIRECTORIES false RELATIVE "${DIR}" "${DIR}/*")
list(SORT _files)
set(_args "--create\n--date=${DATE}\n--file\n${JAR}.part\n")
foreach(_file META-INF/LICENSE META-INF/NOTICE)
  string(APPEND _args "-C\n${META}\n${_file}\n")
endforeach()
foreach(_file IN LISTS _files)
  string(APPEND _args "-C\n${DIR}\n${_file}\n")
endforeach()
file(WRITE "${JAR}.args" "${_args}")
execute_process(COMMAND ${JAR_COMMAND} "@${JAR}.args" RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "jar failed for ${JAR}")
endif()
file(RENAME "${JAR}.part" "${JAR}")
file(REMOVE "${JAR}.args")
