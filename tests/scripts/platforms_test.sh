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
# platform  os.arch  debian  multiarch      tools          runner  suite     jdk  glibc
linux-own   own      $own    own-linux-gnu  own-linux-gnu  own     bookworm  17   2.17
linux-one   one      deb1    one-linux-gnu  one-linux-gnu  one     bookworm  17   2.17
linux-two   two,2    deb2    two-linux-gnu  tw0-linux-gnu  native  trixie    21   2.4
TABLE
platforms=$scratch/scripts/platforms.sh

[ "$("$platforms" --cross arch debian | tr '\n' ' ')" = "one deb1 two deb2 " ] ||
    fail "--cross is not every row but this machine's ($own): $("$platforms" --cross arch debian)"
[ "$("$platforms" platform | tr '\n' ' ')" = "linux-own linux-one linux-two " ] || fail "not every row: $("$platforms" platform)"
for name in two linux-two deb2 2; do
    [ "$("$platforms" --of "$name" multiarch glibc)" = "two-linux-gnu 2.4" ] || fail "--of $name: $("$platforms" --of "$name" multiarch glibc)"
done
[ "$("$platforms" --of two os.arch tools runner suite jdk)" = "two,2 tw0-linux-gnu native trixie 21" ] ||
    fail "the columns of a row: $("$platforms" --of two os.arch tools runner suite jdk)"
for name in three tw wo, ,2 linux; do
    "$platforms" --of "$name" arch >/dev/null 2>&1; [ $? -eq 1 ] || fail "--of $name, a platform the table lacks, does not exit 1"
done
"$platforms" --of two color >/dev/null 2>&1; [ $? -eq 2 ] || fail "an unknown field does not exit 2"
cp "$scratch/cmake/platforms.txt" "$scratch/table"
echo "linux-bad bad deb3" >>"$scratch/cmake/platforms.txt"
"$platforms" arch >/dev/null 2>&1; [ $? -eq 2 ] || fail "a row of three fields is not refused"
cp "$scratch/table" "$scratch/cmake/platforms.txt"
echo "linux-bad bad deb3 m t r s 17 2.17 extra" >>"$scratch/cmake/platforms.txt"
"$platforms" arch >/dev/null 2>&1; [ $? -eq 2 ] || fail "a row of ten fields is not refused"

[ "$failures" -eq 0 ] || { echo "$failures check(s) of platforms.sh failed"; exit 1; }
echo "platforms.sh reads the table: --cross, --of, its fields and its rows"
