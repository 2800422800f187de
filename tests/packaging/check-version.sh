#!/bin/sh
# One version: the CMake project's is the upstream part of the Debian
# changelog's latest entry and the installed metainfo's latest release, and
# the watch file finds it in a tarball named after its tag.
. "$(dirname "$0")/lib.sh"
SOURCE_DIR=$2
PROJECT_VERSION=$3

debian_version=$(dpkg-parsechangelog -l "$SOURCE_DIR/debian/changelog" -S Version)
[ "${debian_version%-*}" = "$PROJECT_VERSION" ] ||
    fail "debian/changelog is at $debian_version, the project at $PROJECT_VERSION"
[ "$debian_version" != "${debian_version%-*}" ] || fail "debian/changelog: $debian_version has no Debian revision"

stage_install
metainfo=$stage$STAGE_PREFIX/share/metainfo/$DESKTOP_ID.metainfo.xml
# AppStream lists the newest release first.
release=$(python3 -c 'import sys, xml.etree.ElementTree as tree
print(tree.parse(sys.argv[1]).getroot().find("releases/release").get("version"))' "$metainfo")
[ "$release" = "$PROJECT_VERSION" ] || fail "the metainfo's latest release is $release, the project $PROJECT_VERSION"

# The watch file's pattern (its last field), matched as uscan does: whole, in Perl.
pattern=$(sed -n 's/.*[[:space:]]\([^[:space:]]*\)$/\1/p' "$SOURCE_DIR/debian/watch" | tail -n 1)
found=$(perl -e 'print $1 if $ARGV[1] =~ m{^$ARGV[0]$}' "$pattern" \
    "https://quorvex.com/update-tool/releases/v$PROJECT_VERSION.tar.gz")
[ "$found" = "$PROJECT_VERSION" ] || fail "debian/watch ($pattern) finds '$found' in the tag v$PROJECT_VERSION"
