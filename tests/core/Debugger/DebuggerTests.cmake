# The function scanner's tests also read a small program built here for the console's processor
# (tests/core/Debugger/programs, with the symbol-table tests' build script), compared with the symbol
# table readelf lists. CccTests.cmake, included before, finds the tools; the debugger's test program
# is registered before this file is included.
set(_debugger_programs_dir ${CMAKE_CURRENT_BINARY_DIR}/debugger-programs)
set(_debugger_programs)
if(GSR_MIPSEL_GCC AND GSR_MIPSEL_LD AND GSR_MIPSEL_READELF)
  set(_debugger_scan_sources ${CMAKE_CURRENT_SOURCE_DIR}/core/Debugger/programs/scan_main.c
    ${CMAKE_CURRENT_SOURCE_DIR}/core/Debugger/programs/scan_other.c)
  set(_debugger_scan_program ${_debugger_programs_dir}/scan.elf)
  add_custom_command(OUTPUT ${_debugger_scan_program}
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/ccc/programs/build-program.sh ${GSR_MIPSEL_GCC} ${GSR_MIPSEL_LD}
      ${_debugger_scan_program} ${_debugger_scan_sources}
    DEPENDS ${_debugger_scan_sources} ${CMAKE_CURRENT_SOURCE_DIR}/ccc/programs/build-program.sh
    COMMENT "Building the function scanner's test program for the console's processor")
  list(APPEND _debugger_programs ${_debugger_scan_program})
endif()
add_custom_target(debugger_test_programs DEPENDS ${_debugger_programs})
if(NOT TARGET debugger_tests)
  return()
endif()
add_dependencies(debugger_tests debugger_test_programs)
target_compile_definitions(debugger_tests PRIVATE GSR_DEBUGGER_PROGRAMS_DIR="${_debugger_programs_dir}"
  GSR_MIPSEL_READELF="${GSR_MIPSEL_READELF}")
