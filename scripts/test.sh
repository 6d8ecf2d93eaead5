#!/usr/bin/env bash
# Sets up, builds (warnings are errors) and runs every test with ctest.
# Extra arguments go to ctest, e.g. scripts/test.sh -L jvm
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${PELLACOR_BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
cd "$build"
ctest --output-on-failure --parallel "$(nproc)" "$@"
