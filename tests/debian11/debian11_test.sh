#!/usr/bin/env bash
# pellacor.jar on an older glibc system: Debian 11 (glibc 2.31) with its own OpenJDK 17. A minimal
# Debian 11 root is made with debootstrap once and kept in CACHE-DIR (under the build directory,
# so a clean clone starts cold and nothing outside the build is touched). Inside it, with /proc
# mounted in a private mount namespace that ends with the run, the JVM suites run with only
# pellacor.jar on the class path and no -Djava.library.path: what they test is the library the
# jar extracts for itself. pellacor-keygen, built with the same glibc floor, makes their keys.
# Needs root (debootstrap, chroot, mount) and, while the root is made, the network: without them
# it skips (exit 77) and says why.
# Usage: debian11_test.sh CACHE-DIR PELLACOR-JAR KEYGEN JUNIT-CONSOLE-JAR VECTORS RUN-JVM
#                         TESTS-JAR STRESS-TESTS-JAR
set -uo pipefail
cache=$1
jar=$2
keygen=$3
junit=$4
vectors=$5
run_jvm=$6
tests_jar=$7
stress_jar=$8
suite=bullseye
mirror=http://deb.debian.org/debian
packages=(openjdk-17-jre-headless)
root=$cache/root
stamp="$suite $mirror ${packages[*]}"

skip() {
    echo "SKIP: $*"
    exit 77
}
[ "$(id -u)" -eq 0 ] || skip "making and entering a Debian 11 root needs root"
for tool in debootstrap chroot unshare mount findmnt; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup.sh installs it)"
done

unshare --mount --propagation private -- true 2>/dev/null ||
    skip "this process may not make a mount namespace (unshare --mount failed)"
# Nothing may be mounted inside the root when it is removed or entered: a mount left there would
# mean the namespace leaked, and removing the root would then reach into the host's /dev.
mounted_inside() { findmnt -rn -o TARGET | grep -F "$root/"; }
if mounted_inside; then
    echo "FAILED: mounted under $root (above); unmount it before running this test"
    exit 1
fi

# Runs a command inside the root, with /proc (the JVM reads it) and /dev mounted in a mount
# namespace of its own: the mounts end with the command, whatever happens to it.
in_root() {
    unshare --mount --propagation private -- /bin/sh -c '
        root=$1
        shift
        mount -t proc proc "$root/proc" && mount --rbind /dev "$root/dev" &&
            exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
                LC_ALL=C DEBIAN_FRONTEND=noninteractive "$@"' in-root "$root" "$@"
}

if [ "$(cat "$cache/ready" 2>/dev/null)" != "$stamp" ]; then
    # The network is needed only here; without it, a test that cannot start is a skip.
    host=${mirror#*://}
    host=${host%%/*}
    timeout 20 bash -c "exec 3<>/dev/tcp/$host/80" 2>/dev/null ||
        skip "$host cannot be reached, and no Debian 11 root is cached in $cache"
    echo "debian11: making a Debian 11 root in $root"
    start=$SECONDS
    rm -rf "$cache"
    mkdir -p "$cache" || exit 2
    log=$cache/debootstrap.log
    if ! debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$log" 2>&1; then
        tail -n 30 "$log"
        [ -f "$root/debootstrap/debootstrap.log" ] && tail -n 30 "$root/debootstrap/debootstrap.log"
        echo "FAILED: debootstrap"
        exit 1
    fi
    cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null
    if ! in_root apt-get -q update >>"$log" 2>&1 ||
       ! in_root apt-get -q install -y --no-install-recommends "${packages[@]}" >>"$log" 2>&1; then
        tail -n 30 "$log"
        echo "FAILED: installing ${packages[*]} in the Debian 11 root"
        exit 1
    fi
    in_root apt-get clean >/dev/null 2>&1
    echo "$stamp" >"$cache/ready"
    echo "debian11: root ready in $((SECONDS - start)) s"
fi

# What the suites get: the jar, the tests, the key tool and the test vectors, nothing else.
work=/pellacor-test
rm -rf "${root:?}$work"
mkdir -p "$root$work" || exit 2
cp "$jar" "$root$work/pellacor.jar" &&
    cp "$junit" "$root$work/junit-console.jar" &&
    cp "$keygen" "$root$work/pellacor-keygen" &&
    cp "$vectors" "$root$work/esign.txt" &&
    cp "$run_jvm" "$root$work/run-jvm.sh" &&
    cp "$tests_jar" "$root$work/tests.jar" &&
    cp "$stress_jar" "$root$work/stress-tests.jar" || exit 2

in_root /usr/bin/ldd --version | head -n 1
failures=0
# suite NAME CLASS-PATH SELECTORS...: one JUnit run in the root's java, in a fresh directory.
suite() {
    local name=$1 classpath=$2
    shift 2
    echo "=== $name"
    in_root "$work/run-jvm.sh" "$work/scratch/$name" java -Xcheck:jni --enable-native-access=ALL-UNNAMED \
        -Dpellacor.keygen="$work/pellacor-keygen" -Dpellacor.vectors="$work/esign.txt" \
        -jar "$work/junit-console.jar" --disable-banner --disable-ansi-colors --details=summary \
        --fail-if-no-tests --class-path "$classpath" "$@" || {
        echo "FAILED: $name"
        failures=$((failures + 1))
    }
}
tests=$work/tests.jar:$work/pellacor.jar
# The first sign calls of the process overlap only when this suite runs first in its JVM.
suite concurrency "$tests" --select-class edu.tarvik.signature.ConcurrencyTest
# Every other class of the suite, found as the build's own run finds them.
suite contract "$tests" --scan-class-path "$work/tests.jar" --include-package edu.tarvik.signature \
    --include-classname '.*' --exclude-classname '^edu\.tarvik\.signature\.ConcurrencyTest$'
suite stress "$work/stress-tests.jar:$work/pellacor.jar" --select-class edu.tarvik.signature.StressTest

# Nothing of the runs may stay mounted.
if mounted_inside; then
    echo "FAILED: still mounted under $root (above)"
    failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] || exit 1
echo "pellacor.jar passed its JVM suites on Debian 11"
