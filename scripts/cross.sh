#!/usr/bin/env bash
# Cross-builds Pellacor for another platform of cmake/platforms.txt, named by its architecture
# (aarch64, ppc64le, s390x, ...), with the preset of that name in build/ARCH (libPellacor.so,
# pellacor-keygen, the native harness, the jars), then runs its tests there under qemu-user (or,
# for i386, on this machine's kernel): the native checks and the harness, and the JVM suites in
# Debian's JDK for that architecture (the release and JDK its row names).
#
# Usage: scripts/cross.sh ARCH [--build-only | --sysroot-only] [CTEST-ARGUMENTS...]
# With --build-only it stops after the build, with --sysroot-only once the sysroot is there
# (scripts/test.sh then runs the preset itself).
#
# What the build links against and the tests run on (Crypto++, the JDK, GoogleTest, the C and C++
# runtimes) are Debian's packages for that architecture, fetched with apt-get download through an
# apt state of their own in build/ARCH/apt and unpacked into build/ARCH/sysroot: nothing is
# installed, and the machine's apt configuration is read, never changed. They come from the Debian
# release the row names (its suite column): where that is not the machine's own release, the apt
# state gets sources of its own, the machine's with the release's name in place of its own
# (bookworm-security becoming trixie-security, and so on), written there at each fetch.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
usage="usage: scripts/cross.sh ARCH [--build-only | --sysroot-only] [CTEST-ARGUMENTS...]"
[ $# -gt 0 ] || { echo "$usage" >&2; exit 2; }
row=$("$root/scripts/platforms.sh" --of "$1" arch debian multiarch tools suite jdk) || exit 2
read -r arch debian multiarch tools suite jdk <<<"$row"
own=$(. /etc/os-release && echo "$VERSION_CODENAME")  # the machine's Debian release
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
# The packages of static archives of C++ code that the programs link, with their source packages.
# From a newer Debian release than the machine's, such an archive is the work of a newer GCC and
# binutils than the machine's cross compiler (Debian 13's: GCC 14, binutils 2.44): the machine's
# linker cannot read its relocations (R_RISCV_SET_ULEB128 in the exception tables: ld 2.40
# crashes), and the machine's C++ runtime lacks what it calls (__cxa_call_terminate of GCC 14).
# There each archive is built here from the source of the very version the sysroot has, with the
# cross compiler, and replaces the package's; the package's headers stay.
archives=(libcrypto++-dev:libcrypto++ libgtest-dev:googletest)

# sources_for DIR: the machine's apt sources, in DIR/sources.list and DIR/sources.list.d, with
# the machine's own release name (and those of its -updates, -security, ... suites) replaced by
# the row's suite wherever it stands for a suite: in the Suites field of a .sources file, and as
# the suite word of a deb line; each source also serves source packages (deb-src). Comments are
# left out.
sources_for() {
    local dir=$1 file
    [ -n "$own" ] || { echo "cross: /etc/os-release names no release of this machine" >&2; exit 1; }
    mkdir -p "$dir/sources.list.d"
    local word="(^|[[:space:]])$own(-[a-z]+)?([[:space:]]|\$)"
    rename() {
        sed -E -e '/^[[:space:]]*#/d' \
            -e "/^(Suites:|deb)/I{:again; s/$word/\1$suite\2\3/; t again}" \
            -e 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb deb-src/' \
            -e 's/^deb([[:space:]].*)/&\ndeb-src\1/'
    }
    : >"$dir/sources.list"
    [ ! -f /etc/apt/sources.list ] || rename </etc/apt/sources.list >"$dir/sources.list"
    for file in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        rename <"$file" >"$dir/sources.list.d/$(basename "$file")"
    done
    if ! grep -q -r -E "(^|[[:space:]])$suite([[:space:]]|-|\$)" "$dir"; then
        echo "cross: the machine's apt sources name no $own suite to make $suite of" >&2
        exit 1
    fi
}

fetch_sysroot() {
    local apt=$cross/apt log
    rm -rf "$sysroot" "$apt"
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/debs" "$sysroot"
    : >"$apt/status"
    if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then
        chown _apt "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/debs"
    fi
    local options=(
        -o APT::Architecture="$debian" -o APT::Architectures="$debian"
        -o Dir::State="$apt" -o Dir::State::Lists="$apt/lists" -o Dir::State::status="$apt/status"
        -o Dir::Cache="$apt/cache"
    )
    if [ "$suite" != "$own" ]; then
        sources_for "$apt/sources"
        options+=(-o Dir::Etc::SourceList="$apt/sources/sources.list"
                  -o Dir::Etc::SourceParts="$apt/sources/sources.list.d")
    fi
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
    if [ "$suite" != "$own" ]; then
        local entry
        for entry in "${archives[@]}"; do
            rebuild_archive "$apt" "${entry%%:*}" "${entry#*:}" "${options[@]}"
        done
    fi
    rm -rf "$apt/debs" "$apt/cache" "$apt/src"
    # A release whose packages install into /usr alone (Debian 13 on) reaches /lib and the rest
    # through links that no package here brings: the programs' interpreter is /lib/ld-linux-*.
    local dir
    for dir in bin sbin lib lib32 lib64; do
        if [ -d "$sysroot/usr/$dir" ] && [ ! -e "$sysroot/$dir" ]; then
            ln -s "usr/$dir" "$sysroot/$dir"
        fi
    done
    # Point absolute links (the JDK's configuration in /etc, for one) into the sysroot.
    local link target
    while IFS= read -r -d '' link; do
        target=$(readlink "$link")
        ln -sfn "$(realpath -m -s --relative-to="$(dirname "$link")" "$sysroot$target")" "$link"
    done < <(find "$sysroot" -type l -lname '/*' -print0)
    printf '%s\n' "$suite" "${packages[@]}" >"$sysroot/.packages"
}

# rebuild_archive APT PACKAGE SOURCE APT-OPTIONS...: the static archives of PACKAGE (its .deb in
# APT/debs) in the sysroot replaced by the same ones built here, from the source package SOURCE at
# PACKAGE's version, with the cross compiler.
rebuild_archive() {
    local apt=$1 package=$2 source=$3 version dir log flags
    shift 3
    version=$(dpkg-deb -f "$(echo "$apt"/debs/"${package}"_*.deb)" Version)
    dir=$apt/src/$source
    log=$(mktemp)
    mkdir -p "$apt/src"
    ! [ "$(id -u)" -eq 0 ] || ! id _apt >/dev/null 2>&1 || chown _apt "$apt/src"
    if ! { (cd "$apt/src" && apt-get -q "$@" source --download-only "$source=$version") &&
           dpkg-source -x "$apt/src/${source}_${version#*:}.dsc" "$dir"; } >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        echo "cross: fetching the source of $source $version failed" >&2
        exit 1
    fi
    echo "cross: building $package's archives from $source $version"
    flags="$(DEB_HOST_ARCH=$debian dpkg-buildflags --get CXXFLAGS) -DNDEBUG"
    local lib=$sysroot/usr/lib/$multiarch
    case $source in
        libcrypto++)
            make -C "$dir" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" CXX="$tools-g++" \
                 AR="$tools-ar" RANLIB="$tools-ranlib" CXXFLAGS="$flags" static \
                 >"$log" 2>&1 &&
                install -m 644 "$dir/libcrypto++.a" "$lib/libcrypto++.a" ;;
        googletest)
            cmake -S "$dir" -B "$dir/build" -DCMAKE_SYSTEM_NAME=Linux \
                  -DCMAKE_SYSTEM_PROCESSOR="$arch" -DCMAKE_C_COMPILER="$tools-gcc" \
                  -DCMAKE_CXX_COMPILER="$tools-g++" -DCMAKE_CXX_FLAGS="$flags" \
                  -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DBUILD_GMOCK=OFF >"$log" 2>&1 &&
                cmake --build "$dir/build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
                      >>"$log" 2>&1 &&
                install -m 644 "$dir"/build/lib/libgtest{,_main}.a "$lib" ;;
        *) false ;;
    esac || { cat "$log" >&2; rm -f "$log"; echo "cross: building $source failed" >&2; exit 1; }
    rm -f "$log"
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
