# Shared by the packaging checks, which get the built tree and the source tree.
set -eu

BUILD_DIR=$1
APP_ID=quorvex-update-tool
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
    echo "$STAGE_PREFIX/bin/$APP_ID"
    echo "$STAGE_PREFIX/share/applications/$APP_ID.desktop"
    for size in $ICON_SIZES; do
        echo "$STAGE_PREFIX/share/icons/hicolor/${size}x$size/apps/$APP_ID.png"
    done
    echo "$(udev_rules_dir)/60-$APP_ID.rules"
}
