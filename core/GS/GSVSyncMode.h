// How presentation waits for the display: vocabulary shared by the GS thread, the GS entry points
// and the device layer.
#pragma once

#include <cstdint>

enum class GSVSyncMode : uint8_t
{
	Disabled = 0,
	FIFO = 1, // wait for vertical blank
	Mailbox = 2, // non-blocking
};
