#!/bin/sh
# run.sh fails fast and says why: a machine time it cannot keep is a usage
# error, a controller that never started fails the run and names it, and a
# mirror that takes the connection and never answers ends the kernel's
# download within its bound with apt's own reason. And it finds the kernel in
# each suite that has one.
# Usage: harness.sh timeout|gadget|fetch|suites IN-NETNS SERVER-HOST
set -eu
here=$(cd "$(dirname "$0")" && pwd)
fetch_s=30
# apt's start and the lock on top of the bound
fetch_slack_s=10

# Takes connections and never answers; writes its port, then a line per connection.
silent_mirror='
import socket, sys
listener = socket.create_server(("127.0.0.1", 0))
open(sys.argv[1], "w").write(str(listener.getsockname()[1]))
held = []
while True:
    held.append(listener.accept()[0])
    open(sys.argv[2], "a").write("connected\n")
'

fail() {
    echo "FAIL: $*" >&2
    [ ! -s "$out" ] || { echo "run.sh exited with $status and said:" >&2; cat "$out" >&2; }
    exit 1
}
# expect STATUS PATTERN WHAT: run.sh's exit status and a line of its output.
expect() {
    [ "$status" = "$1" ] || fail "$3: not exit status $1"
    grep -q -e "$2" "$out" || fail "$3: no \"$2\""
}

# in_suite SUITE PACKAGE,...: kernel_package with apt sources of that one
# suite, holding those packages.
in_suite() {
    apt=$(mktemp -d)
    mkdir -p "$apt/lists/partial" "$apt/cache" "$apt/parts"
    echo "deb [trusted=yes] http://deb.debian.org/debian $1 main" >"$apt/sources.list"
    for package in $(echo "$2" | tr ',' ' '); do
        printf 'Package: %s\nArchitecture: amd64\nVersion: 1\nDescription: a kernel\n\n' "$package"
    done >"$apt/lists/deb.debian.org_debian_dists_$1_main_binary-amd64_Packages"
    printf 'Dir::%s "%s";\n' State::Lists "$apt/lists" Cache "$apt/cache" \
        Etc::SourceList "$apt/sources.list" Etc::SourceParts "$apt/parts" \
        State::status /dev/null >"$apt/apt.conf"
    APT_CONFIG=$apt/apt.conf kernel_package
    rm -rf "$apt"
}

out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
case $1 in
timeout)
    while read -r name value minimum; do
        status=0
        env "$name=$value" "$here/run.sh" -- true >"$out" 2>&1 || status=$?
        expect 2 "$name=$value: give whole seconds, at least $minimum" "$name=$value"
    done <<ROWS
QUORVEX_VM_TIMEOUT 29 40
QUORVEX_VM_TIMEOUT 39 40
QUORVEX_VM_TIMEOUT -5 40
QUORVEX_VM_TIMEOUT abc 40
QUORVEX_VM_TIMEOUT 1e3 40
QUORVEX_VM_FETCH_TIMEOUT 7 8
QUORVEX_VM_FETCH_TIMEOUT 0x40 8
ROWS
    ;;
gadget)
    "$here/run.sh" --fault bogus -- true >"$out" 2>&1 || status=$?
    expect 125 "quorvex-gadget did not plug the controller in (exit status 2)" "--fault bogus"
    expect 125 "unknown fault: bogus" "--fault bogus"
    ;;
fetch)
    . "$here/kernel.sh"
    [ -n "$(kernel_package)" ] || { echo "SKIP: no kernel package in the apt sources to fetch"; exit 77; }
    exec "$2" "$3" -- "$0" fetch-in-netns
    ;;
fetch-in-netns)
    dir=$(mktemp -d)
    python3 -c "$silent_mirror" "$dir/port" "$dir/connections" &
    mirror_pid=$!
    trap 'kill "$mirror_pid"; rm -rf "$dir" "$out"' EXIT
    tries=0
    until [ -s "$dir/port" ] || [ $tries -ge 100 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    port=$(cat "$dir/port")
    printf 'Acquire::%s::Proxy "http://127.0.0.1:%s";\n' http "$port" https "$port" >"$dir/apt.conf"
    start=$(date +%s)
    APT_CONFIG=$dir/apt.conf QUORVEX_VM_CACHE=$dir/cache QUORVEX_VM_FETCH_TIMEOUT=$fetch_s \
        "$here/run.sh" -- true >"$out" 2>&1 || status=$?
    took_s=$(($(date +%s) - start))
    [ -s "$dir/connections" ] || fail "apt never reached the silent mirror"
    expect 1 "E: Failed to fetch .*127\.0\.0\.1 $port" "the silent mirror"
    expect 1 "cannot fetch the kernel package" "the silent mirror"
    [ "$took_s" -le $((fetch_s + fetch_slack_s)) ] ||
        fail "the failed fetch took $took_s s, more than $fetch_s s and $fetch_slack_s s"
    cat "$out"
    echo "the fetch from a silent mirror failed after $took_s s"
    ;;
suites)
    . "$here/kernel.sh"
    while read -r suite packages expected; do
        found=$(in_suite "$suite" "$packages")
        [ "$found" = "$expected" ] ||
            fail "sources with $suite holding $packages: found \"$found\", not \"$expected\""
    done <<ROWS
bookworm-security linux-image-6.12.121+deb12-amd64,linux-image-6.1.0-41-amd64 linux-image-6.12.121+deb12-amd64
bookworm linux-image-6.12.57+deb12-amd64,linux-image-6.12.58+deb12-amd64-dbg linux-image-6.12.57+deb12-amd64
trixie linux-image-6.12.43+deb13-amd64,linux-image-6.12.43+deb13-cloud-amd64 linux-image-6.12.43+deb13-amd64
trixie-security linux-image-6.12.48+deb13-amd64 linux-image-6.12.48+deb13-amd64
bookworm linux-image-6.1.0-41-amd64,linux-image-6.12.57+deb12-amd64-unsigned
ROWS
    ;;
*)
    echo "usage: harness.sh timeout|gadget|fetch|suites IN-NETNS SERVER-HOST" >&2
    exit 2
    ;;
esac
echo "run.sh $1: ok"
