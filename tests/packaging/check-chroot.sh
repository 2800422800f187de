#!/bin/sh
# Both packages, as built in a fresh Debian SUITE (the fourth argument), in
# another fresh one: the command line's package alone pulls no GUI library,
# both programs answer there, and a purge leaves nothing behind. Needs root;
# skipped when no mirror answers.
. "$(dirname "$0")/lib.sh"
in_private_mounts "$0" "$@"
SOURCE_DIR=$2
SUITE=$4
NO_CONTROLLER_STATUS=3

fresh_system "$SUITE"

packages() {
    in_root dpkg-query -W -f '${Package} ${Status}\n' | sort
}

# Every file outside apt's and dpkg's own records, caches and logs.
files() {
    in_root find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp \
        -o -path /var/lib/apt -o -path /var/lib/dpkg -o -path /var/cache -o -path /var/log \) -prune \
        -o -print | sort
}

apt_get update
mkdir "$root/tmp/debs"
cli_deb=$(deb_name "$SOURCE_DIR" $CLI)
tool_deb=$(deb_name "$SOURCE_DIR" "$APP_ID")
cp "$(built_debs "$SUITE")/$cli_deb" "$(built_debs "$SUITE")/$tool_deb" "$root/tmp/debs"
packages >"$scratch/packages-before"
files >"$scratch/files-before"

apt_get install "/tmp/debs/$cli_deb"
packages | comm -13 "$scratch/packages-before" - | cut -d' ' -f1 >"$scratch/pulled"
echo "$CLI pulled $(wc -l <"$scratch/pulled") packages: $(tr '\n' ' ' <"$scratch/pulled")"
# Debian 13 names some of them with a t64 suffix.
for lib in $GUI_LIBRARIES; do
    ! grep -qxE "$lib(t64)?" "$scratch/pulled" || fail "$CLI pulled $lib"
done
in_root $CLI --help >/dev/null || fail "$CLI --help failed"
status=0
in_root $CLI list || status=$?
[ $status -eq $NO_CONTROLLER_STATUS ] || fail "$CLI list without a controller: exit status $status"

apt_get install "/tmp/debs/$tool_deb"
in_root $APP_ID --help >/dev/null || fail "$APP_ID --help failed"

apt_get purge --autoremove $APP_ID $CLI
packages | diff -u "$scratch/packages-before" - || fail "the purge left packages behind"
files | diff -u "$scratch/files-before" - || fail "the purge left files behind"
