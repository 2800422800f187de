#!/bin/sh
# The packaged programs pass hardening-check, and every compile unit of each
# was built with stack clash protection and, on x86, control flow protection.
# hardening-check cannot see those two on Debian 12: it looks for the x86
# IBT/SHSTK note, which no program there has because the C library's start
# files lack it, and for a stack probe loop of another shape than GCC 12's.
# So they are read from the compiler's switches in the debug symbols.
. "$(dirname "$0")/lib.sh"
SOURCE_DIR=$2

flags=-fstack-clash-protection
case $(dpkg --print-architecture) in
amd64 | i386) flags="$flags -fcf-protection=full" ;;
esac

# Each program is the only one in the package of its name.
for program in $PROGRAMS; do
    root=$scratch/$program
    dpkg-deb -x "$DEBS/$(deb_name "$SOURCE_DIR" "$program")" "$root"
    dpkg-deb -x "$DEBS/$(deb_name "$SOURCE_DIR" "$program-dbgsym")" "$root"
    report=$(hardening-check --nocfprotection "$root/usr/bin/$program" 2>&1) || fail "hardening-check: $report"
    debug=$(find "$root/usr/lib/debug" -name '*.debug')
    # A debug file's program header names an interpreter it does not hold: readelf says so.
    readelf --debug-dump=info "$debug" 2>"$root.readelf" |
        sed -n 's/.*DW_AT_producer *:.*: //p' >"$root.producers"
    [ -s "$root.producers" ] || fail "$program: no compile unit in $debug: $(cat "$root.readelf")"
    for flag in $flags; do
        without=$(grep -v -e " $flag\( \|\$\)" "$root.producers" | head -n 1)
        [ -z "$without" ] || fail "$program: a compile unit built without $flag: $without"
    done
done
