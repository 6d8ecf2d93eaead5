# cmake -DREPO=... -DVERSION=... -DSTAMP=... -DFILES="pellacor.jar;pom;sources jar;javadoc jar" -P maven_repo.cmake
# Lays the artefacts out as a Maven repository holds them: REPO/edu/tarvik/pellacor/VERSION/ with
# the .md5 and .sha1 of each file (the bare hex digest, as Maven writes it) and the artifact's
# maven-metadata.xml, so that REPO serves as a file: repository or can be copied into ~/.m2.
# Whatever REPO held before goes.
set(_artifact "${REPO}/edu/tarvik/pellacor")
set(_dir "${_artifact}/${VERSION}")
file(REMOVE_RECURSE "${REPO}")
file(MAKE_DIRECTORY "${_dir}")
function(pellacor_checksummed file)
  file(MD5 "${file}" _md5)
  file(SHA1 "${file}" _sha1)
  file(WRITE "${file}.md5" "${_md5}")
  file(WRITE "${file}.sha1" "${_sha1}")
endfunction()
# Each file under its own name, but pellacor.jar, which is the artifact's pellacor-VERSION.jar.
foreach(_from IN LISTS FILES)
  get_filename_component(_name "${_from}" NAME)
  string(REGEX REPLACE "^pellacor\\.jar$" "pellacor-${VERSION}.jar" _name "${_name}")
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
