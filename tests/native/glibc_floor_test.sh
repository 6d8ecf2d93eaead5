#!/usr/bin/env bash
# Every libPellacor.so that pellacor.jar carries, and each PROGRAM given (pellacor-keygen), must
# load on the oldest glibc the library supports: it may ask for no symbol version newer than
# FLOOR (nor glibc's private ones), and need no library that every glibc system does not have.
# Usage: glibc_floor_test.sh PELLACOR-JAR FLOOR READELF SCRATCH-DIR [PROGRAM...]
set -uo pipefail
jar=$(realpath "$1")
floor=$2
readelf=$3
scratch=$4
shift 4
programs=()
for program in "$@"; do programs+=("$(realpath "$program")"); done
rm -rf "$scratch" && mkdir -p "$scratch" && cd "$scratch" || exit 2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# check NAME FILE: FILE's needs, judged against the floor.
check() {
    local platform=$1 library=$2 needed others versions version number symbols highest
    needed=$("$readelf" -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    others=$(grep -v -E '^(libc\.so\.6|libm\.so\.6|libdl\.so\.2|libpthread\.so\.0|ld-linux-[a-z0-9-]+\.so\.[0-9]+)$' \
             <<<"$needed")
    [ -z "$others" ] || fail "$platform: needs more than glibc: $(echo $others)"
    # The versions it asks for, from the version needs section only.
    versions=$("$readelf" -W -V "$library" |
               sed -n '/^Version needs section/,/^$/s/.*Name: \(GLIBC_[A-Z0-9_.]*\).*/\1/p' | sort -u)
    [ -n "$versions" ] || fail "$platform: no glibc version needs found (is $readelf able to read it?)"
    highest=
    for version in $versions; do
        number=${version#GLIBC_}
        if ! [[ $number =~ ^[0-9]+(\.[0-9]+)*$ ]]; then
            fail "$platform: needs $version"
            continue
        fi
        if [ "$(printf '%s\n%s\n' "$floor" "$number" | sort -V | tail -n 1)" != "$floor" ]; then
            symbols=$("$readelf" -W --dyn-syms "$library" | grep -F "@$version " |
                      awk '{print $8}' | sort -u | tr '\n' ' ')
            fail "$platform: needs $version, newer than glibc $floor: $symbols"
        fi
        highest=$(printf '%s\n%s\n' "$highest" "$number" | sort -V | tail -n 1)
    done
    echo "$platform: needs $(echo $needed), glibc $highest at most"
}

unzip -q "$jar" 'edu/tarvik/signature/native/*' || { echo "FAIL: $jar carries no library"; exit 1; }
checked=0
for library in edu/tarvik/signature/native/*/libPellacor.so; do
    [ -f "$library" ] || continue
    checked=$((checked + 1))
    check "$(basename "$(dirname "$library")")" "$library"
done
[ "$checked" -gt 0 ] || fail "$jar carries no libPellacor.so"
for program in "${programs[@]}"; do
    check "$(basename "$program")" "$program"
done
[ "$failures" -eq 0 ] || exit 1
echo "every library in $(basename "$jar"), and ${#programs[@]} program(s), load on glibc $floor"
