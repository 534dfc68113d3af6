# Run after a test executable is linked: lists its test suites and writes one CTest entry per suite
# (the suite's tests run in one process, so what a suite sets up once is set up once).
# Input: EXE (the executable), NAME (prefix of the entries), OUT (the file to write).
execute_process(COMMAND "${EXE}" --gtest_list_tests
  OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc TIMEOUT 60)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${EXE} failed (${_rc}):\n${_out}\n${_err}")
endif()
# Suite lines start in the first column ("Suite." or "Prefix/Suite.  # TypeParam = ..."); the
# tests below them are indented.
string(REGEX MATCHALL "\n[^ \n][^\n]*" _lines "\n${_out}")
set(_content "")
set(_count 0)
foreach(_line IN LISTS _lines)
  if(_line MATCHES "^\n([^ .#]+)\\.")
    set(_suite "${CMAKE_MATCH_1}")
    string(APPEND _content
      "add_test([=[${NAME}.${_suite}]=] [=[${EXE}]=] [=[--gtest_filter=${_suite}.*]=])\n"
      "gsr_suite_properties([=[${NAME}.${_suite}]=])\n")
    math(EXPR _count "${_count} + 1")
  endif()
endforeach()
if(_count EQUAL 0)
  message(FATAL_ERROR "${EXE} lists no test suite")
endif()
file(WRITE "${OUT}.tmp" "${_content}")
file(RENAME "${OUT}.tmp" "${OUT}")
