#!/bin/sh
# The gate against a stand-in that is slower in one entry point: passes only when the gate exits
# 1, says "over" for every goal of SLOWER and "within" for every goal of the other entry point,
# and says nothing else. A gate that exits 0, that a failed count or a broken goals table makes
# exit 1 for the wrong reason, or whose limits let the slower entry point through, fails this
# test.
#
# Usage: gate_must_fail.sh SLOWER (sign or verify) PERF-GATE-ARGUMENTS...
set -u
slower=$1
shift
case "$slower" in
    sign) other=verify ;;
    verify) other=sign ;;
    *) echo "SLOWER must be sign or verify"; exit 2 ;;
esac
output=$("$(dirname "$0")/perf_gate.sh" "$@" 2>&1)
status=$?
printf '%s\n' "$output"
[ "$status" = 77 ] && exit 77
[ "$status" = 1 ] || { echo "FAILED: the gate exited $status, not 1"; exit 1; }
# Every goal of SLOWER over (so a limit loosened until 5 % passes is seen), every goal of the
# other within, and no other line.
printf '%s\n' "$output" | grep -q "^$slower[: ]" || { echo "FAILED: no goal of $slower judged"; exit 1; }
printf '%s\n' "$output" | grep "^$slower[: ]" | grep -v -q " over the " &&
    { echo "FAILED: a goal of $slower is within"; exit 1; }
printf '%s\n' "$output" | grep -q "^$other[: ]" || { echo "FAILED: no goal of $other judged"; exit 1; }
printf '%s\n' "$output" | grep "^$other[: ]" | grep -v -q " within the " &&
    { echo "FAILED: a goal of $other is over"; exit 1; }
printf '%s\n' "$output" | grep -v -q "^\($slower\|$other\)[: ]" &&
    { echo "FAILED: the gate reported more than its goals"; exit 1; }
echo "the gate failed every goal of $slower and no other, as it should"
