#!/bin/sh
# debian/tests passes: autopkgtest installs the packages built in a fresh
# Debian SUITE (the fourth argument) into another fresh one and runs the
# tests there. Needs root; skipped when no mirror answers.
. "$(dirname "$0")/lib.sh"
in_private_mounts "$0" "$@"
SOURCE_DIR=$2
SUITE=$4

command -v autopkgtest >/dev/null || skip "autopkgtest is not installed"
fresh_system "$SUITE"
apt_get update
mkdir "$scratch/src"
source_files "$SOURCE_DIR" | tar -C "$scratch/src" -xf -
debs=$(built_debs "$SUITE")
autopkgtest "$debs/$(deb_name "$SOURCE_DIR" $CLI)" "$debs/$(deb_name "$SOURCE_DIR" "$APP_ID")" \
    "$scratch/src/" -- chroot "$root" >"$scratch/autopkgtest.log" 2>&1 ||
    { tail -n 40 "$scratch/autopkgtest.log"; fail "autopkgtest failed"; }
sed -n '/^command-line\|^window/p' "$scratch/autopkgtest.log"
