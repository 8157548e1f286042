# Runs zirorez-url on INPUT and compares its output with EXPECTED, line by
# line. Usage: cmake -DTOOL=... -DINPUT=... -DEXPECTED=... -P run_tool_test.cmake
execute_process(COMMAND ${TOOL}
  INPUT_FILE ${INPUT}
  OUTPUT_VARIABLE actual
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "zirorez-url exited with ${status}")
endif()
file(READ ${EXPECTED} expected)
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "zirorez-url output differs.\n--- expected\n${expected}\n--- actual\n${actual}")
endif()
