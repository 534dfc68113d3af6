// DMA on IOP channels 4 (core 0) and 7 (core 1): plain transfers paced in chunks by a countdown of
// 24 IOP cycles a halfword, and auto-DMA, which streams PCM blocks into a core's input buffers.

#include "core/SPU2/Spu2.h"
#include "core/SPU2/Spu2State.h"

#include "core/IOP/IopCounters.h"
#include "core/IOP/IopDma.h"
#include "core/IOP/IopMem.h"
#include "core/IOP/R3000A.h"
#include "core/SysMemory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace
{
	using namespace SPU2;

	// Index in iopCounters of the entry RequestCallback moves, so that a DMA countdown is served
	// on time.
	constexpr uint32_t SPU2_COUNTER_SLOT = 6;

	IopDmaChannel& Channel(uint32_t core)
	{
		return iopDmaChannel(core == 0 ? 4 : 7);
	}

	uint16_t* IopBase()
	{
		return reinterpret_cast<uint16_t*>(iopMem);
	}

	// Halfword i after p in IOP memory. A transfer that runs past the end of IOP memory wraps to its
	// start; a position outside IOP memory (no memory reserved) is used as it is.
	uint16_t& IopAt(uint16_t* p, uint32_t i)
	{
		uint16_t* base = IopBase();
		const uint32_t halfwords = base ? SysMemory::GetIOPRAMSize() / 2 : 0;
		// Masking with halfwords - 1 wraps correctly when the IOP RAM size is a power of two.
		if (base && p >= base && p < base + halfwords)
			return base[(static_cast<uint32_t>(p - base) + i) & (halfwords - 1)];
		return p[i];
	}

	// Moves a position with the same wrap as IopAt, so a stored pointer and an indexed access
	// agree after the end of IOP memory is crossed.
	uint16_t* Advance(uint16_t* p, uint32_t n)
	{
		uint16_t* base = IopBase();
		const uint32_t halfwords = base ? SysMemory::GetIOPRAMSize() / 2 : 0;
		if (base && p >= base && p < base + halfwords)
			return base + ((static_cast<uint32_t>(p - base) + n) & (halfwords - 1));
		return p + n;
	}

	// ReadDma and WriteDma leave the end address in tadr. Copying it to madr makes the channel
	// finish exactly there, whatever the running steps added to madr before.
	void EndIopDma(uint32_t core)
	{
		IopDmaChannel& ch = Channel(core);
		ch.madr = ch.tadr;
		if (core == 0)
			psxDma4Interrupt();
		else
			psxDma7Interrupt();
	}

	// Brings the SPU2 slot of the root counters forward when the countdown ends before it.
	void RequestCallback(int32_t countdown)
	{
		if (countdown <= 0)
			return;
		IopCounter& slot = iopCounters[SPU2_COUNTER_SLOT];
		const uint64_t cycle = iopRegs.cycle;
		// The slot is moved forward in time, never back: with 500 cycles left in the slot, a
		// countdown of 6144 changes nothing, while one of 24 restarts the slot at the current
		// cycle with period 24.
		if (cycle + static_cast<uint32_t>(countdown) >= slot.startCycle + slot.period)
			return;
		slot.startCycle = cycle;
		slot.period = static_cast<uint32_t>(countdown);
		// The counters' shared next-event time must not lie after the new slot end, or the slot
		// would be looked at too late.
		const int64_t counter_due = static_cast<int64_t>(iopCounterNextStart) + iopCounterNextDelta;
		if (static_cast<int64_t>(cycle) + countdown < counter_due)
		{
			iopCounterNextStart = cycle;
			iopCounterNextDelta = countdown;
		}
		psxSetNextEventDelta(countdown);
	}

	// Notes for both cores whether a chunk passed over their IRQ address, as one core's transfer
	// can hit the other's address. Both bounds are exclusive. The interrupt is raised by
	// DmaCountdown once a countdown runs out, not when the data is copied.
	void DeferIrqs(uint32_t from, uint32_t to, bool wrapped)
	{
		for (uint32_t c = 0; c < 2; c++)
		{
			const Core& core = g_state.Cores[c];
			if (!core.IRQEnable || core.IRQA > RAM_MASK)
				continue;
			// A wrapped chunk covers two ranges, above from and below to; from 0xFFF00 to 0x100,
			// an IRQA of 0x50 counts as crossed.
			const bool crossed = wrapped ? (from < core.IRQA || core.IRQA < to) : (from < core.IRQA && core.IRQA < to);
			if (crossed)
				g_state.DeferredDmaIrq[c] = 1;
		}
	}

	// Copies one chunk at once and then lets the countdown stand for the time it takes. With 2400
	// halfwords left, n is 256 + 100 = 356, the countdown is 356 * 24 = 8544 cycles and 2044
	// halfwords remain for DmaCountdown to continue with.
	void WriteChunk(Core& core)
	{
		const uint32_t running = core.ActiveTSA & RAM_MASK;
		const uint32_t n = std::min(core.SizeLeft, 0x100 + core.SizeLeft / 24);
		const uint32_t end = running + n;
		uint32_t first = std::min(end, RAM_HALFWORDS);
		// Cached blocks in the written range no longer match sound RAM and must be dropped; the
		// wrapped part below needs the same.
		Internal::InvalidateCache(running, first);
		for (uint32_t i = 0; i < first - running; i++)
			g_state.Ram[running + i] = IopAt(core.DMASource, i);
		if (end > RAM_HALFWORDS)
		{
			// The source moves on before the second loop, which counts from zero again. For a
			// chunk of 0x100 at 0xFFF80, done and rest are both 0x80 and the next address is 0x80.
			const uint32_t done = first - running;
			core.DMASource = Advance(core.DMASource, done);
			core.SizeLeft -= done;
			const uint32_t rest = end - RAM_HALFWORDS;
			for (uint32_t i = 0; i < rest; i++)
				g_state.Ram[i] = IopAt(core.DMASource, i);
			Internal::InvalidateCache(0, rest);
			core.DMASource = Advance(core.DMASource, rest);
			core.SizeLeft -= rest;
			first = end & RAM_MASK;
			DeferIrqs(running, first, true);
		}
		else
		{
			DeferIrqs(running, first, false);
			core.DMASource = Advance(core.DMASource, n);
			core.SizeLeft -= n;
		}
		core.DMACountdown = static_cast<int32_t>(n * DMA_CYCLES_PER_HALFWORD);
		RequestCallback(core.DMACountdown);
		// A chunk that ends exactly at the end of RAM takes the unwrapped path with first equal to
		// RAM_HALFWORDS, so the mask is what turns the next address into 0.
		core.ActiveTSA = core.TSA = first & RAM_MASK;
	}

	// Counterpart of WriteChunk with the opposite order: the wait comes first, then the copy.
	// Reading 600 halfwords waits 6144 cycles and copies 256, waits 6144 and copies 256, waits
	// 2112 and copies 88, then waits a last 24 before the transfer ends.
	void ReadChunk(Core& core)
	{
		const uint32_t running = core.ActiveTSA & RAM_MASK;
		// DmaCountdown calls this with the countdown at exactly zero, so a chunk is at most 256
		// halfwords.
		const uint32_t n = std::min(core.SizeLeft, 0x100 + static_cast<uint32_t>(std::abs(core.DMACountdown / 24)));
		const uint32_t end = running + n;
		uint32_t first = std::min(end, RAM_HALFWORDS);
		for (uint32_t i = 0; i < first - running; i++)
			IopAt(core.DMADest, i) = g_state.Ram[running + i];
		if (end > RAM_HALFWORDS)
		{
			const uint32_t done = first - running;
			core.DMADest = Advance(core.DMADest, done);
			core.SizeLeft -= done;
			const uint32_t rest = end - RAM_HALFWORDS;
			for (uint32_t i = 0; i < rest; i++)
				IopAt(core.DMADest, i) = g_state.Ram[i];
			core.DMADest = Advance(core.DMADest, rest);
			core.SizeLeft -= rest;
			first = end & RAM_MASK;
			DeferIrqs(running, first, true);
		}
		else
		{
			DeferIrqs(running, first, false);
			core.DMADest = Advance(core.DMADest, n);
			core.SizeLeft -= n;
		}
		core.DMACountdown = core.SizeLeft ? static_cast<int32_t>(std::min(core.SizeLeft, 256u) * DMA_CYCLES_PER_HALFWORD) :
											static_cast<int32_t>(DMA_CYCLES_PER_HALFWORD);
		RequestCallback(core.DMACountdown);
		core.ActiveTSA = core.TSA = first & RAM_MASK;
	}

	// Copies whole 256-halfword blocks of the stream into the input half that is due; a remainder
	// below 256 halfwords is not played.
	void AutoDmaBlockCopy(Core& core)
	{
		// Bit 0x100 of InputPosWrite selects the half of the buffer, bit 0x80 the right channel;
		// NO_INPUT_WRITE means that no half is due.
		if (core.InputPosWrite == NO_INPUT_WRITE)
			return;
		// Clears the upper bits that InputProgress sets when the stream has run dry.
		core.ADMAS &= 3;
		// With the left block already written, just the right one is missing; otherwise a left and
		// a right block fit.
		const uint32_t limit = (core.InputPosWrite & 0x80) ? 256 : 512;
		uint32_t len = std::min(core.InputDataLeft, limit);
		// Without a source, as after loading a state that stored none, the position is taken from
		// the channel's byte address, halved to index halfwords.
		if (!core.DMASource)
		{
			const uint32_t mask = SysMemory::GetIOPRAMSize() - 1;
			core.DMASource = IopBase() + ((Channel(core.Index).madr & mask) >> 1);
			core.InputDataProgress = 0;
		}
		while (len >= 256)
		{
			// For core 1 and InputPosWrite 0x100 the left block goes to 0x2500; the position
			// becomes 0x180 and the right block goes to 0x2700.
			const uint32_t dst = 0x2000 + 0x400 * core.Index + ((core.InputPosWrite & 0x80) ? 0x200 : 0) +
								 (core.InputPosWrite & 0x100);
			for (uint32_t i = 0; i < 256; i++)
				g_state.Ram[dst + i] = IopAt(core.DMASource, core.InputDataProgress + i);
			// This count is in bytes, for madr; InputDataLeft and InputDataProgress count
			// halfwords.
			core.InputDataTransferred += 512;
			core.InputDataLeft -= 256;
			core.InputDataProgress += 256;
			core.InputPosWrite += 0x80;
			len -= 256;
		}
		// Both channels are written. After a left block alone, bit 0x80 stays set and the next
		// call supplies the right one.
		if (!(core.InputPosWrite & 0x80))
			core.InputPosWrite = NO_INPUT_WRITE;
	}

	// Steps 3 and 4 of an input sample: the IOP channel follows the copied data, and each quarter
	// of the output cycle refills the half just played.
	void InputProgress(Core& core, uint32_t refill_point, bool refill)
	{
		if (core.InputDataTransferred)
		{
			const uint32_t was = core.InputDataTransferred;
			// At most 384 bytes are reported per sample: two blocks, 1024 bytes, take three
			// samples, and the third ends the transfer if no input is left.
			const uint32_t amt = std::min(was, 384u);
			core.InputDataTransferred -= amt;
			Channel(core.Index).madr += amt;
			if (was <= 384 && core.InputDataLeft == 0)
				EndIopDma(core.Index);
		}
		if (!refill)
			return;
		// Playback has just entered one half, so the other one may be overwritten. The points 128
		// and 384 leave the position alone and can still complete a pending right block.
		if (refill_point == 0)
			core.InputPosWrite = 0x100;
		else if (refill_point == 256)
			core.InputPosWrite = 0;
		if (core.InputDataLeft >= 256)
		{
			AutoDmaBlockCopy(core);
			core.AdmaInProgress = 1;
			if (core.InputDataLeft < 256)
				core.InputDataLeft = 0;
		}
		else if (core.ADMAS & (1u << core.Index))
		{
			core.ADMAS |= 0xFFFC;
		}
	}

	void ReadDma(uint32_t c, uint16_t* memory, uint32_t size)
	{
		Internal::EnsureMemory();
		Core& core = g_state.Cores[c];
		const uint64_t cycle = iopRegs.cycle;
		// Emulation is brought up to the present before the transfer fields are replaced, so that
		// earlier cycles run with the old ones.
		Internal::TimeUpdate(cycle);
		core.DMADest = memory;
		core.ActiveTSA = core.TSA & RAM_MASK;
		core.SizeLeft = size;
		core.Direction = 1;
		core.LastClock = cycle;
		// Nothing is copied yet; ReadChunk runs when this first countdown ends.
		core.DMACountdown = static_cast<int32_t>(std::min(size, 256u) * DMA_CYCLES_PER_HALFWORD);
		core.STATX = (core.STATX & ~0x480) | 0x400;
		IopDmaChannel& ch = Channel(c);
		ch.tadr = ch.madr + 2 * size;
		RequestCallback(core.DMACountdown);
	}

	void WriteDma(uint32_t c, uint16_t* memory, uint32_t size)
	{
		Internal::EnsureMemory();
		Core& core = g_state.Cores[c];
		const uint64_t cycle = iopRegs.cycle;
		core.DMASource = memory;
		// Too short to copy: a countdown of one halfword's time is all that is started.
		if (size < 2)
		{
			core.STATX &= ~0x80;
			core.DMACountdown = static_cast<int32_t>(DMA_CYCLES_PER_HALFWORD);
			core.LastClock = cycle;
			return;
		}
		core.ActiveTSA = core.TSA & RAM_MASK;
		Internal::TimeUpdate(cycle);
		IopDmaChannel& ch = Channel(c);
		// With the core's ADMAS bit clear this is a plain transfer, whose first chunk is copied
		// right here.
		if (!(core.ADMAS & (1u << c)))
		{
			core.SizeLeft = size;
			core.Direction = 0;
			core.DMACountdown = 0;
			core.LastClock = cycle;
			core.STATX = (core.STATX & ~0x480) | 0x400;
			ch.tadr = ch.madr + 2 * size;
			WriteChunk(core);
			core.STATX = (core.STATX & ~0x480) | 0x400;
			return;
		}
		core.InputDataProgress = 0;
		ch.tadr = ch.madr + 2 * size;
		if (size >= 256)
		{
			core.InputDataLeft = size;
			// A half that is already waiting is filled now instead of at the next quarter of the
			// output cycle.
			if (core.InputPosWrite != NO_INPUT_WRITE)
				AutoDmaBlockCopy(core);
			core.AdmaInProgress = 1;
			// A remainder below a whole block is dropped, so that the transfer ends once the
			// blocks copied are played.
			if (core.InputDataLeft < 256)
				core.InputDataLeft = 0;
		}
		else
		{
			// Too short for a block, so nothing is played; the countdown still takes the time of
			// the data, 2400 cycles for 100 halfwords.
			core.InputDataLeft = 0;
			core.DMACountdown = static_cast<int32_t>(DMA_CYCLES_PER_HALFWORD * size);
			core.LastClock = cycle;
		}
	}

	// Closes a transfer: STATX drops the 0x400 set at the start, and TSA takes the address that
	// the chunks reached.
	void InterruptDma(uint32_t c)
	{
		Core& core = g_state.Cores[c];
		if (core.TransferMode)
			core.STATX |= 0x80;
		core.STATX &= ~0x400;
		core.TSA = core.ActiveTSA;
	}
} // namespace

// Drives plain transfers: it takes the elapsed cycles off the countdown and, at zero, raises
// deferred interrupts, copies the next chunk or ends the transfer.
void SPU2::Internal::DmaCountdown(uint32_t c, uint64_t cycle)
{
	Core& core = g_state.Cores[c];
	if (core.DMACountdown <= 0 || cycle == core.LastClock)
		return;
	const uint64_t elapsed = cycle - core.LastClock;
	// Capping the step makes the countdown stop at exactly zero however late the call comes.
	const uint32_t amt = static_cast<uint32_t>(std::min<uint64_t>(elapsed, static_cast<uint32_t>(core.DMACountdown)));
	core.DMACountdown -= static_cast<int32_t>(amt);
	core.LastClock = cycle;
	// During auto-DMA, InputProgress moves madr instead.
	if (!core.AdmaInProgress)
		Channel(c).madr += amt / 2;
	if (core.DMACountdown > 0)
	{
		RequestCallback(core.DMACountdown);
		return;
	}
	for (uint32_t i = 0; i < 2; i++)
	{
		if (g_state.DeferredDmaIrq[i])
		{
			g_state.DeferredDmaIrq[i] = 0;
			RaiseIrq(i);
		}
	}
	if (!(core.ADMAS & (1u << c)) && core.SizeLeft)
	{
		if (core.Direction == 1)
			ReadChunk(core);
		else
			WriteChunk(core);
	}
	// Both chunk functions leave a positive countdown, so the end is reached on the pass that
	// finds nothing more to copy.
	if (core.DMACountdown <= 0)
		EndIopDma(c);
}

void SPU2::Internal::InputSample(uint32_t c, int32_t& left, int32_t& right)
{
	Core& core = g_state.Cores[c];
	const uint32_t out_pos = g_state.OutPos;
	const uint32_t address = c * 0x400 + 0x2000 + out_pos;
	for (uint32_t i = 0; i < 2; i++)
	{
		const Core& other = g_state.Cores[i];
		// Ignoring bit 0x200 lets one comparison cover both channels: at position 0x10 of core 0,
		// an IRQA of 0x2010 or 0x2210 matches.
		if (other.IRQEnable && (other.IRQA & ~0x200u) == address)
			RaiseIrq(i);
	}
	if (c == 0 && (g_state.PlayMode & 2))
	{
		left = right = 0;
	}
	else
	{
		left = static_cast<int16_t>(g_state.Ram[0x2000 + 0x400 * c + out_pos]);
		right = static_cast<int16_t>(g_state.Ram[0x2200 + 0x400 * c + out_pos]);
	}
	// In play mode 2 core 0 uses its input twice as fast, so the refill points fall at output
	// positions 0, 64, 128 and 192 of each 256.
	const uint32_t i = (c == 0 && g_state.PlayMode == 2) ? (out_pos & 0xFF) * 2 : out_pos;
	InputProgress(core, i, i == 0 || i == 128 || i == 256 || i == 384);
}

void SPU2::Internal::InputSampleHiRes(uint32_t c, int32_t& left, int32_t& right)
{
	Core& core = g_state.Cores[c];
	const uint32_t out_pos = g_state.OutPos;
	// Each sample is a 32-bit word of two halfwords, low one first. For core 1 at position 0x81, a
	// is 0x502 and the left word lies at 0x2502 and 0x2503.
	const uint32_t a = (0x400 * c) | (2 * (out_pos & 0xFF));
	auto word = [](uint32_t at) {
		return static_cast<int32_t>(g_state.Ram[at & RAM_MASK] | (static_cast<uint32_t>(g_state.Ram[(at + 1) & RAM_MASK]) << 16));
	};
	left = word(a + 0x2000);
	right = word(a + 0x2200);
	// Core 1 keeps the signed upper halfword, while core 0 returns the full 32 bits.
	if (c == 1)
	{
		left >>= 16;
		right >>= 16;
	}
	const uint32_t low = out_pos & 0xFF;
	const bool refill = low == 0x00 || low == 0x80 || low == 0x40 || low == 0xC0;
	// The low byte's refill points: 0x00 fills the upper block next, 0x80 the lower one.
	InputProgress(core, low == 0x00 ? 0 : (low == 0x80 ? 256 : 128), refill);
}

void SPU2::Internal::WriteAdmas(Core& core, uint16_t value)
{
	core.ADMAS = value;
	// Switching auto-DMA off abandons the stream. The zero countdown keeps DmaCountdown from
	// ending the transfer later, and clearing both channels' buffers stops old samples from
	// repeating.
	if ((value & 3) == 0 && core.AdmaInProgress)
	{
		core.AdmaInProgress = 0;
		core.InputDataLeft = core.InputDataTransferred = 0;
		core.DMACountdown = 0;
		std::memset(&g_state.Ram[0x2000 + 0x400 * core.Index], 0, 1024 * 2);
	}
}

void SPU2::ReadDMA4(uint16_t* memory, uint32_t halfwords)
{
	ReadDma(0, memory, halfwords);
}

void SPU2::ReadDMA7(uint16_t* memory, uint32_t halfwords)
{
	ReadDma(1, memory, halfwords);
}

void SPU2::WriteDMA4(uint16_t* memory, uint32_t halfwords)
{
	WriteDma(0, memory, halfwords);
}

void SPU2::WriteDMA7(uint16_t* memory, uint32_t halfwords)
{
	WriteDma(1, memory, halfwords);
}

void SPU2::InterruptDMA4()
{
	InterruptDma(0);
}

void SPU2::InterruptDMA7()
{
	InterruptDma(1);
}
