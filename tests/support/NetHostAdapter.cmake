# Links a test program with the network's host adapter of the tests (NetHostAdapter.cpp): the
# adapter InitNet starts on is wrapped at the link (GNU ld --wrap), so a test starts the network on
# an adapter of its own through NetTestSeams.h.
function(gsr_wrap_net_host_adapter target)
  set(_source ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/NetHostAdapter.cpp)
  target_sources(${target} PRIVATE ${_source})
  # Its extern "C" definitions stay out of the test files' batches.
  set_source_files_properties(${_source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_link_options(${target} PRIVATE "LINKER:--wrap=_Z13GetNetAdapterv")
endfunction()
