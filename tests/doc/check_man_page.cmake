# Renders the page with every groff warning enabled; any output on the error stream fails.
if(NOT GROFF)
  message(FATAL_ERROR "groff not found: install the Debian package groff-base")
endif()
execute_process(COMMAND ${GROFF} -man -ww -z ${PAGE}
                RESULT_VARIABLE rc ERROR_VARIABLE warnings)
if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff -man -ww -z ${PAGE} (status ${rc}):\n${warnings}")
endif()
