# Installation layout and the Debian package. The version and the release date
# come from project() and VOIDNEST_RELEASE_DATE, the same values the version
# banner prints.
include(GNUInstallDirs)

# An installation into a prefix leaves the list of the directories it made
# below the prefix, deepest first, in share/doc/voidnest/made-directories, so
# that the README's removal line takes those away when they are empty and
# leaves every directory that was there before, empty or not. A staged
# installation (DESTDIR, as cpack's for the package) writes no list: the
# package manager keeps its own. A directory given as an absolute path lies
# outside the prefix and is not looked at.
set(voidnest_install_dirs "")
foreach(dir IN ITEMS ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1
    ${CMAKE_INSTALL_DATADIR}/bash-completion/completions ${CMAKE_INSTALL_DOCDIR})
  if(NOT IS_ABSOLUTE "${dir}")
    list(APPEND voidnest_install_dirs "${dir}")
  endif()
endforeach()
# Runs before every other rule: notes each of those directories and their
# parents below the prefix that does not exist yet. A list an earlier
# installation left is kept, so an installation over it forgets nothing.
install(CODE "
  set(voidnest_made_list \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}/made-directories\")
  set(voidnest_made_dirs \"\")
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
    if(EXISTS \"\${voidnest_made_list}\")
      file(STRINGS \"\${voidnest_made_list}\" voidnest_made_dirs)
    endif()
    foreach(dir IN ITEMS ${voidnest_install_dirs})
      while(NOT dir STREQUAL \"\")
        if(NOT IS_DIRECTORY \"\${CMAKE_INSTALL_PREFIX}/\${dir}\")
          list(APPEND voidnest_made_dirs \"\${dir}\")
        endif()
        get_filename_component(dir \"\${dir}\" DIRECTORY)
      endwhile()
    endforeach()
  endif()")

install(TARGETS voidnest RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual page carries the release date as yyyy-mm-dd, the usual form in a
# page's footer.
string(REPLACE "." "-" VOIDNEST_MAN_DATE "${VOIDNEST_RELEASE_DATE}")
# A backslash in the maker's name is troff's escape character: \e prints one.
string(REPLACE "\\" "\\e" VOIDNEST_MAN_MAKER "${VOIDNEST_MAKER}")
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
# The program comes with its page, readable from the build tree before any
# installation: man build/default/man/voidnest.1
add_dependencies(voidnest voidnest_manpage)
install(FILES ${PROJECT_BINARY_DIR}/man/voidnest.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${PROJECT_SOURCE_DIR}/completion/voidnest.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME voidnest)
# The installed README links to nothing that is not installed with it: a link
# to another file of the source tree becomes that file's name, and a note
# under the title says where the source tree is and which files lie there.
file(READ ${PROJECT_SOURCE_DIR}/README.md readme_rest)
set(readme_installed "")
set(readme_elsewhere "")
while(readme_rest MATCHES "\\[([^]]*)\\]\\(([^)#:]+)(#[^)]*)?\\)")
  set(link "${CMAKE_MATCH_0}")
  set(link_text "${CMAKE_MATCH_1}")
  set(link_file "${CMAKE_MATCH_2}")
  string(FIND "${readme_rest}" "${link}" link_at)
  string(SUBSTRING "${readme_rest}" 0 ${link_at} before_link)
  string(LENGTH "${link}" link_length)
  math(EXPR after_link "${link_at} + ${link_length}")
  string(SUBSTRING "${readme_rest}" ${after_link} -1 readme_rest)
  list(APPEND readme_elsewhere "`${link_file}`")
  if(link_text STREQUAL link_file)
    string(APPEND readme_installed "${before_link}`${link_file}` (in the source tree)")
  else()
    string(APPEND readme_installed "${before_link}${link_text} (`${link_file}` in the source tree)")
  endif()
endwhile()
list(REMOVE_DUPLICATES readme_elsewhere)
list(JOIN readme_elsewhere ", " readme_elsewhere)
string(APPEND readme_installed "${readme_rest}")
string(REGEX REPLACE "^(# [^\n]*\n)" "\\1
> Installed with the program: this is the README of Voidnest's source tree
> (${VOIDNEST_WEB_ADDRESS}). The files it names as in the source tree
> (${readme_elsewhere}) lie there, not beside this file,
> and its commands to build and test are run at the top of a copy of that tree.
" readme_installed "${readme_installed}")
file(WRITE ${PROJECT_BINARY_DIR}/doc/README.md "${readme_installed}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
install(FILES ${PROJECT_BINARY_DIR}/doc/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Who makes the Debian package, as its Maintainer field and the changelog's
# sign-off give it: a name and an address.
set(VOIDNEST_MAINTAINER "Voidnest maintainers <maintainers@voidnest.invalid>"
  CACHE STRING "Package maintainer, \"Name <address>\"")

# The licence as a Debian copyright file (machine-readable format; Debian
# calls the MIT licence Expat), installed where Debian packages keep it.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE VOIDNEST_LICENSE)
string(STRIP "${VOIDNEST_LICENSE}" VOIDNEST_LICENSE)
# A licence text in that format: every line indented by one blank, an empty
# line written as " .".
string(REGEX REPLACE "\n" "\n " VOIDNEST_LICENSE "${VOIDNEST_LICENSE}")
string(REGEX REPLACE "\n \n" "\n .\n" VOIDNEST_LICENSE "${VOIDNEST_LICENSE}")
string(REGEX REPLACE "\n \n" "\n .\n" VOIDNEST_LICENSE "${VOIDNEST_LICENSE}")
file(WRITE ${PROJECT_BINARY_DIR}/doc/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: voidnest\n"
  "Source: ${VOIDNEST_WEB_ADDRESS}\n"
  "\n"
  "Files: *\n"
  "Copyright: 2018 the Voidnest authors\n"
  "License: Expat\n"
  " ${VOIDNEST_LICENSE}\n")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)

# The changelog of the releases, compressed as Debian keeps it for a native
# package.
configure_file(${PROJECT_SOURCE_DIR}/cmake/changelog.in ${PROJECT_BINARY_DIR}/doc/changelog @ONLY)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/doc/changelog.gz
  COMMAND ${VOIDNEST_GZIP} -9n -c changelog > changelog.gz
  DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/doc
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(voidnest_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/doc/copyright ${PROJECT_BINARY_DIR}/doc/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# A stripped installation, as cpack makes for the package, also drops the
# compiler's version notes (.comment), as Debian's own packaging tools do.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/voidnest\"
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR \"objcopy --remove-section=.comment failed\")
    endif()
  endif()")

# Runs after every other rule: writes the list the first rule made. In
# descending order of the names each directory comes before its parents.
install(CODE "
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
    list(REMOVE_DUPLICATES voidnest_made_dirs)
    list(SORT voidnest_made_dirs ORDER DESCENDING)
    list(JOIN voidnest_made_dirs \"\\n\" voidnest_made_text)
    if(NOT voidnest_made_text STREQUAL \"\")
      string(APPEND voidnest_made_text \"\\n\")
    endif()
    message(STATUS \"Installing: \${voidnest_made_list}\")
    file(WRITE \"\${voidnest_made_list}\" \"\${voidnest_made_text}\")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${voidnest_made_list}\")
  endif()")

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "voidnest")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "${VOIDNEST_MAKER}")
set(CPACK_PACKAGE_CONTACT "${VOIDNEST_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VOIDNEST_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${VOIDNEST_WEB_ADDRESS}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VOIDNEST_WEB_ADDRESS}")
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
