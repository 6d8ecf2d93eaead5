#!/usr/bin/env bash
# Builds and tests tests/maven/consumer with Maven offline (mvn -o), as a Maven user's project
# that depends on edu.tarvik:pellacor, once on each JDK given. Its local repository is a tree of
# links to Debian's /usr/share/maven-repo (the plugins and JUnit), plus, when REPOSITORY is not
# '-', the Maven-layout repository the assembly makes (build/dist/maven). Each run must pass its JUnit
# tests (sign and verify) with the library whose path matches LIBRARY-REGEX; a run with no key in
# the working directory must fail. With REPOSITORY, one more run takes it as a file: repository,
# checking its checksums. PELLACOR_JVM_OPTIONS, if set, go to the tests' JVMs.
# Usage: maven_test.sh SCRATCH KEYGEN REPOSITORY|- VERSION LIBRARY-REGEX JAVA...
# Exits 77 (skipped) when Maven or Debian's Maven repository is not installed.
set -uo pipefail
scratch=$1
keygen=$2
repository=$3
version=$4
library=$5
shift 5
consumer=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/consumer
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

command -v mvn >/dev/null || { echo "SKIPPED: no mvn (scripts/setup.sh installs maven)"; exit 77; }
[ -d /usr/share/maven-repo/org/apache/maven/plugins/maven-surefire-plugin ] ||
    { echo "SKIPPED: no Debian Maven plugins (scripts/setup.sh installs maven-debian-helper)"; exit 77; }

# Against the build's repository, the jar's own library must load: no test may install Pellacor's
# packages meanwhile (the install test runs this script itself, holding the lock).
if [ "$repository" != - ]; then
    . "$(dirname "$consumer")/../package/install_lock.sh"
    install_lock shared || exit 1
fi

rm -rf "$scratch" && mkdir -p "$scratch/repo" "$scratch/key" "$scratch/nokey" || exit 2
cp -rs /usr/share/maven-repo/. "$scratch/repo/" || exit 2
if [ "$repository" != - ]; then
    rm -rf "$scratch/repo/edu/tarvik/pellacor"
    cp -r "$repository/." "$scratch/repo/" || exit 2
fi
printf '<settings/>\n' >"$scratch/settings.xml"
(cd "$scratch/key" && "$keygen" >/dev/null) || { echo "FAILED: $keygen exited $?"; exit 2; }

# Runs the consumer's tests: mvn_test NAME JAVA KEY-DIR; the output is in NAME.log.
mvn_test() {
    local name=$1 java=$2 keys=$3 home
    home=$(dirname "$(dirname "$(realpath "$java")")")
    rm -rf "$scratch/$name" && cp -r "$consumer" "$scratch/$name" || return 2
    (cd "$scratch/$name" &&
     JAVA_HOME=$home MAVEN_OPTS= timeout 300 mvn -o -B -s "$scratch/settings.xml" \
         -Dmaven.repo.local="$scratch/repo" -Dpellacor.version="$version" \
         -Dpellacor.keyDir="$keys" -Dpellacor.jvmOptions="${PELLACOR_JVM_OPTIONS:-}" test) >"$scratch/$name.log" 2>&1
}

for java in "$@"; do
    feature=$("$java" -XshowSettings:properties -version 2>&1 |
              sed -n 's/^ *java.specification.version = //p')
    [ -n "$feature" ] || { fail "$java is not a working java"; continue; }
    name=jdk$feature
    if ! mvn_test "$name" "$java" "$scratch/key"; then
        fail "$name: mvn -o test failed: $(tail -n 40 "$scratch/$name.log")"
        continue
    fi
    grep -q 'Tests run: 4, Failures: 0, Errors: 0, Skipped: 0' "$scratch/$name.log" ||
        fail "$name: not the 4 tests passed: $(grep 'Tests run' "$scratch/$name.log")"
    grep -q -E "^pellacor-consumer: loaded $library\$" "$scratch/$name/target/surefire-reports/"*-output.txt \
            "$scratch/$name.log" 2>/dev/null ||
        fail "$name: not the library $library: $(grep -h 'pellacor-consumer: loaded' "$scratch/$name.log" \
              "$scratch/$name/target/surefire-reports/"*-output.txt 2>/dev/null)"
    if grep -i -q -E 'WARNING: .*(native|restricted)' "$scratch/$name.log"; then
        fail "$name: the JVM warned about native access: $(grep -i -E 'WARNING' "$scratch/$name.log")"
    fi
done

# REPOSITORY as a file: repository, the way a build points at it: every remote repository is
# mirrored to it (so nothing leaves the machine) and its checksums are checked strictly (-C).
if [ "$repository" != - ]; then
    rm -rf "$scratch/repo-file" && mkdir "$scratch/repo-file" &&
        cp -rs /usr/share/maven-repo/. "$scratch/repo-file/" || exit 2
    rm -rf "$scratch/repo-file/edu/tarvik/pellacor"
    cat >"$scratch/settings-file.xml" <<SETTINGS
<settings>
  <mirrors>
    <mirror>
      <id>pellacor-build</id>
      <mirrorOf>*</mirrorOf>
      <url>file://$(realpath "$repository")</url>
    </mirror>
  </mirrors>
</settings>
SETTINGS
    rm -rf "$scratch/file" && cp -r "$consumer" "$scratch/file" || exit 2
    home=$(dirname "$(dirname "$(realpath "$1")")")
    if (cd "$scratch/file" &&
        JAVA_HOME=$home MAVEN_OPTS= timeout 300 mvn -B -C -s "$scratch/settings-file.xml" \
            -Dmaven.repo.local="$scratch/repo-file" -Dpellacor.version="$version" \
            -Dpellacor.keyDir="$scratch/key" -Dpellacor.jvmOptions="${PELLACOR_JVM_OPTIONS:-}" test) \
            >"$scratch/file.log" 2>&1; then
        grep -q "Downloaded from pellacor-build: file://.*/pellacor-$version.jar" "$scratch/file.log" ||
            fail "file: repository: pellacor-$version.jar was not taken from $repository"
    else
        fail "file: repository: mvn -C test failed: $(grep -E 'ERROR|FAIL' "$scratch/file.log" | head -n 20)"
    fi
fi

# The same project with no key in its working directory: the tests must fail, not pass.
if mvn_test nokey "$1" "$scratch/nokey"; then
    fail "the tests passed with no key file esig2046.dat in the working directory"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures Maven check(s) failed"
    exit 1
fi
echo "Maven checks passed: edu.tarvik:pellacor:$version built against offline on $# JDK(s)"
