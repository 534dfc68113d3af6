// Set-up of gs_sw_tests before any test: the code generators read the processor record, so it is
// filled (with the override variables) as the program does at start-up.
#include "core/GS/GSCpuFeatures.h"

namespace
{
	const bool s_cpu_features_ready = (CpuFeatures::InitializeForProcess(), true);
} // namespace
