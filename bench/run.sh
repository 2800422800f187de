#!/bin/sh
# The benchmark of a whole update against the simulated controller with
# realistic timings; prints a report with each measurement against its target
# and always exits 0 (it is a report, not a test).
#
#   bench/run.sh [BUILD_DIR]      (default: build-bench in the source tree)
#
# With QUORVEX_BENCH_KEEP=DIR the raw measurements (the simulator's record,
# the helper's outputs, logs, screenshots) are copied to DIR.
#
# Needs Xvfb, xdotool, xclip, ImageMagick, dfu-util and python3; builds the
# targets it runs. The real tool runs on a private X server under quorvex-sim,
# in a network namespace where the build's update host is the local server.
# The yardsticks run side by side with quorvex-update, alternating in rounds
# (QUORVEX_BENCH_ROUNDS, default 5; four times as many of the reads and twice
# as many of the verifies) on the same simulated controller: the bare
# libusb client of bench/ with the same requests, and dfu-util's read.
set -u
bench_dir=$(cd "$(dirname "$0")" && pwd)
src_dir=$(dirname "$bench_dir")
build=${1:-$src_dir/build-bench}
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$src_dir" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null ||
        { echo "could not configure $build"; exit 0; }
fi
build=$(cd "$build" && pwd)

# A controller's realistic pace: an erase, a 1 KB block, any other answer.
erase_ms=300
program_ms=5
status_ms=1
image_size=393204
wait_cpu_s=10
cost_samples=2000
wait_s=120
rounds=${QUORVEX_BENCH_ROUNDS:-5}
read_rounds=$((rounds * 4))
verify_rounds=$((rounds * 2))
all_count=4
read_area=0x0800C000
dfu_util_read=0x0800C000:393216

if [ "${QUORVEX_BENCH_INSIDE:-}" != 1 ]; then
    cmake --build "$build" -j"$(nproc)" --target quorvex-update-tool quorvex-update quorvex-sim \
        quorvex-update-server quorvex-bench quorvex-bare-client >"$build/bench-build.log" 2>&1 ||
        { echo "build failed, see $build/bench-build.log"; exit 0; }
    host=$(sed -n 's/^UPDATE_SERVER_HOST:STRING=//p' "$build/CMakeCache.txt")
    QUORVEX_BENCH_INSIDE=1 "$src_dir/tests/server/in-netns.sh" "$host" -- "$0" "$build"
    exit 0
fi

tool=$build/src/ui/quorvex-update-tool
cli=$build/src/cli/quorvex-update
sim=$build/tests/sim/quorvex-sim
server=$build/tests/server/quorvex-update-server
bench=$build/bench/quorvex-bench
bare=$build/bench/quorvex-bare-client
timed=$bench_dir/timed.sh
timings="--erase-ms $erase_ms --program-ms $program_ms --status-ms $status_ms"

work=$(mktemp -d)
xvfb_pid=""
sim_pid=""
server_pid=""
trap 'kill $sim_pid $server_pid $xvfb_pid 2>/dev/null; rm -rf "$work"' EXIT
. "$src_dir/tests/ui/xsession.sh"

echo "measuring the simulator's cost per request..." >&2
# Where the scheduler puts the two processes changes the cost (a wake-up on
# another processor is dearer): measured free and with both on one processor.
# shellcheck disable=SC2086
"$sim" $timings -- "$bench" transport-cost "$cost_samples" >"$work/cost-free" 2>"$work/cost.log"
# shellcheck disable=SC2086
taskset -c 0 "$sim" $timings -- "$bench" transport-cost "$cost_samples" >"$work/cost-one-cpu" \
    2>>"$work/cost.log"

"$bench" sleep-cost "$program_ms" >"$work/sleep"

echo "a whole update by the real tool under Xvfb..." >&2
head -c "$image_size" /dev/urandom >"$work/image"
"$server" --firmware "$work/image" --version 1.2.3 >"$work/server.log" 2>&1 &
server_pid=$!
start_xvfb
# shellcheck disable=SC2086
"$sim" $timings --record "$work/record" --save-flash "$work/flash" -- "$tool" \
    2>"$work/sim.log" &
sim_pid=$!
window=$(find_window)
screenshot_painted "$window" "$work/start.png"
click_search "$window"
question=$(find_window "$window")
bounded xdotool windowfocus --sync "$question"
python3 -c 'import subprocess, time
before = time.monotonic_ns()
subprocess.run(["xdotool", "key", "Return"], check=True)
print(before, time.monotonic_ns())' >"$work/key"
wait_for_log "$window" "Successfully programmed" >/dev/null || true
click_close "$window"
wait_exit "$sim_pid" >/dev/null 2>&1
sim_pid=""
kill "$xvfb_pid" 2>/dev/null
xvfb_pid=""
flash_ok=0
cmp -s -n "$image_size" "$work/image" "$work/flash" && flash_ok=1

echo "a backup, then an install of it with --verify, by quorvex-update..." >&2
# shellcheck disable=SC2086
"$sim" $timings --flash-image "$work/image" --record "$work/backup-record" -- \
    "$cli" backup "$work/backup.qpk" >"$work/backup.log" 2>&1
# shellcheck disable=SC2086
"$sim" $timings --record "$work/verify-record" --save-flash "$work/verify-flash" -- \
    "$cli" install --yes --verify "$work/backup.qpk" >"$work/verify.log" 2>&1
backup_ok=0
cmp -s -n "$image_size" "$work/image" "$work/verify-flash" && backup_ok=1

echo "side by side: $read_rounds rounds of reads, $rounds of updates, $verify_rounds of" \
    "verifies, by quorvex-update, the bare client and dfu-util..." >&2
# A read of the image area by WHO under the simulator, timed: timed_read WHO COMMAND...
timed_read() {
    who=$1
    shift
    # shellcheck disable=SC2086
    "$sim" $timings --flash-image "$work/image" --record "$work/read-$who-$r" -- \
        "$timed" "$work/wall-backup-$who" "$@" 2>>"$work/rounds.log"
}
# A read is short beside an update: more rounds of them even out the load of
# the machine.
for r in $(seq 1 "$read_rounds"); do
    timed_read tool "$cli" backup --force "$work/round.qpk"
    timed_read bare "$bare" read "$read_area" "$image_size" "$work/bare-read"
    timed_read dfu-util dfu-util -a 0 -s "$dfu_util_read" -U "$work/dfu-util-read"
    rm -f "$work/dfu-util-read"
done
for r in $(seq 1 "$rounds"); do
    # shellcheck disable=SC2086
    "$sim" $timings --record "$work/update-tool-$r" -- "$cli" update --yes \
        >"$work/update-tool.log" 2>&1
    # shellcheck disable=SC2086
    "$sim" $timings --record "$work/update-bare-$r" -- "$bare" update "$work/image" \
        >"$work/update-bare.log" 2>&1
    # shellcheck disable=SC2086
    "$sim" $timings --controllers "$all_count" --record "$work/update-all-$r" -- \
        "$cli" update --all --yes >"$work/update-all.log" 2>&1
done
# A verify's read-back is short beside its install: twice the rounds, each
# beside a bare read.
for r in $(seq 1 "$verify_rounds"); do
    # shellcheck disable=SC2086
    "$sim" $timings --record "$work/verify-tool-$r" -- \
        "$cli" install --yes --verify "$work/round.qpk" >"$work/verify-tool.log" 2>&1
    # shellcheck disable=SC2086
    "$sim" $timings --flash-image "$work/image" --record "$work/verify-bare-$r" -- \
        "$bare" read "$read_area" "$image_size" "$work/bare-read" >>"$work/rounds.log" 2>&1
done

# The in-process measurement serves port 80 itself.
kill "$server_pid" 2>/dev/null
wait "$server_pid" 2>/dev/null
server_pid=""
echo "processor use and GUI latency in process..." >&2
# shellcheck disable=SC2086
QT_QPA_PLATFORM=offscreen "$bench" gui $timings --image-size "$image_size" \
    --wait-s "$wait_cpu_s" >"$work/gui" 2>"$work/gui.log"

echo
python3 "$bench_dir/analyse.py" --record "$work/record" --key "$work/key" --sleep "$work/sleep" \
    --cost "$work/cost-free" "$work/cost-one-cpu" --gui "$work/gui" \
    --image-size "$image_size" --flash-ok "$flash_ok" --program-ms "$program_ms" \
    --backup-record "$work/backup-record" --verify-record "$work/verify-record" \
    --backup-ok "$backup_ok" --rounds "$rounds" --read-rounds "$read_rounds" \
    --verify-rounds "$verify_rounds" --side-by-side "$work" --all-count "$all_count" \
    --timings "erase $erase_ms ms, block $program_ms ms, other answers $status_ms ms" ||
    { echo "analysis failed; the tool's and simulator's output:"; cat "$work/sim.log" "$work/gui.log"; }
[ -n "${QUORVEX_BENCH_KEEP:-}" ] && mkdir -p "$QUORVEX_BENCH_KEEP" && cp "$work"/* "$QUORVEX_BENCH_KEEP"/
exit 0
