#!/usr/bin/env bash
# One jar per coordinate: what build/maven publishes as edu.tarvik:pellacor carries what its pom
# says, the library of every platform of cmake/platforms.txt, or there is no build/maven and
# build/maven.partial says which platforms the jar lacks.
#   - cmake/maven_repo.cmake on small jars of its own: one that lacks a platform is not laid out
#     (and a repository left by an earlier build goes), the reason names the platform; a whole
#     one is, with its checksums.
#   - the build's own pellacor.jar and build/maven keep that rule.
# Usage: one_jar_test.sh SOURCE-DIR BUILD-DIR SCRATCH JAR VERSION
set -uo pipefail
source=$1
build=$2
scratch=$3
jar=$4
version=$5
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mapfile -t platforms < <(awk '!/^#/ && NF { print $1 }' "$source/cmake/platforms.txt")
[ ${#platforms[@]} -gt 0 ] || { echo "FAILED: no platform in $source/cmake/platforms.txt"; exit 1; }
rm -rf "$scratch" && mkdir -p "$scratch" || exit 2
for file in pom sources javadoc; do echo "$file" >"$scratch/$file"; done

# lay_out NAME PLATFORM...: a jar that carries a library for each PLATFORM, laid out for every
# platform of the table; its output in NAME.log, its repository NAME/maven.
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
    (IFS=';' && cmake -DREPO="$scratch/$name/maven" -DVERSION="$version" -DSTAMP=20261221000000 \
        "-DPLATFORMS=${platforms[*]}" "-DJAR_COMMAND=$jar" \
        "-DFILES=$scratch/$name/pellacor.jar;$scratch/pom;$scratch/sources;$scratch/javadoc" \
        -P "$source/cmake/maven_repo.cmake") >"$scratch/$name.log" 2>&1
}

lay_out whole "${platforms[@]}" || fail "a whole jar: maven_repo.cmake failed: $(cat "$scratch/whole.log")"
dir=$scratch/whole/maven/edu/tarvik/pellacor/$version
cmp -s "$scratch/whole/pellacor.jar" "$dir/pellacor-$version.jar" || fail "a whole jar is not laid out in $dir"
[ "$(cat "$dir/pellacor-$version.jar.sha1" 2>/dev/null)" = "$(sha1sum <"$scratch/whole/pellacor.jar" | cut -d' ' -f1)" ] ||
    fail "a whole jar's .sha1 is not its SHA-1"
[ ! -e "$scratch/whole/maven/stale" ] || fail "an earlier build's files are left in the repository"
[ ! -e "$scratch/whole/maven.partial" ] || fail "a whole jar is called partial: $(cat "$scratch/whole/maven.partial")"

# Each platform left out in turn: no repository, and the reason says which.
for missing in "${platforms[@]}"; do
    carried=()
    for platform in "${platforms[@]}"; do [ "$platform" = "$missing" ] || carried+=("$platform"); done
    name=without-$missing
    lay_out "$name" "${carried[@]}" || fail "$name: maven_repo.cmake failed: $(cat "$scratch/$name.log")"
    [ ! -e "$scratch/$name/maven" ] || fail "$name: a jar without $missing was laid out (or an old repository kept)"
    grep -q "partial jar: it lacks the library for $missing " "$scratch/$name/maven.partial" 2>/dev/null ||
        fail "$name: maven.partial does not say that $missing is missing: $(cat "$scratch/$name/maven.partial" 2>&1)"
    grep -q "partial jar" "$scratch/$name.log" || fail "$name: the build did not say that it made a partial jar"
done

# The build's own jar: laid out only if it carries every platform; the pom says which it carries.
entries=$("$jar" --list --file "$build/pellacor.jar") || { echo "FAILED: cannot list $build/pellacor.jar"; exit 1; }
lacking=()
for platform in "${platforms[@]}"; do
    grep -q -x "edu/tarvik/signature/native/$platform/libPellacor.so" <<<"$entries" || lacking+=("$platform")
done
dir=$build/maven/edu/tarvik/pellacor/$version
if [ ${#lacking[@]} -eq 0 ]; then
    cmp -s "$build/pellacor.jar" "$dir/pellacor-$version.jar" ||
        fail "build/pellacor.jar carries every platform but is not the jar of $dir"
    [ ! -e "$build/maven.partial" ] || fail "a stale $build/maven.partial is left beside a whole jar"
    for platform in "${platforms[@]}"; do
        grep -q "<description>.*$platform" "$dir/pellacor-$version.pom" 2>/dev/null ||
            fail "the pom in $dir does not say that the jar carries $platform"
    done
else
    [ ! -e "$build/maven" ] || fail "build/pellacor.jar lacks ${lacking[*]}, but $build/maven was made"
    for platform in "${lacking[@]}"; do
        grep -q "lacks the library for.*$platform" "$build/maven.partial" 2>/dev/null ||
            fail "build/maven.partial does not name $platform: $(cat "$build/maven.partial" 2>&1)"
    done
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) of the one jar per coordinate failed"
    exit 1
fi
echo "one jar per coordinate: only a jar with all ${#platforms[@]} platforms is laid out in build/maven"
