// The IOP's register file, reset, exceptions and event scheduler.

#include "core/IOP/R3000A.h"

#include "core/EEBus.h"
#include "core/IOP/IopConsole.h"
#include "core/IOP/IopHostFiles.h"
#include "core/IOP/IopCounters.h"
#include "core/IOP/IopDevices.h"
#include "core/IOP/IopDma.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/IopMem.h"
#include "core/Config.h"

#include <cstring>

// Times the IOP's devices against its cycle counter and enters its exceptions. A device calls
// psxScheduleEvent, which notes start and delay, pulls nextEventCycle in and books an EE event
// when the running budget will not reach that far. psxEventTest later calls the handlers that are
// due, works out nextEventCycle again and takes a pending interrupt last. These steps share
// iopRegs, which psxCpuReset wipes whole, so the PS1 switch carries the cycle counter across by
// hand.
alignas(16) IopRegisters iopRegs;
uint32_t iopClockHz = IOP_CLOCK_PS2;
bool iopEventTestActive = false;
bool iopRunRequested = false;
R3000Cpu* iopActiveCpu = nullptr;

// Indexed by IopEventId, so the entries must stay in the enum's order.
void (*iopEventHandlers[IopEvt_Count])() = {
	nullptr, // SIF2: the SIF installs it
	nullptr, // CD/DVD action
	nullptr, // SIF0 end
	nullptr, // SIF1 end
	psxDma11Interrupt,
	psxDma12Interrupt,
	nullptr, // SIO0
	nullptr, // PS1 CD-ROM command
	nullptr, // PS1 CD-ROM read
	nullptr, // CD/DVD sector delivery
	nullptr, // CD/DVD read-ahead
	iopDev9IrqEvent,
	iopUsbIrqEvent,
	psxDma11Step,
	psxDma12Step,
};

namespace
{
	constexpr uint32_t STATUS_BEV = 0x400000;

	void Nothing()
	{
		// The null processor has no state to reset or leave.
	}

	int32_t RunNothing(int32_t ee_cycles)
	{
		// Nothing runs: the IOP owes no cycles and none are kept back.
		iopRegs.breakCycles = 0;
		iopRegs.eeCycleBudget = 0;
		return 0;
	}

	void ClearNothing(uint32_t, uint32_t)
	{
		// No translated code to drop.
	}

	// Takes the hardware interrupt when the controller and Status allow it.
	void TestInterrupt()
	{
		if (iopHwWord(IopHwReg::ICTRL) == 0)
			return;
		if ((iopHwWord(IopHwReg::ISTAT) & iopHwWord(IopHwReg::IMASK)) == 0)
			return;
		uint32_t& status = iopRegs.cop0[IopCop0::Status];
		if ((status & 0xFE01) < 0x401)
			return;
		iopRegs.cop0[IopCop0::Cause] &= ~0x7Fu;
		iopRegs.cop0[IopCop0::EPC] = iopRegs.pc;
		iopRegs.pc = (status & STATUS_BEV) ? 0xBFC00180 : 0x80000080;
		// Pushes the three two-bit mode and enable pairs of Status: 0x401 becomes 0x404, which
		// leaves interrupts off until RFE pops it back to 0x401.
		status = (status & ~0x3Fu) | ((status & 0xF) << 2);
		iopRunRequested = true;
	}

	// Visits event n in the event test.
	void VisitEvent(uint32_t n)
	{
		if (!(iopRegs.pendingEvents & (1u << n)))
			return;
		const int32_t elapsed = static_cast<int32_t>(iopRegs.cycle - iopRegs.eventStart[n]);
		if (iopRegs.eventDelay[n] <= elapsed)
		{
			// Cleared before the call, so that a handler can schedule its own event again without
			// losing it.
			iopRegs.pendingEvents &= ~(1u << n);
			if (iopEventHandlers[n])
				iopEventHandlers[n]();
		}
		else if (iopRegs.eventDelay[n] < static_cast<int32_t>(iopRegs.nextEventCycle - iopRegs.eventStart[n]))
		{
			// Not due yet, but earlier than the test planned so far: start 900 and delay 200 at
			// cycle 1000 bring a planned 1384 in to 1100.
			iopRegs.nextEventCycle = iopRegs.eventStart[n] + static_cast<int64_t>(iopRegs.eventDelay[n]);
		}
	}
} // namespace

R3000Cpu iopNullCpu = {
	Nothing,
	Nothing,
	RunNothing,
	ClearNothing,
	Nothing,
};

void psxCpuReset()
{
	std::memset(&iopRegs, 0, sizeof(iopRegs));
	iopRegs.pc = 0xBFC00000;
	iopRegs.cop0[IopCop0::Status] = STATUS_BEV;
	iopRegs.cop0[IopCop0::PRid] = 0x1F;
	iopRegs.eeCycleBudget = -1;
	iopRegs.nextEventCycle = 4;
	iopPgifCtrl = 0;
	iopHwReset();
	iopClockHz = IOP_CLOCK_PS2;
	psxBiosConsoleReset();
	R3000A::ioman::ResetHandles();
}

void iopSwitchToPS1Mode()
{
	const uint64_t cycle = iopRegs.cycle;
	psxCpuReset();
	// Must follow psxCpuReset, which puts the PS2 clock back.
	iopClockHz = IOP_CLOCK_PS1;
	iopDevices.spu2_reset_ps1();
	iopDevices.cdrom_set_read_rate();
	iopHwWord(IopHwReg::ICFG) = 8;
	iopHwWord(IopHwReg::ICTRL) = 1;
	iopRegs.cycle = cycle;
}

void psxException(uint32_t code, bool in_delay_slot)
{
	uint32_t& cause = iopRegs.cop0[IopCop0::Cause];
	cause = (cause & ~0x7Fu) | code;
	if (in_delay_slot)
	{
		cause |= 0x80000000;
		// EPC names the branch, so that returning runs it and its delay slot again: a slot at
		// 0x1004 gives 0x1000.
		iopRegs.cop0[IopCop0::EPC] = iopRegs.pc - 4;
	}
	else
	{
		iopRegs.cop0[IopCop0::EPC] = iopRegs.pc;
	}
	uint32_t& status = iopRegs.cop0[IopCop0::Status];
	iopRegs.pc = (status & STATUS_BEV) ? 0xBFC00180 : 0x80000080;
	status = (status & ~0x3Fu) | ((status & 0xF) << 2);
}

void psxScheduleEvent(uint32_t id, int32_t delay)
{
	iopRegs.pendingEvents |= 1u << id;
	// One start and one delay are kept per event, so scheduling a pending event again replaces its
	// timing.
	iopRegs.eventStart[id] = iopRegs.cycle;
	iopRegs.eventDelay[id] = delay;

	int64_t d = static_cast<int64_t>(iopRegs.nextEventCycle - iopRegs.cycle);
	if (delay < static_cast<int32_t>(d))
	{
		iopRegs.nextEventCycle = iopRegs.cycle + static_cast<int64_t>(delay);
		d = delay;
	}
	const int32_t e = iopNextEventEECycles(d, iopClockHz);
	// The budget still to run is taken off: 100 cycles at the PS2 clock are 800 EE cycles, and
	// with 300 left the EE event comes in 500. At zero or below, the current run gets there by
	// itself.
	const int64_t wait = static_cast<int64_t>(e) - iopRegs.eeCycleBudget;
	if (wait > 0)
		eeBus().ScheduleEventIn(static_cast<int32_t>(wait > INT32_MAX ? INT32_MAX : wait));
}

int32_t iopNextEventEECycles(int64_t iop_cycles, uint32_t iop_clock_hz)
{
	const float ratio = 294912000.0f / static_cast<float>(iop_clock_hz ? iop_clock_hz : 36864000);
	const float x = ratio * static_cast<float>(iop_cycles);
	// A far event (or a slow clock) gives a product beyond the 32-bit range, whose conversion would
	// be undefined: clamp it first.
	if (!(x < 2147483520.0f)) // the largest float below 2^31
		return INT32_MAX;
	if (x < -2147483648.0f)
		return INT32_MIN;
	return static_cast<int32_t>(x);
}

void psxSetNextEventDelta(int32_t n)
{
	if (n < static_cast<int32_t>(iopRegs.nextEventCycle - iopRegs.cycle))
		iopRegs.nextEventCycle = iopRegs.cycle + static_cast<int64_t>(n);
}

void psxSetNextEventFrom(uint64_t start, int32_t n)
{
	// Both distances are measured from start, which may lie in the past, and the next test only
	// ever moves earlier.
	if (n < static_cast<int32_t>(iopRegs.nextEventCycle - start))
		iopRegs.nextEventCycle = start + static_cast<int64_t>(n);
}

uint32_t psxPendingEventCycles(uint32_t id)
{
	if (!(iopRegs.pendingEvents & (1u << id)))
		return 0;
	return static_cast<uint32_t>(iopRegs.cycle - iopRegs.eventStart[id]) + static_cast<uint32_t>(iopRegs.eventDelay[id]);
}

void psxEventTest()
{
	// The furthest the next test may lie; the counters and events below can only bring it closer.
	iopRegs.nextEventCycle = iopRegs.cycle + 384;

	if (iopCounterNextDelta <= static_cast<int32_t>(iopRegs.cycle - iopCounterNextStart))
	{
		iopCounterUpdate();
		iopRunRequested = true;
	}
	else if (iopCounterNextDelta < static_cast<int32_t>(iopRegs.nextEventCycle - iopCounterNextStart))
	{
		iopRegs.nextEventCycle = iopCounterNextStart + static_cast<int64_t>(iopCounterNextDelta);
	}

	if (iopRegs.pendingEvents != 0)
	{
		iopEventTestActive = true;
		for (const uint32_t n : {IopEvt_SIF0, IopEvt_SIF1, IopEvt_SIF2, IopEvt_SIO, IopEvt_CdvdSectorReady, IopEvt_CdvdRead})
			VisitEvent(n);
		// 0x79B2 is bits 1, 4, 5, 7, 8 and 11 to 14, the events of the list below. An event added
		// there needs its bit here too, or it may wait unvisited.
		if (iopRegs.pendingEvents & 0x79B2)
		{
			for (const uint32_t n : {IopEvt_Cdvd, IopEvt_Dma11, IopEvt_Dma12, IopEvt_Cdrom, IopEvt_CdromRead, IopEvt_DEV9, IopEvt_USB,
					 IopEvt_Sio2InStep, IopEvt_Sio2OutStep})
				VisitEvent(n);
		}
		iopEventTestActive = false;
	}

	// Comes last so that an interrupt raised by a handler above is taken in this same pass.
	TestInterrupt();
}

void iopCheckInterruptLine()
{
	if (iopHwWord(IopHwReg::ICTRL) == 0)
		return;
	if ((iopHwWord(IopHwReg::ISTAT) & iopHwWord(IopHwReg::IMASK)) == 0)
		return;
	if (!eeBus().IsEventTestActive())
	{
		eeBus().ScheduleEventIn(16);
		iopRunRequested = true;
	}
	else if (!iopEventTestActive && static_cast<int32_t>(iopRegs.nextEventCycle - iopRegs.cycle) >= 3)
	{
		// Inside the EE's event test the IOP's own test is brought near instead. While the IOP's
		// handlers run nothing is needed, since psxEventTest ends with TestInterrupt.
		iopRegs.nextEventCycle = iopRegs.cycle + 2;
	}
}

void iopGiveBackBudget()
{
	// With 500 left, breakCycles gains 500 and the run ends after its block; if that block costs
	// 40, RunCycles returns 500 - 40 = 460.
	iopRegs.breakCycles += iopRegs.eeCycleBudget;
	iopRegs.eeCycleBudget = 0;
}

int32_t iopEECyclesOf(uint32_t iop_cycles)
{
	if (iopClockHz != IOP_CLOCK_PS1)
		return static_cast<int32_t>(iop_cycles * 8);
	// Carrying the remainder keeps the PS1 ratio from drifting: one cycle gives 8 and leaves 104,
	// the next gives (1280 + 104) / 147 = 9 and leaves 61.
	const uint64_t x = static_cast<uint64_t>(iop_cycles) * 1280 + iopRegs.ps1CycleRemainder;
	iopRegs.ps1CycleRemainder = static_cast<uint32_t>(x % 147);
	return static_cast<int32_t>(x / 147);
}

void iopInjectIrxHook(uint32_t pc)
{
	if (pc != 0x1630 || EmuConfig.IrxPath.size() <= 3)
		return;
	if (iopMemRead32(0x20018) == 0x1F)
		iopMemWrite32(0x20094, 0xBFFC0000);
}

bool iopIsPS1Mode()
{
	return (iopHwWord(IopHwReg::ICFG) & 8) != 0;
}
