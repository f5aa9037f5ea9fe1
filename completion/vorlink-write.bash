# SPDX-License-Identifier: MIT
# bash completion for vorlink-write                          -*- shell-script -*-
#
# Installed as share/bash-completion/completions/vorlink-write; or source it.
# Completes the options, files after --backup and --restore, and the files to
# write and the card (files, or the disks under /dev) as operands: one FILE
# after each --sector N (and its --raw), the card last.

_vorlink_write()
{
    local cur prev
    COMPREPLY=()
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    if [[ $cur == = && $prev == --* ]]; then
        cur=
    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi
    case $prev in
        --sector)
            return
            ;;
        --sector-size)
            COMPREPLY=($(compgen -W '512 1024 2048 4096' -- "$cur"))
            return
            ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--sector --sector-size --raw --dry-run -n --force-overlap --backup --restore --json --quiet --help --version' \
            -- "$cur"))
        return
    fi
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    if declare -F _filedir >/dev/null; then
        _filedir
    else
        COMPREPLY+=($(compgen -f -- "$cur"))
    fi
}

complete -F _vorlink_write vorlink-write
