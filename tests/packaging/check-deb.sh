#!/bin/sh
# The .deb holds what the install puts in place, depends on the libraries the
# program links, and carries the post-install script.
. "$(dirname "$0")/lib.sh"
SOURCE_DIR=$2

cpack --config "$BUILD_DIR/CPackConfig.cmake" -B "$scratch/deb" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; fail "cpack failed"; }
set -- "$scratch"/deb/"${APP_ID}"_*.deb
if [ $# -ne 1 ] || [ ! -f "$1" ]; then fail "expected one package, got: $*"; fi
deb=$1

expected_files | sort >"$scratch/expected"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | sort >"$scratch/actual"
diff -u "$scratch/expected" "$scratch/actual" || fail "package contents differ from the install"

rule_entry=$(dpkg-deb -c "$deb" | grep "/60-$APP_ID.rules\$")
case $rule_entry in
"-rw-r--r-- root/root "*) ;;
*) fail "rule file entry: $rule_entry" ;;
esac

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libusb-1.0-0 libqt5core5a libqt5gui5 libqt5widgets5; do
    printf '%s\n' "$depends" | tr ',|' '\n\n' | sed 's/^ *//; s/ .*//' | grep -qx "$lib" ||
        fail "Depends lacks $lib: $depends"
done

dpkg-deb -e "$deb" "$scratch/control"
cmp "$SOURCE_DIR/packaging/postinst" "$scratch/control/postinst" || fail "postinst differs"
[ -x "$scratch/control/postinst" ] || fail "postinst is not executable"

# The changelog's latest entry is this release.
dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$APP_ID/changelog.gz" | zcat >"$scratch/changelog"
changelog_version=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)
[ "$changelog_version" = "$(dpkg-deb -f "$deb" Version)" ] ||
    fail "the changelog's latest entry is $changelog_version, the package $(dpkg-deb -f "$deb" Version)"
