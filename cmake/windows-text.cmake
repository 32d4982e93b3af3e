# Writes a text file for Windows users: OUT gets IN with CR LF line ends; with GROFF set, IN
# is a manual page and OUT gets its Windows text (register W set) rendered as plain UTF-8
# (no bold or underline by overstriking, which Notepad shows as garbage).
if(GROFF)
  execute_process(COMMAND ${GROFF} -man -rW1 -Tutf8 -P-c -P-b -P-o -P-u ${IN}
                  OUTPUT_VARIABLE text RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${GROFF} -man -Tutf8 ${IN} failed (status ${rc}):\n${err}")
  endif()
else()
  file(READ ${IN} text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
