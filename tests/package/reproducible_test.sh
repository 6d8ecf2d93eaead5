#!/usr/bin/env bash
# The same sources built twice, in two folders of different names and depths, one after the
# other and under different time zones, must give byte-identical Debian packages (every .deb,
# -dbgsym included, for each architecture whose sysroot is there) and the same pellacor.jar,
# pom, sources and javadoc jars and Maven repository of the assembly. Prints how long each build
# took.
# Usage: reproducible_test.sh SOURCE-DIR SCRATCH-DIR BUILDS
# BUILDS (build) holds the cross builds: for each other platform of cmake/platforms.txt, its
# packages are built from its sysroot BUILDS/<arch>/sysroot, and the assembly takes its library
# BUILDS/<arch>/libPellacor.so.
set -uo pipefail
source=$1
scratch=$2
made=$3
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

# build TREE TZ: the packages, then this machine's library, key tool and jar and, from them and
# the cross builds' libraries, the assembly's jar and Maven artefacts.
build() {
    local tree=$1 zone=$2 start=$SECONDS arch
    copy "$tree" || return 2
    for arch in $("$tree/scripts/platforms.sh" arch); do
        mkdir -p "$tree/build/$arch"
        for file in sysroot libPellacor.so; do
            [ ! -e "$made/$arch/$file" ] || ln -s "$(realpath "$made/$arch/$file")" "$tree/build/$arch/$file"
        done
    done
    TZ=$zone PELLACOR_BUILD_DIR=$tree/build "$tree/scripts/package.sh" >"$tree.log" 2>&1 ||
        { echo "package.sh in $tree failed: $(tail -n 20 "$tree.log")"; return 1; }
    (TZ=$zone cmake -S "$tree" -B "$tree/build" -DBUILD_TESTING=OFF &&
     TZ=$zone cmake --build "$tree/build" --parallel 4 --target Pellacor pellacor-keygen pellacor-jar &&
     TZ=$zone cmake -S "$tree" -B "$tree/build/dist" -DPELLACOR_DIST=ON -DBUILD_TESTING=OFF &&
     TZ=$zone cmake --build "$tree/build/dist" --parallel 4 --target pellacor-jar maven) >>"$tree.log" 2>&1 ||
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
    for path in "$one/build/dist"/$file; do
        cmp -s "$path" "$two/build/dist/$(basename "$path")" || fail "$(basename "$path") differs"
    done
done
diff -r "$one/build/dist/maven" "$two/build/dist/maven" >/dev/null || fail "build/dist/maven differs"

if [ "$failures" -ne 0 ]; then
    echo "$failures reproducibility check(s) failed (the trees: $one and $two)"
    exit 1
fi
echo "reproducible: $(wc -l <"$scratch/debs") packages, the jars and the Maven repository byte for byte"
