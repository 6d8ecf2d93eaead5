#!/usr/bin/env bash
# What signing asks of the kernel, watched by strace in every thread of the process:
# - the key file is opened read-only and close-on-exec, by every call, so that a program the
#   process starts meanwhile (fork and exec in another thread) never inherits a descriptor of
#   the private key;
# - the first sign of a process seeds the generator from the operating system: at least 16 bytes
#   from getrandom() or from /dev/urandom or /dev/random after the key file was read. A generator
#   not seeded from the OS (a plain RandomPool, say) still makes signatures that verify;
# - the operating system's random source is read once per process: a process in which nine
#   threads sign reads it exactly as often as one that signs once. A generator per thread would
#   still give signatures that verify, and nothing else in the suite would see it.
#
# strace sees the system calls however they are made (libc wrapper, raw syscall, either source),
# where an LD_PRELOAD shim would miss a raw syscall. strace -ff writes one trace per thread, so no
# call is split across lines by another thread's. Reads of the random source count from the
# moment the thread first opened the key file (the C and C++ runtimes draw some bytes at
# start-up): each getrandom() that returned bytes, each open of /dev/random or /dev/urandom and
# each read of such a descriptor that returned bytes.
# Usage: signing_syscalls.sh PATH-TO-pellacor-keygen PATH-TO-threads-sign SCRATCH-DIR
set -uo pipefail
keygen=$1
program=$2
scratch=$3
rm -rf "$scratch" && mkdir -p "$scratch" && cd "$scratch" || exit 2
if ! command -v strace >/dev/null; then
    echo "FAIL: strace is missing; scripts/setup.sh installs it"
    exit 1
fi
if ! strace -o /dev/null /bin/sh -c : 2>/dev/null; then
    echo "SKIP: strace cannot trace processes here (ptrace refused)"
    exit 77
fi
"$keygen" || exit 1

# trace NAME THREADS SIGNATURES: runs threads-sign under strace into NAME.<tid> files.
trace() {
    if ! strace -ff -o "$1" -e trace=open,openat,read,close,getrandom "$program" "$2" "$3"; then
        echo "FAIL: threads-sign $2 $3 failed under strace"
        exit 1
    fi
}
trace one 0 1
trace many 8 3

# random_reads NAME: reads of the OS random source across the traces of run NAME, then the
# bytes they returned.
random_reads() {
    awk '
        function result() { return $NF ~ /^[0-9]+$/ && $(NF - 1) == "=" ? $NF + 0 : -1 }
        function fd_of(line,    parts) { split(line, parts, /[(,]/); return parts[2] + 0 }
        FNR == 1 { key_read = 0; delete source }
        /^open(at)?\(.*"esig2046\.dat"/ && result() >= 0 { key_read = 1 }
        /^open(at)?\(.*"\/dev\/u?random"/ && result() >= 0 { source[result()] = 1; reads += key_read }
        /^close\(/ { delete source[fd_of($0)] }
        /^read\(/ && key_read && (fd_of($0) in source) && result() > 0 { reads++; bytes += result() }
        /^getrandom\(/ && key_read && result() > 0 { reads++; bytes += result() }
        END { print reads + 0, bytes + 0 }' "$1".*
}

status=0
key_opens=$(cat one.* many.* | grep -E '^open(at)?\(.*"esig2046\.dat"')
opens=$(grep -c . <<<"$key_opens")
if [ "$opens" -lt 52 ]; then  # sign and verify: once, then once and 8 threads x 3
    echo "FAIL: the key file was opened $opens times by 52 calls"
    status=1
fi
unsafe=$(awk '!/, O_RDONLY[|,)]/ || !/O_CLOEXEC/ || /O_(CREAT|TRUNC|APPEND|WRONLY|RDWR)/' \
    <<<"$key_opens" | sed 's/ = .*//' | sort -u)
if [ -n "$unsafe" ]; then
    echo "FAIL: the key file was opened other than read-only and close-on-exec:"
    echo "$unsafe"
    status=1
fi

read -r once seeded <<<"$(random_reads one)"
read -r nine _ <<<"$(random_reads many)"
if [ "$seeded" -lt 16 ]; then
    echo "FAIL: the first sign drew $seeded bytes from the OS after reading the key file, not 16 or more"
    status=1
elif [ "$nine" -ne "$once" ]; then
    echo "FAIL: the OS random source was read $nine times by nine signing threads, $once by one sign"
    grep -l -E '"/dev/u?random"|^getrandom\(' many.* | head -3 | while read -r file; do
        echo "$file:"
        grep -E 'esig2046|random' "$file" | head -5
    done
    status=1
fi
[ "$status" -eq 0 ] && echo "the key file opened $opens times, read-only and close-on-exec each time;" \
    "the OS random source read $once times (opens, reads, getrandom calls; $seeded bytes) by one sign or nine threads"
exit "$status"
