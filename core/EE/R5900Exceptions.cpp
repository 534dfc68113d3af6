// EE exceptions.

#include "core/EE/R5900Exceptions.h"

#include "common/Console.h"
#include "core/R5900.h"

// Enters EE exceptions: picks a vector from the cause and the COP0 state, then moves pc there. The
// TLB miss entries first store the failing address in COP0 and step pc back by one instruction,
// then join cpuException with code 8 (read) or 12 (write). cpuException takes the return address
// from pc, so pc must already be on the faulting instruction when it is called.
void cpuException(uint32_t code, uint32_t bd)
{
	cpuRegs.delaySlotActive = 0;
	cpuRegs.CP0.Cause = code & 0xFFFF;

	uint32_t offset;
	bool vector_base;
	if (cpuRegs.CP0.Status & COP0Bits::StatusERL)
	{
		Console::Error("*KORVU* FIX ME: Level 2 cpuException");
		const uint32_t kind = code & 0x38000;
		if (kind <= 0x8000)
		{
			cpuRegs.pc = 0xBFC00000;
			Console::Warning("Reset request");
			return;
		}
		if (kind == 0x10000)
			offset = 0x80;
		else if (kind == 0x18000)
			offset = 0x100;
		else
		{
			Console::Error("Unknown Level 2 Exception!! Cause %x", code);
			offset = 0;
		}
		vector_base = (cpuRegs.CP0.Status & COP0Bits::StatusDEV) != 0;
	}
	else
	{
		const uint32_t exc = code & 0x7C;
		if (exc == 8 || exc == 12)
			offset = 0x000; // TLB refill
		else if (exc == 0)
			offset = 0x200; // interrupt
		else
			offset = 0x180;
		vector_base = (cpuRegs.CP0.Status & COP0Bits::StatusBEV) != 0;
	}

	if (cpuRegs.CP0.Status & COP0Bits::StatusEXL)
	{
		// Nested: EPC and BD keep the outer exception.
		offset = 0x180;
		if (cpuRegs.CP0.Status & COP0Bits::StatusERL)
			Console::Warning("cpuException: Status.EXL = 1 cause %x", code);
	}
	else
	{
		cpuRegs.CP0.Status |= COP0Bits::StatusEXL;
		if (bd)
		{
			Console::Warning("branch delay!!");
			// The return address is the branch, not its delay slot, so that the branch is run
			// again and its target is not lost.
			cpuRegs.CP0.EPC = cpuRegs.pc - 4;
			cpuRegs.CP0.Cause |= COP0Bits::CauseBD;
		}
		else
		{
			cpuRegs.CP0.EPC = cpuRegs.pc;
			cpuRegs.CP0.Cause &= ~COP0Bits::CauseBD;
		}
	}

	cpuRegs.pc = (vector_base ? 0xBFC00200u : 0x80000000u) + offset;
}

void cpuTlbMiss(uint32_t address, uint32_t bd, uint32_t code)
{
	if (eeActiveCpu != &eeInterpreterCpu)
	{
		Console::Error("cpuTlbMiss pc:%x, cycl:%llx, addr: %x, status=%x, code=%x", cpuRegs.pc,
			static_cast<unsigned long long>(cpuRegs.cycle), address, cpuRegs.CP0.Status, code);
	}
	cpuRegs.CP0.BadVAddr = address;
	// Keeps the guest's table base in bits 23-31 and puts the page-pair number times 16 below it:
	// address 0x00402000 gives 0x2010.
	cpuRegs.CP0.Context = (cpuRegs.CP0.Context & 0xFF80000F) | ((address >> 9) & 0xFFFFFFF0);
	cpuRegs.CP0.EntryHi = (cpuRegs.CP0.EntryHi & 0x1FFF) | (address & 0xFFFFE000);
	cpuRegs.pc -= 4;
	cpuException(code, bd);
}

void cpuTlbMissRead(uint32_t address, uint32_t bd)
{
	cpuTlbMiss(address, bd, 8);
}

void cpuTlbMissWrite(uint32_t address, uint32_t bd)
{
	cpuTlbMiss(address, bd, 12);
}
