#!/bin/bash
# The bash completion's function, called as bash calls it at a Tab, for a
# table of command lines: the answers for the last word, sorted. Run under
# quorvex-sim with two controllers, which `list` gives for --device.
# Usage: quorvex-sim --controllers 2 -- check-completion.sh QUORVEX_UPDATE COMPLETION
set -eu
program=$1
completion=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir old
touch a.qpk b.qpk notes.txt

# answers WORD...: what a Tab after the words offers for the last one.
answers() {
    bash -c 'source "$0"
        COMP_WORDS=("$@")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        _quorvex_update
        printf "%s\n" "${COMPREPLY[@]}" | sort | xargs' "$completion" "$program" "$@"
}

status=0
# The words typed after the program, the last one being completed | the answers.
while IFS='|' read -r typed expected; do
    [ -n "$typed$expected" ] || continue
    # shellcheck disable=SC2086 # the typed words, split as the shell did
    got=$(eval answers $typed)
    if [ "$got" != "$expected" ]; then
        echo "quorvex-update $typed<Tab>: got '$got', expected '$expected'"
        status=1
    fi
done <<'TABLE'
''|backup check help install leave list update
u|update
--json l|leave list
help ''|backup check install leave list update
list --|--device --help --json --quiet --verbose --version
check --w|--wait --watch
update --|--all --device --help --json --quiet --verbose --verify --version --wait --watch --yes
backup --f|--force
leave --a|
--device ''|1-1 1-2
update -d 1-|1-1 1-2
--device 1-2 ch|check
--wait 5 l|leave list
--wait ''|
install ''|a.qpk b.qpk old
install --yes --device 1-1 ''|a.qpk b.qpk old
backup o|old
install a.qpk ''|
list ''|
TABLE
exit $status
