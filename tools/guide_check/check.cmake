# Runs TOOL with INPUT on standard input; the exit code must be EXPECT_RC and the
# output must begin with EXPECT_START.
execute_process(COMMAND ${TOOL} INPUT_FILE ${INPUT} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL EXPECT_RC)
  message(FATAL_ERROR "exit code ${rc}, expected ${EXPECT_RC}; output: ${out}")
endif()
string(LENGTH "${EXPECT_START}" n)
string(SUBSTRING "${out}" 0 ${n} start)
if(NOT start STREQUAL EXPECT_START)
  message(FATAL_ERROR "output: ${out}\nexpected it to begin with: ${EXPECT_START}")
endif()
