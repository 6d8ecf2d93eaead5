#!/usr/bin/env bash
# The same sources built twice, in two folders of different names and depths, one after the
# other and under different time zones, must give byte-identical Debian packages (every .deb,
# -dbgsym included, for each architecture whose sysroot is there) and the same pellacor.jar,
# pom, sources and javadoc jars and Maven repository (or, for a jar without every platform's
# library, the same note that it is partial). Prints how long each build took.
# Usage: reproducible_test.sh SOURCE-DIR SCRATCH-DIR [BUILD-DIR]
# BUILD-DIR (build) adds, for each other platform of cmake/platforms.txt, its packages where its
# cross build's sysroot BUILD-DIR/<arch>/sysroot is, and its library BUILD-DIR/<arch>/libPellacor.so
# in the jar.
set -uo pipefail
source=$1
scratch=$2
made=${3:-}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -rf "$scratch" && mkdir -p "$scratch/one" "$scratch/two/deeper" || exit 2
copy() {
    local to=$1
    mkdir -p "$to"
    (cd "$source" && git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
        tar --null -T - -cf -) | tar -xf - -C "$to"
}

# build TREE TZ: the packages, then the jar and the Maven artefacts of a plain build.
build() {
    local tree=$1 zone=$2 start=$SECONDS libraries=() platform arch
    copy "$tree" || return 2
    while read -r platform _ _ _ toolchain; do
        case $platform in '#'* | '') continue ;; esac
        arch=${platform#*-}
        [ "$toolchain" != - ] && [ -n "$made" ] || continue
        if [ -d "$made/$arch/sysroot" ]; then
            mkdir -p "$tree/build/$arch"
            ln -s "$(realpath "$made/$arch/sysroot")" "$tree/build/$arch/sysroot"
        fi
        [ ! -f "$made/$arch/libPellacor.so" ] || libraries+=("$platform=$(realpath "$made/$arch/libPellacor.so")")
    done <"$tree/cmake/platforms.txt"
    TZ=$zone PELLACOR_BUILD_DIR=$tree/build "$tree/scripts/package.sh" >"$tree.log" 2>&1 ||
        { echo "package.sh in $tree failed: $(tail -n 20 "$tree.log")"; return 1; }
    (TZ=$zone cmake -S "$tree" -B "$tree/build/jar" -DBUILD_TESTING=OFF \
         "-DPELLACOR_CROSS_LIBRARIES=$(IFS=';' && echo "${libraries[*]}")" &&
     TZ=$zone cmake --build "$tree/build/jar" --parallel 4 --target pellacor maven) >>"$tree.log" 2>&1 ||
        { echo "the jar build in $tree failed: $(tail -n 20 "$tree.log")"; return 1; }
    echo "built in $tree in $((SECONDS - start)) s"
}
one=$scratch/one/pellacor
two=$scratch/two/deeper/pellacor-again
build "$one" UTC || exit 1
sleep 2
build "$two" Asia/Tokyo || exit 1

(cd "$one/build/packages" && ls *.deb) >"$scratch/debs"
[ -s "$scratch/debs" ] || fail "no packages were built"
cmp -s "$scratch/debs" <(cd "$two/build/packages" && ls *.deb) ||
    fail "not the same packages: $(diff "$scratch/debs" <(cd "$two/build/packages" && ls *.deb))"
while read -r deb; do
    cmp -s "$one/build/packages/$deb" "$two/build/packages/$deb" || fail "$deb differs"
done <"$scratch/debs"
for file in pellacor.jar pellacor-*.pom pellacor-*-sources.jar pellacor-*-javadoc.jar; do
    for path in "$one/build/jar"/$file; do
        cmp -s "$path" "$two/build/jar/$(basename "$path")" || fail "$(basename "$path") differs"
    done
done
if [ -d "$one/build/jar/maven" ] || [ -d "$two/build/jar/maven" ]; then
    diff -r "$one/build/jar/maven" "$two/build/jar/maven" >/dev/null || fail "build/maven differs"
else
    cmp -s <(sed "s|$one/|TREE/|g" "$one/build/jar/maven.partial") \
           <(sed "s|$two/|TREE/|g" "$two/build/jar/maven.partial") ||
        fail "neither build made build/maven, and not for the same reason"
    echo "the jars are partial (no build/maven): $(cat "$one/build/jar/maven.partial")"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures reproducibility check(s) failed (the trees: $one and $two)"
    exit 1
fi
echo "reproducible: $(wc -l <"$scratch/debs") packages, the jars and the Maven repository byte for byte"
