// The commands the GS thread executes, as a test sees them: setting an observer installs the tests'
// own command target as the GS thread's (MTGS::SetCommandTarget), which hands each command on to the
// GS entry points (GSCommandTarget::EntryPoints) and then tells the observer, on the GS thread, what
// was executed. Removing the observer installs the entry points again, as the VM manager does.
#pragma once

#include "core/GS/MTGS.h"

#include <cstdint>
#include <functional>
#include <span>

namespace GSCommandSeam
{
	// One command as the GS thread executed it, told from what it handed the GS:
	// - GSPacket, MTVUGSPacket, LiveGSPacket: data0 the packet's offset in its path's buffer
	//   (0xFFFFFFFF: a packet without data), data1 its size, data2 the path (0-2); the payload is the
	//   bytes the GS took, none when it took none (no data, or a packet outside the buffer).
	// - Vsync: the payload's entries (17), 0, 0; the payload is the ring's VSYNC payload as the GS
	//   thread took it (an MTGS::VsyncPayload, MTGS::VSYNC_PAYLOAD_SIZE bytes).
	// - Freeze: the action, the state block's address (low, high 32 bits); freeze_result points at
	//   the GS's result, which the observer may replace (the GS thread hands on the replacement).
	// - Reset: 1 for a hardware reset; SoftReset: the paths' mask; InitAndReadFIFO: the quadwords
	//   and the buffer's address (low, high).
	// - AsyncCall: 0, 0, 0; a function posted with MTGS::RunOnGSThread, seen before it runs.
	struct Command
	{
		MTGS::RingCommandType type;
		uint32_t data0 = 0;
		uint32_t data1 = 0;
		uint32_t data2 = 0;
		std::span<const uint8_t> payload;
		int32_t* freeze_result = nullptr;
	};

	// Called on the GS thread for each command it executes, after the GS has (for AsyncCall: before
	// the function runs). Null removes it; setting waits for a call in progress to return. The GS
	// thread executes with the tests' target from its next command on.
	using Observer = std::function<void(const Command& command)>;
	void SetObserver(Observer observer);
} // namespace GSCommandSeam
