# Links a test program with the GS-command seam (GSCommandSeam.h): the GS entry points the GS thread
# calls for the ring's commands, its packet crash note and MTGS::RunOnGSThread are wrapped at the
# link (GNU ld --wrap), so the program's calls to them from other object files go through
# GSCommandSeam.cpp.
include(${CMAKE_CURRENT_LIST_DIR}/LinkWrap.cmake)
function(gsr_wrap_gs_commands target)
  gsr_link_wrapped(${target} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/GSCommandSeam.cpp
    _Z6GSopenRK9GSOptions14GSRendererTypeP12GSPrivRegSet11GSVSyncModebP5Error
    _Z7GSvsyncjb
    _Z8GSfreezejP12GSFreezeData
    _Z7GSresetb
    _Z14GSgifSoftResetj
    _Z13GSgifTransferPKhj
    _Z17GSgifTransferLivePKhj
    _Z17GSInitAndReadFIFOPhj
    _ZN12GSCrashNotes10SetCommandEjjjjPKvj
    _ZN4MTGS13RunOnGSThreadESt8functionIFvvEE)
endfunction()
