#!/usr/bin/env bash
# pellacor-keygen: the key file it writes, its refusal to overwrite, its refusal of factorable
# moduli and of what the library would refuse, the owner, group and mode of the new key (a table:
# --force, symbolic links, --owner), the directories it accepts, the order of its steps on disk,
# its usage errors, its refusal of a random source that is not the kernel's, and a file swapped in
# at the temporary name (preloaded SWAP-HOOK, keygen_swap.c). The rows about other owners and the
# random source need root and uid 65534, and are skipped with their reason without root; strace
# (scripts/setup.sh) watches the order of the system calls, and openssl asn1parse reads the DER.
# Usage: keygen_test.sh PATH-TO-pellacor-keygen SCRATCH-DIR [SWAP-HOOK]
# Under an emulator: PELLACOR_EMULATED=1, and PELLACOR_KEYGEN_PROGRAM (the program itself),
# PELLACOR_QEMU and PELLACOR_SYSROOT (the emulator and its -L root) for the rows of another uid.
set -uo pipefail
keygen=$1
scratch=$2
swap_hook=${3:-}
# The directory rules refuse a group-writable directory; the test's own must not be one.
umask 022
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

# The key files' DER is read by openssl asn1parse, a reader that owes nothing to this project.
if ! command -v openssl >/dev/null; then
    echo "skipped: openssl is missing, which reads the DER of the keys (scripts/setup.sh installs it)"
    exit 77
fi
# integer FILE N: the hexadecimal digits (upper case, without leading zero bytes) of the Nth
# INTEGER (0 for n, 1 for e) of the file's DER, read as hexadecimal text; empty when it has none.
integer() {
    local hex
    hex=$(tr -dc '0-9A-Fa-f' <"$1")
    printf '%b' "$(sed 's/../\\x&/g' <<<"$hex")" | openssl asn1parse -inform DER 2>/dev/null |
        awk -v want="$2" '/prim: INTEGER/ { if (n++ == want) { sub(/.*:/, ""); print; exit } }'
}

# Modulus bit length of a key file.
modulus_bits() {
    local n first bits
    n=$(integer "$1" 0)
    [ -n "$n" ] || { echo none; return; }
    first=$((16#${n:0:2}))
    bits=$(((${#n} / 2 - 1) * 8))
    while ((first > 0)); do bits=$((bits + 1)); first=$((first >> 1)); done
    echo "$bits"
}

# The default: esig2046.dat in the working directory, mode 0600, a 2046-bit modulus.
"$keygen" || fail "default run exited $?"
[ -f esig2046.dat ] || fail "no esig2046.dat in the working directory"
[ "$(stat -c %a esig2046.dat)" = 600 ] || fail "mode is $(stat -c %a esig2046.dat), not 600"
[ "$(modulus_bits esig2046.dat)" = 2046 ] || fail "modulus has $(modulus_bits esig2046.dat) bits"
grep -q -v -E '^[0-9A-F]*$' esig2046.dat && fail "key file is not one line of hexadecimal"
# The library refuses a public exponent above 2^32: the dependency's choice must stay below it.
e=$(integer esig2046.dat 1)
{ [ -n "$e" ] && [ "${#e}" -le 10 ] && (( 16#$e <= 1 << 32 )); } ||
    fail "the public exponent is ${e:-missing}, above 2^32"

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

# Wrong usage, factorable moduli, sizes the dependency or the library would refuse and an empty
# PATH included: exit 2 with a usage line, at once (the time limit: a size let through would start
# a key of that size), no file. Sizes with --insecure-test-key are refused by the size rule alone.
mkdir usage
cd usage || exit 2
# Each case is a shell word list, so '' stands for an empty argument.
for case in "--bits 1000" "--bits" "--bits abc" "--bits -3" "--bits 3" "--bits 16386" \
    "--frobnicate" "a.dat b.dat" "''" "--force ''" "--bits 96" "--bits 1533 --force k.dat" \
    "--bits=1023" "--bits 3 --insecure-test-key" "--bits 21 --insecure-test-key" \
    "--bits 1000 --insecure-test-key" "--bits 16385 --insecure-test-key" \
    "--bits 16386 --insecure-test-key" "--bits 99999999999999999999 --insecure-test-key" \
    "--insecure-test-key --bits=16389" "--owner" "-x" "--force=yes" "--help=me"; do
    eval "args=($case)"
    timeout 60 "$keygen" "${args[@]}" >../out.txt 2>&1
    status=$?
    [ "$status" = 2 ] || fail "'$case' exited $status, not 2"
    grep -q usage ../out.txt || fail "'$case' printed no usage: $(cat ../out.txt)"
    [ -z "$(ls -A)" ] || fail "'$case' left files: $(ls -A)"
    find . -mindepth 1 -delete
done
cd .. || exit 2
said=$("$keygen" --bits 16383 --insecure-test-key --frobnicate 2>&1)
grep -q 'unknown option --frobnicate' <<<"$said" || fail "an unknown option is not named: $said"
said=$("$keygen" --bits 16386 2>&1)
grep -q 'refuses a modulus above 16384 bits' <<<"$said" ||
    fail "a modulus above the library's bound is not refused as such: $said"

# "--" ends the options, and options may follow PATH, as with any GNU tool.
mkdir options
"$keygen" --bits 96 --insecure-test-key -- options/--force 2>err.txt ||
    fail "'-- options/--force' exited $?: $(cat err.txt)"
[ "$(modulus_bits options/--force)" = 96 ] || fail "'--' did not end the options"
(cd options && "$keygen" -- --bits 2>err.txt) || fail "'-- --bits' exited $?: $(cat err.txt)"
[ "$(modulus_bits options/--bits)" = 2046 ] || fail "'-- --bits' did not write the file --bits"
"$keygen" options/after.dat --bits 96 --insecure-test-key 2>err.txt ||
    fail "an option after PATH: exited $?: $(cat err.txt)"
[ "$(modulus_bits options/after.dat)" = 96 ] || fail "an option after PATH was not taken"

# --help is short and leaves the details to the manual page.
help=$("$keygen" --help) || fail "--help exited $?"
grep -q 'man pellacor-keygen' <<<"$help" || fail "--help does not point to the manual page"
[ "$(wc -l <<<"$help")" -le 20 ] || fail "--help has $(wc -l <<<"$help") lines; the manual page is for details"
grep -q -- --insecure-test-key <<<"$help" || fail "--help does not name --insecure-test-key"

grep -q -- '--owner USER\[:GROUP\]' <<<"$help" || fail "--help does not name --owner"
version=$("$keygen" --version) || fail "--version exited $?"
[[ "$version" =~ ^pellacor-keygen\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version printed '$version'"
[ -z "${PELLACOR_VERSION:-}" ] || [ "$version" = "pellacor-keygen $PELLACOR_VERSION" ] ||
    fail "--version printed '$version', the project is $PELLACOR_VERSION"

# The attributes of the new key, one row per case. Each row runs in a directory of its own, which
# its setup fills (as the test's user); the tool then runs as "me" (the test's user), "nobody"
# (uid 65534, needs root) or "plain" (nobody under root, else the test's user), always with
# --bits 96 --insecure-test-key. After it, k.dat must have the owner, group and mode given
# (me and mine: the test's uid and gid; - for no check), a 96-bit key if the status is 0, and
# everything else in the directory (all of it unless the status is 0) must be as the setup left it.
# Rows of another uid run a copy of the tool in a directory that uid may enter (made below), since
# the build tree may lie in a folder only its owner can enter.
old() { echo old >k.dat && chmod "$1" k.dat; }
nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
attribute_rows='
new|-|me||k.dat|0|me:mine:600|
own 0640 kept|-|me|old 640|--force k.dat|0|me:mine:640|
own 0755 loses execute|-|me|old 755|--force k.dat|0|me:mine:640|
own 0666 loses others|-|me|old 666|--force k.dat|0|me:mine:660|
own 0400 kept|-|me|old 400|--force k.dat|0|me:mine:400|
link to a 0644 file|-|me|echo target >t.dat; chmod 644 t.dat; ln -s t.dat k.dat|--force k.dat|0|me:mine:600|
dangling link|-|me|ln -s missing.dat k.dat|--force k.dat|0|me:mine:600|
fifo|-|me|mkfifo -m 666 k.dat|--force k.dat|0|me:mine:600|
exists without --force|-|me|old 644|k.dat|1|me:mine:644|k\.dat exists; use --force
link without --force|-|me|ln -s missing.dat k.dat|k.dat|1|-|k\.dat exists; use --force
missing directory|-|me||missing/k.dat|1|-|cannot create a file in /.*/rows/missing-directory/missing: No such file
directory at PATH|-|me|mkdir k.dat|--force k.dat|1|-|cannot write /.*/rows/directory-at-PATH/k\.dat: Is a directory
--owner by a plain user|-|plain||--owner 0 k.dat|2|-|--owner is for root only
root keeps another group|root|me|old 640; chgrp 65534 k.dat|--force k.dat|0|0:65534:640|
root refuses a file of another user in a sticky dir|root|me|chmod 1777 .; nobody sh -c "echo old >k.dat; chmod 640 k.dat"|--force k.dat|1|65534:65534:640|refusing to replace /.*/k\.dat: it belongs to .*uid 65534
root refuses the directory of another user|root|me|old 640; chown 65534:65534 k.dat .|--force k.dat|1|65534:65534:640|refusing to write the key into /[^:]*/rows/root-refuses-the-directory-of-another-user: it belongs to nobody \(uid 65534\).*must belong to root, to the user running this tool or to the --owner account
--owner in its own directory|root|me|old 640; chown 65534:65534 k.dat .|--force --owner 65534 k.dat|0|65534:65534:640|
user over a link to root 0644 file|root|nobody|echo target >t.dat; chmod 644 t.dat; ln -s t.dat k.dat; chown -h 65534 k.dat .|--force k.dat|0|65534:65534:600|
user cannot keep the owner|root|nobody|old 640; chmod 1777 .|--force k.dat|1|0:0:640|cannot give the new key to root \(uid 0\) .*Operation not permitted
user cannot keep the group|root|nobody|old 640; chown 65534:0 k.dat; chmod 1777 .|--force k.dat|1|65534:0:640|cannot give the new key to .*group root \(gid 0\)
--owner new|root|me||--owner 65534 k.dat|0|65534:65534:600|
--owner names|root|me||--owner nobody:root k.dat|0|65534:0:600|
--owner=ids|root|me||--owner=65534:65534 k.dat|0|65534:65534:600|
--owner drops the bits of another group|root|me|old 640|--force --owner 65534 k.dat|0|65534:65534:600|
--owner keeps the bits of the same group|root|me|old 640; chgrp 65534 k.dat|--force --owner 65534:65534 k.dat|0|65534:65534:640|
--owner over a file of another user|root|me|chmod 1777 .; nobody sh -c "echo old >k.dat; chmod 640 k.dat"|--force --owner 0:0 k.dat|0|0:0:600|
--owner over a link|root|me|echo target >t.dat; chmod 644 t.dat; ln -s t.dat k.dat|--force --owner 65534 k.dat|0|65534:65534:600|
--owner unknown user|root|me||--owner no-such-user-for-pellacor k.dat|2|-|no such user no-such-user-for-pellacor
--owner unknown group|root|me||--owner 65534:no-such-group-for-pellacor k.dat|2|-|no such group no-such-group-for-pellacor
--owner uid without an entry|root|me||--owner 4000321 k.dat|2|-|uid 4000321 has no entry .* give its GROUP
--owner empty group|root|me||--owner nobody: k.dat|2|-|the GROUP is empty
--owner uid -1, which names no one|root|me||--owner 4294967295:4294967295 k.dat|2|-|no such user 4294967295
--owner uid 2^32, which is no uid|root|me||--owner 4294967296:0 k.dat|2|-|no such user 4294967296
world-writable directory|-|me|chmod 777 .|k.dat|1|-|refusing to write the key into /[^:]*/rows/world-writable-directory: it is writable by its group or by others
group-writable directory|-|me|chmod 775 .|k.dat|1|-|refusing to write the key into /[^:]*/rows/group-writable-directory: it is writable by its group
world-writable directory above|-|me|mkdir sub; chmod 777 .|sub/k.dat|1|-|refusing to write the key into /.*/rows/world-writable-directory-above/sub: /.*/rows/world-writable-directory-above, above it, is writable
sticky directory of root|root|nobody|chmod 1777 .|k.dat|0|65534:65534:600|
sticky directory of a user|root|nobody|chown 65534 .; chmod 1777 .|k.dat|1|-|refusing to write the key into /[^:]*/rows/sticky-directory-of-a-user: it is writable
directory of root for a user|root|nobody|chmod 755 .|k.dat|1|-|cannot create a file in /[^:]*/rows/directory-of-root-for-a-user: Permission denied
a directory above of another user|root|me|mkdir sub; chown 65534 .|sub/k.dat|1|-|refusing to write the key into /.*/rows/a-directory-above-of-another-user/sub: /.*/rows/a-directory-above-of-another-user, above it, belongs to nobody \(uid 65534\)
a directory above of the --owner account|root|me|mkdir sub; chown 65534 . sub|--owner 65534 sub/k.dat|1|-|above it, belongs to nobody \(uid 65534\).* must belong to root or to the user running this tool
'

# A directory that every uid may enter, with a copy of the tool that uid 65534 may run: under an
# emulator, a wrapper that runs a copy of the program under the emulator with a root of only the
# libraries it loads, copied from the emulator's.
shared=$(mktemp -d) || exit 2
trap 'rm -rf "$shared"' EXIT
chmod 0755 "$shared"
mkdir "$shared/bin" "$shared/rows"
others_tool=$keygen
others_skip=
if [ "$(id -u)" != 0 ]; then
    others_skip="they need root"
elif [ -z "$emulated" ]; then
    others_tool=$shared/bin/pellacor-keygen
    cp "$keygen" "$others_tool" || exit 2
elif [ -z "${PELLACOR_KEYGEN_PROGRAM:-}" ] || [ -z "${PELLACOR_QEMU:-}" ] || [ -z "${PELLACOR_SYSROOT:-}" ]; then
    others_skip="set PELLACOR_KEYGEN_PROGRAM, PELLACOR_QEMU and PELLACOR_SYSROOT to copy the emulated tool"
elif ! command -v readelf >/dev/null; then
    others_skip="readelf is missing, so the emulated tool's libraries cannot be found"
else
    root=$shared/sysroot
    copy_from_sysroot() {  # copies a file of the sysroot, and the libraries it needs, into $root
        local file=$1 needed found dir
        while read -r needed; do
            found=
            for dir in lib usr/lib lib/aarch64-linux-gnu usr/lib/aarch64-linux-gnu \
                $(cd "$PELLACOR_SYSROOT" && ls -d lib/*-linux-gnu* usr/lib/*-linux-gnu* 2>/dev/null); do
                [ -e "$PELLACOR_SYSROOT/$dir/$needed" ] && { found=$dir/$needed; break; }
            done
            [ -n "$found" ] || { echo "no $needed in $PELLACOR_SYSROOT" >&2; return 1; }
            [ -e "$root/$found" ] && continue
            mkdir -p "$root/$(dirname "$found")" && cp -L "$PELLACOR_SYSROOT/$found" "$root/$found" &&
                copy_from_sysroot "$root/$found" || return 1
        done < <(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
    }
    interpreter=$(readelf -l "$PELLACOR_KEYGEN_PROGRAM" | sed -n 's/.*program interpreter: \(.*\)\]$/\1/p')
    if mkdir -p "$root$(dirname "$interpreter")" &&
        cp -L "$PELLACOR_SYSROOT$interpreter" "$root$interpreter" &&
        cp "$PELLACOR_KEYGEN_PROGRAM" "$shared/bin/pellacor-keygen.elf" &&
        copy_from_sysroot "$PELLACOR_KEYGEN_PROGRAM"; then
        others_tool=$shared/bin/pellacor-keygen
        printf '#!/bin/sh\nexec "%s" -L "%s" "%s" "$@"\n' "$PELLACOR_QEMU" "$root" \
            "$shared/bin/pellacor-keygen.elf" >"$others_tool"
        chmod 0755 "$others_tool"
    else
        others_skip="the emulated tool's libraries could not be copied"
    fi
fi
if [ -z "$others_skip" ] && ! nobody "$others_tool" --version >/dev/null 2>&1; then
    others_skip="uid 65534 cannot run $others_tool"
fi
[ -n "$others_skip" ] && echo "skipped: the rows that run as root or as uid 65534 ($others_skip)"

# The state of a row's directory, but for the names given: type, owner, group, mode, content.
state() {
    find . -mindepth 1 | sort | while read -r name; do
        for left_out in "$@"; do [ "$name" = "$left_out" ] && continue 2; done
        stat -c '%n %F %u:%g:%a' "$name"
        [ -f "$name" ] && [ ! -L "$name" ] && md5sum <"$name"
    done
}

me=$(id -u)
mine=$(id -g)
rows_run=0
while IFS='|' read -r name needs runas setup args status attributes message; do
    [ -n "$name" ] || continue
    if [ "$needs" = root ] && [ -n "$others_skip" ]; then
        echo "skipped: $name"
        continue
    fi
    case $runas in
        me) runner=() tool=$others_tool ;;
        nobody) runner=(nobody) tool=$others_tool ;;
        plain) if [ "$me" = 0 ] && [ -z "$others_skip" ]; then runner=(nobody); else runner=(); fi
               tool=$others_tool ;;
    esac
    [ "$me" = 0 ] && [ -n "$others_skip" ] && [ "$runas" = plain ] && { echo "skipped: $name"; continue; }
    dir=$shared/rows/${name//[^a-zA-Z0-9]/-}
    mkdir "$dir" && cd "$dir" || exit 2
    eval "$setup" || { fail "$name: setup failed"; cd "$scratch" || exit 2; continue; }
    rows_run=$((rows_run + 1))
    if [ "$status" = 0 ]; then before=$(state ./k.dat); else before=$(state); fi
    read -r -a arguments <<<"$args"
    "${runner[@]}" "$tool" --bits 96 --insecure-test-key "${arguments[@]}" >"$shared/out.txt" 2>&1
    got=$?
    [ "$got" = "$status" ] || fail "$name: exited $got, not $status: $(cat "$shared/out.txt")"
    if [ -z "$message" ]; then
        [ -s "$shared/out.txt" ] && fail "$name: said $(cat "$shared/out.txt")"
    else
        grep -q -E -- "$message" "$shared/out.txt" ||
            fail "$name: did not say /$message/: $(cat "$shared/out.txt")"
    fi
    if [ "$attributes" != - ]; then
        expected=${attributes/#me:/$me:}
        expected=${expected/:mine:/:$mine:}
        attributes_now=$(stat -c %u:%g:%a k.dat 2>&1)
        [ "$attributes_now" = "$expected" ] || fail "$name: k.dat is $attributes_now, not $expected"
    fi
    if [ "$status" = 0 ]; then
        if [ -L k.dat ] || [ ! -f k.dat ]; then
            fail "$name: k.dat is not a regular file"
        elif [ "$(modulus_bits k.dat)" != 96 ]; then
            fail "$name: k.dat holds no 96-bit key"
        fi
        after=$(state ./k.dat)
    else
        after=$(state)
    fi
    [ "$after" = "$before" ] || fail "$name: the directory changed from
$before
to
$after"
    cd "$scratch" || exit 2
done <<<"$attribute_rows"

# A random source that is not the kernel's device, bound over /dev/urandom in a mount namespace
# of the tool's own: refused before the generator is seeded, with the library's message, exit 1
# and no file. Seeded from it, /dev/zero or a file would give keys that anyone can make again,
# and an empty file would make the seeding read for ever (hence the time limit).
mkdir random
head -c 4096 /dev/urandom >random.bin
head -c 0 /dev/urandom >random.empty
if [ "$me" != 0 ]; then
    echo "skipped: the random-source rows (binding over /dev/urandom needs root)"
elif ! unshare -m sh -c 'mount --bind /dev/null /dev/urandom' 2>/dev/null; then
    echo "skipped: the random-source rows (unshare -m and mount --bind do not work here)"
else
    for source in /dev/zero /dev/null "$scratch/random.bin" "$scratch/random.empty"; do
        (cd random && timeout 60 unshare -m sh -c 'mount --bind "$0" /dev/urandom && exec "$@"' \
            "$source" "$keygen" --bits 96 --insecure-test-key k.dat >"$shared/out.txt" 2>&1)
        got=$?
        [ "$got" = 1 ] || fail "random source $source: exited $got, not 1: $(cat "$shared/out.txt")"
        grep -q "cannot generate a key: the random source /dev/urandom is not the kernel's random device" \
            "$shared/out.txt" || fail "random source $source: said $(cat "$shared/out.txt")"
        [ -z "$(ls -A random)" ] || fail "random source $source: left $(ls -A random)"
        find random -mindepth 1 -delete
    done
fi

# A file of someone else swapped in at the temporary name just before the tool moves it into
# place (the preloaded hook runs the swap at that moment). The other user's file must never be
# installed: in a directory they may write to the directory rule refuses first, where they may
# not the swap fails, and where the swap succeeds (the tool's own user, or the --owner account in
# its own directory) the tool sees that the file at PATH is not the one it wrote, removes it and
# exits 1.
# name|needs|setup (their.dat: the swapper's file)|arguments|swapper|status|message|whether the swap runs
swap_rows='
by the same user|-|echo theirs >their.dat|k.dat|me|1|k\.dat is not the file this tool wrote|1
by the same user, --force|-|echo old >k.dat; echo theirs >their.dat|--force k.dat|me|1|k\.dat is not the file this tool wrote|1
by the --owner account in its directory|root|chown 65534 .; nobody sh -c "echo theirs >their.dat"|--owner 65534 k.dat|nobody|1|k\.dat is not the file this tool wrote|1
by another user in their directory|root|chown 65534 .; nobody sh -c "echo theirs >their.dat"|k.dat|nobody|1|refusing to write the key into /[^:]*: it belongs to nobody|0
by another user in their directory, --owner 0|root|chown 65534 .; nobody sh -c "echo theirs >their.dat"|--owner 0 k.dat|nobody|1|refusing to write the key into /[^:]*: it belongs to nobody|0
by another user in a sticky directory of root|root|chmod 1777 .; nobody sh -c "echo theirs >their.dat"|k.dat|nobody|0||1
'
if [ -n "$emulated" ]; then
    echo "skipped: the swap rows (a hook preloaded into the emulator would not reach the tool)"
elif [ -z "$swap_hook" ] || [ ! -f "$swap_hook" ]; then
    echo "skipped: the swap rows (no swap hook given)"
else
    while IFS='|' read -r name needs setup args swapper status message swaps; do
        [ -n "$name" ] || continue
        if [ "$needs" = root ] && [ -n "$others_skip" ]; then echo "skipped: swap $name"; continue; fi
        dir=$shared/swap/${name//[^a-zA-Z0-9]/-}
        mkdir -p "$dir" && cd "$dir" || exit 2
        eval "$setup" || { fail "swap $name: setup failed"; cd "$scratch" || exit 2; continue; }
        swapped=$shared/swapped
        rm -f "$swapped"
        if [ "$swapper" = nobody ]; then as=(setpriv --reuid=65534 --regid=65534 --clear-groups); else as=(); fi
        read -r -a arguments <<<"$args"
        PELLACOR_SWAP_COMMAND="touch '$swapped'; ${as[*]} mv -f their.dat \"\$1\" 2>/dev/null" \
            LD_PRELOAD=$swap_hook "$keygen" --bits 96 --insecure-test-key "${arguments[@]}" \
            >"$shared/out.txt" 2>&1
        got=$?
        [ "$got" = "$status" ] || fail "swap $name: exited $got, not $status: $(cat "$shared/out.txt")"
        if [ -n "$message" ]; then
            grep -q -E -- "$message" "$shared/out.txt" ||
                fail "swap $name: did not say /$message/: $(cat "$shared/out.txt")"
        fi
        if [ "$swaps" = 1 ] && [ ! -e "$swapped" ]; then fail "swap $name: the swap never ran"; fi
        if [ "$swaps" = 0 ] && [ -e "$swapped" ]; then fail "swap $name: the tool reached the move"; fi
        if [ -e k.dat ] && grep -q theirs k.dat; then fail "swap $name: the other file was installed"; fi
        if [ "$status" = 0 ]; then
            [ "$(stat -c %u k.dat)" = "$me" ] && [ "$(modulus_bits k.dat)" = 96 ] ||
                fail "swap $name: k.dat is not the tool's key"
        elif [ -e k.dat ] && [ "$(cat k.dat)" != old ]; then
            fail "swap $name: k.dat is left, $(stat -c %u:%a k.dat)"
        fi
        find . -name '.pellacor-keygen-*' | grep -q . && fail "swap $name: temporary files left"
        cd "$scratch" || exit 2
    done <<<"$swap_rows"
fi

# The order of the steps, watched with strace since nothing else can see it: the temporary file
# gets its owner and mode before the key is written into it (no moment where anyone else may read
# the key), is synced before it is linked or renamed into place (else a crash can leave PATH with
# a name but no key), and the directory is synced after that (else a crash can lose the name).
order_check='
function fd_of(s) { sub(/^[^(]*\(/, "", s); sub(/[,)].*/, "", s); return s + 0 }
function result(s) { sub(/.*= /, "", s); return s + 0 }
function sync_call() { return call == "fsync" || call == "fdatasync" }
{ line = $0; sub(/^[0-9]+ +/, "", line); call = line; sub(/\(.*/, "", call) }
!opened && call == "openat" && line ~ /"order", .*O_DIRECTORY/ { dir = result(line) }
!placed && call == "openat" && line ~ /\.pellacor-keygen-.*O_CREAT/ { tmp = result(line); opened = NR; next }
!opened { next }
!placed && (call == "fchown" || call == "fchmod") && fd_of(line) == tmp && !attributes { attributes = NR }
!placed && call == "write" && fd_of(line) == tmp { if (!first_write) first_write = NR; last_write = NR }
!placed && sync_call() && fd_of(line) == tmp && result(line) == 0 { synced = NR }
!placed && call ~ /^(link|linkat|rename|renameat|renameat2)$/ && line ~ /"(order\/)?key\.dat".*= 0$/ { placed = NR; next }
placed && call == "openat" && line ~ /"order", .*O_DIRECTORY/ { dir = result(line) }
placed && dir != "" && sync_call() && fd_of(line) == dir && result(line) == 0 { dir_synced = NR }
END {
    if (!opened) why = "no temporary file was created"
    else if (!first_write) why = "the key was not written to the temporary file"
    else if (want_attributes && !attributes) why = "the temporary file got no fchown or fchmod"
    else if (attributes > first_write) why = "its owner or mode was set after the key was written"
    else if (synced < last_write) why = "the temporary file was not synced after the key was written"
    else if (!placed) why = "the key was not linked or renamed into place"
    else if (!dir_synced) why = "the directory was not synced after the key was placed"
    if (why != "") { print why; exit 1 }
}'
mkdir order
if [ -n "$emulated" ]; then
    echo "skipped: the order of the steps (strace cannot follow a key tool run by an emulator)"
else
    # name|needs|setup|arguments|whether fchown or fchmod must be seen
    while IFS='|' read -r name needs setup args want; do
        [ -n "$name" ] || continue
        if [ "$needs" = root ] && [ "$me" != 0 ]; then echo "skipped: $name (needs root)"; continue; fi
        eval "$setup"
        read -r -a arguments <<<"$args"
        strace -f -o order/trace.txt \
            -e trace=openat,write,fchown,fchmod,fsync,fdatasync,link,linkat,rename,renameat,renameat2 \
            "$keygen" --bits 96 --insecure-test-key "${arguments[@]}" order/key.dat 2>err.txt ||
            fail "$name: exited $? under strace: $(cat err.txt)"
        why=$(awk -v want_attributes="$want" "$order_check" order/trace.txt) || fail "$name: $why"
    done <<<'
a new key|-|:||
--force over a 0640 file|-|chmod 640 order/key.dat|--force|1
--force --owner|root|:|--force --owner 65534:0|1
'
fi

# --public: the public key of a key file the library accepts, on standard output, as the key file
# is written (one line of upper-case hexadecimal and a line break): the DER SEQUENCE of its n and
# e. A file the library refuses is refused with the library's reason, naming the file's absolute
# path, with nothing on standard output.
mkdir public
cd public || exit 2
"$keygen" --bits 96 --insecure-test-key k.dat || fail "--public: no key to export"
"$keygen" --public k.dat >k.pub 2>err.txt || fail "--public exited $?: $(cat err.txt)"
[ -s err.txt ] && fail "--public said $(cat err.txt)"
[ "$(wc -l <k.pub)" = 1 ] && ! grep -q -v -E '^[0-9A-F]+$' k.pub ||
    fail "--public did not write one line of upper-case hexadecimal: $(cat k.pub)"
public_n=$(integer k.pub 0)
public_e=$(integer k.pub 1)
{ [ -n "$public_n" ] && [ "$public_n" = "$(integer k.dat 0)" ] &&
    [ "$public_e" = "$(integer k.dat 1)" ] && [ -z "$(integer k.pub 2)" ]; } ||
    fail "--public did not write the SEQUENCE of n and e alone: $(cat k.pub)"
"$keygen" --public "$(pwd -P)/k.dat" | cmp -s - k.pub || fail "--public of the absolute path differs"
echo theirs >not-a-key.dat
cp k.pub public-as-key.dat
mkdir a-directory
# name|KEYFILE|what the message must say after "cannot export the public key of ABSOLUTE-PATH: "
while IFS='|' read -r name file says; do
    [ -n "$name" ] || continue
    "$keygen" --public "$file" >out.txt 2>err.txt
    got=$?
    [ "$got" = 1 ] || fail "--public, $name: exited $got, not 1"
    [ -s out.txt ] && fail "--public, $name: wrote $(cat out.txt)"
    grep -q -E -- "^pellacor-keygen: cannot export the public key of $(pwd -P)/$file: $says" err.txt ||
        fail "--public, $name: said $(cat err.txt)"
done <<'ROWS'
a missing file|missing.dat|No such file or directory
not a key|not-a-key.dat|it does not hold the hexadecimal DER text of an ESIGN private key
a public key|public-as-key.dat|it does not hold the hexadecimal DER text of an ESIGN private key
a directory|a-directory|is not a regular file
ROWS
if [ -w /dev/full ]; then
    "$keygen" --public k.dat >/dev/full 2>err.txt && fail "--public into a full device succeeded"
    grep -q 'cannot write the public key to standard output: No space left on device' err.txt ||
        fail "--public into a full device said $(cat err.txt)"
else
    echo "skipped: --public into /dev/full (no such device here)"
fi
for case in "--public" "--public ''" "--public k.dat --force" "--public k.dat --bits 96" \
    "--public k.dat other.pub" "--owner 0 --public k.dat"; do
    eval "args=($case)"
    "$keygen" "${args[@]}" >out.txt 2>&1
    got=$?
    [ "$got" = 2 ] || fail "'$case' exited $got, not 2"
    grep -q usage out.txt || fail "'$case' printed no usage: $(cat out.txt)"
done
grep -q -- '--public KEYFILE' <<<"$help" || fail "--help does not name --public"
grep -q 'esig2046.pub' <<<"$help" || fail "--help does not give the public key's usual name"
cd "$scratch" || exit 2

# Messages name absolute paths, whatever the working directory: here the tool runs in a directory
# others may write to, so the refusal must name that directory, not ".".
mkdir -p relative/open
chmod 777 relative/open
(cd relative/open && "$keygen" --bits 96 --insecure-test-key k.dat) >out.txt 2>&1 &&
    fail "a key was written into a world-writable directory"
grep -q -F "refusing to write the key into $(pwd -P)/relative/open: it is writable" out.txt ||
    fail "the refusal does not name the absolute directory: $(cat out.txt)"
chmod 755 relative/open

# A default access list on the key's directory must give the new key nothing: no named user or
# group, and no more than the mode says, whether the key is new or replaces a 0640 file.
if ! command -v setfacl >/dev/null || ! command -v getfacl >/dev/null; then
    echo "skipped: the access-list rows (setfacl and getfacl are missing; package acl)"
else
    mkdir acl
    if ! setfacl -d -m u:12345:rw,g::r,m::rw acl 2>err.txt; then
        echo "skipped: the access-list rows (this file system takes no access list: $(cat err.txt))"
    else
        for row in "new||600" "--force over 0640|--force|640"; do
            IFS='|' read -r name force mode <<<"$row"
            rm -f acl/k.dat
            if [ -n "$force" ]; then echo old >acl/k.dat && setfacl -b acl/k.dat && chmod 640 acl/k.dat; fi
            "$keygen" --bits 96 --insecure-test-key $force acl/k.dat 2>err.txt ||
                fail "access list, $name: exited $?: $(cat err.txt)"
            entries=$(getfacl -c -n acl/k.dat 2>/dev/null | grep -v -E '^(user|group|other)::|^$')
            [ -z "$entries" ] || fail "access list, $name: the key carries $(echo $entries)"
            [ "$(stat -c %a acl/k.dat)" = "$mode" ] ||
                fail "access list, $name: mode $(stat -c %a acl/k.dat), not $mode"
        done
    fi
fi

# Above 4,096 bits the tool says at once that the key takes long, and by how much; at 4,095 it
# says nothing. The largest key need not be waited for: the note comes before the work.
mkdir slow
"$keygen" --bits 4095 slow/quick.dat 2>err.txt || fail "--bits 4095 exited $?"
[ -s err.txt ] && fail "--bits 4095 said $(cat err.txt)"
"$keygen" --bits 4098 slow/slow.dat 2>err.txt || fail "--bits 4098 exited $?"
grep -q -E '^pellacor-keygen: making a 4098-bit key takes long, roughly 8 times as long as the default key' err.txt ||
    fail "--bits 4098 said $(cat err.txt)"
timeout 3 "$keygen" --bits 16383 slow/largest.dat 2>err.txt
grep -q -E 'making a 16383-bit key takes long, roughly 500 times as long' err.txt ||
    fail "--bits 16383 said $(cat err.txt)"

leftovers=$(find . -name '.pellacor-keygen-*')
[ -z "$leftovers" ] || fail "temporary files left behind: $leftovers"

if [ "$failures" -ne 0 ]; then
    echo "$failures keygen check(s) failed"
    exit 1
fi
echo "keygen checks passed ($rows_run attribute rows run)"
