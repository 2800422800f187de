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
    echo "$STAGE_PREFIX/share/doc/$APP_ID/copyright"
    echo "$STAGE_PREFIX/share/doc/$APP_ID/changelog.gz"
    for size in $ICON_SIZES; do
        echo "$STAGE_PREFIX/share/icons/hicolor/${size}x$size/apps/$APP_ID.png"
    done
    echo "$(udev_rules_dir)/60-$APP_ID.rules"
}
