#!/usr/bin/env bash
# README.md's snippets for Maven or for Gradle, run as written against the assembly's Maven
# repository (build/dist/maven), with only /path/to/build/dist/maven replaced by its place,
# offline and on the build's JDK. Each project's tests must sign and verify with the library the
# jar carries (the copy it extracts), and fail with no key in their working directory.
#   maven: the <dependency> and <repositories> blocks in tests/maven/consumer's pom, built with
#          that repository as a remote one (every other remote mirrored to an empty directory, so
#          nothing leaves the machine; checksums checked strictly); then the offline recipe's
#          lines, as written, in a home of the test's own.
#   gradle: the build.gradle block as the whole build.gradle of an empty folder that holds
#          tests/maven/gradle-consumer's test class, under Debian's gradle --offline, its Maven
#          Central Debian's repository.
# The version the snippets name must be the one the build makes.
# Usage: readme_test.sh maven|gradle README SCRATCH KEYGEN REPOSITORY VERSION LIBRARY-REGEX JAVA
# Exits 77 (skipped) when the tool or Debian's Maven repository is missing.
set -uo pipefail
mode=$1
readme=$2
scratch=$3
keygen=$4
repository=$5
version=$6
library=$7
java=$8
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
home=$(dirname "$(dirname "$(realpath "$java")")")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

case $mode in
    maven) command -v mvn >/dev/null || { echo "SKIPPED: no mvn (scripts/setup.sh installs maven)"; exit 77; } ;;
    gradle) command -v gradle >/dev/null || { echo "SKIPPED: no gradle (scripts/setup.sh installs it)"; exit 77; } ;;
    *) echo "usage: readme_test.sh maven|gradle README SCRATCH KEYGEN REPOSITORY VERSION LIBRARY JAVA" >&2; exit 2 ;;
esac
[ -d /usr/share/maven-repo/org/apache/maven/plugins/maven-surefire-plugin ] ||
    { echo "SKIPPED: no Debian Maven repository (scripts/setup.sh installs maven-debian-helper)"; exit 77; }
[ -d "$repository" ] || { echo "FAILED: no $repository (the assembly makes it)"; exit 1; }
repository=$(realpath "$repository")
# The jar's own library must load: no test may install Pellacor's packages meanwhile.
. "$here/../package/install_lock.sh"
install_lock shared || exit 1

# The first block of LANGUAGE after the first line that starts with MARKER: block MARKER LANGUAGE.
block() {
    awk -v marker="$1" -v fence="\`\`\`$2" 'index($0, marker) == 1 { found = 1 }
        found && $0 == fence { inside = 1; next } inside && /^```$/ { exit } inside' "$readme"
}
# A snippet with the build's repository in place of the README's placeholder.
placed() { sed "s|/path/to/build/dist/maven|$repository|g" <<<"$1"; }

rm -rf "$scratch" && mkdir -p "$scratch/key" || exit 2
(cd "$scratch/key" && "$keygen" >/dev/null) || { echo "FAILED: $keygen exited $?"; exit 2; }

# Judges what a run printed (judge NAME FILE...): the jar's own library did the work, and no JVM
# warned about native access.
judge() {
    local name=$1
    shift
    grep -q -h -E "(^|CDATA\[)pellacor-consumer: loaded $library\$" "$@" 2>/dev/null ||
        fail "$name: not the library $library: $(grep -h 'pellacor-consumer: loaded' "$@" 2>/dev/null)"
    if grep -h -i -q -E 'WARNING: .*(native|restricted)' "$@" 2>/dev/null; then
        fail "$name: the JVM warned about native access: $(grep -h -i 'WARNING' "$@")"
    fi
}

# A local repository of links to Debian's, without Pellacor: mvn_repo DIR.
mvn_repo() {
    rm -rf "$1" && mkdir -p "$1" && cp -rs /usr/share/maven-repo/. "$1/" && rm -rf "$1/edu/tarvik/pellacor"
}

if [ "$mode" = maven ]; then
    dependency=$(block '## Maven and Gradle' xml)
    repositories=$(block 'and, to take it from a build' xml)
    recipe=$(block "**Offline, with Debian's Maven**" sh)
    [ -n "$dependency" ] || fail "README.md has no <dependency> block under '## Maven and Gradle'"
    [ -n "$repositories" ] || fail "README.md has no <repositories> block after 'and, to take it from a build'"
    [ -n "$recipe" ] || fail "README.md has no sh block after \"**Offline, with Debian's Maven**\""
    named=$(sed -n 's|.*<version>\(.*\)</version>.*|\1|p' <<<"$dependency")
    [ "$named" = "$version" ] || fail "README.md's <dependency> names version '$named'; the build makes $version"
    [ "$failures" -eq 0 ] || exit 1

    # The consumer's pom with the README's dependency in place of its own, and its repositories.
    # project DIR [REPOSITORIES]
    project() {
        rm -rf "$1" && cp -r "$here/consumer" "$1" || return 1
        awk -v dependency="$dependency" -v repositories="${2:-}" '
            /<dependencies>/ && repositories != "" { print repositories }
            /<dependency>/ { held = $0; next }
            held != "" { held = held "\n" $0
                         if (/<\/dependency>/) { print (held ~ /edu\.tarvik/ ? dependency : held); held = "" }
                         next }
            { print }' "$here/consumer/pom.xml" >"$1/pom.xml"
        cp "$scratch/key/esig2046.dat" "$1/"
    }

    # The <repositories> block, as a remote repository: Maven must take the jar from it.
    id=$(sed -n 's|.*<id>\(.*\)</id>.*|\1|p' <<<"$repositories" | head -n 1)
    mvn_repo "$scratch/repo-remote" || exit 2
    mkdir -p "$scratch/nowhere"
    cat >"$scratch/settings.xml" <<SETTINGS
<settings>
  <mirrors>
    <mirror>
      <id>nothing-leaves-this-machine</id>
      <mirrorOf>*,!${id:-none}</mirrorOf>
      <url>file://$scratch/nowhere</url>
    </mirror>
  </mirrors>
</settings>
SETTINGS
    project "$scratch/remote" "$(placed "$repositories")" || exit 2
    if (cd "$scratch/remote" && JAVA_HOME=$home MAVEN_OPTS= timeout 300 mvn -B -C -s "$scratch/settings.xml" \
            -Dmaven.repo.local="$scratch/repo-remote" test) >"$scratch/remote.log" 2>&1; then
        grep -q "Downloaded from $id: file://$repository/.*/pellacor-$version.jar" "$scratch/remote.log" ||
            fail "<repositories>: pellacor-$version.jar was not taken from $repository"
        judge "<repositories>" "$scratch/remote.log" "$scratch/remote/target/surefire-reports/"*-output.txt
    else
        fail "<repositories>: mvn test failed: $(grep -E 'ERROR|FAIL' "$scratch/remote.log" | head -n 20)"
    fi

    # The offline recipe as written, one shell script that stops at its first failing line, in
    # a home of this test's own. recipe_run NAME: in the project NAME; the output is in NAME.log.
    recipe_run() {
        local name=$1
        (cd "$scratch/$name" && HOME=$scratch/home-$name JAVA_HOME=$home MAVEN_OPTS= \
            timeout 600 bash -e -x -c "$(placed "$recipe")") >"$scratch/$name.log" 2>&1
    }
    project "$scratch/offline" || exit 2
    mkdir "$scratch/home-offline"
    if recipe_run offline; then
        grep -q 'Tests run: 4, Failures: 0, Errors: 0, Skipped: 0' "$scratch/offline.log" ||
            fail "offline recipe: not the 4 tests passed: $(grep 'Tests run' "$scratch/offline.log")"
        judge "offline recipe" "$scratch/offline.log" "$scratch/offline/target/surefire-reports/"*-output.txt
    else
        fail "offline recipe: $(tail -n 30 "$scratch/offline.log")"
    fi
    project "$scratch/nokey" || exit 2
    rm "$scratch/nokey/esig2046.dat"
    mkdir "$scratch/home-nokey"
    if recipe_run nokey; then
        fail "offline recipe: the tests passed with no key file in the working directory"
    elif ! grep -q 'ProviderException.*esig2046\.dat' "$scratch/nokey/target/surefire-reports/"*.txt 2>/dev/null; then
        fail "offline recipe with no key: not failed for the key file: $(tail -n 30 "$scratch/nokey.log")"
    fi
else
    gradle_block=$(block '**Gradle**' groovy)
    [ -n "$gradle_block" ] || { fail "README.md has no groovy block after '**Gradle**'"; exit 1; }
    grep -q -F "implementation 'edu.tarvik:pellacor:$version'" <<<"$gradle_block" ||
        fail "README.md's Gradle block does not name implementation 'edu.tarvik:pellacor:$version'"
    keys=$(sed -n "s|.*workingDir = file('\([^']*\)').*|\1|p" <<<"$gradle_block")
    [ -n "$keys" ] || fail "README.md's Gradle block sets no test workingDir = file('...')"
    [ "$failures" -eq 0 ] || exit 1

    # The block is the whole build.gradle. Offline, Maven Central (the repository mavenCentral()
    # adds, named MavenRepo) is Debian's repository, as README.md says to do by hand: an init
    # script points it there, so that the file stays as written and nothing leaves the machine.
    cat >"$scratch/offline.gradle" <<'INIT'
allprojects {
    repositories.all { repository ->
        if (repository instanceof MavenArtifactRepository && repository.name == 'MavenRepo') {
            repository.url = 'file:///usr/share/maven-repo'
        }
    }
}
INIT
    # gradle_run NAME [KEY]: an empty folder NAME with the build.gradle, the test class of
    # tests/maven/gradle-consumer and KEY in the tests' working directory; its output in NAME.log.
    gradle_run() {
        local name=$1 dir=$scratch/$1
        rm -rf "$dir" && mkdir -p "$dir/$keys" && cp -r "$here/gradle-consumer/src" "$dir/" || return 2
        [ -z "${2:-}" ] || cp "$2" "$dir/$keys/"
        placed "$gradle_block" >"$dir/build.gradle"
        (cd "$dir" && JAVA_HOME=$home GRADLE_OPTS= timeout 300 gradle --offline --no-daemon -q \
            -g "$scratch/gradle-home" -I "$scratch/offline.gradle" test) >"$scratch/$name.log" 2>&1
    }
    if gradle_run gradle "$scratch/key/esig2046.dat"; then
        results=$scratch/gradle/build/test-results/test/TEST-example.SignVerifyTest.xml
        grep -q '<testsuite name="example.SignVerifyTest" tests="2" skipped="0" failures="0" errors="0"' \
            "$results" 2>/dev/null || fail "gradle: not the 2 tests passed: $(head -n 2 "$results" 2>&1)"
        judge gradle "$results"
    else
        fail "gradle --offline test failed: $(grep -v '^[[:space:]]*at ' "$scratch/gradle.log" | tail -n 30)"
    fi
    if gradle_run nokey; then
        fail "gradle: the tests passed with no key file in the working directory"
    elif ! grep -q 'ProviderException.*esig2046\.dat' "$scratch/nokey/build/test-results/test/"*.xml 2>/dev/null; then
        fail "gradle with no key: not failed for the key file: $(grep -v '^[[:space:]]*at ' "$scratch/nokey.log" | tail -n 30)"
    fi
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) of README.md's $mode snippets failed"
    exit 1
fi
echo "README.md's $mode snippets work as written: edu.tarvik:pellacor:$version from $repository"
