#!/usr/bin/env bash
# pellacor.jar alone on the class path of a machine with no libPellacor.so installed. On each JDK
# it extracts its own library into a new owner-only directory (under java.io.tmpdir, or under
# pellacor.tmpdir when set), signs and verifies, and leaves nothing behind. A read-only or noexec
# extraction directory (as root), or a platform it carries no library for, gives an UnsatisfiedLinkError
# that names the platform, the library path searched and the cause. Every library it carries
# needs nothing but glibc, at most the version README.md names.
# Usage: jar_test.sh PELLACOR-JAR KEYGEN README SCRATCH-DIR JAVA...
set -uo pipefail
jar=$1
keygen=$2
readme=$3
scratch=$4
shift 4
program=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/SignAndVerify.java
rm -rf "$scratch" && mkdir -p "$scratch" && cd "$scratch" || exit 2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$keygen" || exit 2
# No install of Pellacor's packages by another test while this one runs.
. "$(dirname "$program")/install_lock.sh"
install_lock shared || exit 1

# An installed libPellacor.so on a JVM's default library path is loaded instead of the jar's copy:
# nothing here could be shown, so say so once.
for java in "$@"; do
    installed=$("$java" -XshowSettings:properties -version 2>&1 |
        awk '/^ *java\.library\.path = / { sub(/.*= /, ""); inside = 1; print; next }
             inside && /^        [^ ]/ { sub(/^ +/, ""); print; next } { inside = 0 }' |
        while read -r dir; do [ -e "$dir/libPellacor.so" ] && echo "$dir/libPellacor.so"; done | head -n 1)
    if [ -n "$installed" ]; then
        echo "SKIPPED: an installed $installed shadows the jar's own library for $java" \
             "(dpkg --purge libpellacor-jni, or remove it, to run this test)"
        exit 77
    fi
done

# The libraries carried: only glibc and libgcc_s needed, and no newer glibc than README.md
# promises: its first 'glibc X.Y or later', or, for a platform whose port of glibc is younger
# (its row of the jar's platforms table names a later one), that row's, which README.md must
# name as well.
mkdir libraries && (cd libraries && unzip -q "$jar" 'edu/tarvik/signature/native/*') ||
    fail "pellacor.jar carries no native library"
newer() { [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -n 1)" = "$1" ] && [ "$1" != "$2" ]; }
promised=$(grep -o 'glibc [0-9][0-9.]* or later' "$readme" | head -n 1 | cut -d' ' -f2)
[ -n "$promised" ] || fail "README.md names no 'glibc X.Y or later'"
for library in libraries/edu/tarvik/signature/native/*/libPellacor.so; do
    [ -f "$library" ] || continue
    others=$(readelf -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' |
             grep -v -E '^(libc\.so\.6|libm\.so\.6|libgcc_s\.so\.1|ld-linux(-[a-z0-9-]+)?\.so\.[0-9]+|ld64\.so\.[12])$')
    [ -z "$others" ] || fail "$library needs more than glibc and libgcc_s: $others"
    [ -n "$promised" ] || continue
    platform=$(basename "$(dirname "$library")")
    limit=$promised
    row=$(awk -v p="$platform" '$1 == p { print $NF }' libraries/edu/tarvik/signature/native/platforms)
    if [ -n "$row" ] && newer "$row" "$promised"; then
        limit=$row
        grep -q "glibc $row or later" "$readme" ||
            fail "README.md does not name 'glibc $row or later', which $platform's row of the table gives"
    fi
    needs=$(readelf -V "$library" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -V | tail -n 1)
    ! newer "$needs" "$limit" ||
        fail "the $platform library needs glibc $needs, newer than README.md's 'glibc $limit or later'"
done

# Runs one JVM with the jar and the program: run NAME OPTIONS... Its output is in NAME.log; a JVM
# warning fails the check. $java and $java_options say which JVM; $prefix, what to run it under.
run() {
    local name=$1
    shift
    "${prefix[@]}" "$java" "${java_options[@]}" "$@" -cp "$jar" "$program" >"$name.log" 2>&1
    local status=$?
    if grep -i -q -E 'warning|handler modified' "$name.log"; then
        fail "$name: the JVM printed warnings: $(cat "$name.log")"
    fi
    return "$status"
}

# A prefix that runs a command with a fresh tmpfs mounted with OPTIONS at DIR, in a mount
# namespace of its own, and lists what the command left there in DIR.left; 99 if it cannot mount.
# Needs root.
mounted() {
    local options=$1 dir=$2
    mkdir -p "$dir"
    prefix=(unshare --mount sh -c '
        mount -t tmpfs -o "$1" pellacor-test "$2" || exit 99
        dir=$2
        shift 2
        "$@"
        status=$?
        find "$dir" -mindepth 1 >"$dir.left"
        exit $status' sh "$options" "$dir")
}

host_platform=linux-$(uname -m)
for java in "$@"; do
    version=$("$java" -XshowSettings:properties -version 2>&1 |
              sed -n 's/^ *java.specification.version = //p')
    [ -n "$version" ] || { fail "$java is not a working java"; continue; }
    mapfile -t java_options < <("$(dirname "$program")/../../scripts/native-access.sh" "$version")
    java_options+=(-Xcheck:jni -XX:-UsePerfData)

    # Extracted under java.io.tmpdir, or under pellacor.tmpdir when that is set.
    for where in tmpdir property; do
        name=jdk$version-$where
        rm -rf tmp extract && mkdir tmp extract
        options=(-Djava.io.tmpdir="$scratch/tmp")
        expected=$scratch/tmp
        if [ $where = property ]; then
            options+=(-Dpellacor.tmpdir="$scratch/extract")
            expected=$scratch/extract
        fi
        # Once, the system calls show the mode the directory is made with.
        prefix=()
        [ "$java" != "$1" ] || [ $where != tmpdir ] ||
            prefix=(strace -f -qq --seccomp-bpf -e trace=mkdir -o "$scratch/$name.mkdir")
        run "$name" "${options[@]}" || fail "$name: exited $?: $(cat "$name.log")"
        grep -q -E "^signed and verified; loaded $expected/pellacor-[0-9-]+/libPellacor\.so \(deleted\)$" \
            "$name.log" || fail "$name: not loaded from a deleted copy under $expected: $(cat "$name.log")"
        left=$(find tmp extract -mindepth 1)
        [ -z "$left" ] || fail "$name: left behind: $left"
        if [ ${#prefix[@]} -gt 0 ]; then
            grep -q -E "mkdir\(\"$expected/pellacor-[0-9-]+\", 0700\) = 0" "$name.mkdir" ||
                fail "$name: not extracted into a new owner-only directory:" \
                     "$(grep pellacor- "$name.mkdir" || echo no mkdir of a pellacor- directory)"
        fi
    done

    # Failures: the error names the platform, the library path searched and the cause.
    while read -r case mount platform cause; do
        name=jdk$version-$case
        options=()
        if [ "$mount" = - ]; then
            prefix=()
            options=(-Dos.arch=loongarch64)
        elif [ "$(id -u)" -ne 0 ]; then
            # A plain user mounts only inside a user namespace of its own, where / shows as the
            # overflow uid's, and there the loader refuses every base before it tries to write.
            echo "skipped: $name: a $mount tmpfs needs root here (inside a user namespace the loader refuses every base)"
            continue
        else
            mounted "$mount" "$scratch/$case"
            options=(-Dpellacor.tmpdir="$scratch/$case")
        fi
        run "$name" "${options[@]}"
        status=$?
        if [ "$status" -eq 99 ]; then
            fail "$name: cannot mount a $mount tmpfs as root"
            continue
        fi
        [ "$status" -ne 0 ] || fail "$name: loaded the library"
        message=$(grep -m 1 'java.lang.UnsatisfiedLinkError' "$name.log")
        for part in "for $platform" "java.library.path (/usr/java/packages/lib" "$cause"; do
            [[ $message == *"$part"* ]] || fail "$name: the error does not say '$part': $message"
        done
        if [ -s "$scratch/$case.left" ]; then
            fail "$name: left behind: $(cat "$scratch/$case.left")"
        fi
    done <<CASES
read-only  ro       $host_platform Read-only file system
noexec     noexec   $host_platform is on a file system mounted noexec, from which no library can be loaded
wrong-arch -        linux-loongarch64  pellacor.jar carries no library for linux-loongarch64 (it carries linux-
CASES
done

if [ "$failures" -ne 0 ]; then
    echo "$failures jar check(s) failed"
    exit 1
fi
echo "jar checks passed on $# JDK(s)"
