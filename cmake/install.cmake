# Install rules and the packages.
#   cmake --install BUILD --prefix PREFIX   puts PREFIX/bin/wbanstamp, its manual page
#                                           PREFIX/share/man/man1/wbanstamp.1 and the README
#                                           and licence in PREFIX/share/doc/wbanstamp/
#   cpack (in BUILD of the package preset)  makes wbanstamp_VERSION_ARCH.deb for /usr
#   cpack (in BUILD of the windows preset)  makes wbanstamp-VERSION-win64.zip: the program,
#                                           README.txt, LICENSE.txt and the manual as text
include(GNUInstallDirs)

if(WIN32)
  # A Windows user unpacks the archive and reads its texts in Notepad: CR LF line ends,
  # the manual rendered, everything beside the program.
  find_program(GROFF groff REQUIRED)
  set(wbanstamp_texts ${PROJECT_BINARY_DIR}/windows-texts)
  set(wbanstamp_text_script ${PROJECT_SOURCE_DIR}/cmake/windows-text.cmake)
  add_custom_command(
    OUTPUT ${wbanstamp_texts}/README.txt ${wbanstamp_texts}/LICENSE.txt
           ${wbanstamp_texts}/wbanstamp-manual.txt
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/doc/README-windows.md
            -DOUT=${wbanstamp_texts}/README.txt -P ${wbanstamp_text_script}
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/LICENSE
            -DOUT=${wbanstamp_texts}/LICENSE.txt -P ${wbanstamp_text_script}
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/doc/wbanstamp.1 -DGROFF=${GROFF}
            -DOUT=${wbanstamp_texts}/wbanstamp-manual.txt -P ${wbanstamp_text_script}
    DEPENDS ${PROJECT_SOURCE_DIR}/doc/README-windows.md ${PROJECT_SOURCE_DIR}/LICENSE
            ${PROJECT_SOURCE_DIR}/doc/wbanstamp.1 ${wbanstamp_text_script}
    COMMENT "Windows texts: README.txt, LICENSE.txt, wbanstamp-manual.txt"
    VERBATIM)
  add_custom_target(windows_texts ALL
                    DEPENDS ${wbanstamp_texts}/README.txt ${wbanstamp_texts}/LICENSE.txt
                            ${wbanstamp_texts}/wbanstamp-manual.txt)
  install(TARGETS wbanstamp RUNTIME DESTINATION .)
  install(FILES ${wbanstamp_texts}/README.txt ${wbanstamp_texts}/LICENSE.txt
                ${wbanstamp_texts}/wbanstamp-manual.txt DESTINATION .)
else()
  install(TARGETS wbanstamp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/doc/wbanstamp.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# Packaging belongs to the project built on its own, not to one that embeds it.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

set(WBANSTAMP_PACKAGE_MAINTAINER "wbanstamp maintainers <maintainers@users.noreply.example>"
    CACHE STRING "Maintainer named in the Debian package (Name <address>)")

if(WIN32)
  set(CPACK_GENERATOR "ZIP")
  set(CPACK_SYSTEM_NAME "win64")
elseif(WBANSTAMP_STATIC)
  # The static program is for copying to a machine as it is, not for a Debian package.
  set(CPACK_GENERATOR "TGZ")
else()
  set(CPACK_GENERATOR "DEB")
endif()
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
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
zero-filled to that width. Header records, which begin with STATION in any
case (STATION|... or Station_ID|...), are copied unchanged; trailing blanks
are dropped and every line ends in CR LF.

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
# The package is built by the package preset, linked dynamically against Debian's libstdc++
# as Debian's policy asks, so a security update of the library reaches the tool;
# dpkg-shlibdeps (package dpkg-dev) works out the dependencies. The release preset's static
# program stays the one to copy to a machine as it is.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# The files a Debian package carries beside the program: the licence as a machine-readable
# copyright file, the changelog turned from CHANGELOG.md into Debian's format, and the
# lintian override that keeps the program's line tables.
set(wbanstamp_debian ${PROJECT_BINARY_DIR}/debian)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md)

file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE licence_lines)
list(FILTER licence_lines EXCLUDE REGEX "^(MIT License|Copyright .*)$")
set(copyright_text [=[
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: wbanstamp
Upstream-Contact: @WBANSTAMP_PACKAGE_MAINTAINER@

Files: *
Copyright: 2026 the wbanstamp authors
License: Expat
]=])
string(CONFIGURE "${copyright_text}" copyright_text @ONLY)
set(paragraph_open OFF)
foreach(line IN LISTS licence_lines)
  if(line STREQUAL "")
    set(paragraph_open OFF)
    continue()
  endif()
  if(NOT paragraph_open AND NOT copyright_text MATCHES "License: Expat\n$")
    string(APPEND copyright_text " .\n")
  endif()
  set(paragraph_open ON)
  string(APPEND copyright_text " ${line}\n")
endforeach()
file(WRITE ${wbanstamp_debian}/copyright "${copyright_text}")

# CHANGELOG.md: sections "## VERSION (YYYY-MM-DD)", bullets "- " continued by lines indented
# two blanks. Debian wants each entry signed with the maintainer and an RFC 5322 date.
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md changelog_lines)
set(changelog "")
set(entry_date "")
foreach(line IN LISTS changelog_lines)
  if(line MATCHES "^## ([^ ]+) \\(([0-9]+-[0-9]+-[0-9]+)\\)$")
    if(entry_date)
      string(APPEND changelog "\n -- ${WBANSTAMP_PACKAGE_MAINTAINER}  ${entry_date}\n\n")
    endif()
    if(changelog STREQUAL "" AND NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
      message(WARNING "CHANGELOG.md begins with ${CMAKE_MATCH_1}, the project is ${PROJECT_VERSION}")
    endif()
    string(APPEND changelog "${PROJECT_NAME} (${CMAKE_MATCH_1}) unstable; urgency=medium\n\n")
    execute_process(COMMAND date -u -R -d "${CMAKE_MATCH_2} 12:00:00"
                    OUTPUT_VARIABLE entry_date OUTPUT_STRIP_TRAILING_WHITESPACE)
  elseif(entry_date AND line MATCHES "^- (.*)$")
    string(APPEND changelog "  * ${CMAKE_MATCH_1}\n")
  elseif(entry_date AND line MATCHES "^  (.*)$")
    string(APPEND changelog "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
if(entry_date)
  string(APPEND changelog "\n -- ${WBANSTAMP_PACKAGE_MAINTAINER}  ${entry_date}\n")
endif()
file(WRITE ${wbanstamp_debian}/changelog "${changelog}")

file(WRITE ${wbanstamp_debian}/lintian-overrides [=[
# The fatal reports print a stack trace with the source line of every routine, read at run
# time from the program's own line tables (built with -g1, nothing more): a stripped program
# would print no lines, and a separate debug package is seldom installed where it runs.
wbanstamp: unstripped-binary-or-object [usr/bin/wbanstamp]
]=])

# Run by CPack on the tree it is about to pack: a Debian package ships its manual pages and
# changelog compressed (gzip -9n, no name or time stamp, so the package is reproducible) and
# holds the licence in its copyright file.
set(wbanstamp_deb_files ${PROJECT_BINARY_DIR}/cpack-debian-files.cmake)
file(WRITE ${wbanstamp_deb_files} "set(debian \"${wbanstamp_debian}\")\n" [=[
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(root "${CPACK_TEMPORARY_DIRECTORY}")
file(GLOB_RECURSE pages "${root}/*.[1-9]")
list(FILTER pages INCLUDE REGEX "/man/man[1-9]/[^/]+\\.[1-9]$")
file(GLOB_RECURSE docdir LIST_DIRECTORIES true "${root}/*/share/doc/wbanstamp")
list(FILTER docdir INCLUDE REGEX "/share/doc/wbanstamp$")
if(NOT docdir)
  message(FATAL_ERROR "no share/doc/wbanstamp in ${root}")
endif()
get_filename_component(share "${docdir}/../.." ABSOLUTE)
file(REMOVE "${docdir}/LICENSE")
file(COPY "${debian}/copyright" DESTINATION "${docdir}")
file(COPY "${debian}/changelog" DESTINATION "${docdir}")
file(MAKE_DIRECTORY "${share}/lintian/overrides")
file(COPY_FILE "${debian}/lintian-overrides" "${share}/lintian/overrides/wbanstamp")
foreach(file IN LISTS pages ITEMS "${docdir}/changelog")
  execute_process(COMMAND gzip -9nf ${file} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip -9nf ${file} failed")
  endif()
endforeach()
]=])
set(CPACK_PRE_BUILD_SCRIPTS ${wbanstamp_deb_files})

set(CPACK_SOURCE_GENERATOR "TGZ")
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build/" "/\\.cache/" "\\.swp$")

include(CPack)
