#!/usr/bin/env bash
# Sets up, builds (warnings are errors) and runs every test with ctest: the JVM suites, native
# checks and valgrind in ./build (g++), the sanitizer harness and fuzzing in ./build/sanitize
# (clang). Extra arguments go to both ctest runs, e.g. scripts/test.sh -L jvm; a label that only
# one build has (-L jvm, -L asan) builds and runs only that one.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${PELLACOR_BUILD_DIR:-$root/build}

# The labels asked for with -L, if any; the sanitizer build carries asan and fuzz.
label=""
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
    case "${args[i]}" in
        -L) label=${args[i + 1]:-} ;;
        -L*) label=${args[i]#-L} ;;
    esac
done
main=yes sanitize=yes
if [ -n "$label" ]; then
    [[ "asan fuzz" =~ (^| )($label)( |$) ]] && main=no
    [[ "asan fuzz" =~ (^| )($label)( |$) ]] || sanitize=no
fi

"$root/scripts/setup.sh"
if [ "$main" = yes ]; then
    "$root/scripts/build.sh"
fi
if [ "$sanitize" = yes ]; then
    CC=clang CXX=clang++ PELLACOR_BUILD_DIR=$build/sanitize "$root/scripts/build.sh" -DPELLACOR_SANITIZE=ON
fi

jobs=$(nproc)
status=0
if [ "$main" = yes ]; then
    (cd "$build" && ctest --output-on-failure --parallel "$jobs" "$@") || status=1
fi
if [ "$sanitize" = yes ]; then
    (cd "$build/sanitize" && ctest --output-on-failure --parallel "$jobs" "$@") || status=1
fi
exit "$status"
