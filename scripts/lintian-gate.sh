#!/usr/bin/env bash
# The packages' gate: lintian, pedantic and with its informational tags shown, must report no
# error and no warning on FILE... (packages or .changes). Its report goes to REPORT, and is
# printed when the gate fails (exit 1).
# Usage: lintian-gate.sh REPORT FILE...
set -uo pipefail
report=$1
shift
if ! lintian --display-info --pedantic --fail-on error,warning "$@" >"$report" 2>&1; then
    cat "$report" >&2
    echo "package: lintian reports errors or warnings (above)" >&2
    exit 1
fi
