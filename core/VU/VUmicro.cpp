// The vector-unit interpreters: the one-pair step that both units run (fetch, the flag bits of the
// upper word, upper and lower execution with the register hand-over, the pipelines, the branch and
// end countdowns) and the run loops with their cycle budget.

#include "core/VU/VUmicro.h"

#include "common/Console.h"
#include "core/Config.h"
#include "core/GIF/GifUnit.h"
#include "core/EEBus.h"
#include "core/R5900.h"
#include "core/VU/VU.h"
#include "core/VU/VU1XGKick.h"
#include "core/VU/VUops.h"
#include "core/VU/VUpipeline.h"
#include "core/VU/VUusage.h"
#include "core/VU/VUThread.h"
#include "core/VifRegisters.h"

#include <cstring>
#include <xmmintrin.h>

BaseVUmicroCPU* vu0Provider = nullptr;
BaseVUmicroCPU* vu1Provider = nullptr;

InterpVU0 vu0Interp;
InterpVU1 vu1Interp;

namespace
{
	// Upper-word flag bits.
	constexpr uint32_t UPPER_I = 1u << 31;
	constexpr uint32_t UPPER_E = 1u << 30;
	constexpr uint32_t UPPER_M = 1u << 29;
	constexpr uint32_t UPPER_D = 1u << 28;
	constexpr uint32_t UPPER_T = 1u << 27;

	// Per-unit constants: FBRST enables, VPU-STAT bits, INTC bit, TPC mask, tables.
	template <int N>
	struct Unit
	{
		static constexpr uint32_t shift = N ? 8 : 0;
		static constexpr uint32_t fbrstD = 1u << (2 + shift);
		static constexpr uint32_t fbrstT = 1u << (3 + shift);
		static constexpr uint32_t statRunning = 1u << (0 + shift);
		static constexpr uint32_t statD = 1u << (1 + shift);
		static constexpr uint32_t statT = 1u << (2 + shift);
		static constexpr uint32_t intcBit = N ? 7 : 6;
		static constexpr uint32_t tpcMask = N ? 0x3FFF : 0xFFF;
		static const VUDispatchTables& Tables() { return N ? vu1Tables : vu0Tables; }
	};

	// Lowers the VI backup window by the cycles this step took, not below 0.
	void AgeViBackup(VURegisters& vu, uint64_t reference)
	{
		if (vu.viBackupCycles == 0)
			return;
		const uint8_t elapsed = static_cast<uint8_t>(vu.cycle - reference);
		vu.viBackupCycles = (vu.viBackupCycles > elapsed) ? static_cast<uint8_t>(vu.viBackupCycles - elapsed) : 0;
	}

	template <int N>
	void ExecInstruction(VURegisters& vu)
	{
		using U = Unit<N>;
		uint32_t& tpc = vu.VI[REG_TPC].UL;
		// On the VU1 thread VU1 keeps its run state in that thread's own words and hands what the
		// CPU thread must see (the end of the program, an interrupt request) back as events.
		const bool on_thread = N == 1 && VU_Thread::IsCurrentThread();
		const uint32_t fbrst = on_thread ? mtvuThread.m_fbrst : VU0.VI[REG_FBRST].UL;
		uint32_t& vpu_stat = on_thread ? mtvuThread.m_threadVpuStat : VU0.VI[REG_VPU_STAT].UL;

		if constexpr (N == 0)
			tpc &= U::tpcMask;
		vu.cycle++;

		uint32_t lower_word, upper_word;
		std::memcpy(&lower_word, vu.microMem + tpc, 4);
		std::memcpy(&upper_word, vu.microMem + tpc + 4, 4);
		if constexpr (N == 1)
		{
			// A stalled XGKICK: the cycle passes, the pair runs again next time.
			if (!(upper_word & UPPER_I) && vu1XGKickMustWait(lower_word))
				return;
		}
		tpc += 8;

		if (upper_word & UPPER_E)
			vu.ebit = 2;
		if constexpr (N == 0)
		{
			if (upper_word & UPPER_M)
				vu.flags |= 2;
		}
		if ((upper_word & UPPER_D) && (fbrst & U::fbrstD))
		{
			vpu_stat |= U::statD;
			if (on_thread)
				vu.flags |= 4;
			else
				eeBus().RaiseIntc(U::intcBit);
			vu.ebit = 1;
		}
		if ((upper_word & UPPER_T) && (fbrst & U::fbrstT))
		{
			vpu_stat |= U::statT;
			if (on_thread)
				vu.flags |= 4;
			else
				eeBus().RaiseIntc(U::intcBit);
			vu.ebit = 1;
		}

		VURegUsage upper, lower{};
		vu.code = upper_word;
		vuAnalyzeUpper(upper_word, &upper);
		const uint64_t reference = vu.cycle - 1;
		vuStallForUpperOperands(vu, upper);

		const VUDispatchTables& tables = U::Tables();
		if (upper_word & UPPER_I)
		{
			vuRetirePipelines(vu);
			AgeViBackup(vu, reference);
			vu.code = upper_word;
			tables.upper[upper_word & 0x3F]();
			vu.VI[REG_I].UL = lower_word;
		}
		else
		{
			vu.code = lower_word;
			lower.latency = 0;
			vuAnalyzeLower(lower_word, &lower);
			vuStallForLowerOperands(vu, lower);
			vuRetirePipelines(vu);
			AgeViBackup(vu, reference);

			// Both instructions read the registers as they were before the pair; where both
			// write the same VF register, the upper result stands alone. A clip flag that CLIP and
			// FCSET both write takes FCSET's word: the lower instruction runs second.
			const bool drop_lower = upper.vfDest != 0 && upper.vfDest == lower.vfDest;
			const bool keep_vf = upper.vfDest != 0 && (upper.vfDest == lower.vfSrcA || upper.vfDest == lower.vfSrcB);
			const bool keep_clip = (upper.viReadMask & VUUsageBit::Clip) && (lower.viReadMask & VUUsageBit::Clip);
			VECTOR kept_vf{};
			uint32_t kept_clip = 0;
			if (keep_vf)
				kept_vf = vu.VF[upper.vfDest];
			if (keep_clip)
				kept_clip = vu.VI[REG_CLIP_FLAG].UL;

			vu.code = upper_word;
			tables.upper[upper_word & 0x3F]();

			if (!drop_lower)
			{
				VECTOR upper_vf{};
				uint32_t upper_clip = 0;
				if (keep_vf)
				{
					upper_vf = vu.VF[upper.vfDest];
					vu.VF[upper.vfDest] = kept_vf;
				}
				if (keep_clip)
				{
					upper_clip = vu.VI[REG_CLIP_FLAG].UL;
					vu.VI[REG_CLIP_FLAG].UL = kept_clip;
				}
				vu.code = lower_word;
				tables.lower[lower_word >> 25]();
				if (keep_vf)
					vu.VF[upper.vfDest] = upper_vf;
				if (keep_clip)
					vu.VI[REG_CLIP_FLAG].UL = upper_clip;
			}
		}

		const bool opens_fmac = upper.pipe == VUPipeKind::FMAC || lower.pipe == VUPipeKind::FMAC;
		if (opens_fmac)
			vuOpenFmacEntry(vu);
		vuIssueUpper(vu, upper);
		vuIssueLower(vu, lower);

		if (vu.branch != 0 && --vu.branch == 0)
		{
			tpc = vu.branchPC;
			if (vu.takeDelayBranch)
			{
				if constexpr (N == 0)
					Console::VerboseWarning("VU0 - Branch/Jump in Delay Slot");
				vu.branch = 1;
				vu.branchPC = vu.delayBranchPC;
				vu.takeDelayBranch = false;
			}
		}

		if (vu.ebit != 0 && --vu.ebit == 0)
		{
			vu.viBackupCycles = 0;
			vuFlushPipelines(vu);
			vpu_stat &= ~U::statRunning;
			if (!on_thread)
				vifStat(N) &= ~VifReg::STAT_VEW;
			if constexpr (N == 1)
			{
				if (vu.xgkickEnable)
					vu1XGKickTransfer(0, true);
				if (EmuConfig.Speedhacks.vu1Instant)
					vu.xgkickLastCycle = on_thread ? vu.cycle : cpuRegs.cycle;
				if (on_thread)
				{
					std::atomic<uint32_t>& events = mtvuGSEvents.flags;
					if (vu.flags & 4)
					{
						vu.flags &= ~4u;
						if (events.fetch_or(VU_Thread::EVENT_INTERRUPT_END, std::memory_order_acq_rel) & VU_Thread::EVENT_INTERRUPT_END)
							Console::VerboseWarning("Old TBit not registered");
					}
					events.fetch_or(VU_Thread::EVENT_PROGRAM_END, std::memory_order_acq_rel);
				}
			}
		}

		if (opens_fmac)
			vu.fmacWritePos = (vu.fmacWritePos + 1) & 3;
	}

	void ResetRings(VURegisters& vu)
	{
		vu.fmacReadPos = vu.fmacWritePos = vu.fmacCount = 0;
		vu.ialuReadPos = vu.ialuWritePos = vu.ialuCount = 0;
	}

	// Installs a unit's host floating-point control word for the length of a run.
	class ScopedControlWord
	{
	public:
		explicit ScopedControlWord(uint32_t word)
			: m_saved(_mm_getcsr())
		{
			_mm_setcsr(word);
		}
		~ScopedControlWord() { _mm_setcsr(m_saved); }
		ScopedControlWord(const ScopedControlWord&) = delete;
		ScopedControlWord& operator=(const ScopedControlWord&) = delete;

	private:
		uint32_t m_saved;
	};

	// VU0's cycles as the EE's cycle-rate setting scales them.
	uint64_t ScaleVU0Cycles(uint64_t ran)
	{
		float scaled = static_cast<float>(ran);
		switch (EmuConfig.Speedhacks.EECycleRate)
		{
			case -3: scaled *= 2.0f; break;
			case -2: scaled *= 1.6666667f; break;
			case -1: scaled *= 1.3333333f; break;
			case 1: scaled /= 1.3f; break;
			case 2: scaled /= 1.8f; break;
			case 3: scaled /= 3.0f; break;
			default: return ran;
		}
		return static_cast<uint64_t>(scaled);
	}
} // namespace

void vu0ExecInstruction(VURegisters& vu)
{
	ExecInstruction<0>(vu);
}

void vu1ExecInstruction(VURegisters& vu)
{
	ExecInstruction<1>(vu);
}

InterpVU0::InterpVU0()
	: BaseVUmicroCPU(0)
{
}

void InterpVU0::Reset()
{
	Console::VerboseWarning("VU0 Int Reset");
	ResetRings(VU0);
}

void InterpVU0::SetStartPC(uint32_t address)
{
	VU0.startPC = address;
}

void InterpVU0::Step()
{
	vu0ExecInstruction(VU0);
}

void InterpVU0::Execute(uint32_t cycles)
{
	ScopedControlWord control(EmuConfig.Cpu.VU0FPCR.bitmask);
	VURegisters& vu = VU0;
	uint32_t& tpc = vu.VI[REG_TPC].UL;

	tpc <<= 3;
	vu.flags &= ~2u;
	const uint64_t start = vu.cycle;
	uint64_t ran = 0;
	if (cycles != 0)
	{
		for (;;)
		{
			if (!(vu.VI[REG_VPU_STAT].UL & Unit<0>::statRunning))
			{
				// A branch in the E bit's delay slot still moves TPC.
				if (vu.branch != 0)
				{
					tpc = vu.branchPC;
					vu.branch = 0;
				}
				break;
			}
			if (vu.flags & 2)
				break;
			vu0ExecInstruction(vu);
			ran = vu.cycle - start;
			if (ran >= cycles)
				break;
		}
	}
	tpc >>= 3;

	const int rate = EmuConfig.Speedhacks.EECycleRate;
	if (rate != 0 && (rate < 0 || !EmuConfig.Gamefixes.VUSyncHack))
		vu.cycle = start + ScaleVU0Cycles(ran);

	vu.nextBlockCycles = static_cast<int64_t>(vu.cycle - cpuRegs.cycle) + 1;
}

InterpVU1::InterpVU1()
	: BaseVUmicroCPU(1)
{
}

void InterpVU1::Reset()
{
	Console::VerboseWarning("VU1 Int Reset");
	ResetRings(VU1);
}

void InterpVU1::SetStartPC(uint32_t address)
{
	VU1.startPC = address;
}

void InterpVU1::Step()
{
	VU1.VI[REG_TPC].UL &= Unit<1>::tpcMask;
	vu1ExecInstruction(VU1);
}

void InterpVU1::Execute(uint32_t cycles)
{
	ScopedControlWord control(EmuConfig.Cpu.VU1FPCR.bitmask);
	VURegisters& vu = VU1;
	uint32_t& tpc = vu.VI[REG_TPC].UL;

	tpc <<= 3;
	const uint64_t start = vu.cycle;
	if (cycles != 0)
	{
		bool budget_used = false;
		const bool on_thread = VU_Thread::IsCurrentThread();
		const uint32_t& vpu_stat = on_thread ? mtvuThread.m_threadVpuStat : VU0.VI[REG_VPU_STAT].UL;
		while (vpu_stat & Unit<1>::statRunning)
		{
			tpc &= Unit<1>::tpcMask;
			vu1ExecInstruction(vu);
			if (vu.cycle - start >= cycles)
			{
				budget_used = true;
				break;
			}
		}
		if (!budget_used && vu.branch != 0)
		{
			tpc = vu.branchPC;
			vu.branch = 0;
		}
	}
	tpc >>= 3;
	// On the VU1 thread VU1 does not run against the EE clock.
	if (!VU_Thread::IsCurrentThread())
		vu.nextBlockCycles = static_cast<int64_t>(vu.cycle - cpuRegs.cycle) + 1;
}
