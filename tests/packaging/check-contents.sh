#!/bin/sh
# The command line's package holds its program, manual page and the udev rule
# and depends on no GUI library; the window's package holds the rest of the
# install and depends on the command line's. Both are hardened and stripped,
# with their debug symbols in -dbgsym packages, and only the command line's
# package has the post-install script.
. "$(dirname "$0")/lib.sh"
SOURCE_DIR=$2
version=$(dpkg-parsechangelog -l "$SOURCE_DIR/debian/changelog" -S Version)

deb() {
    echo "$DEBS/$(deb_name "$SOURCE_DIR" "$1")"
}

# depends PACKAGE: the package names of its Depends, one a line.
depends() {
    dpkg-deb -f "$(deb "$1")" Depends | tr ',|' '\n\n' | sed 's/^ *//; s/ .*//'
}

for package in $CLI $APP_ID; do
    [ -f "$(deb "$package")" ] || fail "no $(deb "$package")"
    [ -f "$(deb "$package-dbgsym")" ] || fail "no $(deb "$package-dbgsym")"
    dpkg-deb -c "$(deb "$package")" >"$scratch/$package.list"
    owners=$(awk '$2 != "root/root"' "$scratch/$package.list")
    [ -z "$owners" ] || fail "$package: not owned by root: $owners"
    for doc in copyright changelog.Debian.gz changelog.gz; do
        grep -q " ./usr/share/doc/$package/$doc\$" "$scratch/$package.list" || fail "$package has no $doc"
    done
    awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' "$scratch/$package.list" |
        grep -v -e "^/usr/share/doc/$package/" -e "^/usr/share/lintian/overrides/$package\$" |
        sort >"$scratch/$package.files"
done
expected_files | grep -E "/$CLI(\.1\.gz)?\$|/share/$CLI/|\.rules\$" | sort >"$scratch/expected"
diff -u "$scratch/expected" "$scratch/$CLI.files" || fail "$CLI holds other files than its program, manual page, completion, JSON schema, translations and rule"
expected_files | sort >"$scratch/expected"
sort "$scratch/$CLI.files" "$scratch/$APP_ID.files" | diff -u "$scratch/expected" - ||
    fail "the packages' files differ from the install"

depends $CLI >"$scratch/cli-depends"
for lib in libusb-1.0-0 libqt5core5a; do
    grep -qx "$lib" "$scratch/cli-depends" || fail "$CLI does not depend on $lib"
done
for lib in $GUI_LIBRARIES; do
    ! grep -qx "$lib" "$scratch/cli-depends" || fail "$CLI depends on $lib"
done
depends $APP_ID >"$scratch/tool-depends"
for lib in $CLI libqt5gui5 libqt5widgets5; do
    grep -qx "$lib" "$scratch/tool-depends" || fail "$APP_ID does not depend on $lib"
done
dpkg-deb -f "$(deb $APP_ID)" Depends | grep -q "$CLI (= $version)" ||
    fail "$APP_ID does not depend on $CLI of its own version"

for package in $CLI $APP_ID; do
    dpkg-deb -x "$(deb "$package")" "$scratch/root"
    dpkg-deb -x "$(deb "$package-dbgsym")" "$scratch/root"
done
for program in $PROGRAMS; do
    binary=$scratch/root/usr/bin/$program
    readelf -h "$binary" | grep -q 'Type:.*DYN' || fail "$program is not position independent"
    readelf -d "$binary" | grep -q 'FLAGS.*BIND_NOW' || fail "$program: no BIND_NOW"
    readelf -lW "$binary" | grep -q GNU_RELRO || fail "$program: no GNU_RELRO"
    symbols=$(readelf -sW --dyn-syms "$binary")
    printf '%s\n' "$symbols" | grep -q '__stack_chk_fail' || fail "$program: no stack protector"
    printf '%s\n' "$symbols" | grep -q '__[a-z]*_chk@' || fail "$program: no fortified functions"
    sections=$(readelf -SW "$binary" | grep -oE '\.(debug_[a-z]+|comment|symtab)' | sort -u | tr '\n' ' ')
    [ -z "$sections" ] || fail "$program is not stripped: $sections"
    id=$(readelf -n "$binary" | sed -n 's/.*Build ID: *//p')
    debug=$scratch/root/usr/lib/debug/.build-id/$(echo "$id" | cut -c1-2)/$(echo "$id" | cut -c3-).debug
    readelf -SW "$debug" | grep -q '\.debug_info' || fail "$program: no debug symbols for build id $id"
done

for package in $CLI $APP_ID; do
    rm -rf "$scratch/control"
    dpkg-deb -e "$(deb "$package")" "$scratch/control"
    case $package in
    "$CLI") grep -q 'udevadm trigger' "$scratch/control/postinst" && [ -x "$scratch/control/postinst" ] ||
        fail "$CLI has no executable post-install script" ;;
    *) [ ! -e "$scratch/control/postinst" ] || fail "$package has a post-install script" ;;
    esac
done
