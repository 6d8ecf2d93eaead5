#!/usr/bin/env bash
# The same sources built twice, in two folders of different names and depths, one after the
# other and under different time zones, must give byte-identical Debian packages (every .deb,
# -dbgsym included, for each architecture whose sysroot is there) and the same pellacor.jar,
# pom, sources and javadoc jars and Maven repository. Prints how long each build took.
# Usage: reproducible_test.sh SOURCE-DIR SCRATCH-DIR [SYSROOT-DIR]
# SYSROOT-DIR (build/aarch64/sysroot) adds the arm64 packages and the arm64 library in the jar.
set -uo pipefail
source=$1
scratch=$2
sysroot=${3:-}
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
    local tree=$1 zone=$2 start=$SECONDS jar_options=()
    copy "$tree" || return 2
    if [ -n "$sysroot" ] && [ -d "$sysroot" ]; then
        mkdir -p "$tree/build/aarch64"
        ln -s "$(realpath "$sysroot")" "$tree/build/aarch64/sysroot"
    fi
    TZ=$zone PELLACOR_BUILD_DIR=$tree/build "$tree/scripts/package.sh" >"$tree.log" 2>&1 ||
        { echo "package.sh in $tree failed: $(tail -n 20 "$tree.log")"; return 1; }
    if [ -n "$sysroot" ] && [ -f "$(dirname "$sysroot")/libPellacor.so" ]; then
        jar_options=(-DPELLACOR_AARCH64_LIBRARY="$(dirname "$sysroot")/libPellacor.so")
    fi
    (TZ=$zone cmake -S "$tree" -B "$tree/build/jar" -DBUILD_TESTING=OFF "${jar_options[@]}" &&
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
diff -r "$one/build/jar/maven" "$two/build/jar/maven" >/dev/null || fail "build/maven differs"

if [ "$failures" -ne 0 ]; then
    echo "$failures reproducibility check(s) failed (the trees: $one and $two)"
    exit 1
fi
echo "reproducible: $(wc -l <"$scratch/debs") packages, the jars and the Maven repository byte for byte"
