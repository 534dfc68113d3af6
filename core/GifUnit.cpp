// GIF path buffers. Stand-in: only the buffer handling the dump replayer relies on; no tag parsing,
// path arbitration or GIF registers.

#include "core/GifUnit.h"

#include "common/Console.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace
{
	constexpr std::align_val_t BUFFER_ALIGNMENT{16};

	GifGSThreadHooks s_gs_thread;

	void WaitGSWeak()
	{
		if (s_gs_thread.wait_gs_weak)
			s_gs_thread.wait_gs_weak();
	}
} // namespace

void GifSetGSThreadHooks(const GifGSThreadHooks& hooks)
{
	s_gs_thread = hooks;
}

GifUnit gifUnit;

void GifPath::AlignedDeleter::operator()(uint8_t* p) const
{
	::operator delete[](p, BUFFER_ALIGNMENT);
}

GifPath::GifPath(uint32_t path_index)
	: index(path_index)
	, m_buffer(static_cast<uint8_t*>(::operator new[](BUFFER_SIZE, BUFFER_ALIGNMENT)))
{
}

GifPath::~GifPath() = default;

bool GifPath::CopyPacketData(const uint8_t* data, uint32_t size)
{
	if (size == 0)
		return true;

	if (static_cast<uint64_t>(curSize) + size > BUFFER_SIZE)
		RealignPacket();

	// The buffer's unsent part plus the new bytes must fit, or the copy would run past its end.
	if (static_cast<uint64_t>(curSize) + size > BUFFER_SIZE)
	{
		Console::Error("GIF path %u: %u bytes do not fit into the path buffer (%u of %u bytes in use).", index + 1, size,
			curSize, BUFFER_SIZE);
		return false;
	}

	// While the GS thread still has to read bytes that the new data would overwrite, wait for it.
	for (;;)
	{
		const int64_t free_bytes = static_cast<int64_t>(curOffset) - gsPack.size - readAmount.load(std::memory_order_acquire) -
								   gsPack.readAmount;
		if (free_bytes >= 0 || free_bytes + BUFFER_LIMIT > static_cast<int64_t>(curSize) + size)
			break;
		WaitGSWeak();
	}

	std::memcpy(m_buffer.get() + curSize, data, size);
	curSize += size;
	return true;
}

void GifPath::RealignPacket()
{
	const uint32_t start = curOffset - gsPack.size;
	const uint32_t left = curSize - start;

	// The GS thread must have read the part of the buffer start that the move overwrites.
	while (static_cast<int64_t>(start) - (readAmount.load(std::memory_order_acquire) + gsPack.readAmount) <
		   static_cast<int64_t>(std::min(left, start)))
	{
		WaitGSWeak();
	}

	// The GS thread's read accounting runs up to the limit: the gap between the old start and the
	// limit is handed over as a packet without data.
	if (start < BUFFER_LIMIT && s_gs_thread.send_blank_packet)
		s_gs_thread.send_blank_packet(BUFFER_LIMIT - start, index);

	std::memmove(m_buffer.get(), m_buffer.get() + start, left);
	curSize -= start;
	curOffset = gsPack.size;
	gsPack.offset = 0;
}

void GifPath::Reset()
{
	readAmount.store(0, std::memory_order_release);
	curSize = 0;
	curOffset = 0;
	gsPack = GSPacket();
}

GifUnit::GifUnit()
	: gifPath{GifPath(0), GifPath(1), GifPath(2)}
{
}

void GifUnit::Reset()
{
	for (GifPath& path : gifPath)
		path.Reset();
}
