// Emitter state, operand normal forms, the prefix and ModRM/SIB encoders and the host-address
// helpers.
#include "common/emitter/x86emitter.h"
#include "common/emitter/EmitterInternal.h"

#include "common/Assertions.h"

#include <cstring>

namespace x86Emitter
{
	namespace
	{
		// Thread-local, so threads can emit into separate buffers at the same time. The VEX switch
		// below is shared, and changing it affects the encoding in each of them.
		thread_local uint8_t* s_code_ptr = nullptr;
		thread_local const void* s_base_data_ptr = nullptr;
		bool s_use_vex = false;
	} // namespace

	uint8_t* GetCodePtr() { return s_code_ptr; }
	void SetCodePtr(void* ptr) { s_code_ptr = static_cast<uint8_t*>(ptr); }
	const void* GetBaseDataPtr() { return s_base_data_ptr; }
	// The encoders assume that rbx holds this address when the generated code runs. Null turns
	// rbx-relative addressing off.
	void SetBaseDataPtr(const void* ptr) { s_base_data_ptr = ptr; }
	void AdvanceCodePtr(size_t count) { s_code_ptr += count; }
	void SetUseVEX(bool enable) { s_use_vex = enable; }
	bool GetUseVEX() { return s_use_vex; }

	// There is no limit check here or in the wider writers, so the caller must have enough room at
	// the write position.
	void EmitByte(uint8_t value) { *s_code_ptr++ = value; }
	void EmitWord(uint16_t value)
	{
		// The write position has no alignment, so the value is copied bytewise. The host's
		// little-endian order is also the order the instruction stream needs.
		std::memcpy(s_code_ptr, &value, sizeof(value));
		s_code_ptr += sizeof(value);
	}
	void EmitDword(uint32_t value)
	{
		std::memcpy(s_code_ptr, &value, sizeof(value));
		s_code_ptr += sizeof(value);
	}
	void EmitQword(uint64_t value)
	{
		std::memcpy(s_code_ptr, &value, sizeof(value));
		s_code_ptr += sizeof(value);
	}

	// ---------------------------------------------------------------------------------------------
	// Address construction

	AddressInfo AddressInfo::FromBaseIndex(RegOperand base, RegOperand index) { return Make(base, index, 1, 0); }

	AddressInfo AddressInfo::Make(RegOperand base, RegOperand index, int32_t factor, int64_t displacement)
	{
		AddressInfo a;
		a.base = base;
		a.index = index;
		a.factor = factor;
		a.displacement = displacement;
		return a;
	}

	// A lone register is kept in the index slot with factor 0, a form that AddRegister below
	// counts as one occurrence.
	AddressInfo AddressInfo::FromRegDisp(RegOperand reg, int64_t displacement) { return Make(noreg, reg, 0, displacement); }
	AddressInfo AddressInfo::FromScaledIndex(RegOperand reg, int32_t factor) { return Make(noreg, reg, factor, 0); }
	AddressInfo AddressInfo::FromDisplacement(int64_t displacement) { return Make(noreg, noreg, 0, displacement); }

	AddressInfo AddressInfo::AddRegister(RegOperand reg) const
	{
		AddressInfo a = *this;
		// Adding the index register again raises its factor: rax plus rax gives factor 2, and
		// rax*2 plus rax gives 3. Factor 0 has to count as 1, or the first of these sums would
		// lose a term.
		if (index.IsValid() && reg.id == index.id)
			a.factor = (factor == 0 ? 1 : factor) + 1;
		else if (base.IsValid() && reg.id == base.id)
		{
			a.base = noreg;
			a.index = reg;
			a.factor = 2;
		}
		else if (!base.IsValid())
			a.base = reg;
		else
			a.index = reg;
		return a;
	}

	IndirectOperand IndirectOperand::FromPointer(const void* ptr)
	{
		IndirectOperand m;
		m.displacement = static_cast<int64_t>(reinterpret_cast<uintptr_t>(ptr));
		return m;
	}

	IndirectOperand IndirectOperand::FromAddressInfo(RegOperand base, RegOperand index, int32_t factor, int64_t displacement)
	{
		IndirectOperand m;
		// Size 0 leaves the operand width open until a caller sets it with WithSize.
		m.size = 0;
		m.base = base;
		m.index = index;
		// Holds the plain factor for now; the switch below replaces it with the two-bit shift
		// count of the SIB byte.
		m.scale = factor;
		m.displacement = displacement;

		if (index.id == 4)
		{
			// The stack pointer cannot be an index. Unscaled, it trades places with a base;
			// alone it stands in both slots (no index in the SIB byte).
			if (base.IsValid() && factor <= 1)
			{
				// A sum does not depend on order, so rax as base with rsp as index becomes rsp as
				// base with rax as index.
				m.index = base;
				m.scale = 0;
			}
			m.base = index;
			return m;
		}

		if (!index.IsValid())
		{
			// A single register ends in the index slot with no base, which is the form the
			// encoders test for. The stack pointer, id 4, stays in both slots.
			m.index = base;
			m.scale = 0;
			m.base = (base.id == 4) ? base : noreg;
			return m;
		}

		// The SIB byte can scale by 1, 2, 4 or 8. Factors 3, 5 and 9 use the register as base too:
		// rax*5 is rax + rax*4, which makes the scale 2.
		switch (factor)
		{
			case 0: m.scale = 0; break;
			case 1: m.scale = 0; break;
			case 2: m.scale = 1; break;
			case 4: m.scale = 2; break;
			case 8: m.scale = 3; break;
			case 3: m.base = index; m.scale = 1; break;
			case 5: m.base = index; m.scale = 2; break;
			case 9: m.base = index; m.scale = 3; break;
			default:
				GSR_FAIL("Invalid address factor");
				__builtin_trap();
		}
		return m;
	}

	// ---------------------------------------------------------------------------------------------
	// ModRM, SIB, displacement

	namespace
	{
		constexpr bool FitsS8(int64_t v) { return v >= -128 && v <= 127; }

		// mod field and displacement size for a register-relative operand.
		int ModForBase(int base_id, int64_t disp)
		{
			// Mode 0 with base bits 5 means a bare 32-bit displacement, so rbp and r13 need an
			// explicit zero byte. For rax, displacement 0 gives mode 0, 100 gives mode 1 and 200
			// gives mode 2.
			if (disp == 0 && (base_id & 7) != 5)
				return 0;
			return FitsS8(disp) ? 1 : 2;
		}

		void EmitDisplacement(int mod, int64_t disp)
		{
			if (mod == 1)
				EmitByte(static_cast<uint8_t>(disp));
			else if (mod == 2)
				EmitDword(static_cast<uint32_t>(disp));
		}
	} // namespace

	// The CPU sign-extends 32-bit displacements and immediates to 64 bits, hence the signed range.
	bool Internal::FitsS32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

	void EmitModRM_Mem(int r, const IndirectOperand& m, int trailing)
	{
		const int64_t d = m.displacement;
		r &= 7;
		if (m.IsAbsolute())
		{
			// An absolute address is tried in order of length: rbx with one byte, then
			// RIP-relative or rbx with four, and last the form with a SIB byte. Prefixes and
			// opcode must already be written, because the distance is taken from the current write
			// position.
			const int64_t p = static_cast<int64_t>(reinterpret_cast<uintptr_t>(s_base_data_ptr));
			const int64_t w = static_cast<int64_t>(reinterpret_cast<uintptr_t>(s_code_ptr));
			if (s_base_data_ptr && FitsS8(d - p))
			{
				EmitByte(static_cast<uint8_t>(0x40 | r << 3 | 3));
				EmitByte(static_cast<uint8_t>(d - p));
			}
			else if (Internal::FitsS32(d - (w + 5 + trailing)))
			{
				EmitByte(static_cast<uint8_t>(r << 3 | 5));
				EmitDword(static_cast<uint32_t>(d - (w + 5 + trailing)));
			}
			else if (s_base_data_ptr && Internal::FitsS32(d - p))
			{
				EmitByte(static_cast<uint8_t>(0x80 | r << 3 | 3));
				EmitDword(static_cast<uint32_t>(d - p));
			}
			else
			{
				EmitByte(static_cast<uint8_t>(r << 3 | 4));
				// This SIB byte names neither base nor index. What remains is a sign-extended
				// 32-bit address, so d must fit that range.
				EmitByte(0x25);
				EmitDword(static_cast<uint32_t>(d));
			}
			return;
		}

		if (!m.base.IsValid())
		{
			if (m.scale == 0)
			{
				// Lone register.
				const int mod = ModForBase(m.index.id, d);
				EmitByte(static_cast<uint8_t>(mod << 6 | r << 3 | (m.index.id & 7)));
				// The rm bits 4 announce a SIB byte, so r12 needs one that names it as base
				// without an index. A lone rsp has its base set and takes the last path instead.
				if ((m.index.id & 7) == 4)
					EmitByte(0x24);
				EmitDisplacement(mod, d);
			}
			else
			{
				// Scaled index, no base: always a 32-bit displacement.
				EmitByte(static_cast<uint8_t>(r << 3 | 4));
				// Base bits 5 under mode 0 mean that there is no base, and they oblige a four-byte
				// displacement even when it is zero.
				EmitByte(static_cast<uint8_t>(m.scale << 6 | (m.index.id & 7) << 3 | 5));
				EmitDword(static_cast<uint32_t>(d));
			}
			return;
		}

		const int mod = ModForBase(m.base.id, d);
		EmitByte(static_cast<uint8_t>(mod << 6 | r << 3 | 4));
		// With rsp in both slots, the index bits read 4, which the CPU takes as no index.
		EmitByte(static_cast<uint8_t>(m.scale << 6 | (m.index.id & 7) << 3 | (m.base.id & 7)));
		EmitDisplacement(mod, d);
	}

	void EmitModRM_Reg(int reg_field, RegOperand rm)
	{
		// Mode 3 selects a register operand. Three bits of each number fit here; the fourth has to
		// go into the REX or VEX prefix.
		EmitByte(static_cast<uint8_t>(0xC0 | (reg_field & 7) << 3 | (rm.id & 7)));
	}

	void EmitModRM_RegReg(RegOperand reg, RegOperand rm)
	{
		EmitByte(static_cast<uint8_t>(0xC0 | (reg.id & 7) << 3 | (rm.id & 7)));
	}

	void EmitModRM_RegMem(RegOperand reg, const IndirectOperand& mem, int trailing)
	{
		EmitModRM_Mem(reg.id & 7, mem, trailing);
	}

	// ---------------------------------------------------------------------------------------------
	// REX

	uint8_t Internal::MemXB(const IndirectOperand& m)
	{
		if (m.IsAbsolute())
			return 0;
		if (!m.base.IsValid())
		{
			// Returns X as 2 and B as 1. The cases have to match EmitModRM_Mem: a lone register is
			// encoded in rm and extended by B, a scaled index by X.
			if (m.scale == 0)
				return m.index.IsExtended() ? 1 : 0;
			return m.index.IsExtended() ? 2 : 0;
		}
		return static_cast<uint8_t>((m.index.IsExtended() ? 2 : 0) | (m.base.IsExtended() ? 1 : 0));
	}

	namespace
	{
		void WriteREX(uint8_t rex, bool forced)
		{
			// A REX of 0x40 sets no bits, yet its presence turns the byte registers 4 to 7 from
			// AH, CH, DH and BH into SPL, BPL, SIL and DIL. Callers force it for that reason.
			if (rex != 0x40 || forced)
				EmitByte(rex);
		}
	} // namespace

	void EmitREX_Mem(const IndirectOperand& mem)
	{
		WriteREX(static_cast<uint8_t>(0x40 | (mem.size == 8 ? 8 : 0) | Internal::MemXB(mem)), false);
	}

	void EmitREX_Reg(RegOperand rm)
	{
		WriteREX(static_cast<uint8_t>(0x40 | (rm.size == 8 ? 8 : 0) | (rm.IsExtended() ? 1 : 0)), rm.NeedsForcedREX());
	}

	void EmitREX_RegReg(RegOperand reg, RegOperand rm)
	{
		// One 64-bit operand is enough to make the whole instruction 64-bit.
		const bool w = reg.size == 8 || rm.size == 8;
		WriteREX(static_cast<uint8_t>(0x40 | (w ? 8 : 0) | (reg.IsExtended() ? 4 : 0) | (rm.IsExtended() ? 1 : 0)),
			reg.NeedsForcedREX() || rm.NeedsForcedREX());
	}

	void EmitREX_RegMem(RegOperand reg, const IndirectOperand& mem)
	{
		const bool w = reg.size == 8 || mem.size == 8;
		WriteREX(static_cast<uint8_t>(0x40 | (w ? 8 : 0) | (reg.IsExtended() ? 4 : 0) | Internal::MemXB(mem)),
			reg.NeedsForcedREX());
	}

	bool Internal::SIMDW(SIMDOpcode desc, int reg_size, int rm_size)
	{
		// For SIMD, an 8-byte operand sets W only if the descriptor says that the size of that
		// operand matters.
		return ((desc & SIMDDesc::W_REG64) && reg_size == 8) || ((desc & SIMDDesc::W_RM64) && rm_size == 8);
	}

	void EmitSIMDREX_RegReg(SIMDOpcode desc, RegOperand reg, RegOperand rm)
	{
		const bool w = Internal::SIMDW(desc, reg.size, rm.size);
		WriteREX(static_cast<uint8_t>(0x40 | (w ? 8 : 0) | (reg.IsExtended() ? 4 : 0) | (rm.IsExtended() ? 1 : 0)),
			rm.NeedsForcedREX());
	}

	void EmitSIMDREX_RegMem(SIMDOpcode desc, RegOperand reg, const IndirectOperand& mem)
	{
		const bool w = Internal::SIMDW(desc, reg.size, mem.size);
		WriteREX(static_cast<uint8_t>(0x40 | (w ? 8 : 0) | (reg.IsExtended() ? 4 : 0) | Internal::MemXB(mem)), false);
	}

	void EmitSIMDREX_Ext(SIMDOpcode desc, RegOperand rm)
	{
		const bool w = (desc & SIMDDesc::W_RM64) && rm.size == 8;
		WriteREX(static_cast<uint8_t>(0x40 | (w ? 8 : 0) | (rm.IsExtended() ? 1 : 0)), false);
	}

	// ---------------------------------------------------------------------------------------------
	// VEX

	namespace
	{
		void WriteVEX(SIMDOpcode desc, bool r, bool x, bool b, bool w, int vvvv, bool l)
		{
			const uint32_t map = SIMDDesc::Map(desc);
			const uint32_t pp = SIMDDesc::Prefix(desc);
			// The two-byte form has room for R, vvvv, L and the prefix, and it implies map 1.
			// Needing W, X, B or another map forces the three-byte form.
			if (map == 1 && !w && !x && !b)
			{
				EmitByte(0xC5);
				// R and vvvv are stored inverted, L and the prefix are not, hence the mask 0xF8.
				// For ADDPS xmm0, xmm1, xmm2 the fields give 0x08, stored as 0xF0, and the whole
				// instruction is C5 F0 58 C2.
				EmitByte(static_cast<uint8_t>(((r ? 1 : 0) << 7 | (vvvv & 15) << 3 | (l ? 1 : 0) << 2 | pp) ^ 0xF8));
			}
			else
			{
				EmitByte(0xC4);
				EmitByte(static_cast<uint8_t>(((r ? 1 : 0) << 7 | (x ? 1 : 0) << 6 | (b ? 1 : 0) << 5 | map) ^ 0xE0));
				// Here the mask inverts vvvv alone, because W is stored as it is.
				EmitByte(static_cast<uint8_t>(((w ? 1 : 0) << 7 | (vvvv & 15) << 3 | (l ? 1 : 0) << 2 | pp) ^ 0x78));
			}
			// VEX replaces the mandatory prefix and the escape bytes, so ModRM follows this opcode
			// directly.
			EmitByte(SIMDDesc::Opcode(desc));
		}

		bool VEXW(SIMDOpcode desc, int reg_size, int rm_size)
		{
			// A descriptor with a size-dependent W follows its operands; the others carry a fixed
			// W bit.
			if (desc & (SIMDDesc::W_REG64 | SIMDDesc::W_RM64))
				return Internal::SIMDW(desc, reg_size, rm_size);
			return (desc & SIMDDesc::VEX_W) != 0;
		}
	} // namespace

	void EmitVEX_RegReg(SIMDOpcode desc, RegOperand reg, int vvvv, RegOperand rm)
	{
		// Either operand can make this a 256-bit instruction. PMOVMSKB from a ymm register has a
		// general register as reg, and just its rm is 32 bytes wide.
		WriteVEX(desc, reg.IsExtended(), false, rm.IsExtended(), VEXW(desc, reg.size, rm.size), vvvv,
			reg.size == 32 || rm.size == 32);
		EmitModRM_RegReg(reg, rm);
	}

	void EmitVEX_RegMem(SIMDOpcode desc, RegOperand reg, int vvvv, const IndirectOperand& mem, int trailing)
	{
		const uint8_t xb = Internal::MemXB(mem);
		WriteVEX(desc, reg.IsExtended(), (xb & 2) != 0, (xb & 1) != 0, VEXW(desc, reg.size, mem.size), vvvv, reg.size == 32);
		EmitModRM_Mem(reg.id & 7, mem, trailing);
	}

	void EmitVEX_Ext(SIMDOpcode desc, int extension, int vvvv, RegOperand rm)
	{
		const bool w = (desc & (SIMDDesc::W_REG64 | SIMDDesc::W_RM64)) ? ((desc & SIMDDesc::W_RM64) && rm.size == 8) :
																		   (desc & SIMDDesc::VEX_W) != 0;
		WriteVEX(desc, false, false, rm.IsExtended(), w, vvvv, rm.size == 32);
		EmitModRM_Reg(extension, rm);
	}

	// ---------------------------------------------------------------------------------------------
	// Host addresses

	AddressInfo AddressFromHostPointer(RegOperand scratch, const void* ptr, const AddressInfo& address)
	{
		const int64_t p = static_cast<int64_t>(reinterpret_cast<uintptr_t>(ptr));
		AddressInfo a = address;
		// An address in the signed 32-bit range goes into the displacement and costs no register.
		if (Internal::FitsS32(p))
		{
			a.displacement += p;
			return a;
		}
		const int64_t base = static_cast<int64_t>(reinterpret_cast<uintptr_t>(s_base_data_ptr));
		if (s_base_data_ptr && Internal::FitsS32(p - base))
		{
			// Reaches the pointer through rbx, which must hold the base data address when the code
			// runs.
			a = a.AddRegister(rbx);
			a.displacement += p - base;
			return a;
		}
		// Out of every reach: a plain LEA could only take a truncated 32-bit absolute address.
		EmitLoadAddress(scratch.WithSize(8), ptr);
		// The scratch register is overwritten on this path alone, so it must not be one that the
		// given address uses.
		return a.AddRegister(scratch.WithSize(8));
	}

	void EmitLoadAddress(RegOperand dst, const void* ptr)
	{
		const int64_t p = static_cast<int64_t>(reinterpret_cast<uintptr_t>(ptr));
		const int64_t w = static_cast<int64_t>(reinterpret_cast<uintptr_t>(s_code_ptr));
		const int64_t base = static_cast<int64_t>(reinterpret_cast<uintptr_t>(s_base_data_ptr));
		const bool is_rbx = dst.id == 3;
		// Seven bytes is the length of a 64-bit RIP-relative LEA: REX, opcode, ModRM and four
		// displacement bytes. If that distance is too large and rbx cannot help, the full address
		// becomes an immediate.
		if (!Internal::FitsS32(p - (w + 7)) && (!s_base_data_ptr || is_rbx || !Internal::FitsS32(p - base)))
		{
			EmitMOV64_RI(dst, p);
			return;
		}

		const void* const saved = s_base_data_ptr;
		// While rbx itself is being loaded, it cannot be assumed to hold the base address yet.
		// Hiding the pointer keeps the encoder from addressing through rbx, and it is restored
		// afterwards for later instructions.
		if (is_rbx)
			s_base_data_ptr = nullptr;
		EmitLEAImpl(dst, IndirectOperand::FromPointer(ptr), false);
		s_base_data_ptr = saved;
	}

	void EmitStoreImm64(const void* ptr, RegOperand scratch, int64_t value)
	{
		// The store sign-extends a 32-bit immediate, so -1 goes directly, while 0x80000000 would
		// turn negative and takes the path through scratch, which is then overwritten.
		if (Internal::FitsS32(value))
		{
			EmitMOV_MI(IndirectOperand::FromPointer(ptr).WithSize(8), static_cast<int32_t>(value));
			return;
		}
		EmitMOV64_RI(scratch.WithSize(8), value);
		EmitMOV_MR(IndirectOperand::FromPointer(ptr).WithSize(8), scratch.WithSize(8));
	}

	void EmitLEA(RegOperand dst, const IndirectOperand& mem, bool keep_flags)
	{
		EmitLEAImpl(dst, mem, keep_flags);
	}

	namespace
	{
		// A register moved into dst, at dst's width.
		RegOperand AtWidthOf(RegOperand dst, RegOperand src)
		{
			// Byte registers 4 to 7 would mean AH to BH without REX. The low byte of such a
			// register has an id 16 higher: rsi, id 6, becomes 22, whose low three bits are still
			// 6.
			if (dst.size == 1 && src.size != 1 && src.id >= 4 && src.id <= 7)
				return RegOperand{1, src.id + 16};
			return RegOperand{dst.size, src.id};
		}
	} // namespace

	void EmitLEAImpl(RegOperand dst, const IndirectOperand& m, bool keep_flags)
	{
		const int64_t d = m.displacement;
		if (m.IsAbsolute() && Internal::FitsS32(d))
		{
			EmitMOV_RI(dst, static_cast<int64_t>(static_cast<uint32_t>(d)), true);
			return;
		}
		// An address neither the code nor the base data pointer reaches with 32 bits (a position-
		// independent program's data seen from the code area): its whole 64 bits as an immediate, never
		// a truncated absolute displacement.
		if (m.IsAbsolute() && dst.size == 8)
		{
			const int64_t w = static_cast<int64_t>(reinterpret_cast<uintptr_t>(s_code_ptr));
			const int64_t p = static_cast<int64_t>(reinterpret_cast<uintptr_t>(s_base_data_ptr));
			// The length of the coming instruction is not known yet. An x86 instruction has at
			// most 15 bytes, so if the distance fits at both ends of this span, it fits from the
			// real end too.
			const bool rip_relative = Internal::FitsS32(d - w) && Internal::FitsS32(d - (w + 16));
			const bool base_relative = s_base_data_ptr && Internal::FitsS32(d - p);
			if (!rip_relative && !base_relative)
			{
				EmitMOV64_RI(dst, d, true);
				return;
			}
		}

		if (!m.base.IsValid() && m.index.IsValid() && m.scale == 0 && Internal::FitsS32(d))
		{
			if (d == 0)
			{
				EmitMOV_RR(dst, AtWidthOf(dst, m.index));
				return;
			}
			// ADD changes the flags, so with keep_flags set a nonzero displacement falls through
			// to a real LEA.
			if (!keep_flags)
			{
				EmitMOV_RR(dst, AtWidthOf(dst, m.index));
				EmitGroup1_RI(ALU::ADD, dst, static_cast<int32_t>(d));
				return;
			}
		}

		if (!m.base.IsValid() && m.index.IsValid() && m.scale != 0 && d == 0 && !keep_flags)
		{
			EmitMOV_RR(dst, AtWidthOf(dst, m.index));
			// The scale is already a shift count: a factor of 8 is stored as 3 and becomes a shift
			// by 3.
			EmitGroup2_RI(ALU::SHL, dst, static_cast<uint8_t>(m.scale));
			return;
		}

		// This pair means rsp alone. It has to be caught before the base-plus-index case, which
		// would add rsp to itself.
		if (m.base.id == 4 && m.index.id == 4)
		{
			if (d == 0)
			{
				EmitMOV_RR(dst, AtWidthOf(dst, rsp));
				return;
			}
			if (!keep_flags && Internal::FitsS32(d))
			{
				EmitMOV_RR(dst, AtWidthOf(dst, rsp));
				EmitGroup1_RI(ALU::ADD, dst, static_cast<int32_t>(d));
				return;
			}
		}

		if (m.base.IsValid() && m.index.IsValid() && m.scale == 0 && d == 0 && !keep_flags)
		{
			// Moving the base into dst first would destroy an index held there, so the base is
			// added to it instead.
			if (dst.id == m.index.id)
			{
				EmitGroup1_RR(ALU::ADD, dst, AtWidthOf(dst, m.base));
			}
			else
			{
				EmitMOV_RR(dst, AtWidthOf(dst, m.base));
				EmitGroup1_RR(ALU::ADD, dst, AtWidthOf(dst, m.index));
			}
			return;
		}

		const bool w = dst.size == 8 || m.size == 8;
		WriteREX(static_cast<uint8_t>(0x40 | (w ? 8 : 0) | (dst.IsExtended() ? 4 : 0) | Internal::MemXB(m)),
			dst.NeedsForcedREX());
		EmitByte(0x8D);
		// LEA has no immediate, so a RIP-relative displacement ends the instruction.
		EmitModRM_Mem(dst.id & 7, m, 0);
	}
} // namespace x86Emitter
