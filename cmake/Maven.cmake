# The Maven artefacts of edu.tarvik:pellacor beside pellacor.jar: the pom, the sources jar and the
# javadoc jar (against Java 8's API, every doclint warning an error); in the assembly also the
# repository build/dist/maven, with the assembly's pellacor.jar as the artifact (maven_repo.cmake).
set(_v "${PROJECT_VERSION}")
# What the pom says of the jar's native code: the platforms whose library it carries, if any.
if(PELLACOR_JAR_PLATFORMS)
  list(JOIN PELLACOR_JAR_PLATFORMS ", " PELLACOR_POM_NATIVE)
  string(PREPEND PELLACOR_POM_NATIVE "that the jar carries for ")
else()
  set(PELLACOR_POM_NATIVE "installed beside the jar (on Debian, the package libpellacor-jni)")
endif()
set(PELLACOR_POM "${CMAKE_BINARY_DIR}/pellacor-${_v}.pom")
configure_file("${CMAKE_SOURCE_DIR}/packaging/maven/pellacor.pom.in" "${PELLACOR_POM}" @ONLY)

set(_java_paths ${PELLACOR_JAVA_SOURCES} "${PELLACOR_MODULE_INFO}" ${PELLACOR_JAR_META_FILES})
set(_jar_script "${CMAKE_SOURCE_DIR}/cmake/make_jar.cmake")
set(_sources_jar "${CMAKE_BINARY_DIR}/pellacor-${_v}-sources.jar")
add_custom_command(
  OUTPUT "${_sources_jar}"
  COMMAND "${CMAKE_COMMAND}" -DDIR=${CMAKE_SOURCE_DIR}/java -DJAR=${_sources_jar}
          -DMETA=${PELLACOR_JAR_META_DIR} -DDATE=${PELLACOR_SOURCE_DATE}
          "-DJAR_COMMAND=${PELLACOR_JAR_COMMAND}" -P "${_jar_script}"
  DEPENDS ${_java_paths} "${_jar_script}"
  COMMENT "Making pellacor-${_v}-sources.jar"
  VERBATIM)

# The javadoc beside the javac that compiles (in a cross build, JAVA_HOME is the target's JDK).
get_filename_component(_javac_dir "${Java_JAVAC_EXECUTABLE}" REALPATH)
get_filename_component(_javac_dir "${_javac_dir}" DIRECTORY)
find_program(PELLACOR_JAVADOC javadoc HINTS "${_javac_dir}" NO_DEFAULT_PATH)
find_program(PELLACOR_JAVADOC javadoc REQUIRED)
set(PELLACOR_JAVADOC_DIR "${CMAKE_BINARY_DIR}/javadoc")
set(_javadoc_jar "${CMAKE_BINARY_DIR}/pellacor-${_v}-javadoc.jar")
add_custom_command(
  OUTPUT "${_javadoc_jar}"
  COMMAND "${CMAKE_COMMAND}" -E rm -rf "${PELLACOR_JAVADOC_DIR}"
  COMMAND "${PELLACOR_JAVADOC}" -quiet -Xdoclint:all -Werror -notimestamp
          --release ${PELLACOR_JAVA_RELEASE} -encoding UTF-8 -docencoding UTF-8 -charset UTF-8
          -doctitle "Pellacor ${_v}" -windowtitle "Pellacor ${_v}"
          -d "${PELLACOR_JAVADOC_DIR}" ${PELLACOR_JAVA_SOURCES}
  COMMAND "${CMAKE_COMMAND}" -DDIR=${PELLACOR_JAVADOC_DIR} -DJAR=${_javadoc_jar}
          -DMETA=${PELLACOR_JAR_META_DIR} -DDATE=${PELLACOR_SOURCE_DATE}
          "-DJAR_COMMAND=${PELLACOR_JAR_COMMAND}" -P "${_jar_script}"
  DEPENDS ${_java_paths} "${_jar_script}"
  COMMENT "Making the javadoc and pellacor-${_v}-javadoc.jar"
  VERBATIM)

if(NOT PELLACOR_DIST)
  add_custom_target(maven ALL DEPENDS "${PELLACOR_POM}" "${_sources_jar}" "${_javadoc_jar}")
  return()
endif()
set(_repo_script "${CMAKE_SOURCE_DIR}/cmake/maven_repo.cmake")
set(_repo_files "${CMAKE_BINARY_DIR}/pellacor.jar" "${PELLACOR_POM}" "${_sources_jar}" "${_javadoc_jar}")
add_custom_command(
  OUTPUT "${CMAKE_BINARY_DIR}/maven.stamp"
  COMMAND "${CMAKE_COMMAND}" -DREPO=${CMAKE_BINARY_DIR}/maven -DVERSION=${_v}
          -DSTAMP=${PELLACOR_SOURCE_STAMP} "-DFILES=${_repo_files}" -P "${_repo_script}"
  COMMAND "${CMAKE_COMMAND}" -E touch "${CMAKE_BINARY_DIR}/maven.stamp"
  DEPENDS ${_repo_files} pellacor-jar "${_repo_script}"
  COMMENT "Laying out the Maven repository build/dist/maven"
  VERBATIM)
add_custom_target(maven ALL DEPENDS "${CMAKE_BINARY_DIR}/maven.stamp" "${_javadoc_jar}")
