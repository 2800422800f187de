#!/bin/sh
# The command line's other commands on the real USB stack, on one controller:
# a backup, an install that a fault stops at a block, the same install again
# with --verify (it must succeed without replugging), the backup installed
# back (the flash holds the old image again) and the leave. Each finished
# install leaves the controller in application mode; it is plugged in again
# in update mode.
# Usage: commands.sh IN-NETNS SERVER-HOST TOOL MKPACKAGE
set -eu
. "$(dirname "$0")/lib.sh"
tool=$3 mkpackage=$4
image_size=40000
failed_block=12
exit_write_failed=8

if [ -n "$guest" ]; then
    wait_device 5040 || fail "no controller in update mode on the bus"
    "$tool" backup "$work/backup.pkg" || fail "backup exited with $?"
    node=$(device_node 5040)
    status=0
    "$tool" install --yes "$work/new.pkg" >"$work/faulty.out" 2>&1 || status=$?
    cat "$work/faulty.out"
    [ "$status" -eq $exit_write_failed ] || fail "the install with a fault exited with $status"
    grep -q "Writing the new firmware failed" "$work/faulty.out" || fail "no write failure told"
    [ "$(device_node 5040)" = "$node" ] || fail "the controller was replugged"
    "$tool" install --yes --verify "$work/new.pkg" || fail "the install after the fault exited with $?"
    replug || fail "the controller did not come back in update mode"
    "$tool" install --yes --verify "$work/backup.pkg" || fail "installing the backup exited with $?"
    replug || fail "the controller did not come back in update mode"
    "$tool" leave || fail "leave exited with $?"
    wait_device $app_pid || fail "the controller did not come back as the application"
    exit 0
fi

head -c "$image_size" /dev/urandom >"$work/old"
head -c "$image_size" /dev/urandom >"$work/new"
"$mkpackage" "$work/new" 1.2.3 "$work/new.pkg"
in_guest --flash-image "$work/old" --save-flash "$work/flash" --leave-pid $app_pid \
    --fault "error-state:request=1,block=$failed_block" -- "$@"
cmp -n "$image_size" "$work/old" "$work/flash" || fail "the flash does not hold the old image"
echo "backup, install after a fault, --verify, the backup installed back and leave on the real USB stack: ok"
