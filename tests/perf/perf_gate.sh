#!/bin/sh
# The performance gate: instructions per call of a library's sign and verify entry points against
# their floors (bench/native_bench.cpp), counted exactly by callgrind inside counted_calls, after a
# few uncounted calls. Fails when sign costs more than 1.13 times its floor (the plain signing
# steps, SignMessage alone: the room is the check of every signature before it is returned) or
# verify more than 1.01 times its floor. A signature's count moves with how often the scheme
# redraws its random value, so sign is averaged over many calls; verify's count is steady.
#
# Usage: perf_gate.sh NATIVE-BENCH LIBRARY KEYGEN WORK-DIRECTORY
# Skips (77) where valgrind is missing.
set -eu
export LC_ALL=C  # awk reads and prints numbers with a decimal point
bench=$1 library=$2 keygen=$3 work=$4
command -v valgrind >/dev/null 2>&1 || { echo "skipped: valgrind is not installed"; exit 77; }
rm -rf "$work" && mkdir -p "$work" && cd "$work"
"$keygen" esig2046.dat >/dev/null

count() {  # WHAT CALLS: writes the instructions per call of WHAT to ir.WHAT
    valgrind --tool=callgrind --toggle-collect=counted_calls --callgrind-out-file="cg.$1" \
        "$bench" "$library" count "$1" "$2" >"log.$1" 2>&1 || { cat "log.$1"; exit 1; }
    awk -v calls="$2" '/^summary:/ { printf "%.0f\n", $2 / calls }' "cg.$1" >"ir.$1"
}
count sign 600 & sign=$!
count floor_sign 600 & floor_sign=$!
count verify 40 & verify=$!
count floor_verify 40 & floor_verify=$!
status=0
for job in $sign $floor_sign $verify $floor_verify; do wait "$job" || status=1; done
[ "$status" = 0 ] || { echo "a count failed"; exit 1; }

judge() {  # WHAT LIMIT
    awk -v what="$1" -v limit="$2" -v ir="$(cat "ir.$1")" -v floor="$(cat "ir.floor_$1")" 'BEGIN {
        ratio = ir / floor
        verdict = ratio <= limit ? "within" : "over"
        printf "%s %d instructions a call, its floor %d: %.3f × the floor, %s the limit %.2f ×\n",
            what, ir, floor, ratio, verdict, limit
        exit ratio <= limit ? 0 : 1 }'
}
result=0
judge sign 1.13 || result=1
judge verify 1.01 || result=1
exit $result
