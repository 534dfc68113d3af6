# Links a test program with the worker-call seams (TestWorkerHost.h): the functions the full-screen UI's
# background workers call to reach the GS thread, start their threads and report their progress are
# wrapped at the link (GNU ld --wrap), so the program's calls to them go through TestWorkerHost.cpp.
include(${CMAKE_CURRENT_LIST_DIR}/LinkWrap.cmake)
function(gsr_wrap_worker_calls target)
  gsr_link_wrapped(${target} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/TestWorkerHost.cpp
    _ZN4MTGS15QueueOnGSThreadESt8functionIFvvEE
    _ZN9Threading6Thread5StartESt8functionIFvvEE
    _ZN15ImGuiFullscreen18OpenProgressDialogEPKcNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEiii
    _ZN15ImGuiFullscreen20UpdateProgressDialogEPKcNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEiii
    _ZN15ImGuiFullscreen19CloseProgressDialogEPKc)
endfunction()
