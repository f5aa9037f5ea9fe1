# SPDX-License-Identifier: MIT
# Run by CPack on the staged tree before it writes each package.
set(stage "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")

# The compiler's and the C library's version notes are of no use in a
# shipped binary (and differ between machines that build the same source).
file(GLOB binaries "${stage}/bin/*")
foreach(binary IN LISTS binaries)
  execute_process(COMMAND "${CPACK_VORLINK_OBJCOPY}" --remove-section=.comment "${binary}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "objcopy --remove-section=.comment ${binary} failed")
  endif()
endforeach()

if(CPACK_GENERATOR STREQUAL "DEB")
  # Debian's zsh reads the completion functions of packages from
  # share/zsh/vendor-completions; share/zsh/site-functions is where it looks
  # under /usr/local.
  set(zsh_share "${stage}/share/zsh")
  if(EXISTS "${zsh_share}/site-functions")
    file(RENAME "${zsh_share}/site-functions" "${zsh_share}/vendor-completions")
  endif()

  # What Debian's policy asks of a package's documentation: the copyright
  # file, the changelog (changelog.gz: the package is its own upstream, a
  # native package) and the manual pages compressed with gzip -9n (no name,
  # no time stamp: the same bytes on every build). The lintian overrides
  # say why each informational tag that stays is right.
  set(doc "${stage}/share/doc/${CPACK_PACKAGE_NAME}")
  set(overrides "${stage}/share/lintian/overrides")
  file(COPY_FILE "${CPACK_VORLINK_SOURCE_DIR}/doc/copyright" "${doc}/copyright")
  file(COPY_FILE "${CPACK_VORLINK_SOURCE_DIR}/debian/changelog" "${doc}/changelog")
  file(MAKE_DIRECTORY "${overrides}")
  file(COPY_FILE "${CPACK_VORLINK_SOURCE_DIR}/debian/vorlink.lintian-overrides" "${overrides}/${CPACK_PACKAGE_NAME}")
  file(GLOB pages "${stage}/share/man/man1/*.1")
  foreach(file IN LISTS pages ITEMS "${doc}/changelog")
    execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "gzip -9n ${file} failed")
    endif()
  endforeach()
  file(CHMOD "${doc}/copyright" "${doc}/changelog.gz" "${overrides}/${CPACK_PACKAGE_NAME}"
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
