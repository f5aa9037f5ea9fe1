# Run by CPack on the staged tree before it writes each package. Debian's zsh
# reads the completion functions of packages from share/zsh/vendor-completions;
# share/zsh/site-functions is where it looks under /usr/local.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(zsh_share "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/zsh")
  if(EXISTS "${zsh_share}/site-functions")
    file(RENAME "${zsh_share}/site-functions" "${zsh_share}/vendor-completions")
  endif()
endif()
