#!/usr/bin/env bash
# Sets up, builds, makes a key in build/demo (an existing key there is kept) and runs the Java
# example: sign a message, print the signature, verify it and a changed message. It runs the java
# of $JAVA_HOME if set, else the one on the PATH, with native access enabled as JDK 24+ asks.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${PELLACOR_BUILD_DIR:-$root/build}
"$root/scripts/setup.sh" demo
# Only the library, the key tool and the jars: the tests need more than the demo installs.
"$root/scripts/build.sh" -DBUILD_TESTING=OFF

demo=$build/demo
mkdir -p "$demo"
cd "$demo"
if [ -e esig2046.dat ]; then
    echo "using the existing key $demo/esig2046.dat"
else
    "$build/pellacor-keygen"
    echo "made a new key $demo/esig2046.dat"
fi
"${JAVA_HOME:+$JAVA_HOME/bin/}java" --enable-native-access=ALL-UNNAMED -Djava.library.path="$build" \
    -cp "$build/pellacor.jar:$build/examples/pellacor-examples.jar" \
    edu.tarvik.signature.examples.SignDemo "$@"
