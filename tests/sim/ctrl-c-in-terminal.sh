#!/bin/sh
# Ctrl-C typed in a terminal during a write under quorvex-sim: the terminal
# sends SIGINT to the simulator and the tool alike. The tool finishes the
# write; the simulator outlives it, ends with its status and saves the flash.
# usage: ctrl-c-in-terminal.sh QUORVEX-SIM QUORVEX-UPDATE QUORVEX-MKPACKAGE
set -eu
sim=$1
tool=$2
mkpackage=$3
work=$(mktemp -d)
keys_pid=""
trap 'kill $keys_pid 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
head -c 20000 /dev/urandom >image
"$mkpackage" image 1.2.3 package.qpk
mkfifo keys
# script gives the command a terminal, whose keys come from the fifo; holding
# the fifo open keeps them coming.
sleep 60 >keys &
keys_pid=$!
status=0
script -qec "exec $sim --program-ms 40 --save-flash flash -- $tool install --yes package.qpk" \
    /dev/null <keys >out 2>&1 &
script_pid=$!
deadline=$(($(date +%s) + 30))
until grep -q "writing" out || [ "$(date +%s)" -ge "$deadline" ]; do sleep 0.05; done
printf '\003' >keys
wait "$script_pid" || status=$?
cat out
[ "$status" -eq 0 ] || { echo "ended with $status"; exit 1; }
grep -q "will stop when the write has finished" out || { echo "the write was not told"; exit 1; }
grep -q "left DFU mode: no" out || { echo "the stop was not kept"; exit 1; }
cmp -n 20000 image flash
echo "Ctrl-C in a terminal: the write finished, the flash holds the image"
