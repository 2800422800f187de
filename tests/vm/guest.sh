#!/bin/sh
# The guest's first process: the USB gadget stack, udev with the project's
# rule, the simulated controller on FunctionFS, then the job's command. Its
# output, the controller's log and the exit status go to the job directory,
# which the host reads after the machine has powered off.
# Usage (from the initramfs): guest.sh JOB-DIRECTORY
job=$1
here=$(dirname "$0")
. "$job/settings"
ffs=/dev/ffs-quorvex
device=/sys/bus/usb/devices/1-1

stage() { echo "guest: $*" >>"$job/guest.log"; }
finish() {
    echo "$1" >"$job/status"
    sync
    echo o >/proc/sysrq-trigger
    sleep 10
}
trap 'finish 125' EXIT

mount -t tmpfs tmpfs /run
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm
echo 1 >/proc/sys/kernel/sysrq
mkdir -p /lib/modules
mount --bind "$cache/root/lib/modules" /lib/modules
ip link set lo up
for module in dummy_hcd libcomposite usb_f_fs; do
    modprobe "$module" 2>>"$job/guest.log" || { stage "cannot load $module"; exit 1; }
done
mount -t configfs configfs /sys/kernel/config

mkdir -p /run/udev/rules.d
cp "$here/../../packaging/60-quorvex-update-tool.rules" /run/udev/rules.d/
/lib/systemd/systemd-udevd --daemon 2>>"$job/guest.log"

mkdir -p "$ffs"
. "$job/device"
"$gadget" --ffs "$ffs" "$@" 2>"$job/gadget.log" &
gadget_pid=$!
export QUORVEX_VM_GADGET_PID=$gadget_pid
# An ended child stays a zombie until waited for, which kill -0 still finds.
gadget_running() {
    [ -e "/proc/$gadget_pid" ] && ! grep -q '^[0-9]* ([^)]*) Z' "/proc/$gadget_pid/stat" 2>/dev/null
}
gadget_failed() {
    how="still running"
    if ! gadget_running; then
        status=0
        wait "$gadget_pid" || status=$?
        how="exit status $status"
    fi
    stage "quorvex-gadget $1 ($how): the command did not run"
    exit 1
}
case " $* " in
*" --plug-after-ms "*) ;;
*)
    tries=0 # of 50 ms: 20 s
    until [ -e $device/idVendor ] || ! gadget_running || [ $tries -ge 400 ]; do
        sleep 0.05
        tries=$((tries + 1))
    done
    [ -e $device/idVendor ] || gadget_failed "did not plug the controller in"
    ;;
esac
timeout 20 udevadm settle || stage "udev did not settle"
gadget_running || gadget_failed "ended before the command"

cd "$cwd" || exit 1
status=0
timeout -k 5 "$command_s" sh "$job/command" >"$job/stdout" 2>"$job/stderr" </dev/null || status=$?
[ "$status" -eq 124 ] && stage "the command did not end within $command_s s"
[ "$status" -eq 0 ] || dmesg | grep -i -E 'usb|gadget|udc' | tail -n 20 >>"$job/guest.log"

kill -TERM "$gadget_pid" 2>/dev/null
timeout 10 sh -c "while kill -0 $gadget_pid 2>/dev/null; do sleep 0.05; done"
trap - EXIT
finish "$status"
