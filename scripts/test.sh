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
# It says which build it is making or testing. Its summary gives each build's result and all the
# tests', then each skipped test with its reason, and the steps that passing tests skipped inside
# (JUnit's skipped and aborted tests, script steps that print "skipped: REASON") with theirs.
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
        options+=("-DPELLACOR_CROSS_LIBRARIES=$(cross_libraries)")
    fi
    "${clean_env[@]}" cmake --preset "$name" "${options[@]}" >/dev/null &&
        "${clean_env[@]}" cmake --build --preset "$name" >/dev/null
}

# The libraries of the cross builds for the host build's pellacor.jar and packages: those made by
# this run, or left by an earlier one when this run makes none.
cross_libraries() {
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

# The build directory of a preset (CMakePresets.json: build, and build/<preset> for the others).
build_dir() { if [ "$1" = host ]; then echo build; else echo "build/$1"; fi; }

# What each test printed that tells a skip, from ctest's log of the run (LastTest.log): lines
# "step<TAB>TEST<TAB>TEXT" for each line that says a step was skipped (a script's "SKIPPED: ..." or
# "skipped: ...", a JUnit console tree's skipped [S] or aborted [A] test, in the ASCII or the
# Unicode theme), and "last<TAB>TEST<TAB>TEXT" for the last line each test printed.
skips_told() {
    awk -v OFS='\t' '
        /^[0-9]+\/[0-9]+ Test: / { test = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", test); next }
        /^Output:$/ { output = 1; dashes = 1; last = ""; next }
        output && dashes { dashes = 0; next }
        /^<end of output>$/ { if (output && test != "") print "last", test, last; output = 0; next }
        !output { next }
        { line = $0; sub(/[[:space:]]+$/, "", line); if (line != "") last = line }
        line ~ /^(SKIPPED|[Ss]kipped):/ { print "step", test, line; next }
        line ~ / \[[AS]\] / || line ~ / (↷|■) / { sub(/^[-|+\047 ├─└│]*/, "", line); print "step", test, line }
    ' "$1"
}

# Lists the skipped tests of the build NAME with their reasons, and the steps skipped inside its
# passing tests: tell_skips NAME CONSOLE-LOG.
tell_skips() {
    local name=$1 console=$2 log kind test text
    log=$(build_dir "$name")/Testing/Temporary/LastTest.log
    [ -f "$log" ] || return 0
    local -A skipped=() failed=() reason=()
    while read -r test; do skipped[$test]=1; done < <(
        sed -n -E 's/^[[:space:]]+[0-9]+ - (.*) \(Skipped\)$/\1/p' "$console")
    while read -r test; do failed[$test]=1; done < <(
        sed -n -E 's/^[[:space:]]+[0-9]+ - (.*) \([^)]*\)$/\1/p' "$console")
    while IFS=$'\t' read -r kind test text; do
        if [ -n "${skipped[$test]:-}" ]; then
            # A skipped test's reason: its last skip line, else the last line it printed.
            if [ "$kind" = step ] || [ -z "${reason[$test]:-}" ]; then
                text=${text#SKIPPED: } && reason[$test]=${text#skipped: }
            fi
        elif [ "$kind" = step ] && [ -z "${failed[$test]:-}" ]; then
            skipped_steps+=("$name: $test: $text")
        fi
    done < <(skips_told "$log")
    for test in "${!skipped[@]}"; do
        skipped_tests+=("$name: $test: ${reason[$test]:-no reason printed}")
    done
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
    tell_skips "$name" "$log"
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

echo "test: set up: what the builds and tests need, installed if missing"
"$root/scripts/setup.sh"
declare -A result=() failing=()
all_passed=0 all_failed=0 all_skipped=0
skipped_tests=() skipped_steps=()
order=()  # the cross builds first
for name in "${builds[@]}"; do is_cross "$name" && order+=("$name"); done
for name in "${builds[@]}"; do is_cross "$name" || order+=("$name"); done
step=0
for name in "${order[@]}"; do
    step=$((step + 1))
    echo "test: [$step/${#order[@]}] building $name in $(build_dir "$name")"
    make_build "$name" || { result[$name]="build failed"; failing[$name]=1; echo "test: building $name failed"; }
done
step=0
for name in "${builds[@]}"; do
    step=$((step + 1))
    [ -z "${result[$name]:-}" ] || continue
    echo "test: [$step/${#builds[@]}] testing $name"
    test_build "$name" "$@"
done

summary=()
for name in "${builds[@]}"; do
    summary+=("$name: ${result[$name]}")
done
(IFS=';' && echo "${summary[*]}") | sed 's/;/; /g'
echo "total: $all_passed passed, $all_failed failed, $all_skipped skipped"
if [ ${#skipped_tests[@]} -gt 0 ]; then
    echo "skipped tests:"
    printf '  %s\n' "${skipped_tests[@]}" | sort
fi
if [ ${#skipped_steps[@]} -gt 0 ]; then
    echo "steps skipped inside passing tests: ${#skipped_steps[@]}"
    printf '  %s\n' "${skipped_steps[@]}"
fi
[ ${#failing[@]} -eq 0 ]
