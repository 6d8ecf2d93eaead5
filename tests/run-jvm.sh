#!/usr/bin/env bash
# Runs one test JVM in a fresh scratch working directory of its own and fails when the JVM prints
# any warning (-Xcheck:jni reports JNI misuse and changed signal handlers as warnings, and keeps
# the exit status at 0).
# Usage: run-jvm.sh SCRATCH-DIR JAVA [ARGS...]
set -uo pipefail
scratch=$1
shift
rm -rf "$scratch" && mkdir -p "$scratch" && cd "$scratch" || exit 2
log="$scratch.log"

"$@" >"$log" 2>&1
status=$?
cat "$log"
if grep -n -i -E 'warning|handler modified' "$log" >/dev/null; then
    echo "FAILED: the JVM printed warnings:"
    grep -n -i -E 'warning|handler modified' "$log"
    exit 1
fi
exit "$status"
