// MIPS instruction words from their fields, for the tests that build programs for the EE's R5900 and
// the IOP's R3000A, which share these encodings.
#pragma once

#include <cstdint>

namespace MipsWords
{
	constexpr uint32_t R(uint32_t op, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t funct)
	{
		return (op << 26) | (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
	}
	constexpr uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm)
	{
		return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
	}
	constexpr uint32_t Special(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t funct) { return R(0, rs, rt, rd, 0, funct); }
	// J (op 2) or JAL (op 3) to the address's 256 MB region.
	constexpr uint32_t Jump(uint32_t op, uint32_t address) { return (op << 26) | ((address >> 2) & 0x03FFFFFF); }
} // namespace MipsWords
