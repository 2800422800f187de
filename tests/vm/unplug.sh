#!/bin/sh
# The controller unplugged during the write, on the real USB stack: at a
# status request in flight (the host sees LIBUSB_ERROR_IO) and at a data block
# (the next request sees the device gone). Both are told as disconnected.
# Usage: unplug.sh IN-NETNS SERVER-HOST TOOL MKPACKAGE
set -eu
. "$(dirname "$0")/lib.sh"
tool=$3 mkpackage=$4
image_size=40000
exit_controller_failed=11

if [ -n "$guest" ]; then
    status=0
    "$tool" install --yes "$work/new.pkg" >"$work/out" 2>&1 || status=$?
    cat "$work/out"
    [ "$status" -eq $exit_controller_failed ] || fail "the install exited with $status"
    grep -q "The controller was disconnected" "$work/out" || fail "not told as disconnected"
    exit 0
fi

head -c "$image_size" /dev/urandom >"$work/new"
"$mkpackage" "$work/new" 1.2.3 "$work/new.pkg"
# The erase and 14 blocks take 30 status requests.
for fault in unplug:request=3,nth=30 unplug:request=1,block=20; do
    in_guest --fault "$fault" -- "$@" || fail "with --fault $fault"
done
echo "unplugs during the write on the real USB stack: ok"
