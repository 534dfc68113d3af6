// Starting, catching up and finishing micro programs (see VUprogram.h).

#include "core/VU/VUprogram.h"

#include "common/Console.h"
#include "core/Config.h"
#include "core/R5900.h"
#include "core/EEBus.h"
#include "core/VU/VU.h"
#include "core/VU/VUmicro.h"
#include "core/VU/VUThread.h"
#include "core/VifRegisters.h"

#include <algorithm>

namespace
{
	constexpr uint32_t VU0_RUNNING = 1u << 0;
	constexpr uint32_t VU1_RUNNING = 1u << 8;

	uint32_t& VpuStat()
	{
		return VU0.VI[REG_VPU_STAT].UL;
	}

	bool VU0Running()
	{
		return (VpuStat() & VU0_RUNNING) != 0;
	}

	bool VU1Running()
	{
		return (VpuStat() & VU1_RUNNING) != 0;
	}

	// EE cycle minus the unit's cycle on the low 32 bits, signed.
	int32_t Lag32(const VURegisters& vu)
	{
		return static_cast<int32_t>(static_cast<uint32_t>(cpuRegs.cycle) - static_cast<uint32_t>(vu.cycle));
	}

	// Whether VU0 has reached what an interlocked COP2 transfer waits for: an M-bit instruction, or
	// the EE's cycle.
	bool VU0ReachedInterlock()
	{
		return (VU0.flags & 2) != 0 || Lag32(VU0) <= 0;
	}

	// Runs VU0 until its program ends (or, with `interlock`, until VU0ReachedInterlock). A program
	// that runs past the limit is stopped: an endless program must not hold the CPU thread for
	// good. Each call runs at least one pair, and M-bit stops make VU0 return early, so the loop
	// also counts at least one cycle per call.
	void RunVU0(bool interlock)
	{
		uint64_t spent = 0;
		do
		{
			const uint64_t before = VU0.cycle;
			vu0Provider->Execute(static_cast<uint32_t>(VUProgram::RUN_LIMIT - spent));
			spent += std::max<uint64_t>(1, VU0.cycle - before);
		} while (VU0Running() && !(interlock && VU0ReachedInterlock()) && spent < VUProgram::RUN_LIMIT);
		// A whole budget spent without an end (or, for the interlock, an M bit) is an endless program.
		if (VU0Running() && spent >= VUProgram::RUN_LIMIT && !(interlock && (VU0.flags & 2)))
		{
			Console::VerboseWarning("Force Stopping VU0, ran for too long");
			VpuStat() &= ~VU0_RUNNING;
		}
	}

	void RunVU0ToEnd()
	{
		if (VU0Running())
			RunVU0(false);
	}

	// The EE interpreter's pending instruction cost, turned into EE cycles before VU0 is measured
	// against the EE clock.
	void SettleInterpreterCycles()
	{
		if (!EmuConfig.Cpu.Recompiler.EnableEE)
			cpuAdvanceInterpCycles();
	}

	// Runs VU1 for at most the limit; a program still running then is stopped.
	void RunVU1ToEnd()
	{
		if (!VU1Running())
			return;
		vu1Provider->Execute(VUProgram::RUN_LIMIT);
		if (VU1Running())
		{
			Console::VerboseWarning("Force Stopping VU1, ran for too long");
			VpuStat() &= ~VU1_RUNNING;
		}
	}

	// Moves the EE clock forward to `target`; it never runs back.
	void AdvanceEEClockTo(uint64_t target)
	{
		if (target > cpuRegs.cycle)
			cpuRegs.cycle = target;
	}

	// The flag registers copied into the working words and the four flag instances.
	void LoadVU0Flags()
	{
		VURegisters& vu = VU0;
		const uint32_t clip = vu.VI[REG_CLIP_FLAG].UL;
		const uint32_t mac = vu.VI[REG_MAC_FLAG].UL;
		const uint32_t status = vu.VI[REG_STATUS_FLAG].UL;
		vu.clipFlag = clip;
		vu.macFlag = mac;
		vu.statusFlag = status;
		const uint32_t packed = ((status >> 3) & 0x18) | ((status << 11) & 0x1800) | ((status << 14) & 0x3CF0000);
		for (int i = 0; i < 4; i++)
		{
			vu.microClipFlags[i] = clip;
			vu.microMacFlags[i] = mac;
			vu.microStatusFlags[i] = packed;
		}
	}
} // namespace

void BaseVUmicroCPU::RunBlock(bool start_up)
{
	const VURegisters& vu = vuRegs[m_vuIndex];
	if (m_vuIndex == 1 && vuIsVU1ThreadInUse())
	{
		// VU1 runs on its own thread: only what it raised there is brought over.
		mtvuThread.ApplyGSEvents();
		return;
	}
	if (!(VpuStat() & (m_vuIndex ? VU1_RUNNING : VU0_RUNNING)))
		return;
	if (start_up)
	{
		Execute(VUProgram::MIN_SLICE);
		return;
	}
	const int32_t lag = Lag32(vu);
	if (lag <= 0)
		return;
	Execute(lag > static_cast<int32_t>(VUProgram::MIN_SLICE) ? static_cast<uint32_t>(lag) : VUProgram::MIN_SLICE);
}

void vu0ExecMicro(uint32_t address)
{
	if (VU0Running())
	{
		Console::VerboseWarning("vu0ExecMicro > Stalling for previous microprogram to finish");
		vu0WaitMicro();
	}
	LoadVU0Flags();
	VpuStat() = (VpuStat() & 0xFFFFFF00) | VU0_RUNNING;
	VU0.cycle = cpuRegs.cycle;
	if (address != VUProgram::RESUME)
		VU0.VI[REG_TPC].UL = address & 0x1FF;
	vu0Provider->SetStartPC(VU0.VI[REG_TPC].UL * 8);
	vu0Provider->RunBlock(true);
}

void vu1ExecMicro(uint32_t address)
{
	if (vuIsVU1ThreadInUse())
	{
		mtvuThread.ExecuteVU(address, vifTop(1), vifItop(1), VU0.VI[REG_FBRST].UL);
		return;
	}
	// A program still running is given one last budget, then stopped; the EE is not charged.
	RunVU1ToEnd();
	VU1.cycle = cpuRegs.cycle;
	VpuStat() = (VpuStat() & 0xFFFF00FF) | VU1_RUNNING;
	if (address != VUProgram::RESUME)
		VU1.VI[REG_TPC].UL = address & 0x7FF;
	vu1Provider->SetStartPC(VU1.VI[REG_TPC].UL * 8);
	if (EmuConfig.Speedhacks.vu1Instant)
		vu1Provider->Execute(VUProgram::RUN_LIMIT);
	else
		vu1Provider->RunBlock(true);
}

void vu0RunElapsed(BaseVUmicroCPU* core, bool interlocked)
{
	if (!VU0Running())
		return;
	const int64_t lag = static_cast<int64_t>(cpuRegs.cycle - VU0.cycle);
	if (lag <= 0)
		return;
	const uint32_t cycles = static_cast<uint32_t>(lag);
	if (interlocked)
		core->Execute(cycles);
	else
		core->Execute(cycles >= 17 ? cycles : VUProgram::MIN_SLICE);
}

void vu0Finish()
{
	if (!VU0Running())
		return;
	SettleInterpreterCycles();
	RunVU0ToEnd();
	AdvanceEEClockTo(VU0.cycle);
	vu1Provider->RunBlock(false);
}

void vu0WaitMicro()
{
	if (!VU0Running())
		return;
	SettleInterpreterCycles();
	RunVU0ToEnd();
}

void vu0WaitInterlock()
{
	if (!VU0Running())
		return;
	if ((VU0.flags & 2) && static_cast<int64_t>(cpuRegs.cycle - VU0.cycle) <= 0)
	{
		// VU0 is ahead and already passed its M-bit instruction.
		AdvanceEEClockTo(VU0.cycle);
		return;
	}
	SettleInterpreterCycles();
	RunVU0(true);
	AdvanceEEClockTo(VU0.cycle);
	vu1Provider->RunBlock(false);
	if (VU0Running())
		eeBus().ScheduleEventIn(4);
}

void vu0CatchUp()
{
	if (!VU0Running())
		return;
	SettleInterpreterCycles();
	const int32_t lag = Lag32(VU0);
	if (lag >= 0)
		vu0Provider->Execute(static_cast<uint32_t>(lag));
}

void vu1Finish(bool add_cycles)
{
	if (vuIsVU1ThreadInUse())
	{
		if (add_cycles || EmuConfig.Speedhacks.vu1Instant)
			mtvuThread.WaitUntilIdle();
		mtvuThread.ApplyGSEvents();
		return;
	}
	const uint64_t start = VU1.cycle;
	RunVU1ToEnd();
	if (add_cycles)
		cpuRegs.cycle += VU1.cycle - start;
}

void vu1ClearBusy()
{
	VpuStat() &= 0xFFFF00FF;
}

void vu0ClearRunState()
{
	VpuStat() &= 0xFFFFFF00;
	VU0.VI[REG_FBRST].UL &= 0xFFFFFF00;
	vifStat(0) &= ~VifReg::STAT_VEW;
}

void vu1ClearRunState()
{
	VpuStat() &= 0xFFFF00FF;
	VU0.VI[REG_FBRST].UL &= 0xFFFF00FF;
	vifStat(1) &= ~VifReg::STAT_VEW;
}

void VU_GENERATED_CODE_CALL vu0FinishMBitSync()
{
	vu0WaitInterlock();
}

void VU_GENERATED_CODE_CALL vu0ResetRegs()
{
	vu0ClearRunState();
}

void vuRunBlocks()
{
	if (vu0Provider)
		vu0Provider->RunBlock(false);
	if (vu1Provider)
		vu1Provider->RunBlock(false);
}
