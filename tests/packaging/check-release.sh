#!/bin/sh
# A second build of the binary packages, under another umask, path, time zone
# and locale, gives the same bytes.
. "$(dirname "$0")/lib.sh"
SOURCE_DIR=$2

# Deeper than the first build's and readable by the unprivileged builder.
chmod 755 "$scratch"
nest=$scratch/another/build/place
mkdir -p "$nest"
TMPDIR=$nest TZ=Pacific/Kiritimati LC_ALL=C DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" \
    build_packages "$SOURCE_DIR" "$scratch/second" 077 -b
! grep -q "^Test project" "$scratch/second.log" || fail "DEB_BUILD_OPTIONS=nocheck ran tests"

first=$(cd "$DEBS" && ls -- *.deb)
[ "$first" = "$(cd "$scratch/second" && ls -- *.deb)" ] ||
    fail "the builds made different packages: $first; $(ls "$scratch/second")"
for deb in $first; do
    cmp "$DEBS/$deb" "$scratch/second/$deb" >/dev/null && continue
    if command -v diffoscope >/dev/null; then
        diffoscope --text - "$DEBS/$deb" "$scratch/second/$deb" | head -n 200
    fi
    fail "$deb differs between the two builds"
done
