# Links a test program with the memory-card layer's seams of the tests (McdSlots.cpp): card presence,
# the change-detection value and the eject of all cards are wrapped at the link (GNU ld --wrap), so a
# test puts cards of its own in front of the card protocol through McdSlots.h.
include(${CMAKE_CURRENT_LIST_DIR}/LinkWrap.cmake)
function(gsr_wrap_mcd_slots target)
  gsr_link_wrapped(${target} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/McdSlots.cpp
    _Z17FileMcd_IsPresentjj
    _Z14FileMcd_GetCRCjj
    _ZN9AutoEject6SetAllEv)
endfunction()
