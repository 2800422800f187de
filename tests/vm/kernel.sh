#!/bin/sh
# Sourced by run.sh: fetches Debian's 6.12 kernel once into $cache (unpacked,
# never installed) and builds the guest's initramfs next to it. Bookworm's
# default 6.1 refuses a DFU functional descriptor in FunctionFS. Debian 12
# has 6.12 in bookworm-security, Debian 13 in trixie and trixie-security;
# the newest in any suite of the machine's sources is taken.
kernel_pattern='^linux-image-6\.12\.[0-9]+\+deb1[23]-amd64$'
kernel_names='linux-image-6.12.*+deb12-amd64 or linux-image-6.12.*+deb13-amd64'
# The modules the initramfs needs to mount the host's tree (virtio_pci is built in).
initramfs_modules="fs/netfs/netfs net/9p/9pnet net/9p/9pnet_virtio fs/9p/9p fs/overlayfs/overlay"

# apt gives up on a silent mirror itself, so that its reason can be shown: a
# try takes about twice its wait, it makes two, and on two busy cores its own
# start takes seconds more.
apt_wait_divisor=8

# The newest such kernel package in the machine's apt sources, empty if none.
kernel_package() {
    apt-cache search --names-only "$kernel_pattern" 2>/dev/null | cut -d' ' -f1 | sort -V |
        tail -n 1
}

fetch_kernel() {
    name=$(kernel_package)
    if [ -z "$name" ]; then
        echo "run.sh: no $kernel_names in this machine's apt sources (Debian 12's" \
            "bookworm-security or bookworm, Debian 13's trixie or trixie-security;" \
            "after adding one, apt-get update)" >&2
        return 1
    fi
    rm -rf "$cache/root" "$cache/download"
    mkdir -p "$cache/download"
    download_kernel "$name" || { rm -rf "$cache/download"; return 1; }
    dpkg-deb -x "$cache"/download/*.deb "$cache/root" || return 1
    rm -rf "$cache/download"
    version=$(ls "$cache/root/lib/modules")
    depmod -b "$cache/root" "$version" || return 1
    build_initramfs "$version"
}

# apt-get download PACKAGE into $cache/download within $fetch_s seconds; on
# failure, says why with apt's own last lines.
download_kernel() {
    wait_s=$((fetch_s / apt_wait_divisor))
    status=0
    (cd "$cache/download" && timeout -k 5 "$fetch_s" apt-get download -q \
        -o Acquire::http::Timeout="$wait_s" -o Acquire::https::Timeout="$wait_s" \
        -o Acquire::Retries=1 "$1") >"$cache/download/apt.log" 2>&1 || status=$?
    [ "$status" -ne 0 ] || return 0
    how="exit status $status"
    [ "$status" -ne 124 ] || how="it did not end within $fetch_s s (QUORVEX_VM_FETCH_TIMEOUT)"
    echo "run.sh: apt-get download $1 failed ($how); apt said:" >&2
    grep -v 'Download is performed unsandboxed' "$cache/download/apt.log" | tail -n 6 |
        sed 's/^/  /' >&2
    return 1
}

build_initramfs() {
    tree=$cache/initramfs
    rm -rf "$tree"
    mkdir -p "$tree/bin" "$tree/modules" "$tree/proc" "$tree/sys" "$tree/dev" "$tree/lower" \
        "$tree/rw" "$tree/newroot"
    cp /bin/busybox "$tree/bin/busybox"
    for module in $initramfs_modules; do
        # busybox insmod takes no compressed modules
        xz -dc "$cache/root/lib/modules/$1/kernel/$module.ko.xz" >"$tree/modules/${module##*/}.ko"
    done
    cp "$here/init" "$tree/init"
    (cd "$tree" && find . | cpio -o -H newc --quiet | gzip -1) >"$cache/initramfs.cpio.gz"
    rm -rf "$tree"
    echo "$1" >"$cache/version"
}

# Sets kernel_version; false, with a message, when the kernel cannot be had.
ensure_kernel() {
    mkdir -p "$cache"
    exec 9>"$cache/lock"
    flock 9
    if [ ! -s "$cache/version" ] || [ "$here/init" -nt "$cache/initramfs.cpio.gz" ]; then
        if [ -d "$cache/root/lib/modules" ]; then
            build_initramfs "$(ls "$cache/root/lib/modules")"
        else
            fetch_kernel
        fi || {
            flock -u 9
            echo "run.sh: cannot fetch the kernel package into $cache: the VM tests cannot run" >&2
            return 1
        }
    fi
    flock -u 9
    exec 9>&-
    kernel_version=$(cat "$cache/version")
}
