#!/usr/bin/env bash
# Sets up, then configures, builds and tests each build of CMakePresets.json under env -i: host
# (./build), sanitize, a cross build for each other platform of cmake/platforms.txt (build/<arch>),
# and last the assembly, dist, which makes the release from their libraries and tests it. Ends with
# the summary of ctest's JUnit reports (scripts/summary.sh): results, total, every skip and why.
# Usage: scripts/test.sh [CTEST-ARGUMENTS...]; with -L LABEL or -R NAME only the builds that
# hold those tests are tested (and, for dist, its inputs made).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.." && root=$PWD
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)} CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
read -r -a cross <<<"$(scripts/platforms.sh --cross arch | tr '\n' ' ')"

# The builds a selection's tests are in: for -R, those made before that list such a test, else the
# builds of the kind each alternative (a|b) of the selection starts with.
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
dir() { if [ "$1" = host ]; then echo build; else echo "build/$1"; fi; }
tested=() found=()
for name in "${all[@]}"; do
    [[ $wanted != " " && $wanted != *" $name "* ]] || tested+=("$name")
    [ -z "$regex" ] || ! ctest --test-dir "$(dir "$name")" -N -R "$regex" 2>/dev/null | grep -q '^Total Tests: [1-9]' || found+=("$name")
done
[ ${#found[@]} -eq 0 ] || tested=("${found[@]}")
made=("${tested[@]}")
[[ " ${tested[*]} " != *" dist "* ]] || [ -z "$selected" ] || made=(host "${cross[@]}" dist)  # its inputs
clean_env=(env -i "PATH=$PATH" "CMAKE_BUILD_PARALLEL_LEVEL=$CMAKE_BUILD_PARALLEL_LEVEL" ${HOME:+"HOME=$HOME"} ${JAVA_HOME:+"JAVA_HOME=$JAVA_HOME"})

echo "test: set up: what the builds and tests need, installed if missing"
scripts/setup.sh
results=() status=0
for step in "${!made[@]}"; do
    name=${made[step]} at="[$((step + 1))/${#made[@]}]"
    report=$root/$(dir "$name")/Testing/junit.xml
    echo "test: $at building $name in $(dir "$name")"
    rm -f "$report"
    if ! { [[ " ${cross[*]} " != *" $name "* ]] || scripts/cross.sh "$name" --sysroot-only; } ||
       ! "${clean_env[@]}" cmake --preset "$name" >/dev/null ||
       ! "${clean_env[@]}" cmake --build --preset "$name" >/dev/null; then
        echo "test: building $name failed" && results+=("$name=build failed") && continue
    fi
    [[ " ${tested[*]} " == *" $name "* ]] || continue
    echo "test: $at testing $name"
    ctest --preset "$name" --output-junit "$report" "$@" || status=1
    results+=("$name=$report")
done
scripts/summary.sh "${results[@]}" || status=1
exit "$status"
