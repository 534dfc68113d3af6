// The process-wide patch state shared by the loader and the application passes. CPU thread only.
#pragma once

#include "core/Patch/Patch.h"

#include <optional>
#include <string>
#include <vector>

namespace Patch::State
{
	// The active command list: references to commands of enabled groups, each group preceded by a
	// null separator.
	std::vector<const PatchCommand*>& ActiveCommands();
	std::vector<DynamicPatch>& ActiveDynamicPatches();
	std::vector<DynamicPatch>& GameDBDynamicPatches();
} // namespace Patch::State
