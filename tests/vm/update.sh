#!/bin/sh
# quorvex-update update --yes on the real USB stack, with the local update
# server in the guest: the flash holds the image, the controller leaves
# update mode and comes back as the application, and udev's uaccess tag is
# on the controller in update mode only.
# Usage: update.sh IN-NETNS SERVER-HOST TOOL UPDATE-SERVER
set -eu
. "$(dirname "$0")/lib.sh"
tool=$3 server=$4
image_size=50000

if [ -n "$guest" ]; then
    wait_device 5040 || fail "no controller in update mode on the bus"
    node=$(device_node 5040)
    has_uaccess "$node" || fail "udev gave $node no uaccess tag"
    "$server" --firmware "$work/image" --version 1.2.3 --connections 1 >"$work/server.log" 2>&1 &
    "$tool" update --yes || fail "update exited with $?"
    wait_device $app_pid || fail "the controller did not come back as the application"
    [ -z "$(device_node 5040)" ] || fail "the controller is still in update mode"
    ! has_uaccess "$(device_node $app_pid)" || fail "the application got the uaccess tag"
    exit 0
fi

head -c "$image_size" /dev/urandom >"$work/image"
in_guest --save-flash "$work/flash" --leave-pid $app_pid -- "$@"
cmp -n "$image_size" "$work/image" "$work/flash" || fail "the flash does not hold the image"
echo "update on the real USB stack: ok"
