#!/usr/bin/env bash
# Configures and builds Pellacor in ./build (or $PELLACOR_BUILD_DIR). Extra arguments go to cmake.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${PELLACOR_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -DPELLACOR_WERROR=ON "$@" >/dev/null
cmake --build "$build" --parallel "$(nproc)" >/dev/null
