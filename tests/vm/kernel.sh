#!/bin/sh
# Sourced by run.sh: fetches Debian's 6.12 kernel once into $cache (unpacked,
# never installed) and builds the guest's initramfs next to it. Bookworm's
# default 6.1 refuses a DFU functional descriptor in FunctionFS.
kernel_pattern='^linux-image-6\.12\.[0-9]+\+deb12-amd64$'
# The modules the initramfs needs to mount the host's tree (virtio_pci is built in).
initramfs_modules="fs/netfs/netfs net/9p/9pnet net/9p/9pnet_virtio fs/9p/9p fs/overlayfs/overlay"

fetch_kernel() {
    name=$(apt-cache search --names-only "$kernel_pattern" 2>/dev/null | cut -d' ' -f1 |
        sort -V | tail -n 1)
    [ -n "$name" ] || return 1
    rm -rf "$cache/root" "$cache/download"
    mkdir -p "$cache/download"
    (cd "$cache/download" && apt-get download -q "$name" >/dev/null 2>&1) || return 1
    dpkg-deb -x "$cache"/download/*.deb "$cache/root" || return 1
    rm -rf "$cache/download"
    version=$(ls "$cache/root/lib/modules")
    depmod -b "$cache/root" "$version" || return 1
    build_initramfs "$version"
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
            echo "run.sh: cannot fetch the kernel package (apt-get download of" \
                "linux-image-6.12.*+deb12-amd64 into $cache failed): the VM tests cannot run" >&2
            return 1
        }
    fi
    flock -u 9
    exec 9>&-
    kernel_version=$(cat "$cache/version")
}
