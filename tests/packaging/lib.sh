# Shared by the packaging checks, which get the built tree and the source tree,
# and the installed programs in QUORVEX_PROGRAMS.
set -eu

BUILD_DIR=$1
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
    echo "$(pkg-config --variable=udevdir udev)/rules.d"
}

# Every file the install puts in place, one absolute path a line.
expected_files() {
    for program in $PROGRAMS; do
        echo "$STAGE_PREFIX/bin/$program"
        echo "$STAGE_PREFIX/share/man/man1/$program.1.gz"
    done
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
