#!/usr/bin/env bash
# Installs what Pellacor needs on Debian 12, through sudo when not root. Idempotent, and silent
# when everything is already there.
#   setup.sh demo   what scripts/demo.sh needs: the build of the library, the key tool and the jar
#   setup.sh [test] that and everything the tests, the benchmark and the packages need (default)
# It waits for another apt-get or dpkg to finish (a fresh machine often runs one at boot) and
# tries a failed apt-get update once more.
set -euo pipefail
purpose=${1:-test}

demo=(
    g++ cmake make pkg-config          # build
    openjdk-17-jdk-headless            # javac, java and the JNI headers
    libcrypto++-dev                    # Crypto++, including its static archive
)
test=(
    libcrypto++-utils                  # the published test vectors
    junit5                             # JUnit 5 console launcher
    libgtest-dev                       # native harness
    clang libclang-rt-14-dev valgrind  # sanitizer, fuzzing and memcheck runs
    gnuplot-nox                        # benchmark chart
    libbenchmark-dev                   # the native benchmark
    clang-format                       # the format check
    strace                             # system calls of pellacor-keygen and of the first sign
    openssl                            # reads the DER of the key tool's keys in its test
    dpkg-dev debhelper maven-repo-helper lintian  # Debian packages (scripts/package.sh)
    libjs-jquery libjs-jquery-ui       # what libpellacor-java-doc depends on (the install test)
    maven maven-debian-helper          # the Maven consumer (label maven), offline
    gradle                             # the Gradle consumer (label maven), offline
    libfelix-framework-java            # the OSGi framework of the bundle test (label osgi)
    man-db unzip                       # the package tests
    acl                                # setfacl, for the loader's access-list case
    debootstrap                        # the Debian 11 root of the old-system suite
)
case $purpose in
    demo) packages=("${demo[@]}") ;;
    test) packages=("${demo[@]}" "${test[@]}") ;;
    *) echo "usage: setup.sh [demo|test]" >&2; exit 2 ;;
esac
if [ "$purpose" = test ]; then
    # The cross builds, one for each other platform of cmake/platforms.txt (scripts/cross.sh):
    # Debian's cross compiler for each (g++-aarch64-linux-gnu, g++-i686-linux-gnu, ...), and
    # qemu-user to run their tests.
    for tools in $("$(dirname "${BASH_SOURCE[0]}")/platforms.sh" --cross tools); do
        packages+=("g++-${tools//_/-}")
    done
    packages+=(qemu-user-static)
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
        echo "setup: missing ${missing[*]}; install them as root: apt-get install ${missing[*]}" >&2
        exit 1
    fi
    as_root=(sudo)
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Wait up to ten minutes for the lock another apt-get or dpkg holds.
apt=("${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! "${apt[@]}" update -qq >"$log" 2>&1; then
    echo "setup: apt-get update failed, trying once more" >&2
    sleep 10
    "${apt[@]}" update -qq >"$log" 2>&1 || { cat "$log" >&2; echo "setup: apt-get update failed" >&2; exit 1; }
fi
if ! "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" >"$log" 2>&1; then
    cat "$log" >&2
    echo "setup: apt-get install failed" >&2
    exit 1
fi
