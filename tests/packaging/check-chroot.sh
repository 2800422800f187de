#!/bin/sh
# Both packages in a fresh Debian 12 from this machine's mirror: the command
# line's package alone pulls no GUI library, both programs answer there, and
# a purge leaves nothing behind. Needs root; skipped when no mirror answers.
# A freshly bootstrapped system is kept as a tarball in
# ${XDG_CACHE_HOME:-~/.cache}/quorvex-update-tool for a week; every run
# unpacks it anew, so each starts from an untouched system.
if [ -z "${QUORVEX_PRIVATE_MOUNTS:-}" ] && [ "$(id -u)" -eq 0 ]; then
    QUORVEX_PRIVATE_MOUNTS=1 exec unshare --mount --propagation private sh "$0" "$@"
fi
. "$(dirname "$0")/lib.sh"
SOURCE_DIR=$2
SUITE=bookworm
NO_CONTROLLER_STATUS=3
CACHE_DAYS=7

skip() {
    echo "SKIP: $*"
    exit 77
}

[ "$(id -u)" -eq 0 ] || skip "a chroot needs root"
command -v debootstrap >/dev/null || skip "debootstrap is not installed"
mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Created-By: Packages' |
    awk -v suite=$SUITE '$2 == suite { print $1; exit }')
[ -n "$mirror" ] || skip "this machine's apt sources name no $SUITE mirror"
wget -q -T 10 -t 2 -O /dev/null "${mirror}dists/$SUITE/Release" || skip "the mirror $mirror does not answer"

cache=${XDG_CACHE_HOME:-$HOME/.cache}/quorvex-update-tool
base=$cache/$SUITE-minbase-$(echo "$mirror" | md5sum | cut -c1-8).tar
if [ -z "$(find "$base" -mtime -$CACHE_DAYS 2>/dev/null)" ]; then
    mkdir -p "$cache"
    debootstrap --variant=minbase $SUITE "$scratch/base" "$mirror" >"$scratch/debootstrap.log" 2>&1 ||
        { tail -n 30 "$scratch/debootstrap.log"; fail "debootstrap failed"; }
    tar -C "$scratch/base" -cf "$base.new" . && mv "$base.new" "$base"
    rm -rf "$scratch/base"
fi
root=$scratch/root
mkdir "$root"
# Unmounted before the scratch directory goes, so that rm never walks into them.
trap 'umount "$root/proc" "$root/sys" 2>/dev/null; rm -rf --one-file-system "$scratch"' EXIT
tar -C "$root" -xf "$base"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"

in_root() {
    chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@"
}

packages() {
    in_root dpkg-query -W -f '${Package} ${Status}\n' | sort
}

# Every file outside apt's and dpkg's own records, caches and logs.
files() {
    in_root find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp \
        -o -path /var/lib/apt -o -path /var/lib/dpkg -o -path /var/cache -o -path /var/log \) -prune \
        -o -print | sort
}

apt_get() {
    in_root apt-get -q -y --no-install-recommends "$@" >>"$scratch/apt.log" 2>&1 ||
        { tail -n 30 "$scratch/apt.log"; fail "apt-get $* failed"; }
}

apt_get update
mkdir "$root/tmp/debs"
cli_deb=$(deb_name "$SOURCE_DIR" $CLI)
tool_deb=$(deb_name "$SOURCE_DIR" "$APP_ID")
cp "$DEBS/$cli_deb" "$DEBS/$tool_deb" "$root/tmp/debs"
packages >"$scratch/packages-before"
files >"$scratch/files-before"

apt_get install "/tmp/debs/$cli_deb"
packages | comm -13 "$scratch/packages-before" - | cut -d' ' -f1 >"$scratch/pulled"
echo "$CLI pulled $(wc -l <"$scratch/pulled") packages: $(tr '\n' ' ' <"$scratch/pulled")"
for lib in $GUI_LIBRARIES; do
    ! grep -qx "$lib" "$scratch/pulled" || fail "$CLI pulled $lib"
done
in_root $CLI --help >/dev/null || fail "$CLI --help failed"
status=0
in_root $CLI list || status=$?
[ $status -eq $NO_CONTROLLER_STATUS ] || fail "$CLI list without a controller: exit status $status"

apt_get install "/tmp/debs/$tool_deb"
in_root $APP_ID --help >/dev/null || fail "$APP_ID --help failed"

apt_get purge --autoremove $APP_ID $CLI
packages | diff -u "$scratch/packages-before" - || fail "the purge left packages behind"
files | diff -u "$scratch/files-before" - || fail "the purge left files behind"
