#!/usr/bin/env bash
# pellacor-keygen: the key file it writes, its refusal to overwrite, and its usage errors.
# Usage: keygen_test.sh PATH-TO-pellacor-keygen SCRATCH-DIR
set -uo pipefail
keygen=$1
scratch=$2
rm -rf "$scratch" && mkdir -p "$scratch" && cd "$scratch" || exit 2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Modulus bit length of a key file: the first INTEGER inside the SEQUENCE.
modulus_bits() {
    local hex i n k first bits
    hex=$(tr -dc '0-9A-Fa-f' <"$1")
    byte() { echo $((16#${hex:2*$1:2})); }
    i=1
    n=$(byte $i)
    i=$((i + 1 + (n & 0x80 ? n & 0x7f : 0)))  # past the SEQUENCE length
    i=$((i + 1))                              # past the INTEGER tag
    n=$(byte $i)
    i=$((i + 1))
    if ((n & 0x80)); then
        k=$((n & 0x7f)); n=0
        for ((; k > 0; k--, i++)); do n=$((n * 256 + $(byte $i))); done
    fi
    while (($(byte $i) == 0)); do i=$((i + 1)); n=$((n - 1)); done
    first=$(byte $i)
    bits=$(((n - 1) * 8))
    while ((first > 0)); do bits=$((bits + 1)); first=$((first >> 1)); done
    echo "$bits"
}

# The default: esig2046.dat in the working directory, mode 0600, a 2046-bit modulus.
"$keygen" || fail "default run exited $?"
[ -f esig2046.dat ] || fail "no esig2046.dat in the working directory"
[ "$(stat -c %a esig2046.dat)" = 600 ] || fail "mode is $(stat -c %a esig2046.dat), not 600"
[ "$(modulus_bits esig2046.dat)" = 2046 ] || fail "modulus has $(modulus_bits esig2046.dat) bits"
grep -q -v -E '^[0-9A-F]*$' esig2046.dat && fail "key file is not one line of hexadecimal"

# Never overwritten without --force; replaced with it.
before=$(cat esig2046.dat)
"$keygen" 2>err.txt && fail "overwrote an existing key without --force"
grep -q -- --force err.txt || fail "refusal does not mention --force: $(cat err.txt)"
[ "$(cat esig2046.dat)" = "$before" ] || fail "existing key changed without --force"
"$keygen" --force || fail "--force exited $?"
[ "$(cat esig2046.dat)" != "$before" ] || fail "--force did not replace the key"
[ "$(stat -c %a esig2046.dat)" = 600 ] || fail "mode after --force is not 600"

# Other sizes and paths.
mkdir sub
"$keygen" --bits 1023 sub/small.dat || fail "--bits 1023 exited $?"
[ "$(modulus_bits sub/small.dat)" = 1023 ] || fail "1023-bit key has $(modulus_bits sub/small.dat) bits"

# Wrong usage: a message and a non-zero exit, and no file left behind.
for args in "--bits 1000" "--bits" "--bits abc" "--bits -3" "--bits 3" "--frobnicate" "a.dat b.dat"; do
    # shellcheck disable=SC2086
    "$keygen" $args >out.txt 2>&1
    status=$?
    [ "$status" -ne 0 ] || fail "'$args' exited 0"
    grep -q usage out.txt || fail "'$args' printed no usage: $(cat out.txt)"
done
"$keygen" /nonexistent-dir/key.dat 2>/dev/null && fail "writing into a missing directory succeeded"
leftovers=$(find . -name '.pellacor-keygen-*')
[ -z "$leftovers" ] || fail "temporary files left behind: $leftovers"

if [ "$failures" -ne 0 ]; then
    echo "$failures keygen check(s) failed"
    exit 1
fi
echo "keygen checks passed"
