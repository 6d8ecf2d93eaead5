#!/usr/bin/env bash
# scripts/platforms.sh, the scripts' reader of cmake/platforms.txt: --cross gives every row but
# this machine's own, --of finds a row by any of its names and fails for none, and a bad row or
# field is refused.
# Usage: platforms_test.sh PLATFORMS-SH SCRATCH
set -uo pipefail
reader=$1
scratch=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
rm -rf "$scratch" && mkdir -p "$scratch/scripts" "$scratch/cmake" || exit 2
cp "$reader" "$scratch/scripts/platforms.sh" || exit 2
own=$(dpkg --print-architecture)
cat >"$scratch/cmake/platforms.txt" <<TABLE
# platform  os.arch  debian  multiarch  oldest glibc
linux-own   own      $own    own-linux-gnu    2.17
linux-one   one      deb1    one-linux-gnu    2.17
linux-two   two      deb2    two-linux-gnu    2.4
TABLE
platforms=$scratch/scripts/platforms.sh

[ "$("$platforms" --cross arch debian | tr '\n' ' ')" = "one deb1 two deb2 " ] ||
    fail "--cross is not every row but this machine's ($own): $("$platforms" --cross arch debian)"
[ "$("$platforms" platform | tr '\n' ' ')" = "linux-own linux-one linux-two " ] || fail "not every row: $("$platforms" platform)"
for name in two linux-two deb2; do
    [ "$("$platforms" --of "$name" multiarch glibc)" = "two-linux-gnu 2.4" ] || fail "--of $name: $("$platforms" --of "$name" multiarch glibc)"
done
"$platforms" --of three arch >/dev/null 2>&1; [ $? -eq 1 ] || fail "--of a platform the table lacks does not exit 1"
"$platforms" --of two color >/dev/null 2>&1; [ $? -eq 2 ] || fail "an unknown field does not exit 2"
echo "linux-bad bad deb3" >>"$scratch/cmake/platforms.txt"
"$platforms" arch >/dev/null 2>&1; [ $? -eq 2 ] || fail "a row of three fields is not refused"

[ "$failures" -eq 0 ] || { echo "$failures check(s) of platforms.sh failed"; exit 1; }
echo "platforms.sh reads the table: --cross, --of, its fields and its rows"
