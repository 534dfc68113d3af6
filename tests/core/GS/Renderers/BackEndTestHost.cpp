// The host program's hooks for gs_backends_tests: the libraries below the factory reach the same
// hooks as in gs_tests, so the GS tests' host is used as it stands.
#include "tests/core/GS/GSTestHost.cpp"
