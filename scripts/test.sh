#!/usr/bin/env bash
# Sets up, builds (warnings are errors) and runs every test with ctest: the JVM suites, native
# checks, valgrind and the packages in ./build (g++), the sanitizer harness and fuzzing in
# ./build/sanitize (clang), and on x86-64 the arm64 cross build's tests under qemu in
# ./build/aarch64 (label aarch64). The arm64 library is built first, so that pellacor.jar and the
# packages carry it too. Extra arguments go to every ctest run, e.g. scripts/test.sh -L jvm; a
# label that lives in one build only (-L jvm, -L asan, -L aarch64) builds and runs that one alone.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${PELLACOR_BUILD_DIR:-$root/build}

label=""
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
    case "${args[i]}" in
        -L) label=${args[i + 1]:-} ;;
        -L*) label=${args[i]#-L} ;;
    esac
done
main=yes sanitize=yes cross=yes
[ "$(uname -m)" = x86_64 ] || cross=no
case "$label" in
    "") ;;
    asan | fuzz) main=no cross=no ;;
    aarch64) main=no sanitize=no ;;
    *) sanitize=no cross=no ;;
esac

"$root/scripts/setup.sh"
if [ "$cross" = yes ]; then
    PELLACOR_BUILD_DIR=$build "$root/scripts/cross-aarch64.sh" --build-only
fi
if [ "$main" = yes ]; then
    aarch64_library=$build/aarch64/libPellacor.so
    [ -e "$aarch64_library" ] || aarch64_library=""
    "$root/scripts/build.sh" -DBUILD_TESTING=ON -DPELLACOR_AARCH64_LIBRARY="$aarch64_library"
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
if [ "$cross" = yes ]; then
    PELLACOR_BUILD_DIR=$build "$root/scripts/cross-aarch64.sh" "$@" || status=1
fi
exit "$status"
