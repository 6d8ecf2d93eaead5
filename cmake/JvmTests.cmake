# The helpers that turn JVM runs into tests: jvm_run() for any java command line, jvm_test() for a
# JUnit run, jvm_suite() for every JUnit run of a suite's jar; junit_args() and junit_suite_runs()
# also make the Debian roots' command lines. They read, where they are called, JVM_TEST_RUNNER
# (tests/run-jvm.sh), JVM_TEST_OPTIONS (every test JVM's), JVM_TEST_KEY (WITH_KEY's key file),
# EMULATOR (a cross build's launcher), JUNIT_CONSOLE_JAR and the JDKs of cmake/TestJdks.cmake.

# Runs java of each test JDK through run-jvm.sh, in a scratch working directory of its own:
#   jvm_run(NAME ACCESS [WITH_KEY] [SINCE FEATURE] [PASS_REGEX REGEX] [LAUNCHER COMMAND...]
#           [RUNNER OPTIONS...] ARGS JAVA-ARGUMENTS...)
# adds the test NAME.<JDK> for each JDK (of release FEATURE or later), labelled with NAME's first
# part and jdk<release>. ACCESS is the native access granted (none if empty), LAUNCHER goes before
# java (by default a cross build's emulator), RUNNER options go to run-jvm.sh, PASS_REGEX replaces
# the exit status as the verdict, and WITH_KEY copies the fixture's key file in first.
function(jvm_run name access)
  cmake_parse_arguments(PARSE_ARGV 2 arg "WITH_KEY" "SINCE;PASS_REGEX" "LAUNCHER;RUNNER;ARGS")
  if(NOT arg_LAUNCHER)
    set(arg_LAUNCHER ${EMULATOR})
  endif()
  if(arg_WITH_KEY)
    list(PREPEND arg_RUNNER --key "${JVM_TEST_KEY}")
  endif()
  string(REGEX REPLACE "\\..*" "" label "${name}")
  foreach(jdk IN LISTS PELLACOR_JDKS)
    set(feature ${PELLACOR_JDK_${jdk}_FEATURE})
    if(arg_SINCE AND feature LESS arg_SINCE)
      continue()
    endif()
    pellacor_native_access_options(access_options ${feature} "${access}")
    # The options of the JVMs a test starts itself, which grant the class path.
    pellacor_native_access_options(child_options ${feature} ALL-UNNAMED)
    list(JOIN child_options " " child_options)
    set(scratch "${CMAKE_CURRENT_BINARY_DIR}/scratch/${name}.${jdk}")
    add_test(NAME ${name}.${jdk}
      COMMAND "${JVM_TEST_RUNNER}" ${arg_RUNNER} "${scratch}"
              ${arg_LAUNCHER} "${PELLACOR_JDK_${jdk}_JAVA}" ${access_options} "-Dpellacor.nativeAccess=${child_options}" ${JVM_TEST_OPTIONS}
              ${arg_ARGS})
    set_tests_properties(${name}.${jdk} PROPERTIES LABELS "${label};jdk${feature}")
    if(arg_PASS_REGEX)
      set_tests_properties(${name}.${jdk} PROPERTIES PASS_REGULAR_EXPRESSION "${arg_PASS_REGEX}")
    endif()
    if(arg_WITH_KEY)
      set_tests_properties(${name}.${jdk} PROPERTIES FIXTURES_REQUIRED jvm-key)
    endif()
  endforeach()
endfunction()

# junit_args(VAR JUNIT-JAR CLASSPATH SELECTORS...) sets VAR to the arguments of java that run
# JUnit's console launcher on CLASSPATH with SELECTORS, failing when they find no test.
function(junit_args var junit classpath)
  set(${var} -jar "${junit}" --disable-banner --disable-ansi-colors --details=tree
             --fail-if-no-tests --class-path "${classpath}" ${ARGN} PARENT_SCOPE)
endfunction()

# Runs JUnit in a JVM of each test JDK, the class path's native access enabled:
#   jvm_test(NAME CLASSPATH SELECTORS... [SINCE FEATURE] [JVM_OPTIONS OPTIONS...])
function(jvm_test name classpath)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "SINCE" "JVM_OPTIONS")
  junit_args(junit "${JUNIT_CONSOLE_JAR}" "${classpath}" ${arg_UNPARSED_ARGUMENTS})
  jvm_run(${name} ALL-UNNAMED SINCE "${arg_SINCE}" ARGS ${arg_JVM_OPTIONS} ${junit})
endfunction()

# The JUnit classes are found, not listed: JUnit runs every test class of the package in a suite's
# jar, scanned as a class path root (add_jar's jars have no directory entries for
# --select-package), so a class added to tests/java/<suite> runs with no change here. The classes
# of OWN_JVM_TESTS each run alone in a JVM of their own: ConcurrencyTest must be the first to sign
# in its process, so that the process's first sign calls overlap.
set(OWN_JVM_TESTS ConcurrencyTest)
set(TEST_PACKAGE edu.tarvik.signature)
# junit_suite_runs(VAR SUITE JAR [EXCLUDE CLASS...]) sets VAR to the JUnit runs, one JVM each, of
# the suite tests/java/SUITE whose jar is JAR (one for each of OWN_JVM_TESTS it holds, then SUITE
# for the rest, less EXCLUDE's classes), and VAR_<RUN> to each one's selectors.
function(junit_suite_runs var suite jar)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "EXCLUDE")
  set(runs)
  set(excluded)
  string(REPLACE "." "\\." package_regex "${TEST_PACKAGE}")
  foreach(class IN LISTS arg_EXCLUDE)
    list(APPEND excluded --exclude-classname "^${package_regex}\\.${class}$")
  endforeach()
  string(REPLACE "." "/" package_dir "${TEST_PACKAGE}")
  foreach(class IN LISTS OWN_JVM_TESTS)
    if(EXISTS "${PROJECT_SOURCE_DIR}/tests/java/${suite}/${package_dir}/${class}.java")
      list(APPEND excluded --exclude-classname "^${package_regex}\\.${class}$")
      list(APPEND runs ${class})
      set(${var}_${class} --select-class ${TEST_PACKAGE}.${class} PARENT_SCOPE)
    endif()
  endforeach()
  list(APPEND runs ${suite})
  set(${var}_${suite} --scan-class-path "${jar}" --include-package ${TEST_PACKAGE}
                      --include-classname ".*" ${excluded} PARENT_SCOPE)
  set(${var} ${runs} PARENT_SCOPE)
endfunction()

# Runs the suite tests/java/SUITE, whose jar is JAR, with CLASSPATH, as LABEL.<RUN>.<JDK>:
#   jvm_suite(LABEL SUITE JAR CLASSPATH [SINCE FEATURE] [JVM_OPTIONS OPTIONS...])
function(jvm_suite label suite jar classpath)
  cmake_parse_arguments(PARSE_ARGV 4 arg "" "SINCE" "JVM_OPTIONS")
  junit_suite_runs(runs ${suite} "${jar}")
  foreach(run IN LISTS runs)
    jvm_test(${label}.${run} "${classpath}" ${runs_${run}} SINCE "${arg_SINCE}"
             JVM_OPTIONS ${arg_JVM_OPTIONS})
  endforeach()
endfunction()
