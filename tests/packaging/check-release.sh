#!/bin/sh
# A second build of the binary packages, under another umask, path, time zone
# and locale, gives the same bytes. Only builds with the same packages
# installed can be compared: when the machine's packages changed between the
# first build and this one, it says which and skips.
. "$(dirname "$0")/lib.sh"
SOURCE_DIR=$2

# build_environment DIR: the packages installed for the build in DIR, as its
# .buildinfo records them, one "NAME (= VERSION)" a line.
build_environment() {
    buildinfo=$1/$(deb_name "$SOURCE_DIR" "$APP_ID" | sed 's/\.deb$/.buildinfo/')
    [ -f "$buildinfo" ] || fail "no $buildinfo"
    awk '/^Installed-Build-Depends:/ { listed = 1; next }
        listed && /^ / { sub(/^ +/, ""); sub(/,$/, ""); print; next }
        { listed = 0 }' "$buildinfo"
}

# Deeper than the first build's and readable by the unprivileged builder.
chmod 755 "$scratch"
nest=$scratch/another/build/place
mkdir -p "$nest"
TMPDIR=$nest TZ=Pacific/Kiritimati LC_ALL=C DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" \
    build_packages "$SOURCE_DIR" "$scratch/second" 077 -b
! grep -q "^Test project" "$scratch/second.log" || fail "DEB_BUILD_OPTIONS=nocheck ran tests"

build_environment "$DEBS" >"$scratch/first.environment"
build_environment "$scratch/second" >"$scratch/second.environment"
[ -s "$scratch/first.environment" ] || fail "the first build's .buildinfo lists no Installed-Build-Depends"
changed=$(diff "$scratch/first.environment" "$scratch/second.environment" |
    awk '/^[<>] / { printf "%s%s %s", sep, $1 == "<" ? "was" : "now", substr($0, 3); sep = "; " }')
[ -z "$changed" ] ||
    skip "the machine's packages changed between the two builds, which cannot be compared: $changed"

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
