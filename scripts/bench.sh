#!/usr/bin/env bash
# Builds and runs the benchmarks, then writes docs/benchmarks.md, docs/sign-threads.png and
# docs/benchmark-figures.txt (this report's figures, which the next one is compared with), judged
# against docs/benchmark-goals.md. Takes about ten minutes; an idle machine gives steadier times.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${PELLACOR_BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
"$root/scripts/build.sh"

work=$build/bench-run
rm -rf "$work" && mkdir -p "$work"
cd "$work"
"$build/pellacor-keygen" esig2046.dat
bench=$build/bench/pellacor-native-bench

# The plain C++ figures that need no Java beside them, repetitions in random order.
"$bench" --benchmark_filter='^(floor_read|library_read|hex|ber|key_check|floor_load|sign_message|verify_message|large_sign|large_floor|sha1|threads_.*)(/|$)' \
    --benchmark_repetitions=5 --benchmark_enable_random_interleaving >native.txt

# Instructions per call, counted by callgrind inside counted_calls only (the first, uncounted call
# seeds the generators). A count repeats closely from run to run, unlike a time; ten thousand calls
# average out how often signing redraws its random value.
calls=10000
echo "callgrind_count $calls" >>native.txt
echo "@commit $(git -C "$root" rev-parse --short HEAD)" >>native.txt
for what in sign verify floor_sign floor_verify; do
    valgrind --tool=callgrind --toggle-collect=counted_calls --callgrind-out-file="callgrind.$what" \
        "$bench" count "$what" "$calls" >/dev/null 2>"callgrind.$what.log"
    total=$(awk '/^summary:/ {print $2}' "callgrind.$what")
    echo "ir_$what $((total / calls))" >>native.txt
done

java -Djava.library.path="$build" \
    -cp "$build/pellacor.jar:$build/bench/pellacor-bench.jar" \
    edu.tarvik.signature.bench.PellacorBench measure "$bench" native.txt
java -cp "$build/bench/pellacor-bench.jar" edu.tarvik.signature.bench.PellacorBench report \
    native.txt "$root/docs/benchmark-goals.md" "$root/bench/report.md" \
    "$root/docs/benchmark-figures.txt" "$root/docs/benchmarks.md" threads.dat

goal=$(awk -F'|' '/java_ceiling_/ {gsub(/[^0-9.]/, "", $5); print $5}' "$root/docs/benchmark-goals.md")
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
     "threads.dat" using 1:5 with lines lw 2 dt 3 lc rgb "#505050" title "goal: $goal × the ceiling", \
     "threads.dat" using 1:3 with lines dt 2 title "linear from 1 thread"
GNUPLOT
echo "wrote $root/docs/benchmarks.md and $root/docs/sign-threads.png"
