#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The licence is stated once and the same everywhere: LICENSE holds the MIT
# text, doc/copyright and debian/copyright (identical) give it as Expat word
# for word, and every source, script and build file names it in an SPDX line
# at its top. The source package's Build-Depends are packages scripts/deps.sh
# knows for the deb job, so the two lists cannot drift apart.
#   licence_test.sh SOURCE_DIR
set -uo pipefail
SRC=$1
cd "$SRC" || exit 2

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

grep -qx 'Copyright (c) 2026 The vorlink authors' LICENSE || fail "LICENSE lacks its copyright line"
head -n 1 LICENSE | grep -qx 'MIT License' || fail "LICENSE does not start with 'MIT License'"
cmp -s doc/copyright debian/copyright || fail "doc/copyright and debian/copyright differ"
grep -qx 'License: Expat' doc/copyright || fail "doc/copyright names no Expat licence"
# The licence text of the copyright file, unindented, is LICENSE from its
# first paragraph on.
want=$(sed -n '/^Permission is hereby granted/,$p' LICENSE)
got=$(sed -n '/^License: Expat$/,$p' doc/copyright | sed -n '/^ Permission/,$p' | sed -e 's/^ \.$//' -e 's/^ //')
[[ $got == "$want" ]] || fail "the Expat text of doc/copyright is not LICENSE's:"$'\n'"$(diff <(echo "$want") <(echo "$got"))"

# Sources, scripts and build files; JSON, Markdown, the copyright files, the
# changelog, the fuzzers' corpus and the backup files kept as test fixtures
# (*.backup) cannot carry a comment line.
while IFS= read -r -d '' file; do
    head -n 3 "$file" | grep -q 'SPDX-License-Identifier: MIT' || fail "$file has no SPDX-License-Identifier line at its top"
done < <(find . \( -path ./build -o -path ./.git -o -path ./fuzz/corpus -o -path ./.cache \) -prune -o -type f \
    ! -name '*.json' ! -name '*.md' ! -name copyright ! -name changelog ! -name format ! -name LICENSE \
    ! -name '*.orig' ! -name '*.rej' ! -name '*.backup' -print0)

if [[ -f debian/control ]]; then
    known=$(bash scripts/deps.sh --list deb)
    depends=$(sed -n '/^Build-Depends:/,/^[A-Z]/p' debian/control | sed -e 's/^Build-Depends://' -e '/^[A-Z]/d' |
        tr ',' '\n' | sed -e 's/[(<].*//' -e 's/[[:space:]]//g' | grep -v '^$')
    for package in $depends; do
        [[ $package == debhelper-compat ]] && package=debhelper
        grep -qx "$package" <<<"$known" || fail "Build-Depends names $package, which scripts/deps.sh deb does not list"
    done
fi

if ((failures)); then
    echo "$failures licence check(s) failed"
    exit 1
fi
echo "licence: all checks passed"
