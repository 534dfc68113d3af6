// The VIF0 and VIF1 register blocks inside the EE hardware register block.
//
// Stand-in: only the STAT, ITOP and TOP registers and the bits the vector units touch exist so
// far; the VIF command processor and its other registers arrive with the VIF.
#pragma once

#include "core/HwRegisters.h"

#include <cstdint>

namespace VifReg
{
	static constexpr uint32_t VIF0_STAT = 0x10003800;
	static constexpr uint32_t VIF1_STAT = 0x10003C00;
	// Offsets of ITOP and TOP inside a VIF's register block.
	static constexpr uint32_t ITOP = 0xD0;
	static constexpr uint32_t TOP = 0xE0;

	// STAT: the VIF waits for its VU (VEW), VIF1 waits for the GIF (VGW).
	static constexpr uint32_t STAT_VEW = 1u << 2;
	static constexpr uint32_t STAT_VGW = 1u << 3;
} // namespace VifReg

// STAT of VIF0 (index 0) or VIF1 (index 1).
inline uint32_t& vifStat(uint32_t index)
{
	return psHu32(index ? VifReg::VIF1_STAT : VifReg::VIF0_STAT);
}

// ITOP and TOP of VIF0 (index 0) or VIF1 (index 1).
inline uint32_t& vifItop(uint32_t index)
{
	return psHu32((index ? VifReg::VIF1_STAT : VifReg::VIF0_STAT) + VifReg::ITOP);
}

inline uint32_t& vifTop(uint32_t index)
{
	return psHu32((index ? VifReg::VIF1_STAT : VifReg::VIF0_STAT) + VifReg::TOP);
}
