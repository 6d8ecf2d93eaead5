#!/usr/bin/env bash
# pellacor.jar on other Debian releases with their own OpenJDKs: older and newer C libraries and
# JVMs than the build machine's. A minimal root of the release SUITE is made with debootstrap once
# and kept in CACHE-DIR (under the build directory, so a clean clone starts cold and nothing
# outside the build is touched). Inside it, with /proc and /dev mounted in a private mount
# namespace that ends with each command, every JVM that RUNS-DIR describes runs through
# run-jvm.sh, in a fresh scratch directory of its own.
# The build says what runs: RUNS-DIR holds one file per JVM, NAME.args, whose lines are the java
# to run and its arguments, one a line, with paths inside the root, and beside it, where run-jvm.sh
# needs options of its own, NAME.runner with those, one a line. The FILES they read are copied to
# WORK/<name> inside the root, and the KEYS (BITS-NAME) are made here, with KEYGEN, into
# WORK/keys/BITS-NAME.dat: the key tool is built for this system, not for the release's.
# RELEASE names the release in what the test prints ("Debian 11"). A MOVING release (unstable)
# changes under the test: a root that cannot be made there skips, saying why; for the others only
# a network out of reach skips, and any other failure to make the root fails. APT-OPTION
# (NAME=VALUE) is given to apt inside this root alone.
# Needs root (debootstrap, chroot, mount) and, while the root is made, the network: without them
# it skips (exit 77) and says why.
# Usage: debian_test.sh CACHE-DIR RUNS-DIR WORK KEYGEN --release RELEASE --suite SUITE [--moving]
#                       [--apt-option APT-OPTION]... [--package PACKAGE]...
#                       --keys KEY... --files FILE...
set -uo pipefail
cache=$1
runs=$2
work=$3
keygen=$4
shift 4
release=
suite=
moving=false
apt_options=()
packages=()
keys=()
files=()
while [ $# -gt 0 ]; do
    case $1 in
        --release) release=$2; shift 2 ;;
        --suite) suite=$2; shift 2 ;;
        --moving) moving=true; shift ;;
        --apt-option) apt_options+=(-o "$2"); shift 2 ;;
        --package) packages+=("$2"); shift 2 ;;
        --keys) list=keys; shift ;;
        --files) list=files; shift ;;
        *)
            case ${list:-} in
                keys) keys+=("$1") ;;
                files) files+=("$1") ;;
                *) echo "debian_test.sh: unexpected argument $1" >&2; exit 2 ;;
            esac
            shift
            ;;
    esac
done
if [ -z "$release" ] || [ -z "$suite" ]; then
    echo "debian_test.sh: --release and --suite are needed" >&2
    exit 2
fi
root=$cache/root
stamp="$suite ${apt_options[*]} ${packages[*]}"

skip() {
    echo "SKIPPED: $*"
    exit 77
}
[ "$(id -u)" -eq 0 ] || skip "making and entering a $release root needs root"
for tool in debootstrap chroot unshare mount findmnt; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup.sh installs it)"
done
shopt -s nullglob
run_files=("$runs"/*.args)
[ ${#run_files[@]} -gt 0 ] || { echo "FAILED: no JVM to run in $runs"; exit 2; }

unshare --mount --propagation private -- true 2>/dev/null ||
    skip "this process may not make a mount namespace (unshare --mount failed)"
# Nothing may be mounted inside the root when it is removed or entered: a mount left there would
# mean the namespace leaked, and removing the root would then reach into the host's /dev.
mounted_inside() { findmnt -rn -o TARGET | grep -F "$root/"; }
if mounted_inside; then
    echo "FAILED: mounted under $root (above); unmount it before running this test"
    exit 1
fi

# Runs a command inside the root, with /proc (the JVM reads it) and /dev mounted in a mount
# namespace of its own: the mounts end with the command, whatever happens to it.
in_root() {
    unshare --mount --propagation private -- /bin/sh -c '
        root=$1
        shift
        # The root is a mount point of its own, so that tests inside it can make private mount
        # namespaces (unshare -m refuses a root that is not one).
        mount --bind "$root" "$root" &&
            mount -t proc proc "$root/proc" && mount --rbind /dev "$root/dev" &&
            exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
                LC_ALL=C DEBIAN_FRONTEND=noninteractive "$@"' in-root "$root" "$@"
}

# A root that cannot be made: a skip for a moving release (and for a network out of reach),
# a failure for the others.
cannot_make() {
    if $moving; then
        rm -rf "$cache"
        skip "$release ($suite) moves, and no root could be made of it today: $*"
    fi
    echo "FAILED: $*"
    exit 1
}

if [ "$(cat "$cache/ready" 2>/dev/null)" != "$stamp" ]; then
    echo "$release: making a $release ($suite) root in $root"
    start=$SECONDS
    rm -rf "$cache"
    mkdir -p "$cache" || exit 2
    log=$cache/debootstrap.log
    # debootstrap's own mirror serves. When it cannot fetch the suite's Release file, it stops
    # before anything is unpacked, and that is the network (or the archive) out of reach: a
    # test that cannot start is a skip. Any later failure is one.
    if ! debootstrap --variant=minbase "$suite" "$root" >"$log" 2>&1; then
        tail -n 30 "$log"
        [ -f "$root/debootstrap/debootstrap.log" ] && tail -n 30 "$root/debootstrap/debootstrap.log"
        if grep -q '^E: Failed getting release file' "$log"; then
            rm -rf "$cache"
            skip "debootstrap could not fetch $release ($suite) (no network?)," \
                "and no root of it is cached in $cache"
        fi
        cannot_make "debootstrap $suite"
    fi
    cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null
    if ! in_root apt-get -q "${apt_options[@]}" update >>"$log" 2>&1 ||
       ! in_root apt-get -q "${apt_options[@]}" install -y --no-install-recommends \
           "${packages[@]}" >>"$log" 2>&1; then
        tail -n 30 "$log"
        cannot_make "installing ${packages[*]} in the $release root"
    fi
    in_root apt-get clean >/dev/null 2>&1
    echo "$stamp" >"$cache/ready"
    echo "$release: root ready in $((SECONDS - start)) s"
fi

# What the runs get: the files and the keys, nothing else.
rm -rf "${root:?}$work"
mkdir -p "$root$work/keys" || exit 2
for file in "${files[@]}"; do
    name=${file##*/}
    if [ -e "$root$work/$name" ]; then
        echo "FAILED: two files named $name"
        exit 2
    fi
    cp "$file" "$root$work/$name" || exit 2
done
for key in "${keys[@]}"; do
    if ! "$keygen" --bits "${key%%-*}" --insecure-test-key "$root$work/keys/$key.dat" >/dev/null; then
        echo "FAILED: $keygen could not make the key $key"
        exit 2
    fi
done

in_root /usr/bin/ldd --version | head -n 1
failures=0
for run_file in "${run_files[@]}"; do
    name=${run_file##*/}
    name=${name%.args}
    mapfile -t command <"$run_file"
    runner=()
    [ -f "${run_file%.args}.runner" ] && mapfile -t runner <"${run_file%.args}.runner"
    echo "=== $name: ${command[0]}"
    in_root "${command[0]}" -version 2>&1 | head -n 2
    in_root "$work/run-jvm.sh" "${runner[@]}" "$work/scratch/$name" "${command[@]}" || {
        echo "FAILED: $name"
        failures=$((failures + 1))
    }
done

# Nothing of the runs may stay mounted.
if mounted_inside; then
    echo "FAILED: still mounted under $root (above)"
    failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] || exit 1
echo "pellacor.jar passed its JVM suites on $release ($suite) (${#run_files[@]} JVMs)"
