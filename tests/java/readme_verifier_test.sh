#!/usr/bin/env bash
# README.md's "Verify without the private key" snippets, run as written: its sh block exports the
# public key of a key file made by KEYGEN, and its java block, put in a main method that reads
# `message` and `signature` from files, verifies a signature the library made, in a JVM that has
# only the classes (no native library anywhere it could load one from). The Java code is compiled
# for Java 8's API.
# Usage: readme_verifier_test.sh README SCRATCH KEYGEN JAVAC JAVA PELLACOR-JAR CLASSES-JAR LIBRARY-DIR
set -uo pipefail
readme=$1 scratch=$2 keygen=$3 javac=$4 java=$5 jar=$6 classes=$7 library_dir=$8
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The first block of LANGUAGE after the section's heading: block LANGUAGE.
block() {
    awk -v fence="\`\`\`$1" '$0 == "## Verify without the private key" { found = 1; next }
        found && /^## / { exit } found && $0 == fence { inside = 1; next }
        inside && /^```$/ { exit } inside' "$readme"
}
export_block=$(block sh)
java_block=$(block java)
[ -n "$export_block" ] || { echo "FAILED: no sh block under '## Verify without the private key'"; exit 1; }
[ -n "$java_block" ] || { echo "FAILED: no java block under '## Verify without the private key'"; exit 1; }
lines=$(grep -c -v '^$' <<<"$java_block")
[ "$lines" -le 5 ] || fail "the java block has $lines lines, not five or fewer"

rm -rf "$scratch" && mkdir -p "$scratch/bin" "$scratch/empty" && cd "$scratch" || exit 2
ln -s "$keygen" bin/pellacor-keygen
"$keygen" --bits 2046 >keygen.log 2>&1 || { cat keygen.log; echo "FAILED: $keygen exited $?"; exit 2; }
PATH=$scratch/bin:$PATH bash -e -c "$export_block" || fail "the sh block failed: $export_block"
[ -s esig2046.pub ] || { fail "the sh block wrote no esig2046.pub"; exit 1; }

cat >Sign.java <<'JAVA'
import edu.tarvik.signature.Pellacor;
import java.nio.file.Files;
import java.nio.file.Paths;

public class Sign {
    public static void main(String[] args) throws Exception {
        byte[] message = Files.readAllBytes(Paths.get(args[0]));
        Files.write(Paths.get(args[1]), Pellacor.sign(message));
    }
}
JAVA
{
    grep '^import ' <<<"$java_block"
    echo 'import java.nio.file.Files;'
    echo 'public class Check {'
    echo '    public static void main(String[] args) throws Exception {'
    echo '        byte[] message = Files.readAllBytes(java.nio.file.Paths.get(args[0]));'
    echo '        byte[] signature = Files.readAllBytes(java.nio.file.Paths.get(args[1]));'
    grep -v '^import ' <<<"$java_block" | sed 's/^/        /'
    echo '        System.out.println("valid: " + valid);'
    echo '    }'
    echo '}'
} >Check.java
"$javac" --release 8 -Xlint:-options -d . -cp "$jar" Sign.java Check.java >javac.log 2>&1 ||
    { cat javac.log; echo "FAILED: the java block does not compile for Java 8 in a main method"; exit 1; }

printf 'pay 10 EUR to Alice' >message
printf 'pay 1000 EUR to Alice' >changed
"$java" -Djava.library.path="$library_dir" -cp "$jar:." Sign message signature >sign.log 2>&1 ||
    { cat sign.log; echo "FAILED: the library did not sign"; exit 2; }
for row in "message|valid: true" "changed|valid: false"; do
    IFS='|' read -r file expected <<<"$row"
    said=$("$java" -Djava.library.path="$scratch/empty" -cp "$classes:." Check "$file" signature 2>&1)
    [ "$said" = "$expected" ] || fail "the java block on $file printed '$said', not '$expected'"
done

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) of README.md's verifier snippets failed"
    exit 1
fi
echo "README.md's verifier snippets work as written, with no native library"
