#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the README's quick start as a newcomer would, line for line, with the
# built tools first on PATH, in a fresh copy of the examples: every command
# must succeed, the card image it ends with must verify with the idblocks at
# sectors 64 and 1024 and hold second.itb at sector 16384 (cmp says), and
# the diff of the changed copy must print what its comment says (the quick
# start uses sfdisk; without it the test says so and passes).
#   quickstart_test.sh SOURCE_DIR BUILD_SRC_DIR
set -uo pipefail
SRC=$1
BIN=$2

if ! command -v sfdisk >/dev/null; then
    echo "sfdisk not installed (package fdisk): quick start not run"
    exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$SRC/examples" "$work/examples"
script=$(awk '/^## Quick start/ { on = 1; next } on && /^```sh/ { code = 1; next } code && /^```/ { exit } code' \
    "$SRC/README.md")
[[ -n $script ]] || { echo "FAIL: no quick start block in README.md"; exit 1; }
cd "$work"
if ! out=$(PATH="$BIN:$PATH" bash -euo pipefail -c "$script" 2>&1); then
    echo "FAIL: the quick start failed:"
    echo "$out"
    exit 1
fi
verified=$(PATH="$BIN:$PATH" vorlink-inspect verify try/card.img 2>&1) || {
    echo "FAIL: the quick start's card does not verify: $verified"
    exit 1
}
[[ $verified == "try/card.img sector 64 (offset 32768): legacy idblock, ok"* ]] || {
    echo "FAIL: the quick start's card holds: $verified"
    exit 1
}
[[ $verified == *$'\n'"try/card.img sector 1024 (offset 524288): legacy idblock, ok"* ]] || {
    echo "FAIL: no idblock verifies at sector 1024: $verified"
    exit 1
}
cmp -s -n "$(stat -c %s try/second.itb)" -i 0:$((16384 * 512)) try/second.itb try/card.img || {
    echo "FAIL: second.itb is not at sector 16384 of the card"
    exit 1
}
[[ $out == *$'partition 1: 1 sector differs: 40000\nexit 1'* ]] || {
    echo "FAIL: the diff of the changed copy printed:"
    echo "$out"
    exit 1
}
echo "quick start: every line ran, the card verifies, the diff finds the changed sector"
