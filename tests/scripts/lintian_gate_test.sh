#!/usr/bin/env bash
# The packages' lintian gate (scripts/lintian-gate.sh) on two small packages of its own: one that
# lintian finds nothing but informational tags in passes, one with a warning (a package that
# installs nothing but its documentation) fails, saying why.
# Usage: lintian_gate_test.sh LINTIAN-GATE-SH SCRATCH
set -uo pipefail
gate=$1
scratch=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
for tool in lintian dpkg-deb; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: no $tool (scripts/setup.sh installs it)"; exit 77; }
done
rm -rf "$scratch" && mkdir -p "$scratch" || exit 2

# probe NAME [DATA]: a package of one version; with DATA, it installs a file besides its documentation.
probe() {
    local root=$scratch/$1 doc=$scratch/$1/usr/share/doc/lintian-gate-probe
    mkdir -p "$root/DEBIAN" "$doc"
    printf '%s\n' 'Package: lintian-gate-probe' 'Version: 1.0' 'Architecture: all' \
        'Maintainer: Pellacor maintainers <maintainers@pellacor.invalid>' 'Priority: optional' \
        'Section: misc' 'Description: probe of the lintian gate' \
        ' A package that exists only to be judged by lintian.' >"$root/DEBIAN/control"
    printf '%s\n' 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
        'Upstream-Name: probe' '' 'Files: *' 'Copyright: 2026 Pellacor maintainers' 'License: Apache-2.0' \
        ' On Debian systems, the full text is in /usr/share/common-licenses/Apache-2.0.' >"$doc/copyright"
    printf '%s\n' 'lintian-gate-probe (1.0) unstable; urgency=medium' '' '  * Probe.' '' \
        ' -- Pellacor maintainers <maintainers@pellacor.invalid>  Mon, 21 Dec 2026 08:00:00 +0000' |
        gzip -9n >"$doc/changelog.gz"
    if [ -n "${2:-}" ]; then mkdir -p "$root/usr/share/lintian-gate-probe" && echo data >"$root/usr/share/lintian-gate-probe/data"; fi
    dpkg-deb --root-owner-group -b "$root" "$scratch/$1.deb" >/dev/null
}
probe clean data && probe empty || exit 2

"$gate" "$scratch/clean.txt" "$scratch/clean.deb" >"$scratch/clean.out" 2>&1 ||
    fail "a package with informational tags only does not pass: $(cat "$scratch/clean.out")"
if "$gate" "$scratch/empty.txt" "$scratch/empty.deb" >"$scratch/empty.out" 2>&1; then
    fail "a package with a lintian warning passes the gate: $(cat "$scratch/empty.txt")"
fi
grep -q '^W: lintian-gate-probe: empty-binary-package' "$scratch/empty.out" ||
    fail "the failing gate does not print lintian's warning: $(cat "$scratch/empty.out")"

[ "$failures" -eq 0 ] || { echo "$failures check(s) of the lintian gate failed"; exit 1; }
echo "the lintian gate passes informational tags and fails on a warning"
