#!/bin/sh
# dfu-util, a DFU host written elsewhere, lists the simulated controller, writes
# an image to 0x0800C000 across both erase sectors and reads it back unchanged.
# usage: dfu-util-roundtrip.sh QUORVEX-SIM
set -eu
sim=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
length=20000
head -c $length /dev/urandom >image.bin
"$sim" --save-flash flash.bin -- sh -c "
    dfu-util -l | grep -q 'Found DFU: \[0413:5040\].*name=\"@Internal Flash  /0x08000000/03\*016Ka,01\*016Kg,01\*384Kg\"' &&
    dfu-util -a 0 -s 0x0800C000 -D image.bin >/dev/null &&
    dfu-util -a 0 -s 0x0800C000:$length -U back.bin >/dev/null"
cmp image.bin back.bin
cmp -n $length image.bin flash.bin
echo "dfu-util round trip of $length bytes: ok"
