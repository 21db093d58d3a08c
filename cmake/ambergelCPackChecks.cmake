# Read by cpack for each generator it runs.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(dpkg_shlibdeps dpkg-shlibdeps)
  if(NOT dpkg_shlibdeps)
    message(FATAL_ERROR "cpack -G DEB needs dpkg-shlibdeps (Debian's dpkg-dev) to compute the package's "
                        "dependencies; install dpkg-dev")
  endif()
endif()
# The tarball unpacks into a prefix: its files sit at bin/, libexec/, lib/ and
# share/ below its one top folder, with no usr/ level.
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_PACKAGING_INSTALL_PREFIX "/")
endif()
