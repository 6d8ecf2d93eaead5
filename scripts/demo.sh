#!/usr/bin/env bash
# Sets up, builds, makes a key in build/demo (an existing key there is kept) and runs the Java
# example: sign a message, print the signature, verify it and a changed message. It says which
# step it is on. It runs the java of $JAVA_HOME if set, else the one on the PATH, with native
# access enabled on the Java versions that know the flag (17 and later; 8 and 11 refuse it).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${PELLACOR_BUILD_DIR:-$root/build}
step() { echo "demo: [$1/4] $2"; }

step 1 "set up: what building the library needs, installed if missing"
"$root/scripts/setup.sh" demo
# Only the library, the key tool and the jars: the tests need more than the demo installs.
step 2 "build: libPellacor.so, pellacor-keygen and pellacor.jar in $build (half a minute the first time)"
"$root/scripts/build.sh" -DBUILD_TESTING=OFF

demo=$build/demo
mkdir -p "$demo"
cd "$demo"
if [ -e esig2046.dat ]; then
    step 3 "key: using the existing key $demo/esig2046.dat"
else
    step 3 "key: making a new key $demo/esig2046.dat"
    "$build/pellacor-keygen"
fi

java=${JAVA_HOME:+$JAVA_HOME/bin/}java
release=$("$java" -XshowSettings:properties -version 2>&1 | sed -n 's/^ *java\.specification\.version = //p')
mapfile -t options < <("$root/scripts/native-access.sh" "$release")
step 4 "sign and verify from Java $release"
"$java" "${options[@]}" -Djava.library.path="$build" \
    -cp "$build/pellacor.jar:$build/examples/pellacor-examples.jar" \
    edu.tarvik.signature.examples.SignDemo "$@"
echo "demo: the release (pellacor.jar for every platform, the Maven repository, the Debian packages): ./scripts/dist.sh"
