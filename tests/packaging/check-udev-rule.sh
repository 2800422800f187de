#!/bin/sh
# The installed udev rule matches exactly the controller in update mode and
# grants access through uaccess alone, early enough for 73-seat-late.rules.
. "$(dirname "$0")/lib.sh"

CONTROLLER_VENDOR=0413
CONTROLLER_PRODUCT=5040
SEAT_LATE_RULES=73-seat-late.rules

stage_install
rule_file=$stage$(udev_rules_dir)/60-$APP_ID.rules
name=$(basename "$rule_file")
[ "$(printf '%s\n%s\n' "$name" "$SEAT_LATE_RULES" | LC_ALL=C sort | head -n 1)" = "$name" ] ||
    fail "$name does not sort before $SEAT_LATE_RULES"

rules=$(grep -v '^[[:space:]]*\(#\|$\)' "$rule_file")
[ "$(printf '%s\n' "$rules" | wc -l)" -eq 1 ] || fail "expected one rule, got: $rules"

# One key a line, so that the set compares regardless of order.
printf '%s\n' "$rules" | tr ',' '\n' | sed 's/^[[:space:]]*//; s/[[:space:]]*$//' |
    LC_ALL=C sort >"$scratch/actual"
LC_ALL=C sort >"$scratch/expected" <<KEYS
ATTR{idProduct}=="$CONTROLLER_PRODUCT"
ATTR{idVendor}=="$CONTROLLER_VENDOR"
ENV{DEVTYPE}=="usb_device"
SUBSYSTEM=="usb"
TAG+="uaccess"
KEYS
diff -u "$scratch/expected" "$scratch/actual" || fail "the rule's keys differ"
