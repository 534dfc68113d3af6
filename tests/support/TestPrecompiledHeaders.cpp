// Compiled only for the precompiled headers it carries (tests/CMakeLists.txt: test_pch).
