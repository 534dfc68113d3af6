// The GIF unit: tag parsing per path, the arbitration of the GS bus, admission of transfers, the
// EE-side A+D registers, PATH1's packet queue and the unit's save-state section.

#include "core/GIF/GifUnit.h"

#include "common/Console.h"
#include "core/Config.h"
#include "core/GIF/GifDma.h"
#include "core/EEBus.h"
#include "core/SaveStateBase.h"
#include "core/Vu1Capture.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

namespace
{
	// Collects GIF packets for three paths in per-path buffers, parses their tags and hands the
	// results to the GS thread through installed hooks. TransferGSPacket admits or refuses data,
	// CopyPacketData stores it, and Execute alternates between parsing the active path and
	// choosing the next one in the order PATH1, PATH2, PATH3. The bus owner and the queue bits
	// live in GIF_STAT. With the VU1 thread in use, that thread parses PATH1 and passes its
	// packets on through a queue and a semaphore. A SIGNAL that arrives before the last one is
	// cleared is parked and blocks the unit.
	GifGSThreadHooks s_gs_thread;

	// Where the transfer registers go until the VIF points the unit at VIF1's record.
	struct OwnTransferMirror
	{
		uint64_t BITBLTBUF = 0;
		uint64_t TRXPOS = 0;
		uint64_t TRXREG = 0;
		uint32_t downloadSize = 0;
	};
	constinit OwnTransferMirror s_own_transfer;
	// Filled in before any dynamic initialisation runs. gifHandlerAD dereferences these pointers
	// without a check, so a mirror installed later must have all four set.
	constinit GifTransferMirror s_transfer{
		&s_own_transfer.BITBLTBUF, &s_own_transfer.TRXPOS, &s_own_transfer.TRXREG, &s_own_transfer.downloadSize};

	// GS privileged registers the unit reads and writes (offsets in the block).
	constexpr size_t CSR_OFFSET = 0x1000;
	constexpr size_t IMR_OFFSET = 0x1010;
	constexpr size_t SIGLBLID_OFFSET = 0x1080;
	constexpr uint64_t CSR_SIGNAL = 1u << 0;
	constexpr uint64_t CSR_FINISH = 1u << 1;
	constexpr uint64_t CSR_FIFO_MASK = 3u << 14;
	constexpr uint64_t CSR_FIFO_EMPTY = 1u << 14;
	constexpr uint64_t IMR_SIGMSK = 1u << 8;
	constexpr uint64_t IMR_FINISHMSK = 1u << 9;

	// VIF1_STAT.VGW: VIF1 waits for the GIF.
	constexpr uint32_t VIF1_STAT = 0x10003C00;
	constexpr uint32_t VIF1_STAT_VGW = 1u << 3;

	constexpr uint32_t TAG_SIZE = 16;
	constexpr uint8_t REG_AD = 0xE;

	// Without an installed register block a read gives 0 and SetPriv drops the write; code that
	// must also skip side effects, such as an interrupt, tests priv_regs itself.
	uint64_t GetPriv(size_t offset)
	{
		uint64_t value = 0;
		if (s_gs_thread.priv_regs)
			std::memcpy(&value, s_gs_thread.priv_regs + offset, sizeof(value));
		return value;
	}

	void SetPriv(size_t offset, uint64_t value)
	{
		if (s_gs_thread.priv_regs)
			std::memcpy(s_gs_thread.priv_regs + offset, &value, sizeof(value));
	}

	uint32_t& GifStat()
	{
		return eeBus().Hu32(GifReg::STAT);
	}

	// Returns at once when no hook is installed and reports no result, so its callers loop and
	// test readAmount again after each call.
	void WaitGSWeak(bool is_mtvu)
	{
		if (s_gs_thread.wait_gs_weak)
			s_gs_thread.wait_gs_weak(is_mtvu);
	}

	uint64_t Load64(const uint8_t* p)
	{
		uint64_t value;
		std::memcpy(&value, p, sizeof(value));
		return value;
	}

	// The GS interrupt: INTC bit 0.
	void RaiseGSIrq()
	{
		eeBus().RaiseIntc(0);
	}

	// Lets a VIF1 that waits for the GIF run again soon.
	void WakeVif1IfWaiting()
	{
		if ((eeBus().Hu32(VIF1_STAT) & VIF1_STAT_VGW) && !eeBus().IsEventPending(DMAC_VIF1))
			eeBus().ScheduleInterrupt(DMAC_VIF1, 1);
	}
} // namespace

void GifSetGSThreadHooks(const GifGSThreadHooks& hooks)
{
	s_gs_thread = hooks;
}

void GifSetTransferMirror(const GifTransferMirror& mirror)
{
	s_transfer = mirror;
}

const GifTransferMirror& GifGetTransferMirror()
{
	return s_transfer;
}

void GifSetCsrFifoField(uint32_t field)
{
	// The field occupies bits 14 and 15: field 2 gives 0x8000. The other CSR bits, SIGNAL and
	// FINISH among them, are written back as read.
	SetPriv(CSR_OFFSET, (GetPriv(CSR_OFFSET) & ~CSR_FIFO_MASK) | (static_cast<uint64_t>(field & 3) << 14));
}

bool GifIsVU1ThreadInUse()
{
	// Taken from the settings at each call. The answer decides whether PATH1 is parsed by
	// ParseTagQuick on the VU1 thread or by Execute, and so which thread owns its positions.
	return EmuConfig.Cpu.Recompiler.EnableVU1 && EmuConfig.Speedhacks.vuThread;
}

GifUnit gifUnit;
MTVUGSEvents mtvuGSEvents;

// --- PATH1 packet queue -------------------------------------------------------------------------

GifPacketQueue::GifPacketQueue()
	: m_entries(std::make_unique_for_overwrite<Slot[]>(CAPACITY))
{
}

GifPacketQueue::~GifPacketQueue()
{
	Drain();
}

// Relies on one thread pushing at a time, hence the relaxed load of m_write. The positions count
// on past the ring size: with m_write at 10 and m_read at 7, three packets are queued. A full ring
// makes the caller yield until m_read moves on.
void GifPacketQueue::Push(const GSPacket& packet)
{
	const uint64_t write = m_write.load(std::memory_order_relaxed);
	while (write - m_read.load(std::memory_order_acquire) >= CAPACITY)
		std::this_thread::yield();
	m_entries[write % CAPACITY] = Slot{packet.offset, packet.size, packet.cycles, packet.readAmount};
	// The release store publishes the slot filled just before it; together with Pop's acquire load
	// it keeps the reader from seeing a half-written entry.
	m_write.store(write + 1, std::memory_order_release);
}

// An empty queue returns false and leaves *packet as it was.
bool GifPacketQueue::Pop(GSPacket* packet)
{
	const uint64_t read = m_read.load(std::memory_order_relaxed);
	if (read == m_write.load(std::memory_order_acquire))
		return false;
	const Slot& slot = m_entries[read % CAPACITY];
	packet->offset = slot.offset;
	packet->size = slot.size;
	packet->cycles = slot.cycles;
	packet->readAmount = slot.readAmount;
	// Advancing m_read gives the slot back to Push, so the fields have to be copied out first.
	m_read.store(read + 1, std::memory_order_release);
	return true;
}

// Discards what is queued by moving the read position up to the write position. The path's
// readAmount and the semaphore's count are not adjusted.
void GifPacketQueue::Drain()
{
	m_read.store(m_write.load(std::memory_order_acquire), std::memory_order_release);
}

// Push and Pop must not run meanwhile, since the two positions are set one after the other;
// GifUnit::Reset waits for the GS thread first.
void GifPacketQueue::Reset()
{
	m_write.store(0, std::memory_order_release);
	m_read.store(0, std::memory_order_release);
}

// --- GifPath ------------------------------------------------------------------------------------

GifPath::GifPath(uint32_t path_index)
	: index(path_index)
{
	if (!m_buffer.Allocate(BUFFER_SIZE))
	{
		Console::Error("GIF path %u: Failed to allocate its %u-byte buffer.", path_index + 1, BUFFER_SIZE);
		std::abort();
	}
	m_buffer.PreferHugePages();
}

GifPath::~GifPath() = default;

bool GifPath::IsMTVU() const
{
	return index == 0 && GifIsVU1ThreadInUse();
}

bool GifPath::IsBusy() const
{
	// PATH1's positions belong to the VU1 thread here, so just the number of announced packets is
	// examined. Otherwise unparsed bytes or an unfinished packet make a path busy, while
	// GIF_PATH_WAIT with an empty buffer does not.
	if (IsMTVU())
		return mtvuPackets != 0;
	return curSize > curOffset || (state != GIF_PATH_IDLE && state != GIF_PATH_WAIT);
}

bool GifPath::CopyPacketData(const uint8_t* data, uint32_t size)
{
	if (size == 0)
		return true;

	// The data is taken whole or not at all. Realigning gains room by dropping the bytes in front
	// of the unsent packet; the sum is in 64 bits so that a large size cannot wrap past the test.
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
	const bool mtvu = IsMTVU();
	for (;;)
	{
		// This is the position of the oldest byte still needed. With the unsent packet starting at
		// 1000 and 3000 bytes unread, it is -2000: the unread data begins 2000 bytes before
		// BUFFER_LIMIT, from before the last realignment, and the copy must end below that point.
		// gsPack.readAmount counts because PushMTVUPacket has yet to add it to readAmount.
		const int64_t free_bytes = static_cast<int64_t>(curOffset) - gsPack.size - readAmount.load(std::memory_order_acquire) -
								   gsPack.readAmount;
		if (free_bytes >= 0 || free_bytes + BUFFER_LIMIT > static_cast<int64_t>(curSize) + size)
			break;
		WaitGSWeak(mtvu);
	}

	std::memcpy(m_buffer.get() + curSize, data, size);
	curSize += size;
	return true;
}

void GifPath::RealignPacket()
{
	// The unsent packet moves to the buffer's front together with the unparsed bytes behind it.
	// With curOffset 1000, gsPack.size 200 and curSize 1500, start is 800 and 700 bytes move;
	// afterwards curSize is 700 and curOffset 200. Pointers into the buffer from before the call
	// no longer fit.
	const uint32_t start = curOffset - gsPack.size;
	const uint32_t left = curSize - start;
	const bool mtvu = IsMTVU();

	// The GS thread must have read the part of the buffer start that the move overwrites.
	while (static_cast<int64_t>(start) - (readAmount.load(std::memory_order_acquire) + gsPack.readAmount) <
		   static_cast<int64_t>(std::min(left, start)))
	{
		WaitGSWeak(mtvu);
	}

	// The GS thread's read accounting runs up to the limit: the gap between the old start and the
	// limit is handed over with the next packet (MTVU) or as a packet without data.
	if (start < BUFFER_LIMIT)
	{
		if (mtvu)
			gsPack.readAmount += static_cast<int32_t>(BUFFER_LIMIT - start);
		else if (s_gs_thread.send_blank_packet)
			s_gs_thread.send_blank_packet(BUFFER_LIMIT - start, index);
	}

	// Source and target overlap whenever left is larger than start, which memcpy does not allow.
	std::memmove(m_buffer.get(), m_buffer.get() + start, left);
	curSize -= start;
	curOffset = gsPack.size;
	gsPack.offset = 0;
}

// Forgets the current tag and nothing else; positions, gsPack and state are left to the caller.
void GifPath::ClearParseState()
{
	std::memset(tag, 0, sizeof(tag));
	nLoop = nRegs = nRegIdx = len = cycles = 0;
	std::memset(regs, 0, sizeof(regs));
	hasAD = false;
	isValid = false;
}

// Decodes the tag at curOffset without moving past it. The caller must have checked that 16 bytes
// are there. The tag is marked valid even if its data has not arrived, so callers clear isValid
// when they have to read it again.
void GifPath::ReadTag()
{
	std::memcpy(tag, m_buffer.get() + curOffset, TAG_SIZE);
	const uint64_t lo = Load64(tag);
	const uint64_t hi = Load64(tag + 8);
	const uint32_t nloop = static_cast<uint32_t>(lo & 0x7FFF);
	const uint32_t flg = static_cast<uint32_t>((lo >> 58) & 3);
	const uint32_t nreg = static_cast<uint32_t>((lo >> 60) & 0xF);

	nLoop = nloop;
	hasAD = false;
	isValid = true;
	nRegIdx = 0;
	std::memset(regs, 0, sizeof(regs));

	if (flg >= 2)
	{
		// IMAGE (FLG 3 behaves the same): the copy shows FLG 2.
		nRegs = 0;
		len = nloop * 16;
		const uint64_t image = (lo & ~(3ull << 58)) | (2ull << 58);
		std::memcpy(tag, &image, sizeof(image));
		state = GIF_PATH_IMAGE;
		return;
	}

	// The four-bit field cannot hold 16, so NREG 0 stands for 16 registers.
	nRegs = nreg ? nreg : 16;
	if (flg == 1)
	{
		// REGLIST packs two 8-byte values into a quadword and pads an odd count: 3 values are 24
		// bytes, plus 8 is 32. For 4 values 32 plus 8 is 40, which the mask cuts back to 32.
		len = (nloop * nRegs * 8 + 8) & ~15u;
		state = GIF_PATH_REGLIST;
		return;
	}

	len = nloop * nRegs * 16;
	for (uint32_t i = 0; i < nRegs; i++)
	{
		// Descriptors are four bits each, lowest first: a high word ending in 0xE1 with two
		// registers gives regs[0] = 1 and regs[1] = 0xE, which sets hasAD.
		regs[i] = static_cast<uint8_t>((hi >> (i * 4)) & 0xF);
		hasAD |= (regs[i] == REG_AD);
	}
	state = GIF_PATH_PACKED;
}

// Parses as far as the buffered data allows. With *done true the result is a finished packet;
// otherwise it is a copy of the partial gsPack, which stays in the path so that a later call can
// carry on from isValid, nLoop and nRegIdx.
GSPacket GifPath::ExecuteGSPacket(bool* done)
{
	*done = false;
	if (mtvuPackets != 0)
	{
		// TransferGSPacket counted this packet when it was announced. One is used up per call, and
		// nothing is read from the path buffer, whose positions are the VU1 thread's.
		mtvuPackets--;
		*done = true;
		return mtvuPacket;
	}

	const bool mtvu = IsMTVU();
	// The VU1 thread parses PATH1 itself; here only its counted packets are handed on.
	if (mtvu)
		return GSPacket{};
	auto eop = [this]() { return (Load64(tag) >> 15) & 1; };

	// Steps of the parse: skip a tag's data, read the next tag, walk A+D quadwords.
	enum class Step
	{
		InProgress,
		NextTag,
		ADLoop,
		PacketEnd,
	};
	Step step = Step::InProgress;

	for (;;)
	{
		switch (step)
		{
			case Step::InProgress:
				if (!isValid)
				{
					step = Step::NextTag;
					break;
				}
				if (hasAD)
				{
					step = Step::ADLoop;
					break;
				}
				// The data is skipped in one step. This relies on NextTag, or PathBlockFits after
				// a load, having made sure that len bytes are present.
				gsPack.size += len;
				curOffset += len;
				isValid = false;
				step = eop() ? Step::PacketEnd : Step::NextTag;
				break;

			case Step::NextTag:
				if (static_cast<uint64_t>(curSize) < static_cast<uint64_t>(curOffset) + TAG_SIZE)
					return gsPack;
				if (curOffset > BUFFER_LIMIT)
					RealignPacket();
				ReadTag();
				// A+D data may arrive in pieces, because ADLoop takes one quadword at a time and
				// can resume at any of them.
				if (!hasAD)
				{
					// The tag and all its data must be present before any of it is taken.
					if (static_cast<uint64_t>(curSize) < static_cast<uint64_t>(curOffset) + len + TAG_SIZE)
					{
						// curOffset still points at the tag, so clearing isValid makes the next
						// call read it again once more data has come.
						isValid = false;
						return gsPack;
					}
				}
				curOffset += TAG_SIZE;
				gsPack.size += TAG_SIZE;
				step = hasAD ? Step::ADLoop : Step::InProgress;
				break;

			case Step::ADLoop:
			{
				bool stopped = false;
				while (nLoop > 0)
				{
					if (static_cast<uint64_t>(curSize) < static_cast<uint64_t>(curOffset) + 16)
						return gsPack;
					bool stop = false;
					if (regs[nRegIdx] == REG_AD && !mtvu)
						stop = gifHandlerAD(m_buffer.get() + curOffset);
					gsPack.size += 16;
					curOffset += 16;
					// With nLoop 2 and nRegs 3 the index runs 0, 1, 2, 0, 1, 2 and nLoop drops
					// after every third quadword.
					if (++nRegIdx >= nRegs)
					{
						nRegIdx = 0;
						nLoop--;
					}
					// The quadword that caused the stop is already counted and the indices have
					// moved on, so a resumed parse starts at the next one and does not queue the
					// same SIGNAL twice.
					if (stop)
					{
						stopped = true;
						break;
					}
				}
				if (stopped)
				{
					// A stop on the last quadword of an end-of-packet tag still completes the
					// packet. If nLoop is 0 without that bit, the next call enters ADLoop, finds
					// nothing left and goes on to the next tag.
					if (nLoop == 0 && eop())
					{
						isValid = false;
						step = Step::PacketEnd;
						break;
					}
					return gsPack;
				}
				isValid = false;
				step = eop() ? Step::PacketEnd : Step::NextTag;
				break;
			}

			case Step::PacketEnd:
			{
				*done = true;
				const GSPacket finished = gsPack;
				dmaRewind = 0;
				gsPack = GSPacket{curOffset, 0, 0, 0};
				// The path being executed is the active one, so APATH 3 means PATH3. It waits
				// instead of going idle until gifCheckPathStatus ends the wait.
				if (((GifStat() & GifReg::STAT_APATH_MASK) >> GifReg::STAT_APATH_SHIFT) != 3)
				{
					state = GIF_PATH_IDLE;
				}
				else
				{
					state = GIF_PATH_WAIT;
					if (curSize > curOffset && (GifStat() & (GifReg::STAT_M3R | GifReg::STAT_M3P)))
					{
						// A masked PATH3 must stop at the packet's end, so the bytes behind it are
						// given back. If 96 bytes were copied and the packet ended after 64,
						// dmaRewind is 32 and TransferGSPacket reports 64 to the DMA.
						dmaRewind = curSize - curOffset;
						curSize = curOffset;
					}
				}
				return finished;
			}
		}
	}
}

void GifPath::ParseTagQuick()
{
	if (curOffset > BUFFER_LIMIT)
		RealignPacket();

	while (static_cast<uint64_t>(curSize) >= static_cast<uint64_t>(curOffset) + TAG_SIZE)
	{
		ReadTag();
		// No tag is left half taken here: either the tag and its data are passed together, or
		// curOffset stays on the tag until more data has been copied.
		isValid = false;
		if (static_cast<uint64_t>(curSize) < static_cast<uint64_t>(curOffset) + TAG_SIZE + len)
			break;

		const bool end = (Load64(tag) >> 15) & 1;
		uint32_t pos = curOffset + TAG_SIZE;
		if (hasAD)
		{
			for (uint32_t loop = 0; loop < nLoop; loop++)
			{
				for (uint32_t r = 0; r < nRegs; r++, pos += 16)
				{
					// On the VU1 thread the GS registers are not written directly; the handler
					// records the event for later.
					if (regs[r] == REG_AD)
						gifHandlerADMTVU(m_buffer.get() + pos);
				}
			}
		}
		gsPack.size += TAG_SIZE + len;
		curOffset += TAG_SIZE + len;
		if (end)
			break;
	}
	state = GIF_PATH_IDLE;
}

void GifPath::PushMTVUPacket()
{
	// The order matters. The unread count rises before the packet can be seen in the queue, so
	// CopyPacketData cannot take those bytes for free space, and the semaphore is posted after the
	// push, so that a waiter woken by it finds an entry.
	readAmount.fetch_add(static_cast<int32_t>(gsPack.size) + gsPack.readAmount, std::memory_order_acq_rel);
	gsPackQueue.Push(gsPack);
	mtvuPacketSema.Post();
	gsPack = GSPacket{curOffset, 0, 0, 0};
}

void GifPath::Reset(bool soft)
{
	if (soft)
	{
		// PATH1's positions are in the VU1 thread's hands, so a soft reset leaves them alone.
		if (IsMTVU())
			return;
		ClearParseState();
		gsPack = GSPacket{};
		// Unparsed bytes are dropped by pulling curSize back. The positions do not return to 0,
		// because the GS thread may still have to read earlier bytes, which readAmount goes on
		// counting.
		curSize = curOffset;
		gsPack.offset = curOffset;
		if (index != 0)
			state = GIF_PATH_IDLE;
		return;
	}

	// Restarting the counters and positions requires that the GS thread has finished with this
	// buffer, which is why GifUnit::Reset calls wait_gs before it gets here.
	mtvuPackets = 0;
	gsPackQueue.Reset();
	if (index == 0)
		mtvuPacketSema.Reset();
	curSize = 0;
	curOffset = 0;
	dmaRewind = 0;
	readAmount.store(0, std::memory_order_release);
	ClearParseState();
	gsPack = GSPacket();
	state = GIF_PATH_IDLE;
}

// --- A+D registers ------------------------------------------------------------------------------

bool gifHandlerAD(const uint8_t* quadword)
{
	// The low eight bytes are the register's data and byte 8 is its number. For SIGNAL and LABEL
	// the low word is the value and the high word the mask of bits to change.
	const uint64_t data = Load64(quadword);
	const uint8_t reg = quadword[8];
	const uint32_t value = static_cast<uint32_t>(data);
	const uint32_t mask = static_cast<uint32_t>(data >> 32);

	// True is returned just for a SIGNAL that had to be parked, which stops the parser. Every
	// quadword stays in the packet, whether it is acted on here or not.
	switch (reg)
	{
		case 0x50: // BITBLTBUF
			*s_transfer.BITBLTBUF = data;
			break;
		case 0x51: // TRXPOS
			*s_transfer.TRXPOS = data;
			break;
		case 0x52: // TRXREG
			*s_transfer.TRXREG = data;
			break;
		case 0x53: // TRXDIR
		{
			if ((data & 3) != 1)
				break;
			const uint32_t spsm = static_cast<uint32_t>(*s_transfer.BITBLTBUF >> 24) & 0x3F;
			uint32_t bpp = 32;
			// An unlisted format is reported and then counted as 32 bits per pixel.
			switch (spsm & 7)
			{
				case 0: bpp = 32; break;
				case 1: bpp = 24; break;
				case 2: bpp = 16; break;
				case 3: bpp = 8; break;
				default:
					Console::Error("Illegal format for GS upload: SPSM=0%02o", spsm);
					break;
			}
			// The result is in quadwords: 64 by 32 pixels at 32 bits are 65536 bits, and shifting
			// by 7 gives 512.
			const uint32_t rrw = static_cast<uint32_t>(*s_transfer.TRXREG) & 0xFFF;
			const uint32_t rrh = static_cast<uint32_t>(*s_transfer.TRXREG >> 32) & 0xFFF;
			*s_transfer.downloadSize = (rrw * rrh * bpp) >> 7;
			break;
		}
		case 0x60: // SIGNAL
		{
			// GetPriv would give 0 for CSR and IMR without a register block, and the code below
			// would raise an interrupt for it.
			if (!s_gs_thread.priv_regs)
				break;
			const uint64_t csr = GetPriv(CSR_OFFSET);
			if (!(csr & CSR_SIGNAL))
			{
				uint64_t siglblid = GetPriv(SIGLBLID_OFFSET);
				// Bits outside the mask keep their value: ID 0x1234 with mask 0xFF and value 0x56
				// becomes 0x1256.
				const uint32_t id = (static_cast<uint32_t>(siglblid) & ~mask) | (value & mask);
				siglblid = (siglblid & 0xFFFFFFFF00000000ull) | id;
				SetPriv(SIGLBLID_OFFSET, siglblid);
				if (!(GetPriv(IMR_OFFSET) & IMR_SIGMSK))
					RaiseGSIrq();
				SetPriv(CSR_OFFSET, csr | CSR_SIGNAL);
			}
			else if (!gifUnit.queuedSignal.queued)
			{
				// The previous SIGNAL is still set in CSR, so this one is parked. While queued is
				// set, Execute returns at once and CanDoPath3 refuses PATH3.
				gifUnit.queuedSignal.data[0] = value;
				gifUnit.queuedSignal.data[1] = mask;
				gifUnit.queuedSignal.queued = true;
				return true;
			}
			break;
		}
		case 0x61: // FINISH
			// Nothing is raised yet: FINISH stays pending until Execute finds the other paths
			// quiet and calls RaisePendingFinish.
			gifUnit.finish.fired = false;
			gifUnit.finish.pending = true;
			break;
		case 0x62: // LABEL
		{
			if (!s_gs_thread.priv_regs)
				break;
			uint64_t siglblid = GetPriv(SIGLBLID_OFFSET);
			const uint32_t label = (static_cast<uint32_t>(siglblid >> 32) & ~mask) | (value & mask);
			siglblid = (siglblid & 0xFFFFFFFFull) | (static_cast<uint64_t>(label) << 32);
			SetPriv(SIGLBLID_OFFSET, siglblid);
			break;
		}
		default:
			break;
	}
	return false;
}

// Leaves the GS registers alone and records SIGNAL, FINISH and LABEL in atomics. The ApplyMTVU
// methods of GifUnit are the counterparts that write the registers.
void gifHandlerADMTVU(const uint8_t* quadword)
{
	const uint64_t data = Load64(quadword);
	const uint32_t reg = quadword[8] & 0x7F;

	switch (reg)
	{
		case 0x60:
		{
			if (mtvuGSEvents.flags.load(std::memory_order_acquire) & MTVUGSEvents::SIGNAL)
				Console::Error("GIF Handler MTVU - Double SIGNAL Not Handled");
			// The data goes in before the flag, so a thread that sees the SIGNAL flag with acquire
			// order also sees the data that belongs to it.
			mtvuGSEvents.signal.store(data, std::memory_order_release);
			mtvuGSEvents.flags.fetch_or(MTVUGSEvents::SIGNAL, std::memory_order_acq_rel);
			break;
		}
		case 0x61:
			// fetch_or returns the flags from before the call, which shows whether an earlier
			// FINISH is still uncollected.
			if (mtvuGSEvents.flags.fetch_or(MTVUGSEvents::FINISH, std::memory_order_acq_rel) & MTVUGSEvents::FINISH)
				Console::Error("GIF Handler MTVU - Double FINISH Not Handled");
			break;
		case 0x62:
		{
			const uint32_t value = static_cast<uint32_t>(data);
			const uint32_t mask = static_cast<uint32_t>(data >> 32);
			// A failed compare_exchange_weak loads the current value into old, so the merge is
			// worked out anew. An old value of 0 means that there is nothing to merge with.
			uint64_t old = mtvuGSEvents.label.load(std::memory_order_acquire);
			uint64_t merged;
			do
			{
				if (old == 0)
					merged = data;
				else
				{
					// Several LABEL writes become one with a joint mask: value 0x12 with mask
					// 0xFF, followed by value 0x3400 with mask 0xFF00, gives value 0x3412 with
					// mask 0xFFFF.
					const uint32_t low = (static_cast<uint32_t>(old) & ~mask) | (value & mask);
					const uint32_t high = static_cast<uint32_t>(old >> 32) | mask;
					merged = (static_cast<uint64_t>(high) << 32) | low;
				}
			} while (!mtvuGSEvents.label.compare_exchange_weak(old, merged, std::memory_order_acq_rel));
			mtvuGSEvents.flags.fetch_or(MTVUGSEvents::LABEL, std::memory_order_acq_rel);
			break;
		}
		default:
			if (reg > 0x62 && reg != 0x7F)
				Console::Error("GIF Handler Debug - Write to unknown register! [reg=%x]", reg);
			break;
	}
}

MTVUPacketSemaphore mtvuPacketSema;

void MTVUPacketSemaphore::Post()
{
	// A negative m_count is the number of waiters. Going from -1 to 0 means that a Wait call needs
	// m_sema to wake it; going from 0 to 1 wakes nobody and leaves the packet in the count.
	if (m_count.fetch_add(1, std::memory_order_acq_rel) + 1 <= 0)
		m_sema.Post();
}

// Returns true after claiming one posted packet and false when none is coming. m_inFlight has to
// be read before m_count: in the other order a packet posted between the two reads, by a program
// that then finishes, would be overlooked.
bool MTVUPacketSemaphore::Wait()
{
	int32_t count = m_count.load(std::memory_order_acquire);
	while (count > 0)
	{
		if (m_count.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel))
			return true;
	}
	// The VU1 thread posts before it marks the program done: nothing posted and nothing in flight
	// means no packet is coming.
	if (m_inFlight.load(std::memory_order_acquire) <= 0 && m_count.load(std::memory_order_acquire) <= 0)
		return false;
	// The previous value decides: at 1 or more a packet has arrived since the loop and is claimed
	// without sleeping, while at 0 or less this thread is registered as a waiter and sleeps until
	// Post.
	if (m_count.fetch_sub(1, std::memory_order_acq_rel) < 1)
		m_sema.Wait();
	return true;
}

// --- GifUnit ------------------------------------------------------------------------------------

void GifUnit::ApplyMTVUSignal(uint32_t data, uint32_t mask)
{
	// As in gifHandlerAD, a SIGNAL that finds the CSR bit still set is parked and holds up the
	// unit instead of changing the ID.
	if (GetPriv(CSR_OFFSET) & CSR_SIGNAL)
	{
		queuedSignal.data[0] = data;
		queuedSignal.data[1] = mask;
		queuedSignal.queued = true;
		return;
	}
	SetPriv(CSR_OFFSET, GetPriv(CSR_OFFSET) | CSR_SIGNAL);
	uint64_t siglblid = GetPriv(SIGLBLID_OFFSET);
	const uint32_t id = (static_cast<uint32_t>(siglblid) & ~mask) | (data & mask);
	SetPriv(SIGLBLID_OFFSET, (siglblid & 0xFFFFFFFF00000000ull) | id);
	if (!(GetPriv(IMR_OFFSET) & IMR_SIGMSK))
		RaiseGSIrq();
}

void GifUnit::ApplyMTVUFinish()
{
	finish.fired = false;
	finish.pending = true;
	const uint32_t stat = GifStat();
	// PATH1 is left out because this FINISH came from its stream. If PATH2 or PATH3 is busy or
	// queued, finish stays pending for a later Execute.
	if (!gifPath[1].IsBusy() && !gifPath[2].IsBusy() && !(stat & (GifReg::STAT_P2Q | GifReg::STAT_P3Q)))
		RaisePendingFinish();
}

void GifUnit::ApplyMTVULabel(uint32_t data, uint32_t mask)
{
	uint64_t siglblid = GetPriv(SIGLBLID_OFFSET);
	const uint32_t label = (static_cast<uint32_t>(siglblid >> 32) & ~mask) | (data & mask);
	SetPriv(SIGLBLID_OFFSET, (siglblid & 0xFFFFFFFFull) | (static_cast<uint64_t>(label) << 32));
}


GifUnit::GifUnit()
	: gifPath{GifPath(0), GifPath(1), GifPath(2)}
{
}

GifUnit::~GifUnit() = default;

// Returns 1 to 3, or 0 when no path holds the bus, so it must be tested for 0 before apath - 1 is
// used as an index into gifPath.
uint32_t GifUnit::GetActivePath() const
{
	return (GifStat() & GifReg::STAT_APATH_MASK) >> GifReg::STAT_APATH_SHIFT;
}

void GifUnit::SetActivePath(uint32_t apath)
{
	GifStat() = (GifStat() & ~GifReg::STAT_APATH_MASK) | ((apath & 3) << GifReg::STAT_APATH_SHIFT);
}

bool GifUnit::IsPaused() const
{
	return (GifStat() & (GifReg::STAT_PSE | GifReg::STAT_DIR)) != 0;
}

// The mask works between packets. Within one the state is PACKED, REGLIST or IMAGE, this returns
// false, and PATH3 may finish what it began.
bool GifUnit::IsPath3Masked() const
{
	const GifPathState s = gifPath[2].state;
	return (GifStat() & (GifReg::STAT_M3R | GifReg::STAT_M3P)) && (s == GIF_PATH_IDLE || s == GIF_PATH_WAIT);
}

bool GifUnit::CanDoPath3() const
{
	const uint32_t apath = GetActivePath();
	// A PATH3 that already holds the bus may go on in spite of the mask; the mask matters when it
	// would have to take a free bus. A pause or a parked SIGNAL stops it in both cases.
	return (apath == 3 || (apath == 0 && !IsPath3Masked())) && !IsPaused() && !queuedSignal.queued;
}

void GifUnit::Reset(bool soft)
{
	// The GS thread reads the paths' unread counts and PATH1's queue: it finishes what it was sent
	// (or told to discard) before those restart.
	if (!soft && s_gs_thread.wait_gs)
		s_gs_thread.wait_gs();

	eeBus().Hu32(GifReg::STAT) = 0;
	eeBus().Hu32(GifReg::CTRL) = 0;
	eeBus().Hu32(GifReg::MODE) = 0;
	SetPriv(CSR_OFFSET, (GetPriv(CSR_OFFSET) & ~CSR_FIFO_MASK) | CSR_FIFO_EMPTY);
	// GifPath::Reset does not set PATH1's state in a soft reset, so it is done here.
	gifPath[0].state = GIF_PATH_IDLE;
	queuedSignal = QueuedSignal();
	finish = FinishState();

	for (GifPath& path : gifPath)
		path.Reset(soft);
	if (!soft)
	{
		lastTransferType = static_cast<GifTransferType>(0);
		s_own_transfer = OwnTransferMirror();
		return;
	}
	// The bus is free after a soft reset, so a VIF1 that was waiting for the GIF can go on.
	WakeVif1IfWaiting();
}

void GifUnit::SendPacket(const GSPacket& packet, uint32_t path_index)
{
	// This size marks a packet that the VU1 thread parsed. Its real offset and size are in PATH1's
	// queue, so the hook gets nothing but the path's index.
	if (packet.size == 0xFFFFFFFFu)
	{
		if (s_gs_thread.send_mtvu_packet)
			s_gs_thread.send_mtvu_packet(path_index);
	}
	else if (s_gs_thread.send_packet)
	{
		s_gs_thread.send_packet(packet, path_index);
	}
}

// Works in two steps so that an interrupt masked at first can still be raised by a later call: the
// pending FINISH sets the CSR bit, then the bit and IMR are tested. The fired flag keeps further
// calls from raising it again for the same FINISH; the next FINISH write clears it.
void GifUnit::RaisePendingFinish()
{
	if (finish.pending)
	{
		SetPriv(CSR_OFFSET, GetPriv(CSR_OFFSET) | CSR_FINISH);
		finish.pending = false;
	}
	if ((GetPriv(CSR_OFFSET) & CSR_FINISH) && !(GetPriv(IMR_OFFSET) & IMR_FINISHMSK) && !finish.fired)
	{
		RaiseGSIrq();
		finish.fired = true;
	}
}

// Parses and arbitrates in turn until data runs out, no path may take the bus or a SIGNAL is
// parked. The result is the number of bytes PATH3 gave back, reported just to a caller that passes
// is_path3.
uint32_t GifUnit::Execute(bool is_path3)
{
	if (IsPaused() || queuedSignal.queued)
	{
		Console::VerboseError("Gif Unit - Signal or PSE Set or Dir = GS to EE");
		return 0;
	}

	uint32_t& stat = GifStat();
	uint32_t cur = GetActivePath() ? GetActivePath() - 1 : 0;
	// Cleared first so that the result cannot include bytes given back in an earlier call.
	gifPath[2].dmaRewind = 0;
	stat |= GifReg::STAT_OPH;
	bool sliced = false;
	bool path3_involved = is_path3;

	bool arbitrate = true;
	for (;;)
	{
		const uint32_t apath = GetActivePath();
		if (apath != 0)
		{
			GifPath& path = gifPath[apath - 1];
			bool done = false;
			GSPacket packet = path.ExecuteGSPacket(&done);
			if (!done)
			{
				const bool other_busy = gifPath[0].IsBusy() || gifPath[1].IsBusy();
				// Giving up the bus makes sense only while PATH1 or PATH2 has something to send.
				// The sliced flag allows it once per call, so PATH3 keeps the bus when it gets it
				// back in the same loop.
				if (apath == 3 && (stat & GifReg::STAT_IMT) && path.state == GIF_PATH_IMAGE && !sliced &&
					!queuedSignal.queued && other_busy)
				{
					// Intermittent mode: PATH3 gives the bus up between its image quadwords.
					SetActivePath(0);
					stat |= GifReg::STAT_IP3;
					if (packet.size > 16)
					{
						// A tag that was read but whose data was not passed is handed back: of a
						// 48-byte packet 32 bytes are sent, curOffset drops by 16, and the cleared
						// isValid makes PATH3 read the tag again.
						const uint32_t back = path.isValid ? 16 : 0;
						packet.size -= back;
						SendPacket(packet, 2);
						path.curOffset -= back;
						path.gsPack = GSPacket{path.curOffset, 0, 0, 0};
						path.isValid = false;
					}
					sliced = true;
				}
				else
				{
					// The data ended in the middle of a packet. The path keeps the bus, because
					// the release further down is skipped, and the next transfer resumes it.
					arbitrate = false;
					break;
				}
			}
			else if (packet.size == path.mtvuPacket.size || path.state == GIF_PATH_IDLE || path.state == GIF_PATH_WAIT)
			{
				// (A queued PATH1 packet's path state is the VU1 thread's.)
				SendPacket(packet, apath - 1);
			}
		}

		// Arbitration: the first match wins.
		if (queuedSignal.queued)
			break;
		if (gifPath[0].IsBusy())
		{
			SetActivePath(1);
			stat &= ~GifReg::STAT_P1Q;
			cur = 0;
		}
		else if (gifPath[1].IsBusy())
		{
			SetActivePath(2);
			stat &= ~GifReg::STAT_P2Q;
			cur = 1;
		}
		else if (gifPath[2].IsBusy())
		{
			if (IsPath3Masked())
				break;
			SetActivePath(3);
			stat &= ~(GifReg::STAT_P3Q | GifReg::STAT_IP3);
			cur = 2;
			// PATH3 can get its turn within another path's transfer; the flag then still leads to
			// gifCheckPathStatus, which ends its wait state.
			path3_involved = true;
		}
		else
		{
			break;
		}
	}

	if (arbitrate)
	{
		if (GetActivePath() == 3 || path3_involved)
		{
			gifCheckPathStatus(true);
		}
		else
		{
			WakeVif1IfWaiting();
			SetActivePath(0);
			stat &= ~GifReg::STAT_OPH;
		}
	}

	// A path that has parsed all its data hands on what it holds of its packet so far.
	// (PATH1's positions belong to the VU1 thread while it is in use.)
	GifPath& current = gifPath[cur];
	// Read again because the loop or gifCheckPathStatus may have changed the bus owner.
	const uint32_t apath = GetActivePath();
	if (apath != 0 && !current.IsMTVU() && !gifPath[apath - 1].IsMTVU() && current.curOffset == current.curSize)
	{
		GifPath& active = gifPath[apath - 1];
		// Sending early is possible between tags only; with isValid set, part of the current tag's
		// data is still to be parsed. The new gsPack starts at curOffset, so no byte is sent
		// twice.
		if (active.gsPack.size != 0 && !active.isValid)
		{
			SendPacket(active.gsPack, apath - 1);
			active.gsPack = GSPacket{active.curOffset, 0, 0, 0};
		}
	}

	// FINISH waits until no other path is busy or queued.
	bool others_quiet = true;
	static constexpr uint32_t QUEUE_BITS[3] = {GifReg::STAT_P1Q, GifReg::STAT_P2Q, GifReg::STAT_P3Q};
	for (uint32_t i = 0; i < 3; i++)
	{
		// The active path does not hold up FINISH. With apath 2, PATH1 and PATH3 are examined;
		// with apath 0, all three are.
		if (apath == i + 1)
			continue;
		if (gifPath[i].IsBusy() || (stat & QUEUE_BITS[i]))
			others_quiet = false;
	}
	if (others_quiet)
		RaisePendingFinish();

	return is_path3 ? gifPath[2].dmaRewind : 0;
}

// Returns the bytes taken. A refused DIRECT, DIRECTHL or DMA transfer copies nothing and returns
// 0, so the caller has to offer the data again; a DMA transfer can also be cut short by dmaRewind.
uint32_t GifUnit::TransferGSPacket(GifTransferType type, const uint8_t* data, uint32_t size, bool /*flag*/)
{
	if (GifIsVU1ThreadInUse())
	{
		if (type == GIF_TRANS_MTVU)
		{
			// Counted even while the unit is paused or a SIGNAL is parked, since IsBusy then lets
			// a later Execute find the packet.
			gifPath[0].mtvuPackets++;
			if (!IsPaused() && !queuedSignal.queued)
				Execute(false);
			return 0;
		}
		if (type == GIF_TRANS_XGKICK)
		{
			// VU1 thread: the path is its own until the packet is queued.
			if (!gifPath[0].CopyPacketData(data, size))
				return 0;
			// Neither GIF_STAT nor the arbitration is touched on this thread; the parsed bytes
			// gather in gsPack until PushMTVUPacket hands them over.
			gifPath[0].ParseTagQuick();
			return size;
		}
	}

	if (size == 0)
		return 0;
	lastTransferType = type;

	uint32_t& stat = GifStat();
	const uint32_t apath = GetActivePath();
	const bool path3_image = (stat & GifReg::STAT_IMT) && gifPath[2].state == GIF_PATH_IMAGE;
	const bool blocked = IsPaused() || queuedSignal.queued;

	switch (type)
	{
		case GIF_TRANS_XGKICK:
			CaptureXgkickPacket(data, size);
			// XGKICK is not refused when the bus is taken: the data is still copied, and the
			// arbitration picks it up through IsBusy.
			if (apath == 2 || (apath == 3 && !path3_image) || blocked)
				stat |= GifReg::STAT_P1Q;
			break;
		case GIF_TRANS_DIRECT:
			if (apath == 1 || (apath == 3 && !path3_image) || blocked)
			{
				stat |= GifReg::STAT_P2Q;
				return 0;
			}
			break;
		case GIF_TRANS_DIRECTHL:
			// Unlike DIRECT, DIRECTHL may not cut into a PATH3 image transfer, even in
			// intermittent mode.
			if (apath == 1 || apath == 3 || blocked)
			{
				stat |= GifReg::STAT_P2Q;
				return 0;
			}
			break;
		case GIF_TRANS_DMA:
			if (!CanDoPath3())
			{
				// A PATH3 held back by its mask is not marked as queued; the bit stands for
				// waiting on the bus, a pause or a SIGNAL. ApplyMTVUFinish and Execute would
				// otherwise hold FINISH back for it.
				if (!IsPath3Masked())
					stat |= GifReg::STAT_P3Q;
				return 0;
			}
			break;
		case GIF_TRANS_FIFO:
			// A FIFO write is not refused, just reported; its data is copied all the same.
			if (!CanDoPath3())
				Console::VerboseWarning("Gif Unit - Path 3 FIFO transfer while !CanDoPath3()");
			break;
		default:
			return 0;
	}

	// The low two bits of the type are the path's index, so the enumerators must keep that
	// encoding.
	if (!gifPath[type & 3].CopyPacketData(data, size))
		return 0;
	const bool is_path3 = (type == GIF_TRANS_DMA);
	return size - Execute(is_path3);
}

// --- Packet measurement -------------------------------------------------------------------------

namespace
{
	constexpr uint32_t MEASURE_END_MARK = 1u << 31;
	constexpr uint32_t VU1_DATA_SIZE = 0x4000;

	// One GIF tag: its data size in bytes and its end-of-packet bit.
	struct MeasuredTag
	{
		uint32_t dataSize;
		bool eop;
	};

	// Gives the same data size as ReadTag without touching a path's parse state, so packets can be
	// measured before they are transferred.
	MeasuredTag MeasureTag(const uint8_t* tag)
	{
		const uint64_t lo = Load64(tag);
		const uint32_t nloop = static_cast<uint32_t>(lo & 0x7FFF);
		const bool eop = (lo >> 15) & 1;
		const uint32_t flg = static_cast<uint32_t>((lo >> 58) & 3);
		const uint32_t nreg = static_cast<uint32_t>((lo >> 60) & 0xF);
		const uint32_t regs = nreg ? nreg : 16;
		switch (flg)
		{
			case 0: return {nloop * regs * 16, eop};
			// Adding 15 rounds like the 8 in ReadTag, because the sum is a multiple of 8: 24 bytes
			// become 32 either way.
			case 1: return {(nloop * regs * 8 + 15) & ~15u, eop};
			default: return {nloop * 16, eop};
		}
	}

	void LogPacketTooLarge()
	{
		Console::VerboseWarning("Gif Unit - GS packet size exceeded VU memory size!");
	}
} // namespace

// Returns 0 for a PATH1 packet too large for VU1 memory, limit when the measured size reaches it,
// and otherwise the size, with bit 31 set if the last tag measured ends the packet. Callers must
// strip that bit before using the size.
uint32_t GifUnit::MeasureGSPacket(uint32_t path_index, const uint8_t* memory, uint32_t offset, uint32_t limit, bool flush) const
{
	const bool path1 = (path_index == 0);
	// PATH1 packets may run past the end of VU1 memory and continue at its start: offset 0x4010
	// reads at 0x10. For the other paths the mask changes nothing.
	const uint32_t mask = path1 ? (VU1_DATA_SIZE - 1) : 0xFFFFFFFFu;

	if (EmuConfig.Gamefixes.XgKickHack && !flush)
	{
		// Only the tag at the offset.
		const MeasuredTag tag = MeasureTag(memory + (offset & mask));
		// Data sizes are multiples of 16: 16352 passes, while 16368 would fill all 0x4000 bytes
		// together with its tag. The loop below applies the same bound to the total.
		if (path1 && tag.dataSize > VU1_DATA_SIZE - 16 - 1)
		{
			LogPacketTooLarge();
			return 0;
		}
		const uint64_t size = uint64_t{tag.dataSize} + 16;
		if (size >= limit)
			return limit;
		return static_cast<uint32_t>(size) | (tag.eop ? MEASURE_END_MARK : 0);
	}

	// Without the game fix and without flush, one tag is one piece, unless the VU1 recompiler is
	// selected: its transfers always take the whole packet.
	const bool whole_packet = flush || EmuConfig.Gamefixes.XgKickHack || EmuConfig.Cpu.Recompiler.EnableVU1;
	uint64_t total = 0;
	for (;;)
	{
		const MeasuredTag tag = MeasureTag(memory + (offset & mask));
		total += uint64_t{tag.dataSize} + 16;
		if (path1 && total >= VU1_DATA_SIZE)
		{
			LogPacketTooLarge();
			return 0;
		}
		if (total >= limit)
			return limit;
		// The end mark comes with the end-of-packet tag in every configuration: a transfer that
		// waits for it must not run on into whatever follows the packet.
		if (tag.eop)
			return static_cast<uint32_t>(total) | MEASURE_END_MARK;
		if (!whole_packet)
			return static_cast<uint32_t>(total);
		offset += tag.dataSize + 16;
	}
}

// --- Save state ---------------------------------------------------------------------------------

namespace
{
	// A path's block in the save state.
	struct GifPathStateBlock
	{
		// Written for the layout; a load sets the path's count to 0 instead.
		int32_t readAmount;
		uint32_t pad0;
		uint64_t bufferAddress; // meaningless in the file
		// Size and limit are stored but not consulted by a load, which checks the block against
		// BUFFER_SIZE.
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
	// These asserts pin the layout in the file. Moving or resizing a field would make states
	// already written load into the wrong places.
	static_assert(sizeof(GifPathStateBlock) == 120);
	static_assert(offsetof(GifPathStateBlock, curSize) == 24);
	static_assert(offsetof(GifPathStateBlock, dmaRewind) == 32);
	static_assert(offsetof(GifPathStateBlock, tag) == 36);
	static_assert(offsetof(GifPathStateBlock, nLoop) == 52);
	static_assert(offsetof(GifPathStateBlock, regs) == 72);
	static_assert(offsetof(GifPathStateBlock, hasAD) == 88);
	static_assert(offsetof(GifPathStateBlock, gsPack) == 92);
	static_assert(offsetof(GifPathStateBlock, index) == 108);
	static_assert(offsetof(GifPathStateBlock, state) == 112);

	// Whether a loaded path block describes a state that fits the path buffer and the parser.
	bool PathBlockFits(const GifPathStateBlock& b)
	{
		// Summed in 64 bits: offset 0xFFFFFFF0 plus size 0x20 would wrap to 0x10 and pass the test
		// below.
		const uint64_t pack_end = static_cast<uint64_t>(b.gsPack.offset) + b.gsPack.size;
		// A tag in progress without A+D has all its data in the buffer: the parser skips it whole.
		const bool data_present = !b.isValid || b.hasAD || static_cast<uint64_t>(b.curOffset) + b.len <= b.curSize;
		// These limits protect later code: nRegIdx indexes the 16 entries of regs, and gsPack.size
		// must not exceed curOffset or the start computed in RealignPacket would wrap below 0.
		return b.curSize <= GifPath::BUFFER_SIZE && b.curOffset <= b.curSize && b.nRegs <= 16 &&
			   b.nRegIdx < 16 && (b.nRegs == 0 || b.nRegIdx < b.nRegs) && b.gsPack.size <= b.curOffset &&
			   pack_end <= b.curSize && b.state <= GIF_PATH_WAIT && data_present;
	}
} // namespace

bool GifUnit::Freeze(SaveStateBase& state)
{
	// The GS thread has to finish first, because it reads the path buffers that a save realigns
	// and a load overwrites.
	if (s_gs_thread.wait_gs)
		s_gs_thread.wait_gs();

	if (!state.FreezeTag("Gif Unit"))
		return false;

	const bool mtvu_now = GifIsVU1ThreadInUse();
	uint8_t mtvu = mtvu_now ? 1 : 0;
	// The values pass through locals, so a load that fails further down leaves the live unit as it
	// was.
	uint32_t gif_stat = GifStat();
	uint32_t signal_data[2] = {queuedSignal.data[0], queuedSignal.data[1]};
	uint8_t signal_queued[4] = {static_cast<uint8_t>(queuedSignal.queued ? 1 : 0)};
	uint8_t finish_flags[2] = {static_cast<uint8_t>(finish.fired ? 1 : 0), static_cast<uint8_t>(finish.pending ? 1 : 0)};
	uint32_t last_type = lastTransferType;
	state.Freeze(mtvu);
	state.Freeze(gif_stat);
	state.FreezeMem(signal_data, sizeof(signal_data));
	state.FreezeMem(signal_queued, sizeof(signal_queued));
	state.FreezeMem(finish_flags, sizeof(finish_flags));
	state.Freeze(last_type);

	if (state.IsSaving())
	{
		for (GifPath& path : gifPath)
		{
			// Moves the unsent packet to the buffer's front, so the curSize bytes written below
			// hold nothing that was already sent. PATH1 is skipped while the VU1 thread owns its
			// positions.
			if (!path.IsMTVU())
				path.RealignPacket();
			GifPathStateBlock block = {};
			block.readAmount = path.readAmount.load(std::memory_order_acquire);
			block.bufferAddress = reinterpret_cast<uintptr_t>(path.GetBuffer());
			block.bufferSize = GifPath::BUFFER_SIZE;
			block.bufferLimit = GifPath::BUFFER_LIMIT;
			block.curSize = path.curSize;
			block.curOffset = path.curOffset;
			block.dmaRewind = path.dmaRewind;
			std::memcpy(block.tag, path.tag, sizeof(block.tag));
			block.nLoop = path.nLoop;
			block.nRegs = path.nRegs;
			block.nRegIdx = path.nRegIdx;
			block.len = path.len;
			block.cycles = path.cycles;
			std::memcpy(block.regs, path.regs, sizeof(block.regs));
			block.hasAD = path.hasAD;
			block.isValid = path.isValid;
			block.gsPack = path.gsPack;
			block.index = path.index;
			block.state = path.state;
			int32_t mtvu_packets = path.mtvuPackets;
			state.Freeze(mtvu_packets);
			state.FreezeMem(&block, sizeof(block));
			state.FreezeMem(const_cast<uint8_t*>(path.GetBuffer()), path.curSize);
		}
		return state.IsOkay();
	}

	if (!state.IsOkay())
		return false;

	// Loading: read and check everything before anything is applied.
	GifPathStateBlock blocks[3];
	int32_t mtvu_packets[3];
	std::vector<uint8_t> contents[3];
	for (int i = 0; i < 3; i++)
	{
		state.Freeze(mtvu_packets[i]);
		if (!state.FreezeMem(&blocks[i], sizeof(blocks[i])))
			return false;
		// The packet count is tested against 0 and counted down, so a negative one would leave
		// PATH1 busy.
		if (!PathBlockFits(blocks[i]) || mtvu_packets[i] < 0)
		{
			Console::Error("Gif Unit: the saved state of PATH%d does not fit its buffer (size %u, offset %u).", i + 1,
				blocks[i].curSize, blocks[i].curOffset);
			state.SetError();
			return false;
		}
		// PathBlockFits has limited curSize to BUFFER_SIZE, so a damaged file cannot demand a huge
		// allocation here.
		contents[i].resize(blocks[i].curSize);
		if (!state.FreezeMem(contents[i].data(), contents[i].size()))
			return false;
	}

	if ((mtvu != 0) != mtvu_now)
		Console::Warning("gifUnit: MTVU Mode has switched between save/load state");

	GifStat() = gif_stat;
	queuedSignal.data[0] = signal_data[0];
	queuedSignal.data[1] = signal_data[1];
	queuedSignal.queued = signal_queued[0] != 0;
	finish.fired = finish_flags[0] != 0;
	finish.pending = finish_flags[1] != 0;
	lastTransferType = static_cast<GifTransferType>(last_type);

	for (int i = 0; i < 3; i++)
	{
		GifPath& path = gifPath[i];
		const GifPathStateBlock& b = blocks[i];
		// An empty vector's data() may be null, which memcpy does not accept even for zero bytes.
		if (!contents[i].empty())
			std::memcpy(path.m_buffer.get(), contents[i].data(), contents[i].size());
		path.curSize = b.curSize;
		path.curOffset = b.curOffset;
		path.dmaRewind = b.dmaRewind;
		std::memcpy(path.tag, b.tag, sizeof(path.tag));
		path.nLoop = b.nLoop;
		path.nRegs = b.nRegs;
		path.nRegIdx = b.nRegIdx;
		path.len = b.len;
		path.cycles = b.cycles;
		std::memcpy(path.regs, b.regs, sizeof(path.regs));
		path.hasAD = b.hasAD != 0;
		path.isValid = b.isValid != 0;
		path.gsPack = b.gsPack;
		// The saved count concerns reads of an earlier buffer. With the GS thread waited for at
		// the start, both read counts begin again at 0.
		path.gsPack.readAmount = 0;
		path.state = static_cast<GifPathState>(b.state);
		path.mtvuPackets = mtvu_packets[i];
		path.readAmount.store(0, std::memory_order_release);
	}
	return true;
}
