# bash completion for quorvex-update: its commands and options, --device
# values as `quorvex-update list` prints them (the port path, its first
# field), and update package files (*.qpk) for install and backup.
# Self-contained: it needs none of bash-completion's helper functions.

_quorvex_update()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    local commands="list check update install backup leave"
    COMPREPLY=()

    case $prev in
    -d | --device)
        local ids
        ids=$("${COMP_WORDS[0]}" list 2>/dev/null | cut -f1)
        COMPREPLY=($(compgen -W "$ids" -- "$cur"))
        return
        ;;
    --wait)
        return
        ;;
    esac

    # The command, and how many of its arguments come before the word.
    local i command="" arguments=0
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
        -d | --device | --wait) ((i++)) ;;
        -*) ;;
        *) if [[ -z $command ]]; then command=${COMP_WORDS[i]}; else ((arguments++)); fi ;;
        esac
    done

    local options="--device --json --verbose --quiet --version --help"
    case $command in
    check) options+=" --wait --all --watch" ;;
    update | install) options+=" --yes --wait --verify --all --watch" ;;
    backup) options+=" --wait --force" ;;
    leave) options+=" --wait" ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    elif [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$commands help" -- "$cur"))
    elif ((arguments > 0)); then
        return
    elif [[ $command == help ]]; then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    elif [[ $command == install || $command == backup ]]; then
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -d -- "$cur") $(compgen -f -X '!*.qpk' -- "$cur"))
    fi
}

complete -F _quorvex_update quorvex-update
