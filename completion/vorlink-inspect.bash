# SPDX-License-Identifier: MIT
# bash completion for vorlink-inspect                        -*- shell-script -*-
#
# Installed as share/bash-completion/completions/vorlink-inspect; or source it.
# Completes the commands, each command's options, the entry kinds after
# --kind, directories after recipe's -o and files elsewhere.

# Files, or with -d directories, matching $cur into COMPREPLY.
_vorlink_inspect_files()
{
    if declare -F _filedir >/dev/null; then
        _filedir "$@"
        return
    fi
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    if [[ ${1-} == -d ]]; then
        COMPREPLY+=($(compgen -d -- "$cur"))
    else
        COMPREPLY+=($(compgen -f -- "$cur"))
    fi
}

_vorlink_inspect()
{
    local cur prev prefix cmd opts
    COMPREPLY=()
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    prefix=
    # "--opt=value", whether or not "=" breaks words.
    if [[ $cur == = && $prev == --* ]]; then
        cur=
    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    elif [[ $cur == --*=* ]]; then
        prev=${cur%%=*}
        prefix=$prev=
        cur=${cur#*=}
    fi

    if ((COMP_CWORD == 1)); then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W '-h --help -V --version' -- "$cur"))
        else
            COMPREPLY=($(compgen -W 'list verify extract recipe diff' -- "$cur"))
        fi
        return
    fi

    cmd=${COMP_WORDS[1]}
    # A sector number: nothing to offer; a sector size: the four there are.
    [[ $prev == --sector ]] && return
    if [[ $prev == --sector-size ]]; then
        COMPREPLY=($(compgen -W '512 1024 2048 4096' -- "$cur"))
        return
    fi
    case $cmd in
    list) opts='--map --json --sector --all --sector-size' ;;
    verify) opts='--json --sector --all --sector-size' ;;
    diff) opts='--json --ignore-time --boot-only --sector' ;;
    extract)
        case $prev in
        --kind) COMPREPLY=($(compgen -W '471 472 loader' -- "$cur")) ;;
        --index) ;;
        -o | --output)
            [[ -z $prefix ]] && COMPREPLY=($(compgen -W '-' -- "$cur"))
            _vorlink_inspect_files
            ;;
        esac
        case $prev in --kind | --index | -o | --output)
            [[ -n $prefix ]] && COMPREPLY=("${COMPREPLY[@]/#/$prefix}")
            return
            ;;
        esac
        opts='--kind --index --sector -o --output'
        ;;
    recipe)
        case $prev in
        -o | --output)
            _vorlink_inspect_files -d
            [[ -n $prefix ]] && COMPREPLY=("${COMPREPLY[@]/#/$prefix}")
            return
            ;;
        esac
        opts='-o --output --sector'
        ;;
    *) return ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$opts -h --help" -- "$cur"))
    else
        _vorlink_inspect_files
    fi
}

complete -F _vorlink_inspect vorlink-inspect
