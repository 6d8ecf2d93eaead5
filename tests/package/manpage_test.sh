#!/usr/bin/env bash
# The manual page of pellacor-keygen describes every option that its --help lists, each under a
# heading of its own in OPTIONS (a mention elsewhere is not a description), and --version prints
# the version in the form "pellacor-keygen X.Y.Z".
# Usage: manpage_test.sh PATH-TO-pellacor-keygen PATH-TO-pellacor-keygen.1
set -uo pipefail
keygen=$1
page=$2
options=$("$keygen" --help 2>&1 | grep -o -E '(^|[ [])--?[a-zA-Z][a-zA-Z0-9-]*' | tr -d ' [' | sort -u)
[ -n "$options" ] || { echo "FAIL: pellacor-keygen --help lists no option"; exit 1; }
text=$(MANWIDTH=200 man -P cat -l "$page" 2>/dev/null | col -b)
# The headings of OPTIONS: its lines indented as a section's first level, e.g. "-h, --help".
headings=$(sed -n '/^OPTIONS/,/^[A-Z]/p' <<<"$text" | grep -E '^ {7}-')
failures=0
for option in $options; do
    if ! grep -q -E -- "(^|[ ,])$option([ ,=]|$)" <<<"$headings"; then
        echo "FAIL: $page has no heading for $option in OPTIONS"
        failures=$((failures + 1))
    fi
done
version=$("$keygen" --version 2>&1)
if ! [[ "$version" =~ ^pellacor-keygen\ [0-9]+\.[0-9]+\.[0-9]+$ ]]; then
    echo "FAIL: pellacor-keygen --version printed '$version'"
    failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] || exit 1
echo "the manual page describes every option of pellacor-keygen:" $options
