#!/usr/bin/env bash
# The first sign of a process seeds the generator from the operating system: after the library
# has read the key file, at least 16 bytes come from getrandom() or from /dev/urandom or
# /dev/random. A generator that is not seeded from the OS (a plain RandomPool, say) still makes
# signatures that verify, so nothing else in the suite sees it.
#
# strace watches the system calls of a process whose only library call is one sign (and the
# verify of it): it sees them however they are made (libc wrapper, raw syscall, either source),
# where an LD_PRELOAD shim would miss a raw syscall. Bytes drawn before the key file was read
# (the C and C++ runtimes draw some at start-up) do not count.
# Usage: first_sign_seeds.sh PATH-TO-pellacor-keygen PATH-TO-threads-sign SCRATCH-DIR
set -uo pipefail
keygen=$1
program=$2
scratch=$3
rm -rf "$scratch" && mkdir -p "$scratch" && cd "$scratch" || exit 2
if ! command -v strace >/dev/null; then
    echo "FAIL: strace is missing; scripts/setup.sh installs it"
    exit 1
fi
"$keygen" || exit 1
if ! strace -f -o trace.txt -e trace=open,openat,read,close,getrandom "$program" 0 1; then
    echo "FAIL: the signing program failed under strace (or strace cannot trace here)"
    exit 1
fi

# Bytes from the OS random source after the key file was first opened for reading.
seeded=$(awk '
    function result() { return $NF ~ /^[0-9]+$/ && $(NF - 1) == "=" ? $NF + 0 : -1 }
    function fd_of(line,    parts) { split(line, parts, /[(,]/); return parts[2] + 0 }
    /open(at)?\(.*"esig2046\.dat", O_RDONLY/ && result() >= 0 { key_read = 1 }
    /open(at)?\(.*"\/dev\/u?random"/ && result() >= 0 { source[result()] = 1 }
    /(^| )close\(/ { delete source[fd_of($0)] }
    /(^| )read\(/ && key_read && (fd_of($0) in source) && result() > 0 { bytes += result() }
    /(^| )getrandom\(/ && key_read && result() > 0 { bytes += result() }
    END { print bytes + 0 }' trace.txt)
if [ "$seeded" -lt 16 ]; then
    echo "FAIL: the first sign drew $seeded bytes from the OS after reading the key file, not 16 or more"
    grep -E 'esig2046|random' trace.txt
    exit 1
fi
echo "the first sign drew $seeded bytes from the OS random source"
