#!/usr/bin/env bash
# Prints fields of cmake/platforms.txt, the table of the platforms Pellacor is built and shipped
# for: the one reader of that table for the build (cmake/Platforms.cmake), the scripts, the tests
# and the Debian packaging.
#
# Usage: platforms.sh [--of NAME | --cross] FIELD...
#   FIELD     platform (linux-aarch64), arch (the part after the OS: aarch64, also the name of a
#             cross build's preset, build directory and test label), or a column of the
#             table: os.arch, debian, multiarch, tools, runner, suite, jdk, glibc
#   --of NAME the row whose platform, arch, Debian architecture or one of whose os.arch names
#             is NAME; fails
#             (exit 1) if there is none
#   --cross   the rows of the cross builds: every platform but this machine's
# Prints the fields asked for, separated by spaces, one line per row, in the table's order.
set -euo pipefail
table=$(dirname "${BASH_SOURCE[0]}")/../cmake/platforms.txt
of='' cross=''
case ${1:-} in
    --of) of=${2:?--of needs a name} && shift 2 ;;
    --cross) cross=$(dpkg --print-architecture) && shift ;;
esac
[ $# -gt 0 ] || { echo "usage: platforms.sh [--of NAME | --cross] FIELD..." >&2; exit 2; }
for field in "$@"; do
    case $field in
        platform | arch | os.arch | debian | multiarch | tools | runner | suite | jdk | glibc) ;;
        *) echo "platforms.sh: no field $field" >&2; exit 2 ;;
    esac
done

found=
while read -r platform os_arch debian multiarch tools runner suite jdk glibc extra; do
    case $platform in '' | '#'*) continue ;; esac
    if [ -z "$glibc" ] || [ -n "$extra" ]; then
        echo "platforms.sh: $table: a row has nine fields, not: $platform $os_arch $debian" \
             "$multiarch $tools $runner $suite $jdk $glibc $extra" >&2
        exit 2
    fi
    arch=${platform#*-}
    if [ -n "$of" ]; then
        case ",$platform,$arch,$debian,$os_arch," in *",$of,"*) ;; *) continue ;; esac
    fi
    [ -z "$cross" ] || [ "$debian" != "$cross" ] || continue
    found=1
    line=()
    for field in "$@"; do
        case $field in
            platform) line+=("$platform") ;;
            arch) line+=("$arch") ;;
            os.arch) line+=("$os_arch") ;;
            debian) line+=("$debian") ;;
            multiarch) line+=("$multiarch") ;;
            tools) line+=("$tools") ;;
            runner) line+=("$runner") ;;
            suite) line+=("$suite") ;;
            jdk) line+=("$jdk") ;;
            glibc) line+=("$glibc") ;;
        esac
    done
    echo "${line[*]}"
    [ -z "$of" ] || break
done <"$table"
[ -n "$found" ] || [ -z "$of" ] || { echo "platforms.sh: $table has no platform $of" >&2; exit 1; }
