// microVU block compilation: analysis pass, flag instances, preloading, emission pass, per-pair
// steps, program ranges and program ends.

#include "core/x86/microVU_Compile.h"

#include "common/Console.h"
#include "common/emitter/x86emitter.h"
#include "core/Config.h"
#include "core/VU/VUThread.h"
#include "core/x86/microVU_Tables.h"

#include <algorithm>
#include <optional>

using namespace x86Emitter;

namespace
{
	constexpr uint32_t QUIET_UNDEFINED_UPPER = 0x8000033C;

	RegOperand StatusReg(int instance)
	{
		return RegOperand{4, 12 + (instance & 3)};
	}

	// The instance of a flag current at a cycle: largest schedule value not above it, ties to the
	// lower instance, 0 when none qualifies.
	int InstanceAt(const int32_t (&x)[4], int32_t cycle)
	{
		int best = 0;
		int32_t best_value = -1;
		for (int i = 0; i < 4; i++)
		{
			if (x[i] <= cycle && x[i] > best_value)
			{
				best_value = x[i];
				best = i;
			}
		}
		return best;
	}

	// Instance with the largest schedule value (ties to the lower instance).
	int LastInstance(const int32_t (&x)[4])
	{
		int best = 0;
		for (int i = 1; i < 4; i++)
			if (x[i] > x[best])
				best = i;
		return best;
	}


	uint32_t VfFieldCount(const uint8_t (&counts)[2], int field)
	{
		// field 0 x, 1 y, 2 z, 3 w
		const uint8_t b = counts[field >> 1];
		return (field & 1) ? (b >> 4) : (b & 0xF);
	}

	void SetVfFieldCount(uint8_t (&counts)[2], int field, uint32_t value)
	{
		uint8_t& b = counts[field >> 1];
		if (field & 1)
			b = static_cast<uint8_t>((b & 0x0F) | ((value & 0xF) << 4));
		else
			b = static_cast<uint8_t>((b & 0xF0) | (value & 0xF));
	}

	bool CommonField(const MicroVUVFUse& a, const MicroVUVFUse& b)
	{
		return (a.x && b.x) || (a.y && b.y) || (a.z && b.z) || (a.w && b.w);
	}

	// The upper instruction of the word at the cursor, with a pass.
	void CallUpper(MicroVUState& mVU, int pass)
	{
		mVUUpperTable[mVU.curWord & 0x3F](mVU, pass);
	}

	void CallLower(MicroVUState& mVU, int pass)
	{
		mVULowerTable[mVU.curWord >> 25](mVU, pass);
	}

	// Lower instructions whose word carries an immediate (for "IbitHack" ranges).
	bool LowerHasImmediate(uint32_t w)
	{
		const uint32_t op = w >> 25;
		return op == 0 || op == 1 || op == 4 || op == 5 || op == 8 || op == 9 || (op == 0x40 && (w & 0x3F) == 0x32);
	}

	// The flag schedule at a block start, before any pair (from the state the block was found by).
	void InitFlagSchedule(MicroVUFlagCycles& fc, const MicroVUPipelineState& entry, int& nextStatus, int& nextMac,
		int& nextClip)
	{
		for (int i = 0; i < 4; i++)
			fc.xStatus[i] = fc.xMac[i] = fc.xClip[i] = i;
		fc.cycles = 0;
		nextStatus = nextMac = nextClip = 0;
		if (!(entry.exactFlags & 1))
		{
			const int s = (entry.flagInstances >> 2) & 3;
			for (int32_t& v : fc.xStatus)
				v = -1;
			fc.xStatus[(s - 1) & 3] = 0;
			nextStatus = s;
		}
		if (!(entry.exactFlags & 2))
		{
			for (int32_t& v : fc.xMac)
				v = -1;
			nextMac = 0;
		}
		if (!(entry.exactFlags & 4))
		{
			const int s = (entry.flagInstances >> 6) & 3;
			for (int32_t& v : fc.xClip)
				v = -1;
			fc.xClip[(s - 1) & 3] = 0;
			nextClip = s;
		}
	}

	// Flag instances per pair (walk back, schedule, FSSET optimisation).
	void SetFlags(MicroVUState& mVU, MicroVUFlagCycles& fc)
	{
		MicroVUCompileInfo& c = mVU.programs.compile;
		MicroVUPipelineState& ps = mVUCompileState(mVU);
		const uint32_t mask = mVUPairMask(mVU);
		const uint32_t count = c.pairCount;

		// The last pairs update what a successor will read.
		uint32_t a = count;
		const uint32_t last = c.cursor / 2;
		for (uint32_t i = 0; i < count; i++)
		{
			MicroVUInstInfo& info = c.insts[(last - i) & mask];
			if (info.statusUse.update)
			{
				if (ps.exactFlags & 2)
					info.macUse.update = 1;
				if (ps.exactFlags & 1)
					info.statusUse.updateNonSticky = 1;
				if (i >= 3)
				{
					a = i;
					break;
				}
			}
		}

		// Which pairs compute status, before any pair claims an instance: an FSSET drops the status
		// updates before it, and a pair whose update is dropped must not claim an instance that it
		// then leaves unwritten (the next update would copy that stale instance).
		const uint32_t first = c.blockStart / 2;
		for (uint32_t n = 0; n < count; n++)
		{
			MicroVUInstInfo& info = c.insts[(first + n) & mask];
			if (info.lower.fssetOp && !((ps.exactFlags & 1) && count - n <= a))
			{
				if (info.statusUse.update)
					info.statusUse.updateNonSticky = 1;
				else
				{
					for (uint32_t k = n; k-- > 0;)
					{
						MicroVUInstInfo& prev = c.insts[(first + k) & mask];
						if (prev.statusUse.updateNonSticky)
							break;
						if (prev.statusUse.update)
						{
							prev.statusUse.updateNonSticky = 1;
							break;
						}
					}
				}
				bool passed_marked = false;
				for (uint32_t k = n; k-- > 0;)
				{
					MicroVUInstInfo& prev = c.insts[(first + k) & mask];
					if (prev.statusUse.updateNonSticky)
					{
						if (passed_marked)
							break;
						passed_marked = true;
						continue;
					}
					prev.statusUse.update = 0;
				}
				Console::VerboseWriteLnColor(Console::Color_Green, "microVU%d: FSSET Optimization", mVU.unitIndex);
			}
			if (c.statusHack && !info.statusUse.updateNonSticky)
				info.statusUse.update = 0;
		}

		int nextStatus, nextMac, nextClip;
		InitFlagSchedule(fc, c.blockRef->entryState, nextStatus, nextMac, nextClip);

		int32_t cycles = 0;
		for (uint32_t n = 0; n < count; n++)
		{
			MicroVUInstInfo& info = c.insts[(first + n) & mask];
			cycles += info.stall;
			info.statusUse.readInst = static_cast<uint8_t>(InstanceAt(fc.xStatus, cycles));
			info.macUse.readInst = static_cast<uint8_t>(InstanceAt(fc.xMac, cycles));
			info.clipUse.readInst = static_cast<uint8_t>(InstanceAt(fc.xClip, cycles));
			info.statusUse.writeInst = static_cast<uint8_t>(nextStatus);
			info.statusUse.prevInst = static_cast<uint8_t>((nextStatus - 1) & 3);
			info.macUse.writeInst = static_cast<uint8_t>(nextMac);
			info.macUse.prevInst = static_cast<uint8_t>((nextMac - 1) & 3);
			info.clipUse.writeInst = static_cast<uint8_t>(nextClip);
			info.clipUse.prevInst = static_cast<uint8_t>((nextClip - 1) & 3);

			if (info.statusUse.update || info.lower.fssetOp || info.divFlagHere)
			{
				fc.xStatus[nextStatus] = cycles + 4;
				nextStatus = (nextStatus + 1) & 3;
			}
			if (info.macUse.update)
			{
				fc.xMac[nextMac] = cycles + 4;
				nextMac = (nextMac + 1) & 3;
			}
			if (info.clipUse.update)
			{
				fc.xClip[nextClip] = cycles + 4;
				nextClip = (nextClip + 1) & 3;
			}
			cycles++;
		}
		fc.cycles = cycles;

		ps.flagInstances |= static_cast<uint8_t>(nextMac << 4);
		if (!(ps.exactFlags & 1))
			ps.flagInstances |= static_cast<uint8_t>(nextStatus << 2);
		if (!(ps.exactFlags & 4))
			ps.flagInstances |= static_cast<uint8_t>(nextClip << 6);
	}

	// Loads registers the block's first pairs read, so that the loads do not sit between dependent
	// instructions.
	void PreloadRegisters(MicroVUState& mVU, uint32_t endCount)
	{
		MicroVURegAlloc& alloc = *mVU.allocator;
		MicroVUCompileInfo& c = mVU.programs.compile;
		auto free_xmm = [&alloc]() {
			int n = 0;
			for (int i = 0; i < MicroVURegAlloc::XMM_SLOTS; i++)
				if (alloc.GetXmm(i).vfReg < 0 && !alloc.GetXmm(i).needed)
					n++;
			return n;
		};
		// Four of the allocatable general registers: the rest stay for the instructions themselves.
		int budget = 4;
		bool vf_mapped[32] = {};
		bool vi_mapped[16] = {};
		auto load_vf = [&](const MicroVUVFUse& use, bool partialOnly) {
			if (use.reg == 0 || vf_mapped[use.reg] || free_xmm() <= 3)
				return;
			if (partialOnly && use.x && use.y && use.z && use.w)
				return;
			vf_mapped[use.reg] = true;
			alloc.clearNeeded(alloc.AcquireVF(use.reg));
		};
		auto load_vi = [&](const MicroVUVIUse& use) {
			if (!use.used || use.reg == 0 || use.reg > 15 || vi_mapped[use.reg] || budget <= 1)
				return;
			vi_mapped[use.reg] = true;
			alloc.ClearNeededGPR(alloc.AcquireVI(use.reg));
			budget--;
		};

		const uint32_t first = c.blockStart / 2;
		for (uint32_t n = 0; n < endCount && n < c.pairCount; n++)
		{
			const MicroVUInstInfo& info = c.insts[(first + n) & mVUPairMask(mVU)];
			if (info.kickHere)
				break;
			if (free_xmm() <= 2 && budget < 1)
				break;
			const bool has_lower = !info.lower.noLower;
			load_vf(info.upper.vfIn[0], false);
			if (has_lower)
			{
				load_vf(info.lower.vfIn[0], false);
				load_vi(info.lower.viIn[0]);
			}
			load_vf(info.upper.vfIn[1], false);
			if (has_lower)
			{
				load_vf(info.lower.vfIn[1], false);
				load_vi(info.lower.viIn[1]);
			}
			load_vf(info.upper.vfOut, true);
			if (has_lower)
				load_vf(info.lower.vfOut, true);
			if (info.lower.branchKind)
				break;
		}
	}

	// Emits the FDIV flag merge of the pair at the cursor.
	void EmitDivFlagMerge(MicroVUState& mVU)
	{
		const MicroVUInstInfo& info = mVU.CurrentInfo();
		if (!info.divFlagHere)
			return;
		const RegOperand r = StatusReg(info.statusUse.writeInst);
		if (!info.statusUse.update)
			EmitMOV_RR(r, StatusReg(info.statusUse.prevInst));
		EmitGroup1_RI(ALU::AND, r, static_cast<int32_t>(0xFFF3FFFF));
		EmitGroup1_RM(ALU::OR, r, Mem(&mVU.fdivFlags, 4));
	}

	// The I immediate of the pair (the cursor on its upper word).
	void EmitIBit(MicroVUState& mVU)
	{
		const MicroVUInstInfo& info = mVU.CurrentInfo();
		if (!info.upper.iBit)
			return;
		mVUStepCursor(mVU, -1);
		VURegisters& vu = vuRegs[mVU.unitIndex];
		mVU.allocator->DropI();
		if (EmuConfig.Gamefixes.IbitHack)
		{
			EmitMOV_RM(eax, Mem(vu.microMem + mVU.programs.compile.cursor * 4, 4));
			EmitMOV_MR(Mem(&vu.VI[REG_I].UL, 4), eax);
		}
		else
		{
			uint32_t value = mVU.curWord;
			const bool overflow =
				mVU.unitIndex ? EmuConfig.Cpu.Recompiler.vu1Overflow : EmuConfig.Cpu.Recompiler.vu0Overflow;
			if (overflow && ((value >> 23) & 0xFF) == 0xFF)
			{
				Console::VerboseWriteLnColor(Console::Color_Green, "microVU%d: Clamping I Reg", mVU.unitIndex);
				value = (value & 0x80000000u) | 0x7F7FFFFFu;
			}
			EmitMOV_MI(Mem(&vu.VI[REG_I].UL, 4), static_cast<int32_t>(value));
		}
		mVUStepCursor(mVU, 1);
	}

	void EmitLowerFirstPair(MicroVUState& mVU)
	{
		MicroVUInstInfo& info = mVU.CurrentInfo();
		if (!info.saveLowerVF || info.lower.dropVFResult)
		{
			CallLower(mVU, 1);
			mVUStepCursor(mVU, 1);
			CallUpper(mVU, 1);
			EmitDivFlagMerge(mVU);
			return;
		}
		Console::VerboseWriteLnColor(
			Console::Color_Green, "microVU%d: Backing Up VF Reg [%04x]", mVU.unitIndex, mVUPairAddress(mVU));
		MicroVURegAlloc& alloc = *mVU.allocator;
		const int d = info.lower.vfOut.reg;
		const RegOperand t1 = alloc.AcquireVF(d);
		const RegOperand t2 = alloc.AcquireVF(-1);
		EmitSIMDMove_RR(SIMD::MOVAPS, t2, t1);
		alloc.clearNeeded(t1);
		CallLower(mVU, 1);
		const RegOperand t3 = alloc.AcquireVF(d, d, 0xF, false);
		SIMD::XORPS.Emit2(t2, t3);
		SIMD::XORPS.Emit2(t3, t2);
		SIMD::XORPS.Emit2(t2, t3);
		alloc.clearNeeded(t3);
		mVUStepCursor(mVU, 1);
		CallUpper(mVU, 1);
		EmitDivFlagMerge(mVU);
		const RegOperand t4 = alloc.AcquireVF(-1, d, 0xF);
		EmitSIMDMove_RR(SIMD::MOVAPS, t4, t2);
		alloc.clearNeeded(t4);
		alloc.clearNeeded(t2);
	}

	struct SavedCompile
	{
		MicroVUPipelineState state;
		uint32_t qInstance, pInstance, blockCycles, cursor, curWord;
		MicroVUPairEffects effects;
		MicroVUInstInfo info;
	};

	SavedCompile SaveCompile(MicroVUState& mVU)
	{
		MicroVUCompileInfo& c = mVU.programs.compile;
		return {mVUCompileState(mVU), mVU.qInstance, mVU.pInstance, c.blockCycles, c.cursor, mVU.curWord, c.pairEffects,
			mVU.CurrentInfo()};
	}

	void RestoreCompile(MicroVUState& mVU, const SavedCompile& s)
	{
		MicroVUCompileInfo& c = mVU.programs.compile;
		mVUCompileState(mVU) = s.state;
		mVU.qInstance = s.qInstance;
		mVU.pInstance = s.pInstance;
		c.blockCycles = s.blockCycles;
		c.cursor = s.cursor;
		mVU.curWord = s.curWord;
		c.pairEffects = s.effects;
		mVU.CurrentInfo() = s.info;
	}

	// Program end shared by the plain and the stop form.
	void EmitEnd(MicroVUState& mVU, const MicroVUFlagCycles& fc, int kind, bool stop, const MicroVUPipelineState* flagState)
	{
		VURegisters& vu = vuRegs[mVU.unitIndex];
		MicroVUCompileInfo& c = mVU.programs.compile;
		const bool ebit = kind == 1 || kind == 2;
		const bool mtvu = mVUOnVUThread(mVU);
		const bool sync_hack = EmuConfig.Gamefixes.VUSyncHack || EmuConfig.Gamefixes.FullVU0SyncHack;

		int lastStatus, lastMac, lastClip;
		if (ebit)
		{
			lastStatus = LastInstance(fc.xStatus);
			lastMac = LastInstance(fc.xMac);
			lastClip = LastInstance(fc.xClip);
		}
		else
		{
			const MicroVUPipelineState& fs = flagState ? *flagState : mVUCompileState(mVU);
			lastStatus = (fs.exactFlags & 1) ? 3 : (((fs.flagInstances >> 2) & 3) - 1) & 3;
			lastMac = (fs.exactFlags & 2) ? 3 : (((fs.flagInstances >> 4) & 3) - 1) & 3;
			lastClip = (fs.exactFlags & 4) ? 3 : (((fs.flagInstances >> 6) & 3) - 1) & 3;
		}

		const SavedCompile saved = SaveCompile(mVU);
		// A stop is a side exit: the code after it runs on with the registers where they were.
		// What the exit does to the allocator (a transfer's host call drops the caller-saved
		// registers it wrote back) happens only on the exit's path.
		std::optional<MicroVURegAlloc> registers;
		if (stop)
			registers.emplace(*mVU.allocator);
		if (ebit && !stop)
			mVU.allocator->WriteBackAll(true);
		else
			mVU.allocator->WriteBackAllKeep();

		if (ebit)
		{
			MicroVUInstInfo& info = mVU.CurrentInfo();
			if (!stop)
			{
				info = MicroVUInstInfo{};
				c.pairEffects = MicroVUPairEffects{};
			}
			mVUAdvanceCycles(mVU, 100);
			c.blockCycles -= 100;
			if (info.divFlagHere)
			{
				const RegOperand r = StatusReg(lastStatus);
				EmitGroup1_RI(ALU::AND, r, static_cast<int32_t>(0xFFF3FFFF));
				EmitGroup1_RM(ALU::OR, r, Mem(&mVU.fdivFlags, 4));
			}
			if (info.kickHere && mVUPairAddress(mVU) >= info.kickPC)
			{
				mVUEmitXGKickTransfer(mVU);
				info.kickHere = 0;
			}
			if (mVU.unitIndex == 1 && EmuConfig.Gamefixes.XgKickHack)
			{
				info.lower.kickCycles = 99;
				mVUEmitXGKickSync(mVU, true);
			}
			EmitFastCall(reinterpret_cast<const void*>(
				mVU.unitIndex ? &mVUClearLeftOffStateVU1 : &mVUClearLeftOffStateVU0));
			if (mVU.qInstance)
				SIMD::PSHUFD.EmitImm(xmm15, xmm15, 0xE1);
		}

		// Q (and P on VU1).
		EmitMOVSS_MR(Mem(&vu.VI[REG_Q].UL, 4), xmm15);
		SIMD::PSHUFD.EmitImm(xmm15, xmm15, 0xE1);
		EmitMOVSS_MR(Mem(&vu.qResult.UL, 4), xmm15);
		SIMD::PSHUFD.EmitImm(xmm15, xmm15, 0xE1);
		if (mVU.unitIndex == 1)
		{
			if (ebit && mVU.pInstance)
				SIMD::PSHUFD.EmitImm(xmm15, xmm15, 0xB4);
			SIMD::PSHUFD.EmitImm(xmm15, xmm15, 0xC6);
			EmitMOVSS_MR(Mem(&vu.VI[REG_P].UL, 4), xmm15);
			SIMD::PSHUFD.EmitImm(xmm15, xmm15, 0x87);
			EmitMOVSS_MR(Mem(&vu.pResult.UL, 4), xmm15);
			SIMD::PSHUFD.EmitImm(xmm15, xmm15, 0x27);
		}

		// Flags in VU format.
		mVUEmitStatusToVUFormat(eax, StatusReg(lastStatus));
		EmitMOV_MR(Mem(&vu.VI[REG_STATUS_FLAG].UL, 4), eax);
		EmitMOVX16_RM(false, eax, Mem(&mVU.macInst[lastMac], 2));
		EmitMOV_MR(Mem(&vu.VI[REG_MAC_FLAG].UL, 4), eax);
		EmitMOV_RM(ecx, Mem(&mVU.clipInst[lastClip], 4));
		EmitMOV_MR(Mem(&vu.VI[REG_CLIP_FLAG].UL, 4), ecx);

		if (ebit)
		{
			EmitMOVQ_XR(xmm0, StatusReg(lastStatus));
			EmitSHUFPS(xmm0, xmm0, xmm0, 0);
			EmitSIMDMove_MR(SIMD::MOVUPS, Mem(vu.microStatusFlags), xmm0);
			EmitMOVD_XM(xmm0, Mem(&mVU.macInst[lastMac], 4));
			EmitSHUFPS(xmm0, xmm0, xmm0, 0);
			EmitSIMDMove_MR(SIMD::MOVUPS, Mem(vu.microMacFlags), xmm0);
			EmitMOVD_XM(xmm0, Mem(&mVU.clipInst[lastClip], 4));
			EmitSHUFPS(xmm0, xmm0, xmm0, 0);
			EmitSIMDMove_MR(SIMD::MOVUPS, Mem(vu.microClipFlags), xmm0);
		}
		else
		{
			EmitSIMDMove_RM(SIMD::MOVAPS, xmm0, Mem(mVU.macInst));
			EmitSIMDMove_MR(SIMD::MOVUPS, Mem(vu.microMacFlags), xmm0);
			EmitSIMDMove_RM(SIMD::MOVAPS, xmm0, Mem(mVU.clipInst));
			EmitSIMDMove_MR(SIMD::MOVUPS, Mem(vu.microClipFlags), xmm0);
			for (int i = 0; i < 4; i++)
				EmitMOV_MR(Mem(&vu.microStatusFlags[i], 4), StatusReg(i));
		}

		if (stop && sync_hack)
			EmitMOV_MI(Mem(&vu.nextBlockCycles, 8), 0);
		EmitMOV_MI(Mem(&vu.VI[REG_TPC].UL, 4), static_cast<int32_t>(mVUPairAddress(mVU)));

		bool done = false;
		if (kind == 3)
		{
			if (sync_hack && !stop)
				EmitMOV_MI(Mem(&vu.nextBlockCycles, 8), 0);
			done = true;
		}
		if (!done && ebit)
		{
			if (sync_hack && !stop)
				EmitMOV_MI(Mem(&vu.nextBlockCycles, 8), 0);
			if (mVU.unitIndex == 0)
				EmitGroup1_MI(ALU::AND, Mem(&vuRegs[0].VI[REG_VPU_STAT].UL, 4), static_cast<int32_t>(0xFFFFFFFE));
			else if (!mtvu)
				EmitGroup1_MI(ALU::AND, Mem(&vuRegs[0].VI[REG_VPU_STAT].UL, 4), static_cast<int32_t>(0xFFFFFEFF));
			if (kind == 2)
				done = true;
		}
		if (!done)
		{
			if (mtvu)
				EmitFastCall(reinterpret_cast<const void*>(stop ? &mVUSignalTBitMTVU : &mVUSignalEBitMTVU));
			EmitJumpToAddress(Cond::Always, mVU.exitStub);
		}
		RestoreCompile(mVU, saved);
		if (registers)
			*mVU.allocator = *registers;
	}
} // namespace

const char mVUBranchNames[16][8] = {"None", "B", "BAL", "IBEQ", "IBGEZ", "IBGTZ", "IBLEZ", "IBLTZ", "IBNE", "JR",
	"JALR", "N/A", "N/A", "N/A", "N/A", "N/A"};

// --- Per-pair steps ------------------------------------------------------------------------------

void mVUMergePairEffects(MicroVUState& mVU)
{
	MicroVUCompileInfo& c = mVU.programs.compile;
	MicroVUPipelineState& ps = mVUCompileState(mVU);
	MicroVUInstInfo& info = mVU.CurrentInfo();
	MicroVUPairEffects& fx = c.pairEffects;

	mVUAdvanceCycles(mVU, info.stall);

	if (fx.vfReg[0] && fx.vfReg[0] == fx.vfReg[1])
	{
		if (fx.r || fx.viLatency)
			info.lower.dropVFResult = 1;
		else
			info.lower.noLower = 1;
	}
	const MicroVUVFUse& uo = info.upper.vfOut;
	if (uo.reg)
	{
		for (const MicroVUVFUse& in : info.lower.vfIn)
			if (in.reg == uo.reg && CommonField(in, uo))
				info.lowerFirst = 1;
	}
	const MicroVUVFUse& lo = info.lower.vfOut;
	if (info.lowerFirst && lo.reg)
	{
		for (const MicroVUVFUse& in : info.upper.vfIn)
			if (in.reg == lo.reg && CommonField(in, lo))
				info.saveLowerVF = 1;
	}

	for (int k = 0; k < 2; k++)
	{
		const uint8_t reg = fx.vfReg[k];
		if (!reg)
			continue;
		for (int f = 0; f < 4; f++)
		{
			const uint32_t v = std::max(VfFieldCount(ps.vfStall[reg], f), VfFieldCount(fx.vfLatency[k], f));
			SetVfFieldCount(ps.vfStall[reg], f, v);
		}
	}
	if (fx.viReg && fx.viReg < 16)
		ps.viStall[fx.viReg] = std::max(ps.viStall[fx.viReg], fx.viLatency);
	ps.qStall = std::max(ps.qStall, fx.q);
	ps.pStall = std::max(ps.pStall, fx.p);
	ps.rStall = std::max(ps.rStall, fx.r);
	ps.kickStall = std::max(ps.kickStall, fx.kick);
}

void mVUEmitPair(MicroVUState& mVU)
{
	MicroVUInstInfo& info = mVU.CurrentInfo();
	if (info.lower.noLower)
	{
		mVUStepCursor(mVU, 1);
		CallUpper(mVU, 1);
		EmitDivFlagMerge(mVU);
		EmitIBit(mVU);
	}
	else if (info.lowerFirst)
		EmitLowerFirstPair(mVU);
	else
	{
		mVUStepCursor(mVU, 1);
		CallUpper(mVU, 1);
		EmitDivFlagMerge(mVU);
		mVUStepCursor(mVU, -1);
		CallLower(mVU, 1);
		mVUStepCursor(mVU, 1);
	}
}

void mVUOptimizeEndState(MicroVUState& mVU)
{
	MicroVUPipelineState& ps = mVUCompileState(mVU);
	for (auto& reg : ps.vfStall)
		for (int f = 0; f < 4; f++)
			if (VfFieldCount(reg, f) == 1)
				SetVfFieldCount(reg, f, 0);
	for (uint8_t& v : ps.viStall)
		if (v == 1)
			v = 0;
	if (ps.qStall == 1)
	{
		ps.qStall = 0;
		mVU.qInstance ^= 1;
	}
	if (ps.pStall == 1)
	{
		ps.pStall = 0;
		mVU.pInstance ^= 1;
	}
	ps.rStall = 0;
}

void mVUTrackRange(MicroVUState& mVU, uint32_t pc, bool start)
{
	MicroVUProgram* prog = mVU.programs.current;
	if (!prog)
		return;
	std::deque<MicroVURange>& ranges = *prog->ranges;
	const int32_t bytes = static_cast<int32_t>(mVU.microMemBytes);
	int32_t p = static_cast<int32_t>(pc);
	if (pc > mVU.microMemBytes)
		Console::Error("microVU%d: PC outside of VU memory PC=0x%04x", mVU.unitIndex, pc);

	if (start)
	{
		for (auto it = ranges.begin(); it != ranges.end(); ++it)
		{
			if (it->from <= p && p <= it->to && it->from != it->to)
			{
				const MicroVURange r = *it;
				ranges.erase(it);
				ranges.push_front(r);
				return;
			}
		}
		ranges.push_front({p, -1});
		return;
	}

	if (ranges.empty())
		ranges.push_front({0, -1});
	MicroVURange& f = ranges.front();
	if (p == 0 && f.from > 0)
		p = bytes;
	if (f.to >= p)
		return;
	if (p < f.from)
	{
		f.to = bytes;
		Console::VerboseWriteLnColor(
			Console::Color_Green, "microVU%d: Prog Range Wrap [%04x] [%04x] PC %x", mVU.unitIndex, f.from, f.to, p);
		std::memcpy(reinterpret_cast<uint8_t*>(prog->image) + f.from, vuRegs[mVU.unitIndex].microMem + f.from,
			static_cast<size_t>(f.to - f.from));
		ranges.push_front({0, p});
	}
	else
	{
		f.to = p;
		for (auto it = ranges.begin() + 1; it != ranges.end();)
		{
			const bool inside = (it->from >= f.from && it->from <= f.to) || (it->to >= f.from && it->to <= f.to);
			if (inside)
			{
				f.from = std::min(f.from, it->from);
				f.to = std::max(f.to, it->to);
				it = ranges.erase(it);
			}
			else
				++it;
		}
	}
	const MicroVURange& front = ranges.front();
	const int32_t from = std::clamp(front.from, 0, bytes);
	const int32_t to = std::clamp(front.to, 0, bytes);
	if (to > from)
		std::memcpy(reinterpret_cast<uint8_t*>(prog->image) + from, vuRegs[mVU.unitIndex].microMem + from,
			static_cast<size_t>(to - from));
}

// --- Program ends --------------------------------------------------------------------------------

void mVUEmitProgramEnd(MicroVUState& mVU, const MicroVUFlagCycles& fc, int kind, const MicroVUPipelineState* flagState)
{
	EmitEnd(mVU, fc, kind, false, flagState);
}

void mVUEmitStopProgramEnd(MicroVUState& mVU, const MicroVUFlagCycles& fc, int kind)
{
	EmitEnd(mVU, fc, kind, true, nullptr);
}

void mVUEmitJumpPrep(MicroVUState& mVU, const MicroVUFlagCycles& fc)
{
	MicroVURegAlloc& alloc = *mVU.allocator;
	const MicroVUPipelineState& ps = mVUCompileState(mVU);
	alloc.WriteBackAll(true);

	if (ps.exactFlags & 1)
	{
		int bk[4];
		for (int k = 0; k < 4; k++)
			bk[k] = InstanceAt(fc.xStatus, fc.cycles + k);
		int n = 1;
		for (int k = 1; k < 4; k++)
			n += bk[k] != bk[k - 1];
		auto inst = [](int i) { return StatusReg(i); };
		if (n == 1)
		{
			// All four from the one instance.
			EmitMOV_RR(eax, inst(bk[0]));
			EmitMOV_RR(r12d, eax);
			EmitMOV_RR(r13d, eax);
			EmitMOV_RR(r14d, eax);
			EmitMOV_RR(r15d, eax);
		}
		else if (n == 2)
		{
			EmitMOV_RR(eax, inst(bk[3]));
			EmitMOV_RR(ecx, inst(bk[0]));
			EmitMOV_RR(r12d, ecx);
			EmitMOV_RR(r13d, bk[1] == bk[0] ? ecx : eax);
			EmitMOV_RR(r14d, bk[2] == bk[0] ? ecx : eax);
			EmitMOV_RR(r15d, eax);
		}
		else if (n == 3)
		{
			const int g = (bk[0] == bk[1]) ? bk[2] : bk[1];
			const RegOperand t = alloc.AcquireVI(-1);
			EmitMOV_RR(eax, inst(g));
			EmitMOV_RR(ecx, inst(bk[3]));
			EmitMOV_RR(t, inst(bk[0]));
			const RegOperand b1 = inst(bk[1]);
			const RegOperand r13v = (bk[1] == g) ? eax : b1;
			// R13D may be the source of b1: read it before R12D changes.
			EmitMOV_RR(r13d, r13v);
			EmitMOV_RR(r14d, bk[2] == g ? eax : ecx);
			EmitMOV_RR(r15d, ecx);
			EmitMOV_RR(r12d, t);
			alloc.ClearNeededGPR(t);
		}
		else
		{
			const RegOperand t = alloc.AcquireVI(-1);
			EmitMOV_RR(eax, inst(bk[0]));
			EmitMOV_RR(ecx, inst(bk[1]));
			EmitMOV_RR(t, inst(bk[2]));
			EmitMOV_RR(r15d, inst(bk[3]));
			EmitMOV_RR(r12d, eax);
			EmitMOV_RR(r13d, ecx);
			EmitMOV_RR(r14d, t);
			alloc.ClearNeededGPR(t);
		}
		alloc.WriteBackAll(true);
	}

	auto shuffle = [&fc](const int32_t (&x)[4], uint32_t* inst, const RegOperand& reg) {
		uint8_t imm = 0;
		for (int k = 0; k < 4; k++)
			imm |= static_cast<uint8_t>(InstanceAt(x, fc.cycles + k) << (2 * k));
		EmitSIMDMove_RM(SIMD::MOVAPS, reg, Mem(inst));
		EmitSHUFPS(reg, reg, reg, imm);
		EmitSIMDMove_MR(SIMD::MOVAPS, Mem(inst), reg);
	};
	if (ps.exactFlags & 2)
		shuffle(fc.xMac, mVU.macInst, xmm0);
	if (ps.exactFlags & 4)
		shuffle(fc.xClip, mVU.clipInst, xmm1);

	if (mVU.pInstance || mVU.qInstance)
	{
		const uint8_t imm = (mVU.pInstance && mVU.qInstance) ? 0xB1 : mVU.pInstance ? 0xB4 : 0xE1;
		SIMD::PSHUFD.EmitImm(xmm15, xmm15, imm);
	}
	mVU.pInstance = mVU.qInstance = 0;
}

void mVUEmitIndirectJump(MicroVUState& mVU, const MicroVUFlagCycles& fc, bool nested)
{
	MicroVUCompileInfo& c = mVU.programs.compile;
	MicroVUBlock* block = c.blockRef;
	block->exitState = mVUCompileState(mVU);
	mVUEmitJumpPrep(mVU, fc);
	mVU.allocator->WriteBackAll(true);
	EmitSIMDMove_MR(SIMD::MOVAPS, Mem(mVU.xmmSaveSlots[15]), xmm15);
	if (!block->targetCache)
		block->targetCache = std::make_unique<MicroVUTargetCacheEntry[]>(MICROVU_TARGET_CACHE_ENTRIES);

	// The program end below works in ECX: it comes first.
	const bool ends = nested && mVU.CurrentInfo().upper.eBit;
	if (ends)
		mVUEmitProgramEnd(mVU, fc, 2);
	if (nested)
	{
		EmitMOV_RM(ecx, Mem(&mVU.nestedBranchTarget, 4));
		EmitMOV_RM(eax, Mem(&mVU.nestedBranchTarget2, 4));
		EmitMOV_MR(Mem(&mVU.nestedBranchTarget, 4), eax);
	}
	else
		EmitMOV_RM(ecx, Mem(&mVU.branchValue, 4));
	EmitMOV64_RI(rdx, static_cast<int64_t>(reinterpret_cast<uintptr_t>(block)));

	if (ends)
	{
		EmitMOV_MR(Mem(&vuRegs[mVU.unitIndex].VI[REG_TPC].UL, 4), ecx);
		if (mVUOnVUThread(mVU))
			EmitFastCall(reinterpret_cast<const void*>(&mVUSignalEBitMTVU));
		EmitJumpToAddress(Cond::Always, mVU.exitStub);
		return;
	}
	EmitFastCall(reinterpret_cast<const void*>(mVU.unitIndex ? &mVUSearchProgramVU1 : &mVUSearchProgramVU0));
	EmitSIMDMove_RM(SIMD::MOVAPS, xmm15, Mem(mVU.xmmSaveSlots[15]));
	EmitBranchIndirectReg(false, rax);
}

// --- Block compilation ---------------------------------------------------------------------------

uint8_t* mVUCompileBlock(MicroVUState& mVU, uint32_t startPC, const MicroVUPipelineState& entry)
{
	MicroVUProgramCache& cache = mVU.programs;
	MicroVUCompileInfo& c = cache.compile;
	MicroVUPipelineState& ps = mVUCompileState(mVU);
	startPC &= mVU.microMemBytes - 8;

	const uint32_t endCount = entry.blockKind ? 1 : mVU.microMemBytes / 8;
	mVUSetCursor(mVU, startPC / 4);
	c.blockStart = c.cursor;
	c.branchKind = 0;
	c.blockCycles = 0;
	c.pairCount = 0;
	mVU.pInstance = mVU.qInstance = 0;
	ps = entry;
	cache.leftOffState = entry;
	c.building.exitState = entry;
	c.building.hostCode = GetCodePtr();
	c.building.targetCache.reset();
	c.blockRef = mVUManagerFor(*cache.current, startPC / 8).FindOrAdd(mVU, c.building);
	uint8_t* const code = c.building.hostCode;

	// No room for another block before the area's limit: the run ends where this block would
	// start, and its exit resets the cache.
	if (GetCodePtr() >= cache.codeLimit)
	{
		MicroVUFlagCycles fc;
		int s, m, k;
		InitFlagSchedule(fc, entry, s, m, k);
		const MicroVUPipelineState found = c.blockRef->entryState;
		EmitMOV64_RI(rax, static_cast<int64_t>(reinterpret_cast<uintptr_t>(&c.blockRef->entryState)));
		EmitFastCall(mVU.copyPLStateStub);
		mVUEmitProgramEnd(mVU, fc, 0, &found);
		return code;
	}

	mVUTrackRange(mVU, startPC, true);
	mVU.allocator->Reset(false);
	ps.exactFlags = c.blockRef->entryState.blockKind ? 7 : 0;
	ps.slotVIReg = 0;
	ps.blockKind = 0;
	ps.flagInstances = 0;
	c.statusHack = EmuConfig.Speedhacks.vuFlagHack;
	for (int i = 0; i < 15; i++)
		c.viConst[i] = {0, 0};
	c.viConst[15] = {ps.vi15Known, ps.vi15Known ? ps.vi15Value : 0u};

	// Analysis.
	const bool vu0 = mVU.unitIndex == 0;
	uint32_t b = 0;
	uint32_t kick_total = 0;
	while (c.pairCount < endCount)
	{
		mVUStepCursor(mVU, 1);
		const uint32_t upper = mVU.curWord;
		const uint32_t addr = mVUPairAddress(mVU);
		if (vu0 && (upper & MICROVU_MBIT))
			Console::VerboseWriteLnColor(Console::Color_Green, "microVU%d: M-bit set! PC = %x", mVU.unitIndex, addr);
		if (upper & MICROVU_DBIT)
			Console::VerboseWriteLnColor(Console::Color_Green, "microVU%d: D-bit set! PC = %x", mVU.unitIndex, addr);
		if (upper & MICROVU_TBIT)
			Console::VerboseWriteLnColor(Console::Color_Green, "microVU%d: T-bit set! PC = %x", mVU.unitIndex, addr);

		MicroVUInstInfo& info = mVU.CurrentInfo();
		info = MicroVUInstInfo{};
		c.pairEffects = MicroVUPairEffects{};
		mVUAdvanceCycles(mVU, 1);
		CallUpper(mVU, 0);
		if (info.illegal && upper != QUIET_UNDEFINED_UPPER)
		{
			info.endsBlock = 1;
			Console::VerboseWarning("microVU Warning: Block contains an illegal opcode...");
		}

		if (upper & MICROVU_EBIT)
		{
			if (ps.blockKind != 1)
			{
				info.upper.eBit = 1;
				b = 1;
			}
			if (vu0)
				ps.exactFlags |= 7;
		}
		if (vu0 && (upper & MICROVU_MBIT))
		{
			const uint32_t prev_upper = mVUWordAt(mVU, c.cursor - 2);
			if (!(prev_upper & MICROVU_MBIT) || addr == 0)
				info.upper.mBit = 1;
		}
		if (upper & MICROVU_IBIT)
		{
			info.lower.noLower = 1;
			info.upper.iBit = 1;
			if (EmuConfig.Gamefixes.IbitHack)
			{
				mVUTrackRange(mVU, addr, false);
				if (b <= 1)
					mVUTrackRange(mVU, addr + 4, true);
			}
		}
		else
		{
			mVUStepCursor(mVU, -1);
			if (EmuConfig.Gamefixes.IbitHack && LowerHasImmediate(mVU.curWord))
			{
				mVUTrackRange(mVU, addr, false);
				if (b <= 1)
					mVUTrackRange(mVU, addr + 2, true);
			}
			CallLower(mVU, 0);
			mVUStepCursor(mVU, 1);
			if (info.illegal && !info.endsBlock)
			{
				info.endsBlock = 1;
				Console::VerboseWarning("microVU Warning: Block contains an illegal opcode...");
			}
		}
		if (upper & MICROVU_DBIT)
			info.upper.dBit = 1;
		if (upper & MICROVU_TBIT)
			info.upper.tBit = 1;

		mVUMergePairEffects(mVU);

		if (info.lower.kickOp)
		{
			kick_total = 1;
			info.lower.kickCycles = 0;
		}
		else
		{
			kick_total += info.stall + 1u;
			if (info.lower.writesMemory)
			{
				info.lower.kickCycles = kick_total;
				kick_total = 0;
			}
		}
		ps.kickCycles = kick_total;

		info.qRead = mVU.qInstance;
		info.qWrite = 1 - mVU.qInstance;
		info.qStallAfter = ps.qStall;
		if (!vu0)
		{
			info.pRead = mVU.pInstance;
			info.pWrite = 1 - mVU.pInstance;
			info.pStallAfter = ps.pStall;
		}
		c.pairCount++;

		if (b > 1)
		{
			info.endsBlock = 1;
			if (b == 3)
				info.inDelaySlot = 1;
			const MicroVUInstInfo& prev = mVUInfoAt(mVU, -1);
			if (c.pairCount > 1 && prev.upper.eBit && info.lower.branchKind)
			{
				Console::VerboseWarning(
					"microVU%d Warning: Branch in E-bit delay slot! [%04x]", mVU.unitIndex, addr);
				info.lower.noLower = 1;
			}
			if (info.inDelaySlot && !info.lower.isSlotBranch && info.lower.viOut.used && info.lower.viOut.reg &&
				!info.lower.readsFlags)
			{
				info.lower.saveVI = 1;
				ps.slotVIReg = info.lower.viOut.reg;
			}
			break;
		}
		if (c.branchKind)
		{
			mVUPrepareFlagUse(mVU);
			const uint8_t found_kind = c.blockRef->entryState.blockKind;
			if (found_kind == 1)
				Console::Error("microVU%d Warning: Branch, E-bit, Branch! [%04x]", mVU.unitIndex, addr);
			else if (found_kind == 2)
				Console::VerboseWarning("microVU%d Warning: Branch, Branch, Branch! [%04x]", mVU.unitIndex, addr);
			if (mVUWordAt(mVU, c.cursor + 2) & MICROVU_EBIT)
			{
				Console::VerboseWarning("microVU%d: E-bit in Branch delay slot! [%04x]", mVU.unitIndex, addr);
				ps.blockKind = 1;
			}
			c.branchKind = 0;
			b = 3;
		}
		else
		{
			if (b == 1)
				b = 2;
			if (vu0 && info.upper.mBit && b == 0)
			{
				ps.exactFlags |= 7;
				break;
			}
		}
		if (info.endsBlock)
			break;
		mVUStepCursor(mVU, 1);
	}
	if (kick_total)
		mVUInfoAt(mVU, 0).lower.kickCycles = kick_total;
	ps.vi15Known = 0;
	ps.vi15Value = 0;

	MicroVUFlagCycles fc;
	SetFlags(mVU, fc);

	mVUOptimizeEndState(mVU);
	mVUEmitCycleTest(mVU, fc);
	mVUSetCursor(mVU, c.blockStart);
	c.branchKind = 0;

	if (endCount)
		PreloadRegisters(mVU, endCount);

	// Emission.
	uint32_t e = 0;
	for (;;)
	{
		MicroVUInstInfo& info = mVU.CurrentInfo();
		const uint32_t addr = mVUPairAddress(mVU);
		if (vu0 && info.upper.mBit)
			EmitGroup1_MI(ALU::OR, Mem(&vuRegs[0].flags, 4), 2);
		if (!vu0 && EmuConfig.Gamefixes.XgKickHack && info.lower.kickCycles)
			mVUEmitXGKickSync(mVU, false);
		mVUEmitPair(mVU);

		if (!info.inDelaySlot && !info.lower.branchKind)
		{
			if (info.upper.tBit)
				mVUEmitTBitStop(mVU, fc);
			else if (vu0 && info.upper.mBit && !info.upper.eBit && !info.endsBlock)
			{
				mVUEmitJumpPrep(mVU, fc);
				// The whole state, so that nothing of an earlier run stays in the key.
				const uint32_t* words = reinterpret_cast<const uint32_t*>(&ps);
				uint32_t* left = reinterpret_cast<uint32_t*>(&cache.leftOffState);
				for (size_t i = 0; i < sizeof(MicroVUPipelineState) / 4; i++)
					EmitMOV_MI(Mem(&left[i], 4), static_cast<int32_t>(words[i]));
				mVUTrackRange(mVU, addr + 8, false);
				if (EmuConfig.Gamefixes.VUSyncHack || EmuConfig.Gamefixes.FullVU0SyncHack)
					EmitMOV_MI(Mem(&vuRegs[0].nextBlockCycles, 8), 0);
				mVUStepCursor(mVU, 1);
				mVUEmitProgramEnd(mVU, fc, 0);
				mVUJumpToBlock(mVU, addr + 8);
				return code;
			}
		}

		if (info.kickHere)
		{
			mVUEmitXGKickTransfer(mVU);
			info.kickHere = 0;
		}

		if (c.blockRef->entryState.blockKind == 2)
		{
			mVUTrackRange(mVU, addr + 8, false);
			mVUEmitIndirectJump(mVU, fc, true);
			return code;
		}

		if (!info.inDelaySlot)
		{
			if (addr + 8 == mVU.microMemBytes)
			{
				mVUTrackRange(mVU, mVU.microMemBytes, false);
				mVUTrackRange(mVU, 0, true);
			}
			mVUStepCursor(mVU, 1);
			e = info.endsBlock ? 0x10000 : e + 1;
			if (e >= endCount)
				break;
			continue;
		}

		// After a branch's delay slot.
		mVUTrackRange(mVU, addr + 8, false);
		mVUStepCursor(mVU, -3);
		switch (mVUInfoAt(mVU, 0).lower.branchKind)
		{
			case MicroVUBranch::IBEQ: mVUEndCondBranch(mVU, fc, Cond::E); break;
			case MicroVUBranch::IBGEZ: mVUEndCondBranch(mVU, fc, Cond::GE); break;
			case MicroVUBranch::IBGTZ: mVUEndCondBranch(mVU, fc, Cond::G); break;
			case MicroVUBranch::IBLEZ: mVUEndCondBranch(mVU, fc, Cond::LE); break;
			case MicroVUBranch::IBLTZ: mVUEndCondBranch(mVU, fc, Cond::L); break;
			case MicroVUBranch::IBNE: mVUEndCondBranch(mVU, fc, Cond::NE); break;
			case MicroVUBranch::JR:
			case MicroVUBranch::JALR: mVUEndJump(mVU, fc); break;
			default: mVUEndUncondBranch(mVU, fc); break;
		}
		return code;
	}
	if (e == endCount && endCount != 1)
		Console::Error("microVU%d: Possible infinite compiling loop!", mVU.unitIndex);
	mVUTrackRange(mVU, mVUPairAddress(mVU), false);
	mVUEmitProgramEnd(mVU, fc, 1);
	return code;
}
