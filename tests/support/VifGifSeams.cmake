# Links a test program with the VIF's GIF link of the tests (VifGifSeams.cpp): a fixture puts it in
# front of the GIF unit through VifGifSeams.h.
function(gsr_link_vif_gif target)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/VifGifSeams.cpp)
endfunction()
