# The symbol importer's tests: a game built here for the console's processor (with the symbol-table
# tests' STABS recipe, so it has both an .mdebug and a .symtab section), imported on its own and in a
# VM booted from our own ROM with a disc image.
set(_importer_game_elf "")
if(GSR_MIPSEL_GCC AND GSR_MIPSEL_AS AND GSR_MIPSEL_LD)
  set(_importer_game_source ${CMAKE_CURRENT_SOURCE_DIR}/core/Debugger/Importer/programs/game.c)
  set(_importer_game_elf ${CMAKE_CURRENT_BINARY_DIR}/symbol-importer-programs/game.elf)
  add_custom_command(OUTPUT ${_importer_game_elf}
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/ccc/programs/build-stabs-program.sh ${GSR_MIPSEL_GCC} ${GSR_MIPSEL_AS}
      ${GSR_MIPSEL_LD} ${_importer_game_elf} ${_importer_game_source}
    DEPENDS ${_importer_game_source} ${CMAKE_CURRENT_SOURCE_DIR}/ccc/programs/build-stabs-program.sh
    COMMENT "Building the symbol importer tests' game for the console's processor")
endif()
add_custom_target(symbol_importer_test_programs DEPENDS ${_importer_game_elf})
gsr_add_tests(symbol_importer_tests core/Debugger/Importer DEPS vm romimage_lib test_host test_host_vm test_host_resources NO_GPU
  THREADED SymbolImporterThreads_tests.cpp SymbolImporterVM_tests.cpp)
if(TARGET symbol_importer_tests)
  add_dependencies(symbol_importer_tests symbol_importer_test_programs)
  target_compile_definitions(symbol_importer_tests PRIVATE GSR_IMPORTER_GAME_ELF="${_importer_game_elf}")
endif()
