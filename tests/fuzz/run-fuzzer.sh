#!/usr/bin/env bash
# Runs a libFuzzer target over its committed corpus.
#   replay:  every committed input once.
#   explore: fuzz for SECONDS, starting from the committed corpus; new inputs go to WORK/new,
#            findings to WORK/ (crash-*, timeout-*, oom-*) and fail the run.
# Usage: run-fuzzer.sh replay|explore FUZZER CORPUS WORK SECONDS
set -euo pipefail
mode=$1 fuzzer=$2 corpus=$3 work=$4 seconds=$5
rm -rf "$work" && mkdir -p "$work/new"
cd "$work"
common=(-timeout=5 -rss_limit_mb=2048 -max_len=8192 -artifact_prefix="$work/" -print_final_stats=1)
case "$mode" in
    replay) exec "$fuzzer" "${common[@]}" -runs=0 "$corpus" ;;
    explore) exec "$fuzzer" "${common[@]}" -max_total_time="$seconds" "$work/new" "$corpus" ;;
    *) echo "unknown mode $mode" >&2; exit 2 ;;
esac
