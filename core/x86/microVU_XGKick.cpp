// microVU XGKICK (VU1's GS packets to GIF path 1, delayed to the pair where the kick takes
// effect, or paced by cycles under "XgKickHack"), XTOP and XITOP, and the host routines the code
// calls to move a packet.

#include "core/InstructionFields.h"
#include "core/VifRegisters.h"
#include "core/x86/microVU_Compile.h"

#include "common/emitter/x86emitter.h"
#include "core/Config.h"
#include "core/GIF/GifUnit.h"
#include "core/VU/VUThread.h"
#include "core/x86/microVU_Tables.h"

#include <algorithm>
#include <vector>

using namespace x86Emitter;

namespace MicroVUKickOps
{
	constexpr uint32_t DATA_BYTES = 0x4000;
	// MeasureGSPacket sets this bit in its result beside the byte count, so it has to be masked
	// off before the result serves as a size.
	constexpr uint32_t END_MARK = 1u << 31;

	MicroVUInstInfo& Info(MicroVUState& mVU) { return mVU.CurrentInfo(); }

	// Calls a host routine (ms_abi, its argument in ECX already) keeping what the allocator holds
	// in caller-saved registers.
	void EmitHostCall(MicroVUState& mVU, const void* target, bool loadArgFromKickVI)
	{
		MicroVURegAlloc& alloc = *mVU.allocator;
		alloc.WriteBackVolatile(false);
		std::vector<RegOperand> pushed;
		for (const int i : {2, 8, 9, 10, 11})
		{
			const MicroVUGprMapping& g = alloc.GetGpr(i);
			if (g.viReg >= 0 || g.needed)
				pushed.push_back(RegOperand{8, i});
		}
		std::vector<int> xmms;
		for (int i = 0; i <= 5; i++)
		{
			if (alloc.GetXmm(i).needed)
				xmms.push_back(i);
		}
		for (const RegOperand& r : pushed)
			EmitPUSH(r);
		// The ms_abi callee gets 32 bytes of shadow space, and an odd number of pushes gets 8 more
		// so that RSP stays 16-byte aligned for the call and for MOVAPS. Three pushes and two XMMs
		// give 32 + 8 + 32 = 72, or 96 with the 24 bytes pushed.
		const int32_t frame = static_cast<int32_t>(16 * xmms.size() + ((pushed.size() & 1) ? 8 : 0) + 32);
		EmitGroup1_RI(ALU::SUB, rsp, frame);
		for (size_t k = 0; k < xmms.size(); k++)
			EmitSIMDMove_MR(SIMD::MOVAPS, Mem(rsp, static_cast<int32_t>(32 + 16 * k)), RegOperand{16, xmms[k]});
		if (loadArgFromKickVI)
			EmitMOV_RM(ecx, Mem(&mVU.kickVI, 4));
		EmitFastCall(target);
		for (size_t k = xmms.size(); k-- > 0;)
			EmitSIMDMove_RM(SIMD::MOVAPS, RegOperand{16, xmms[k]}, Mem(rsp, static_cast<int32_t>(32 + 16 * k)));
		EmitGroup1_RI(ALU::ADD, rsp, frame);
		for (size_t k = pushed.size(); k-- > 0;)
			EmitPOP(pushed[k]);
	}

	void Op_XGKICK(MicroVUState& mVU, int pass)
	{
		if (pass == 0)
		{
			MicroVUInstInfo& info = Info(mVU);
			if (mVU.unitIndex == 0)
			{
				info.lower.noLower = 1;
				return;
			}
			info.lower.kickOp = 1;
			mVUCompileState(mVU).kickCycles = 0;
			info.lower.kickCycles = 0;
			const uint32_t is = InstructionFields::Is(mVU.curWord);
			mVUAnalyzeReadVI(mVU, 0, is);
			if (!EmuConfig.Gamefixes.XgKickHack)
			{
				info.stall = std::max(info.stall, mVUCompileState(mVU).kickStall);
				mVU.programs.compile.pairEffects.kick = 1;
			}
			return;
		}
		if (pass != 1 || mVU.unitIndex == 0)
			return;
		MicroVUInstInfo& info = Info(mVU);
		VURegisters& vu = vuRegs[1];
		const bool paced = EmuConfig.Gamefixes.XgKickHack;
		if (paced)
		{
			// With 99 the sync adds 98 to the cycle count, which takes a running kick past its
			// threshold of two, so the old packet is flushed before the fields below are reset for
			// the new one.
			info.lower.kickCycles = 99;
			mVUEmitXGKickSync(mVU, true);
			info.lower.kickCycles = 0;
		}
		// An earlier kick due at this pair has to go out first, because its address is still in
		// kickVI, which the store below overwrites.
		if (info.kickHere)
		{
			mVUEmitXGKickTransfer(mVU);
			info.kickHere = 0;
		}
		MicroVURegAlloc& alloc = *mVU.allocator;
		const uint32_t is = InstructionFields::Is(mVU.curWord);
		const RegOperand r = alloc.AcquireVI(static_cast<int>(is));
		if (paced)
		{
			EmitMOV_MI(Mem(&vu.xgkickEnable, 4), 1);
			EmitMOV_MI(Mem(&vu.xgkickEndPacket, 4), 0);
			EmitMOV_MI(Mem(&vu.xgkickSizeRemaining, 4), 0);
			EmitMOV_MI(Mem(&vu.xgkickCycleCount, 4), 0);
			// The start time is vu.cycle plus the cycles spent so far in this run, runCycles -
			// cycleCounter. The sum is 32 bits wide, so the upper half of the field is cleared
			// separately.
			EmitMOV_RM(ecx, Mem(&mVU.runCycles, 4));
			EmitGroup1_RM(ALU::SUB, ecx, Mem(&mVU.cycleCounter, 4));
			EmitGroup1_RM(ALU::ADD, ecx, Mem(&vu.cycle, 4));
			EmitMOV_MR(Mem(&vu.xgkickLastCycle, 4), ecx);
			EmitMOV_MI(Mem(reinterpret_cast<uint8_t*>(&vu.xgkickLastCycle) + 4, 4), 0);
			// The mask and shift work on a copy so that the guest value in r survives. A VI of
			// 0x401 wraps to quadword 1, byte address 0x10.
			EmitMOV_RR(eax, r);
			EmitGroup1_RI(ALU::AND, eax, 0x3FF);
			EmitGroup2_RI(ALU::SHL, eax, 4);
			EmitMOV_MR(Mem(&vu.xgkickAddr, 4), eax);
		}
		else
			EmitMOV_MR(Mem(&mVU.kickVI, 4), r);
		alloc.ClearNeededGPR(r);
	}

	void ReadTop(MicroVUState& mVU, int pass, bool itop)
	{
		const uint32_t it = InstructionFields::It(mVU.curWord);
		if (pass == 0)
		{
			if ((!itop && mVU.unitIndex == 0) || it == 0)
			{
				Info(mVU).lower.noLower = 1;
				return;
			}
			mVUAnalyzeWriteVI(mVU, it);
			return;
		}
		if (pass != 1)
			return;
		const uint32_t reg = itop ? VifReg::ITOP : VifReg::TOP;
		// The source is picked while the code is emitted, so its address is fixed in the block.
		// The register constant is a byte offset, hence the division by 4 to index 32-bit words.
		const uint32_t* source = (mVU.unitIndex == 1 && mVUIsMTVU()) ? &mtvuThread.m_vifRegs[reg / 4]
		                                                              : &vifReg(mVU.unitIndex, reg);
		MicroVURegAlloc& alloc = *mVU.allocator;
		const RegOperand r = alloc.AcquireVI(-1, static_cast<int>(it), Info(mVU).lower.saveVI);
		EmitMOVX16_RM(false, r, Mem(source, 2));
		if (itop)
			EmitGroup1_RI(ALU::AND, r, mVU.unitIndex ? 0x3FF : 0xFF);
		alloc.ClearNeededGPR(r);
	}

	// Hands a piece of the packet to path 1.
	void SendPiece(const uint8_t* data, uint32_t size, bool append)
	{
		if (append)
			gifUnit.gifPath[0].CopyPacketData(data, size);
		else
			gifUnit.TransferGSPacket(GIF_TRANS_XGKICK, data, size, true);
	}
} // namespace MicroVUKickOps

void mVU_XGKICK(MicroVUState& mVU, int pass) { MicroVUKickOps::Op_XGKICK(mVU, pass); }
void mVU_XTOP(MicroVUState& mVU, int pass) { MicroVUKickOps::ReadTop(mVU, pass, false); }
void mVU_XITOP(MicroVUState& mVU, int pass) { MicroVUKickOps::ReadTop(mVU, pass, true); }

void mVUEmitXGKickTransfer(MicroVUState& mVU)
{
	MicroVUKickOps::EmitHostCall(mVU, reinterpret_cast<const void*>(&mVUXGKickTransfer), true);
}

void mVUEmitXGKickSync(MicroVUState& mVU, bool flush)
{
	VURegisters& vu = vuRegs[1];
	const uint32_t k = mVU.CurrentInfo().lower.kickCycles;
	// This has to come before the jumps. EmitHostCall asks for the same write-back, but inside
	// code that can be skipped at run time, where the allocator's state would hold on one path
	// only.
	mVU.allocator->WriteBackVolatile(false);
	EmitTEST_MI(Mem(&vu.xgkickEnable, 4), 1);
	int32_t* inactive = EmitJE32();
	// One cycle is held back here and added after the call, so an active kick gains k in total.
	// With k = 3 and a count of 0, the count becomes 2, one quadword can go out and bring it back
	// to 0, and the last add leaves 1.
	EmitGroup1_MI(ALU::ADD, Mem(&vu.xgkickCycleCount, 4), static_cast<int32_t>(k) - 1);
	EmitGroup1_MI(ALU::CMP, Mem(&vu.xgkickCycleCount, 4), 2);
	int32_t* few = EmitJL32();
	EmitMOV_RI(ecx, flush ? 1 : 0);
	MicroVUKickOps::EmitHostCall(mVU, reinterpret_cast<const void*>(&mVUXGKickSyncTransfer), false);
	PatchJump32(few);
	EmitGroup1_MI(ALU::ADD, Mem(&vu.xgkickCycleCount, 4), 1);
	PatchJump32(inactive);
}

extern "C" {
__attribute__((ms_abi)) void mVUXGKickTransfer(uint32_t vi)
{
	using namespace MicroVUKickOps;
	const uint8_t* memory = vuRegs[1].dataMem;
	const uint32_t address = (vi & 0x3FF) * 16;
	const uint32_t size = gifUnit.MeasureGSPacket(0, memory, address, 0xFFFFFFFFu, true) & ~END_MARK;
	// For vi = 0x3FE the address is 0x3FE0 and the room 0x20, so a packet of 0x50 bytes goes out
	// as 0x20 from the end and 0x30 from the start.
	const uint32_t room = DATA_BYTES - address;
	if (size > room)
	{
		// The packet wraps to the start of data memory: its first part is gathered in path 1's
		// buffer and sent with the rest.
		SendPiece(memory + address, room, true);
		SendPiece(memory, size - room, false);
	}
	else
		SendPiece(memory + address, size, false);
}

__attribute__((ms_abi)) void mVUXGKickSyncTransfer(uint32_t flushArg)
{
	using namespace MicroVUKickOps;
	VURegisters& vu = vuRegs[1];
	const bool flush = (flushArg & 0xFF) != 0;
	if (!vu.xgkickEnable)
		return;
	// Each turn sends one piece, bounded by the packet, the end of data memory and, unless
	// flushing, the cycles available. The loop ends when those cycles run out, when a measured
	// size is zero, or when the packet with the end mark is done.
	for (;;)
	{
		if (!flush && vu.xgkickCycleCount < 2)
			return;
		if (vu.xgkickSizeRemaining == 0)
		{
			const uint32_t v = gifUnit.MeasureGSPacket(0, vu.dataMem, vu.xgkickAddr, 0xFFFFFFFFu, flush);
			vu.xgkickSizeRemaining = v & 0xFFFF;
			vu.xgkickEndPacket = (v & END_MARK) ? 1 : 0;
			vu.xgkickDiff = DATA_BYTES - vu.xgkickAddr;
			if (vu.xgkickSizeRemaining == 0)
			{
				vu.xgkickEnable = 0;
				return;
			}
		}
		// Path 1 is paced at 8 bytes a cycle. With 0x50 bytes remaining and a count of 4 the limit
		// is 32 bytes; if memory ends after 16, this turn sends 16, uses 2 cycles, and the next
		// continues at address 0.
		uint32_t n = vu.xgkickSizeRemaining;
		if (!flush)
			n = std::min(n, vu.xgkickCycleCount * 8);
		n = std::min(n, vu.xgkickDiff);
		// Under MTVU a partial piece is only gathered in path 1's buffer; the piece that completes
		// the measured size goes through TransferGSPacket.
		SendPiece(vu.dataMem + vu.xgkickAddr, n, mVUIsMTVU() && n < vu.xgkickSizeRemaining);
		if (flush)
			vu.cycle += n / 8;
		const bool whole = n == vu.xgkickSizeRemaining;
		vu.xgkickCycleCount -= n / 8;
		vu.xgkickAddr = (vu.xgkickAddr + n) & (DATA_BYTES - 1);
		vu.xgkickSizeRemaining -= n;
		vu.xgkickDiff = DATA_BYTES - vu.xgkickAddr;
		// Finishing a packet without the end mark leaves the kick enabled, so the next turn
		// measures another packet at the advanced address.
		if (vu.xgkickEndPacket && whole)
			vu.xgkickEnable = 0;
		if (!vu.xgkickEnable)
			return;
	}
}
}
