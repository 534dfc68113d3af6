# The symbol-table library's tests. Beside hand-built byte streams they read small programs built
# here for the console's processor (tests/ccc/programs), compared with what readelf, addr2line and
# the debugger read from them.
find_program(GSR_MIPSEL_GCC mipsel-linux-gnu-gcc)
find_program(GSR_MIPSEL_LD mipsel-linux-gnu-ld)
find_program(GSR_MIPSEL_READELF mipsel-linux-gnu-readelf)
find_program(GSR_MIPSEL_AS mipsel-linux-gnu-as)
find_program(GSR_MIPSEL_ADDR2LINE mipsel-linux-gnu-addr2line)
find_program(GSR_GDB_MULTIARCH gdb-multiarch)
set(_ccc_programs_dir ${CMAKE_CURRENT_BINARY_DIR}/ccc-programs)
set(_ccc_programs)
if(GSR_MIPSEL_GCC AND GSR_MIPSEL_LD AND GSR_MIPSEL_READELF)
  set(_ccc_program_sources ${CMAKE_CURRENT_SOURCE_DIR}/ccc/programs/symbols.c ${CMAKE_CURRENT_SOURCE_DIR}/ccc/programs/helpers.c)
  set(_ccc_program ${_ccc_programs_dir}/symbols.elf)
  add_custom_command(OUTPUT ${_ccc_program}
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/ccc/programs/build-program.sh ${GSR_MIPSEL_GCC} ${GSR_MIPSEL_LD}
      ${_ccc_program} ${_ccc_program_sources}
    DEPENDS ${_ccc_program_sources} ${CMAKE_CURRENT_SOURCE_DIR}/ccc/programs/build-program.sh
    COMMENT "Building the symbol-table tests' program for the console's processor")
  list(APPEND _ccc_programs ${_ccc_program})
  # Two C files with STABS in an .mdebug section, for the .mdebug importer (the debugger is the oracle).
  if(GSR_MIPSEL_AS)
    set(_ccc_stabs_dir ${CMAKE_CURRENT_SOURCE_DIR}/ccc/programs/stabs)
    set(_ccc_stabs_sources ${_ccc_stabs_dir}/stabs_main.c ${_ccc_stabs_dir}/stabs_other.c)
    set(_ccc_stabs_program ${_ccc_programs_dir}/stabs.elf)
    add_custom_command(OUTPUT ${_ccc_stabs_program}
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/ccc/programs/build-stabs-program.sh ${GSR_MIPSEL_GCC} ${GSR_MIPSEL_AS}
        ${GSR_MIPSEL_LD} ${_ccc_stabs_program} ${_ccc_stabs_sources}
      DEPENDS ${_ccc_stabs_sources} ${_ccc_stabs_dir}/shared.h ${_ccc_stabs_dir}/step.inc
        ${CMAKE_CURRENT_SOURCE_DIR}/ccc/programs/build-stabs-program.sh
      COMMENT "Building the symbol-table tests' STABS program for the console's processor")
    list(APPEND _ccc_programs ${_ccc_stabs_program})
  endif()
else()
  message(WARNING "mipsel-linux-gnu-gcc, -ld or -readelf not found: the symbol-table tests skip the built programs (scripts/install-deps.sh installs them)")
endif()
add_custom_target(ccc_test_programs DEPENDS ${_ccc_programs})
# The library draws nothing, so zlib (for the test support's PNG reader, which an optimised link may
# pull in for a shared inline function) is named here.
find_package(ZLIB REQUIRED)
gsr_add_tests(ccc_tests ccc DEPS ccc ZLIB::ZLIB THREADED SymbolHandleThreads_tests.cpp SymbolGuardianThreads_tests.cpp)
if(NOT TARGET ccc_tests)
  return()
endif()
add_dependencies(ccc_tests ccc_test_programs)
target_compile_definitions(ccc_tests PRIVATE GSR_CCC_PROGRAMS_DIR="${_ccc_programs_dir}"
  GSR_MIPSEL_READELF="${GSR_MIPSEL_READELF}" GSR_MIPSEL_ADDR2LINE="${GSR_MIPSEL_ADDR2LINE}"
  GSR_GDB_MULTIARCH="${GSR_GDB_MULTIARCH}")
