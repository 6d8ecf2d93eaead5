#!/bin/sh
# The performance gate: instructions per call of a library's sign and verify entry points, and of
# their floors (bench/native_bench.cpp), counted by bench/count_calls.sh under callgrind with the
# committed 2046-bit key KEY-FILE, judged against every goal of GOALS (docs/benchmark-goals.md)
# that those four counts decide: each entry point against its floor, and each against its
# absolute budget, so that a cost shared by the library and its floor (a slower path in the
# dependency, a lost optimisation flag) fails too. scripts/bench.sh judges the same rows.
#
# Usage: perf_gate.sh NATIVE-BENCH LIBRARY KEY-FILE GOALS WORK-DIRECTORY
# Prints one line a goal ("sign ...: ..., within the goal <= ..." or "..., over the goal ...")
# and exits 0 when every goal is met, 1 when one is missed or a count fails, 77 (skipped) only
# where valgrind is missing.
set -eu
export LC_ALL=C  # awk reads and prints numbers with a decimal point
bench=$1 library=$2 key=$3 goals=$4 work=$5
counter=$(cd "$(dirname "$0")/../../bench" && pwd)/count_calls.sh
command -v valgrind >/dev/null 2>&1 || { echo "skipped: valgrind is not installed"; exit 77; }
rm -rf "$work" && mkdir -p "$work"
cp "$key" "$work/esig2046.dat"

# The counts decide ratios to within 0.1 % at these numbers of calls (verify draws nothing, so its
# count repeats to the instruction but for the allocator's own work).
"$counter" "$bench" "$library" "$work" sign=2000 floor_sign=2000 verify=100 floor_verify=100 \
    >"$work/counts" || { echo "a count failed"; exit 1; }

# The rows of the goals table whose figures are all counted here: | figure | this | against |
# goal | why |, `against` empty for an absolute budget.
awk -F'|' -v counts="$work/counts" '
    function trim(s) { gsub(/^[ \t]+|[ \t]+$/, "", s); return s }
    BEGIN { while ((getline line < counts) > 0) { split(line, f, " "); ir[f[1]] = f[2] } }
    /^## / { in_goals = ($0 == "## Goals"); next }
    !in_goals || !/^\|/ { next }
    {
        this = trim($3); against = trim($4); goal = trim($5)
        if (!(this in ir) || (against != "" && !(against in ir))) next
        what = this; sub(/^ir_/, "", what)
        split(goal, g, " "); op = g[1]; bound = g[2] + 0
        value = against == "" ? ir[this] : ir[this] / ir[against]
        met = op == "<=" ? value <= bound : op == "<" ? value < bound : \
              op == ">=" ? value >= bound : op == ">" ? value > bound : -1
        if (met == -1) { printf "the goal \"%s\" of %s has no operator\n", goal, this; bad = 1; next }
        if (against == "") {
            printf "%s: %d instructions a call, %s the budget %s\n", what, value,
                met ? "within" : "over", goal
        } else {
            printf "%s ÷ its floor: %d ÷ %d instructions a call = %.3f, %s the goal %s\n", what,
                ir[this], ir[against], value, met ? "within" : "over", goal
        }
        judged[what]++
        if (!met) bad = 1
    }
    END {
        for (w in ir) {
            if (w ~ /^ir_floor_/) continue
            sub(/^ir_/, "", w)
            if (judged[w] < 2) { printf "%s lacks its ratio or its budget in the goals\n", w; bad = 1 }
        }
        exit bad
    }' "$goals"
