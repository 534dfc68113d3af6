# Links a test program with the failing-call wrappers (FailingCalls.h) of the calls named, each
# wrapped at the link (GNU ld --wrap): the program's calls to it from other object files reach the
# wrapper first. Calls: MapSharedMemory, AlignedAlloc, MapMemory.
include(${CMAKE_CURRENT_LIST_DIR}/LinkWrap.cmake)
function(gsr_wrap_failing_calls target)
  set(_symbol_MapSharedMemory _ZN10HostMemory17MapSharedMemoryAtEimPvm)
  set(_symbol_AlignedAlloc aligned_alloc)
  set(_symbol_MapMemory mmap mremap)
  gsr_link_wrapped(${target} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/FailingCalls.cpp)
  foreach(_call ${ARGN})
    if(NOT DEFINED _symbol_${_call})
      message(FATAL_ERROR "gsr_wrap_failing_calls: no call ${_call}")
    endif()
    gsr_link_wrapped(${target} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/FailingCalls${_call}.cpp ${_symbol_${_call}})
  endforeach()
endfunction()

# Links a test program with the packet substitution of TestDumpReplayer.h: the program's reads of a
# dump's packet list (GSDumpPacketList::operator[]) from other object files than the reader's go
# through it.
function(gsr_wrap_dump_packets target)
  gsr_link_wrapped(${target} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/TestDumpReplayerPackets.cpp _ZNK16GSDumpPacketListixEm)
endfunction()
