// Jumps, forward-jump patching, indirect branches and calls into host functions.
#include "common/emitter/x86emitter.h"
#include "common/emitter/EmitterInternal.h"

#include "common/Console.h"

#include <cstring>

namespace x86Emitter
{
	namespace
	{
		int64_t Addr(const void* p) { return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p)); }
		constexpr bool FitsS8(int64_t v) { return v >= -128 && v <= 127; }

		int8_t* EmitShort(uint8_t opcode, int8_t displacement)
		{
			EmitByte(opcode);
			int8_t* const field = reinterpret_cast<int8_t*>(GetCodePtr());
			EmitByte(static_cast<uint8_t>(displacement));
			return field;
		}

		int32_t* EmitNear(int cc, int32_t displacement)
		{
			if (cc < 0)
				EmitByte(0xE9);
			else
			{
				EmitByte(0x0F);
				EmitByte(static_cast<uint8_t>(0x80 | cc));
			}
			int32_t* const field = reinterpret_cast<int32_t*>(GetCodePtr());
			EmitDword(static_cast<uint32_t>(displacement));
			return field;
		}

		uint8_t ShortOpcode(int cc) { return static_cast<uint8_t>(cc < 0 ? 0xEB : (0x70 | cc)); }
		int NearLength(int cc) { return cc < 0 ? 5 : 6; }

		void WriteDisplacement32(int32_t* field, int64_t value)
		{
			const int32_t v = static_cast<int32_t>(value);
			std::memcpy(field, &v, sizeof(v));
		}
	} // namespace

	void EmitJumpToAddress(int cc, const void* target) { EmitJumpToAddressSlide(cc, target, false); }

	void EmitJumpToAddressSlide(int cc, const void* target, bool slide)
	{
		const int64_t p = Addr(GetCodePtr());
		int64_t d = Addr(target) - p;
		if (slide)
			d -= (cc < 0) ? 3 : 4;
		if (FitsS8(d - 2))
		{
			EmitShort(ShortOpcode(cc), static_cast<int8_t>(d - 2));
			return;
		}
		EmitNear(cc, static_cast<int32_t>(Addr(target) - (p + NearLength(cc))));
	}

	int32_t* EmitJump32(int cc, int32_t displacement) { return EmitNear(cc, displacement); }

	void EmitCallOrJumpRel(bool call, const void* target)
	{
		const int64_t p = Addr(GetCodePtr());
		if (!call && FitsS8(Addr(target) - (p + 2)))
		{
			EmitShort(0xEB, static_cast<int8_t>(Addr(target) - (p + 2)));
			return;
		}
		EmitByte(call ? 0xE8 : 0xE9);
		EmitDword(static_cast<uint32_t>(Addr(target) - (p + 5)));
	}

	int8_t* EmitJMP8(int8_t d) { return EmitShort(0xEB, d); }
	int32_t* EmitJMP32(int32_t d) { return EmitNear(Cond::Always, d); }
	int8_t* EmitJE8(int8_t d) { return EmitShort(0x74, d); }
	int8_t* EmitJNE8(int8_t d) { return EmitShort(0x75, d); }
	int8_t* EmitJB8(int8_t d) { return EmitShort(0x72, d); }
	int8_t* EmitJAE8(int8_t d) { return EmitShort(0x73, d); }
	int8_t* EmitJBE8(int8_t d) { return EmitShort(0x76, d); }
	int8_t* EmitJNS8(int8_t d) { return EmitShort(0x79, d); }
	int8_t* EmitJL8(int8_t d) { return EmitShort(0x7C, d); }
	int8_t* EmitJGE8(int8_t d) { return EmitShort(0x7D, d); }
	int8_t* EmitJLE8(int8_t d) { return EmitShort(0x7E, d); }
	int8_t* EmitJG8(int8_t d) { return EmitShort(0x7F, d); }
	int32_t* EmitJE32(int32_t d) { return EmitNear(Cond::E, d); }
	int32_t* EmitJNE32(int32_t d) { return EmitNear(Cond::NE, d); }
	int32_t* EmitJG32(int32_t d) { return EmitNear(Cond::G, d); }
	int32_t* EmitJGE32(int32_t d) { return EmitNear(Cond::GE, d); }
	int32_t* EmitJL32(int32_t d) { return EmitNear(Cond::L, d); }
	int32_t* EmitJLE32(int32_t d) { return EmitNear(Cond::LE, d); }

	void PatchJump8(int8_t* displacement)
	{
		const int64_t distance = Addr(GetCodePtr()) - (Addr(displacement) + 1);
		if (distance < 0 || distance > 0x7F)
		{
			Console::Error("j8 greater than 0x7f!!");
			return;
		}
		*displacement = static_cast<int8_t>(distance);
	}

	void PatchJump32(int32_t* displacement)
	{
		WriteDisplacement32(displacement, Addr(GetCodePtr()) - (Addr(displacement) + 4));
	}

	void PatchJump32Aligned(int32_t* displacement)
	{
		while ((reinterpret_cast<uintptr_t>(GetCodePtr()) & 15) != 0)
			EmitByte(0x90);
		PatchJump32(displacement);
	}

	ForwardJump::ForwardJump(int size, int cc)
	{
		if (size == 1)
		{
			EmitByte(ShortOpcode(cc));
			AdvanceCodePtr(1);
		}
		else if (cc < 0)
		{
			EmitByte(0xE9);
			AdvanceCodePtr(4);
		}
		else
		{
			EmitByte(0x0F);
			EmitByte(static_cast<uint8_t>(0x80 | cc));
			AdvanceCodePtr(4);
		}
		m_end = GetCodePtr();
	}

	int32_t ForwardJump::SetTarget(int size)
	{
		const int32_t distance = static_cast<int32_t>(Addr(GetCodePtr()) - Addr(m_end));
		if (size == 1)
			m_end[-1] = static_cast<uint8_t>(distance);
		else
			std::memcpy(m_end - 4, &distance, sizeof(distance));
		return distance;
	}

	void EmitBranchIndirectReg(bool call, RegOperand reg)
	{
		const RegOperand r = (reg.size == 8) ? reg.WithSize(4) : reg;
		EmitREX_Reg(r);
		EmitByte(0xFF);
		EmitModRM_Reg(call ? 2 : 4, r);
	}

	void EmitBranchIndirectMem(bool call, const IndirectOperand& mem)
	{
		EmitREX_Mem(mem.WithSize(4));
		EmitByte(0xFF);
		EmitModRM_Mem(call ? 2 : 4, mem, 0);
	}

	namespace
	{
		void EmitCallArgMoves(RegOperand first, RegOperand second, RegOperand a1, RegOperand a2)
		{
			if (!a1.IsValid())
				return;
			if (a2.IsValid() && a2.id == 1)
			{
				if (a1.id == 2)
				{
					EmitPUSH(rdx);
					EmitMOV_RR(second, a2);
					EmitPOP(rcx);
					return;
				}
				EmitMOV_RR(second, a2);
				EmitMOV_RR(first, a1);
				return;
			}
			EmitMOV_RR(first, a1);
			if (a2.IsValid())
				EmitMOV_RR(second, a2);
		}

		void EmitCall(const void* target)
		{
			const int64_t p = Addr(GetCodePtr());
			if (Internal::FitsS32(Addr(target) - (p + 5)))
			{
				EmitByte(0xE8);
				EmitDword(static_cast<uint32_t>(Addr(target) - (p + 5)));
				return;
			}
			EmitLEA(rax, IndirectOperand::FromPointer(target).WithSize(8), false);
			EmitBranchIndirectReg(true, rax);
		}
	} // namespace

	void EmitCallArgMoves32(RegOperand a1, RegOperand a2) { EmitCallArgMoves(ecx, edx, a1, a2); }
	void EmitCallArgMoves64(RegOperand a1, RegOperand a2) { EmitCallArgMoves(rcx, rdx, a1, a2); }

	void EmitFastCall(const void* target, RegOperand a1, RegOperand a2)
	{
		EmitCallArgMoves32(a1, a2);
		EmitCall(target);
	}

	void EmitFastCall_Args(const void* target, RegOperand a1, RegOperand a2)
	{
		EmitCallArgMoves64(a1, a2);
		EmitCall(target);
	}

	void EmitFastCall_ImmReg(const void* target, uint32_t a1, RegOperand a2)
	{
		if (a2.IsValid())
			EmitMOV_RR(rdx, a2.WithSize(8));
		EmitMOV_RI(ecx, a1);
		EmitCall(target);
	}

	void EmitFastCall_ImmImm(const void* target, uint32_t a1, uint32_t a2)
	{
		EmitMOV_RI(ecx, a1);
		EmitMOV_RI(edx, a2);
		EmitCall(target);
	}

	void EmitFastCall_Addr(const void* target, const void* a1)
	{
		EmitLEA(rcx, IndirectOperand::FromPointer(a1), false);
		EmitCall(target);
	}

	void EmitFastCall_Mem(const void* target, const IndirectOperand& a1)
	{
		EmitMOV_RM(ecx, a1.WithSize(4));
		EmitCall(target);
	}

	void EmitFastCall_MemTarget(const IndirectOperand& target, RegOperand a1, RegOperand a2)
	{
		EmitCallArgMoves64(a1, a2);
		EmitBranchIndirectMem(true, target);
	}
} // namespace x86Emitter
