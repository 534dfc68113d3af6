// The commands the GS thread executes, as a test sees them: the GS entry points the GS thread calls
// for the ring's commands, the crash note it writes for each packet command it takes
// (GSCrashNotes::SetCommand) and MTGS::RunOnGSThread are wrapped at the link (GNU ld --wrap) of a
// program linked with GSCommandSeam.cmake, and each wrapper tells the observer, on the GS thread,
// what was executed. Calls from inside the object file that defines a function are not seen: the
// functions MTGS posts for its own calls (window, settings, renderer switches) do not show.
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
	// - Vsync: 17, 0, 0; the payload is the ring's VSYNC payload (MTGS::VSYNC_PAYLOAD_SIZE bytes) as
	//   the GS saw it: the first 240 bytes of its privileged registers, CSR, IMR (low 32 bits each),
	//   SIGLBLID, then the registers-written flag in 16 bytes.
	// - Freeze: the action, the state block's address (low, high 32 bits); freeze_result points at
	//   the GS's result, which the observer may replace (the GS thread hands on the replacement).
	// - Reset: 1 for a hardware reset; SoftReset: the paths' mask; InitAndReadFIFO: the quadwords
	//   and the buffer's address (low, high).
	// - AsyncCall: 0, 0, 0; a function the CPU thread posted while the GS was open, seen before it
	//   runs (only while an observer was set when it was posted).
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
	// the function runs). Null removes it; setting waits for a call in progress to return.
	using Observer = std::function<void(const Command& command)>;
	void SetObserver(Observer observer);
} // namespace GSCommandSeam
