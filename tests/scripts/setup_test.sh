#!/usr/bin/env bash
# scripts/setup.sh installs what is missing and only that: with a dpkg-query that reports some
# packages not installed or only configured (removed, their files left), the apt-get it runs
# (stand-ins on the PATH, through sudo for a plain user) is asked for exactly those; with nothing
# missing it runs no apt-get at all.
# Usage: setup_test.sh SETUP-SH SCRATCH
set -uo pipefail
setup=$1
scratch=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
rm -rf "$scratch" && mkdir -p "$scratch/bin" || exit 2
cat >"$scratch/bin/dpkg-query" <<'QUERY'
#!/bin/sh
for package; do :; done
case " $MISSING " in
    *" $package:not "*) printf 'unknown ok not-installed' ;;
    *" $package:config "*) printf 'deinstall ok config-files' ;;
    *) printf 'install ok installed' ;;
esac
QUERY
printf '#!/bin/sh\necho "$*" >>"%s/apt.log"\n' "$scratch" >"$scratch/bin/apt-get"
printf '#!/bin/sh\nexec "$@"\n' >"$scratch/bin/sudo"
chmod +x "$scratch/bin"/*

MISSING="g++:not cmake:config" PATH=$scratch/bin:$PATH "$setup" demo >"$scratch/out" 2>&1 ||
    fail "setup.sh failed: $(cat "$scratch/out")"
install=$(grep ' install ' "$scratch/apt.log" 2>/dev/null)
[ "${install##* -qq --no-install-recommends }" = "g++ cmake" ] ||
    fail "apt-get was not asked for exactly g++ and cmake: ${install:-no install}"
rm -f "$scratch/apt.log"
MISSING= PATH=$scratch/bin:$PATH "$setup" demo >"$scratch/out" 2>&1 || fail "setup.sh failed with nothing missing"
[ ! -e "$scratch/apt.log" ] || fail "apt-get ran with nothing missing: $(cat "$scratch/apt.log")"

[ "$failures" -eq 0 ] || { echo "$failures check(s) of setup.sh failed"; exit 1; }
echo "setup.sh asks apt-get for what is missing, and only that"
