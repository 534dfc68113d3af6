// The multitap side of SIO2, in its least form: each console port addresses multitap slot 0, and a
// multitap transfer is answered with 0xFF for every byte (no multitap answers yet).
#pragma once

#include <cstdint>

class Sio2;

namespace MultitapProtocol
{
	// Whether the configuration puts a multitap on the console port (0-1).
	bool IsEnabled(uint32_t port);
	// The multitap slot (0-3) that pad and card transfers on the port address.
	uint32_t GetCurrentSlot(uint32_t port);
	// Answers the rest of a multitap transfer (its device byte already taken) into the data-out FIFO.
	void SendToMultitap(uint32_t port, Sio2& sio2);
} // namespace MultitapProtocol
