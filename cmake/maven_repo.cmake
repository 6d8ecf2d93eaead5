# cmake -DREPO=... -DVERSION=... -DSTAMP=... -DPLATFORMS="linux-x86_64;..." -DJAR_COMMAND=...
#       -DFILES="jar;pom;sources;javadoc" -P maven_repo.cmake
# Lays the artefacts out as a Maven repository holds them: REPO/edu/tarvik/pellacor/VERSION/ with
# the .md5 and .sha1 of each file (the bare hex digest, as Maven writes it) and the artifact's
# maven-metadata.xml, so that REPO serves as a file: repository or can be copied into ~/.m2.
#
# One jar per coordinate: the pom says that the jar carries the library of every platform of
# cmake/platforms.txt (PLATFORMS), so only a jar that does is laid out. For a partial jar (a build
# without the other platforms' libraries, such as the demo's) REPO is removed and REPO.partial
# says why, in the line that is also printed.
set(_artifact "${REPO}/edu/tarvik/pellacor")
set(_dir "${_artifact}/${VERSION}")
file(REMOVE_RECURSE "${REPO}")
file(REMOVE "${REPO}.partial")
list(GET FILES 0 _jar)
list(GET FILES 1 _pom)
list(GET FILES 2 _sources)
list(GET FILES 3 _javadoc)

execute_process(COMMAND ${JAR_COMMAND} --list --file "${_jar}" OUTPUT_VARIABLE _entries
                RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "cannot list ${_jar}")
endif()
set(_carried)
set(_missing)
foreach(_platform IN LISTS PLATFORMS)
  string(FIND "${_entries}" "edu/tarvik/signature/native/${_platform}/libPellacor.so\n" _at)
  if(_at EQUAL -1)
    list(APPEND _missing "${_platform}")
  else()
    list(APPEND _carried "${_platform}")
  endif()
endforeach()
if(_missing)
  list(JOIN _missing ", " _missing)
  if(_carried)
    list(JOIN _carried ", " _carried)
  else()
    set(_carried "none")
  endif()
  set(_why "${_jar} is a partial jar: it lacks the library for ${_missing} (it carries: \
${_carried}); it is not put in ${REPO}, where a jar carries every platform of \
cmake/platforms.txt (scripts/test.sh makes the cross builds first and then the whole jar)")
  file(WRITE "${REPO}.partial" "${_why}\n")
  message(NOTICE "${_why}")
  return()
endif()

file(MAKE_DIRECTORY "${_dir}")
function(pellacor_checksummed file)
  file(MD5 "${file}" _md5)
  file(SHA1 "${file}" _sha1)
  file(WRITE "${file}.md5" "${_md5}")
  file(WRITE "${file}.sha1" "${_sha1}")
endfunction()
foreach(_pair "${_jar}|pellacor-${VERSION}.jar" "${_pom}|pellacor-${VERSION}.pom"
              "${_sources}|pellacor-${VERSION}-sources.jar" "${_javadoc}|pellacor-${VERSION}-javadoc.jar")
  string(REPLACE "|" ";" _pair "${_pair}")
  list(GET _pair 0 _from)
  list(GET _pair 1 _name)
  file(COPY_FILE "${_from}" "${_dir}/${_name}")
  pellacor_checksummed("${_dir}/${_name}")
endforeach()
file(WRITE "${_artifact}/maven-metadata.xml"
"<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<metadata>
  <groupId>edu.tarvik</groupId>
  <artifactId>pellacor</artifactId>
  <versioning>
    <latest>${VERSION}</latest>
    <release>${VERSION}</release>
    <versions>
      <version>${VERSION}</version>
    </versions>
    <lastUpdated>${STAMP}</lastUpdated>
  </versioning>
</metadata>
")
pellacor_checksummed("${_artifact}/maven-metadata.xml")
