# Links a test program with the wall clock of the test helpers (WallClock.h): the C library's time()
# is wrapped at the link (GNU ld --wrap), so the program's calls to it read that clock.
function(gsr_wrap_wall_clock target)
  set(_source ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/WallClock.cpp)
  target_sources(${target} PRIVATE ${_source})
  # Its extern "C" definitions stay out of the test files' batches.
  set_source_files_properties(${_source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_link_options(${target} PRIVATE "LINKER:--wrap=time")
endfunction()
