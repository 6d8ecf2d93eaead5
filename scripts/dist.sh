#!/usr/bin/env bash
# Builds every platform of cmake/platforms.txt (this machine's in ./build, each other in
# ./build/<arch>, its sysroot fetched first) and assembles the release from their libraries in
# ./build/dist, without running a test; then says where each artefact is.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
echo "dist: set up: what the builds need, installed if missing"
scripts/setup.sh
read -r -a cross <<<"$(scripts/platforms.sh --cross arch | tr '\n' ' ')"
for name in host "${cross[@]}"; do
    echo "dist: building $name"
    [ "$name" = host ] || scripts/cross.sh "$name" --sysroot-only
    cmake --preset "$name" -DBUILD_TESTING=OFF >/dev/null
    cmake --build --preset "$name" >/dev/null
done
echo "dist: assembling the release in build/dist"
cmake --preset dist -DBUILD_TESTING=OFF >/dev/null
cmake --build --preset dist >/dev/null
echo "dist: the packages (scripts/package.sh, dpkg-buildpackage for each architecture)"
DEB_BUILD_OPTIONS=nocheck PELLACOR_BUILD_DIR=$root/build/dist PELLACOR_CROSS_BUILDS=$root/build \
    scripts/package.sh >/dev/null
version=$(sed -n 's/^project(Pellacor VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
echo "dist: pellacor.jar, with the library of every platform: $root/build/dist/pellacor.jar"
echo "dist: the Maven repository (pom, jar, sources, javadoc): $root/build/dist/maven/edu/tarvik/pellacor/$version"
echo "dist: the Debian packages: $root/build/dist/packages"
ls "$root"/build/dist/packages/*.deb | sed 's/^/  /'
