// The host program's hooks for gs_sw_tests. The libraries below the software renderer reach the
// same hooks as in gs_tests, so the GS tests' host is used as it stands.
#include "tests/core/GS/GSTestHost.cpp"

#include "core/GS/GSCpuFeatures.h"

namespace
{
	// The code generators read the processor record: fill it (with the override variables) before
	// any test, as the program does at start-up.
	const bool s_cpu_features_ready = (CpuFeatures::InitializeForProcess(), true);
} // namespace
