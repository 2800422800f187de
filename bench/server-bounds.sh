#!/bin/sh
# The update server's time bounds in full, with the real command line against
# the simulated controller and the local update server, each case in a private
# network namespace of its own, all at once (about 90 s):
#
#   silent    the server takes the request and sends nothing: exit 5, "did not
#             answer in time", after 30 s
#   slow      the largest package (393216 bytes) at 5 KB/s: written, exit 0
#   trickle   1 byte every 2 s: exit 5, "did not answer in time", after 60 s
#
#   bench/server-bounds.sh [BUILD_DIR]      (default: build in the source tree)
#
# Prints each case's exit status, time and last line with PASS or MISS, and
# exits 1 when a case missed.
set -u
bench_dir=$(cd "$(dirname "$0")" && pwd)
src_dir=$(dirname "$bench_dir")
build=$(cd "${1:-$src_dir/build}" && pwd) || exit 1
cli=$build/src/cli/quorvex-update
sim=$build/tests/sim/quorvex-sim
server=$build/tests/server/quorvex-update-server
bytes_per_pause=256 # and 50 ms pauses: 5120 bytes a second

# Inside a namespace: one case. Prints "STATUS SECONDS LAST-LINE".
if [ $# -ge 2 ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    case $2 in
    silent) set -- --up-to-date 1.2.3 --silent ;;
    slow)
        head -c 393204 /dev/urandom >"$work/image"
        set -- --firmware "$work/image" --version 1.2.3 --piece "$bytes_per_pause" --pause 50
        ;;
    trickle) set -- --up-to-date 1.2.3 --piece 1 --pause 2000 ;;
    esac
    "$server" "$@" --connections 1 >"$work/server.log" 2>&1 &
    until grep -q listening "$work/server.log" 2>/dev/null; do sleep 0.1; done
    start=$(date +%s.%N)
    timeout 200 "$sim" -- "$cli" update --yes >"$work/out" 2>&1
    status=$?
    end=$(date +%s.%N)
    # The tool's last line, before the simulator's own.
    line=$(grep -v '^quorvex-sim:' "$work/out" | tail -n 1)
    echo "$status $(awk "BEGIN { printf \"%.1f\", $end - $start }") $line"
    exit 0
fi

cmake --build "$build" -j"$(nproc)" --target quorvex-update quorvex-sim quorvex-update-server \
    >/dev/null || { echo "build failed"; exit 1; }
host=$(sed -n 's/^UPDATE_SERVER_HOST:STRING=//p' "$build/CMakeCache.txt")
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
for name in silent slow trickle; do
    "$src_dir/tests/server/in-netns.sh" "$host" -- "$0" "$build" "$name" >"$results/$name" &
done
wait

# Case, exit status, least and most seconds, text in the last line.
missed=0
while read -r name want least most text; do
    read -r status seconds line <"$results/$name"
    verdict=PASS
    if [ "$status" != "$want" ] || ! echo "$line" | grep -q "$(echo "$text" | tr _ ' ')" ||
        awk "BEGIN { exit !($seconds < $least || $seconds > $most) }"; then
        verdict=MISS
        missed=1
    fi
    printf '%-8s %s  exit %s after %s s (wanted %s, %s-%s s): %s\n' "$name" "$verdict" \
        "$status" "$seconds" "$want" "$least" "$most" "$line"
done <<EOF
silent 5 30 33 did_not_answer_in_time
slow 0 76 100 firmware_is_written
trickle 5 60 63 did_not_answer_in_time
EOF
exit $missed
