#!/bin/sh
# The one statement of the native-access rule: prints, one a line, the options that give ACCESS
# (a module's name, by default ALL-UNNAMED for the class path; empty for no grant) native access
# on a JVM of release FEATURE (8 or 1.8, 11, 17, 25...). Only Java 17 and later know
# --enable-native-access (older ones refuse to start with it), and only 24 and later restrict
# native access at all: there the JVM also gets --illegal-native-access=deny, so that a missing
# or wrong grant fails instead of warning.
# Usage: native-access.sh FEATURE [ACCESS]
feature=${1#1.}
access=${2-ALL-UNNAMED}
[ -z "$access" ] || [ "$feature" -lt 17 ] || echo "--enable-native-access=$access"
[ "$feature" -lt 24 ] || echo "--illegal-native-access=deny"
