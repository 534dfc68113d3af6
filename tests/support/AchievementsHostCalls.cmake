# Links a test program with the achievements module's host calls of the tests (AchievementsHostCalls.h):
# the GS thread's task hand-offs and the host's sound player are wrapped at the link (GNU ld --wrap),
# so the program's calls to them go through AchievementsHostCalls.cpp. A program that wraps
# MTGS::QueueOnGSThread otherwise (WorkerCalls.cmake) cannot take this seam too.
include(${CMAKE_CURRENT_LIST_DIR}/LinkWrap.cmake)
function(gsr_wrap_achievements_host_calls target)
  gsr_link_wrapped(${target} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/AchievementsHostCalls.cpp
    _ZN4MTGS13RunOnGSThreadESt8functionIFvvEE
    _ZN4MTGS15QueueOnGSThreadESt8functionIFvvEE
    _ZN7HostSys14PlaySoundAsyncEPKc)
endfunction()
