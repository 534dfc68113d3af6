# Links a test program with the cubeb calls of the test helpers (CubebCalls.h): the function giving
# the process's libcubeb table is wrapped at the link (GNU ld --wrap), so the program's streams are
# started and stopped through a table that counts those calls.
include(${CMAKE_CURRENT_LIST_DIR}/LinkWrap.cmake)
function(gsr_wrap_cubeb_calls target)
  gsr_link_wrapped(${target} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/CubebCalls.cpp _ZN11LazyLibraryI14CubebFunctionsE3GetEP5Error)
endfunction()
