#!/usr/bin/env bash
# pellacor-keygen: the key file it writes, its refusal to overwrite, its refusal of factorable
# moduli, what --force keeps of the file it replaces, symbolic links, the directory sync, and its
# usage errors. The ownership cases need root; strace (scripts/setup.sh) watches the syncs.
# Usage: keygen_test.sh PATH-TO-pellacor-keygen SCRATCH-DIR
set -uo pipefail
keygen=$1
scratch=$2
rm -rf "$scratch" && mkdir -p "$scratch" && cd "$scratch" || exit 2
failures=0
# Under an emulator (a cross build's tests), strace would watch the emulator, not the key tool.
emulated=${PELLACOR_EMULATED:-}
# traced TRACE-FILE SYSCALLS COMMAND...: runs COMMAND, under strace when it can see the tool.
traced() {
    local out=$1 calls=$2
    shift 2
    if [ -n "$emulated" ]; then
        "$@"
    else
        strace -f -e trace="$calls" -o "$out" "$@"
    fi
}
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

# Sizes: below 1536 bits only with the flag that says the key is for tests; the bound itself and
# the default without it.
mkdir sizes
for case in "96 --insecure-test-key" "1023 --insecure-test-key" "1533 --insecure-test-key" "1536" \
    "3072"; do
    read -r bits flag <<<"$case"
    "$keygen" --bits "$bits" ${flag:+"$flag"} "sizes/$bits.dat" 2>err.txt ||
        fail "--bits $case exited $?: $(cat err.txt)"
    [ "$(modulus_bits "sizes/$bits.dat")" = "$bits" ] ||
        fail "--bits $case gave $(modulus_bits "sizes/$bits.dat") bits"
done

# Wrong usage, factorable moduli and an empty PATH included: exit 2 with a usage line, no file.
mkdir usage
cd usage || exit 2
# Each case is a shell word list, so '' stands for an empty argument.
for case in "--bits 1000" "--bits" "--bits abc" "--bits -3" "--bits 3" "--bits 16386" \
    "--frobnicate" "a.dat b.dat" "''" "--force ''" "--bits 96" "--bits 1533 --force k.dat" \
    "--bits=1023"; do
    eval "args=($case)"
    "$keygen" "${args[@]}" >../out.txt 2>&1
    status=$?
    [ "$status" = 2 ] || fail "'$case' exited $status, not 2"
    grep -q usage ../out.txt || fail "'$case' printed no usage: $(cat ../out.txt)"
    [ -z "$(ls -A)" ] || fail "'$case' left files: $(ls -A)"
    find . -mindepth 1 -delete
done
cd .. || exit 2
"$keygen" --help | grep -q -- --insecure-test-key || fail "--help does not name --insecure-test-key"

"$keygen" /nonexistent-dir/key.dat 2>/dev/null && fail "writing into a missing directory succeeded"

# A symbolic link at PATH: refused without --force, even dangling; with it the link itself is
# replaced by the new key, as mv would do, and the file it pointed to keeps its content.
mkdir links
echo "not a key" >links/target.dat
ln -s target.dat links/key.dat
ln -s missing.dat links/dangling.dat
for name in key.dat dangling.dat; do
    "$keygen" --bits 96 --insecure-test-key "links/$name" 2>/dev/null &&
        fail "a link at PATH ($name) was replaced without --force"
    [ -L "links/$name" ] || fail "the link $name was changed without --force"
done
for name in key.dat dangling.dat; do
    "$keygen" --force --bits 96 --insecure-test-key "links/$name" || fail "--force over link $name exited $?"
    if [ -L "links/$name" ] || [ ! -f "links/$name" ]; then
        fail "--force left $name a link, not a file"
    else
        [ "$(modulus_bits "links/$name")" = 96 ] || fail "$name after --force holds no 96-bit key"
    fi
done
[ "$(cat links/target.dat)" = "not a key" ] || fail "--force over a link changed its target"
[ ! -e links/missing.dat ] || fail "--force over a dangling link created its target"

# --force keeps the owner, group and mode of the file it replaces (through a link: of its
# target), and sets them on the temporary file before the rename, so that the key never has
# other attributes at PATH. Giving a file away needs root.
if [ "$(id -u)" = 0 ]; then
    mkdir owners
    echo old >owners/plain.dat
    echo old >owners/target.dat
    ln -s target.dat owners/linked.dat
    chown 65534:65534 owners/plain.dat owners/target.dat
    chmod 0640 owners/plain.dat
    chmod 0604 owners/target.dat
    for case in "plain.dat 65534:65534:640" "linked.dat 65534:65534:604"; do
        read -r name expected <<<"$case"
        traced "owners/$name.trace" fchown,fchmod,rename \
            "$keygen" --force --bits 96 --insecure-test-key "owners/$name" 2>err.txt ||
            fail "--force over $name exited $?"
        got=$(stat -c %u:%g:%a "owners/$name")
        [ "$got" = "$expected" ] || fail "--force over $name gave $got, not $expected"
        [ -s err.txt ] && fail "--force over $name as root warned: $(cat err.txt)"
        [ -n "$emulated" ] && continue
        grep -q '^[0-9]* *fchown(' "owners/$name.trace" && grep -q '^[0-9]* *fchmod(' "owners/$name.trace" &&
            awk '/ rename\(/ { renamed = 1 } /fch(own|mod)\(/ && renamed { late = 1 } END { exit !(renamed && !late) }' \
                "owners/$name.trace" ||
            fail "--force over $name did not fchown and fchmod the temporary before the rename"
    done

    # A process that may not give the file away keeps what it may, drops the group's bits meant for
    # a group it could not keep, and says so.
    mkdir -m 0777 unowned
    echo old >unowned/key.dat
    chmod 0640 unowned/key.dat
    setpriv --reuid=65534 --regid=65534 --clear-groups \
        "$keygen" --force --bits 96 --insecure-test-key unowned/key.dat 2>err.txt ||
        fail "--force by another user exited $?"
    got=$(stat -c %u:%g:%a unowned/key.dat)
    [ "$got" = 65534:65534:600 ] || fail "--force by another user gave $got, not 65534:65534:600"
    grep -q 'warning: .*owner 0:0' err.txt || fail "no warning that the owner was not kept: $(cat err.txt)"
else
    echo "skipped: the --force ownership cases need root"
fi

# The directory is synced after the new name is linked or renamed into it (else a crash can lose
# the name); watched with strace, since nothing else can see it.
mkdir synced
[ -n "$emulated" ] && echo "skipped: strace cannot follow a key tool run by an emulator"
for mode in "" --force; do
    [ -n "$emulated" ] && break
    strace -f -e trace=openat,fsync,fdatasync,link,rename -o synced/trace.txt \
        "$keygen" $mode --bits 96 --insecure-test-key synced/key.dat 2>err.txt ||
        fail "keygen ${mode:-without --force} under strace exited $?: $(cat err.txt)"
    awk '
        / (link|rename)\(.*"synced\/key.dat"\) = 0/ { placed = 1 }
        placed && /openat\(AT_FDCWD, "synced", .*O_DIRECTORY/ { split($0, r, "= "); dir = r[2] + 0 }
        placed && dir && $0 ~ "(fsync|fdatasync)\\(" dir "\\) += 0" { synced = 1 }
        END { exit !synced }' synced/trace.txt ||
        fail "keygen ${mode:-without --force} did not sync the directory after placing the key"
done

leftovers=$(find . -name '.pellacor-keygen-*')
[ -z "$leftovers" ] || fail "temporary files left behind: $leftovers"

if [ "$failures" -ne 0 ]; then
    echo "$failures keygen check(s) failed"
    exit 1
fi
echo "keygen checks passed"
