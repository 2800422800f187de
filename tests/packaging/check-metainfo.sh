#!/bin/sh
# The installed AppStream metainfo validates offline and agrees with what the
# install holds: its id names the desktop entry, its icon and programs are
# installed, and its modalias is the device the udev rule matches.
. "$(dirname "$0")/lib.sh"

stage_install
usr=$stage$STAGE_PREFIX
metainfo=$usr/share/metainfo/$DESKTOP_ID.metainfo.xml

appstreamcli validate --no-net --strict "$metainfo" || fail "appstreamcli rejects $metainfo"

# select PATH: the text of each element at PATH, one a line.
select() {
    python3 -c 'import sys, xml.etree.ElementTree as tree
for e in tree.parse(sys.argv[1]).getroot().iterfind(sys.argv[2]): print(e.text)' "$metainfo" "$1"
}

[ "$(select id)" = "$DESKTOP_ID" ] || fail "id $(select id)"
[ -f "$usr/share/applications/$(select 'launchable[@type="desktop-id"]')" ] ||
    fail "launchable $(select launchable) is not the installed desktop entry"
[ -f "$usr/share/icons/hicolor/256x256/apps/$(select 'icon[@type="stock"]').png" ] ||
    fail "icon $(select icon) is not installed"
[ "$(select provides/binary | sort)" = "$(ls "$usr/bin" | sort)" ] ||
    fail "provided binaries '$(select provides/binary)' differ from the installed programs"

rule=$stage$(udev_rules_dir)/60-$APP_ID.rules
# A modalias writes the ids in upper-case hex, sysfs in lower case.
rule_id() {
    sed -n "s/.*ATTR{$1}==\"\([0-9a-f]*\)\".*/\1/p" "$rule" | tr a-f A-F
}
vendor=$(rule_id idVendor)
product=$(rule_id idProduct)
[ "$(select provides/modalias)" = "usb:v${vendor}p${product}d*" ] ||
    fail "modalias $(select provides/modalias), the rule matches $vendor:$product"
