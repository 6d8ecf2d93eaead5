#!/usr/bin/env bash
# Installs what building and testing Pellacor needs on Debian 12, through sudo when not root.
# Idempotent, and silent when everything is already there.
set -euo pipefail

packages=(
    g++ cmake make pkg-config          # build
    openjdk-17-jdk-headless            # javac, java and the JNI headers
    libcrypto++-dev                    # Crypto++, including its static archive
    libcrypto++-utils                  # the published test vectors
    junit5                             # JUnit 5 console launcher
    libgtest-dev                       # native harness
    clang libclang-rt-14-dev valgrind  # sanitizer, fuzzing and memcheck runs
    gnuplot-nox                        # benchmark chart
    libbenchmark-dev                   # the native benchmark (Google Benchmark)
    clang-format                       # the format check
    strace                             # system calls of pellacor-keygen and of the first sign
    dpkg-dev lintian                   # Debian packages (scripts/package.sh)
    man-db unzip                       # the package tests
)
if [ "$(dpkg --print-architecture)" = amd64 ]; then
    packages+=(
        g++-aarch64-linux-gnu          # the arm64 cross build (scripts/cross-aarch64.sh)
        qemu-user-static               # runs its tests
    )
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
    as_root=(sudo)
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { "${as_root[@]}" apt-get update -qq &&
       "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "setup: apt-get failed" >&2
    exit 1
fi
