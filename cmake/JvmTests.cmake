# The helpers that turn a JVM suite into tests: jvm_run() for any java command line, jvm_test()
# for a JUnit run, jvm_suite() for every JUnit run of a suite's jar, and junit_args() and
# junit_suite_runs(), which also make the Debian 11 runs' command lines.
#
# The functions read, where they are called: JVM_TEST_RUNNER (tests/run-jvm.sh), JVM_TEST_OPTIONS
# (the options every test JVM gets), JVM_TEST_KEY (the key file of WITH_KEY), EMULATOR (the
# launcher of a cross build, empty otherwise), JUNIT_CONSOLE_JAR, and PELLACOR_JDKS with its
# PELLACOR_JDK_<N>_JAVA and _FEATURE (cmake/TestJdks.cmake).

# Runs java of each test JDK through run-jvm.sh, in a scratch working directory of its own:
#   jvm_run(NAME ACCESS [WITH_KEY] [SINCE FEATURE] [PASS_REGEX REGEX] [LAUNCHER COMMAND...]
#           [RUNNER OPTIONS...] ARGS JAVA-ARGUMENTS...)
# adds the test NAME.<JDK> for each JDK (of release FEATURE or later), labelled with the first
# part of NAME and with jdk<release>. ACCESS is the --enable-native-access value the command line
# passes (none if empty) on the JDKs that know the flag, as pellacor_native_access_options() says.
# LAUNCHER goes before java (by default the emulator of a cross build), RUNNER options go to
# run-jvm.sh, and PASS_REGEX replaces the exit status as the test's verdict. WITH_KEY puts the
# fixture's key file (JVM_TEST_KEY) into the working directory first.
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
    set_tests_properties(${name}.${jdk} PROPERTIES LABELS "${label};jdk${feature}" TIMEOUT 600)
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

# The JUnit classes are found, not listed: in each suite's jar JUnit runs every class of the
# package edu.tarvik.signature that holds tests, whatever its name, so a class added to a suite's
# folder tests/java/<folder> runs with no change to CMake. (The jar is scanned as a class path
# root: --select-package would find nothing, as add_jar's jars have no directory entries.)
# Classes that need a JVM of their own are named once, here, in OWN_JVM_TESTS: the suite's JVM
# leaves them out, and each runs alone in a JVM of its own. ConcurrencyTest must be the first to
# sign in its process, so that the first sign calls of the process overlap.
set(OWN_JVM_TESTS ConcurrencyTest)
set(TEST_PACKAGE edu.tarvik.signature)
# junit_suite_runs(VAR SUITE JAR [EXCLUDE CLASS...]) sets VAR to the JUnit runs, one JVM each, of
# the suite made from tests/java/SUITE whose jar is JAR: one for each of OWN_JVM_TESTS in the
# suite's sources, named for the class, then SUITE for the rest, less the classes EXCLUDE names;
# and VAR_<RUN> to the selectors of each.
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

# Runs the test classes of JAR, the jar of the suite made from tests/java/SUITE, in a JVM of each
# test JDK (of release FEATURE or later) with CLASSPATH:
#   jvm_suite(LABEL SUITE JAR CLASSPATH [SINCE FEATURE] [JVM_OPTIONS OPTIONS...])
# adds the tests LABEL.<RUN>.<JDK> for each run of junit_suite_runs().
function(jvm_suite label suite jar classpath)
  cmake_parse_arguments(PARSE_ARGV 4 arg "" "SINCE" "JVM_OPTIONS")
  junit_suite_runs(runs ${suite} "${jar}")
  foreach(run IN LISTS runs)
    jvm_test(${label}.${run} "${classpath}" ${runs_${run}} SINCE "${arg_SINCE}"
             JVM_OPTIONS ${arg_JVM_OPTIONS})
  endforeach()
endfunction()
