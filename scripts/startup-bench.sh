#!/usr/bin/env bash
# The CPU time (user + system) of a whole JVM process that starts, signs one message and exits:
# with pellacor.jar alone, which extracts its library, and with the library installed (found on
# java.library.path), in pairs run back to back, the order in each pair drawn at random. Prints
# both medians and the median of the pairs' ratios (jar alone / installed).
# Usage: scripts/startup-bench.sh [PAIRS]   (default 30; BUILD and JAVA may name others)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD:-$root/build}
java=${JAVA:-java}
pairs=${1:-30}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 0700 "$work/tmp" "$work/empty"
cat >"$work/FirstSignature.java" <<'EOF'
public class FirstSignature {
    public static void main(String[] args) {
        edu.tarvik.signature.Pellacor.sign(new byte[32]);
    }
}
EOF
javac -d "$work" -cp "$build/pellacor.jar" "$work/FirstSignature.java"
(cd "$work" && "$build/pellacor-keygen" esig2046.dat >/dev/null)
release=$("$java" -XshowSettings:properties -version 2>&1 | sed -n 's/^ *java\.specification\.version = //p')
mapfile -t flags < <("$root/scripts/native-access.sh" "$release")

# CPU seconds of one run; $1 is the library path (empty: the jar must extract its copy).
cpu() {
    local TIMEFORMAT='%3U %3S' times
    times=$( { time (cd "$work" && "$java" "${flags[@]}" -Djava.io.tmpdir="$work/tmp" \
        -Djava.library.path="${1:-$work/empty}" -cp "$build/pellacor.jar:$work" \
        FirstSignature >/dev/null 2>&1) ; } 2>&1 )
    awk '{ printf "%.3f\n", $1 + $2 }' <<<"$times"
}

cpu "" >/dev/null; cpu "$build" >/dev/null   # warm the page cache and the CDS archive
: >"$work/pairs"
for _ in $(seq "$pairs"); do
    if (( RANDOM % 2 )); then alone=$(cpu ""); installed=$(cpu "$build")
    else installed=$(cpu "$build"); alone=$(cpu ""); fi
    echo "$alone $installed" >>"$work/pairs"
done
median() {
    sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
m_alone=$(awk '{ print $1 }' "$work/pairs" | median)
m_installed=$(awk '{ print $2 }' "$work/pairs" | median)
ratio=$(awk '{ print $1 / $2 }' "$work/pairs" | median)
"$java" -version 2>&1 | sed -n 3p
printf 'pairs: %d\njar alone (extracts): %.3f s CPU (median)\ninstalled: %.3f s CPU (median)\n' \
    "$pairs" "$m_alone" "$m_installed"
printf 'ratio (median of pairs): %.2f (goal: at most 1.3)\n' "$ratio"
