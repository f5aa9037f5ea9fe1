# SPDX-License-Identifier: MIT
# bash completion for vorlink                                -*- shell-script -*-
#
# Installed as share/bash-completion/completions/vorlink; or source it.
# Completes the command words, the options of each command and of a
# configuration-file run, chip names after -c, the rc4 values after -r,
# configuration files (.ini) as the first argument (and directories once a /
# is typed), directories where a directory is wanted and files elsewhere.

# The chip names -c knows by name (the same table as the packer's).
_vorlink_chips='-QXMOTH -QXFROND -QXE5 -QXE51Y -QXOTTER -QXTOWER -QXMARLIN -QXE6 -QXE62Y -QXF1 -QXF1C -QXF2 -QXF3'

# Files (or, with -d, directories; with an extension, such files and
# directories) matching $cur into COMPREPLY. Uses bash-completion's helper
# when it is loaded, plain compgen otherwise.
_vorlink_files()
{
    if declare -F _filedir >/dev/null; then
        _filedir "$@"
        return
    fi
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    if [[ ${1-} == -d ]]; then
        COMPREPLY+=($(compgen -d -- "$cur"))
    elif [[ -n ${1-} ]]; then
        COMPREPLY+=($(compgen -f -X "!*.$1" -- "$cur") $(compgen -d -- "$cur"))
    else
        COMPREPLY+=($(compgen -f -- "$cur"))
    fi
}

# Sets cur and prev for the word being completed. "--opt=value" is split
# whether or not "=" breaks words; prefix then holds "--opt=" when the reply
# has to carry it.
_vorlink_words()
{
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    prefix=
    if [[ $cur == = && $prev == --* ]]; then
        cur=
    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    elif [[ $cur == --*=* ]]; then
        prev=${cur%%=*}
        prefix=$prev=
        cur=${cur#*=}
    fi
}

_vorlink()
{
    local cur prev prefix cmd opts
    COMPREPLY=()
    _vorlink_words

    if ((COMP_CWORD == 1)); then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W '--help --version -h -V' -- "$cur"))
            return
        fi
        COMPREPLY=($(compgen -W 'pack unpack idb' -- "$cur"))
        # Configuration files here; directories only once a / is typed, so
        # that "pa" still completes "pack" beside a folder "parts".
        if [[ $cur == */* ]]; then
            _vorlink_files ini
        else
            local IFS=$'\n'
            local ini=($(compgen -f -X '!*.ini' -- "$cur"))
            ((${#ini[@]})) && compopt -o filenames 2>/dev/null
            COMPREPLY+=("${ini[@]}")
        fi
        return
    fi

    cmd=${COMP_WORDS[1],,}
    case $cmd in
    pack)
        case $prev in
        -c | --chip)
            COMPREPLY=($(compgen -W "$_vorlink_chips" -- "${cur^^}"))
            ;;
        -r | --rc4)
            COMPREPLY=($(compgen -W '0 1 2 3' -- "$cur"))
            ;;
        -v | --ver | -d | --471_sleep | -s | --472_sleep) ;;
        -1 | --471 | -2 | --472 | -3 | --loader | -p | --boot0_param | -q | --boot1_param | \
            -l | --loader_param | -o | --out | --depfile)
            _vorlink_files
            ;;
        *)
            opts='-c -v -1 -2 -3 -r -n -k -p -q -l -d -s -o -h'
            opts+=' --chip --ver --471 --472 --loader --rc4 --nidb --keep_key'
            opts+=' --boot0_param --boot1_param --loader_param --471_sleep --472_sleep --out'
            opts+=' --depfile --strict --quiet --help'
            COMPREPLY=($(compgen -W "$opts" -- "$cur"))
            ;;
        esac
        ;;
    unpack)
        case $prev in
        -i | --in) _vorlink_files ;;
        -o | --out) _vorlink_files -d ;;
        *)
            COMPREPLY=($(compgen -W '-i -o -h --in --out --strict --quiet --help' -- "$cur"))
            ;;
        esac
        ;;
    idb)
        case $prev in
        -o | --out | --depfile) _vorlink_files ;;
        *)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W '-n -l -o -h --new --loader --out --depfile --strict --quiet --help' -- "$cur"))
            else
                _vorlink_files
            fi
            ;;
        esac
        ;;
    *.ini*)
        # A configuration-file run: its own few options.
        if [[ $prev == --depfile ]]; then
            _vorlink_files
        elif [[ $prev == --input-dir ]]; then
            COMPREPLY=($(compgen -d -- "$cur"))
        else
            COMPREPLY=($(compgen -W '--depfile --input-dir --strict --quiet' -- "$cur"))
        fi
        ;;
    esac

    if [[ -n $prefix ]]; then
        COMPREPLY=("${COMPREPLY[@]/#/$prefix}")
    fi
}

complete -F _vorlink vorlink
