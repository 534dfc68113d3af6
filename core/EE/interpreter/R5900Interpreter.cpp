// The interpreter's loop, its branch routine and branch instructions, and its provider table.

#include "core/EE/interpreter/R5900Interpreter.h"

#include "common/Console.h"
#include "core/Config.h"
#include "core/DebugTools/Breakpoints.h"
#include "core/EE/R5900EventTest.h"
#include "core/EE/bios/BiosImage.h"
#include "core/EE/interpreter/COP0.h"
#include "core/EE/bios/FastBoot.h"
#include "core/EE/interpreter/R5900InterpreterBodies.h"
#include "core/EE/interpreter/R5900OpcodeTables.h"
#include "core/EE/interpreter/R5900Syscall.h"
#include "core/EE/memory/vtlb.h"
#include "core/IOP/Pgif.h"
#include "core/IOP/R3000A.h"
#include "core/R5900.h"
#include "core/VU/COP2.h"
#include "core/EE/R5900Events.h"

#include <atomic>

uint32_t intLastBranchTarget = 0;
std::atomic<bool> intExitRequested{false};
R5900InterpreterHooks intHooks;
uint32_t eeloadMainAddress = 0;
uint32_t eeloadExecAddress = 0;

namespace
{
	// The jump buffer of the innermost interpreter entry running on this thread (intExecute's, or
	// intStep's own), null while the thread runs no interpreter code.
	thread_local JumpBuffer* t_jump = nullptr;

	uint32_t CostMultiplier()
	{
		return (cpuRegs.CP0.Config & COP0Bits::ConfigDualIssue) ? 1 : 2;
	}

	bool DataCacheInUse()
	{
		return intHooks.dcache_in_use && intHooks.dcache_in_use();
	}

	[[noreturn]] void LeaveExecution()
	{
		if (DataCacheInUse() && intHooks.dcache_flush_all)
			intHooks.dcache_flush_all();
		JumpBuffer::Jump(t_jump, 1);
	}

	void ExitCheck()
	{
		if (!intExitRequested.load(std::memory_order_acquire))
			return;
		// Outside intExecute (a single step) there is no loop to leave: the request stays for it.
		if (!t_jump)
			return;
		intExitRequested.store(false, std::memory_order_release);
		LeaveExecution();
	}

	void intNothing()
	{
	}

	void intClear(uint32_t, uint32_t)
	{
	}

	void intReset()
	{
		cpuRegs.delaySlotActive = 0;
	}

	void intStep()
	{
		// A cancelled instruction (an exception or a rejected access) ends the step; an exit
		// request ends it too.
		JumpBuffer buffer;
		JumpBuffer* const outer = t_jump;
		t_jump = &buffer;
		// Set also returns 0 after a cancel: the flag tells the first return from that one.
		volatile bool started = false;
		if (JumpBuffer::Set(&buffer) == 0 && !started)
		{
			started = true;
			R5900::Interpreter::ExecuteOne();
		}
		t_jump = outer;
	}

	// Watches the BIOS loader's entry points until the booted program's entry point is reached.
	// Returns when the program has booted.
	void RunBiosBoot()
	{
		uint32_t entry = intHooks.get_elf_entry_point ? intHooks.get_elf_entry_point() : 0;
		for (;;)
		{
			R5900::Interpreter::ExecuteOne();
			const uint32_t pc = cpuRegs.pc;
			if (pc == 0x82000)
			{
				const uint32_t word = vtlb_Read32(0x8209C);
				if ((word >> 26) == 3)
					eeloadMainAddress = (word << 2) & 0x0FFFFFFC;
			}
			if (pc == eeloadMainAddress && eeloadMainAddress != 0)
			{
				if (intHooks.eeload_hook)
					intHooks.eeload_hook();
				if (intHooks.is_fast_boot_in_progress && intHooks.is_fast_boot_in_progress())
				{
					const auto is_jal = [](uint32_t address) { return (vtlb_Read32(address) >> 26) == 3; };
					if (is_jal(0x825B0) || is_jal(0x82618) || is_jal(0x82600))
						eeloadExecAddress = 0x822B8;
					else if (is_jal(0x82470))
						eeloadExecAddress = 0x82170;
					else
						Console::Error("intExecute: Could not enable launch arguments for fast boot mode; unidentified BIOS "
									   "version! Please report this to the KORVU developers.");
				}
				entry = intHooks.get_elf_entry_point ? intHooks.get_elf_entry_point() : 0;
			}
			if (pc == eeloadExecAddress && eeloadExecAddress != 0)
			{
				if (intHooks.eeload_hook2)
					intHooks.eeload_hook2();
			}
			if (pc == entry)
			{
				if (intHooks.on_elf_entry_point_reached)
					intHooks.on_elf_entry_point_reached();
				if (!intHooks.has_booted_elf || intHooks.has_booted_elf())
					return;
			}
		}
	}

	void intExecute()
	{
		JumpBuffer buffer;
		JumpBuffer* const outer = t_jump;
		t_jump = &buffer;
		// Set returns again with 0 after a cancelled instruction (restart at pc) and with 1 on exit.
		if (JumpBuffer::Set(&buffer) != 0)
		{
			t_jump = outer;
			return;
		}
		if (intHooks.has_booted_elf && !intHooks.has_booted_elf())
			RunBiosBoot();
		for (;;)
			R5900::Interpreter::ExecuteOne();
	}

	void intExitExecution()
	{
		// Inside the event test, or from another thread, or outside the loop: leave after the next
		// event test the loop runs. Code of the loop's own thread leaves at once.
		if (eeEventTestActive || !t_jump)
		{
			intExitRequested.store(true, std::memory_order_release);
			return;
		}
		LeaveExecution();
	}

	void intCancelInstruction()
	{
		if (!t_jump)
		{
			Console::Error("(R5900) An instruction was cancelled outside the interpreter.");
			return;
		}
		JumpBuffer::Jump(t_jump, 0);
	}

	void ResetInterpreterUnits()
	{
		psxCpuReset();
		PGIF::Reset();
		deci2Reset();
		// Without fast boot the menu program sets the OSD configuration itself.
		osdConfigKnown1 = !(intHooks.is_fast_boot_in_progress && intHooks.is_fast_boot_in_progress());
		osdConfigKnown2 = !(intHooks.is_fast_boot_in_progress && intHooks.is_fast_boot_in_progress());
		osdConfigReadDone = false;
		eeloadMainAddress = 0;
		eeloadExecAddress = 0;
		osdsysStringAddress = 0;
		eeCachedTlbs.count = 0;
		Breakpoints::SetBreakpointTriggered(BREAKPOINT_IOP_AND_EE);
	}

	// The idle-loop test of a branch back to the previous taken branch's target.
	void SkipIdleLoop(uint32_t target)
	{
		cpuAdvanceInterpCycles();
		bool idle = target == 0x81FC0 || cpuRegs.pc == target;
		if (!idle && cpuRegs.pc - target <= 39)
		{
			idle = true;
			for (uint32_t address = target; address != cpuRegs.pc; address += 4)
			{
				if (vtlb_GetPhysPtr(address & 0x1FFFFFFF))
				{
					idle = false;
					break;
				}
			}
		}
		if (!idle)
			return;
		if (cpuRegs.nextEventTest > cpuRegs.cycle)
			cpuRegs.cycle = cpuRegs.nextEventTest;
		else
			cpuRegs.nextEventTest = cpuRegs.cycle;
	}

	void Branch(uint32_t target, bool own)
	{
		cpuRegs.delaySlotActive = 1;
		R5900::Interpreter::ExecuteOne();
		const bool interpreter = eeActiveCpu == &eeInterpreterCpu;
		if (cpuRegs.delaySlotActive == 1)
		{
			if (interpreter && target == intLastBranchTarget && EmuConfig.Speedhacks.WaitLoop)
				SkipIdleLoop(target);
			intLastBranchTarget = target;
			cpuRegs.pc = target;
			cpuRegs.delaySlotActive = 0;
		}
		if (own || interpreter)
		{
			cpuAdvanceInterpCycles();
			cpuRunEventTest();
			ExitCheck();
		}
	}
} // namespace

void intInstall()
{
	eeInterpreterCpu = R5900Cpu{intNothing, intNothing, intReset, intStep, intExecute, intExitExecution,
		intCancelInstruction, intClear};
	cpuResetHook = ResetInterpreterUnits;
	intHooks.eeload_hook = eeloadHook;
	intHooks.eeload_hook2 = eeloadHook2;
	// A taken BC2 branch runs its delay slot and continues at the target like the EE's own.
	cop2SetBranchHandler(cpuInterpBranchTo);
}

void intRunEventTest()
{
	cpuRunEventTest();
	ExitCheck();
}

void cpuInterpBranchTo(uint32_t target)
{
	Branch(target, false);
}

namespace R5900::Interpreter
{
	void ExecuteOne()
	{
		const uint32_t address = cpuRegs.pc;
		cpuRegs.pc = address + 4;
		cpuRegs.code = vtlb_Read32(address);
		const OpcodeInfo& row = LookupCurrentOpcode();
		intBlockCycles += row.cycles * CostMultiplier();
		row.interpret();
	}

	void BranchTo(uint32_t target)
	{
		Branch(target, true);
	}
} // namespace R5900::Interpreter

// --- Branch instructions -----------------------------------------------------------------------

namespace R5900::Interpreter::OpcodeImpl
{
	namespace
	{
		int64_t RsValue() { return cpuRegs.GPR[CodeRs(cpuRegs.code)].SD[0]; }
		int64_t RtValue() { return cpuRegs.GPR[CodeRt(cpuRegs.code)].SD[0]; }
		uint32_t BranchTarget() { return cpuRegs.pc + (static_cast<uint32_t>(CodeImm(cpuRegs.code)) << 2); }

		void Link(uint32_t reg)
		{
			if (reg != 0)
				cpuRegs.GPR[reg].UD[0] = cpuRegs.pc + 4;
		}

		void Conditional(bool taken, bool run_event_test_when_not)
		{
			if (taken)
				BranchTo(BranchTarget());
			else if (run_event_test_when_not)
				intRunEventTest();
		}

		void Likely(bool taken)
		{
			if (taken)
			{
				BranchTo(BranchTarget());
				return;
			}
			cpuRegs.pc += 4;
			intRunEventTest();
		}
	} // namespace

	void J()
	{
		BranchTo((cpuRegs.pc & 0xF0000000) | ((cpuRegs.code & 0x03FFFFFF) << 2));
	}

	void JAL()
	{
		const uint32_t target = (cpuRegs.pc & 0xF0000000) | ((cpuRegs.code & 0x03FFFFFF) << 2);
		if (EmuConfig.Gamefixes.GoemonTlbHack && target == 0x003563B8)
			GoemonUnloadTlb(cpuRegs.GPR[4].UL[0]);
		Link(31);
		BranchTo(target);
	}

	void JR()
	{
		const uint32_t target = cpuRegs.GPR[CodeRs(cpuRegs.code)].UL[0];
		if (EmuConfig.Gamefixes.GoemonTlbHack && (target == 0x0035060C || target == 0x0033AD48))
			GoemonPreloadTlb();
		BranchTo(target);
	}

	void JALR()
	{
		const uint32_t target = cpuRegs.GPR[CodeRs(cpuRegs.code)].UL[0];
		Link(CodeRd(cpuRegs.code));
		BranchTo(target);
	}

	void BEQ() { Conditional(RsValue() == RtValue(), true); }
	void BNE() { Conditional(RsValue() != RtValue(), true); }
	void BLEZ() { Conditional(RsValue() <= 0, false); }
	void BGTZ() { Conditional(RsValue() > 0, false); }
	void BLTZ() { Conditional(RsValue() < 0, false); }
	void BGEZ() { Conditional(RsValue() >= 0, false); }

	void BLTZAL()
	{
		const bool taken = RsValue() < 0;
		Link(31);
		Conditional(taken, false);
	}

	void BGEZAL()
	{
		const bool taken = RsValue() >= 0;
		Link(31);
		Conditional(taken, false);
	}

	void BEQL() { Likely(RsValue() == RtValue()); }
	void BNEL() { Likely(RsValue() != RtValue()); }
	void BLEZL() { Likely(RsValue() <= 0); }
	void BGTZL() { Likely(RsValue() > 0); }
	void BLTZL() { Likely(RsValue() < 0); }
	void BGEZL() { Likely(RsValue() >= 0); }

	void BLTZALL()
	{
		const bool taken = RsValue() < 0;
		Link(31);
		Likely(taken);
	}

	void BGEZALL()
	{
		const bool taken = RsValue() >= 0;
		Link(31);
		Likely(taken);
	}
} // namespace R5900::Interpreter::OpcodeImpl
