// GIF path buffers. Stand-in: only the buffer handling the dump replayer relies on; no tag parsing,
// path arbitration or GIF registers.

#include "core/GifUnit.h"

#include "common/Console.h"
#include "core/SaveStateBase.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>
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

namespace
{
	// A path's block in the save state; fields the parser owns are kept as zero until it exists.
	struct GifPathStateBlock
	{
		int32_t readAmount;
		uint32_t pad0;
		uint64_t bufferAddress; // meaningless in the file
		uint32_t bufferSize;
		uint32_t bufferLimit;
		uint32_t curSize;
		uint32_t curOffset;
		uint32_t dmaRewind;
		uint8_t tag[16];
		uint32_t nLoop;
		uint32_t nRegs;
		uint32_t nRegIdx;
		uint32_t len;
		uint32_t cycles;
		uint8_t regs[16];
		uint8_t hasAD;
		uint8_t isValid;
		uint8_t pad1[2];
		GSPacket gsPack;
		uint32_t index;
		uint32_t state;
		uint32_t pad2;
	};
	static_assert(sizeof(GifPathStateBlock) == 120);
	static_assert(offsetof(GifPathStateBlock, tag) == 36);
	static_assert(offsetof(GifPathStateBlock, regs) == 72);
	static_assert(offsetof(GifPathStateBlock, gsPack) == 92);
	static_assert(offsetof(GifPathStateBlock, state) == 112);

	struct GifUnitStateHeader
	{
		uint8_t mtvu;
		uint32_t gifStat;
		uint32_t signalData[2];
		uint8_t signalQueued;
		uint8_t finishFired;
		uint8_t finishPending;
		uint32_t lastTransferType;
	};

	// Whether a loaded path block describes a state that fits the path buffer.
	bool PathBlockFits(const GifPathStateBlock& b)
	{
		const uint64_t pack_end = static_cast<uint64_t>(b.gsPack.offset) + b.gsPack.size;
		return b.curSize <= GifPath::BUFFER_SIZE && b.curOffset <= b.curSize && b.nRegs <= 16 &&
			   b.nRegIdx < 16 && b.gsPack.size <= b.curOffset && pack_end <= b.curSize;
	}
} // namespace

bool GifUnit::Freeze(SaveStateBase& state)
{
	if (!state.FreezeTag("Gif Unit"))
		return false;

	// GIF_STAT, the queued signal and FINISH join the section with the GIF registers.
	GifUnitStateHeader header = {};
	state.Freeze(header.mtvu);
	state.Freeze(header.gifStat);
	state.FreezeMem(header.signalData, sizeof(header.signalData));
	uint8_t signal_pad[4] = {header.signalQueued};
	state.FreezeMem(signal_pad, sizeof(signal_pad));
	state.Freeze(header.finishFired);
	state.Freeze(header.finishPending);
	state.Freeze(header.lastTransferType);

	if (state.IsSaving())
	{
		for (GifPath& path : gifPath)
		{
			if (path.index != 0)
				path.RealignPacket();
			uint32_t mtvu_packets = 0;
			GifPathStateBlock block = {};
			block.readAmount = path.readAmount.load(std::memory_order_acquire);
			block.bufferAddress = reinterpret_cast<uintptr_t>(path.GetBuffer());
			block.bufferSize = GifPath::BUFFER_SIZE;
			block.bufferLimit = GifPath::BUFFER_LIMIT;
			block.curSize = path.curSize;
			block.curOffset = path.curOffset;
			block.gsPack = path.gsPack;
			block.index = path.index;
			state.Freeze(mtvu_packets);
			state.FreezeMem(&block, sizeof(block));
			state.FreezeMem(const_cast<uint8_t*>(path.GetBuffer()), path.curSize);
		}
		return state.IsOkay();
	}

	// Loading: read and check everything before anything is applied.
	GifPathStateBlock blocks[3];
	std::vector<uint8_t> contents[3];
	for (int i = 0; i < 3; i++)
	{
		uint32_t mtvu_packets = 0;
		state.Freeze(mtvu_packets);
		if (!state.FreezeMem(&blocks[i], sizeof(blocks[i])))
			return false;
		if (!PathBlockFits(blocks[i]))
		{
			Console::Error("Gif Unit: the saved state of PATH%d does not fit its buffer (size %u, offset %u).", i + 1,
				blocks[i].curSize, blocks[i].curOffset);
			state.SetError();
			return false;
		}
		contents[i].resize(blocks[i].curSize);
		if (!state.FreezeMem(contents[i].data(), contents[i].size()))
			return false;
	}

	for (int i = 0; i < 3; i++)
	{
		GifPath& path = gifPath[i];
		if (!contents[i].empty())
			std::memcpy(path.m_buffer.get(), contents[i].data(), contents[i].size());
		path.curSize = blocks[i].curSize;
		path.curOffset = blocks[i].curOffset;
		path.gsPack = blocks[i].gsPack;
		path.gsPack.readAmount = 0;
		path.readAmount.store(0, std::memory_order_release);
	}
	return true;
}
