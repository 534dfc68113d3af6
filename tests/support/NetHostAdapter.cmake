# Links a test program with the network's host adapter of the tests (NetHostAdapter.cpp): the
# adapter InitNet starts on is wrapped at the link (GNU ld --wrap), so a test starts the network on
# an adapter of its own through NetTestSeams.h.
include(${CMAKE_CURRENT_LIST_DIR}/LinkWrap.cmake)
function(gsr_wrap_net_host_adapter target)
  gsr_link_wrapped(${target} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/NetHostAdapter.cpp _Z13GetNetAdapterv)
endfunction()
