# Links a test program with the failing-call wrappers (FailingCalls.h) of the calls named, each
# wrapped at the link (GNU ld --wrap): the program's calls to the C library's function from other
# object files reach the wrapper first. Calls: MapSharedMemory, AlignedAlloc, MapMemory.
include(${CMAKE_CURRENT_LIST_DIR}/LinkWrap.cmake)
function(gsr_wrap_failing_calls target)
  # The shared mappings are mmap calls too: both calls share the wrapper of mmap and mremap.
  set(_wrapper_MapSharedMemory MapMemory)
  set(_wrapper_AlignedAlloc AlignedAlloc)
  set(_wrapper_MapMemory MapMemory)
  set(_symbols_AlignedAlloc aligned_alloc)
  set(_symbols_MapMemory mmap mremap)
  gsr_link_wrapped(${target} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/FailingCalls.cpp)
  set(_wrappers "")
  foreach(_call ${ARGN})
    if(NOT DEFINED _wrapper_${_call})
      message(FATAL_ERROR "gsr_wrap_failing_calls: no call ${_call}")
    endif()
    list(APPEND _wrappers ${_wrapper_${_call}})
  endforeach()
  list(REMOVE_DUPLICATES _wrappers)
  foreach(_wrapper ${_wrappers})
    gsr_link_wrapped(${target} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/FailingCalls${_wrapper}.cpp ${_symbols_${_wrapper}})
  endforeach()
endfunction()
