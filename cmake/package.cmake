# SPDX-License-Identifier: MIT
# Packages of the installed tree: a Debian package and a plain .tar.gz.
#   cmake --workflow --preset package
# gives vorlink_<version>_<arch>.deb and vorlink-<version>-Linux-<arch>.tar.gz
# in build/package.

set(VORLINK_MAINTAINER "vorlink developers <vorlink@example.org>"
    CACHE STRING "Maintainer named in the packages")

set(CPACK_PACKAGE_NAME vorlink)
set(CPACK_PACKAGE_VENDOR "vorlink developers")
set(CPACK_PACKAGE_CONTACT "${VORLINK_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "pack, unpack and inspect first-stage boot loader images")
set(CPACK_PACKAGE_DESCRIPTION
  "vorlink merges a board's first-stage boot binaries (471, 472 and loader\n"
  "entries) into one loader image, takes such images apart again and builds\n"
  "the idblock that carries first-stage boot code on flash storage. Images are\n"
  "byte-exact: RC4-scrambled entries, a CRC-32 trailer and SHA-256 digests in\n"
  "the new idblock heads. vorlink-inspect lists, verifies, extracts and\n"
  "rebuilds existing images.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME "vorlink-${PROJECT_VERSION}-Linux-${CMAKE_SYSTEM_PROCESSOR}")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VORLINK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends comes from the libraries the tools actually link, and the two the
# inspector and the writer load when they read a card (no link names them).
if(VORLINK_PARTITION_TABLES)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libfdisk1 (>= 2.35), libblkid1 (>= 2.35)")
endif()
find_program(VORLINK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VORLINK_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  message(STATUS "dpkg-shlibdeps not found (package dpkg-dev): the .deb would lack Depends")
endif()

set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb-layout.cmake)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package-config.cmake)
set(CPACK_VORLINK_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_VORLINK_OBJCOPY ${CMAKE_OBJCOPY})
execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                OUTPUT_VARIABLE CPACK_VORLINK_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE no_git ERROR_QUIET)
if(no_git OR NOT CPACK_VORLINK_SOURCE_DATE_EPOCH)
  # Not a checkout: the time of the sources' top file.
  file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CMakeLists.txt CPACK_VORLINK_SOURCE_DATE_EPOCH "%s" UTC)
endif()

include(CPack)
