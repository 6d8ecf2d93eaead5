#!/usr/bin/env bash
# The manual page of pellacor-keygen describes every option that its --help lists.
# Usage: manpage_test.sh PATH-TO-pellacor-keygen PATH-TO-pellacor-keygen.1
set -uo pipefail
keygen=$1
page=$2
options=$("$keygen" --help 2>&1 | grep -o -E '(^|[ [])--?[a-zA-Z][a-zA-Z0-9-]*' | tr -d ' [' | sort -u)
[ -n "$options" ] || { echo "FAIL: pellacor-keygen --help lists no option"; exit 1; }
text=$(MANWIDTH=200 man -P cat -l "$page" 2>/dev/null | col -b)
missing=0
for option in $options; do
    if ! grep -q -E -- "(^|[ ,])$option([ ,=]|$)" <<<"$text"; then
        echo "FAIL: $page does not describe $option"
        missing=$((missing + 1))
    fi
done
[ "$missing" -eq 0 ] || exit 1
echo "the manual page describes every option of pellacor-keygen:" $options
