# Installation layout and the Debian package. The version and the release date
# come from project() and VOIDNEST_RELEASE_DATE, the same values the version
# banner prints.
include(GNUInstallDirs)

install(TARGETS voidnest RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual page carries the release date as yyyy-mm-dd, the usual form in a
# page's footer.
string(REPLACE "." "-" VOIDNEST_MAN_DATE "${VOIDNEST_RELEASE_DATE}")
configure_file(${PROJECT_SOURCE_DIR}/man/voidnest.1.in ${PROJECT_BINARY_DIR}/man/voidnest.1 @ONLY)
# Installed pages are compressed with gzip -9n: best ratio, and no name or time
# stamp in the header, so the same page always gives the same bytes.
find_program(VOIDNEST_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/man/voidnest.1.gz
  COMMAND ${VOIDNEST_GZIP} -9n -c voidnest.1 > voidnest.1.gz
  DEPENDS ${PROJECT_BINARY_DIR}/man/voidnest.1
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/man
  COMMENT "Compressing the manual page"
  VERBATIM)
add_custom_target(voidnest_manpage ALL DEPENDS ${PROJECT_BINARY_DIR}/man/voidnest.1.gz)
install(FILES ${PROJECT_BINARY_DIR}/man/voidnest.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${PROJECT_SOURCE_DIR}/completion/voidnest.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME voidnest)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "voidnest")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "${VOIDNEST_MAKER}")
set(CPACK_PACKAGE_CONTACT "${VOIDNEST_MAKER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${VOIDNEST_WEB_ADDRESS}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "remove the empty subdirectories of a directory tree")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${PROJECT_SOURCE_DIR}/cmake/package-description.txt)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The program links only the C and C++ run-time libraries; dpkg-shlibdeps
# names their packages and the versions that the symbols in use require.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
