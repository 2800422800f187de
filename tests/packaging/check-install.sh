#!/bin/sh
# A staging install holds each file where it belongs, icons at their sizes,
# and nothing writable by others.
. "$(dirname "$0")/lib.sh"

stage_install

expected_files | sort >"$scratch/expected"
(cd "$stage" && find . ! -type d | sed 's/^\.//' | sort) >"$scratch/actual"
diff -u "$scratch/expected" "$scratch/actual" || fail "installed files differ from the expected set"

for program in $PROGRAMS; do
    [ -x "$stage$STAGE_PREFIX/bin/$program" ] || fail "$program is not executable"
done

for size in $ICON_SIZES; do
    icon=$stage$STAGE_PREFIX/share/icons/hicolor/${size}x$size/apps/$APP_ID.png
    file -b "$icon" | grep -q "^PNG image data, $size x $size," ||
        fail "$icon is not a $size px PNG: $(file -b "$icon")"
done

writable=$(find "$stage" -perm -o+w ! -type l)
[ -z "$writable" ] || fail "writable by others: $writable"
