#!/bin/sh
# The post-install script reloads the rules and triggers the controller only
# while udev runs, and never fails the install. Runs in a mount namespace of
# its own so that /run/udev/control can be made up; udevadm is a stand-in
# that logs its arguments. The trigger's arguments are then given to the real
# udevadm on a simulated bus, which must pick the controller alone.
. "$(dirname "$0")/lib.sh"
postinst=$2/debian/quorvex-update.postinst
mkdir "$scratch/bin"

# stand_in EXIT_CODE: a udevadm that logs its arguments and exits so.
stand_in() {
    printf '#!/bin/sh\necho "$*" >>"%s"\nexit %s\n' "$scratch/log" "$1" >"$scratch/bin/udevadm"
    chmod +x "$scratch/bin/udevadm"
    : >"$scratch/log"
}

# run_postinst UDEV_RUNNING(yes|no) ARGUMENT
run_postinst() {
    unshare -rm sh -c '
        mount -t tmpfs tmpfs /run
        if [ "$1" = yes ]; then mkdir /run/udev && : >/run/udev/control; fi
        PATH=$2:$PATH sh "$3" "$4"' sh "$1" "$scratch/bin" "$postinst" "$2"
}

reload="control --reload-rules"
trigger="trigger --subsystem-match=usb --attr-match=idVendor=0413 --attr-match=idProduct=5040"

# udev running, udevadm result, expected calls
while read -r running code calls; do
    stand_in "$code"
    run_postinst "$running" configure || fail "postinst failed (udev $running, udevadm exit $code)"
    case $calls in
    none) expected= ;;
    both) expected=$(printf '%s\n%s' "$reload" "$trigger") ;;
    esac
    [ "$(cat "$scratch/log")" = "$expected" ] ||
        fail "udev $running, udevadm exit $code: calls were '$(cat "$scratch/log")'"
done <<CASES
no 0 none
yes 0 both
yes 1 both
CASES

# The controller in update mode, one of its interfaces, the controller's
# vendor with another product and another vendor with its product.
cat >"$scratch/bus.umockdev" <<DEVICES
P: /devices/usb1/1-1
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device
A: idVendor=0413
A: idProduct=5040

P: /devices/usb1/1-1/1-1:1.0
E: SUBSYSTEM=usb
E: DEVTYPE=usb_interface

P: /devices/usb1/1-2
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device
A: idVendor=0413
A: idProduct=5041

P: /devices/usb1/1-3
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device
A: idVendor=1234
A: idProduct=5040
DEVICES
# $trigger is split into udevadm's arguments on purpose.
triggered=$(umockdev-run -d "$scratch/bus.umockdev" -- udevadm $trigger --dry-run --verbose)
[ "$triggered" = /sys/devices/usb1/1-1 ] || fail "the trigger picks: $triggered"
