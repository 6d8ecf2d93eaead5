#!/usr/bin/env bash
# scripts/test.sh's summary tells every skip: run on a small project of its own (a copy of the
# scripts, a set-up that installs nothing, the presets of CMakePresets.json), the summary must
# list the skipped test with the reason it printed, and count and list the steps that passing
# tests skipped inside (a script's "skipped: ..." or "Skipped: ..." line, a JUnit console tree's
# aborted and skipped tests, in the ASCII and the Unicode theme, GoogleTest's skipped cases with
# their message), and only those: a plain pass, a failure's lines and a skip's own reason are no
# steps. It says which build it makes and tests, and fails (exit 1) only for the failing test's
# build; a label finds its build (fuzz: sanitize), and a selection that finds no test fails.
# Usage: summary_test.sh TEST-SH SCRATCH
set -uo pipefail
test_sh=$(realpath "$1")
scratch=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -rf "$scratch" && mkdir -p "$scratch/scripts" "$scratch/cmake" || exit 2
cp "$test_sh" "$(dirname "$test_sh")/platforms.sh" "$(dirname "$test_sh")/summary.sh" "$scratch/scripts/" || exit 2
cp "$(dirname "$test_sh")/../CMakePresets.json" "$scratch/" || exit 2
printf '#!/bin/sh\nexit 0\n' >"$scratch/scripts/setup.sh" && chmod +x "$scratch/scripts/setup.sh"
printf 'linux-%s %s %s triplet triplet native bookworm 17 -\n' "$(uname -m)" os "$(dpkg --print-architecture)" >"$scratch/cmake/platforms.txt"
# FAIL=1 adds a failing test that prints skip-like lines, which must not count.
cat >"$scratch/CMakeLists.txt" <<'PROJECT'
cmake_minimum_required(VERSION 3.25)
project(summary NONE)
option(FAIL "" OFF)
enable_testing()
if(PELLACOR_SANITIZE)
  add_test(NAME t.sanitized COMMAND true)
  set_tests_properties(t.sanitized PROPERTIES LABELS fuzz)
  return()
endif()
add_test(NAME t.needs_root COMMAND sh -c "echo 'checking'; echo 'SKIPPED: installs packages and needs root'; exit 77")
add_test(NAME t.silent_skip COMMAND sh -c "exit 77")
add_test(NAME t.quiet_skip COMMAND sh -c "echo 'skipped: no qemu for this platform'; exit 77")
set_tests_properties(t.needs_root t.silent_skip t.quiet_skip PROPERTIES SKIP_RETURN_CODE 77 LABELS t)
add_test(NAME t.plain COMMAND sh -c "echo 'all rows passed'")
add_test(NAME t.with_steps COMMAND sh -c "echo 'skipped: the rows as uid 65534 (not root)'; \
echo '| +-- forkedChild() [A] Assumption failed: needs unshare'; \
echo \"| '-- onArm() [S] only on aarch64\"; echo '│ └─ /dev/zero ■ Assumption failed: no unshare'; \
echo 'Skipped: the service set-up (no systemd)'; echo '[ RUN      ] Harness.AsRoot'; \
echo 'harness_test.cpp:12: Skipped'; echo 'needs root'; echo; echo '[  SKIPPED ] Harness.AsRoot (0 ms)'; \
echo '[  SKIPPED ] 1 test, listed below:'; echo '[  SKIPPED ] Harness.AsRoot'; echo done")
set_tests_properties(t.plain t.with_steps PROPERTIES LABELS t)
if(FAIL)
  add_test(NAME t.broken COMMAND sh -c "echo 'skipped: a line of a failing test'; exit 1")
  set_tests_properties(t.broken PROPERTIES LABELS t)
endif()
PROJECT

(cd "$scratch" && env -i "PATH=$PATH" scripts/test.sh -L t) >"$scratch/out" 2>&1
status=$?
[ "$status" -eq 0 ] || fail "test.sh exited $status with no failing test: $(cat "$scratch/out")"
summary=$(sed -n '/^host: /,$p' "$scratch/out")
for line in 'host: 2 passed, 0 failed, 3 skipped' 'total: 2 passed, 0 failed, 3 skipped' \
            'skipped tests:' '  host: t.needs_root: installs packages and needs root' \
            '  host: t.silent_skip: no reason printed' '  host: t.quiet_skip: no qemu for this platform' \
            'steps skipped inside passing tests: 6' \
            '  host: t.with_steps: skipped: the rows as uid 65534 (not root)' \
            '  host: t.with_steps: forkedChild() [A] Assumption failed: needs unshare' \
            '  host: t.with_steps: onArm() [S] only on aarch64' \
            '  host: t.with_steps: /dev/zero ■ Assumption failed: no unshare' \
            '  host: t.with_steps: Skipped: the service set-up (no systemd)' \
            '  host: t.with_steps: [  SKIPPED ] Harness.AsRoot: needs root'; do
    grep -q -x -F -e "$line" <<<"$summary" || fail "the summary lacks the line '$line': $summary"
done
[ "$(grep -c '^  host: ' <<<"$summary")" -eq 9 ] || fail "the summary lists more than the 9 skips: $summary"
grep -q -x -F 'test: [1/1] building host in build' "$scratch/out" || fail "test.sh did not say it builds host"
grep -q -x -F 'test: [1/1] testing host' "$scratch/out" || fail "test.sh did not say it tests host"

# Each alternative of a label selection finds its build.
(cd "$scratch" && env -i "PATH=$PATH" scripts/test.sh -L 'fuzz|t') >"$scratch/out-either" 2>&1
status=$?
[ "$status" -eq 0 ] && grep -q -x -F 'test: [1/2] testing host' "$scratch/out-either" &&
    grep -q -x -F 'test: [2/2] testing sanitize' "$scratch/out-either" ||
    fail "-L 'fuzz|t' does not test both builds that hold its labels (exit $status): $(cat "$scratch/out-either")"

# A failing test: test.sh fails, and the failure's skip-like line is no step of a passing test.
(cd "$scratch" && cmake --preset host -DFAIL=ON >/dev/null && env -i "PATH=$PATH" scripts/test.sh -L t) \
    >"$scratch/out-fail" 2>&1
status=$?
[ "$status" -ne 0 ] || fail "test.sh exited 0 with a failing test"
grep -q -x -F 'host: 2 passed, 1 failed, 3 skipped' "$scratch/out-fail" ||
    fail "the summary does not count the failure: $(sed -n '/^host: /,$p' "$scratch/out-fail")"
grep -q 't.broken' <(sed -n '/^skipped tests:/,$p' "$scratch/out-fail") &&
    fail "a failing test's lines are listed as skips: $(sed -n '/^skipped tests:/,$p' "$scratch/out-fail")"

# A label of the sanitizers' build is tested there; a selection that finds no test fails; a name
# is looked for in the builds made before.
(cd "$scratch" && env -i "PATH=$PATH" scripts/test.sh -L fuzz) >"$scratch/out-fuzz" 2>&1
status=$?
grep -q -x -F 'test: [1/1] building sanitize in build/sanitize' "$scratch/out-fuzz" ||
    fail "-L fuzz does not make the build sanitize: $(cat "$scratch/out-fuzz")"
[ "$status" -eq 0 ] && grep -q -x -F 'sanitize: 1 passed, 0 failed' "$scratch/out-fuzz" ||
    fail "-L fuzz does not run the fuzz test of sanitize (exit $status): $(cat "$scratch/out-fuzz")"
(cd "$scratch" && env -i "PATH=$PATH" scripts/test.sh -L asan) >"$scratch/out-asan" 2>&1
status=$?
[ "$status" -ne 0 ] || fail "test.sh -L asan exited 0 though no build holds an asan test here"
grep -q -x -F 'sanitize: 0 passed, 0 failed' "$scratch/out-asan" ||
    fail "the summary of a run without tests lacks its build's line: $(cat "$scratch/out-asan")"
(cd "$scratch" && env -i "PATH=$PATH" scripts/test.sh -R 't\.sanitized') >"$scratch/out-name" 2>&1
status=$?
[ "$status" -eq 0 ] && grep -q -x -F 'test: [1/1] testing sanitize' "$scratch/out-name" ||
    fail "-R t.sanitized does not test the build that holds it (exit $status): $(cat "$scratch/out-name")"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) of scripts/test.sh's summary failed"
    exit 1
fi
echo "scripts/test.sh's summary lists each skipped test and each skipped step with its reason"
