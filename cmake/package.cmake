# What is installed, and the Debian package made of it. Included from the top-level
# CMakeLists.txt once the programs (vlxi and ${VLXI_TOOLS}) are defined.
#
# `cmake --install build` puts the programs, their manual pages, the demo show and the
# copyright and changelog below the prefix; `cpack -G DEB` in the build directory makes
# vlxi_VERSION_ARCH.deb of the same files, laid out as Debian wants them (see
# cmake/debian-staging.cmake).
include(GNUInstallDirs)
install(TARGETS vlxi ${VLXI_TOOLS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
file(GLOB MANUAL_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/doc/*.1)
install(FILES ${MANUAL_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The demo show, to be copied into a directory of one's own (the program plays and saves in the
# current directory). It is the programs' data, not documentation, which a system may leave out.
file(GLOB DEMO_SHOW CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/*)
install(FILES ${DEMO_SHOW} DESTINATION ${CMAKE_INSTALL_DATADIR}/vlxi/examples)
# The terms (machine-readable, pointing to the system's copy of the licence), what changed, and
# the README, which is the user's guide beside the manual page.
install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright ${PROJECT_SOURCE_DIR}/cmake/debian/changelog
              ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package. Its dependencies are those of the installed programs, found by
# dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vlxi)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Build directories configured before kept a default address that no mail reaches.
if(VLXI_MAINTAINER STREQUAL "vlxi developers <vlxi@localhost>")
  unset(VLXI_MAINTAINER CACHE)
endif()
set(VLXI_MAINTAINER "vlxi developers <developers@vlxi.org>" CACHE STRING
    "Maintainer named in the Debian package (\"Name <address>\")")
set(CPACK_PACKAGE_CONTACT "${VLXI_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VLXI_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "play, edit and store patterns for a parallel-port lamp chain")
# Lines of at most 80 characters, as Debian's tools show them.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "vlxi drives a serial chain of sixteen on/off lamps on the data register of\n\
a PC parallel port (or a simulated chain), from a full-screen 80 x 25 text\n\
console: 20 pattern slots, live speed, direction and transformations, manual\n\
and random modes, and a step editor. With /OLA it also sends the lamps to DMX\n\
lighting gear through olad. vlxi-trace decodes a recorded trace of the port.")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ola, rtkit")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The staged files are stripped, compressed and checked by a script of ours, the way Debian's
# own tools do it (cpack's own stripping keeps the .comment section).
set(CPACK_STRIP_FILES OFF)
set(CPACK_VLXI_STRIP "${CMAKE_STRIP}")
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian-staging.cmake)
include(CPack)
