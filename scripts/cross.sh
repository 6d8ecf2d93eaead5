#!/usr/bin/env bash
# Cross-builds Pellacor for another platform of cmake/platforms.txt, named by its architecture
# (aarch64, riscv64, ...): fetches its sysroot, then configures, builds and tests the preset of
# that name in build/ARCH, under qemu-user (i386: on this machine's kernel).
# Usage: scripts/cross.sh ARCH [--build-only | --sysroot-only] [CTEST-ARGUMENTS...]
#
# The sysroot, build/ARCH/sysroot, holds Debian's packages for the architecture (the runtimes,
# Crypto++, GoogleTest, the JDK) from the release its row names, fetched with apt-get download
# through an apt state of its own in build/ARCH/apt: nothing is installed, and the machine's apt
# configuration is read, never changed. For another release than the machine's, that state gets
# the machine's sources with the release's name in place of the machine's (bookworm-security
# becoming trixie-security, and so on).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[ $# -gt 0 ] || { echo "usage: scripts/cross.sh ARCH [--build-only | --sysroot-only] [CTEST-ARGUMENTS...]" >&2; exit 2; }
row=$("$root/scripts/platforms.sh" --of "$1" arch debian multiarch tools suite jdk) || exit 2
read -r arch debian multiarch tools suite jdk <<<"$row"
shift
if [ "$debian" = "$(dpkg --print-architecture)" ]; then
    echo "cross: $arch is this machine's own platform: build it with the preset host" >&2
    exit 2
fi
own=$(. /etc/os-release && echo "$VERSION_CODENAME")  # the machine's Debian release
sysroot=$root/build/$arch/sysroot apt=$root/build/$arch/apt
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
stop=
case ${1:-} in --build-only | --sysroot-only) stop=$1 && shift ;; esac

packages=(
    libc6 libgcc-s1 libstdc++6 zlib1g                # the runtimes the programs and the JVM need
    libcrypto++-dev                                  # Crypto++'s headers and static archive
    libgtest-dev                                     # native harness
    "openjdk-$jdk-jre-headless" "openjdk-$jdk-jdk-headless"  # the JVM, and the JNI headers
)
options=(-o APT::Architecture="$debian" -o APT::Architectures="$debian" -o Dir::State="$apt"
         -o Dir::State::Lists="$apt/lists" -o Dir::State::status="$apt/status" -o Dir::Cache="$apt/cache")

# quietly WHAT COMMAND...: runs COMMAND with its output put aside, and shown if it fails.
quietly() {
    local what=$1 log
    shift
    log=$(mktemp)
    "$@" >"$log" 2>&1 || { cat "$log" >&2; rm -f "$log"; echo "cross: $what failed" >&2; exit 1; }
    rm -f "$log"
}

# The machine's apt sources in $apt/sources, its release's name (and that of its -updates,
# -security, ... suites) replaced by the row's in a .sources file's Suites field and as a deb
# line's suite, each source also serving source packages; comments left out.
write_sources() {
    local file word="(^|[[:space:]])$own(-[a-z]+)?([[:space:]]|\$)"
    [ -n "$own" ] || { echo "cross: /etc/os-release names no release of this machine" >&2; exit 1; }
    mkdir -p "$apt/sources/sources.list.d"
    : >"$apt/sources/sources.list"
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        sed -E -e '/^[[:space:]]*#/d' -e "/^(Suites:|deb)/I{:again; s/$word/\1$suite\2\3/; t again}" \
            -e 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb deb-src/' -e 's/^deb([[:space:]].*)/&\ndeb-src\1/' \
            <"$file" >"$apt/sources/${file#/etc/apt/}"
    done
    grep -q -r -E "(^|[[:space:]])$suite([[:space:]]|-|\$)" "$apt/sources" ||
        { echo "cross: the machine's apt sources name no $own suite to make $suite of" >&2; exit 1; }
    options+=(-o Dir::Etc::SourceList="$apt/sources/sources.list"
              -o Dir::Etc::SourceParts="$apt/sources/sources.list.d")
}

fetch_sysroot() {
    rm -rf "$sysroot" "$apt"
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/debs" "$apt/src" "$sysroot/DEBIAN"
    : >"$apt/status"
    # apt-get, run by root, downloads as _apt.
    ! [ "$(id -u)" -eq 0 ] || ! id _apt >/dev/null 2>&1 || chown _apt "$apt"/{lists,cache/archives}/partial "$apt"/{debs,src}
    [ "$suite" = "$own" ] || write_sources
    quietly "fetching the $debian packages" apt-get -q "${options[@]}" update
    (cd "$apt/debs" && quietly "fetching the $debian packages" apt-get -q "${options[@]}" download "${packages[@]}")
    for deb in "$apt"/debs/*.deb; do
        dpkg-deb -x "$deb" "$sysroot"
        # The libraries' symbols files, where dpkg-shlibdeps -S finds them (debian/rules).
        dpkg-deb -I "$deb" symbols >>"$sysroot/DEBIAN/symbols" 2>/dev/null || true
    done
    # Static archives of C++ from a newer release than the machine's are the work of a newer GCC
    # and binutils than its cross compiler: its linker cannot read their relocations (ld 2.40
    # crashes on Debian 13's R_RISCV_SET_ULEB128) and its C++ runtime lacks what they call
    # (GCC 14's __cxa_call_terminate). Each is built here instead, from the source of the very
    # version the sysroot has, with the cross compiler; the package's headers stay.
    if [ "$suite" != "$own" ]; then
        rebuild_archive libcrypto++-dev libcrypto++
        rebuild_archive libgtest-dev googletest
    fi
    rm -rf "$apt/debs" "$apt/cache" "$apt/src"
    # A release whose packages install into /usr alone (Debian 13 on) reaches /lib and the rest
    # through links that no package here brings: the programs' interpreter is /lib/ld-linux-*.
    for dir in bin sbin lib lib32 lib64; do
        [ ! -d "$sysroot/usr/$dir" ] || [ -e "$sysroot/$dir" ] || ln -s "usr/$dir" "$sysroot/$dir"
    done
    # Point absolute links (the JDK's configuration in /etc, for one) into the sysroot.
    while IFS= read -r -d '' link; do
        ln -sfn "$(realpath -m -s --relative-to="$(dirname "$link")" "$sysroot$(readlink "$link")")" "$link"
    done < <(find "$sysroot" -type l -lname '/*' -print0)
    printf '%s\n' "$suite" "${packages[@]}" >"$sysroot/.packages"
}

# rebuild_archive PACKAGE SOURCE: the static archives of PACKAGE (its .deb in $apt/debs) in the
# sysroot replaced by the same ones built from the source package SOURCE at PACKAGE's version.
rebuild_archive() {
    local package=$1 source=$2 version dir=$apt/src/$2 flags lib=$sysroot/usr/lib/$multiarch
    version=$(dpkg-deb -f "$(echo "$apt"/debs/"$package"_*.deb)" Version)
    (cd "$apt/src" && quietly "fetching the source of $source $version" \
        apt-get -q "${options[@]}" source --download-only "$source=$version")
    quietly "unpacking $source $version" dpkg-source -x "$apt/src/${source}_${version#*:}.dsc" "$dir"
    echo "cross: building $package's archives from $source $version"
    flags="$(DEB_HOST_ARCH=$debian dpkg-buildflags --get CXXFLAGS) -DNDEBUG"
    case $source in
        libcrypto++)
            quietly "building $source" make -C "$dir" -j"$jobs" CXX="$tools-g++" AR="$tools-ar" \
                RANLIB="$tools-ranlib" CXXFLAGS="$flags" static
            install -m 644 "$dir/libcrypto++.a" "$lib/libcrypto++.a" ;;
        googletest)
            quietly "configuring $source" cmake -S "$dir" -B "$dir/build" -DCMAKE_SYSTEM_NAME=Linux \
                -DCMAKE_SYSTEM_PROCESSOR="$arch" -DCMAKE_C_COMPILER="$tools-gcc" -DCMAKE_CXX_COMPILER="$tools-g++" \
                -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DBUILD_GMOCK=OFF
            quietly "building $source" cmake --build "$dir/build" -j"$jobs"
            install -m 644 "$dir"/build/lib/libgtest{,_main}.a "$lib" ;;
    esac
}

"$root/scripts/setup.sh"
if ! printf '%s\n' "$suite" "${packages[@]}" | cmp -s - "$sysroot/.packages" 2>/dev/null ||
   [ ! -s "$sysroot/DEBIAN/symbols" ]; then
    echo "cross: fetching Debian $suite's $debian packages into $sysroot"
    fetch_sysroot
fi
[ "$stop" = --sysroot-only ] && exit 0

cd "$root"
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs
cmake --preset "$arch" >/dev/null
cmake --build --preset "$arch" >/dev/null
[ "$stop" = --build-only ] && exit 0
ctest --preset "$arch" --parallel "${CTEST_PARALLEL_LEVEL:-$(nproc)}" "$@"
