// The dump replayer as the tests that step it by hand drive it: its running flag (kept in
// GSDumpReplayer::Internal, shared by the dump and the live replay), set as ReplayerExecute sets it
// before its loop; and packets that no dump reader accepts put in a loaded dump's place, read by the
// replayer's own step (TestDumpReplayerPackets.cpp wraps the packet list's reads at the link of the
// programs that call gsr_wrap_dump_packets).
#pragma once

#include "core/GSDumpFile.h"
#include "core/VM/GSDumpReplayer.h"

#include <cstddef>

namespace TestDumpReplayer
{
	inline void SetRunning(bool running)
	{
		GSDumpReplayer::Internal::s_running.store(running, std::memory_order_release);
	}

	// While it lives, packet `index` of a dump's packet list reads as `packet` outside the reader
	// (whose own checks it never passed). The packet's data must hold its length in bytes. One at a
	// time.
	class SubstitutePacket
	{
	public:
		SubstitutePacket(size_t index, const GSDumpPacket& packet);
		~SubstitutePacket();
		SubstitutePacket(const SubstitutePacket&) = delete;
		SubstitutePacket& operator=(const SubstitutePacket&) = delete;
	};
} // namespace TestDumpReplayer
