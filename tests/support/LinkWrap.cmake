# Links a test program with a seam of the test helpers: `source` defines __wrap_ functions (extern "C")
# for each symbol named after it, and the program's link wraps those symbols (GNU ld --wrap), so its
# calls to them from other object files reach the seam first.
include_guard(GLOBAL)
function(gsr_link_wrapped target source)
  target_sources(${target} PRIVATE ${source})
  # Its extern "C" definitions stay out of the test files' batches.
  set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  foreach(_symbol ${ARGN})
    target_link_options(${target} PRIVATE "LINKER:--wrap=${_symbol}")
  endforeach()
endfunction()
