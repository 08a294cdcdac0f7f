# cmake -DPROGRAM=... [-DPROGRAM_ARGS="a b"] -DGOLDEN=... -P CompareOutput.cmake: the program's
# output must equal the golden file byte for byte.
separate_arguments(args UNIX_COMMAND "${PROGRAM_ARGS}")
execute_process(COMMAND ${PROGRAM} ${args} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} exited with ${rc}")
endif()
file(READ ${GOLDEN} expected)
if(NOT out STREQUAL expected)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/actual.txt "${out}")
  execute_process(COMMAND diff -u ${GOLDEN} ${CMAKE_CURRENT_BINARY_DIR}/actual.txt)
  message(FATAL_ERROR "output differs from ${GOLDEN}")
endif()
