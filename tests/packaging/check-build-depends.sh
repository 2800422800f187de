#!/bin/sh
# debian/control's Build-Depends are enough: in a fresh Debian SUITE (the
# fourth argument) with only them installed, an unprivileged user builds the
# packages and passes the build-time tests. A second build, with a raised
# version, gives the packages that the upgrade check moves to; both sets are
# kept for the checks that install them there. Needs root; skipped when no
# mirror answers.
. "$(dirname "$0")/lib.sh"
in_private_mounts "$0" "$@"
SOURCE_DIR=$2
SUITE=$4

build_system "$SUITE" "$SOURCE_DIR"
apt_get update
mkdir -p "$root/build/src"
source_files "$SOURCE_DIR" | tar -C "$root/build/src" -xf -
chown -R nobody:nogroup "$root/build"
in_root sh -c 'cd /build/src && apt-get -q -y --no-install-recommends build-dep ./' >>"$scratch/apt.log" 2>&1 ||
    { tail -n 30 "$scratch/apt.log"; fail "apt-get build-dep failed"; }
echo "$SUITE builds with Qt $(in_root dpkg-query -W -f '${Version}' qtbase5-dev)"

# On this machine's own release the test trees run the engine's, the command
# line's and the sweep's tests: the build there runs those of build-time only.
only_build_time=
[ "$(. /etc/os-release && echo "${VERSION_CODENAME:-}")" != "$SUITE" ] ||
    only_build_time=QUORVEX_NETNS_LABELS=none

# as_builder COMMAND: runs COMMAND in the source tree as an unprivileged user.
as_builder() {
    in_root setpriv --reuid=nobody --regid=nogroup --clear-groups \
        env HOME=/build TMPDIR=/build DEB_BUILD_OPTIONS="$options" \
        $only_build_time sh -c "cd /build/src && $1"
}
options="parallel=$(nproc)"
as_builder 'dpkg-buildpackage -us -uc -b' >"$scratch/build.log" 2>&1 ||
    { tail -n 50 "$scratch/build.log"; fail "dpkg-buildpackage failed with only the Build-Depends"; }
grep -q "100% tests passed" "$scratch/build.log" || fail "the build-time tests did not run"
out=$(built_debs "$SUITE")
rm -rf "$out"
mkdir -p "$out/next"
mv "$root"/build/*.deb "$out"

# The next version: a changelog entry above the latest one, the same build.
options="nocheck parallel=$(nproc)"
as_builder 'entry() { printf "%s (%s+1) unstable; urgency=medium\n\n  * The next version.\n\n -- %s  %s\n\n" \
        "$(dpkg-parsechangelog -S Source)" "$(dpkg-parsechangelog -S Version)" \
        "$(dpkg-parsechangelog -S Maintainer)" "$(dpkg-parsechangelog -S Date)"; }
    { entry; cat debian/changelog; } >/build/changelog && mv /build/changelog debian/changelog &&
    dpkg-buildpackage -us -uc -b -nc' >"$scratch/next.log" 2>&1 ||
    { tail -n 50 "$scratch/next.log"; fail "the build of the next version failed"; }
mv "$root"/build/*.deb "$out/next"
ls "$out" "$out/next"
