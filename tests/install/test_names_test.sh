#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# CTest prints one line per test, padded to the longest test name: a name of
# more than 75 characters makes every line wider than about 120. Parameterized
# tests need short readable names, never the parameter's bytes.
#   test_names_test.sh BUILD_DIR
set -uo pipefail
names=$(cd "$1" && ctest -N | sed -n 's/^ *Test *#[0-9]*: //p')
[[ -n $names ]] || { echo "FAIL: ctest -N listed no test"; exit 1; }
long=$(awk 'length($0) > 75' <<<"$names")
if [[ -n $long ]]; then
    echo "FAIL: test names longer than 75 characters:"
    echo "$long"
    exit 1
fi
echo "test names: all $(wc -l <<<"$names") at most 75 characters"
