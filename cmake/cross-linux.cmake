# SPDX-License-Identifier: MIT
# Cross build for another Linux architecture with Debian's cross compilers
# (g++-<triple>), run through qemu-user. Included by the per-architecture
# toolchain files, which set VORLINK_CROSS_TRIPLE and VORLINK_CROSS_QEMU.
#
# Executables are linked statically, so qemu needs no target libraries, and
# CMAKE_CROSSCOMPILING_EMULATOR makes CTest, test discovery and the
# end-to-end tests (which start the tool) run them through qemu.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${VORLINK_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VORLINK_CROSS_TRIPLE}-g++)

find_program(VORLINK_QEMU NAMES ${VORLINK_CROSS_QEMU} ${VORLINK_CROSS_QEMU}-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VORLINK_QEMU})

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# The cross builds check the formats on other byte orders; partition tables
# are libfdisk's, whose target libraries these toolchains do not carry.
set(VORLINK_PARTITION_TABLES OFF CACHE BOOL "Read partition tables with libfdisk")

# Headers and libraries of the target only; programs of the build host.
set(CMAKE_FIND_ROOT_PATH /usr/${VORLINK_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The JSON library is header-only and the same for every architecture, and
# Debian installs it once for the build host: its package configuration is
# taken from there. Its headers sit in /usr/include, which the cross compilers
# search last, after the target's own, so nothing else of the host leaks in.
foreach(dir IN ITEMS /usr/share/cmake/nlohmann_json /usr/lib/cmake/nlohmann_json)
    if(EXISTS ${dir}/nlohmann_jsonConfig.cmake)
        set(nlohmann_json_DIR ${dir} CACHE PATH "nlohmann_json package configuration (architecture-independent)")
        break()
    endif()
endforeach()
