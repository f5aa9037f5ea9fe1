# SPDX-License-Identifier: MIT
# s390x: 64-bit and big-endian, so every little-endian field of the formats
# goes through the byte-order helpers for real.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(VORLINK_CROSS_TRIPLE s390x-linux-gnu)
set(VORLINK_CROSS_QEMU qemu-s390x)
set(VORLINK_CROSS_LOADER ld64.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
