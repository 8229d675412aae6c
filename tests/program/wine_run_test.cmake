# cmake -DRUN=... -P wine_run_test.cmake
#
# RUN starts wine_run_probe as the Windows build starts every test program
# (cmake/wine_run.sh): each way the probe ends must give the verdict beside
# it, whatever exit code Wine gave.
# expect_run(HOW CLOSING EXPECTED_CODE EXPECTED_LINE)
function(expect_run how closing code line)
  if(closing)
    set(ENV{OSTREVANE_TEST_CLOSING_LINE} "${closing}")
  else()
    unset(ENV{OSTREVANE_TEST_CLOSING_LINE})
  endif()
  execute_process(COMMAND "${RUN}" ${how} RESULT_VARIABLE _code OUTPUT_VARIABLE _out ERROR_VARIABLE _err
                  TIMEOUT 120)
  set(_ok TRUE)
  if(NOT _code STREQUAL code)
    set(_ok FALSE)
  endif()
  if(line AND NOT _err MATCHES "${line}")
    set(_ok FALSE)
  endif()
  if(NOT line AND _err MATCHES "wine_run: ")
    set(_ok FALSE)
  endif()
  if(NOT _ok)
    string(REGEX MATCH "wine_run: [^\n]*" _said "${_err}")
    message(SEND_ERROR "'${how}' (closing line '${closing}'): exit code ${_code}, expected ${code}; said '${_said}'")
  endif()
endfunction()

expect_run(passed "" 0 "")
expect_run(closing "all checks passed" 0 "")
expect_run(failed "" 3 "")
expect_run(crash "" 1 "wine_run: [^\n]* crashed \\(exit code [0-9]+\\): Unhandled page fault")
expect_run(unclosed "" 1 "wine_run: [^\n]* ended without GoogleTest's closing line")
expect_run(passed "all checks passed" 1 "wine_run: [^\n]* ended without its closing line \\(all checks passed\\)")

# A listing that crashed once is made again, and only the second is passed
# on; one that crashes each time fails.
get_filename_component(_marker "${RUN}" DIRECTORY)
set(_marker "${_marker}/wine_run_probe.listed")
file(REMOVE "${_marker}")
unset(ENV{OSTREVANE_TEST_CLOSING_LINE})
execute_process(COMMAND "${RUN}" --gtest_list_tests "Z:${_marker}" RESULT_VARIABLE _code OUTPUT_VARIABLE _out
                ERROR_VARIABLE _err TIMEOUT 120)
string(REGEX MATCHALL "Probe\\." _lists "${_out}")
list(LENGTH _lists _count)
if(NOT _code EQUAL 0 OR NOT _count EQUAL 1 OR _out MATCHES "Unhandled")
  message(SEND_ERROR "a listing that crashed once: exit code ${_code}, ${_count} lists in its output")
endif()
file(REMOVE "${_marker}")
# In a folder that is not there, the file is never made.
execute_process(COMMAND "${RUN}" --gtest_list_tests "Z:${_marker}.absent/file" RESULT_VARIABLE _code
                OUTPUT_QUIET ERROR_VARIABLE _err TIMEOUT 120)
if(NOT _code EQUAL 1 OR NOT _err MATCHES "wine_run: [^\n]* crashed")
  message(SEND_ERROR "a listing that crashes each time: exit code ${_code}")
endif()
