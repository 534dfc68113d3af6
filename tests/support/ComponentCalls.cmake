# Links a test program with the component-call recorder (ComponentCalls.h): every function listed in
# ComponentCallTable.h is wrapped at the link (GNU ld --wrap), so the program's calls to it from
# other object files go through the recorder. The symbols are read from the table's lines.
include(${CMAKE_CURRENT_LIST_DIR}/LinkWrap.cmake)
function(gsr_wrap_component_calls target)
  set(_table ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ComponentCallTable.h)
  file(STRINGS ${_table} _lines REGEX "^GSR_WRAP_(VOID|RESULT)\\(")
  set(_symbols)
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "^GSR_WRAP_[A-Z]+\\(([A-Za-z0-9_]+),.*$" "\\1" _symbol "${_line}")
    list(APPEND _symbols ${_symbol})
  endforeach()
  gsr_link_wrapped(${target} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ComponentCalls.cpp ${_symbols})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_table})
endfunction()
