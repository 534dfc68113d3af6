# Links a test program with the VIF's GIF seams of the tests (VifGifSeams.cpp): VIF1's DIRECT data
# and the GIF path query are wrapped at the link (GNU ld --wrap), so a test watches or refuses them
# through VifGifSeams.h.
function(gsr_wrap_vif_gif target)
  set(_source ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/VifGifSeams.cpp)
  target_sources(${target} PRIVATE ${_source})
  # Its extern "C" definitions stay out of the test files' batches.
  set_source_files_properties(${_source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_link_options(${target} PRIVATE
    "LINKER:--wrap=_Z17vif1DirectToPath2PKhjb"
    "LINKER:--wrap=_Z14vifGifPathBusyj")
endfunction()
