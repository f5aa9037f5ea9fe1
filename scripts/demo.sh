#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what the build needs and the machine lacks (scripts/deps.sh
# build), builds the optimised tools and packs a loader image from sample boot
# binaries generated into a fresh temporary directory, showing the tool's own
# output; then lists the image with vorlink-inspect, and puts its idblock on a
# card image with vorlink-write, when those are built.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/scripts/deps.sh" build

work="$(mktemp -d "${TMPDIR:-/tmp}/vorlink-demo.XXXXXX")"

echo "building the release tool… (cmake --workflow --preset release; the first build takes a while)"
if ! (cd "$root" && cmake --workflow --preset release) >"$work/build.log" 2>&1; then
    cat "$work/build.log"
    echo "the build failed"
    exit 1
fi
tool="$root/build/release/src/vorlink"
inspect="$root/build/release/src/vorlink-inspect"

cd "$work"
echo "making four sample boot binaries in $work"
head -c 6000 /dev/urandom >ddr_init.bin
head -c 2049 /dev/urandom >usb_plug.bin
head -c 9000 /dev/urandom >FlashData.bin
head -c 30000 /dev/urandom >FlashBoot.bin

set -- pack -c -QXF3 -v 1.2 -1 ddr_init.bin -2 usb_plug.bin -3 FlashData.bin -3 FlashBoot.bin -o image.bin
echo
echo "\$ vorlink $*"
"$tool" "$@" && status=0 || status=$?
echo "exit status: $status"
echo "image: $work/image.bin ($(stat -c %s image.bin) bytes)"

if [ -x "$inspect" ]; then
    echo
    echo "\$ vorlink-inspect list image.bin"
    "$inspect" list image.bin || true
fi

writer="$root/build/release/src/vorlink-write"
if [ -x "$writer" ] && [ -x "$inspect" ]; then
    echo
    echo "\$ vorlink idb -l -o idblock.img image.bin"
    "$tool" idb -l -o idblock.img image.bin || true
    truncate -s 16M card.img
    echo
    echo "\$ truncate -s 16M card.img && vorlink-write --sector 64 idblock.img card.img"
    "$writer" --sector 64 idblock.img card.img || true
    echo
    echo "\$ vorlink-inspect verify card.img"
    "$inspect" verify card.img || true
fi
