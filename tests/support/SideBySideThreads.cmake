# Links a test program with the side-by-side runs' thread limit of the test helpers
# (SideBySideThreads.h): Threading::RunSideBySide is wrapped at the link (GNU ld --wrap), so the
# program's calls to it go through SideBySideThreads.cpp.
include(${CMAKE_CURRENT_LIST_DIR}/LinkWrap.cmake)
function(gsr_wrap_side_by_side_threads target)
  gsr_link_wrapped(${target} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/SideBySideThreads.cpp
    _ZN9Threading13RunSideBySideEmjRKSt8functionIFvmEE)
endfunction()
