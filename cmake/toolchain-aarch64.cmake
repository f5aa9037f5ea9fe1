# SPDX-License-Identifier: MIT
# aarch64: the 64-bit ARM build hosts.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VORLINK_CROSS_TRIPLE aarch64-linux-gnu)
set(VORLINK_CROSS_QEMU qemu-aarch64)
set(VORLINK_CROSS_LOADER ld-linux-aarch64.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
