#!/usr/bin/env bash
# Sets up, then configures, builds and tests each build of CMakePresets.json that this machine
# makes: host (./build), sanitize (./build/sanitize), a cross build for each other platform of
# cmake/platforms.txt (./build/<arch>, under qemu), and last the assembly, dist (./build/dist),
# which makes the release from their libraries and tests it. Builds run under env -i, in the C
# locale. Ends with each build's result, the total and every skip with its reason, read from the
# JUnit report ctest writes (scripts/summary.sh).
# Usage: scripts/test.sh [CTEST-ARGUMENTS...]; with -L LABEL or -R NAME only the builds that
# hold those tests are tested (and, for dist, its inputs made).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
read -r -a cross <<<"$(scripts/platforms.sh --cross arch | tr '\n' ' ')"

# The builds whose tests a selection holds: those made before that list a test of that name, else
# the builds of the kind each of its alternatives (a|b) starts with.
selected= regex=
for ((i = 1; i < $#; i++)); do
    next=$((i + 1))
    case ${!i} in -L | --label-regex) selected=${!next} ;; -R | --tests-regex) selected=${!next} regex=${!next} ;; esac
done
all=(host sanitize "${cross[@]}" dist) wanted=" "
IFS='|' read -r -a alternatives <<<"$selected"
for alternative in "${alternatives[@]}"; do
    kind=${alternative#^} && kind=${kind%%[!a-z0-9]*}
    case $kind in
        "") wanted+="${all[*]} " ;;
        asan | fuzz) wanted+="sanitize " ;;
        package | maven | debian | debian[0-9]*) wanted+="dist " ;;
        osgi) wanted+="host dist " ;;
        *) if [[ " ${cross[*]} " == *" $kind "* ]]; then wanted+="$kind dist "; else wanted+="host "; fi ;;
    esac
done
tested=()
for name in "${all[@]}"; do [[ $wanted != " " && $wanted != *" $name "* ]] || tested+=("$name"); done
dir() { if [ "$1" = host ]; then echo build; else echo "build/$1"; fi; }
found=()
for name in "${all[@]}"; do
    [ -z "$regex" ] || ! ctest --test-dir "$(dir "$name")" -N -R "$regex" 2>/dev/null | grep -q '^Total Tests: [1-9]' || found+=("$name")
done
[ ${#found[@]} -eq 0 ] || tested=("${found[@]}")
made=("${tested[@]}")
[[ " ${tested[*]} " != *" dist "* ]] || [ -z "$selected" ] || made=(host "${cross[@]}" dist)  # its inputs
clean_env=(env -i "PATH=$PATH" "CMAKE_BUILD_PARALLEL_LEVEL=$CMAKE_BUILD_PARALLEL_LEVEL")
[ -z "${HOME:-}" ] || clean_env+=("HOME=$HOME")
[ -z "${JAVA_HOME:-}" ] || clean_env+=("JAVA_HOME=$JAVA_HOME")

echo "test: set up: what the builds and tests need, installed if missing"
scripts/setup.sh
results=() step=0 status=0
for name in "${made[@]}"; do
    step=$((step + 1))
    echo "test: [$step/${#made[@]}] building $name in $(dir "$name")"
    report=$root/$(dir "$name")/Testing/junit.xml
    rm -f "$report"
    if ! { [[ " ${cross[*]} " != *" $name "* ]] || scripts/cross.sh "$name" --sysroot-only; } ||
       ! "${clean_env[@]}" cmake --preset "$name" >/dev/null ||
       ! "${clean_env[@]}" cmake --build --preset "$name" >/dev/null; then
        echo "test: building $name failed"
        results+=("$name=build failed") status=1
        continue
    fi
    [[ " ${tested[*]} " == *" $name "* ]] || continue
    echo "test: [$step/${#made[@]}] testing $name"
    ctest --preset "$name" --output-junit "$report" "$@" || status=1
    results+=("$name=$report")
done
scripts/summary.sh "${results[@]}" || status=1
exit "$status"
