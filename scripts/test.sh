#!/usr/bin/env bash
# Sets up, builds (warnings are errors) and runs every test with ctest: the JVM suites, native
# checks and valgrind in ./build (g++), the sanitizer harness and fuzzing in ./build/sanitize
# (clang), and on x86-64 the arm64 cross build's tests under qemu in ./build/aarch64 (label
# aarch64). Extra arguments go to every ctest run, e.g. scripts/test.sh -L jvm
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${PELLACOR_BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
CC=clang CXX=clang++ PELLACOR_BUILD_DIR=$build/sanitize "$root/scripts/build.sh" -DPELLACOR_SANITIZE=ON

jobs=$(nproc)
status=0
(cd "$build" && ctest --output-on-failure --parallel "$jobs" "$@") || status=1
(cd "$build/sanitize" && ctest --output-on-failure --parallel "$jobs" "$@") || status=1
if [ "$(uname -m)" = x86_64 ]; then
    PELLACOR_BUILD_DIR=$build "$root/scripts/cross-aarch64.sh" "$@" || status=1
fi
exit "$status"
