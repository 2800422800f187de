#!/bin/sh
# The installed desktop entry is valid and launches the installed executable
# with the installed icon, without a terminal.
. "$(dirname "$0")/lib.sh"

stage_install
entry=$stage$STAGE_PREFIX/share/applications/$DESKTOP_ID.desktop

desktop-file-validate "$entry" || fail "desktop-file-validate rejects $entry"

value() {
    sed -n "s/^$1=//p" "$entry"
}

[ -x "$stage$STAGE_PREFIX/bin/$(value Exec)" ] || fail "Exec=$(value Exec) is not the installed program"
for size in $ICON_SIZES; do
    [ -f "$stage$STAGE_PREFIX/share/icons/hicolor/${size}x$size/apps/$(value Icon).png" ] ||
        fail "Icon=$(value Icon) has no $size px icon"
done
[ "$(value Terminal)" = false ] || fail "Terminal=$(value Terminal)"
for key in Name Comment Categories; do
    [ -n "$(value $key)" ] || fail "no $key"
done
