#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what the tests need and the machine lacks (scripts/deps.sh test),
# then configures, builds and runs the whole test suite:
# cmake --workflow --preset test. Arguments go to the workflow.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh" test
cd "$root"
exec cmake --workflow --preset test "$@"
