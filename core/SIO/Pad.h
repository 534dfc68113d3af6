// Pad: the emulated controllers and their settings. Only what the runner needs exists so far; the
// controllers' issue replaces this file.
#pragma once

#include <cstdint>

class SettingsInterface;

namespace Pad
{
	// Deletes, in section "Pad<port + 1>", every binding key of the controller type configured there.
	void ClearPortBindings(SettingsInterface& si, uint32_t port);
} // namespace Pad
