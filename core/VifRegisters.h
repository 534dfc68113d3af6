// The VIF0 and VIF1 register blocks inside the EE hardware register block: their addresses, the
// register offsets and the STAT bits, with accessors for the registers the vector units touch.
// Header only, in the foundation: the VIF (core/VIF/) and the vector units below it read and write
// these registers in the block their EE bus gives (core/EEBus.h).
#pragma once

#include "core/EEBus.h"

#include <cstdint>

namespace VifReg
{
	static constexpr uint32_t VIF0_BASE = 0x10003800;
	static constexpr uint32_t VIF1_BASE = 0x10003C00;
	static constexpr uint32_t VIF0_STAT = VIF0_BASE;
	static constexpr uint32_t VIF1_STAT = VIF1_BASE;

	// Offsets inside a VIF's register block; one 32-bit register every 16 bytes.
	static constexpr uint32_t STAT = 0x000;
	static constexpr uint32_t FBRST = 0x010;
	static constexpr uint32_t ERR = 0x020;
	static constexpr uint32_t MARK = 0x030;
	static constexpr uint32_t CYCLE = 0x040;
	static constexpr uint32_t MODE = 0x050;
	static constexpr uint32_t NUM = 0x060;
	static constexpr uint32_t MASK = 0x070;
	static constexpr uint32_t CODE = 0x080;
	static constexpr uint32_t ITOPS = 0x090;
	static constexpr uint32_t BASE = 0x0A0;
	static constexpr uint32_t OFST = 0x0B0;
	static constexpr uint32_t TOPS = 0x0C0;
	static constexpr uint32_t ITOP = 0x0D0;
	static constexpr uint32_t TOP = 0x0E0;
	static constexpr uint32_t MSKPATH3 = 0x0F0; // VIF1: the mask bit of the last MSKPATH3
	static constexpr uint32_t R0 = 0x100; // R0-R3 at 0x100-0x130
	static constexpr uint32_t C0 = 0x140; // C0-C3 at 0x140-0x170
	// The bytes a reset clears.
	static constexpr uint32_t RESET_SIZE = 0x188;

	// STAT bits.
	static constexpr uint32_t STAT_VPS = 3u << 0;
	static constexpr uint32_t STAT_VEW = 1u << 2; // waiting for the VU
	static constexpr uint32_t STAT_VGW = 1u << 3; // VIF1 waiting for the GIF
	static constexpr uint32_t STAT_MRK = 1u << 6;
	static constexpr uint32_t STAT_DBF = 1u << 7;
	static constexpr uint32_t STAT_VSS = 1u << 8;
	static constexpr uint32_t STAT_VFS = 1u << 9;
	static constexpr uint32_t STAT_VIS = 1u << 10;
	static constexpr uint32_t STAT_INT = 1u << 11;
	static constexpr uint32_t STAT_ER0 = 1u << 12;
	static constexpr uint32_t STAT_ER1 = 1u << 13;
	static constexpr uint32_t STAT_FDR = 1u << 23;
	static constexpr uint32_t STAT_FQC = 0x1Fu << 24;
	static constexpr uint32_t STAT_STOPPED = STAT_VSS | STAT_VFS | STAT_VIS;

	// FBRST bits.
	static constexpr uint32_t FBRST_RST = 1u << 0;
	static constexpr uint32_t FBRST_FBK = 1u << 1;
	static constexpr uint32_t FBRST_STP = 1u << 2;
	static constexpr uint32_t FBRST_STC = 1u << 3;

	// ERR bits.
	static constexpr uint32_t ERR_MII = 1u << 0;
	static constexpr uint32_t ERR_ME0 = 1u << 1;
	static constexpr uint32_t ERR_ME1 = 1u << 2;
} // namespace VifReg

// A register of VIF0 (index 0) or VIF1 (index 1) by its offset in the block.
inline uint32_t& vifReg(uint32_t index, uint32_t offset)
{
	return eeBus().Hu32((index ? VifReg::VIF1_BASE : VifReg::VIF0_BASE) + offset);
}

// STAT of VIF0 (index 0) or VIF1 (index 1).
inline uint32_t& vifStat(uint32_t index)
{
	return vifReg(index, VifReg::STAT);
}

// ITOP and TOP of VIF0 (index 0) or VIF1 (index 1).
inline uint32_t& vifItop(uint32_t index)
{
	return vifReg(index, VifReg::ITOP);
}

inline uint32_t& vifTop(uint32_t index)
{
	return vifReg(index, VifReg::TOP);
}
