# Links a test program with the failing-call wrappers (FailingCalls.h) of the calls named, each
# wrapped at the link (GNU ld --wrap): the program's calls to it from other object files reach the
# wrapper first. Calls: MapSharedMemory, AlignedAlloc, MapMemory.
function(gsr_wrap_failing_calls target)
  set(_symbol_MapSharedMemory _ZN10HostMemory17MapSharedMemoryAtEimPvm)
  set(_symbol_AlignedAlloc aligned_alloc)
  set(_symbol_MapMemory mmap mremap)
  set(_sources ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/FailingCalls.cpp)
  foreach(_call ${ARGN})
    if(NOT DEFINED _symbol_${_call})
      message(FATAL_ERROR "gsr_wrap_failing_calls: no call ${_call}")
    endif()
    list(APPEND _sources ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/FailingCalls${_call}.cpp)
    foreach(_symbol ${_symbol_${_call}})
      target_link_options(${target} PRIVATE "LINKER:--wrap=${_symbol}")
    endforeach()
  endforeach()
  target_sources(${target} PRIVATE ${_sources})
  # Their extern "C" definitions stay out of the test files' batches.
  set_source_files_properties(${_sources} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# Links a test program with the packet substitution of TestDumpReplayer.h: the program's reads of a
# dump's packet list (GSDumpPacketList::operator[]) from other object files than the reader's go
# through it.
function(gsr_wrap_dump_packets target)
  set(_source ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/TestDumpReplayerPackets.cpp)
  target_sources(${target} PRIVATE ${_source})
  set_source_files_properties(${_source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_link_options(${target} PRIVATE "LINKER:--wrap=_ZNK16GSDumpPacketListixEm")
endfunction()
