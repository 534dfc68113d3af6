// Pad: the emulated controllers and their settings. Stand-in: only the binding clean-up the runner
// calls exists; there are no controller types, bindings or emulated pads.
#pragma once

#include <cstdint>

class SettingsInterface;

namespace Pad
{
	// Deletes, in section "Pad<port + 1>", every binding key of the controller type configured there.
	void ClearPortBindings(SettingsInterface& si, uint32_t port);
} // namespace Pad
