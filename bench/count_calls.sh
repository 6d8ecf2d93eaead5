#!/bin/sh
# Instructions a call of the native benchmark's operations (bench/native_bench.cpp), counted
# exactly by callgrind inside counted_calls, after a few uncounted calls: the one counter that the
# performance gate (tests/perf/perf_gate.sh) and scripts/bench.sh both use.
#
# A signature's count moves with how often the scheme draws its random value (it draws again when
# a value does not suit the key: 1.7 draws a signature on average, fewer or more at random), so
# each count is taken at one draw a signature: the inclusive cost of the draws of
# InvertibleESIGNFunction::CalculateRandomizedInverse (Integer::Randomize and the exponentiation
# a_exp_b_mod_c, nine tenths of a draw) is replaced by its mean over one draw. Every other
# instruction counts as it ran, and a call that draws nothing (verify) counts as it ran.
#
# Usage: count_calls.sh NATIVE-BENCH LIBRARY DIRECTORY WHAT=CALLS...
# In DIRECTORY, which must hold esig2046.dat, writes cg.WHAT (the profile) and log.WHAT, and
# prints "ir_WHAT N" for each WHAT (sign, verify, floor_sign, floor_verify). The counts run side
# by side. Exits 1, showing the log of each count that failed, when any did.
set -eu
export LC_ALL=C  # awk reads and prints numbers with a decimal point
bench=$1 library=$2 directory=$3
shift 3
cd "$directory"

count() {  # WHAT CALLS
    valgrind --tool=callgrind --toggle-collect=counted_calls --callgrind-out-file="cg.$1" \
        "$bench" "$library" count "$1" "$2" >"log.$1" 2>&1 || return 1
    awk -v what="$1" -v calls="$2" '
        function named(field,    id) {  # "(12) name" or "(12)": the name, remembered by id
            id = field; sub(/\).*/, ")", id)
            if (field != id) names[id] = substr(field, length(id) + 2)
            return names[id]
        }
        /^fn=/ { caller = named(substr($0, 4)); next }
        /^cfn=/ { callee = named(substr($0, 5)); next }
        /^calls=/ { split(substr($0, 7), c, " "); pending = c[1]; next }
        pending != "" {
            if (caller ~ /^CryptoPP::InvertibleESIGNFunction::CalculateRandomizedInverse\(/) {
                if (callee ~ /^CryptoPP::Integer::Randomize\(CryptoPP::RandomNumberGenerator&, CryptoPP::Integer const&, CryptoPP::Integer const&\)/) {
                    draws += pending; drawn += $2
                } else if (callee ~ /^CryptoPP::a_exp_b_mod_c\(/) {
                    drawn += $2
                }
            }
            pending = ""
        }
        /^summary:/ { total = $2 }
        END {
            if (total == "") { print "no summary in cg." what > "/dev/stderr"; exit 1 }
            one_draw = draws > 0 ? drawn / draws : 0
            printf "ir_%s %.0f\n", what, (total - drawn) / calls + one_draw
        }' "cg.$1" >"ir.$1" 2>>"log.$1"
}

jobs=
for pair in "$@"; do
    count "${pair%%=*}" "${pair#*=}" &
    jobs="$jobs $!:${pair%%=*}"
done
status=0
for job in $jobs; do
    wait "${job%%:*}" || { status=1; echo "counting ${job#*:} failed:"; cat "log.${job#*:}"; }
done
[ "$status" = 0 ] || exit 1
for pair in "$@"; do cat "ir.${pair%%=*}"; done
