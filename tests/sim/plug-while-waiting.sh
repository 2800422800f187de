#!/bin/sh
# A controller plugged in while the tool already waits for one: the running
# program hears of it as of a real plug and goes on at once, well inside its
# wait.
# usage: plug-while-waiting.sh QUORVEX-SIM QUORVEX-UPDATE
set -eu
sim=$1
tool=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
plug_ms=1500
wait_s=30
start=$(date +%s)
status=0
"$sim" --plug-after-ms $plug_ms -- "$tool" leave --wait $wait_s >out 2>&1 || status=$?
took=$(($(date +%s) - start))
cat out
[ "$status" -eq 0 ] || { echo "leave --wait ended with $status"; exit 1; }
grep -q "Waiting for Quorvex" out || { echo "it did not wait"; exit 1; }
grep -q "left DFU mode: yes" out || { echo "the plugged controller was not seen"; exit 1; }
[ "$took" -lt $((wait_s / 2)) ] || { echo "took ${took} s of a ${wait_s} s wait"; exit 1; }
echo "plugged while waiting: seen after ${took} s"
