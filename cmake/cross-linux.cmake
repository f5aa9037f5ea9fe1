# SPDX-License-Identifier: MIT
# Cross build for another Linux architecture with Debian's cross compilers
# (g++-<triple>), run through qemu-user. Included by the per-architecture
# toolchain files, which set VORLINK_CROSS_TRIPLE, VORLINK_CROSS_QEMU and
# VORLINK_CROSS_LOADER (the target's dynamic loader).
#
# CMAKE_CROSSCOMPILING_EMULATOR makes CTest, test discovery and the
# end-to-end tests (which start the tools) run the executables through qemu.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${VORLINK_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VORLINK_CROSS_TRIPLE}-g++)

find_program(VORLINK_QEMU NAMES ${VORLINK_CROSS_QEMU} ${VORLINK_CROSS_QEMU}-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VORLINK_QEMU})

# The target's libfdisk and libblkid, with the libraries they link
# (libuuid): Debian's packages of that architecture, which scripts/deps.sh
# unpacks here as they are (usr/include/libfdisk, usr/include/blkid,
# usr/lib/<triple>). Nothing else is there.
set(VORLINK_CROSS_LIBS /opt/vorlink-cross/${VORLINK_CROSS_TRIPLE})
set(VORLINK_FDISK_MISSING "scripts/deps.sh cross-${CMAKE_SYSTEM_PROCESSOR} unpacks it into ${VORLINK_CROSS_LIBS}")
set(VORLINK_BLKID_MISSING "scripts/deps.sh cross-${CMAKE_SYSTEM_PROCESSOR} unpacks it into ${VORLINK_CROSS_LIBS}")

# Debian ships libfdisk as a shared library only, so the executables link the
# target's C library dynamically and load libfdisk and libblkid when a card
# is read (the C++ runtime and libgcc are linked in). The loader and the
# libraries are found by their paths on this machine: the cross compiler's C
# library in /usr/<triple>/lib and the unpacked ones above (DT_RPATH, which
# the loading of a library and of what it needs search too), so qemu runs
# the executables with no -L and no environment of its own.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-static-libgcc -static-libstdc++ -Wl,--dynamic-linker=/usr/${VORLINK_CROSS_TRIPLE}/lib/${VORLINK_CROSS_LOADER} -Wl,--disable-new-dtags,-rpath,/usr/${VORLINK_CROSS_TRIPLE}/lib:${VORLINK_CROSS_LIBS}/usr/lib/${VORLINK_CROSS_TRIPLE}")
# That rpath is the whole of it: CMake's own build rpath would name the
# unpacked directory again, and the current directory after it.
set(CMAKE_SKIP_BUILD_RPATH ON)

# Headers and libraries of the target only; programs of the build host. The
# unpacked libraries are a second root, so the libfdisk header is found in
# its include directory, which holds nothing of the build host.
set(CMAKE_FIND_ROOT_PATH /usr/${VORLINK_CROSS_TRIPLE} ${VORLINK_CROSS_LIBS})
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
