#!/bin/bash
# Runs the tests, or some of them, N times on two cores while a load keeps
# those cores busy, and reports each test's failures. A test that fails once
# in twenty here fails someone's change sooner or later.
#
#   scripts/stress.sh [--labels L1,L2] [--regex RE] [--runs N] [--build DIR]
#                     [--load stress|build|none] [--cpus LIST]
#
# --labels  the ctest labels to run (default: all tests)
# --regex   a ctest -R pattern (with --labels: tests matching both)
# --runs    how many times (default 20)
# --build   the configured and built tree (default build-test)
# --load    stress: stress-ng --cpu 2 on the same cores (default); build: a
#           parallel build of the project on them, again and again; none
# --cpus    the cores, a comma-separated list (default 0,1); ctest runs as
#           many tests at once and the load as many processes
# The logs of every run are kept in a directory named at the end. Exits 1
# when any test failed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cores=0,1
runs=20
build="build-test"
load=stress
selection=()

usage() {
    echo "usage: scripts/stress.sh [--labels L1,L2] [--regex RE] [--runs N] [--build DIR]" \
        "[--load stress|build|none] [--cpus LIST]" >&2
    exit 2
}

while [ $# -gt 0 ]; do
    [ $# -ge 2 ] || usage
    case $1 in
    --labels) selection+=(-L "^(${2//,/|})\$") ;;
    --regex) selection+=(-R "$2") ;;
    --runs) runs=$2 ;;
    --build) build=$2 ;;
    --load) load=$2 ;;
    --cpus) cores=$2 ;;
    *) usage ;;
    esac
    shift 2
done
case $runs in '' | *[!0-9]* | 0) usage ;; esac
case $load in stress | build | none) ;; *) usage ;; esac
case $cores in '' | *[!0-9,]* | ,* | *, | *,,*) usage ;; esac
commas=${cores//[0-9]/}
jobs=$((${#commas} + 1))
cd "$top"
[ -f "$build/CTestTestfile.cmake" ] || { echo "stress.sh: $build is no built tree" >&2; exit 2; }

logs=$(mktemp -d /tmp/quorvex-stress.XXXXXX)
load_pid=""
# The load runs in a session of its own: its process group is everything it
# started, and nothing else.
stop_load() {
    [ -z "$load_pid" ] || kill -TERM -- "-$load_pid" 2>/dev/null || true
    [ -z "$load_pid" ] || wait "$load_pid" 2>/dev/null || true
    load_pid=""
    rm -rf "$logs/load-build"
}
trap stop_load EXIT
trap 'exit 130' INT TERM

start_load() {
    case $load in
    stress) setsid taskset -c $cores stress-ng --cpu $jobs --quiet >"$logs/load.log" 2>&1 & ;;
    build)
        cmake -S "$top" -B "$logs/load-build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$logs/load.log"
        setsid taskset -c $cores sh -c \
            'while cmake --build "$0" -j"$1" --clean-first >/dev/null; do :; done' \
            "$logs/load-build" $jobs >>"$logs/load.log" 2>&1 &
        ;;
    none) return 0 ;;
    esac
    load_pid=$!
}

# The selected tests' names, one a line.
test_names() {
    ctest --test-dir "$build" -N "${selection[@]}" | sed -n 's/^ *Test *#[0-9]*: //p'
}

# The names of the tests that failed in a ctest output, one a line.
failed_names() {
    sed -n '/^The following tests FAILED:/,$s/^[[:space:]]*[0-9]* - \(.*\) (.*)$/\1/p' "$1"
}

test_names >"$logs/tests"
[ -s "$logs/tests" ] || { echo "stress.sh: no test selected" >&2; exit 2; }
echo "stress.sh: $(wc -l <"$logs/tests") tests, $runs runs on cores $cores, load: $load"
start_load
: >"$logs/failures"
for run in $(seq "$runs"); do
    start=$SECONDS
    taskset -c $cores ctest --test-dir "$build" -j$jobs --output-on-failure "${selection[@]}" \
        >"$logs/run-$run.log" 2>&1 || true
    failed_names "$logs/run-$run.log" | tee -a "$logs/failures" >"$logs/run-$run.failed"
    echo "run $run/$runs: $(wc -l <"$logs/run-$run.failed") failed, $((SECONDS - start)) s"
done
# A load that ended early leaves runs that were not under load.
load_ended=""
[ -z "$load_pid" ] || kill -0 "$load_pid" 2>/dev/null || load_ended=1
stop_load

printf '\n%-48s %s\n' test "failures of $runs"
while read -r name; do
    printf '%-48s %d\n' "$name" "$(grep -c -x -F -e "$name" "$logs/failures" || true)"
done <"$logs/tests" | sort -k2,2nr -k1,1 -s
echo "logs: $logs"
if [ -n "$load_ended" ]; then
    echo "stress.sh: the load ended before the last run: $logs/load.log" >&2
    exit 1
fi
[ ! -s "$logs/failures" ]
