#!/usr/bin/env bash
# The Debian packages, installed for real: dpkg -i; the pom, the javadoc and the licence files
# where Debian puts them; a key made by /usr/bin/pellacor-keygen in an empty directory; a Java
# program with only /usr/share/java/pellacor.jar on its class path and no library path signs and
# verifies with the installed /usr/lib/<multiarch>/jni/libPellacor.so; a Maven project builds
# offline against /usr/share/maven-repo (tests/maven) on each JDK; the README's service set-up
# runs as written, with a directory, an account and a program of the test's own; then the
# packages are purged and nothing of them is left. It needs root (else it is skipped, exit 77),
# and a machine on which none of the packages or their files is installed (else it is skipped,
# saying so: it never touches someone's install). It purges what it installed even when it fails
# (every step is bounded by a timeout, so that the script, not a killed test runner, purges). The
# whole span from that check to the purge holds a machine-wide lock (flock), so that two runs on
# one machine take turns.
# Usage: deb_test.sh PACKAGES-DIR README SCRATCH-DIR JAVA...
set -uo pipefail
debs_dir=$(realpath "$1")
readme=$(realpath "$2")
scratch=$3
shift 3
java=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
program=$here/SignAndVerify.java
packages=(libpellacor-java libpellacor-java-doc libpellacor-jni pellacor-keygen)
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
debs=("$debs_dir"/libpellacor-java_*_all.deb "$debs_dir"/libpellacor-java-doc_*_all.deb
      "$debs_dir"/libpellacor-jni_*_"$arch".deb "$debs_dir"/pellacor-keygen_*_"$arch".deb)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED: this test installs the packages with dpkg -i and needs root"
    exit 77
fi
# One install at a time on this machine, from the check that nothing is installed to the purge:
# another run of this test (from another checkout or build) waits here, instead of finding our
# packages installed or having them purged under it, and the tests that need none installed wait
# for the purge. The lock goes when this script exits.
. "$here/install_lock.sh"
install_lock exclusive || { echo "FAILED: no install lock"; exit 1; }
# Someone else's install is left alone: the test installs and purges its own.
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null)
    if [ -n "$status" ] && [ "${status:1:1}" != n ]; then
        echo "SKIPPED: Pellacor is installed on this machine ($package, dpkg status '$status');" \
             "this test installs and purges its own packages: dpkg --purge ${packages[*]} first"
        exit 77
    fi
done
for deb in "${debs[@]}"; do
    [ -f "$deb" ] || { echo "FAILED: no $deb; scripts/package.sh builds it"; exit 1; }
done
rm -rf "$scratch" && mkdir -p "$scratch" || exit 2

# Depends as dpkg-shlibdeps computed them from the binaries, and from the jar to its library.
for deb in "${debs[@]}"; do
    depends=$(dpkg-deb -f "$deb" Depends)
    built_using=$(dpkg-deb -f "$deb" Built-Using)
    case $deb in
        */libpellacor-java_*) wanted='libpellacor-jni (>= ' crypto= ;;
        */libpellacor-java-doc_*) wanted='libjs-jquery' crypto= ;;
        *) wanted='libc6 (>= ' crypto='libcrypto++ (= ' ;;
    esac
    [[ $depends == *"$wanted"* ]] || fail "$(basename "$deb") Depends on '$depends', not $wanted...)"
    [[ $built_using == *"$crypto"* ]] ||
        fail "$(basename "$deb") is Built-Using '$built_using', without the Crypto++ linked in"
done

# Nor are files of an install by other means.
for deb in "${debs[@]}"; do
    dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|; s|/$||' | grep -v '^$'
done | sort -u >"$scratch/paths"
: >"$scratch/dirs-before"
while read -r path; do
    if [ -d "$path" ] && [ ! -L "$path" ]; then
        echo "$path" >>"$scratch/dirs-before"
    elif [ -e "$path" ] || [ -L "$path" ]; then
        echo "SKIPPED: $path exists but no package of ours is installed (a cmake --install" \
             "--prefix /usr?); this test would replace and then remove it, so remove it first"
        exit 77
    fi
done <"$scratch/paths"

installed=0
purge() {
    [ "$installed" = 1 ] || return 0
    installed=0
    dpkg --purge "${packages[@]}" >>"$scratch/dpkg.log" 2>&1 ||
        { fail "dpkg --purge failed: $(cat "$scratch/dpkg.log")"; return 1; }
}
service_user=
service_dir=
cleanup() {
    if [ -n "$service_user" ]; then userdel "$service_user" 2>/dev/null; fi
    if [ -n "$service_dir" ]; then rm -rf "$service_dir"; fi
    purge
}
trap 'cleanup' EXIT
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
timeout 120 "$java" -Xcheck:jni -XX:-UsePerfData -cp /usr/share/java/pellacor.jar "$program" >"$scratch/java.log" 2>&1 ||
    fail "the program failed: $(cat "$scratch/java.log")"
grep -q -x "signed and verified; loaded /usr/lib/$multiarch/jni/libPellacor.so" "$scratch/java.log" ||
    fail "the installed library was not the one used: $(cat "$scratch/java.log")"
if grep -i -q -E 'warning|handler modified' "$scratch/java.log"; then
    fail "the JVM printed warnings: $(cat "$scratch/java.log")"
fi
cd / || exit 2

# Where Debian puts them: the pom and the jar in /usr/share/maven-repo, under the version and
# under "debian"; the javadoc, whose jQuery is Debian's; each package's DEP-5 copyright.
version=$(dpkg-deb -f "${debs[0]}" Version)
for maven_version in "$version" debian; do
    dir=/usr/share/maven-repo/edu/tarvik/pellacor/$maven_version
    grep -q "<artifactId>pellacor</artifactId>" "$dir/pellacor-$maven_version.pom" 2>/dev/null ||
        fail "no pom of edu.tarvik:pellacor in $dir: $(ls "$dir" 2>&1)"
    [ "$(readlink -f "$dir/pellacor-$maven_version.jar")" = "/usr/share/java/pellacor-$version.jar" ] ||
        fail "$dir/pellacor-$maven_version.jar is not a link to /usr/share/java/pellacor-$version.jar"
done
grep -q 'Apache-2.0' /usr/share/maven-repo/edu/tarvik/pellacor/"$version"/pellacor-"$version".pom ||
    fail "the installed pom names no licence"
# The packaged jar carries no library, and its pom must say so: the library is libpellacor-jni's.
grep -q '<description>.*libpellacor-jni' /usr/share/maven-repo/edu/tarvik/pellacor/"$version"/pellacor-"$version".pom ||
    fail "the installed pom does not say that the library comes from libpellacor-jni"
if unzip -l /usr/share/java/pellacor.jar 2>/dev/null | grep -q 'libPellacor\.so'; then
    fail "the packaged /usr/share/java/pellacor.jar carries a library"
fi
api=/usr/share/doc/libpellacor-java/api
grep -q 'edu.tarvik.signature' "$api/index.html" 2>/dev/null || fail "no javadoc at $api/index.html"
for script in "$api"/script-dir/*; do
    [ -e "$script" ] || fail "$script is a broken link"
    [ -L "$script" ] || fail "$script is a copy, not Debian's"
done
[ -f /usr/share/doc-base/libpellacor-java-doc.libpellacor-java ] || fail "no doc-base entry of the javadoc"
for package in "${packages[@]}"; do
    copyright=/usr/share/doc/$package/copyright
    head -n 1 "$copyright" 2>/dev/null |
        grep -q -x 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
        fail "$copyright is not a machine-readable copyright file"
    for licence in 'License: Apache-2.0' 'License: BSL-1.0' 'License: GPL-3+ with GCC-exception-3.1'; do
        grep -q -x "$licence" "$copyright" 2>/dev/null || fail "$copyright has no '$licence'"
    done
done
grep -q 'Built-Using' /usr/share/doc/libpellacor-java/README.Debian 2>/dev/null ||
    fail "no README.Debian saying why Crypto++ is linked in"

# A Maven build offline against /usr/share/maven-repo, with the version and "debian": on Debian's
# JDK, which finds the library by itself, and on each other JDK, told where it is (as README.md
# says a JDK from elsewhere must be).
timeout 900 "$here/../maven/maven_test.sh" "$scratch/maven" /usr/bin/pellacor-keygen - "$version" \
    "/usr/lib/$multiarch/jni/libPellacor\\.so" "$java" >"$scratch/maven.log" 2>&1 ||
    fail "the Maven build against /usr/share/maven-repo: $(cat "$scratch/maven.log")"
shift
if [ $# -gt 0 ]; then
    PELLACOR_JVM_OPTIONS=-Djava.library.path=/usr/lib/$multiarch/jni \
        timeout 900 "$here/../maven/maven_test.sh" "$scratch/maven-others" /usr/bin/pellacor-keygen - \
        "$version" "/usr/lib/$multiarch/jni/libPellacor\\.so" "$@" >"$scratch/maven-others.log" 2>&1 ||
        fail "the Maven build against /usr/share/maven-repo on $*: $(cat "$scratch/maven-others.log")"
fi
timeout 900 "$here/../maven/maven_test.sh" "$scratch/maven-debian" /usr/bin/pellacor-keygen - debian \
    "/usr/lib/$multiarch/jni/libPellacor\\.so" "$java" >"$scratch/maven-debian.log" 2>&1 ||
    fail "the Maven build of version debian: $(cat "$scratch/maven-debian.log")"

# The README's service set-up, line by line as written (the apt install line aside: the packages
# are installed), with a directory that every account may reach, an account and a program of
# this test's own in place of /srv/signer, signer and /opt/app/app.jar App.
service_user=pellacor-t$$
service_dir=$(mktemp -d /tmp/pellacor-service.XXXXXX) && chmod 0755 "$service_dir" || exit 2
mkdir "$service_dir/app" &&
    "$(dirname "$(realpath "$java")")/javac" -cp /usr/share/java/pellacor.jar -d "$service_dir/app" "$program" &&
    (cd "$service_dir/app" && "$(dirname "$(realpath "$java")")/jar" --create --file app.jar SignAndVerify.class) ||
    fail "could not build the service's program"
chmod -R a+rX "$service_dir/app"
lines=$(awk '/^\*\*A service on Debian\.\*\*/ { found = 1 } found && /^```sh$/ { inside = 1; next }
             inside && /^```$/ { exit } inside' "$readme")
[ -n "$lines" ] || fail "README.md has no service set-up (a sh block after '**A service on Debian.**')"
while IFS= read -r line; do
    case $line in apt\ install\ *) continue ;; esac
    line=${line//\/srv\/signer/$service_dir/srv}
    line=${line//\/opt\/app\/app.jar App/$service_dir/app/app.jar SignAndVerify}
    line=$(sed -E "s/(^|[ :=])signer([ :]|\$)/\1$service_user\2/g; s/(^|[ :=])signer([ :]|\$)/\1$service_user\2/g" <<<"$line")
    line=${line/-- java /-- $java -Xcheck:jni -XX:-UsePerfData }
    echo "+ $line" >>"$scratch/service.log"
    timeout 120 bash -c "$line" >>"$scratch/service.log" 2>&1 ||
        { fail "the README's line '$line' failed: $(cat "$scratch/service.log")"; break; }
done <<<"$lines"
key=$service_dir/srv/esig2046.dat
[ "$(stat -c '%U %a' "$key" 2>/dev/null)" = "$service_user 600" ] ||
    fail "the service's key is not its own with mode 600: $(stat -c '%U %a' "$key" 2>&1)"
grep -q -x "signed and verified; loaded /usr/lib/$multiarch/jni/libPellacor.so" "$scratch/service.log" ||
    fail "the service did not sign and verify with the installed library: $(cat "$scratch/service.log")"
userdel "$service_user" 2>/dev/null
rm -rf "$service_dir"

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
