# The date of every file the build packs, so that the same sources give the same bytes whenever
# they are built: SOURCE_DATE_EPOCH if set (dpkg-buildpackage sets it), else that of the last
# entry of debian/changelog (its first " -- NAME <MAIL>  DATE" line). Sets PELLACOR_SOURCE_DATE
# (jar --date), PELLACOR_SOURCE_STAMP (yyyyMMddHHmmss, for maven-metadata.xml),
# PELLACOR_JAR_COMMAND (jar in UTC) and PELLACOR_JAR_DATED (pellacor.jar's last steps).
set(_epoch "$ENV{SOURCE_DATE_EPOCH}")
if(NOT _epoch MATCHES "^[0-9]+$")
  file(STRINGS "${CMAKE_SOURCE_DIR}/debian/changelog" _trailer REGEX "^ -- .*>  " LIMIT_COUNT 1)
  string(REGEX REPLACE "^ -- .*>  " "" _trailer "${_trailer}")
  execute_process(COMMAND date -u -d "${_trailer}" +%s
                  OUTPUT_VARIABLE _epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT _epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "No build date: set SOURCE_DATE_EPOCH (debian/changelog gave none)")
  endif()
endif()
# string(TIMESTAMP) reads SOURCE_DATE_EPOCH from the environment: set it for these two calls.
set(_saved "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} "${_epoch}")
string(TIMESTAMP PELLACOR_SOURCE_DATE "%Y-%m-%dT%H:%M:%SZ" UTC)
string(TIMESTAMP PELLACOR_SOURCE_STAMP "%Y%m%d%H%M%S" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${_saved}")
# A zip entry stores its time in the local time of the JVM that writes it: run jar in UTC.
set(PELLACOR_JAR_COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC "${Java_JAR_EXECUTABLE}")
# pellacor.jar.part, in the working directory, with every entry dated from the sources, not from
# the build, becomes pellacor.jar.
set(PELLACOR_JAR_DATED
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/jar-empty"
  COMMAND ${PELLACOR_JAR_COMMAND} --update --date=${PELLACOR_SOURCE_DATE} --file pellacor.jar.part
          -C "${CMAKE_BINARY_DIR}/jar-empty" .
  COMMAND "${CMAKE_COMMAND}" -E rename pellacor.jar.part pellacor.jar)
