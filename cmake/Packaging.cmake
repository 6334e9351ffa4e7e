# Installing gedframes and packaging it as a Debian package.
#
#   cmake --install build --prefix "$HOME/.local"   # bin/, share/man/, share/doc/
#   cd build && cpack -G DEB                         # gedframes_<version>_<arch>.deb
#
# Every destination is relative to the prefix, so an install into a prefix of
# one's own needs no root rights. The version is PROJECT_VERSION, from the
# project() call of the top-level CMakeLists.txt.

# The manual page: the source has no version; the installed copy carries it in
# its footer (".TH GEDFRAMES 1 date "gedframes 1.0" ...").
set(GEDFRAMES_MAN_SOURCE ${PROJECT_SOURCE_DIR}/docs/gedframes.1)
set(GEDFRAMES_MAN_PAGE ${PROJECT_BINARY_DIR}/docs/gedframes.1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${GEDFRAMES_MAN_SOURCE})
file(READ ${GEDFRAMES_MAN_SOURCE} _gedframes_man)
string(REGEX REPLACE "(\n\\.TH +[^ ]+ +[^ ]+ +[^ ]+ +)\"gedframes\""
       "\\1\"gedframes ${PROJECT_VERSION}\"" _gedframes_man_versioned "${_gedframes_man}")
if(_gedframes_man_versioned STREQUAL _gedframes_man)
  message(FATAL_ERROR "docs/gedframes.1: no .TH line with the source field \"gedframes\"")
endif()
if(EXISTS ${GEDFRAMES_MAN_PAGE})
  file(READ ${GEDFRAMES_MAN_PAGE} _gedframes_man_old)
else()
  set(_gedframes_man_old "")
endif()
if(NOT _gedframes_man_old STREQUAL _gedframes_man_versioned)
  file(WRITE ${GEDFRAMES_MAN_PAGE} "${_gedframes_man_versioned}")
endif()
unset(_gedframes_man)
unset(_gedframes_man_old)
unset(_gedframes_man_versioned)

install(FILES ${GEDFRAMES_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/samples/family.ged
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Directories made by the install are readable by everyone, whatever the umask.
if(NOT DEFINED CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS)
  set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
      OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
      WORLD_READ WORLD_EXECUTE)
endif()

# The Debian package.
set(GEDFRAMES_PACKAGE_MAINTAINER "gedframes developers <${GEDFRAMES_CONTACT_EMAIL}>"
    CACHE STRING "Maintainer field of the Debian package (Name <address>)")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME gedframes)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "gedframes developers")
set(CPACK_PACKAGE_CONTACT ${GEDFRAMES_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# The long description, in lines short enough for package tools.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "gedframes reads a genealogy file in GEDCOM format and writes five HTML"
       "pages: persons, marriages and other records, an index of names, an"
       "explanation, and a main page that shows the other four side by side in"
       "frames. Every cross-reference is a link that scrolls another frame to"
       "its record. It runs as a command (gedframes -o DIR FILE) for scripts"
       "and batches, or, without arguments, as a dialogue on the console.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME gedframes)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${GEDFRAMES_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
find_program(GEDFRAMES_DPKG_SHLIBDEPS dpkg-shlibdeps)
mark_as_advanced(GEDFRAMES_DPKG_SHLIBDEPS)
# ICU is loaded only when a site is written (driver/icu_library.h), so no
# library the program links names it: it is a dependency of its own.
find_package(ICU COMPONENTS uc QUIET)
string(REGEX MATCH "^[0-9]+" GEDFRAMES_ICU_MAJOR "${ICU_VERSION}")
set(GEDFRAMES_ICU_PACKAGE "libicu${GEDFRAMES_ICU_MAJOR}")
if(GEDFRAMES_DPKG_SHLIBDEPS)
  # Depends: from the libraries the program links (dpkg-dev).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${GEDFRAMES_ICU_PACKAGE}")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6, libsqlite3-0, ${GEDFRAMES_ICU_PACKAGE}")
endif()

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/node_modules/")

include(CPack)
