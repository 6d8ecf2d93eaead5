#!/usr/bin/env bash
# The Debian packages, installed for real: dpkg -i; a key made by /usr/bin/pellacor-keygen in an
# empty directory; a Java program with only /usr/share/java/pellacor.jar on its class path and no
# library path signs and verifies with the installed /usr/lib/<multiarch>/jni/libPellacor.so; then
# the packages are purged and nothing of them is left. It needs root, and a machine on which none
# of the packages or their files is installed: it fails rather than touch someone's install, and
# purges what it installed even when it fails (every step is bounded by a timeout, so that the
# script, not a killed test runner, gets to purge).
# Usage: deb_test.sh PACKAGES-DIR JAVA SCRATCH-DIR
set -uo pipefail
debs_dir=$1
java=$2
scratch=$3
program=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/SignAndVerify.java
packages=(libpellacor-java libpellacor-jni pellacor-keygen)
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
debs=("$debs_dir"/libpellacor-java_*_all.deb "$debs_dir"/libpellacor-jni_*_"$arch".deb
      "$debs_dir"/pellacor-keygen_*_"$arch".deb)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if [ "$(id -u)" -ne 0 ]; then
    echo "FAILED: this test installs the packages with dpkg -i and needs root (CI runs it as root"
    echo "on a throwaway machine)"
    exit 1
fi
for deb in "${debs[@]}"; do
    [ -f "$deb" ] || { echo "FAILED: no $deb; scripts/package.sh builds it"; exit 1; }
done
rm -rf "$scratch" && mkdir -p "$scratch" || exit 2

# Depends as dpkg-shlibdeps computed them from the binaries, and from the jar to its library.
for deb in "${debs[@]}"; do
    depends=$(dpkg-deb -f "$deb" Depends)
    case $deb in
        */libpellacor-java_*) wanted='libpellacor-jni (>= ' ;;
        *) wanted='libc6 (>= ' ;;
    esac
    [[ $depends == *"$wanted"* ]] || fail "$(basename "$deb") Depends on '$depends', not $wanted...)"
done

# Someone else's install is left alone: any trace of the packages or their files stops the test.
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null)
    if [ -n "$status" ] && [ "${status:1:1}" != n ]; then
        echo "FAILED: $package is on this machine already (dpkg status '$status'); this test"
        echo "installs and purges it, so remove it first: dpkg --purge ${packages[*]}"
        exit 1
    fi
done
for deb in "${debs[@]}"; do
    dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|; s|/$||' | grep -v '^$'
done | sort -u >"$scratch/paths"
: >"$scratch/dirs-before"
while read -r path; do
    if [ -d "$path" ] && [ ! -L "$path" ]; then
        echo "$path" >>"$scratch/dirs-before"
    elif [ -e "$path" ] || [ -L "$path" ]; then
        echo "FAILED: $path exists but no package of ours is installed (a cmake --install"
        echo "--prefix /usr?); this test would replace and then remove it, so remove it first"
        exit 1
    fi
done <"$scratch/paths"

installed=0
purge() {
    [ "$installed" = 1 ] || return 0
    installed=0
    dpkg --purge "${packages[@]}" >>"$scratch/dpkg.log" 2>&1 ||
        { fail "dpkg --purge failed: $(cat "$scratch/dpkg.log")"; return 1; }
}
trap 'purge' EXIT
trap 'exit 1' INT TERM HUP

installed=1
dpkg -i "${debs[@]}" >"$scratch/dpkg.log" 2>&1 || fail "dpkg -i failed: $(cat "$scratch/dpkg.log")"
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null)
    [ "$status" = "ii " ] || fail "$package is not installed after dpkg -i (status '$status')"
done
[ "$(man -w pellacor-keygen 2>&1)" = /usr/share/man/man1/pellacor-keygen.1.gz ] ||
    fail "man does not find pellacor-keygen(1): $(man -w pellacor-keygen 2>&1)"

# A new user's first run: a key in an empty directory, and the jar alone on the class path.
mkdir "$scratch/work" && cd "$scratch/work" || exit 2
timeout 120 /usr/bin/pellacor-keygen || fail "/usr/bin/pellacor-keygen exited $?"
timeout 120 "$java" -Xcheck:jni -cp /usr/share/java/pellacor.jar "$program" >"$scratch/java.log" 2>&1 ||
    fail "the program failed: $(cat "$scratch/java.log")"
grep -q -x "signed and verified; loaded /usr/lib/$multiarch/jni/libPellacor.so" "$scratch/java.log" ||
    fail "the installed library was not the one used: $(cat "$scratch/java.log")"
if grep -i -q -E 'warning|handler modified' "$scratch/java.log"; then
    fail "the JVM printed warnings: $(cat "$scratch/java.log")"
fi
cd / || exit 2

# Purged, nothing is left: no file, no directory that was not there before, no dpkg record.
purge
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null)
    [ -z "$status" ] || [ "${status:1:1}" = n ] || fail "$package is still known to dpkg as '$status'"
done
while read -r path; do
    if grep -q -x -F "$path" "$scratch/dirs-before"; then
        [ -d "$path" ] || fail "$path was there before and is gone"
    elif [ -e "$path" ] || [ -L "$path" ]; then
        fail "$path is left after the purge"
    fi
done <"$scratch/paths"

if [ "$failures" -ne 0 ]; then
    echo "$failures package check(s) failed"
    exit 1
fi
echo "package checks passed: installed, used from Java, purged without a trace"
