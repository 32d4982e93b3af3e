# Installs BUILD_DIR into a fresh PREFIX and checks that the program, the manual page, the
# README and the licence landed where a Unix tool's belong: the program executable, the
# texts as written.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (status ${rc}):\n${out}")
endif()

set(program ${PREFIX}/bin/wbanstamp)
set(page ${PREFIX}/share/man/man1/wbanstamp.1)
set(docs ${PREFIX}/share/doc/wbanstamp)
foreach(file IN ITEMS ${program} ${page} ${docs}/README.md ${docs}/LICENSE)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "not installed: ${file}\n${out}")
  endif()
endforeach()

# The installed program may differ from the built one by its run path, so it is checked by
# its permissions; the page must be the very text that was written.
file(READ ${program} magic LIMIT 4 HEX)
execute_process(COMMAND test -x ${program} RESULT_VARIABLE not_executable)
if(NOT not_executable EQUAL 0 OR NOT magic STREQUAL "7f454c46")
  message(FATAL_ERROR "${program} is not an executable program")
endif()
file(SHA256 ${page} installed_page)
file(SHA256 ${PAGE} written_page)
if(NOT installed_page STREQUAL written_page)
  message(FATAL_ERROR "${page} differs from ${PAGE}")
endif()
foreach(text IN ITEMS README.md LICENSE)
  file(SHA256 ${docs}/${text} installed_text)
  file(SHA256 ${SOURCE_DIR}/${text} written_text)
  if(NOT installed_text STREQUAL written_text)
    message(FATAL_ERROR "${docs}/${text} differs from ${SOURCE_DIR}/${text}")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
