#!/bin/sh
# The window program from a terminal without any display: --help, --help-all
# and --version answer and exit 0; a usage error exits 2, as it does with a
# display; otherwise it says why no window opens and exits non-zero, without
# a core dump.
# Usage: command-line.sh TOOL VERSION
set -eu
tool=$1
version=$2
abort_status=134
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
no_display() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$tool" "$@"; }

for help in --help --help-all; do
    no_display $help >"$work/help" || { echo "$help failed without a display"; exit 1; }
    grep -q -- "--version" "$work/help" || { echo "$help lists no --version"; exit 1; }
done
grep -q "^Usage: quorvex-update-tool \[options\]$" "$work/help" ||
    { echo "--help names no program:"; head -1 "$work/help"; exit 1; }
printed=$(no_display --version)
[ "$printed" = "quorvex-update-tool $version" ] || { echo "--version printed: $printed"; exit 1; }

usage_status=2
# A window that opened would stay: timeout ends it (status 124).
offscreen() { timeout 10 env QT_QPA_PLATFORM=offscreen "$tool" "$@"; }
for run in no_display offscreen; do
    for arguments in --bogus -V stray "-platform offscreen stray"; do
        status=0
        # shellcheck disable=SC2086 # the words are the arguments
        $run $arguments >"$work/out" 2>"$work/err" || status=$?
        [ "$status" -eq "$usage_status" ] ||
            { echo "$run $arguments: exit status $status"; cat "$work/err"; exit 1; }
        grep -q "Try --help." "$work/err" || { echo "$run $arguments: no usage error"; exit 1; }
    done
done

status=0
no_display >"$work/out" 2>"$work/err" || status=$?
cat "$work/err"
[ "$status" -ne 0 ] || { echo "exited 0 without a display"; exit 1; }
[ "$status" -ne "$abort_status" ] || { echo "aborted without a display"; exit 1; }
grep -q "no usable display" "$work/err" || { echo "no message on standard error"; exit 1; }
echo "exit status $status without a display"
