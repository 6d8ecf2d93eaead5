#!/usr/bin/env bash
# Every libPellacor.so that pellacor.jar carries must load on the oldest glibc that its row of the
# platforms table (the jar's own native/platforms, a copy of cmake/platforms.txt) names: it may
# ask for no glibc symbol version newer than that (nor glibc's private ones), for no libgcc_s
# version newer than GCC 4.8's (the GCC of the systems of glibc 2.17), and need no library but
# glibc's, libgcc_s.so.1 and its architecture's dynamic linker.
# Usage: oldest_glibc_test.sh PELLACOR-JAR READELF SCRATCH-DIR
# READELF is any GNU readelf: it reads the files of every architecture.
set -uo pipefail
jar=$(realpath "$1")
readelf=$2
scratch=$3
rm -rf "$scratch" && mkdir -p "$scratch" && cd "$scratch" || exit 2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
newest() { printf '%s\n' "$@" | sort -V | tail -n 1; }
oldest_gcc=4.8.0

# The dynamic linker each platform's glibc names its programs' interpreter.
dynamic_linker() {
    case $1 in
        linux-x86_64) echo ld-linux-x86-64.so.2 ;;
        linux-aarch64) echo ld-linux-aarch64.so.1 ;;
        linux-ppc64le) echo ld64.so.2 ;;
        linux-s390x) echo ld64.so.1 ;;
        linux-armhf) echo ld-linux-armhf.so.3 ;;
        linux-i386) echo ld-linux.so.2 ;;
        linux-riscv64) echo ld-linux-riscv64-lp64d.so.1 ;;
    esac
}

# check PLATFORM LIBRARY: the library's needs, judged against its platform's oldest glibc.
check() {
    local platform=$1 library=$2 oldest linker needed others versions version number limit symbols
    local highest=
    oldest=$(awk -v p="$platform" '$1 == p { print $NF }' edu/tarvik/signature/native/platforms)
    [ -n "$oldest" ] || { fail "$platform: no row in the jar's platforms table"; return; }
    linker=$(dynamic_linker "$platform")
    [ -n "$linker" ] || { fail "$platform: its dynamic linker is not known to this check"; return; }
    needed=$("$readelf" -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    [ -n "$needed" ] || fail "$platform: no needed libraries found (can $readelf read it?)"
    others=$(grep -v -x -F -e libc.so.6 -e libm.so.6 -e libdl.so.2 -e libpthread.so.0 \
                       -e libgcc_s.so.1 -e "$linker" <<<"$needed")
    [ -z "$others" ] ||
        fail "$platform: needs more than glibc and libgcc_s: $(paste -s -d " " <<<"$others")"
    # The versions it asks for, from the version needs section only.
    versions=$("$readelf" -W -V "$library" |
               sed -n '/^Version needs section/,/^$/s/.*Name: \([A-Za-z0-9_.]*\).*/\1/p' | sort -u)
    grep -q '^GLIBC_' <<<"$versions" ||
        fail "$platform: no glibc version needs found (can $readelf read it?)"
    for version in $versions; do
        case $version in
            GLIBC_[0-9]*) number=${version#GLIBC_} limit=$oldest ;;
            GCC_[0-9]*) number=${version#GCC_} limit=$oldest_gcc ;;
            *) fail "$platform: needs $version"; continue ;;
        esac
        if ! [[ $number =~ ^[0-9]+(\.[0-9]+)*$ ]]; then
            fail "$platform: needs $version"
            continue
        fi
        if [ "$(newest "$limit" "$number")" != "$limit" ]; then
            # The names asked for at that version: NAME@VERSION wherever readelf prints it (its
            # columns differ between architectures).
            symbols=$("$readelf" -W --dyn-syms "$library" |
                      grep -o -E "[^[:space:]]+@$version( |\$)" | sed 's/@.*//' | sort -u |
                      tr '\n' ' ')
            fail "$platform: needs $version, newer than $limit: $symbols"
        fi
        [ "${version%%_*}" != GLIBC ] || highest=$(newest "$highest" "$number")
    done
    echo "$platform: needs $(paste -s -d " " <<<"$needed"); glibc $highest at most, $oldest allowed"
}

unzip -q "$jar" 'edu/tarvik/signature/native/*' || { echo "FAIL: $jar carries no library"; exit 1; }
checked=0
for library in edu/tarvik/signature/native/*/libPellacor.so; do
    [ -f "$library" ] || continue
    checked=$((checked + 1))
    check "$(basename "$(dirname "$library")")" "$library"
done
[ "$checked" -gt 0 ] || fail "$jar carries no libPellacor.so"
[ "$failures" -eq 0 ] || exit 1
echo "all $checked libraries in $(basename "$jar") load on the oldest glibc of their platform"
