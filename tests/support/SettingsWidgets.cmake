# Links a test program with the widgets its settings tests give the full-screen menus
# (SettingsWidgets.h): the menus' rows, dialog openers and toasts and the input binding row reach an
# installed table, or the widget library.
function(gsr_link_settings_widgets target)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/SettingsWidgets.cpp)
endfunction()
