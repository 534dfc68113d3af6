// The host program's hooks for gs_sw_tests. The libraries below the software renderer reach the
// same hooks as in gs_tests, so the GS tests' host is used as it stands.
#include "tests/core/GS/GSTestHost.cpp"
