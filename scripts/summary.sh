#!/usr/bin/env bash
# Prints the summary of a test run from the JUnit reports of ctest (--output-junit): each build's
# result, the total, each skipped test with its reason (its last "SKIPPED: REASON" or "skipped:
# REASON" line, else the last line it printed), and the steps that passing tests skipped inside:
# a script's "skipped: ..." lines, JUnit's skipped [S] and aborted [A] tests (ASCII or Unicode
# tree), GoogleTest's [  SKIPPED ] cases with the message GTEST_SKIP gave.
# Usage: summary.sh NAME=REPORT... (REPORT a file, or a result such as "build failed")
# Fails when a build has no report, or a report holds a failed test.
set -uo pipefail
status=0 line=() skips=() steps=() totals=(0 0 0)
for entry in "$@"; do
    name=${entry%%=*} report=${entry#*=}
    [ -f "$report" ] || [[ $report != /* ]] || report="ctest wrote no report $report"
    if [ ! -f "$report" ]; then line+=("$name: $report") status=1 && continue; fi
    mapfile -t out < <(awk -v build="$name" '
        function text(s) { gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s)
                           gsub(/&apos;/, "\047", s); gsub(/&amp;/, "\\&", s); return s }
        /^\t<testcase / { match($0, /name="[^"]*"/); test = text(substr($0, RSTART + 6, RLENGTH - 7))
            match($0, /status="[^"]*"/); state = substr($0, RSTART + 8, RLENGTH - 9)
            reason = ""; last = ""; n = 0; gskip = 0; next }
        /^\t\t<skipped message="SKIP/ { state = "skipped"; next }
        /^\t\t<system-out>/ { inside = 1; sub(/^\t\t<system-out>/, "") }
        inside { done = sub(/<\/system-out>$/, ""); l = text($0); sub(/[[:space:]]+$/, "", l)
            if (l != "") last = l
            if (l ~ /^(SKIPPED|[Ss]kipped):/) { reason = l; found[++n] = l }
            else if (l ~ / \[[AS]\] / || l ~ / (↷|■) /) { sub(/^[-|+\047 ├─└│]*/, "", l); found[++n] = l }
            else if (l ~ /: Skipped$/) gskip = 1
            else if (gskip && l != "") { gmsg = l; gskip = 0 }
            if (l ~ /^\[  SKIPPED \] [^ ]+ \([0-9]+ ms\)$/) { sub(/ \([0-9]+ ms\)$/, "", l); found[++n] = l ": " gmsg }
            if (!done) next
            inside = 0 }
        /^\t<\/testcase>/ { if (state == "run") { passed++; for (i = 1; i <= n; i++) print "step\t" build ": " test ": " found[i] }
            else if (state == "skipped") { skipped++; sub(/^(SKIPPED|[Ss]kipped): /, "", reason)
                print "skip\t" build ": " test ": " (reason != "" ? reason : (last != "" ? last : "no reason printed")) }
            else if (state != "disabled") failed++ }
        END { printf "count\t%d %d %d\n", passed, failed, skipped }' "$report")
    for o in "${out[@]}"; do
        case $o in
            count*) read -r p f s <<<"${o#count	}" ;;
            skip*) skips+=("  ${o#skip	}") ;;
            step*) steps+=("  ${o#step	}") ;;
        esac
    done
    line+=("$name: $p passed, $f failed$([ "$s" -eq 0 ] || echo ", $s skipped")")
    totals=($((totals[0] + p)) $((totals[1] + f)) $((totals[2] + s)))
    [ "$f" -eq 0 ] || status=1
done
(IFS=';' && echo "${line[*]}") | sed 's/;/; /g'
echo "total: ${totals[0]} passed, ${totals[1]} failed, ${totals[2]} skipped"
[ ${#skips[@]} -eq 0 ] || { echo "skipped tests:"; printf '%s\n' "${skips[@]}" | sort; }
[ ${#steps[@]} -eq 0 ] || { echo "steps skipped inside passing tests: ${#steps[@]}"; printf '%s\n' "${steps[@]}"; }
exit "$status"
