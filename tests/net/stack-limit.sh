#!/bin/sh
# quorvex-update check within a 72 KB stack, against the simulated controller
# and the local update server (inside tests/server/in-netns.sh): the exchange
# with the server keeps its 65 KB receive buffer off the stack, so the command
# ends as up to date instead of overflowing its stack.
# usage: stack-limit.sh QUORVEX-SIM QUORVEX-UPDATE QUORVEX-UPDATE-SERVER
set -eu
sim=$1
tool=$2
server=$3
stack_kb=72
work=$(mktemp -d)
server_pid=""
trap '[ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
"$server" --up-to-date 1.2.3 --connections 1 >"$work/server.log" 2>&1 &
server_pid=$!
deadline=$(($(date +%s) + 10))
until grep -q listening "$work/server.log"; do
    [ "$(date +%s)" -lt "$deadline" ] || { echo "the server did not start"; exit 1; }
    sleep 0.05
done
status=0
"$sim" -- sh -c 'ulimit -s "$1" && exec "$2" check' sh "$stack_kb" "$tool" >"$work/out" 2>&1 ||
    status=$?
cat "$work/out"
[ "$status" -eq 1 ] || { echo "check in a $stack_kb KB stack ended with $status, not 1"; exit 1; }
grep -q "^up to date (version 1.2.3)$" "$work/out" || { echo "no up-to-date line"; exit 1; }
echo "check in a $stack_kb KB stack: up to date"
