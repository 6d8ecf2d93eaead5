#!/usr/bin/env bash
# Prints fields of cmake/platforms.txt, the table of the platforms Pellacor is built and shipped
# for: the one reader of that table, for the build (cmake/Platforms.cmake), the scripts, the tests
# and the Debian packaging.
#
# Usage: platforms.sh [--of NAME | --cross] FIELD...
#   FIELD     a column of the table (platform, os.arch, debian, multiarch, tools, runner, suite,
#             jdk, glibc), or arch: the platform's part after "linux-" (aarch64), which also names
#             a cross build's preset, build directory and test label
#   --of NAME the row whose platform, arch, Debian architecture or one of whose os.arch names is
#             NAME; fails (exit 1) if there is none
#   --cross   the rows of the cross builds: every platform but this machine's
# Prints the fields asked for, separated by spaces, one line per row, in the table's order.
set -euo pipefail
table=$(dirname "${BASH_SOURCE[0]}")/../cmake/platforms.txt
columns=(platform os.arch debian multiarch tools runner suite jdk glibc)
of='' cross=''
case ${1:-} in
    --of) of=${2:?--of needs a name} && shift 2 ;;
    --cross) cross=$(dpkg --print-architecture) && shift ;;
esac
[ $# -gt 0 ] || { echo "usage: platforms.sh [--of NAME | --cross] FIELD..." >&2; exit 2; }
for field in "$@"; do
    [[ " arch ${columns[*]} " == *" $field "* ]] || { echo "platforms.sh: no field $field" >&2; exit 2; }
done

found=
declare -A row
while read -r -a values; do
    case ${values[0]:-#} in '#'*) continue ;; esac
    if [ ${#values[@]} -ne ${#columns[@]} ]; then
        echo "platforms.sh: $table: a row has ${#columns[@]} fields, not: ${values[*]}" >&2
        exit 2
    fi
    for i in "${!columns[@]}"; do row[${columns[i]}]=${values[i]}; done
    row[arch]=${row[platform]#*-}
    if [ -n "$of" ]; then
        case ",${row[platform]},${row[arch]},${row[debian]},${row[os.arch]}," in *",$of,"*) ;; *) continue ;; esac
    fi
    [ "${row[debian]}" != "$cross" ] || continue
    found=1
    line=()
    for field in "$@"; do line+=("${row[$field]}"); done
    echo "${line[*]}"
    [ -z "$of" ] || break
done <"$table"
[ -n "$found" ] || [ -z "$of" ] || { echo "platforms.sh: $table has no platform $of" >&2; exit 1; }
