#!/usr/bin/env bash
# On an x86-64 machine, cross-builds Pellacor for Linux on aarch64 with the preset aarch64 in
# build/aarch64 (libPellacor.so, pellacor-keygen, the native harness, the jars), then runs its
# tests there under qemu-user: the native checks and the harness, and the JVM suites in Debian's
# arm64 JDK 17. Extra arguments go to ctest; with --build-only it stops after the build, with
# --sysroot-only once the sysroot is there (scripts/test.sh then runs the preset itself).
#
# What the build links against and the tests run on (Crypto++, the JDK, GoogleTest, the C and C++
# runtimes) are Debian's arm64 packages, fetched with apt-get download through an apt state of
# their own in build/aarch64/apt and unpacked into build/aarch64/sysroot: nothing is installed,
# and the machine's apt configuration is read, never changed.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cross=$root/build/aarch64  # the preset's build directory
sysroot=$cross/sysroot
stop=
case ${1:-} in --build-only | --sysroot-only) stop=$1 && shift ;; esac

packages=(
    libc6 libgcc-s1 libstdc++6 zlib1g                # the runtimes the programs and the JVM need
    libcrypto++-dev                                  # Crypto++'s headers and static archive
    libgtest-dev                                     # native harness
    openjdk-17-jre-headless openjdk-17-jdk-headless  # the JVM, and the JNI headers
)

fetch_sysroot() {
    local apt=$cross/apt log
    rm -rf "$sysroot" "$apt"
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/debs" "$sysroot"
    : >"$apt/status"
    if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then
        chown _apt "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/debs"
    fi
    local options=(
        -o APT::Architecture=arm64 -o APT::Architectures=arm64
        -o Dir::State="$apt" -o Dir::State::Lists="$apt/lists" -o Dir::State::status="$apt/status"
        -o Dir::Cache="$apt/cache"
    )
    log=$(mktemp)
    if ! { apt-get -q "${options[@]}" update &&
           (cd "$apt/debs" && apt-get -q "${options[@]}" download "${packages[@]}"); } >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        echo "cross-aarch64: fetching the arm64 packages failed" >&2
        exit 1
    fi
    rm -f "$log"
    for deb in "$apt"/debs/*.deb; do
        dpkg-deb -x "$deb" "$sysroot"
    done
    rm -rf "$apt/debs" "$apt/cache"
    # Point absolute links (the JDK's configuration in /etc, for one) into the sysroot.
    local link target
    while IFS= read -r -d '' link; do
        target=$(readlink "$link")
        ln -sfn "$(realpath -m -s --relative-to="$(dirname "$link")" "$sysroot$target")" "$link"
    done < <(find "$sysroot" -type l -lname '/*' -print0)
    printf '%s\n' "${packages[@]}" >"$sysroot/.packages"
}

"$root/scripts/setup.sh"
if ! printf '%s\n' "${packages[@]}" | cmp -s - "$sysroot/.packages" 2>/dev/null; then
    echo "cross-aarch64: fetching Debian's arm64 packages into $sysroot"
    fetch_sysroot
fi

[ "$stop" = --sysroot-only ] && exit 0

cd "$root"
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake --preset aarch64 >/dev/null
cmake --build --preset aarch64 >/dev/null
[ "$stop" = --build-only ] && exit 0
ctest --preset aarch64 --parallel "${CTEST_PARALLEL_LEVEL:-$(nproc)}" "$@"
