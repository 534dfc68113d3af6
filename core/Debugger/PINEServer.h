// PINEServer: lets one outside tool at a time drive the emulator over a TCP connection on the
// loop-back interface, speaking the protocol of PINEProtocol.h.
//
// One process-wide server: a socket listening on 127.0.0.1 at the port called the slot, and the
// "PINE Server" thread, which accepts one client after the other and serves each until it
// disconnects or stalls in the middle of a request (further clients wait in the listen backlog).
// Requests are read by their size field; bytes that arrive after a complete request start the next
// one. A size field below 4 or above MAX_IPC_SIZE ends the connection.
//
// The CPU thread starts and stops the server (Initialize, Deinitialize, IsInitialized, GetSlot);
// the server thread only reads and writes EE memory and queues save-state work back to the CPU
// thread.
#pragma once

#include "core/Debugger/PINEProtocol.h"

#include <cstdint>

namespace PINEServer
{
	// The slot used when the settings name none.
	constexpr int32_t DEFAULT_SLOT = 28011;
	// How long a client that stopped in the middle of a request may hold the server: with no byte of
	// the rest for this long it is disconnected, and the next client is served.
	constexpr uint32_t DEFAULT_STALL_TIMEOUT_MS = 5000;

	// Starts listening on 127.0.0.1:slot and the server thread; true when the thread runs. On
	// failure the reason goes to the console in red and the server is left stopped (the slot is
	// kept for GetSlot). Slots outside 1-65535 are refused. A client that sends nothing more of a
	// begun request for `stall_timeout_ms` is disconnected (a client between requests may wait as
	// long as it likes).
	bool Initialize(int32_t slot, uint32_t stall_timeout_ms = DEFAULT_STALL_TIMEOUT_MS);
	// Stops the server: the listening socket and a connected client's socket are shut down, the
	// server thread is joined. Safe when the server is not running. Never from the server thread.
	void Deinitialize();
	// True from a successful Initialize until Deinitialize.
	bool IsInitialized();
	// The slot given to the last Initialize (0 before any).
	int32_t GetSlot();
} // namespace PINEServer
