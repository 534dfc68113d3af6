// microVU lower instructions that move data between the registers and the unit's data memory:
// LQ, SQ, LQI, SQI, LQD, SQD, ILW, ISW, ILWR, ISWR. VU0's quadwords 0x400-0x43F are VU1's
// registers.

#include "core/InstructionFields.h"
#include "core/x86/microVU_Compile.h"

#include "common/emitter/x86emitter.h"
#include "core/Config.h"
#include "core/x86/microVUMisc.h"
#include "core/x86/microVU_Tables.h"

using namespace x86Emitter;

// Named, not anonymous: the library is built in unity batches with the other microVU files.
namespace MicroVULoadStoreOps
{
	uint32_t Dest(const MicroVUState& mVU) { return InstructionFields::Dest(mVU.curWord); }
	uint32_t Ft(const MicroVUState& mVU) { return InstructionFields::Ft(mVU.curWord); }
	uint32_t Fs(const MicroVUState& mVU) { return InstructionFields::Fs(mVU.curWord); }
	uint32_t It(const MicroVUState& mVU) { return InstructionFields::It(mVU.curWord); }
	uint32_t Is(const MicroVUState& mVU) { return InstructionFields::Is(mVU.curWord); }
	int32_t Imm11(const MicroVUState& mVU) { return InstructionFields::Imm11(mVU.curWord); }

	bool SingleField(uint32_t xyzw) { return xyzw == 1 || xyzw == 2 || xyzw == 4 || xyzw == 8; }

	MicroVURegAlloc& Alloc(MicroVUState& mVU) { return *mVU.allocator; }
	MicroVUInstInfo& Info(MicroVUState& mVU) { return mVU.CurrentInfo(); }

	// A VI write whose result arrives `latency` cycles later.
	void AnalyzeWriteVILatency(MicroVUState& mVU, uint32_t reg, uint8_t latency)
	{
		mVUAnalyzeWriteVI(mVU, reg);
		if (reg != 0)
			mVU.programs.compile.pairEffects.viLatency = latency;
	}

	// RAX = the host address of the quadword whose index is in EAX (upper bits ignored as the
	// unit's address rule says). Uses ECX.
	void EmitAddressRule(MicroVUState& mVU)
	{
		if (mVU.unitIndex == 1)
		{
			EmitGroup1_RI(ALU::AND, eax, 0x3FF);
			EmitGroup2_RI(ALU::SHL, eax, 4);
			EmitMOV64_RI(rcx, static_cast<int64_t>(reinterpret_cast<uintptr_t>(vuRegs[1].dataMem)));
			EmitGroup1_RR(ALU::ADD, rax, rcx);
			return;
		}
		EmitTEST_RI(eax, 0x400);
		int8_t* window = EmitJNE8();
		EmitGroup1_RI(ALU::AND, eax, 0xFF);
		EmitGroup2_RI(ALU::SHL, eax, 4);
		EmitMOV64_RI(rcx, static_cast<int64_t>(reinterpret_cast<uintptr_t>(vuRegs[0].dataMem)));
		int8_t* done = EmitJMP8();
		PatchJump8(window);
		// VU1's registers: while a VU1 program runs on the VU thread they are that thread's.
		if (mVUIsMTVU())
			EmitCallOrJumpRel(true, mVU.waitMTVUStub);
		EmitGroup1_RI(ALU::AND, eax, 0x3F);
		EmitGroup2_RI(ALU::SHL, eax, 4);
		EmitMOV64_RI(rcx, static_cast<int64_t>(reinterpret_cast<uintptr_t>(&vuRegs[1])));
		PatchJump8(done);
		EmitGroup1_RR(ALU::ADD, rax, rcx);
	}

	// EAX = VI[reg] zero-extended from 16 bits (0 for VI0).
	void EmitLoadVI16(MicroVUState& mVU, uint32_t reg)
	{
		if (reg == 0)
		{
			EmitGroup1_RR(ALU::XOR, eax, eax);
			return;
		}
		MicroVURegAlloc& alloc = Alloc(mVU);
		const RegOperand r = alloc.AcquireVI(static_cast<int>(reg));
		EmitMOVX16_RR(false, eax, r.WithSize(2));
		alloc.ClearNeededGPR(r);
	}

	// RAX = the address of VI[base] + imm11 (offset forms).
	void EmitOffsetAddress(MicroVUState& mVU, uint32_t base)
	{
		EmitLoadVI16(mVU, base);
		if (EmuConfig.Gamefixes.IbitHack && !mVU.macroOp)
		{
			// The offset is read from micro memory when the code runs.
			const uint8_t* word = vuRegs[mVU.unitIndex].microMem + mVU.programs.compile.cursor * 4;
			EmitMOV_RM(ecx, Mem(word, 4));
			EmitGroup2_RI(ALU::SHL, ecx, 21);
			EmitGroup2_RI(ALU::SAR, ecx, 21);
			EmitGroup1_RR(ALU::ADD, eax, ecx);
		}
		else if (Imm11(mVU) != 0)
			EmitGroup1_RI(ALU::ADD, eax, Imm11(mVU));
		EmitAddressRule(mVU);
	}

	// RAX = the address of VI[reg] with its post-increment or pre-decrement applied to VI[reg].
	void EmitStepAddress(MicroVUState& mVU, uint32_t reg, bool decrement)
	{
		if (reg == 0)
		{
			EmitGroup1_RR(ALU::XOR, eax, eax);
			EmitAddressRule(mVU);
			return;
		}
		MicroVURegAlloc& alloc = Alloc(mVU);
		const RegOperand r = alloc.AcquireVI(static_cast<int>(reg), static_cast<int>(reg), Info(mVU).lower.saveVI);
		if (decrement)
		{
			EmitIncDec_R(ALU::DEC, r);
			EmitMOVX16_RR(false, eax, r.WithSize(2));
		}
		else
		{
			EmitMOVX16_RR(false, eax, r.WithSize(2));
			EmitIncDec_R(ALU::INC, r);
		}
		alloc.ClearNeededGPR(r);
		EmitAddressRule(mVU);
	}

	void EmitLoadVector(MicroVUState& mVU, uint32_t ft)
	{
		if (Info(mVU).lower.dropVFResult || ft == 0)
			return;
		MicroVURegAlloc& alloc = Alloc(mVU);
		const uint32_t xyzw = Dest(mVU);
		const RegOperand d = alloc.AcquireVF(-1, static_cast<int>(ft), static_cast<int>(xyzw));
		mVULoadMasked(d, Mem(rax), static_cast<int>(xyzw));
		alloc.clearNeeded(d);
	}

	void EmitStoreVector(MicroVUState& mVU, uint32_t fs)
	{
		const uint32_t xyzw = Dest(mVU);
		if (xyzw == 0)
			return;
		MicroVURegAlloc& alloc = Alloc(mVU);
		// A copy: the masked store may shuffle the register it stores.
		const RegOperand s = alloc.AcquireVF(static_cast<int>(fs), 0, static_cast<int>(xyzw));
		mVUSaveMasked(s, Mem(rax), static_cast<int>(xyzw), SingleField(xyzw));
		alloc.clearNeeded(s);
	}

	// ILW, ILWR: VI[it] = the low 16 bits of the selected words, the last of x, y, z, w winning;
	// with no field selected VI[it] stays.
	void EmitLoadInteger(MicroVUState& mVU, uint32_t it)
	{
		const uint32_t xyzw = Dest(mVU);
		if (it == 0 || xyzw == 0)
			return;
		const int32_t offset = (xyzw & 1) ? 12 : (xyzw & 2) ? 8 : (xyzw & 4) ? 4 : 0;
		MicroVURegAlloc& alloc = Alloc(mVU);
		const RegOperand r = alloc.AcquireVI(-1, static_cast<int>(it), Info(mVU).lower.saveVI);
		EmitMOVX16_RM(false, r, Mem(rax, offset));
		alloc.ClearNeededGPR(r);
	}

	// ISW, ISWR: each selected word = VI[it] zero-extended from 16 bits.
	void EmitStoreInteger(MicroVUState& mVU, uint32_t it)
	{
		const uint32_t xyzw = Dest(mVU);
		if (xyzw == 0)
			return;
		if (it == 0)
			EmitGroup1_RR(ALU::XOR, ecx, ecx);
		else
		{
			MicroVURegAlloc& alloc = Alloc(mVU);
			const RegOperand r = alloc.AcquireVI(static_cast<int>(it));
			EmitMOVX16_RR(false, ecx, r.WithSize(2));
			alloc.ClearNeededGPR(r);
		}
		for (int f = 0; f < 4; f++)
			if (xyzw & (8 >> f))
				EmitMOV_MR(Mem(rax, 4 * f), ecx);
	}

	void AnalyzeLoadStep(MicroVUState& mVU, uint32_t is, uint32_t ft)
	{
		mVUAnalyzeReadVI(mVU, 0, is);
		AnalyzeWriteVILatency(mVU, is, 1);
		if (ft == 0)
		{
			if (is != 0)
				Info(mVU).lower.dropVFResult = 1;
			else
				Info(mVU).lower.noLower = 1;
		}
		else
			mVUAnalyzeWriteVF(mVU, ft, Dest(mVU));
	}

	void AnalyzeStoreStep(MicroVUState& mVU, uint32_t it, uint32_t fs)
	{
		mVUAnalyzeReadVF(mVU, 0, fs, Dest(mVU));
		mVUAnalyzeReadVI(mVU, 0, it);
		AnalyzeWriteVILatency(mVU, it, 1);
		Info(mVU).lower.writesMemory = 1;
	}

	void Op_LQ(MicroVUState& mVU, int pass)
	{
		const uint32_t is = Is(mVU), ft = Ft(mVU);
		if (pass == 0)
		{
			mVUAnalyzeReadVI(mVU, 0, is);
			if (ft == 0)
				Info(mVU).lower.noLower = 1;
			else
				mVUAnalyzeWriteVF(mVU, ft, Dest(mVU));
			return;
		}
		if (pass != 1)
			return;
		EmitOffsetAddress(mVU, is);
		EmitLoadVector(mVU, ft);
	}

	void Op_SQ(MicroVUState& mVU, int pass)
	{
		const uint32_t it = It(mVU), fs = Fs(mVU);
		if (pass == 0)
		{
			mVUAnalyzeReadVF(mVU, 0, fs, Dest(mVU));
			mVUAnalyzeReadVI(mVU, 0, it);
			Info(mVU).lower.writesMemory = 1;
			return;
		}
		if (pass != 1)
			return;
		EmitOffsetAddress(mVU, it);
		EmitStoreVector(mVU, fs);
	}

	// LQI, LQD: VF[ft] = the quadword at VI[is], which steps up after or down before the access.
	void LoadStep(MicroVUState& mVU, int pass, bool decrement)
	{
		if (pass == 0)
			AnalyzeLoadStep(mVU, Is(mVU), Ft(mVU));
		else if (pass == 1)
		{
			EmitStepAddress(mVU, Is(mVU), decrement);
			EmitLoadVector(mVU, Ft(mVU));
		}
	}

	// SQI, SQD: the quadword at VI[it] = VF[fs], VI[it] stepping up after or down before the access.
	void StoreStep(MicroVUState& mVU, int pass, bool decrement)
	{
		if (pass == 0)
			AnalyzeStoreStep(mVU, It(mVU), Fs(mVU));
		else if (pass == 1)
		{
			EmitStepAddress(mVU, It(mVU), decrement);
			EmitStoreVector(mVU, Fs(mVU));
		}
	}

	// ILW, ISW address VI[is] + imm11; ILWR, ISWR VI[is].
	void EmitIntegerAddress(MicroVUState& mVU, uint32_t is, bool offset)
	{
		if (offset)
			EmitOffsetAddress(mVU, is);
		else
		{
			EmitLoadVI16(mVU, is);
			EmitAddressRule(mVU);
		}
	}

	void LoadInteger(MicroVUState& mVU, int pass, bool offset)
	{
		const uint32_t is = Is(mVU), it = It(mVU);
		if (pass == 0)
		{
			mVUAnalyzeReadVI(mVU, 0, is);
			if (it == 0)
				Info(mVU).lower.noLower = 1;
			else
				AnalyzeWriteVILatency(mVU, it, 4);
			return;
		}
		if (pass != 1)
			return;
		EmitIntegerAddress(mVU, is, offset);
		EmitLoadInteger(mVU, it);
	}

	void StoreInteger(MicroVUState& mVU, int pass, bool offset)
	{
		const uint32_t is = Is(mVU), it = It(mVU);
		if (pass == 0)
		{
			mVUAnalyzeReadVI(mVU, 0, is);
			mVUAnalyzeReadVI(mVU, 1, it);
			Info(mVU).lower.writesMemory = 1;
			return;
		}
		if (pass != 1)
			return;
		EmitIntegerAddress(mVU, is, offset);
		EmitStoreInteger(mVU, it);
	}
} // namespace MicroVULoadStoreOps

void mVU_LQ(MicroVUState& mVU, int pass) { MicroVULoadStoreOps::Op_LQ(mVU, pass); }
void mVU_SQ(MicroVUState& mVU, int pass) { MicroVULoadStoreOps::Op_SQ(mVU, pass); }
void mVU_LQI(MicroVUState& mVU, int pass) { MicroVULoadStoreOps::LoadStep(mVU, pass, false); }
void mVU_LQD(MicroVUState& mVU, int pass) { MicroVULoadStoreOps::LoadStep(mVU, pass, true); }
void mVU_SQI(MicroVUState& mVU, int pass) { MicroVULoadStoreOps::StoreStep(mVU, pass, false); }
void mVU_SQD(MicroVUState& mVU, int pass) { MicroVULoadStoreOps::StoreStep(mVU, pass, true); }
void mVU_ILW(MicroVUState& mVU, int pass) { MicroVULoadStoreOps::LoadInteger(mVU, pass, true); }
void mVU_ILWR(MicroVUState& mVU, int pass) { MicroVULoadStoreOps::LoadInteger(mVU, pass, false); }
void mVU_ISW(MicroVUState& mVU, int pass) { MicroVULoadStoreOps::StoreInteger(mVU, pass, true); }
void mVU_ISWR(MicroVUState& mVU, int pass) { MicroVULoadStoreOps::StoreInteger(mVU, pass, false); }
