# The Debian package and the tarball: cpack -G DEB, cpack -G TGZ.
# Debian wants the man page and the changelog gzipped (-9, no time stamp), a
# copyright file, stripped binaries and dependencies computed by dpkg-shlibdeps.

set(AMBERGEL_PACKAGE_MAINTAINER "The ambergel authors <ambergel@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

find_program(AMBERGEL_GZIP gzip REQUIRED)
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/ambergel)
set(staged ${CMAKE_CURRENT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${staged})

configure_file(cmake/debian/changelog.in ${staged}/changelog @ONLY)
execute_process(COMMAND ${AMBERGEL_GZIP} -9nf ${staged}/changelog COMMAND_ERROR_IS_FATAL ANY)
foreach(page ambergel.1 ambergel-table.1 ambergel-deps.1)
  configure_file(man/${page} ${staged}/${page} COPYONLY)
  execute_process(COMMAND ${AMBERGEL_GZIP} -9nf ${staged}/${page} COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# The machine-readable copyright file carries the licence text of LICENSE.
file(READ LICENSE license)
string(REGEX REPLACE "^MIT License\n\nCopyright \\(c\\) [^\n]*\n\n" "" license "${license}")
string(REGEX REPLACE "\n\n" "\n.\n" license "${license}")
string(REGEX REPLACE "\n$" "" license "${license}")
string(REPLACE "\n" "\n " license " ${license}")
file(WRITE ${staged}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ambergel

Files: *
Copyright: 2026 the ambergel authors
License: Expat
${license}
")

install(FILES ${staged}/ambergel.1.gz ${staged}/ambergel-table.1.gz ${staged}/ambergel-deps.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${staged}/copyright ${staged}/changelog.gz DESTINATION ${doc_dir})

set(CPACK_PACKAGE_NAME ambergel)
set(CPACK_PACKAGE_VENDOR "the ambergel authors")
set(CPACK_PACKAGE_CONTACT "${AMBERGEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "embed data files and folder trees in C++ units that restore them")
set(CPACK_PACKAGE_DESCRIPTION
"A build-time code generator: given a data file or a folder tree it writes a C++
unit (a header and a source file) that carries the bytes, in byte arrays or in
one table of string literals that the program can also read in memory, and a
function that writes the file or tree back out below any folder, rewriting
only what differs. Its output is byte-identical on every run, and unit files
whose text is unchanged are left untouched, so builds recompile only what
changed. Includes a CMake package with ambergel_add_unit() and a companion
that checks every embedded tree on every build for Make, Ninja and Meson.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build.*/" "/\\\\.git/")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS cmake)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
# Without dpkg-shlibdeps CPack would quietly leave out Depends: refuse instead.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/cmake/ambergelCPackChecks.cmake)

include(CPack)
