// Integer instructions and the stack frame of generated entry code.
#include "common/emitter/x86emitter.h"
#include "common/emitter/EmitterInternal.h"

#include "common/Assertions.h"

#include <initializer_list>

namespace x86Emitter
{
	namespace
	{
		void EmitSizePrefix(int size)
		{
			if (size == 2)
				EmitByte(0x66);
		}

		void EmitImmediate(int size, int64_t value)
		{
			switch (size)
			{
				case 1: EmitByte(static_cast<uint8_t>(value)); break;
				case 2: EmitWord(static_cast<uint16_t>(value)); break;
				case 4:
				case 8: EmitDword(static_cast<uint32_t>(value)); break;
				default:
					GSR_FAIL("Invalid immediate operand size");
					__builtin_trap();
			}
		}

		int ImmediateLength(int size) { return (size == 1) ? 1 : (size == 2) ? 2 : 4; }

		constexpr bool FitsS8(int64_t v) { return v >= -128 && v <= 127; }

		// Opcode for byte operands, or the next one for wider operands.
		uint8_t SizedOpcode(uint8_t byte_opcode, int size)
		{
			return static_cast<uint8_t>(size == 1 ? byte_opcode : byte_opcode + 1);
		}
	} // namespace

	void EmitMOV_RR(RegOperand dst, RegOperand src)
	{
		if (dst == src)
			return;
		const int size = (dst.size == 8 || src.size == 8) ? 8 : dst.size;
		EmitSizePrefix(size);
		EmitREX_RegReg(src, dst);
		EmitByte(SizedOpcode(0x88, size));
		EmitModRM_RegReg(src, dst);
	}

	void EmitMOV_MR(const IndirectOperand& mem, RegOperand src)
	{
		EmitSizePrefix(src.size);
		EmitREX_RegMem(src, mem);
		EmitByte(SizedOpcode(0x88, src.size));
		EmitModRM_RegMem(src, mem, 0);
	}

	void EmitMOV_RM(RegOperand dst, const IndirectOperand& mem)
	{
		EmitSizePrefix(dst.size);
		EmitREX_RegMem(dst, mem);
		EmitByte(SizedOpcode(0x8A, dst.size));
		EmitModRM_RegMem(dst, mem, 0);
	}

	void EmitMOV_MI(const IndirectOperand& mem, int32_t imm)
	{
		EmitSizePrefix(mem.size);
		EmitREX_Mem(mem);
		EmitByte(SizedOpcode(0xC6, mem.size));
		EmitModRM_Mem(0, mem, ImmediateLength(mem.size));
		EmitImmediate(mem.size, imm);
	}

	void EmitMOV_RI(RegOperand reg, int64_t value, bool keep_flags)
	{
		const uint64_t uvalue = static_cast<uint64_t>(value);
		if (reg.size == 8 && uvalue > 0xFFFFFFFFull)
		{
			EmitREX_Reg(reg);
			EmitByte(0xC7);
			EmitModRM_Reg(0, reg);
			EmitDword(static_cast<uint32_t>(uvalue));
			return;
		}

		const RegOperand r = (reg.size == 8) ? reg.WithSize(4) : reg;
		if (value == 0 && !keep_flags)
		{
			EmitGroup1_RR(ALU::XOR, r, r);
			return;
		}

		EmitSizePrefix(r.size);
		EmitREX_Reg(r);
		EmitByte(static_cast<uint8_t>((r.size == 1 ? 0xB0 : 0xB8) + (r.id & 7)));
		EmitImmediate(r.size, value);
	}

	void EmitMOV64_RI(RegOperand reg, int64_t value, bool keep_flags)
	{
		if (value >= INT32_MIN && value <= static_cast<int64_t>(UINT32_MAX))
		{
			EmitMOV_RI(reg, value, keep_flags);
			return;
		}
		EmitREX_Reg(reg.WithSize(8));
		EmitByte(static_cast<uint8_t>(0xB8 + (reg.id & 7)));
		EmitQword(static_cast<uint64_t>(value));
	}

	void EmitCMOV_RR(int cc, RegOperand dst, RegOperand src)
	{
		EmitSizePrefix(dst.size);
		EmitREX_RegReg(dst, src);
		EmitByte(0x0F);
		EmitByte(static_cast<uint8_t>(0x40 + cc));
		EmitModRM_RegReg(dst, src);
	}

	void EmitCMOV_RM(int cc, RegOperand dst, const IndirectOperand& mem)
	{
		EmitSizePrefix(dst.size);
		EmitREX_RegMem(dst, mem);
		EmitByte(0x0F);
		EmitByte(static_cast<uint8_t>(0x40 + cc));
		EmitModRM_RegMem(dst, mem, 0);
	}

	void EmitSET(int cc, RegOperand reg8)
	{
		EmitREX_Reg(reg8);
		EmitByte(0x0F);
		EmitByte(static_cast<uint8_t>(0x90 + cc));
		EmitModRM_Reg(0, reg8);
	}

	void EmitMOVX8_RR(bool sign, RegOperand dst, RegOperand src)
	{
		EmitSizePrefix(dst.size);
		EmitREX_RegReg(dst, src);
		EmitByte(0x0F);
		EmitByte(sign ? 0xBE : 0xB6);
		EmitModRM_RegReg(dst, src);
	}

	void EmitMOVX8_RM(bool sign, RegOperand dst, const IndirectOperand& mem)
	{
		EmitSizePrefix(dst.size);
		EmitREX_RegMem(dst, mem);
		EmitByte(0x0F);
		EmitByte(sign ? 0xBE : 0xB6);
		EmitModRM_RegMem(dst, mem, 0);
	}

	void EmitMOVX16_RR(bool sign, RegOperand dst, RegOperand src)
	{
		EmitREX_RegReg(dst, src);
		EmitByte(0x0F);
		EmitByte(sign ? 0xBF : 0xB7);
		EmitModRM_RegReg(dst, src);
	}

	void EmitMOVX16_RM(bool sign, RegOperand dst, const IndirectOperand& mem)
	{
		EmitREX_RegMem(dst, mem);
		EmitByte(0x0F);
		EmitByte(sign ? 0xBF : 0xB7);
		EmitModRM_RegMem(dst, mem, 0);
	}

	void EmitMOVSXD_RR(RegOperand dst, RegOperand src)
	{
		EmitREX_RegReg(dst, src.WithSize(4));
		EmitByte(0x63);
		EmitModRM_RegReg(dst, src);
	}

	void EmitMOVSXD_RM(RegOperand dst, const IndirectOperand& mem)
	{
		EmitREX_RegMem(dst, mem);
		EmitByte(0x63);
		EmitModRM_RegMem(dst, mem, 0);
	}

	void EmitGroup1_RR(int op, RegOperand dst, RegOperand src)
	{
		EmitSizePrefix(dst.size);
		EmitREX_RegReg(src, dst);
		EmitByte(static_cast<uint8_t>(op * 8 + (dst.size == 1 ? 0 : 1)));
		EmitModRM_RegReg(src, dst);
	}

	void EmitGroup1_MR(int op, const IndirectOperand& mem, RegOperand src)
	{
		EmitSizePrefix(src.size);
		EmitREX_RegMem(src, mem);
		EmitByte(static_cast<uint8_t>(op * 8 + (src.size == 1 ? 0 : 1)));
		EmitModRM_RegMem(src, mem, 0);
	}

	void EmitGroup1_RM(int op, RegOperand dst, const IndirectOperand& mem)
	{
		EmitSizePrefix(dst.size);
		EmitREX_RegMem(dst, mem);
		EmitByte(static_cast<uint8_t>(op * 8 + (dst.size == 1 ? 2 : 3)));
		EmitModRM_RegMem(dst, mem, 0);
	}

	void EmitGroup1_RI(int op, RegOperand reg, int32_t imm)
	{
		EmitSizePrefix(reg.size);
		if (reg.size == 1 || !FitsS8(imm))
		{
			if (reg.id == 0)
			{
				EmitREX_Reg(reg);
				EmitByte(static_cast<uint8_t>(op * 8 + (reg.size == 1 ? 4 : 5)));
			}
			else
			{
				EmitREX_Reg(reg);
				EmitByte(reg.size == 1 ? 0x80 : 0x81);
				EmitModRM_Reg(op, reg);
			}
			EmitImmediate(reg.size, imm);
			return;
		}
		EmitREX_Reg(reg);
		EmitByte(0x83);
		EmitModRM_Reg(op, reg);
		EmitByte(static_cast<uint8_t>(imm));
	}

	void EmitGroup1_MI(int op, const IndirectOperand& mem, int32_t imm)
	{
		EmitSizePrefix(mem.size);
		EmitREX_Mem(mem);
		if (mem.size == 1)
		{
			EmitByte(0x80);
			EmitModRM_Mem(op, mem, 1);
			EmitByte(static_cast<uint8_t>(imm));
		}
		else if (FitsS8(imm))
		{
			EmitByte(0x83);
			EmitModRM_Mem(op, mem, 1);
			EmitByte(static_cast<uint8_t>(imm));
		}
		else
		{
			EmitByte(0x81);
			EmitModRM_Mem(op, mem, ImmediateLength(mem.size));
			EmitImmediate(mem.size, imm);
		}
	}

	void EmitGroup2_RCL(int op, RegOperand reg)
	{
		EmitSizePrefix(reg.size);
		EmitREX_Reg(reg);
		EmitByte(SizedOpcode(0xD2, reg.size));
		EmitModRM_Reg(op, reg);
	}

	void EmitGroup2_RI(int op, RegOperand reg, uint8_t count)
	{
		if (count == 0)
			return;
		EmitSizePrefix(reg.size);
		EmitREX_Reg(reg);
		if (count == 1)
		{
			EmitByte(SizedOpcode(0xD0, reg.size));
			EmitModRM_Reg(op, reg);
			return;
		}
		EmitByte(SizedOpcode(0xC0, reg.size));
		EmitModRM_Reg(op, reg);
		EmitByte(count);
	}

	void EmitGroup3_R(int op, RegOperand reg)
	{
		EmitSizePrefix(reg.size);
		EmitREX_Reg(reg);
		EmitByte(SizedOpcode(0xF6, reg.size));
		EmitModRM_Reg(op, reg);
	}

	void EmitGroup3_M(int op, const IndirectOperand& mem)
	{
		EmitSizePrefix(mem.size);
		EmitREX_Mem(mem);
		EmitByte(SizedOpcode(0xF6, mem.size));
		EmitModRM_Mem(op, mem, 0);
	}

	void EmitIncDec_R(int op, RegOperand reg)
	{
		EmitSizePrefix(reg.size);
		EmitREX_Reg(reg);
		EmitByte(SizedOpcode(0xFE, reg.size));
		EmitModRM_Reg(op, reg);
	}

	void EmitTEST_RR(RegOperand a, RegOperand b)
	{
		EmitSizePrefix(a.size);
		EmitREX_RegReg(b, a);
		EmitByte(SizedOpcode(0x84, a.size));
		EmitModRM_RegReg(b, a);
	}

	void EmitTEST_MI(const IndirectOperand& mem, int32_t imm)
	{
		EmitSizePrefix(mem.size);
		EmitREX_Mem(mem);
		EmitByte(SizedOpcode(0xF6, mem.size));
		EmitModRM_Mem(0, mem, ImmediateLength(mem.size));
		EmitImmediate(mem.size, imm);
	}

	void EmitTEST_RI(RegOperand reg, int32_t imm)
	{
		EmitSizePrefix(reg.size);
		EmitREX_Reg(reg);
		if (reg.id == 0)
		{
			EmitByte(SizedOpcode(0xA8, reg.size));
		}
		else
		{
			EmitByte(SizedOpcode(0xF6, reg.size));
			EmitModRM_Reg(0, reg);
		}
		EmitImmediate(reg.size, imm);
	}

	void EmitOpcode0F(uint8_t prefix, uint16_t opcode)
	{
		if (prefix)
			EmitByte(prefix);
		EmitByte(0x0F);
		const uint8_t low = static_cast<uint8_t>(opcode);
		EmitByte(low);
		if (low == 0x38 || low == 0x3A)
			EmitByte(static_cast<uint8_t>(opcode >> 8));
	}

	void EmitOp0F_RR(uint16_t opcode, RegOperand reg, RegOperand rm)
	{
		EmitSizePrefix(rm.size);
		EmitREX_RegReg(reg, rm);
		EmitOpcode0F(0, opcode);
		EmitModRM_RegReg(reg, rm);
	}

	void EmitPUSH(RegOperand reg)
	{
		if (reg.IsExtended())
			EmitByte(0x41);
		EmitByte(static_cast<uint8_t>(0x50 + (reg.id & 7)));
	}

	void EmitPOP(RegOperand reg)
	{
		if (reg.IsExtended())
			EmitByte(0x41);
		EmitByte(static_cast<uint8_t>(0x58 + (reg.id & 7)));
	}

	void EmitRET() { EmitByte(0xC3); }
	void EmitCDQ() { EmitByte(0x99); }
	void EmitCDQE()
	{
		EmitByte(0x48);
		EmitByte(0x98);
	}
	void EmitNOP() { EmitByte(0x90); }

	void EmitLDMXCSR(const IndirectOperand& mem)
	{
		EmitREX_Mem(mem.WithSize(4));
		EmitByte(0x0F);
		EmitByte(0xAE);
		EmitModRM_Mem(2, mem, 0);
	}

	void EmitVZEROUPPER()
	{
		EmitByte(0xC5);
		EmitByte(0xF8);
		EmitByte(0x77);
	}

	// ---------------------------------------------------------------------------------------------
	// Stack frame

	ScopedStackFrame::ScopedStackFrame(bool frame_pointer, bool save_rbp, int extra_bytes)
		: m_frame_pointer(frame_pointer)
		, m_save_rbp(save_rbp)
	{
		m_offset = extra_bytes + 8;
		if (m_frame_pointer)
		{
			EmitPUSH(rbp);
			EmitMOV_RR(rbp, rsp);
			m_offset += 8;
		}
		else if (m_save_rbp)
		{
			EmitPUSH(rbp);
			m_offset += 8;
		}

		for (const RegOperand reg : {rbx, r12, r13, r14, r15})
			EmitPUSH(reg);
		m_offset += 40;

		m_pad = (16 - (m_offset & 15)) & 15;
		EmitPUSH(rdi);
		EmitPUSH(rsi);
		m_offset += 16;

		EmitGroup1_RI(ALU::ADD, rsp, -m_pad);
		m_offset += m_pad;

		EmitGroup1_RI(ALU::SUB, rsp, 160);
		for (int i = 0; i < 10; i++)
			EmitSIMDMove_MR(SIMD::MOVAPS, Mem(rsp, 16 * i), RegOperand{16, 6 + i});
		m_offset += 160;

		EmitGroup1_RI(ALU::SUB, rsp, 32);
		m_offset += 32;

		if (const void* base = GetBaseDataPtr())
			EmitLoadAddress(rbx, base);
	}

	ScopedStackFrame::~ScopedStackFrame()
	{
		EmitGroup1_RI(ALU::ADD, rsp, 32);
		for (int i = 0; i < 10; i++)
			EmitSIMDMove_RM(SIMD::MOVAPS, RegOperand{16, 6 + i}, Mem(rsp, 16 * i));
		EmitGroup1_RI(ALU::ADD, rsp, 160);
		EmitGroup1_RI(ALU::ADD, rsp, m_pad);
		for (const RegOperand reg : {rsi, rdi, r15, r14, r13, r12, rbx})
			EmitPOP(reg);
		if (m_frame_pointer)
			EmitByte(0xC9);
		else if (m_save_rbp)
			EmitPOP(rbp);
	}
} // namespace x86Emitter
