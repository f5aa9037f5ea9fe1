#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Renders the three manual pages and fails on any formatter warning; checks that
# vorlink.1 documents every option, chip name and configuration key the
# sources have, and that each exit status pairs the shell's number with the
# tool's negative status correctly.
#   manpage_test.sh SOURCE_DIR
set -uo pipefail
SRC=$1
. "$SRC/tests/install/common.sh"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

pages=("$SRC/doc/vorlink.1" "$SRC/doc/vorlink-inspect.1" "$SRC/doc/vorlink-write.1")
for page in "${pages[@]}"; do
    name=$(basename "$page")
    warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1) || fail "$name: groff failed"
    [[ -z $warnings ]] || fail "$name: groff warns:"$'\n'"$warnings"
    if command -v man >/dev/null; then
        warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) || fail "$name: man -l failed"
        [[ -z $warnings ]] || fail "$name: man -l warns:"$'\n'"$warnings"
    fi
    # Examples are not filled: each line must fit an 80-column terminal.
    wide=$(groff -man -Tascii -P-cbou -rLL=79n "$page" 2>/dev/null | awk 'length > 79')
    [[ -z $wide ]] || fail "$name: lines wider than 79 columns:"$'\n'"$wide"
    text=$(MANWIDTH=200 groff -man -Tascii -P-cbou "$page" 2>/dev/null)
    for section in NAME SYNOPSIS DESCRIPTION 'EXIT STATUS' ENVIRONMENT FILES EXAMPLES 'SEE ALSO'; do
        grep -qx "$section" <<<"$text" || fail "$name: no $section section"
    done
    # "254 (-2)": the shell's number is the status modulo 256.
    while read -r shown status; do
        ((shown == (status + 256) % 256)) || fail "$name: exit status $shown given for $status"
    done < <(grep -oE '^ *[0-9]+ \(-[0-9]+\)' <<<"$text" | tr -d '()')
done

source=$(cat "$SRC/doc/vorlink.1")
documented() { grep -qF -- "$1" <<<"$source"; }
for cmd in pack unpack idb; do
    for opt in $(source_short_options $cmd); do
        documented "\\$opt" || fail "vorlink.1: $cmd option $opt not documented"
    done
    for opt in $(source_long_options $cmd); do
        documented "\\-\\-$opt" || fail "vorlink.1: $cmd option --$opt not documented"
    done
done
for chip in $(source_chip_names); do
    documented "\\$chip" || fail "vorlink.1: chip name $chip not listed"
done
for key in $(grep -E 'GetSection|GetKeyValue|yes\(s|numbered\(' "$SRC"/src/cli/vorlink/config*.cpp |
    grep -oE '"[A-Za-z0-9_]*[A-Z][A-Za-z0-9_]*"' | tr -d '"' | sort -u); do
    documented "$key" || fail "vorlink.1: configuration key $key not documented"
done
documented SOURCE_DATE_EPOCH || fail "vorlink.1: SOURCE_DATE_EPOCH not documented"

inspect=$(cat "$SRC/doc/vorlink-inspect.1")
for word in list verify extract recipe '\-\-map' '\-\-json' '\-\-kind' '\-\-index' '\-\-output' \
    '\-o' '\-\-help' '\-h' '\-\-version' '\-V' SOURCE_DATE_EPOCH; do
    grep -qF -- "$word" <<<"$inspect" || fail "vorlink-inspect.1: $word not documented"
done

if ((failures)); then
    echo "$failures manual page check(s) failed"
    exit 1
fi
echo "manual pages: all checks passed"
