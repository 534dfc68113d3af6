# Links a test program with the Vulkan debug reports' counter of the test helpers (VKDebugReports.h):
# Console::Error is wrapped at the link (GNU ld --wrap), so the error lines the debug messenger's
# callback writes are counted on their way to the log.
include(${CMAKE_CURRENT_LIST_DIR}/LinkWrap.cmake)
function(gsr_wrap_vk_debug_reports target)
  gsr_link_wrapped(${target} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/VKDebugReports.cpp _ZN7Console5ErrorEPKcz)
endfunction()
