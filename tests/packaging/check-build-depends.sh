#!/bin/sh
# debian/control's Build-Depends are enough: in a fresh Debian 12 with only
# them installed, an unprivileged user builds the packages and passes the
# build-time tests. Needs root; skipped when no mirror answers.
. "$(dirname "$0")/lib.sh"
in_private_mounts "$0" "$@"
SOURCE_DIR=$2

fresh_system
apt_get update
mkdir -p "$root/build/src"
source_files "$SOURCE_DIR" | tar -C "$root/build/src" -xf -
chown -R nobody:nogroup "$root/build"
in_root sh -c 'cd /build/src && apt-get -q -y --no-install-recommends build-dep ./' >>"$scratch/apt.log" 2>&1 ||
    { tail -n 30 "$scratch/apt.log"; fail "apt-get build-dep failed"; }
in_root setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env HOME=/build TMPDIR=/build DEB_BUILD_OPTIONS="parallel=$(nproc)" \
    sh -c 'cd /build/src && dpkg-buildpackage -us -uc -b' >"$scratch/build.log" 2>&1 ||
    { tail -n 50 "$scratch/build.log"; fail "dpkg-buildpackage failed with only the Build-Depends"; }
grep -q "100% tests passed" "$scratch/build.log" || fail "the build-time tests did not run"
