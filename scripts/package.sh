#!/usr/bin/env bash
# Builds the Debian packages into build/packages/ (or $PELLACOR_BUILD_DIR/packages), split as
# Debian splits Java libraries with native code:
#   libpellacor-java  all    /usr/share/java/pellacor-VERSION.jar and the link pellacor.jar
#   libpellacor-jni   amd64  /usr/lib/x86_64-linux-gnu/jni/libPellacor.so
#   pellacor-keygen   amd64  /usr/bin/pellacor-keygen and its manual page
# and libpellacor-jni for arm64 when the build is given -DPELLACOR_AARCH64_LIBRARY=FILE.
# It builds in a tree of its own (build/packages/cmake) with Debian's build flags, lays the files
# out as debhelper would (stripped, fixed modes, compressed manual page, copyright and changelog),
# lets dpkg-shlibdeps compute each Depends from the binaries, and fails if lintian reports an
# error or a warning. Extra arguments go to cmake.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${PELLACOR_BUILD_DIR:-$root/build}
out=$build/packages
"$root/scripts/setup.sh"

# dpkg-buildflags maps the working directory out of the debugging information; all the hardening
# it knows is on, as for the library's own link (which asks for -z now).
cd "$root"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
flags() { dpkg-buildflags --get "$1"; }
cmake -S "$root" -B "$out/cmake" -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_C_FLAGS="$(flags CPPFLAGS) $(flags CFLAGS)" \
    -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
    -DCMAKE_SHARED_LINKER_FLAGS="$(flags LDFLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" \
    -DCMAKE_JAVA_COMPILE_FLAGS=-g -DPELLACOR_WERROR=ON -DBUILD_TESTING=OFF \
    -DPELLACOR_JAR_LIBRARIES=OFF "$@" >/dev/null
cmake --build "$out/cmake" --parallel "$(nproc)" --target Pellacor pellacor pellacor-keygen \
    >/dev/null

version=$(dpkg-parsechangelog -l "$root/packaging/debian/changelog" -S Version)
project_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$out/cmake/CMakeCache.txt")
if [ "$version" != "$project_version" ]; then
    echo "package: packaging/debian/changelog is at $version but the project at" \
         "$project_version; add a changelog entry" >&2
    exit 1
fi
# As debhelper does: file times in the packages no later than the changelog's last entry.
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$root/packaging/debian/changelog" -S Timestamp)
export SOURCE_DATE_EPOCH
arm64_library=$(sed -n 's/^PELLACOR_AARCH64_LIBRARY:FILEPATH=//p' "$out/cmake/CMakeCache.txt")

rm -rf "$out/staging" "$out"/*.deb "$out/lintian.txt"
umask 022

# Stages one package in staging/ARCH/debian/PACKAGE from the cmake install COMPONENT.
stage() {
    local arch=$1 package=$2 component=$3
    local tree=$out/staging/$arch/debian/$package
    mkdir -p "$out/staging/$arch/debian"
    cp "$root/packaging/debian/control" "$root/packaging/debian/changelog" \
        "$out/staging/$arch/debian/"
    DESTDIR=$tree cmake --install "$out/cmake" --component "$component" >/dev/null
}

# Turns a staged package into a .deb, doing what debhelper's dh_strip, dh_compress, dh_fixperms,
# dh_installdocs, dh_shlibdeps, dh_md5sums and dh_builddeb would.
build_deb() {
    local arch=$1 package=$2
    local strip=strip
    [ "$arch" = "$host" ] || strip=$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)-strip
    cd "$out/staging/$arch"
    local tree=debian/$package
    install -D -m 0644 "$root/packaging/debian/copyright" "$tree/usr/share/doc/$package/copyright"
    gzip -9n <debian/changelog >"$tree/usr/share/doc/$package/changelog.gz"
    find "$tree/usr/share/man" -type f -name '*.[1-9]' -exec gzip -9n {} + 2>/dev/null || true
    find "$tree" -type d -exec chmod 0755 {} +
    find "$tree" -type f -exec chmod 0644 {} +
    [ -d "$tree/usr/bin" ] && chmod 0755 "$tree"/usr/bin/*

    local elf=() file
    while IFS= read -r -d '' file; do
        if head -c 4 "$file" | cmp -s - <(printf '\177ELF'); then elf+=("$file"); fi
    done < <(find "$tree" -type f -print0)
    : >"debian/$package.substvars"
    mkdir -p "$tree/DEBIAN"  # marks the package's root for dpkg-shlibdeps
    if [ ${#elf[@]} -gt 0 ]; then
        for file in "${elf[@]}"; do
            case $file in
                *.so) "$strip" --remove-section=.comment --remove-section=.note --strip-unneeded "$file" ;;
                *) "$strip" --remove-section=.comment --remove-section=.note "$file" ;;
            esac
        done
        if [ "$arch" = "$host" ]; then
            dpkg-shlibdeps -T"debian/$package.substvars" "${elf[@]}"
        else
            # A cross build's libraries come from Debian's *-ARCH-cross packages, whose shlibs
            # files name the real packages qualified by the architecture: drop the qualifier.
            DEB_HOST_ARCH=$arch dpkg-shlibdeps -T"debian/$package.substvars" \
                -l"/usr/$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)/lib" "${elf[@]}"
            sed -i "s/:$arch\b//g" "debian/$package.substvars"
        fi
    fi

    (cd "$tree" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z |
        xargs -0 -r md5sum) >"$tree/DEBIAN/md5sums"
    chmod 0644 "$tree/DEBIAN/md5sums"
    DEB_HOST_ARCH=$arch dpkg-gencontrol -p"$package" -P"$tree" -T"debian/$package.substvars" \
        -fdebian/files
    dpkg-deb --root-owner-group -Zxz --build "$tree" "$out/" >/dev/null
    cd "$root"
}

host=$(dpkg-architecture -qDEB_HOST_ARCH)
stage "$host" libpellacor-java java
stage "$host" libpellacor-jni jni
stage "$host" pellacor-keygen keygen
for package in libpellacor-java libpellacor-jni pellacor-keygen; do
    build_deb "$host" "$package"
done
if [ -n "$arm64_library" ]; then
    stage arm64 libpellacor-jni jni-arm64
    build_deb arm64 libpellacor-jni
fi

if ! lintian --display-info --pedantic --fail-on error,warning "$out"/*.deb >"$out/lintian.txt" 2>&1; then
    cat "$out/lintian.txt" >&2
    echo "package: lintian reports errors or warnings (above)" >&2
    exit 1
fi
ls "$out"/*.deb
