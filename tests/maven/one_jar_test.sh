#!/usr/bin/env bash
# One jar per coordinate: what build/dist/maven publishes as edu.tarvik:pellacor carries what its
# pom says, the library of every platform of cmake/platforms.txt, and the assembly that makes it
# refuses to start without one of them.
#   - cmake/maven_repo.cmake on a small jar of its own: laid out with its checksums, and a
#     repository left by an earlier build goes.
#   - the assembly, its inputs each taken away in turn: it stops and names the missing library.
#   - the assembly's own pellacor.jar is the one of build/dist/maven and carries every platform.
# Usage: one_jar_test.sh SOURCE-DIR BUILD-DIR SCRATCH JAR VERSION BUILDS
set -uo pipefail
source=$1
build=$2
scratch=$3
jar=$4
version=$5
builds=$6
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mapfile -t platforms < <("$source/scripts/platforms.sh" platform)
[ ${#platforms[@]} -gt 0 ] || { echo "FAILED: no platform in $source/cmake/platforms.txt"; exit 1; }
rm -rf "$scratch" && mkdir -p "$scratch" || exit 2
for file in pom sources javadoc; do echo "$file" >"$scratch/$file"; done

# lay_out NAME PLATFORM...: a jar that carries a library for each PLATFORM; its output in
# NAME.log, its repository NAME/maven.
lay_out() {
    local name=$1 platform
    shift
    mkdir -p "$scratch/$name/content/edu/tarvik/signature/native"
    for platform in "$@"; do
        mkdir -p "$scratch/$name/content/edu/tarvik/signature/native/$platform"
        echo "$platform" >"$scratch/$name/content/edu/tarvik/signature/native/$platform/libPellacor.so"
    done
    "$jar" --create --file "$scratch/$name/pellacor.jar" -C "$scratch/$name/content" . || return 2
    mkdir -p "$scratch/$name/maven/stale" # an earlier build's repository
    cmake -DREPO="$scratch/$name/maven" -DVERSION="$version" -DSTAMP=20261221000000 \
        "-DFILES=$scratch/$name/pellacor.jar;$scratch/pom;$scratch/sources;$scratch/javadoc" \
        -P "$source/cmake/maven_repo.cmake" >"$scratch/$name.log" 2>&1
}

lay_out whole "${platforms[@]}" || fail "a whole jar: maven_repo.cmake failed: $(cat "$scratch/whole.log")"
dir=$scratch/whole/maven/edu/tarvik/pellacor/$version
cmp -s "$scratch/whole/pellacor.jar" "$dir/pellacor-$version.jar" || fail "a whole jar is not laid out in $dir"
[ "$(cat "$dir/pellacor-$version.jar.sha1" 2>/dev/null)" = "$(sha1sum <"$scratch/whole/pellacor.jar" | cut -d' ' -f1)" ] ||
    fail "a whole jar's .sha1 is not its SHA-1"
[ ! -e "$scratch/whole/maven/stale" ] || fail "an earlier build's files are left in the repository"

# Each platform's library taken away in turn: the assembly stops, naming it.
for missing in "${platforms[@]}"; do
    inputs=$scratch/without-$missing
    mkdir -p "$inputs"
    for file in pellacor.jar pellacor-keygen libPellacor.so; do ln -s "$builds/$file" "$inputs/$file"; done
    for platform in "${platforms[@]}"; do
        [ -e "$builds/${platform#*-}" ] && ln -s "$builds/${platform#*-}" "$inputs/${platform#*-}"
    done
    if [ -e "$builds/${missing#*-}" ]; then
        rm "$inputs/${missing#*-}" && mkdir "$inputs/${missing#*-}"
        expected=$inputs/${missing#*-}/libPellacor.so
    else
        rm "$inputs/libPellacor.so"
        expected=$inputs/libPellacor.so
    fi
    if cmake -S "$source" -B "$inputs/dist" -DPELLACOR_DIST=ON -DBUILD_TESTING=OFF \
        "-DPELLACOR_BUILDS=$inputs" >"$inputs.log" 2>&1; then
        fail "the assembly started without the library for $missing"
    fi
    grep -q -F "$expected" "$inputs.log" || fail "without $missing the assembly did not name $expected: $(cat "$inputs.log")"
done

# The assembly's jar: every platform's library, the jar of build/dist/maven, the pom says so.
entries=$("$jar" --list --file "$build/pellacor.jar") || { echo "FAILED: cannot list $build/pellacor.jar"; exit 1; }
dir=$build/maven/edu/tarvik/pellacor/$version
for platform in "${platforms[@]}"; do
    grep -q -x "edu/tarvik/signature/native/$platform/libPellacor.so" <<<"$entries" ||
        fail "$build/pellacor.jar lacks the library for $platform"
    grep -q "<description>.*$platform" "$dir/pellacor-$version.pom" 2>/dev/null ||
        fail "the pom in $dir does not say that the jar carries $platform"
done
cmp -s "$build/pellacor.jar" "$dir/pellacor-$version.jar" || fail "$build/pellacor.jar is not the jar of $dir"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) of the one jar per coordinate failed"
    exit 1
fi
echo "one jar per coordinate: the jar of build/dist/maven carries all ${#platforms[@]} platforms, and the assembly needs them all"
