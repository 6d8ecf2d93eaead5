#!/usr/bin/env bash
# Builds and runs the benchmarks, then writes docs/benchmarks.md (keeping its "## Start-up"
# section), docs/sign-threads.png and docs/benchmark-figures.txt (this report's figures, which the
# next one is compared with), judged against docs/benchmark-goals.md. Takes about three minutes; an
# idle machine gives steadier times, while the instruction counts do not depend on its load.
set -euo pipefail
export LC_ALL=C  # awk reads and prints numbers with a decimal point
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${PELLACOR_BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
"$root/scripts/build.sh"

work=$build/bench-run
rm -rf "$work" && mkdir -p "$work"
cd "$work"
# The committed key of the performance gate, so that the counts meet the same budgets.
cp "$root/tests/fuzz/corpus/key_file/key-2046-one-line" esig2046.dat
bench=$build/bench/pellacor-native-bench
library=$build/libPellacor.so

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# Every native benchmark, repetitions in random order.
"$bench" "$library" --benchmark_repetitions=5 --benchmark_enable_random_interleaving >figures.txt

# Instructions a call, counted as the performance gate counts them (bench/count_calls.sh: a
# signature at one draw of the scheme's random value). The fault check is the inclusive count of
# signing's own `verifies`, SignMessage the floor's, both as they ran.
"$root/bench/count_calls.sh" "$bench" "$library" "$work" sign=2000 floor_sign=2000 verify=100 \
    floor_verify=100 >>figures.txt
inclusive() {  # NAME FILE CALLS TEXT: the inclusive count a call of the function whose name has TEXT
    callgrind_annotate --inclusive=yes --threshold=100 "$2" |
        awk -v name="$1" -v calls="$3" -v text="$4" \
            '!found && index($0, text) { found = 1; gsub(",", "", $1); printf "%s %.0f\n", name, $1 / calls }
             END { if (!found) { print "no function named " text " in the profile" >"/dev/stderr"; exit 1 } }'
}
inclusive ir_fault_check cg.sign 2000 "::verifies(" >>figures.txt
inclusive ir_sign_message cg.floor_sign 2000 "PK_Signer::SignMessage(" >>figures.txt

java -Djava.library.path="$build" -cp "$build/pellacor.jar:$build/bench/pellacor-bench.jar" \
    edu.tarvik.signature.bench.PellacorBench measure "$bench" "$library" figures.txt
{
    echo "@date $(date -u +%F)"
    echo "@commit $(git -C "$root" rev-parse --short HEAD)"
    echo "@cpu $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo), $(nproc) cores"
    echo "@load $load_before before the run and $(cut -d' ' -f1-3 /proc/loadavg) after it"
} >>figures.txt
java -cp "$build/bench/pellacor-bench.jar" edu.tarvik.signature.bench.PellacorBench report \
    figures.txt "$root/docs/benchmark-goals.md" "$root/docs/benchmark-figures.txt" \
    "$root/docs/benchmarks.md"

# The chart's data: threads, signatures a second, linear from one thread, the machine's ceiling.
awk '{ v[$1] = $2 } END {
    one = v["java_sign_per_s_1"]
    printf "1 %.1f %.1f %.1f\n", one, one, one
    for (t = 2; t <= 4096; t++) if (("java_ceiling_" t) in v)
        printf "%d %.1f %.1f %.1f\n", t, v["java_sign_per_s_" t], one * t, one * v["java_ceiling_" t]
}' "$root/docs/benchmark-figures.txt" >threads.dat

gnuplot <<GNUPLOT
set terminal pngcairo size 800,500 font ",11"
set output "$root/docs/sign-threads.png"
set title "Pellacor sign throughput from Java (2046-bit key, 32-byte message)"
set xlabel "threads"
set ylabel "signatures per second"
set key left top
set grid
set yrange [0:*]
plot "threads.dat" using 1:2 with linespoints lw 2 pt 7 title "Pellacor sign", \
     "threads.dat" using 1:4 with linespoints lw 1 pt 5 title "machine's ceiling (busy work sharing nothing)", \
     "threads.dat" using 1:3 with lines dt 2 title "linear from 1 thread"
GNUPLOT
echo "wrote $root/docs/benchmarks.md and $root/docs/sign-threads.png"
