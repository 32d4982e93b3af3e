# Install rules and the Debian package.
#   cmake --install BUILD --prefix PREFIX   puts PREFIX/bin/wbanstamp and
#                                           PREFIX/share/man/man1/wbanstamp.1 in place
#   cpack -G DEB (in BUILD)                 makes wbanstamp_VERSION_ARCH.deb for /usr
include(GNUInstallDirs)

install(TARGETS wbanstamp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/doc/wbanstamp.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Packaging belongs to the project built on its own, not to one that embeds it.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

set(WBANSTAMP_PACKAGE_MAINTAINER "wbanstamp maintainers <maintainers@users.noreply.example>"
    CACHE STRING "Maintainer named in the Debian package (Name <address>)")

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${WBANSTAMP_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "stamp a WBAN station number into GHCNh station files")
# CPack turns this into a Debian description: a blank line between paragraphs, no indent.
set(CPACK_PACKAGE_DESCRIPTION
    "wbanstamp copies a GHCNh station file, whose fields are delimited by the
character |, record by record and writes a WBAN station number into every data
record: over the characters from the fourth to the one before the first |,
zero-filled to that width. Header records, which begin with STATION, are
copied unchanged; trailing blanks are dropped and every line ends in CR LF.

The tool asks three questions on standard input: the input file, the name of
the modified file (by default the input name with .new appended) and the WBAN
number (by default 99999). It runs interactively or from a script with the
answers piped in; its exit status tells whether every record was read and
stamped.")
# Texts reach the package exactly as written here.
set(CPACK_VERBATIM_VARIABLES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${WBANSTAMP_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION "science")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# dpkg-shlibdeps (package dpkg-dev) works out the library dependencies; the release build
# links statically, so the list comes out empty.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# A Debian package ships its manual pages compressed (gzip -9n, no name or time stamp, so
# the package is reproducible); man reads them either way.
set(wbanstamp_compress_pages ${PROJECT_BINARY_DIR}/cpack-compress-man-pages.cmake)
file(WRITE ${wbanstamp_compress_pages} [=[
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_DIRECTORY}/*.[1-9]")
list(FILTER pages INCLUDE REGEX "/man/man[1-9]/[^/]+\\.[1-9]$")
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9nf ${page} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip -9nf ${page} failed")
  endif()
endforeach()
]=])
set(CPACK_PRE_BUILD_SCRIPTS ${wbanstamp_compress_pages})

set(CPACK_SOURCE_GENERATOR "TGZ")
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build/" "/\\.cache/" "\\.swp$")

include(CPack)
