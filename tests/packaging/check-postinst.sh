#!/bin/sh
# The post-install script reloads the rules and triggers usb devices only
# while udev runs, and never fails the install. Runs in a mount namespace of
# its own so that /run/udev/control can be made up; udevadm is a stand-in
# that logs its arguments.
. "$(dirname "$0")/lib.sh"
postinst=$2/packaging/postinst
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

reload_and_trigger="control --reload-rules
trigger --subsystem-match=usb"

# udev running, udevadm result, expected calls
while read -r running code calls; do
    stand_in "$code"
    run_postinst "$running" configure || fail "postinst failed (udev $running, udevadm exit $code)"
    case $calls in
    none) expected= ;;
    both) expected=$reload_and_trigger ;;
    esac
    [ "$(cat "$scratch/log")" = "$expected" ] ||
        fail "udev $running, udevadm exit $code: calls were '$(cat "$scratch/log")'"
done <<CASES
no 0 none
yes 0 both
yes 1 both
CASES
