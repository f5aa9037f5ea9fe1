#!/usr/bin/env bash
# Builds the optimised tool and packs a loader image from sample boot
# binaries generated into a fresh temporary directory.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cmake --workflow --preset release >/dev/null
tool="$root/build/release/src/vorlink"

work="$(mktemp -d "${TMPDIR:-/tmp}/vorlink-demo.XXXXXX")"
cd "$work"
head -c 6000 /dev/urandom >ddr_init.bin
head -c 2049 /dev/urandom >usb_plug.bin
head -c 9000 /dev/urandom >FlashData.bin
head -c 30000 /dev/urandom >FlashBoot.bin

"$tool" pack -c -QXF3 -v 1.2 -1 ddr_init.bin -2 usb_plug.bin \
    -3 FlashData.bin -3 FlashBoot.bin -o image.bin && status=0 || status=$?
echo "exit status: $status"
echo "image: $work/image.bin ($(stat -c %s image.bin) bytes)"
