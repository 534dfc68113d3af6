// The display registers of the privileged register block as this GS core reads them: their
// offsets, bit fields, and the video mode and refresh rate they select.
#pragma once

#include "core/GS/GSPrivRegs.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// The video mode that SMODE1 and SMODE2 select.
enum class GSVideoMode : uint8_t
{
	Unknown = 0,
	NTSC = 1,
	PAL = 2,
	VESA = 3,
	SDTV_480P = 4,
	HDTV_720P = 5,
	HDTV_1080I = 6,
};

namespace GSDisplayRegs
{
	// Byte offsets in the privileged register block.
	inline constexpr size_t PMODE = 0x000;
	inline constexpr size_t SMODE1 = 0x010;
	inline constexpr size_t SMODE2 = 0x020;
	inline constexpr size_t SYNCV = 0x060;
	inline constexpr size_t DISPFB1 = 0x070;
	inline constexpr size_t DISPLAY1 = 0x080;
	inline constexpr size_t DISPFB2 = 0x090;
	inline constexpr size_t DISPLAY2 = 0x0A0;
	inline constexpr size_t EXTBUF = 0x0B0;
	inline constexpr size_t EXTDATA = 0x0C0;
	inline constexpr size_t EXTWRITE = 0x0D0;
	inline constexpr size_t BGCOLOR = 0x0E0;

	inline uint64_t Read(const GSPrivRegSet& regs, size_t offset)
	{
		uint64_t value;
		std::memcpy(&value, &regs.bytes[offset], sizeof(value));
		return value;
	}
	inline void Write(GSPrivRegSet& regs, size_t offset, uint64_t value)
	{
		std::memcpy(&regs.bytes[offset], &value, sizeof(value));
	}

	constexpr uint32_t Bits(uint64_t value, uint32_t first, uint32_t count)
	{
		return static_cast<uint32_t>((value >> first) & ((uint64_t{1} << count) - 1));
	}

	// PMODE
	constexpr uint32_t EN1(uint64_t v) { return Bits(v, 0, 1); }
	constexpr uint32_t EN2(uint64_t v) { return Bits(v, 1, 1); }
	constexpr uint32_t MMOD(uint64_t v) { return Bits(v, 5, 1); }
	constexpr uint32_t AMOD(uint64_t v) { return Bits(v, 6, 1); }
	constexpr uint32_t SLBG(uint64_t v) { return Bits(v, 7, 1); }
	constexpr uint32_t ALP(uint64_t v) { return Bits(v, 8, 8); }
	// SMODE1
	constexpr uint32_t LC(uint64_t v) { return Bits(v, 3, 7); }
	constexpr uint32_t CMOD(uint64_t v) { return Bits(v, 13, 2); }
	// SMODE2
	constexpr uint32_t INT(uint64_t v) { return Bits(v, 0, 1); }
	constexpr uint32_t FFMD(uint64_t v) { return Bits(v, 1, 1); }
	// DISPFB1/2
	constexpr uint32_t FBP(uint64_t v) { return Bits(v, 0, 9); }
	constexpr uint32_t FBW(uint64_t v) { return Bits(v, 9, 6); }
	constexpr uint32_t PSM(uint64_t v) { return Bits(v, 15, 5); }
	constexpr uint32_t DBX(uint64_t v) { return Bits(v, 32, 11); }
	constexpr uint32_t DBY(uint64_t v) { return Bits(v, 43, 11); }
	// DISPLAY1/2
	constexpr uint32_t DX(uint64_t v) { return Bits(v, 0, 12); }
	constexpr uint32_t DY(uint64_t v) { return Bits(v, 12, 11); }
	constexpr uint32_t MAGH(uint64_t v) { return Bits(v, 23, 4); }
	constexpr uint32_t MAGV(uint64_t v) { return Bits(v, 27, 2); }
	constexpr uint32_t DW(uint64_t v) { return Bits(v, 32, 12); }
	constexpr uint32_t DH(uint64_t v) { return Bits(v, 44, 11); }
	// EXTBUF
	constexpr uint32_t FBIN(uint64_t v) { return Bits(v, 20, 2); }
	constexpr uint32_t WFFMD(uint64_t v) { return Bits(v, 22, 1); }
	constexpr uint32_t WDX(uint64_t v) { return Bits(v, 32, 11); }
	constexpr uint32_t WDY(uint64_t v) { return Bits(v, 43, 11); }
	// EXTDATA
	constexpr uint32_t SMPH(uint64_t v) { return Bits(v, 23, 4); }
	constexpr uint32_t SMPV(uint64_t v) { return Bits(v, 27, 2); }
	constexpr uint32_t WW(uint64_t v) { return Bits(v, 32, 12); }
	constexpr uint32_t WH(uint64_t v) { return Bits(v, 44, 11); }
	// EXTWRITE
	constexpr uint32_t WRITE(uint64_t v) { return Bits(v, 0, 1); }
	// BGCOLOR
	constexpr uint32_t RGB(uint64_t v) { return Bits(v, 0, 24); }
} // namespace GSDisplayRegs

// The video mode of SMODE1 and SMODE2.
GSVideoMode GSGetVideoMode(uint64_t SMODE1, uint64_t SMODE2);
// Frames per second of the mode; 0 (after reporting) for a mode without a known rate.
float GSGetTvRefreshRate(uint64_t SMODE1, uint64_t SMODE2);
