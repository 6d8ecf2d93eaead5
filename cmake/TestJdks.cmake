# The JDKs the JVM suites run on: the build's (JAVA_HOME), every further one in PELLACOR_JDK_DIRS
# (/usr/lib/jvm, or the sysroot's), then the homes PELLACOR_TEST_JDKS lists; each once however many
# links lead to it, and only those of the platform being built and of the suites' release or later,
# as a home's release file says. Sets PELLACOR_TEST_JAVA_RELEASE (the release the suites are
# compiled for; a suite that needs a newer one says so), PELLACOR_JDKS (a name for each JDK: its
# folder's) and, for each name N, PELLACOR_JDK_<N>_JAVA and _FEATURE (e.g. 25). Defines
# pellacor_native_access_options().
set(PELLACOR_TEST_JAVA_RELEASE 11)

# pellacor_native_access_options(VAR FEATURE ACCESS): VAR gets the options that give ACCESS
# (ALL-UNNAMED, a module, or none if empty) native access on Java FEATURE (scripts/native-access.sh).
function(pellacor_native_access_options var feature access)
  execute_process(COMMAND "${PROJECT_SOURCE_DIR}/scripts/native-access.sh" ${feature} "${access}"
                  OUTPUT_VARIABLE options OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" options "${options}")
  set(${var} ${options} PARENT_SCOPE)
endfunction()

if(CMAKE_CROSSCOMPILING AND CMAKE_FIND_ROOT_PATH)
  list(TRANSFORM CMAKE_FIND_ROOT_PATH APPEND /usr/lib/jvm OUTPUT_VARIABLE _default_jdk_dirs)
else()
  set(_default_jdk_dirs /usr/lib/jvm)
endif()
set(PELLACOR_JDK_DIRS "${_default_jdk_dirs}" CACHE STRING
    "Directories whose JDKs the JVM suites run on, besides the build's JDK")
set(PELLACOR_TEST_JDKS "" CACHE STRING "JDK homes the JVM suites run on as well")

set(_candidates)
if(JAVA_HOME)
  list(APPEND _candidates "${JAVA_HOME}")
elseif(DEFINED ENV{JAVA_HOME})
  list(APPEND _candidates "$ENV{JAVA_HOME}")
endif()
foreach(dir IN LISTS PELLACOR_JDK_DIRS)
  file(GLOB _found LIST_DIRECTORIES true "${dir}/*")
  list(SORT _found)
  list(APPEND _candidates ${_found})
endforeach()
list(APPEND _candidates ${PELLACOR_TEST_JDKS})

set(PELLACOR_JDKS)
set(_homes)
foreach(candidate IN LISTS _candidates)
  if(NOT IS_DIRECTORY "${candidate}")
    continue()
  endif()
  file(REAL_PATH "${candidate}" home)
  if(home IN_LIST _homes OR NOT EXISTS "${home}/bin/java" OR NOT EXISTS "${home}/release")
    continue()
  endif()
  file(STRINGS "${home}/release" release REGEX "^(JAVA_VERSION|OS_NAME|OS_ARCH)=")
  string(REGEX MATCH "JAVA_VERSION=\"(1\\.)?([0-9]+)" _ "${release}")
  set(feature "${CMAKE_MATCH_2}")
  string(REGEX MATCH "OS_NAME=\"([^\"]*)\"" _ "${release}")
  set(os "${CMAKE_MATCH_1}")
  string(REGEX MATCH "OS_ARCH=\"([^\"]*)\"" _ "${release}")
  pellacor_platform_of(platform "${CMAKE_MATCH_1}" "${os}")
  if(NOT platform STREQUAL PELLACOR_PLATFORM OR NOT feature
     OR feature LESS PELLACOR_TEST_JAVA_RELEASE)
    continue()
  endif()
  list(APPEND _homes "${home}")
  get_filename_component(name "${home}" NAME)
  set(base "${name}")
  set(count 1)
  while(name IN_LIST PELLACOR_JDKS)
    math(EXPR count "${count} + 1")
    set(name "${base}-${count}")
  endwhile()
  list(APPEND PELLACOR_JDKS "${name}")
  set(PELLACOR_JDK_${name}_JAVA "${home}/bin/java")
  set(PELLACOR_JDK_${name}_FEATURE "${feature}")
endforeach()

if(NOT PELLACOR_JDKS)
  message(FATAL_ERROR "no JDK of Java ${PELLACOR_TEST_JAVA_RELEASE} or later for "
                      "${PELLACOR_PLATFORM} to run the JVM suites on (JAVA_HOME is ${JAVA_HOME})")
endif()
foreach(name IN LISTS PELLACOR_JDKS)
  list(APPEND _summary "${name} (${PELLACOR_JDK_${name}_FEATURE})")
endforeach()
list(JOIN _summary ", " _summary)
message(STATUS "JVM suites run on: ${_summary}")
