#!/bin/sh
# quorvex-sim's command line for programs written for it, in the guest:
# runs COMMAND against the controller on FunctionFS, then has quorvex-gadget
# save its flash (to its --save-flash file, named by QUORVEX_VM_FLASH) and
# copies the image area to FILE. Exits with COMMAND's status.
# Usage: as-sim.sh --save-flash FILE -- COMMAND...
set -eu
[ "$1" = --save-flash ] && [ "$3" = -- ] || { echo "usage: as-sim.sh --save-flash FILE -- COMMAND..." >&2; exit 2; }
file=$2
shift 3
status=0
"$@" || status=$?
rm -f "$QUORVEX_VM_FLASH"
kill -USR1 "$QUORVEX_VM_GADGET_PID"
timeout 10 sh -c "until [ -e '$QUORVEX_VM_FLASH' ]; do sleep 0.05; done"
cp "$QUORVEX_VM_FLASH" "$file"
exit "$status"
