# Links a test program with the worker-call seams (WorkerCalls.h): the functions the full-screen UI's
# background workers call to reach the GS thread, start their threads and report their progress are
# wrapped at the link (GNU ld --wrap), so the program's calls to them go through WorkerCalls.cpp.
function(gsr_wrap_worker_calls target)
  set(_source ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/WorkerCalls.cpp)
  target_sources(${target} PRIVATE ${_source})
  # Its extern "C" definitions stay out of the test files' batches.
  set_source_files_properties(${_source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_link_options(${target} PRIVATE
    "LINKER:--wrap=_ZN4MTGS15QueueOnGSThreadESt8functionIFvvEE"
    "LINKER:--wrap=_ZN9Threading6Thread5StartESt8functionIFvvEE"
    "LINKER:--wrap=_ZN15ImGuiFullscreen18OpenProgressDialogEPKcNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEiii"
    "LINKER:--wrap=_ZN15ImGuiFullscreen20UpdateProgressDialogEPKcNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEiii"
    "LINKER:--wrap=_ZN15ImGuiFullscreen19CloseProgressDialogEPKc")
endfunction()
