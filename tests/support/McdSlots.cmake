# Links a test program with the tests' memory cards (McdSlots.cpp): a fixture puts cards of its own in
# front of the card protocol through McdSlots.h.
function(gsr_link_mcd_slots target)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/McdSlots.cpp)
endfunction()
