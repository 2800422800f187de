#!/bin/sh
# Upgrades with apt in a fresh Debian SUITE (the fourth argument): from the
# earlier layout, one quorvex-update-tool 1.0.0-1 that held both programs and
# the udev rule, to the pair built in such a system; then from the pair to its
# next version. After each, both programs answer, the command line's package
# has the rule in place and dpkg finds nothing half-installed. The earlier
# package is a stand-in made with dpkg-deb: the earlier layout's paths, with
# the real rule and programs that only print their version. Needs root;
# skipped when no mirror answers.
. "$(dirname "$0")/lib.sh"
in_private_mounts "$0" "$@"
SOURCE_DIR=$2
UPSTREAM_VERSION=$3
SUITE=$4
EARLIER_VERSION=1.0.0-1
EARLIER_RULE=/lib/udev/rules.d/60-$APP_ID.rules

fresh_system "$SUITE"
apt_get update
debs=$(built_debs "$SUITE")
mkdir "$root/tmp/debs" "$root/tmp/next"
cp "$debs/$(deb_name "$SOURCE_DIR" $CLI)" "$debs/$(deb_name "$SOURCE_DIR" "$APP_ID")" "$root/tmp/debs"
cp "$debs/next/${CLI}_"*.deb "$debs/next/${APP_ID}_"*.deb "$root/tmp/next"

earlier=$scratch/earlier
mkdir -p "$earlier/DEBIAN" "$earlier/usr/bin" "$earlier$(dirname "$EARLIER_RULE")"
for program in $PROGRAMS; do
    printf '#!/bin/sh\necho "%s %s"\n' "$program" "$UPSTREAM_VERSION" >"$earlier/usr/bin/$program"
    chmod 755 "$earlier/usr/bin/$program"
done
cp "$SOURCE_DIR/packaging/60-$APP_ID.rules" "$earlier$EARLIER_RULE"
cat >"$earlier/DEBIAN/control" <<CONTROL
Package: $APP_ID
Version: $EARLIER_VERSION
Architecture: $(dpkg --print-architecture)
Maintainer: Quorvex <support@quorvex.com>
Description: stand-in for the earlier package with both programs and the rule
CONTROL
dpkg-deb --root-owner-group -b "$earlier" "$root/tmp/earlier.deb" >/dev/null

# installed VERSION: both packages are at VERSION and whole, as are their files.
installed() {
    audit=$(in_root dpkg --audit 2>&1) || true
    [ -z "$audit" ] || fail "dpkg --audit after the upgrade to $1: $audit"
    for package in $CLI $APP_ID; do
        status=$(in_root dpkg-query -W -f '${Status} ${Version}' "$package" 2>&1) || true
        [ "$status" = "install ok installed $1" ] || fail "$package after the upgrade to $1: $status"
    done
    for program in $PROGRAMS; do
        answer=$(in_root "$program" --version 2>&1) || fail "$program --version failed: $answer"
        [ "$answer" = "$program $UPSTREAM_VERSION" ] || fail "$program --version: $answer"
    done
    rule=$(in_root dpkg-query -L $CLI | grep "/rules.d/60-$APP_ID.rules\$") ||
        fail "$CLI lists no udev rule: $(in_root dpkg-query -L $CLI)"
    cmp "$SOURCE_DIR/packaging/60-$APP_ID.rules" "$root$rule" || fail "the rule $rule is gone or differs"
}

apt_get install /tmp/earlier.deb
apt_get install "/tmp/debs/$(deb_name "$SOURCE_DIR" $CLI)" "/tmp/debs/$(deb_name "$SOURCE_DIR" "$APP_ID")"
installed "$(dpkg-parsechangelog -l "$SOURCE_DIR/debian/changelog" -S Version)"
echo "upgraded from the earlier layout:"
grep "^Unpacking \($CLI\|$APP_ID\) " "$scratch/apt.log"
apt_get install $(cd "$root" && ls tmp/next/*.deb | sed 's|^|/|')
installed "$(dpkg-deb -f "$root"/tmp/next/${CLI}_*.deb Version)"
echo "upgraded to the next version"
