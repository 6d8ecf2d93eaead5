#!/usr/bin/env bash
# Cross-builds Pellacor for another platform of cmake/platforms.txt, named by its architecture
# (aarch64, ppc64le, s390x, ...), with the preset of that name in build/ARCH (libPellacor.so,
# pellacor-keygen, the native harness, the jars), then runs its tests there under qemu-user: the
# native checks and the harness, and the JVM suites in Debian's JDK 17 for that architecture.
#
# Usage: scripts/cross.sh ARCH [--build-only | --sysroot-only] [CTEST-ARGUMENTS...]
# With --build-only it stops after the build, with --sysroot-only once the sysroot is there
# (scripts/test.sh then runs the preset itself).
#
# What the build links against and the tests run on (Crypto++, the JDK, GoogleTest, the C and C++
# runtimes) are Debian's packages for that architecture, fetched with apt-get download through an
# apt state of their own in build/ARCH/apt and unpacked into build/ARCH/sysroot: nothing is
# installed, and the machine's apt configuration is read, never changed.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
usage="usage: scripts/cross.sh ARCH [--build-only | --sysroot-only] [CTEST-ARGUMENTS...]"
[ $# -gt 0 ] || { echo "$usage" >&2; exit 2; }
row=$("$root/scripts/platforms.sh" --of "$1" arch debian suite jdk) || exit 2
read -r arch debian suite jdk <<<"$row"
shift
if [ "$debian" = "$(dpkg --print-architecture)" ]; then
    echo "cross: $arch is this machine's own platform: build it with the preset host" >&2
    exit 2
fi
cross=$root/build/$arch  # the preset's build directory
sysroot=$cross/sysroot
stop=
case ${1:-} in --build-only | --sysroot-only) stop=$1 && shift ;; esac

packages=(
    libc6 libgcc-s1 libstdc++6 zlib1g                # the runtimes the programs and the JVM need
    libcrypto++-dev                                  # Crypto++'s headers and static archive
    libgtest-dev                                     # native harness
    "openjdk-$jdk-jre-headless" "openjdk-$jdk-jdk-headless"  # the JVM, and the JNI headers
)

# The machine's own apt sources with this machine's Debian release replaced by the row's suite,
# into the apt state's own sources.list.d.
sources_of_suite() {
    local own file
    own=$(. /etc/os-release && echo "$VERSION_CODENAME")
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        sed -E "s/\b$own(-updates|-security)?\b/$suite\1/g" "$file" >"$1/$(basename "$file")"
    done
}

fetch_sysroot() {
    local apt=$cross/apt log
    rm -rf "$sysroot" "$apt"
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/debs" "$apt/sources" "$sysroot"
    : >"$apt/status"
    sources_of_suite "$apt/sources"
    if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then
        chown _apt "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/debs"
    fi
    local options=(
        -o APT::Architecture="$debian" -o APT::Architectures="$debian"
        -o Dir::State="$apt" -o Dir::State::Lists="$apt/lists" -o Dir::State::status="$apt/status"
        -o Dir::Cache="$apt/cache"
        -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt/sources"
    )
    log=$(mktemp)
    if ! { apt-get -q "${options[@]}" update &&
           (cd "$apt/debs" && apt-get -q "${options[@]}" download "${packages[@]}"); } >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        echo "cross: fetching the $debian packages failed" >&2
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
    printf '%s\n' "$suite" "${packages[@]}" >"$sysroot/.packages"
}

"$root/scripts/setup.sh"
if ! printf '%s\n' "$suite" "${packages[@]}" | cmp -s - "$sysroot/.packages" 2>/dev/null; then
    echo "cross: fetching Debian $suite's $debian packages into $sysroot"
    fetch_sysroot
fi

[ "$stop" = --sysroot-only ] && exit 0

cd "$root"
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake --preset "$arch" >/dev/null
cmake --build --preset "$arch" >/dev/null
[ "$stop" = --build-only ] && exit 0
ctest --preset "$arch" --parallel "${CTEST_PARALLEL_LEVEL:-$(nproc)}" "$@"
