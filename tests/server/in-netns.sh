#!/bin/sh
# Runs COMMAND in a private network and mount namespace with only loopback up
# and an /etc/hosts that maps each NAME to 127.0.0.1, or to the addresses
# given, in that order (one hosts line each). Nothing leaves the machine, and
# the tool's fixed host name and port 80 reach a local server.
#
#   in-netns.sh NAME[=ADDRESS[,ADDRESS...]]... -- COMMAND [ARGUMENT...]
#
# Example: in-netns.sh update.quorvex.com -- quorvex-update-server --up-to-date 1.2.3
set -eu

usage() {
    echo "usage: in-netns.sh NAME[=ADDRESS[,ADDRESS...]]... -- COMMAND [ARGUMENT...]" >&2
    exit 2
}

if [ "${QUORVEX_IN_NETNS_INSIDE:-}" != 1 ]; then
    export QUORVEX_IN_NETNS_INSIDE=1
    if [ "$(id -u)" = 0 ]; then
        exec unshare --net --mount -- "$0" "$@"
    fi
    exec unshare --map-root-user --net --mount -- "$0" "$@"
fi
unset QUORVEX_IN_NETNS_INSIDE

hosts=$(mktemp)
resolver=$(mktemp)
trap 'rm -f "$hosts" "$resolver"' EXIT
printf '127.0.0.1\tlocalhost\n' >"$hosts"
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    name=${1%%=*}
    addresses=127.0.0.1
    case $1 in *=*) addresses=${1#*=} ;; esac
    [ -n "$name" ] && [ -n "$addresses" ] || usage
    for address in $(echo "$addresses" | tr ',' ' '); do
        printf '%s\t%s\n' "$address" "$name" >>"$hosts"
    done
    shift
done
[ $# -ge 2 ] || usage
shift

ip link set lo up
mount --bind "$hosts" /etc/hosts
# Other names go to a name server on loopback: none answers unless a test
# puts one there, and no query leaves the namespace.
printf 'nameserver 127.0.0.1\n' >"$resolver"
mount --bind "$resolver" /etc/resolv.conf
# X display numbers are abstract sockets, private to a network namespace: an X
# server in here takes :0 even when one outside has it. Its socket and its
# compiled keymap are files named by that number, so it gets its own folders.
for dir in /tmp/.X11-unix /var/lib/xkb; do
    mkdir -p "$dir"
    mount -t tmpfs -o mode=1777 tmpfs "$dir"
done
rm -f "$hosts" "$resolver"
trap - EXIT
exec "$@"
