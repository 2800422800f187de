#!/bin/sh
# lintian, pedantic and informational, on the .changes (the source package
# and every binary package) finds nothing that is not overridden, and every
# override says why.
. "$(dirname "$0")/lib.sh"
SOURCE_DIR=$2

set -- "$DEBS"/*.changes
[ $# -eq 1 ] && [ -f "$1" ] || fail "expected one .changes, got: $*"
# lintian warns on stderr that it runs as root (as CI does); the tags go to stdout.
lintian --pedantic -I -E --fail-on none "$1" >"$scratch/lintian" 2>"$scratch/lintian.err" ||
    { cat "$scratch/lintian" "$scratch/lintian.err"; fail "lintian failed"; }
tags=$(grep -E '^[EWIPX]: ' "$scratch/lintian" || true)
[ -z "$tags" ] || fail "lintian: $tags"

for overrides in "$SOURCE_DIR"/debian/*lintian-overrides "$SOURCE_DIR"/debian/source/lintian-overrides; do
    [ -f "$overrides" ] || continue
    unexplained=$(awk '/^#/ { explained = 1; next } /^$/ { explained = 0; next }
        !explained { print FILENAME ": " $0 }' "$overrides")
    [ -z "$unexplained" ] || fail "override without a comment above it: $unexplained"
done
