#!/usr/bin/env bash
# Builds the Debian packages with dpkg-buildpackage into build/packages/ (or
# $PELLACOR_BUILD_DIR/packages): libpellacor-java, -java-doc, libpellacor-jni, pellacor-keygen and
# their -dbgsym for this machine's architecture, and the last two for each other architecture of
# cmake/platforms.txt whose sysroot scripts/cross.sh has made (in $PELLACOR_CROSS_BUILDS/<arch>,
# by default build/<arch>). Fails if lintian reports an error or a warning. dpkg-buildpackage
# writes beside the tree it builds, so it runs in a copy of the tree, in build/packages/src.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${PELLACOR_BUILD_DIR:-$root/build}
cross_builds=${PELLACOR_CROSS_BUILDS:-$build}
out=$build/packages
"$root/scripts/setup.sh" test
jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))

rm -rf "$out"
mkdir -p "$out/src/pellacor"
cd "$root"
if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$root" ]; then
    git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
        tar --null -T - -cf - | tar -xf - -C "$out/src/pellacor"
else
    tar --exclude=./build -cf - . | tar -xf - -C "$out/src/pellacor"
fi

host=$(dpkg-architecture -qDEB_HOST_ARCH)
log=$out/build-$host.log
echo "package: dpkg-buildpackage for $host (log in $log)"
(cd "$out/src/pellacor" && dpkg-buildpackage -b -us -uc -j"$jobs") >"$log" 2>&1 ||
    { tail -n 40 "$log" >&2; echo "package: dpkg-buildpackage failed (the log: $log)" >&2; exit 1; }

# The other architectures, their build dependencies in the sysroot (-d: not installed).
others=$("$root/scripts/platforms.sh" --cross arch debian)
while read -r cpu arch; do
    [ -n "$cpu" ] && [ "$arch" != "$host" ] || continue
    sysroot=$cross_builds/$cpu/sysroot
    if [ ! -d "$sysroot" ]; then
        echo "package: no $arch packages: no sysroot $sysroot (scripts/cross.sh $cpu makes it)"
        continue
    fi
    sysroot=$(realpath "$sysroot")
    log=$out/build-$arch.log
    echo "package: dpkg-buildpackage for $arch (log in $log)"
    (cd "$out/src/pellacor" && debian/rules clean >/dev/null &&
     PELLACOR_SYSROOT=$sysroot dpkg-buildpackage -a"$arch" -B -d -us -uc -j"$jobs") >"$log" 2>&1 ||
        { tail -n 40 "$log" >&2; echo "package: dpkg-buildpackage -a$arch failed (the log: $log)" >&2; exit 1; }
done <<<"$others"

mv "$out"/src/*.deb "$out"/src/*.buildinfo "$out"/src/*.changes "$out/"
"$root/scripts/lintian-gate.sh" "$out/lintian.txt" "$out"/*.changes
ls "$out"/*.deb
