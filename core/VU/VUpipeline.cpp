// Pipeline timing and stalls of the vector units.

#include "core/VU/VUpipeline.h"

#include "core/VU/VU1XGKick.h"

#include <cstring>

namespace
{
	constexpr uint32_t FMAC_LATENCY = 4;

	template <typename Entry>
	bool IsComplete(const VURegisters& vu, const Entry& entry)
	{
		// An entry issued at cycle 10 with latency 4 is still open at 13 and complete at 14, the
		// same cycle CompletionTime gives, so waiting until that time is enough for this test to
		// pass.
		return (vu.cycle - entry.startCycle) >= entry.latency;
	}

	template <typename Entry>
	uint64_t CompletionTime(const Entry& entry)
	{
		return entry.startCycle + entry.latency;
	}

	void WaitUntil(VURegisters& vu, uint64_t time)
	{
		// The cycle only moves forward, so several waits in one step add up to the latest time,
		// not to the sum of the delays.
		if (time > vu.cycle)
			vu.cycle = time;
	}

	void StallForOperand(VURegisters& vu, uint32_t reg, uint32_t mask)
	{
		// VF00 is constant, so reading it never depends on a pending write.
		if (reg == 0)
			return;
		// Walks the four-slot ring from the oldest entry; with read position 3 and two entries it
		// visits slots 3 and 0.
		for (uint32_t i = 0, pos = vu.fmacReadPos; i < vu.fmacCount; i++, pos = (pos + 1) & 3)
		{
			const VUFmacPipe& entry = vu.fmac[pos];
			if (IsComplete(vu, entry))
				continue;
			// Only shared components conflict: a pending write of x does not delay a read of y.
			// Each half of the pair is tested against its own mask.
			if ((entry.regUpper == reg && (entry.xyzwUpper & mask)) || (entry.regLower == reg && (entry.xyzwLower & mask)))
				WaitUntil(vu, CompletionTime(entry));
		}
	}

	void StallForOperands(VURegisters& vu, const VURegUsage& usage)
	{
		StallForOperand(vu, usage.vfSrcA, usage.vfSrcAMask);
		StallForOperand(vu, usage.vfSrcB, usage.vfSrcBMask);
	}

	// An entry publishes the flags its pair produced: the clip word, the status word FSSET set, and
	// the MAC flag and status summary of an arithmetic result. A pair without a result (MAX, a
	// move, a flag test) publishes neither: the working word's summary of an older result would
	// otherwise be ORed again into sticky bits that an FSSET has cleared since.
	void ApplyFmac(VURegisters& vu, const VUFmacPipe& entry)
	{
		uint32_t& status = vu.VI[REG_STATUS_FLAG].UL;
		if (entry.flagReg & VUUsageBit::Clip)
			vu.VI[REG_CLIP_FLAG].UL = entry.clipFlag;
		// The set status word replaces all but bits 4-5, which belong to the divider. It takes
		// precedence over the arithmetic summary below, which replaces bits 0-3 and ORs them into
		// sticky bits 6-9: status 0x041 with summary 0x2 becomes 0x0C2.
		if (entry.flagReg & VUUsageBit::Status)
			status = (status & 0x30) | (entry.statusFlag & 0xFCF);
		else if (entry.flagReg & VUUsageBit::Mac)
			status = (status & 0xFF0) | (entry.statusFlag & 0xF) | ((entry.statusFlag & 0xF) << 6);
		if (entry.flagReg & VUUsageBit::Mac)
			vu.VI[REG_MAC_FLAG].UL = entry.macFlag;
	}

	void ApplyFdiv(VURegisters& vu)
	{
		vu.fdiv.enable = 0;
		vu.VI[REG_Q].UL = vu.fdiv.value[0];
		uint32_t& status = vu.VI[REG_STATUS_FLAG].UL;
		// Bits 4-5 are replaced by this division's result, while bits 10-11 are kept and ORed, so
		// they accumulate.
		status = (status & 0xFCF) | (vu.fdiv.statusFlag & 0xC30);
	}

	void ApplyEfu(VURegisters& vu)
	{
		vu.efu.enable = 0;
		vu.VI[REG_P].UL = vu.efu.value[0];
	}

	// One retirement pass; true when it retired anything.
	bool RetirePass(VURegisters& vu)
	{
		bool retired = false;
		// Retires strictly from the oldest entry, so flags are published in issue order.
		while (vu.fmacCount > 0 && IsComplete(vu, vu.fmac[vu.fmacReadPos]))
		{
			ApplyFmac(vu, vu.fmac[vu.fmacReadPos]);
			vu.fmacReadPos = (vu.fmacReadPos + 1) & 3;
			vu.fmacCount--;
			retired = true;
		}
		if (vu.fdiv.enable && IsComplete(vu, vu.fdiv))
		{
			ApplyFdiv(vu);
			retired = true;
		}
		if (vu.efu.enable && IsComplete(vu, vu.efu))
		{
			ApplyEfu(vu);
			retired = true;
		}
		while (vu.ialuCount > 0 && IsComplete(vu, vu.ialu[vu.ialuReadPos]))
		{
			vu.ialuReadPos = (vu.ialuReadPos + 1) & 3;
			vu.ialuCount--;
			retired = true;
		}
		return retired;
	}
} // namespace

void vuStallForUpperOperands(VURegisters& vu, const VURegUsage& upper)
{
	if (upper.pipe == VUPipeKind::FMAC)
		StallForOperands(vu, upper);
}

void vuStallForLowerOperands(VURegisters& vu, const VURegUsage& lower)
{
	switch (lower.pipe)
	{
		case VUPipeKind::FMAC:
			StallForOperands(vu, lower);
			break;
		case VUPipeKind::FDIV:
			StallForOperands(vu, lower);
			// There is one divider slot. Without this wait, vuIssueLower would overwrite a Q that
			// has not been published yet.
			if (vu.fdiv.enable)
				WaitUntil(vu, CompletionTime(vu.fdiv));
			break;
		case VUPipeKind::EFU:
			StallForOperands(vu, lower);
			if (vu.efu.enable)
			{
				// The EFU hands its result over one cycle early to an instruction that waits for
				// it; the shortened latency also lets this step's retirement take it.
				vu.efu.latency--;
				WaitUntil(vu, CompletionTime(vu.efu));
			}
			break;
		case VUPipeKind::Branch:
			for (uint32_t i = 0, pos = vu.ialuReadPos; i < vu.ialuCount; i++, pos = (pos + 1) & 3)
			{
				const VUIaluPipe& entry = vu.ialu[pos];
				// Entries may differ in latency, so a complete one can sit behind an open one;
				// testing each avoids a needless wait.
				if (!IsComplete(vu, entry) && (entry.regMask & lower.viReadMask))
					WaitUntil(vu, CompletionTime(entry));
			}
			break;
		default:
			break;
	}
}

void vuRetirePipelines(VURegisters& vu)
{
	while (RetirePass(vu))
	{
	}
	// Passes the cycles since the last transfer step, less one: cycle 120 and last cycle 110 give
	// 9. The difference is taken in 32 bits and becomes -1 when both are equal.
	if (vu.IsVU1() && vu.xgkickEnable)
		vu1XGKickTransfer(static_cast<int32_t>(static_cast<uint32_t>(vu.cycle) - static_cast<uint32_t>(vu.xgkickLastCycle) - 1), false);
}

void vuOpenFmacEntry(VURegisters& vu)
{
	// Clearing matters because vuIssueLower ORs into flagReg, and a pair without FMAC work must
	// retire at once and publish nothing. The caller needs a free slot; the write position stays
	// put for the issue functions.
	std::memset(&vu.fmac[vu.fmacWritePos], 0, sizeof(VUFmacPipe));
	vu.fmacCount++;
}

void vuIssueUpper(VURegisters& vu, const VURegUsage& upper)
{
	if (upper.pipe != VUPipeKind::FMAC)
		return;
	VUFmacPipe& entry = vu.fmac[vu.fmacWritePos];
	entry.startCycle = vu.cycle;
	entry.latency = FMAC_LATENCY;
	entry.regUpper = upper.vfDest;
	entry.xyzwUpper = upper.vfDestMask;
	entry.flagReg = upper.viWriteMask | (upper.flagResult ? VUUsageBit::Mac : 0);
	// Snapshots the working flags, since later pairs change them before this entry retires.
	entry.macFlag = vu.macFlag;
	entry.statusFlag = vu.statusFlag;
	entry.clipFlag = vu.clipFlag;
}

void vuIssueLower(VURegisters& vu, const VURegUsage& lower)
{
	switch (lower.pipe)
	{
		case VUPipeKind::FMAC:
		{
			VUFmacPipe& entry = vu.fmac[vu.fmacWritePos];
			entry.startCycle = vu.cycle;
			entry.latency = FMAC_LATENCY;
			entry.regLower = lower.vfDest;
			entry.xyzwLower = lower.vfDestMask;
			// ORed to keep the upper half's bits, so vuIssueUpper, which assigns flagReg, has to
			// run first.
			entry.flagReg |= lower.viWriteMask;
			entry.macFlag = vu.macFlag;
			entry.statusFlag = vu.statusFlag;
			entry.clipFlag = vu.clipFlag;
			break;
		}
		case VUPipeKind::FDIV:
			// An instruction that does not write Q has only its stall and starts no entry.
			if (lower.viWriteMask & VUUsageBit::Q)
			{
				vu.fdiv = VUResultPipe{};
				vu.fdiv.enable = 1;
				vu.fdiv.startCycle = vu.cycle;
				vu.fdiv.latency = lower.latency;
				vu.fdiv.value[0] = vu.qResult.UL;
				vu.fdiv.statusFlag = vu.statusFlag;
			}
			break;
		case VUPipeKind::EFU:
			if (lower.viWriteMask & VUUsageBit::P)
			{
				vu.efu = VUResultPipe{};
				vu.efu.enable = 1;
				vu.efu.startCycle = vu.cycle;
				vu.efu.latency = lower.latency;
				vu.efu.value[0] = vu.pResult.UL;
			}
			break;
		case VUPipeKind::IALU:
			// A latency of zero means no later branch has to wait, so no slot is used.
			if (lower.latency != 0)
			{
				VUIaluPipe& entry = vu.ialu[vu.ialuWritePos];
				entry = VUIaluPipe{};
				entry.regMask = lower.viWriteMask;
				entry.startCycle = vu.cycle;
				entry.latency = lower.latency;
				vu.ialuWritePos = (vu.ialuWritePos + 1) & 3;
				vu.ialuCount++;
			}
			break;
		default:
			break;
	}
}

void vuFlushPipelines(VURegisters& vu)
{
	if (vu.fdiv.enable)
	{
		ApplyFdiv(vu);
		// ApplyFdiv clears only the enable mark, so the completion time is still valid here.
		WaitUntil(vu, CompletionTime(vu.fdiv));
	}
	if (vu.efu.enable)
	{
		ApplyEfu(vu);
		WaitUntil(vu, CompletionTime(vu.efu));
	}
	while (vu.fmacCount > 0)
	{
		const VUFmacPipe& entry = vu.fmac[vu.fmacReadPos];
		ApplyFmac(vu, entry);
		WaitUntil(vu, CompletionTime(entry));
		vu.fmacReadPos = (vu.fmacReadPos + 1) & 3;
		vu.fmacCount--;
	}
	while (vu.ialuCount > 0)
	{
		// Integer entries have nothing to publish; they only hold back the cycle.
		WaitUntil(vu, CompletionTime(vu.ialu[vu.ialuReadPos]));
		vu.ialuReadPos = (vu.ialuReadPos + 1) & 3;
		vu.ialuCount--;
	}
}
