#!/bin/sh
# SPDX-License-Identifier: MIT
# Writes sample boot binaries into the current directory, enough for the
# example build.ini and Makefile: the same bytes on every run.
set -e
for f in ddr_init:6000 usb_plug:2049 FlashData:9000 FlashBoot:30000 boot_v2:30000; do
    yes "${f%%:*}" | head -c "${f#*:}" >"${f%%:*}.bin"
done
