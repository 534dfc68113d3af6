# Links a test program with the VIF's GIF seams of the tests (VifGifSeams.cpp): VIF1's DIRECT data
# and the GIF path query are wrapped at the link (GNU ld --wrap), so a test watches or refuses them
# through VifGifSeams.h.
include(${CMAKE_CURRENT_LIST_DIR}/LinkWrap.cmake)
function(gsr_wrap_vif_gif target)
  gsr_link_wrapped(${target} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/VifGifSeams.cpp
    _Z17vif1DirectToPath2PKhjb
    _Z14vifGifPathBusyj)
endfunction()
