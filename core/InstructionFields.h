// InstructionFields: the fields of an instruction word, for the EE and IOP cores (their integer,
// FPU and coprocessor words) and for the vector units (micro words and COP2 macro words). The
// interpreters and the recompilers take them from here; each says only which word it decodes.
#pragma once

#include <cstdint>

namespace InstructionFields
{
	// --- R5900 and R3000A words -------------------------------------------------------------------

	constexpr uint32_t Opcode(uint32_t code) { return code >> 26; }
	constexpr uint32_t Rs(uint32_t code) { return (code >> 21) & 31; }
	constexpr uint32_t Rt(uint32_t code) { return (code >> 16) & 31; }
	constexpr uint32_t Rd(uint32_t code) { return (code >> 11) & 31; }
	constexpr uint32_t Sa(uint32_t code) { return (code >> 6) & 31; }
	// The 16-bit immediate, sign-extended and as it stands.
	constexpr int32_t Imm(uint32_t code) { return static_cast<int16_t>(code & 0xFFFF); }
	constexpr uint32_t ImmU(uint32_t code) { return code & 0xFFFF; }
	// The 26-bit word index of J and JAL.
	constexpr uint32_t Target(uint32_t code) { return code & 0x03FFFFFF; }

	// --- Floating-point registers: the FPU's words and the vector units' ---------------------------

	constexpr uint32_t Ft(uint32_t code) { return (code >> 16) & 31; }
	constexpr uint32_t Fs(uint32_t code) { return (code >> 11) & 31; }
	constexpr uint32_t Fd(uint32_t code) { return (code >> 6) & 31; }

	// --- Vector-unit words ---------------------------------------------------------------------------

	// The components written: x bit 3 ... w bit 0.
	constexpr uint32_t Dest(uint32_t code) { return (code >> 21) & 0xF; }
	// Integer registers: the low four bits of the register fields.
	constexpr uint32_t It(uint32_t code) { return (code >> 16) & 0xF; }
	constexpr uint32_t Is(uint32_t code) { return (code >> 11) & 0xF; }
	constexpr uint32_t Id(uint32_t code) { return (code >> 6) & 0xF; }
	// Component selectors (0 x ... 3 w): the broadcast of the upper word, fsf and ftf of the lower.
	constexpr uint32_t Bc(uint32_t code) { return code & 3; }
	constexpr uint32_t Fsf(uint32_t code) { return (code >> 21) & 3; }
	constexpr uint32_t Ftf(uint32_t code) { return (code >> 23) & 3; }
	// Immediates of the lower word: 5 and 11 bits signed, 12 and 15 bits split around the register
	// fields, 24 bits.
	constexpr int32_t Imm5(uint32_t code) { return static_cast<int32_t>(code << 21) >> 27; }
	constexpr int32_t Imm11(uint32_t code) { return static_cast<int32_t>(code << 21) >> 21; }
	constexpr uint32_t Imm12(uint32_t code) { return (code & 0x7FF) | ((code >> 10) & 0x800); }
	constexpr uint32_t Imm15(uint32_t code) { return (code & 0x7FF) | ((code >> 10) & 0x7800); }
	constexpr uint32_t Imm24(uint32_t code) { return code & 0xFFFFFF; }
} // namespace InstructionFields
