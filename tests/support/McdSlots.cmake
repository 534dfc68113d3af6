# Links a test program with the memory-card layer's seams of the tests (McdSlots.cpp): card presence,
# the change-detection value and the eject of all cards are wrapped at the link (GNU ld --wrap), so a
# test puts cards of its own in front of the card protocol through McdSlots.h.
function(gsr_wrap_mcd_slots target)
  set(_source ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/McdSlots.cpp)
  target_sources(${target} PRIVATE ${_source})
  # Its extern "C" definitions stay out of the test files' batches.
  set_source_files_properties(${_source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_link_options(${target} PRIVATE
    "LINKER:--wrap=_Z17FileMcd_IsPresentjj"
    "LINKER:--wrap=_Z14FileMcd_GetCRCjj"
    "LINKER:--wrap=_ZN9AutoEject6SetAllEv")
endfunction()
