#!/bin/sh
# Runs COMMAND inside a virtual machine on the real Linux USB stack: Debian's
# 6.12 kernel under qemu (TCG) with dummy_hcd, FunctionFS and udev, and the
# simulated Quorvex controller (quorvex-gadget, the model of quorvex-sim) as
# a USB device on the guest's bus. The guest sees the host's files at their
# paths, read-only under a RAM overlay; the command runs in the current
# directory with the exit status, standard output and error it had in there.
#
# Environment:
#   QUORVEX_VM_GADGET  the quorvex-gadget program (required)
#   QUORVEX_VM_SHARE   a host directory the guest may write to, at its path
#   QUORVEX_VM_CACHE   where the kernel is kept between runs
#                      (default: ${XDG_CACHE_HOME:-~/.cache}/quorvex-vm)
#   QUORVEX_VM_TIMEOUT seconds the whole machine may take (default 150, at least 40)
#   QUORVEX_VM_FETCH_TIMEOUT  seconds the kernel's first download may take
#                      (default 60, at least 8)
#   QUORVEX_VM_CPUS    virtual CPUs (default 1: on two cores, parallel tests with
#                      one each took a third of the time they took with two)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
usage_line="tests/vm/run.sh [DEVICE OPTIONS] -- COMMAND ARGS..."
cache=${QUORVEX_VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvex-vm}
gadget=${QUORVEX_VM_GADGET:-}
share=${QUORVEX_VM_SHARE:-}
vm_s=${QUORVEX_VM_TIMEOUT:-150}
fetch_s=${QUORVEX_VM_FETCH_TIMEOUT:-60}
cpus=${QUORVEX_VM_CPUS:-1}
# The command starts 11 to 16 s after the kernel on busy cores: set-up is
# given 30 s, the command the rest, at least 10 s.
setup_s=30
min_command_s=10
. "$here/kernel.sh"

usage() {
    echo "$usage_line"
    echo "DEVICE OPTIONS are those of quorvex-gadget (run.sh gives --ffs itself):"
    [ -n "$gadget" ] && "$gadget" --help 2>&1 | sed -n '2,$p'
    return 0
}
quote() { printf "'%s' " "$(printf %s "$1" | sed "s/'/'\\\\''/g")"; }

device_options=""
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    case $1 in --help) usage; exit 0 ;; esac
    device_options="$device_options$(quote "$1")"
    shift
done
[ $# -ge 2 ] || { echo "usage: $usage_line" >&2; exit 2; }
shift
# check_seconds NAME VALUE MINIMUM: a usage error unless VALUE is a whole number >= MINIMUM.
check_seconds() {
    case $2 in '' | *[!0-9]*) ;; *) [ "$2" -lt "$3" ] || return 0 ;; esac
    echo "run.sh: $1=$2: give whole seconds, at least $3" >&2
    exit 2
}
check_seconds QUORVEX_VM_TIMEOUT "$vm_s" $((setup_s + min_command_s))
# apt's own wait is a part of it, at least a second
check_seconds QUORVEX_VM_FETCH_TIMEOUT "$fetch_s" $apt_wait_divisor
command_s=$((vm_s - setup_s))
[ -x "$gadget" ] || { echo "run.sh: QUORVEX_VM_GADGET names no program" >&2; exit 2; }
[ -z "$share" ] || share=$(cd "$share" && pwd)
ensure_kernel

job=$(mktemp -d /tmp/quorvex-vm.XXXXXX)
trap 'rm -rf "$job"' EXIT
{
    for name in cache gadget command_s; do
        printf '%s=' $name
        eval "quote \"\$$name\""
        echo
    done
    printf 'cwd=%s\n' "$(quote "$(pwd)")"
    # The command's environment: the host's, but for what belongs to this machine.
    export -p | grep -v -E '^export (HOSTNAME|DISPLAY|XAUTHORITY|DBUS_[A-Z_]*|XDG_RUNTIME_DIR|TMUX[A-Z_]*|SSH_[A-Z_]*)='
} >"$job/settings"
echo "set -- $device_options" >"$job/device"
{
    printf 'exec '
    for word in "$@"; do quote "$word"; done
    echo
} >"$job/command"

share_device=""
[ -z "$share" ] || share_device="-fsdev local,id=share,path=$share,security_model=none,multidevs=remap
    -device virtio-9p-pci,fsdev=share,mount_tag=share"
# qemu exits 0 whatever the guest did: the status comes from the job directory.
# shellcheck disable=SC2086 # share_device is words
timeout -k 5 "$vm_s" qemu-system-x86_64 -accel tcg,thread=multi -smp "$cpus" -m 1024 \
    -nographic -no-reboot -nic none \
    -kernel "$cache/root/boot/vmlinuz-$kernel_version" -initrd "$cache/initramfs.cpio.gz" \
    -append "console=ttyS0 panic=-1 quiet quorvex.job=$job quorvex.guest=$here/guest.sh${share:+ quorvex.share=$share}" \
    -fsdev local,id=root,path=/,security_model=none,readonly=on,multidevs=remap \
    -device virtio-9p-pci,fsdev=root,mount_tag=hostroot \
    -fsdev local,id=job,path="$job",security_model=none,multidevs=remap \
    -device virtio-9p-pci,fsdev=job,mount_tag=job $share_device \
    >"$job/console.log" 2>&1 </dev/null || true

cat "$job/stdout" 2>/dev/null || true
cat "$job/stderr" >&2 2>/dev/null || true
if [ -s "$job/gadget.log" ]; then
    cat "$job/gadget.log" >&2
fi
if [ ! -s "$job/status" ]; then
    echo "run.sh: the machine gave no exit status (it took longer than $vm_s s or did not boot);" \
        "its console and log:" >&2
    tail -n 30 "$job/console.log" >&2 || true
    cat "$job/guest.log" >&2 2>/dev/null || true
    exit 1
fi
status=$(cat "$job/status")
[ "$status" -eq 0 ] || cat "$job/guest.log" >&2 2>/dev/null || true
exit "$status"
