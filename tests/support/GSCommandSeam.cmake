# Links a test program with the tests' command target of the GS thread (GSCommandSeam.cpp): a test
# watches the commands the GS thread executes through GSCommandSeam.h.
function(gsr_link_gs_commands target)
  set(_source ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/GSCommandSeam.cpp)
  target_sources(${target} PRIVATE ${_source})
  # Its file-local names stay out of the test files' batches.
  set_source_files_properties(${_source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
