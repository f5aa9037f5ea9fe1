# SPDX-License-Identifier: MIT
# Read by CPack before each generator runs. The packages' time stamps are
# those of the last commit (or SOURCE_DATE_EPOCH when the caller sets it), so
# two builds of one commit give the same bytes.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND DEFINED CPACK_VORLINK_SOURCE_DATE_EPOCH)
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_VORLINK_SOURCE_DATE_EPOCH}")
endif()
