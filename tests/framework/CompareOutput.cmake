# cmake -DPROGRAM=... -DGOLDEN=... -P CompareOutput.cmake: the program's output must equal
# the golden file byte for byte.
execute_process(COMMAND ${PROGRAM} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} exited with ${rc}")
endif()
file(READ ${GOLDEN} expected)
if(NOT out STREQUAL expected)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/actual.txt "${out}")
  execute_process(COMMAND diff -u ${GOLDEN} ${CMAKE_CURRENT_BINARY_DIR}/actual.txt)
  message(FATAL_ERROR "output differs from ${GOLDEN}")
endif()
