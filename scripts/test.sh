#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what the tests need and the machine lacks (scripts/deps.sh test),
# then configures, builds and runs the whole test suite:
# cmake --workflow --preset test. Arguments go to the workflow.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh" test
cd "$root"
# deps.sh has installed the card tools (sfdisk, sgdisk, mkfs.*): a card test
# that finds one missing fails rather than skips.
export VORLINK_REQUIRE_CARD_TOOLS=1
exec cmake --workflow --preset test "$@"
