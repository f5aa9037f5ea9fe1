#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Drives the bash completion functions of the three tools over a table of command
# lines and compares the candidates they offer; then checks the option and
# chip lists against the tool's sources (and against the inspector's --help
# when it is built) and that the zsh functions parse.
#   completion_test.sh SOURCE_DIR [VORLINK_INSPECT [VORLINK_WRITE]]
set -uo pipefail
SRC=$1
INSPECT=${2-}
WRITER=${3-}
. "$SRC/tests/install/common.sh"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
touch build.ini other.ini a.bin
mkdir sub parts
touch sub/deep.ini

# Candidates for a command line typed up to the cursor: words are split at
# blanks, a trailing blank starts an empty word. Sorted, on one line.
complete_line()
{
    local line=$1 fn
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *' ' ]] && COMP_WORDS+=('')
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    fn=_vorlink
    [[ ${COMP_WORDS[0]} == vorlink-inspect ]] && fn=_vorlink_inspect
    [[ ${COMP_WORDS[0]} == vorlink-write ]] && fn=_vorlink_write
    COMPREPLY=()
    "$fn" vorlink "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}" 2>/dev/null
    printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort -u | tr '\n' ' ' | sed 's/ $//'
}


# Command line (cursor at its end) and the candidates expected there. "=" as a
# word of its own is how bash splits "--opt=value" with its default word breaks.
cases=(
    'vorlink |build.ini idb other.ini pack unpack'
    'vorlink p|pack'
    'vorlink pa|pack'
    'vorlink b|build.ini'
    'vorlink su|'
    'vorlink sub/|sub/deep.ini'
    'vorlink -|--help --version -V -h'
    'vorlink --v|--version'
    'vorlink pack -c -QXF|-QXF1 -QXF1C -QXF2 -QXF3 -QXFROND'
    'vorlink PACK --chip -qxe5|-QXE5 -QXE51Y'
    'vorlink pack --chip = -QXM|-QXMARLIN -QXMOTH'
    'vorlink pack --chip=-QXM|--chip=-QXMARLIN --chip=-QXMOTH'
    'vorlink pack -r |0 1 2 3'
    'vorlink pack -o out.img -r = |0 1 2 3'
    'vorlink pack -o |a.bin build.ini other.ini parts sub'
    'vorlink pack -1 s|sub'
    'vorlink pack --out=s|--out=sub'
    'vorlink pack -v |'
    'vorlink pack -d |'
    'vorlink pack -n --l|--loader --loader_param'
    'vorlink pack --4|--471 --471_sleep --472 --472_sleep'
    'vorlink unpack -o |parts sub'
    'vorlink unpack -i |a.bin build.ini other.ini parts sub'
    'vorlink unpack -|--help --in --out --quiet --strict -h -i -o'
    'vorlink pack -o x.img --depfile |a.bin build.ini other.ini parts sub'
    'vorlink build.ini -|--depfile --input-dir --quiet --strict'
    'vorlink sub/deep.ini --q|--quiet'
    'vorlink build.ini --depfile |a.bin build.ini other.ini parts sub'
    'vorlink build.ini --input-dir |parts sub'
    'vorlink idb -l |a.bin build.ini other.ini parts sub'
    'vorlink idb -n a.bin -|--depfile --help --loader --new --out --quiet --strict -h -l -n -o'
    'vorlink idb -o |a.bin build.ini other.ini parts sub'
    'vorlink-write -|--backup --dry-run --force-overlap --help --json --quiet --raw --restore --sector --sector-size --version -n'
    'vorlink-write --sector 64 --r|--raw --restore'
    'vorlink-write --sector-size |1024 2048 4096 512'
    'vorlink-write --sector |'
    'vorlink-write --backup s|sub'
    'vorlink-inspect |diff extract list recipe verify'
    'vorlink-inspect diff -|--boot-only --help --ignore-time --json --sector -h'
    'vorlink-inspect verify --sector |'
    'vorlink-inspect -|--help --version -V -h'
    'vorlink-inspect list -|--all --help --json --map --sector --sector-size -h'
    'vorlink-inspect verify --sector-size 4|4096'
    'vorlink-inspect list |a.bin build.ini other.ini parts sub'
    'vorlink-inspect verify --|--all --help --json --sector --sector-size'
    'vorlink-inspect extract --kind |471 472 loader'
    'vorlink-inspect extract --kind=l|--kind=loader'
    'vorlink-inspect extract --index |'
    'vorlink-inspect extract -o |- a.bin build.ini other.ini parts sub'
    'vorlink-inspect extract -|--help --index --kind --output --sector -h -o'
    'vorlink-inspect extract -o x.bin |a.bin build.ini other.ini parts sub'
    'vorlink-inspect recipe -o |parts sub'
    'vorlink-inspect recipe --output = |parts sub'
)

# One pass over the table; $1 names the setting (with or without the
# bash-completion helpers).
run_table()
{
    local c line want got
    for c in "${cases[@]}"; do
        line=${c%%|*}
        want=${c#*|}
        got=$(complete_line "$line")
        [[ $got == "$want" ]] || fail "$1: '$line' offers '$got', expected '$want'"
    done
}

# Chip names and options offered against the tool's sources.
check_against_sources()
{
    local cmd word want got
    want=$(source_chip_names | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')
    got=$(complete_line 'vorlink pack -c ')
    [[ $got == "$want" ]] || fail "$1: chip names '$got', the packer's table has '$want'"
    for cmd in pack unpack idb config; do
        want=$( (source_short_options $cmd; source_long_options $cmd | sed 's/^/--/') |
            LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')
        word=$cmd
        [[ $cmd == config ]] && word=build.ini
        got=$(complete_line "vorlink $word -")
        [[ $got == "$want" ]] || fail "$1: $cmd options '$got', the sources have '$want'"
    done
}

(
    failures=0
    . "$SRC/completion/vorlink.bash"
    . "$SRC/completion/vorlink-inspect.bash"
    . "$SRC/completion/vorlink-write.bash"
    run_table plain
    check_against_sources plain
    exit $failures
) || failures=$((failures + $?))

helpers=/usr/share/bash-completion/bash_completion
if [[ -r $helpers ]]; then
    (
        failures=0
        . "$helpers"
        . "$SRC/completion/vorlink.bash"
        . "$SRC/completion/vorlink-inspect.bash"
        . "$SRC/completion/vorlink-write.bash"
        run_table bash-completion
        check_against_sources bash-completion
        exit $failures
    ) || failures=$((failures + $?))
else
    echo "bash-completion not installed: table run without its helpers only"
fi

# Every command and option completed for the inspector is one its help texts
# name: the general one or a command's own.
if [[ -n $INSPECT ]]; then
    help=$("$INSPECT" --help 2>&1
        for command in list verify extract recipe diff; do "$INSPECT" "$command" --help 2>&1; done)
    for word in list verify extract recipe diff --map --json --ignore-time --kind --index --sector --sector-size -o --output -h \
        --help -V --version; do
        grep -qw -- "$word" <<<"$help" || fail "no vorlink-inspect help text names $word"
    done
fi

# And every option completed for the writer is one its help names.
if [[ -n $WRITER ]]; then
    help=$("$WRITER" --help 2>&1)
    for word in --sector --sector-size --raw --dry-run -n --force-overlap --backup --restore --json --quiet --help --version; do
        grep -qw -- "$word" <<<"$help" || fail "vorlink-write --help does not name $word"
    done
fi

# The zsh chip list is the bash one.
zsh_chips=$(sed -n 's/^vorlink_chips=(\(.*\))$/\1/p' "$SRC/completion/_vorlink" | tr ' ' '\n' | LC_ALL=C sort |
    tr '\n' ' ' | sed 's/ $//')
want=$(source_chip_names | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')
[[ $zsh_chips == "$want" ]] || fail "zsh chip names '$zsh_chips', the packer's table has '$want'"

if command -v zsh >/dev/null; then
    for f in _vorlink _vorlink-inspect _vorlink-write; do
        zsh -n "$SRC/completion/$f" || fail "zsh cannot parse $f"
    done
else
    echo "zsh not installed: zsh functions not parsed"
fi

if ((failures)); then
    echo "$failures completion check(s) failed"
    exit 1
fi
echo "completion: all checks passed"
