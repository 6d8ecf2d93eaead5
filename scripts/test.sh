#!/usr/bin/env bash
# Sets up, builds (warnings are errors) and tests Pellacor in each build of CMakePresets.json that
# this machine makes: host (g++, ./build: the JVM suites, native checks, valgrind, the packages),
# sanitize (clang, ./build/sanitize: the sanitizer harness and fuzzing) and a cross build for each
# other platform of cmake/platforms.txt (on x86-64: aarch64, ppc64le and s390x in ./build/<arch>,
# tested under qemu). The cross builds are made first, so that pellacor.jar and the packages of
# the host build carry their libraries.
#
# Usage: scripts/test.sh [CTEST-ARGUMENTS...]
# The arguments go to every ctest run; a label that lives in some builds only (-L asan, -L
# s390x) makes and tests only those (builds_of_label). Every build is configured and built under
# env -i, in the C locale, so that no build step comes to need a particular locale or environment.
# The last two lines sum up each build's result and all the tests.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

# The cross builds: every platform but this machine's own. Each is named after its architecture:
# its preset, its build directory build/<arch> and its test label; scripts/cross.sh <arch> fetches
# its sysroot.
cross_archs=$(scripts/platforms.sh --cross arch)
read -r -a cross <<<"$(tr "\n" " " <<<"$cross_archs")"
is_cross() { [[ " ${cross[*]} " == *" $1 "* ]]; }

# The builds whose tests a label selects: the one place that says where a label lives. A label
# named nowhere here lives in the host build.
builds_of_label() {
    case $1 in
        "") echo host sanitize "${cross[@]}" ;;
        asan | fuzz) echo sanitize ;;
        *) if is_cross "$1"; then echo "$1"; else echo host; fi ;;
    esac
}

label=  # ctest takes a label only as -L LABEL or --label-regex LABEL
for ((i = 1; i < $#; i++)); do
    next=$((i + 1))
    case ${!i} in -L | --label-regex) label=${!next} ;; esac
done
read -r -a builds <<<"$(builds_of_label "$label")"

clean_env=(env -i "PATH=$PATH" "CMAKE_BUILD_PARALLEL_LEVEL=$CMAKE_BUILD_PARALLEL_LEVEL")
[ -z "${HOME:-}" ] || clean_env+=("HOME=$HOME")
[ -z "${JAVA_HOME:-}" ] || clean_env+=("JAVA_HOME=$JAVA_HOME")

# Makes one build: configures and builds its preset.
make_build() {
    local name=$1 options=()
    if is_cross "$name"; then
        "$root/scripts/cross.sh" "$name" --sysroot-only || return 1
    elif [ "$name" = host ]; then
        options+=("-DPELLACOR_PLATFORM_LIBRARIES=$(platform_libraries)")
    fi
    "${clean_env[@]}" cmake --preset "$name" "${options[@]}" >/dev/null &&
        "${clean_env[@]}" cmake --build --preset "$name" >/dev/null
}

# The libraries of the cross builds for the host build's pellacor.jar and packages: those made by
# this run, or left by an earlier one when this run makes none.
platform_libraries() {
    local name platform libraries=()
    for name in "${cross[@]}"; do
        if [ -z "${result[$name]:-}" ] && [ -e "build/$name/libPellacor.so" ]; then
            platform=$(scripts/platforms.sh --of "$name" platform)
            libraries+=("$platform=$root/build/$name/libPellacor.so")
        fi
    done
    (IFS=';' && echo "${libraries[*]}")
}

# Runs one build's tests: ctest in its preset.
test_build() {
    local name=$1
    shift
    run_tests "$name" ctest --preset "$name" "$@"
}

# Runs the test command of the build NAME: run_tests NAME COMMAND...; the build's result comes
# from ctest's closing lines in what the command prints.
run_tests() {
    local name=$1 log line status=0 failed total skipped passed
    shift
    log=$(mktemp)
    "$@" 2>&1 | tee "$log" || status=$?
    line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+$' "$log" || true)
    skipped=$(grep -c -E '^[[:space:]]+[0-9]+ - .* \(Skipped\)$' "$log" || true)
    rm -f "$log"
    if [ -z "$line" ]; then
        result[$name]="no tests"
        [ "$status" -eq 0 ] || { result[$name]="ctest failed"; failing[$name]=1; }
        return
    fi
    failed=$(sed -E 's/.* ([0-9]+) tests? failed out of [0-9]+$/\1/' <<<"$line")
    total=$(sed -E 's/.* failed out of ([0-9]+)$/\1/' <<<"$line")
    passed=$((total - failed - skipped))
    result[$name]="$passed passed, $failed failed"
    [ "$skipped" -eq 0 ] || result[$name]+=", $skipped skipped"
    [ "$failed" -eq 0 ] && [ "$status" -eq 0 ] || failing[$name]=1
    all_passed=$((all_passed + passed)) all_failed=$((all_failed + failed))
    all_skipped=$((all_skipped + skipped))
}

"$root/scripts/setup.sh"
declare -A result=() failing=()
all_passed=0 all_failed=0 all_skipped=0
order=()  # the cross builds first
for name in "${builds[@]}"; do is_cross "$name" && order+=("$name"); done
for name in "${builds[@]}"; do is_cross "$name" || order+=("$name"); done
for name in "${order[@]}"; do
    make_build "$name" || { result[$name]="build failed"; failing[$name]=1; }
done
for name in "${builds[@]}"; do
    [ -n "${result[$name]:-}" ] || test_build "$name" "$@"
done

summary=()
for name in "${builds[@]}"; do
    summary+=("$name: ${result[$name]}")
done
(IFS=';' && echo "${summary[*]}") | sed 's/;/; /g'
echo "total: $all_passed passed, $all_failed failed, $all_skipped skipped"
[ ${#failing[@]} -eq 0 ]
