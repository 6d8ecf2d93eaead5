#!/usr/bin/env bash
# Builds and runs the benchmarks, then writes docs/benchmarks.md and docs/sign-threads.png.
# Takes a few minutes; run it on an otherwise idle machine.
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

# The plain C++ figures that need no Java rounds beside them.
"$bench" steps >native.txt
"$bench" large >>native.txt
"$bench" threads "$(nproc)" >>native.txt

# Instructions per call, counted by callgrind inside counted_calls only (the first, uncounted call
# seeds the generators). A count repeats closely from run to run, unlike a time; a thousand calls
# average out how often signing redraws its random value.
calls=1000
echo "ir_calls $calls" >>native.txt
for what in sign verify floor-sign floor-verify; do
    valgrind --tool=callgrind --toggle-collect=counted_calls --callgrind-out-file="callgrind.$what" \
        "$bench" count "$what" "$calls" >/dev/null 2>"callgrind.$what.log"
    total=$(awk '/^summary:/ {print $2}' "callgrind.$what")
    echo "ir_${what//-/_} $((total / calls))" >>native.txt
done

java -Djava.library.path="$build" \
    -cp "$build/pellacor.jar:$build/bench/pellacor-bench.jar" \
    edu.tarvik.signature.bench.PellacorBench "$bench" native.txt \
    "$root/bench/previous-figures.txt" "$root/docs/benchmarks.md" threads.dat

gnuplot <<GNUPLOT
set terminal pngcairo size 800,500 font ",11"
set output "$root/docs/sign-threads.png"
set title "Pellacor sign throughput (2046-bit key, 32-byte message)"
set xlabel "threads"
set ylabel "signatures per second"
set key left top
set grid
set yrange [0:*]
plot "threads.dat" using 1:2 with linespoints lw 2 pt 7 title "Pellacor sign", \
     "threads.dat" using 1:4 with linespoints lw 1 pt 5 title "machine's ceiling (busy work sharing nothing)", \
     "threads.dat" using 1:5 with lines lw 2 dt 3 lc rgb "#505050" title "goal: 0.85 × the ceiling", \
     "threads.dat" using 1:3 with lines dt 2 title "linear from 1 thread"
GNUPLOT
echo "wrote $root/docs/benchmarks.md and $root/docs/sign-threads.png"
