# Shared by the packaging checks, which get the built tree and the source tree,
# and the installed programs in QUORVEX_PROGRAMS.
set -eu

BUILD_DIR=$1
SOURCE_TREE=$2
APP_ID=quorvex-update-tool
DESKTOP_ID=com.quorvex.UpdateTool
PROGRAMS=$QUORVEX_PROGRAMS
ICON_SIZES="16 32 48 64 96 128 256"
STAGE_PREFIX=/usr

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
stage=$scratch/stage

# Installs the built tree below $stage, with the prefix a distribution uses.
stage_install() {
    DESTDIR=$stage cmake --install "$BUILD_DIR" --prefix "$STAGE_PREFIX" >/dev/null
}

udev_rules_dir() {
    sed -n "s/^UDEV_RULES_DIR:PATH=//p" "$BUILD_DIR/CMakeCache.txt"
}

# Every file the install puts in place, one absolute path a line.
expected_files() {
    for program in $PROGRAMS; do
        echo "$STAGE_PREFIX/bin/$program"
        echo "$STAGE_PREFIX/share/man/man1/$program.1.gz"
    done
    if echo "$PROGRAMS" | grep -qw "$CLI"; then
        echo "$STAGE_PREFIX/share/bash-completion/completions/$CLI"
        echo "$STAGE_PREFIX/share/$CLI/$CLI.schema.json"
        echo "$STAGE_PREFIX/share/$CLI/json-output.md"
        for ts in "$SOURCE_TREE"/translations/*.ts; do
            echo "$STAGE_PREFIX/share/$CLI/translations/$(basename "$ts" .ts).qm"
        done
    fi
    echo "$STAGE_PREFIX/share/applications/$DESKTOP_ID.desktop"
    echo "$STAGE_PREFIX/share/metainfo/$DESKTOP_ID.metainfo.xml"
    for size in $ICON_SIZES; do
        echo "$STAGE_PREFIX/share/icons/hicolor/${size}x$size/apps/$APP_ID.png"
    done
    echo "$(udev_rules_dir)/60-$APP_ID.rules"
}

# Where the packages built from the source tree are kept for the checks that use them.
DEBS=$BUILD_DIR/tests/packaging/debs
CLI=quorvex-update
# What a command line without a desktop must not need.
GUI_LIBRARIES="libqt5gui5 libqt5widgets5 libx11-6 libxcb1 libgl1 libegl1 libwayland-client0"

# deb_name SOURCE_DIR PACKAGE: the file name of PACKAGE's .deb built from SOURCE_DIR.
deb_name() {
    echo "${2}_$(dpkg-parsechangelog -l "$1/debian/changelog" -S Version)_$(dpkg --print-architecture).deb"
}

# source_files SOURCE_DIR: a tar stream of the source tree's own files, without
# .git and build trees, as an unpacked release tarball holds them.
source_files() {
    if git -C "$1" rev-parse --git-dir >/dev/null 2>&1; then
        (cd "$1" && git ls-files -z --cached --others --exclude-standard |
            tar -cf - --no-recursion --ignore-failed-read --null -T -)
    else
        tar -C "$1" -cf - --exclude-vcs --exclude-tag-all=CMakeCache.txt .
    fi
}

# build_packages SOURCE_DIR OUT_DIR UMASK DPKG_BUILDPACKAGE_OPTION...: unpacks the
# source tree with its upstream tarball below a new temporary directory and
# runs dpkg-buildpackage there under UMASK, as an unprivileged user when run
# as root, as a build daemon does; what it made goes to OUT_DIR. TZ, LC_ALL
# and DEB_BUILD_OPTIONS pass through.
build_packages() {
    source_dir=$1 out=$2 mask=$3
    shift 3
    version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
    top=$APP_ID-${version%-*}
    work=$(mktemp -d)
    chmod 755 "$work"
    as_builder=
    if [ "$(id -u)" -eq 0 ]; then
        chown nobody:nogroup "$work"
        as_builder="setpriv --reuid=nobody --regid=nogroup --clear-groups"
    fi
    source_files "$source_dir" | $as_builder env HOME="$work" TMPDIR="$work" sh -euc '
        umask "$1"
        cd "$2"
        mkdir "$3"
        tar -C "$3" -xf -
        tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner \
            --exclude="$3/debian" -cJf "$4" "$3"
        cd "$3"
        shift 4
        dpkg-buildpackage -us -uc "$@"' sh "$mask" "$work" "$top" \
        "${APP_ID}_${version%-*}.orig.tar.xz" "$@" >"$out.log" 2>&1 ||
        { tail -n 100 "$out.log"; rm -rf "$work"; fail "dpkg-buildpackage $* failed (log: $out.log)"; }
    rm -rf "$out"
    mkdir -p "$out"
    find "$work" -maxdepth 1 -type f -exec mv {} "$out" \;
    rm -rf "$work"
}

skip() {
    echo "SKIP: $*"
    exit 77
}

# in_private_mounts SCRIPT ARGUMENT...: as root, runs the script again in a
# mount namespace of its own, so that its mounts end with it.
in_private_mounts() {
    if [ -z "${QUORVEX_PRIVATE_MOUNTS:-}" ] && [ "$(id -u)" -eq 0 ]; then
        rm -rf "$scratch"
        QUORVEX_PRIVATE_MOUNTS=1 exec unshare --mount --propagation private sh "$@"
    fi
}

CACHE_DAYS=7
CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/quorvex-update-tool

# debian_mirror SUITE: this machine's Debian mirror, which has SUITE. Skips
# when the sources name none or it does not answer.
debian_mirror() {
    mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Created-By: Packages' |
        awk -v suite="$1" '$2 == suite { exact = $1 } $1 ~ /\/debian\/$/ && !any { any = $1 }
            END { print exact ? exact : any }')
    [ -n "$mirror" ] || skip "this machine's apt sources name no Debian mirror"
    wget -q -T 10 -t 2 -O "$scratch/Release" "${mirror}dists/$1/Release" ||
        skip "the mirror $mirror does not answer for $1"
}

# fresh_system SUITE: a fresh Debian SUITE (bookworm, trixie) from this
# machine's mirror in $root, with /proc and /sys. Skips without root or a
# mirror that answers.
fresh_system() {
    bootstrapped "$1"
    unpack_system "$base"
}

# bootstrapped SUITE: $base, a freshly bootstrapped SUITE, kept as a tarball
# in $CACHE for a week; each test unpacks it anew, so that every test starts
# from an untouched system.
bootstrapped() {
    [ "$(id -u)" -eq 0 ] || skip "a chroot needs root"
    command -v debootstrap >/dev/null || skip "debootstrap is not installed"
    debian_mirror "$1"
    base=$CACHE/$1-minbase-$(echo "$mirror" | md5sum | cut -c1-8).tar
    if [ -z "$(find "$base" -mtime -$CACHE_DAYS 2>/dev/null)" ]; then
        mkdir -p "$CACHE"
        debootstrap --variant=minbase "$1" "$scratch/base" "$mirror" >"$scratch/debootstrap.log" 2>&1 ||
            { tail -n 30 "$scratch/debootstrap.log"; fail "debootstrap $1 failed"; }
        tar -C "$scratch/base" -cf "$base.$$" . && mv "$base.$$" "$base"
        rm -rf "$scratch/base"
    fi
}

# unpack_system TARBALL: a system from the cache in $root.
unpack_system() {
    root=$scratch/root
    mkdir "$root"
    # Unmounted before the scratch directory goes, so that rm never walks into them.
    trap 'umount "$root/proc" "$root/sys" 2>/dev/null; rm -rf --one-file-system "$scratch"' EXIT
    tar -C "$root" -xf "$1"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    mount -t proc proc "$root/proc"
    mount -t sysfs sysfs "$root/sys"
}

# build_system SUITE SOURCE_DIR: fresh_system with SOURCE_DIR's Build-Depends
# installed. The system after their installation is cached too, keyed on the
# Build-Depends and the date of the mirror's Release file: a change to
# either installs them anew.
build_system() {
    bootstrapped "$1"
    key=$( (sed -n '/^Build-Depends/,/^[^ ]/p' "$2/debian/control"; grep '^Date:' "$scratch/Release") | md5sum | cut -c1-8)
    built=$CACHE/$1-build-$key.tar
    if [ ! -f "$built" ]; then
        unpack_system "$base"
        apt_get update
        mkdir -p "$root/tmp/control/debian"
        cp "$2/debian/control" "$root/tmp/control/debian"
        apt_get build-dep /tmp/control
        apt_get clean
        rm -rf "$root/tmp/control"
        umount "$root/proc" "$root/sys"
        rm -f "$CACHE/$1-build-"*.tar
        tar -C "$root" -cf "$built.$$" . && mv "$built.$$" "$built"
        rm -rf --one-file-system "$root"
    fi
    unpack_system "$built"
}

# built_debs SUITE: where the packages built in a fresh SUITE are kept for the
# checks that install them there.
built_debs() {
    echo "$BUILD_DIR/tests/packaging/debs-$1"
}

in_root() {
    chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@"
}

apt_get() {
    in_root apt-get -q -y --no-install-recommends "$@" >>"$scratch/apt.log" 2>&1 ||
        { tail -n 30 "$scratch/apt.log"; fail "apt-get $* failed"; }
}
