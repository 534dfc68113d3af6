# Links a test program with the component-call recorder (ComponentCalls.h): every function listed in
# ComponentCallTable.h is wrapped at the link (GNU ld --wrap), so the program's calls to it from
# other object files go through the recorder. The symbols are read from the table's lines.
function(gsr_wrap_component_calls target)
  set(_table ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ComponentCallTable.h)
  file(STRINGS ${_table} _lines REGEX "^GSR_WRAP_(VOID|RESULT)\\(")
  set(_options)
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "^GSR_WRAP_[A-Z]+\\(([A-Za-z0-9_]+),.*$" "\\1" _symbol "${_line}")
    list(APPEND _options "LINKER:--wrap=${_symbol}")
  endforeach()
  set(_source ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ComponentCalls.cpp)
  target_sources(${target} PRIVATE ${_source})
  # Its extern "C" definitions stay out of the test files' batches.
  set_source_files_properties(${_source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_link_options(${target} PRIVATE ${_options})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_table})
endfunction()
