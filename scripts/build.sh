#!/usr/bin/env bash
# Configures and builds Pellacor for this machine with the preset host of CMakePresets.json (g++,
# warnings are errors) in ./build, or in $PELLACOR_BUILD_DIR. Extra arguments go to cmake.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${PELLACOR_BUILD_DIR:-$root/build}
cd "$root"
cmake --preset host -B "$build" "$@" >/dev/null
cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null
