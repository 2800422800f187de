# Shared by the VM tests, sourced first. The host part of a test calls
# in_guest; the guest part is the same script again, started with
# --guest WORK and the same arguments. `work` is a scratch directory shared
# with the guest (writable there), `guest` is set in the guest part.
here=$(cd "$(dirname "$0")" && pwd)
# The application mode's product id after the leave: not the rule's 5040.
app_pid=5041

guest=""
if [ "${1:-}" = --guest ]; then
    guest=1
    work=$2
    shift 2
else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    export QUORVEX_VM_SHARE="$work"
fi

# in_guest [DEVICE OPTIONS] -- IN-NETNS SERVER-HOST ARGUMENTS: this script
# with --guest WORK IN-NETNS SERVER-HOST ARGUMENTS, in the VM, inside the
# server host's network namespace.
in_guest() {
    options=""
    while [ "$1" != -- ]; do
        options="$options $1"
        shift
    done
    shift
    # shellcheck disable=SC2086 # options are words without blanks
    "$here/run.sh" $options -- "$1" "$2" -- "$0" --guest "$work" "$@"
}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# In the guest: the controller's device node by product id, empty if none.
device_node() {
    for dir in /sys/bus/usb/devices/*; do
        [ "$(cat "$dir/idVendor" 2>/dev/null)" = 0413 ] &&
            [ "$(cat "$dir/idProduct")" = "$1" ] &&
            printf '/dev/bus/usb/%03d/%03d\n' "$(cat "$dir/busnum")" "$(cat "$dir/devnum")"
    done
    return 0
}

# In the guest: waits up to 10 s for a device with product id $1, then for udev.
wait_device() {
    tries=0
    while [ -z "$(device_node "$1")" ] && [ $tries -lt 100 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    timeout 10 udevadm settle
    [ -n "$(device_node "$1")" ]
}

has_uaccess() { udevadm info --query=property "$1" | grep -q '^TAGS=.*:uaccess:'; }

# In the guest: the controller, in application mode, plugged in again in
# update mode.
replug() {
    kill -USR2 "$QUORVEX_VM_GADGET_PID"
    wait_device 5040
}
