// GSDumpPacketList::operator[], wrapped (TestDumpReplayer.h).
#include "tests/support/TestDumpReplayer.h"

#include <atomic>
#include <cstdlib>

namespace
{
	// The index and packet are written only while this is false, and read by the wrapper only
	// after it has seen true.
	std::atomic<bool> s_active{false};
	size_t s_index = 0;
	GSDumpPacket s_packet;
} // namespace

extern "C" GSDumpPacket __real__ZNK16GSDumpPacketListixEm(const GSDumpPacketList* self, size_t index);

extern "C" GSDumpPacket __wrap__ZNK16GSDumpPacketListixEm(const GSDumpPacketList* self, size_t index)
{
	// The acquire pairs with the constructor's release store, so the index compared here is the
	// one just set.
	if (s_active.load(std::memory_order_acquire) && index == s_index)
		return s_packet;
	return __real__ZNK16GSDumpPacketListixEm(self, index);
}

TestDumpReplayer::SubstitutePacket::SubstitutePacket(size_t index, const GSDumpPacket& packet)
{
	if (s_active.load(std::memory_order_relaxed))
		std::abort(); // one at a time
	s_index = index;
	s_packet = packet;
	// Stored last, so that no reader sees a half-written packet.
	s_active.store(true, std::memory_order_release);
}

TestDumpReplayer::SubstitutePacket::~SubstitutePacket()
{
	s_active.store(false, std::memory_order_release);
}
