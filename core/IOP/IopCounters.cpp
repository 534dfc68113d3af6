// The IOP's root counters.

#include "core/IOP/IopCounters.h"

#include "common/Console.h"
#include "core/IOP/IopDevices.h"
#include "core/IOP/IopDma.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/R3000A.h"
#include "core/SaveStateBase.h"

#include <cstring>

// Keeps each count together with the cycle it was valid at and adds the elapsed counts on demand.
// Register writes and blanking edges change a counter and then call SetNextEvent, which can only
// shorten the shared delta to the next event or force it to 4. iopCounterUpdate settles what is
// due: it raises overflow and target interrupts, steps the SPU2, DEV9 and USB, and works out the
// delta afresh. Counters at the HBlank rate are advanced by iopCounterHBlankStart instead of by
// cycles.
IopCounter iopCounters[8];
uint64_t iopCounterNextStart = 0;
int32_t iopCounterNextDelta = 0;
uint8_t iopCounterHBlankGate = 0;
uint8_t iopCounterVBlankGate = 0;

namespace
{
	constexpr uint32_t MODE_GATE = 1u << 0;
	constexpr uint32_t MODE_RESET_ON_TARGET = 1u << 3;
	constexpr uint32_t MODE_IRQ_TARGET = 1u << 4;
	constexpr uint32_t MODE_IRQ_OVERFLOW = 1u << 5;
	constexpr uint32_t MODE_NO_REQUEST = 1u << 10;
	constexpr uint32_t MODE_TARGET_REACHED = 1u << 11;
	constexpr uint32_t MODE_OVERFLOW_REACHED = 1u << 12;
	constexpr uint32_t MODE_STOPPED = 1u << 15;
	constexpr uint32_t SPU2_SLOT = 6;
	constexpr uint32_t USB_SLOT = 7;
	constexpr uint32_t SPU2_PERIOD = 768;
	constexpr uint32_t INTERRUPT_BITS[6] = {0x10, 0x20, 0x40, 0x4000, 0x8000, 0x10000};

	uint64_t Limit(uint32_t n)
	{
		return n < 3 ? 0xFFFF : 0xFFFFFFFF;
	}

	// rate AND'ed as the counters align start cycles: x AND (negated rate).
	uint64_t AlignToRate(uint64_t x, uint32_t rate)
	{
		return x & (0 - static_cast<uint64_t>(rate));
	}

	// Whether the counter advances now. With the gate on, counters 0, 1 and 3 follow their
	// blanking signal: sync mode 0 counts outside blanking, 2 inside it, 1 and 3 in both. The
	// others have no signal and count only in sync modes 1 and 3.
	bool Counts(uint32_t n)
	{
		const IopCounter& c = iopCounters[n];
		if (c.mode & MODE_STOPPED)
			return false;
		if (!(c.mode & MODE_GATE))
			return true;
		if (n == 0 || n == 1 || n == 3)
		{
			const uint8_t gate = (n == 0) ? iopCounterHBlankGate : iopCounterVBlankGate;
			switch ((c.mode >> 1) & 3)
			{
				case 0: return gate == 0;
				case 2: return gate == 1;
				default: return true;
			}
		}
		return (c.mode & 2) != 0;
	}

	// Raise clears bit 10 after a request; with repeat on and toggle off it is set again here, so
	// the next event can request too.
	void SetNoRequestByLatches(IopCounter& c)
	{
		if (c.repeatLatch == 1 && c.toggleLatch == 0)
			c.mode |= MODE_NO_REQUEST;
	}

	void BringUpToDate(uint32_t n)
	{
		IopCounter& c = iopCounters[n];
		SetNoRequestByLatches(c);
		if (Counts(n) && c.rate != IOP_COUNTER_HBLANK_RATE)
		{
			// Only whole counts are taken; the rest stays owed through startCycle. At rate 8, from
			// start 1000 to cycle 1029, the count grows by 3 and the start becomes 1024, leaving 5
			// cycles.
			const uint64_t e = (iopRegs.cycle - c.startCycle) / c.rate;
			if (e != 0)
			{
				c.count += e;
				c.startCycle = AlignToRate(c.startCycle + c.rate * e, c.rate);
			}
		}
		else
		{
			// The start moves along with the clock, so time spent held is not counted later.
			c.startCycle = iopRegs.cycle;
			if ((c.mode & 7) == 5)
				c.count = 0;
		}
	}

	// `reason` is the number of the reached bit, 11 or 12. Callers set that bit only after this
	// call, because a counter without repeat makes no request once it is set. Bit 10 set means a
	// request may be made.
	void Raise(uint32_t n, uint32_t reason)
	{
		IopCounter& c = iopCounters[n];
		uint32_t a;
		if (c.mode & MODE_NO_REQUEST)
		{
			if (!(c.repeatLatch == 0 && (c.mode & (1u << reason))))
			{
				iopHwWord(IopHwReg::ISTAT) |= c.interrupt;
				iopCheckInterruptLine();
			}
			a = c.repeatLatch | c.toggleLatch;
		}
		else
		{
			a = c.repeatLatch;
		}
		if (a)
		{
			// With repeat and toggle both on, bit 10 flips at each event, so every second event
			// requests an interrupt. With toggle alone it flips once and then stays clear.
			if (c.toggleLatch)
				c.mode ^= MODE_NO_REQUEST;
			else
				c.mode &= ~MODE_NO_REQUEST;
		}
	}

	void CheckTarget(uint32_t n)
	{
		IopCounter& c = iopCounters[n];
		if (c.count < c.target)
			return;
		if (c.mode & MODE_IRQ_TARGET)
			Raise(n, 11);
		c.mode |= MODE_TARGET_REACHED;
		// Subtracting keeps the counts beyond the target: count 103 with target 100 goes on from
		// 3. Without the reset, bit 36 lifts the target above any count until the wrap.
		if (c.mode & MODE_RESET_ON_TARGET)
			c.count -= c.target;
		else
			c.target |= IOP_COUNTER_NO_TARGET;
	}

	void CheckOverflowAndTarget(uint32_t n)
	{
		IopCounter& c = iopCounters[n];
		const uint64_t limit = Limit(n);
		if (c.count > limit)
		{
			if (c.mode & MODE_IRQ_OVERFLOW)
				Raise(n, 12);
			c.mode |= MODE_OVERFLOW_REACHED;
			c.count -= limit + 1;
			// The wrap arms the target again, and the counts after it may already have reached it:
			// a 16-bit count of 0x10005 becomes 5, which passes a target of 3 at once.
			c.target &= limit;
			if (c.count >= c.target)
				CheckTarget(n);
			return;
		}
		CheckTarget(n);
	}

	// A candidate distance; one of 2^32 cycles or more (a 32-bit counter a whole wrap away) is never
	// nearer than the delta.
	void ConsiderCandidate(uint64_t distance)
	{
		if (distance > 0xFFFFFFFFu)
			return;
		const uint32_t candidate = static_cast<uint32_t>(distance);
		if (candidate < static_cast<uint32_t>(iopCounterNextDelta))
		{
			iopCounterNextDelta = static_cast<int32_t>(candidate);
			psxSetNextEventFrom(iopCounterNextStart, static_cast<int32_t>(candidate));
		}
	}

	void SetNextEvent(uint32_t n)
	{
		const IopCounter& c = iopCounters[n];
		if (c.rate == IOP_COUNTER_HBLANK_RATE || (c.mode & MODE_STOPPED))
			return;
		if ((c.mode & MODE_GATE) && !Counts(n))
			return;
		const uint64_t limit = (n < 3) ? 0x10000 : 0x100000000;
		if (c.count > limit || c.count > c.target)
		{
			// Already due; the subtractions below would wrap around.
			iopCounterNextDelta = 4;
			return;
		}
		const uint64_t since_start = iopRegs.cycle - iopCounterNextStart;
		const uint32_t since_count = static_cast<uint32_t>(iopRegs.cycle - c.startCycle);
		// Distances are measured from iopCounterNextStart. With 10 counts left at rate 8, 5 cycles
		// since the counter's start and 100 since the event start, the result is 100 + 80 - 5 =
		// 175.
		ConsiderCandidate(since_start + (limit - c.count) * c.rate - since_count);
		if (!(c.target & IOP_COUNTER_NO_TARGET))
			ConsiderCandidate(since_start + (c.target - c.count) * c.rate - since_count);
	}

	// The start cycle of a counter whose count restarts at a blanking edge.
	void RestartFromEdge(uint32_t n, bool was_counting)
	{
		IopCounter& c = iopCounters[n];
		if (was_counting && c.rate != IOP_COUNTER_HBLANK_RATE)
			c.startCycle += ((iopRegs.cycle - c.startCycle) / c.rate) * c.rate;
		else
			c.startCycle = iopRegs.cycle;
	}

	// Runs before the hook sets the gate signal, so Counts still tells whether the counter ran up
	// to this edge. Sync mode 2 restarts from 0 here, and mode 0 pauses for the blanking.
	void GateStart(uint32_t n)
	{
		IopCounter& c = iopCounters[n];
		if (!(c.mode & MODE_GATE))
			return;
		const bool counting = Counts(n);
		switch ((c.mode >> 1) & 3)
		{
			case 2:
				RestartFromEdge(n, counting);
				SetNoRequestByLatches(c);
				c.mode &= ~MODE_STOPPED;
				c.count = 0;
				c.target &= ~IOP_COUNTER_NO_TARGET;
				break;
			case 0:
				SetNoRequestByLatches(c);
				// The counts up to the edge must be added before the start is moved, or they would
				// be lost.
				if (counting)
					BringUpToDate(n);
				else if ((c.mode & 7) == 5)
					c.count = 0;
				c.startCycle = AlignToRate(iopRegs.cycle, c.rate);
				break;
			default:
				break;
		}
	}

	// Like GateStart, needs the gate signal's old value. Sync modes 1 and 2 return to 0, mode 3 is
	// released by its first blanking end and then runs freely, and mode 0 resumes without counting
	// the blanking.
	void GateEnd(uint32_t n)
	{
		IopCounter& c = iopCounters[n];
		if (!(c.mode & MODE_GATE))
			return;
		const bool counting = Counts(n);
		switch ((c.mode >> 1) & 3)
		{
			case 1:
			case 2:
				SetNoRequestByLatches(c);
				RestartFromEdge(n, counting);
				c.count = 0;
				c.target &= ~IOP_COUNTER_NO_TARGET;
				break;
			case 3:
				if (c.mode & MODE_STOPPED)
				{
					c.mode &= ~MODE_STOPPED;
					c.startCycle = AlignToRate(iopRegs.cycle, c.rate);
				}
				break;
			default:
				c.startCycle = AlignToRate(iopRegs.cycle, c.rate);
				break;
		}
	}

	void WriteMode(uint32_t n, uint32_t value)
	{
		IopCounter& c = iopCounters[n];
		const uint32_t old = c.mode;
		// An event already reached with an interrupt enabled keeps bits 10-12 and the latches:
		// writing 0x50 over 0x858 gives 0x850. Otherwise bit 10 is set and the latches are loaded
		// from the value.
		if ((old & 0x30) && (old & 0x1800))
		{
			c.mode = (value & 0x63FF) | (old & 0x1C00);
		}
		else
		{
			c.mode = (value & 0x63FF) | MODE_NO_REQUEST;
			c.repeatLatch = (value >> 6) & 1;
			c.toggleLatch = (value >> 7) & 1;
		}
		if (((value >> 6) & 1) != c.repeatLatch || ((value >> 7) & 1) != c.toggleLatch)
			Console::VerboseWarning("Write to psxCounter[%d] mode old repeat %d new %d old toggle %d new %d", n,
				c.repeatLatch, (value >> 6) & 1, c.toggleLatch, (value >> 7) & 1);

		switch (n)
		{
			case 0:
				c.rate = 1;
				if (c.mode & 0x100)
				{
					Console::Warning("PSX Pixel clock set to time 0, sync may be incorrect");
					c.rate = 3;
				}
				break;
			case 1:
				c.rate = (c.mode & 0x100) ? IOP_COUNTER_HBLANK_RATE : 1;
				break;
			case 2:
				c.rate = (c.mode & 0x200) ? 8 : 1;
				break;
			case 3:
				c.rate = (c.mode & 0x100) ? IOP_COUNTER_HBLANK_RATE : 1;
				break;
			default:
			{
				constexpr uint32_t PRESCALE[4] = {1, 8, 16, 256};
				c.rate = PRESCALE[(c.mode >> 13) & 3];
				break;
			}
		}
		// Sync modes 2 and 3 wait, stopped, for a blanking edge.
		if ((n == 0 || n == 1 || n == 3) && (c.mode & 5) == 5)
			c.mode |= MODE_STOPPED;

		c.count = 0;
		c.startCycle = AlignToRate(iopRegs.cycle, c.rate);
		// The mask also removes bit 36, so the target is armed for the new pass.
		c.target &= Limit(n);
		SetNextEvent(n);
	}

	void WriteCount(uint32_t n, uint32_t value)
	{
		IopCounter& c = iopCounters[n];
		// Must come before the new count is stored, or cycles elapsed earlier would be added to
		// it.
		BringUpToDate(n);
		c.count = value & Limit(n);
		c.target &= Limit(n);
		// A count written above the target meets it only after the wrap; an equal one leaves the
		// target armed.
		if (c.target < c.count)
			c.target |= IOP_COUNTER_NO_TARGET;
		SetNextEvent(n);
	}

	void WriteTarget(uint32_t n, uint32_t value)
	{
		IopCounter& c = iopCounters[n];
		c.target = value & Limit(n);
		BringUpToDate(n);
		// Here equality counts as passed, unlike in WriteCount: a target set to the current count
		// waits for the wrap.
		if (c.count >= c.target)
			c.target |= IOP_COUNTER_NO_TARGET;
		SetNextEvent(n);
	}

	bool ValidRates(const IopCounter* block)
	{
		for (uint32_t n = 0; n < 6; n++)
		{
			switch (block[n].rate)
			{
				case 1:
				case 3:
				case 8:
				case 16:
				case 256:
				case IOP_COUNTER_HBLANK_RATE:
					break;
				default:
					return false;
			}
		}
		if (block[SPU2_SLOT].rate != SPU2_PERIOD)
			return false;
		// Either clock is accepted, as the state may hold the PS1 or the PS2 rate.
		const uint32_t usb = block[USB_SLOT].rate;
		return usb == IOP_CLOCK_PS2 / 1000 || usb == IOP_CLOCK_PS1 / 1000;
	}

	// The counters are in their reset state before the first IOP reset too: the EE's event test
	// may run the counter step of an IOP that was never reset.
	const bool s_counters_initialised = (iopCounterInit(), true);
} // namespace

void iopCounterInit()
{
	std::memset(iopCounters, 0, sizeof(iopCounters));
	for (uint32_t n = 0; n < 6; n++)
	{
		iopCounters[n].rate = 1;
		iopCounters[n].mode = MODE_NO_REQUEST;
		iopCounters[n].target = IOP_COUNTER_NO_TARGET;
		iopCounters[n].interrupt = INTERRUPT_BITS[n];
	}
	iopCounters[SPU2_SLOT].rate = SPU2_PERIOD;
	iopCounters[SPU2_SLOT].period = SPU2_PERIOD;
	iopCounters[SPU2_SLOT].mode = 8;
	// Taken from iopClockHz, so the clock has to be chosen before this runs.
	iopCounters[USB_SLOT].rate = iopClockHz / 1000;
	iopCounters[USB_SLOT].period = iopClockHz / 1000;
	iopCounters[USB_SLOT].mode = 8;
	for (IopCounter& c : iopCounters)
		c.startCycle = iopRegs.cycle;
	iopCounterNextDelta = 1;
	iopCounterNextStart = iopRegs.cycle;
	iopCounterHBlankGate = 0;
	iopCounterVBlankGate = 0;
}

void iopCounterUpdate()
{
	const uint64_t cycle = iopRegs.cycle;
	// Starts from the largest delta, so that the candidates below can only shorten it.
	iopCounterNextDelta = INT32_MAX;
	iopCounterNextStart = cycle;

	for (uint32_t n = 0; n < 6; n++)
	{
		if (n == 0 && iopCounters[0].rate == IOP_COUNTER_HBLANK_RATE)
			continue;
		BringUpToDate(n);
		if (iopCounters[n].rate != IOP_COUNTER_HBLANK_RATE)
			CheckOverflowAndTarget(n);
	}

	IopCounter& spu2 = iopCounters[SPU2_SLOT];
	const uint64_t spu2_last = iopDevices.spu2_last_cycle ? iopDevices.spu2_last_cycle() : spu2.startCycle;
	// Keeps the phase of the last tick: at cycle 2000 with a last tick at 400, 1600 % 768 = 64
	// gives a start of 1936.
	spu2.startCycle = cycle - ((cycle - spu2_last) % SPU2_PERIOD);
	spu2.period = spu2.rate;
	iopDevices.spu2_catch_up();
	iopCounterNextDelta = static_cast<int32_t>(spu2.period);

	iopDevices.dev9_async(1);

	IopCounter& usb = iopCounters[USB_SLOT];
	const uint32_t e = static_cast<uint32_t>(cycle - usb.startCycle);
	uint32_t candidate;
	if (static_cast<int32_t>(usb.period - e) > 0)
	{
		candidate = usb.period - e;
	}
	else
	{
		iopDevices.usb_update(e);
		// Advances by whole periods only; the remainder counts towards the next one.
		usb.startCycle += e - (e % usb.rate);
		candidate = usb.period;
		usb.period = usb.rate;
	}
	if (static_cast<int32_t>(candidate) < iopCounterNextDelta)
		iopCounterNextDelta = static_cast<int32_t>(candidate);

	// Has to follow the SPU2 and USB steps, as the SPU2 step overwrites the delta.
	for (uint32_t n = 0; n < 6; n++)
		SetNextEvent(n);
}

uint16_t iopCounterReadCount16(uint32_t n)
{
	BringUpToDate(n);
	// A count past its limit whose overflow is not yet handled reads as wrapped: 0x10002 gives 2.
	return static_cast<uint16_t>(iopCounters[n].count);
}

uint32_t iopCounterReadCount32(uint32_t n)
{
	BringUpToDate(n);
	return static_cast<uint32_t>(iopCounters[n].count);
}

uint32_t iopCounterReadMode(uint32_t n)
{
	IopCounter& c = iopCounters[n];
	const uint32_t value = c.mode;
	// Clearing the reached bits lets a counter without repeat request an interrupt again.
	c.mode = (c.mode & ~0x1C00u) | MODE_NO_REQUEST;
	c.repeatLatch = (c.mode >> 6) & 1;
	c.toggleLatch = (c.mode >> 7) & 1;
	return value;
}

uint64_t iopCounterReadTarget(uint32_t n)
{
	// Hides the internal bit 36 from the guest.
	return iopCounters[n].target & Limit(n);
}

void iopCounterWriteCount16(uint32_t n, uint32_t value)
{
	WriteCount(n, value & 0xFFFF);
}

void iopCounterWriteCount32(uint32_t n, uint32_t value)
{
	WriteCount(n, value);
}

void iopCounterWriteMode16(uint32_t n, uint32_t value)
{
	WriteMode(n, value & 0xFFFF);
}

void iopCounterWriteMode32(uint32_t n, uint32_t value)
{
	WriteMode(n, value);
}

void iopCounterWriteTarget16(uint32_t n, uint32_t value)
{
	WriteTarget(n, value & 0xFFFF);
}

void iopCounterWriteTarget32(uint32_t n, uint32_t value)
{
	WriteTarget(n, value);
}

void iopCounterHBlankStart()
{
	for (const uint32_t n : {1u, 3u})
	{
		// Only counters 1 and 3 can be given this rate by a mode write.
		if (iopCounters[n].rate == IOP_COUNTER_HBLANK_RATE && Counts(n))
		{
			iopCounters[n].count++;
			CheckOverflowAndTarget(n);
		}
	}
	GateStart(0);
	// Set after GateStart, which needs the old signal, and before SetNextEvent, which needs the
	// new one.
	iopCounterHBlankGate = 1;
	SetNextEvent(0);
}

void iopCounterHBlankEnd()
{
	GateEnd(0);
	iopCounterHBlankGate = 0;
	SetNextEvent(0);
}

void iopCounterVBlankStart()
{
	iopDevices.cdvd_vsync();
	iopIntcIrq(0);
	GateStart(1);
	GateStart(3);
	iopCounterVBlankGate = 1;
	SetNextEvent(1);
	SetNextEvent(3);
}

void iopCounterVBlankEnd()
{
	iopIntcIrq(11);
	GateEnd(1);
	GateEnd(3);
	iopCounterVBlankGate = 0;
	SetNextEvent(1);
	SetNextEvent(3);
}

bool IopCounters::FreezeState(SaveStateBase& state)
{
	if (!state.FreezeTag("iopCounters"))
		return false;

	// Loading goes through copies, so a failed or refused section leaves the live counters
	// untouched.
	IopCounter block[8];
	int32_t delta = iopCounterNextDelta;
	uint64_t start = iopCounterNextStart;
	uint8_t hblank = iopCounterHBlankGate;
	uint8_t vblank = iopCounterVBlankGate;
	std::memcpy(block, iopCounters, sizeof(block));

	state.FreezeMem(block, sizeof(block));
	state.Freeze(delta);
	state.Freeze(start);
	state.Freeze(hblank);
	state.Freeze(vblank);
	if (!state.IsOkay())
		return false;

	if (state.IsLoading())
	{
		// The rate divides and aligns: a block with any other rate cannot be run.
		if (!ValidRates(block))
		{
			Console::Error("Savestate data corruption detected: IOP counter rates are out of range.");
			state.SetError();
			return false;
		}
		std::memcpy(iopCounters, block, sizeof(block));
		iopCounterNextDelta = delta;
		iopCounterNextStart = start;
		iopCounterHBlankGate = hblank;
		iopCounterVBlankGate = vblank;
		// Settles the loaded counters against iopRegs.cycle, so the registers must be restored
		// before this section.
		iopCounterUpdate();
	}
	return true;
}
