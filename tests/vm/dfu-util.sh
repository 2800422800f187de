#!/bin/sh
# dfu-util, a DFU host written elsewhere, against the controller on the real
# USB stack: it lists it with its DfuSe memory layout and serial number,
# reads the image area, writes an image to 0x0800C000 across both erase
# sectors and reads it back unchanged.
# Usage: dfu-util.sh IN-NETNS SERVER-HOST
set -eu
. "$(dirname "$0")/lib.sh"
image_size=20000
layout='@Internal Flash  /0x08000000/03\*016Ka,01\*016Kg,01\*384Kg'

if [ -n "$guest" ]; then
    cd "$work"
    dfu-util -l >list.out
    grep -q "Found DFU: \[0413:5040\].*name=\"$layout\", serial=\"QV" list.out ||
        fail "dfu-util -l lists no Quorvex controller: $(cat list.out)"
    dfu-util -a 0 -s 0x0800C000:$image_size -U old.bin >/dev/null || fail "the first -U"
    dfu-util -a 0 -s 0x0800C000 -D image.bin >/dev/null || fail "-D"
    dfu-util -a 0 -s 0x0800C000:$image_size -U back.bin >/dev/null || fail "the second -U"
    exit 0
fi

head -c "$image_size" /dev/urandom >"$work/old"
head -c "$image_size" /dev/urandom >"$work/image.bin"
in_guest --flash-image "$work/old" --save-flash "$work/flash" -- "$@"
cmp "$work/old" "$work/old.bin" || fail "-U did not read the flash as it was"
cmp "$work/image.bin" "$work/back.bin" || fail "-U after -D did not read the image back"
cmp -n "$image_size" "$work/image.bin" "$work/flash" || fail "the flash does not hold the image"
echo "dfu-util -l, -U, -D and -U on the real USB stack: ok"
