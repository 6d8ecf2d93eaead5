#!/usr/bin/env bash
# Runs one test JVM in a fresh scratch working directory of its own and fails when the JVM prints
# any warning (-Xcheck:jni reports JNI misuse and changed signal handlers as warnings, and keeps
# the exit status at 0).
# Usage: run-jvm.sh [--key KEY-FILE] [--expect LINE]... [--allow-warning LINE]...
#                   SCRATCH-DIR JAVA [ARGS...]
#   --key KEY-FILE         first copy KEY-FILE into the scratch directory as esig2046.dat
#   --expect LINE          fail unless the JVM printed LINE, as a whole line
#   --allow-warning LINE   a warning that is LINE, as a whole line, is no failure
set -uo pipefail
key=
expected=()
allowed=()
while [ $# -gt 0 ]; do
    case $1 in
        --key) key=$2; shift 2 ;;
        --expect) expected+=("$2"); shift 2 ;;
        --allow-warning) allowed+=("$2"); shift 2 ;;
        *) break ;;
    esac
done
scratch=$1
shift
rm -rf "$scratch" && mkdir -p "$scratch" && cd "$scratch" || exit 2
if [ -n "$key" ] && ! cp "$key" esig2046.dat; then
    echo "FAILED: could not copy the key file $key"
    exit 2
fi
log="$scratch.log"

"$@" >"$log" 2>&1
status=$?
cat "$log"
# The warnings in the log, numbered, but for the allowed lines.
warnings() {
    grep -n -i -E 'warning|handler modified' "$log" | while IFS= read -r line; do
        for allowed_line in "${allowed[@]}"; do
            [ "${line#*:}" = "$allowed_line" ] && continue 2
        done
        printf '%s\n' "$line"
    done
}
if [ -n "$(warnings)" ]; then
    echo "FAILED: the JVM printed warnings:"
    warnings
    exit 1
fi
for line in "${expected[@]}"; do
    if ! grep -q -F -x -e "$line" "$log"; then
        echo "FAILED: the JVM did not print the line: $line"
        exit 1
    fi
done
exit "$status"
