#!/usr/bin/env bash
# Fails when a C or C++ file of the project differs from what clang-format makes of it under the
# committed .clang-format. include/ holds javac -h output and is left as javac writes it.
set -euo pipefail
root=$1
cd "$root"
mapfile -t files < <(find src tools tests bench \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) | sort)
clang-format --dry-run -Werror "${files[@]}"
echo "clang-format: ${#files[@]} files as the style file says"
