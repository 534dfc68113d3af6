# Links a test program with the wall clock of the test helpers (WallClock.h): the C library's time()
# is wrapped at the link (GNU ld --wrap), so the program's calls to it read that clock.
include(${CMAKE_CURRENT_LIST_DIR}/LinkWrap.cmake)
function(gsr_wrap_wall_clock target)
  gsr_link_wrapped(${target} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/WallClock.cpp time)
endfunction()
