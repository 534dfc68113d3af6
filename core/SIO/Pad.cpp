// Controller settings. Stand-in: without controller types there are no binding keys to delete.

#include "core/SIO/Pad.h"

void Pad::ClearPortBindings(SettingsInterface& si, uint32_t port)
{
	// No controller types (and so no binding keys) exist yet: there is nothing to delete.
}
