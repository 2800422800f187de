#!/bin/sh
# timed.sh FILE COMMAND...: runs COMMAND with its output dropped and adds a
# line to FILE: its wall time in ns and its exit status.
file=$1
shift
start=$(date +%s%N)
"$@" >/dev/null 2>&1
status=$?
end=$(date +%s%N)
echo "$((end - start)) $status" >>"$file"
