# Runs the built-in image check on one image. With EXPECT it passes only when the
# check fails with a message that names the file, the line and the rule.
#   cmake -DPYTHON=... -DSCRIPT=... -DIMAGE=... -DEXPECT=<regex> -P run_image_check.cmake
# The images are five lines: two records from 0x8000, then 0xF600, 0xF7C0 and the end.
execute_process(
  COMMAND "${PYTHON}" "${SCRIPT}" --input "${IMAGE}" --lines 5 --run-base 0x8000 --run-count 2
          --extra 0xF600 --extra 0xF7C0
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
if(DEFINED EXPECT_SUCCESS)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the check rejected a good image (rc ${rc}): ${err}")
  endif()
  return()
endif()
if(rc EQUAL 0)
  message(FATAL_ERROR "the check accepted ${IMAGE}")
endif()
if(NOT err MATCHES "${EXPECT}")
  message(FATAL_ERROR "unexpected message: '${err}', expected to match '${EXPECT}'")
endif()
