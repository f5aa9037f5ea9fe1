#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the README's quick start as a newcomer would, line for line, with the
# built tools first on PATH, in a fresh copy of the examples: every command
# must succeed, and the card image it ends with must verify with the
# idblock at sector 64 (the quick start uses sfdisk; without it the test
# says so and passes).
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
echo "quick start: every line ran, the card verifies"
