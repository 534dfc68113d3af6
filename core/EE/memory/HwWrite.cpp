// Writes of the EE hardware register pages.

#include "core/EE/memory/Hw.h"

#include "common/Console.h"
#include "core/EE/counters/Counters.h"
#include "core/EE/memory/HwSystem.h"
#include "core/EE/memory/HwUnits.h"
#include "core/GIF/GifUnit.h"
#include "core/EE/HwRegisters.h"
#include "core/IOP/Pgif.h"
#include "core/EE/R5900Events.h"
#include "core/VIF/VifState.h"

#include <cstring>

namespace
{
	constexpr uint32_t GIF_CTRL = 0x10003000;
	constexpr uint32_t GIF_MODE = 0x10003010;
	constexpr uint32_t GIF_STAT = 0x10003020;
	constexpr uint32_t GIF_CHCR = 0x1000A000;
	constexpr uint32_t D_STAT_ALIAS = 0x1000E100;

	// Write-one-to-clear and toggle registers: a narrow write hands over its lane alone.
	bool IsUnmergedWord(uint32_t word)
	{
		return word == HwReg::D_STAT || word == D_STAT_ALIAS || word == HwReg::INTC_STAT || word == HwReg::INTC_MASK;
	}

	// The page is split by address: the GIF below 0x10003800, VIF0 up to 0x10003BFF and VIF1 above
	// that. The VIF writers return true when the raw value is still to be stored here.
	void Page3Write32(uint32_t mem, uint32_t value)
	{
		if (mem < 0x10003800)
		{
			if (mem == GIF_CTRL)
			{
				psHu32(GIF_CTRL) = value & 9;
				if (value & 1)
					gifUnit.Reset(true);
				// GIF_STAT is read only after the reset, so whatever Reset leaves in it is kept,
				// apart from bit 3, which follows GIF_CTRL.
				psHu32(GIF_STAT) = (psHu32(GIF_STAT) & ~8u) | (psHu32(GIF_CTRL) & 8u);
			}
			else if (mem == GIF_MODE)
			{
				psHu32(GIF_MODE) = value;
				// The old mask bit is still held in GIF_STAT, so this comparison must come before
				// the update of GIF_STAT below. With bit 0 set there and a value of 0, m3r_cleared
				// is true; a started GIF channel or data left in the FIFO then gets the GIF event
				// scheduled.
				const bool m3r_cleared = (psHu32(GIF_STAT) & 1) && !(value & 1);
				// The GIF FIFO's fill count is GIF_STAT.FQC (bits 24-28).
				const bool p3_pending = (psHu32(GIF_CHCR) & 0x100) || ((psHu32(GIF_STAT) >> 24) & 0x1F) != 0;
				if (m3r_cleared && p3_pending)
				{
					Console::VerboseWarning("GIF Mode cancelling P3 Disable");
					cpuScheduleInterrupt(DMAC_GIF, 8);
				}
				psHu32(GIF_STAT) = (psHu32(GIF_STAT) & ~5u) | (value & 5u);
			}
			else
			{
				psHu32(mem & ~3u) = value;
			}
		}
		else if (mem < 0x10003C00)
		{
			if (vif0Write32(mem, value))
				psHu32(mem & ~3u) = value;
		}
		else
		{
			if (vif1Write32(mem, value))
				psHu32(mem & ~3u) = value;
		}
	}

	r128 WordInQuadword(uint32_t mem, uint32_t value)
	{
		// Bits 2-3 of the address pick the word and the other three stay zero: 0x10004008 fills
		// words[2]. The FIFO thus takes a full quadword for each 32-bit write.
		uint32_t words[4] = {};
		words[(mem >> 2) & 3] = value;
		r128 q;
		std::memcpy(&q, words, sizeof(q));
		return q;
	}

	r128 DoublewordInQuadword(uint32_t mem, uint64_t value)
	{
		uint64_t dwords[2] = {};
		dwords[(mem >> 3) & 1] = value;
		r128 q;
		std::memcpy(&q, dwords, sizeof(q));
		return q;
	}

	// The 32-bit write logic W32 of a page.
	template <uint32_t page>
	void Write32(uint32_t mem, uint32_t value)
	{
		// The page is a template argument, so each instance keeps one branch. Where a unit's
		// writer returns a flag, false means that the raw value must not be stored over the
		// register.
		if constexpr (page <= 0x1)
		{
			if (countersWrite32(mem, value))
				psHu32(mem & ~3u) = value;
		}
		else if constexpr (page == 0x2)
		{
			if (ipuWrite32(mem, value))
				psHu32(mem & ~3u) = value;
		}
		else if constexpr (page == 0x3)
			Page3Write32(mem, value);
		else if constexpr (page == 0x4 || page == 0x5 || page == 0x6)
		{
			const r128 q = WordInQuadword(mem, value);
			if constexpr (page == 0x4)
				WriteFIFO_VIF0(&q);
			else if constexpr (page == 0x5)
				WriteFIFO_VIF1(&q);
			else
				WriteFIFO_GIF(&q);
		}
		else if constexpr (page == 0x7)
		{
			// Only the input port (address bit 4 set) takes data.
			if (mem & 0x10)
			{
				const r128 q = WordInQuadword(mem, value);
				WriteFIFO_IPUin(&q);
			}
		}
		else if constexpr (page <= 0xE)
		{
			if (dmacRegisterWrite32(mem, value))
				psHu32(mem & ~3u) = value;
		}
		else
			hwSystemWrite32(mem, value);
	}

	// A byte or halfword write: merged into the page's 32-bit read of its word, or handed over in
	// its lane alone to the write-one-to-clear and toggle registers.
	template <uint32_t page>
	void WriteLane(uint32_t mem, uint32_t value, uint32_t bits)
	{
		const uint32_t word = mem & ~3u;
		// A byte at offset 3 gives shift 24. A halfword at offset 2 gives 16, and bit 0 of its
		// address is ignored.
		const uint32_t shift = (bits == 8) ? 8 * (mem & 3) : 8 * (mem & 2);
		// A merge would hand these registers their own set bits back. With 0x104 in INTC_STAT, a
		// byte write of 0x04 must clear bit 2 alone; merged to 0x104, it would clear bit 8 too.
		if ((page == 0xE || page == 0xF) && IsUnmergedWord(word))
		{
			if (bits == 8)
				Console::VerboseWarning("8bit write mem = %x value %x", mem, value);
			else
				Console::VerboseWarning("16bit write mem = %x value %x", mem, value);
			Write32<page>(word, value << shift);
			return;
		}
		const uint32_t lane_mask = ((bits == 8) ? 0xFFu : 0xFFFFu) << shift;
		// The rest of the word comes from the page's read logic and not from raw storage. Byte
		// 0xAB at offset 1 over 0x11223344 gives 0x1122AB44.
		const uint32_t merged = (hwRead32<page>(word) & ~lane_mask) | ((value << shift) & lane_mask);
		Write32<page>(word, merged);
	}
} // namespace

template <uint32_t page>
void hwWrite32(uint32_t mem, uint32_t value)
{
	Write32<page>(mem, value);
}

template <uint32_t page>
void hwWrite16(uint32_t mem, uint16_t value)
{
	WriteLane<page>(mem, value, 16);
}

template <uint32_t page>
void hwWrite8(uint32_t mem, uint8_t value)
{
	// A byte to the console port is one console byte.
	if (page == 0xF && mem == HwSys::SIO_TXFIFO)
	{
		// WriteLane would end in hwSystemWrite32, which sends four console bytes for a write to
		// this port.
		eeSioConsoleByte(value);
		return;
	}
	WriteLane<page>(mem, value, 8);
}

template <uint32_t page>
void hwWrite64(uint32_t mem, uint64_t value)
{
	const uint32_t low = static_cast<uint32_t>(value);
	if constexpr (page <= 0x1)
	{
		// The counters take the low half only, and it is stored at the address rounded down to 8
		// bytes.
		if (countersWrite32(mem, low))
			psHu32(mem & 0xFFF8) = low;
	}
	else if constexpr (page == 0x2)
	{
		if (ipuWrite64(mem, value))
			std::memcpy(&eeHw[mem & 0xFFF8], &value, sizeof(value));
	}
	else if constexpr (page == 0x4 || page == 0x5 || page == 0x6)
	{
		const r128 q = DoublewordInQuadword(mem, value);
		if constexpr (page == 0x4)
			WriteFIFO_VIF0(&q);
		else if constexpr (page == 0x5)
			WriteFIFO_VIF1(&q);
		else
			WriteFIFO_GIF(&q);
	}
	else if constexpr (page == 0x7)
	{
		if (mem & 0x10)
		{
			const r128 q = DoublewordInQuadword(mem, value);
			WriteFIFO_IPUin(&q);
		}
	}
	else if constexpr (page >= 0x8 && page <= 0xE)
	{
		if (dmacRegisterWrite32(mem, low))
			psHu32(mem & 0xFFF8) = low;
	}
	else
	{
		// Pages 0x3 and 0xF: the low 32 bits as a 32-bit write.
		Write32<page>(mem, low);
	}
}

template <uint32_t page>
void hwWrite128(uint32_t mem, r128 value)
{
	uint64_t dwords[2];
	std::memcpy(dwords, &value, sizeof(dwords));
	// The counter and DMAC writers see only these 32 bits and the IPU registers the low 64, while
	// the FIFO ports take the whole quadword.
	const uint32_t low = static_cast<uint32_t>(dwords[0]);
	if constexpr (page <= 0x1)
	{
		if (countersWrite32(mem, low))
			psHu32(mem & 0xFFF0) = low;
	}
	else if constexpr (page == 0x2)
	{
		// The high 64 bits are dropped.
		if (ipuWrite64(mem, dwords[0]))
			std::memcpy(&eeHw[mem & 0xFFF0], &dwords[0], sizeof(dwords[0]));
	}
	else if constexpr (page == 0x4)
		WriteFIFO_VIF0(&value);
	else if constexpr (page == 0x5)
		WriteFIFO_VIF1(&value);
	else if constexpr (page == 0x6)
		WriteFIFO_GIF(&value);
	else if constexpr (page == 0x7)
	{
		if (mem & 0x10)
			WriteFIFO_IPUin(&value);
	}
	else if constexpr (page >= 0x8 && page <= 0xE)
	{
		if (dmacRegisterWrite32(mem, low))
			psHu32(mem & 0xFFF0) = low;
	}
	else if constexpr (page == 0xF)
	{
		if ((mem & 0x1FFFFF00u) == HwSys::PGIF_BASE)
		{
			// This window receives all four words at its 16-byte slot; the rest of page 0xF gets
			// the low word.
			uint32_t words[4];
			std::memcpy(words, &value, sizeof(words));
			PGIF::WriteQuadword(mem & 0x1000F3F0u, words);
			return;
		}
		Write32<page>(mem, low);
	}
	else
	{
		// Page 0x3: the low 32 bits as a 32-bit write.
		Write32<page>(mem, low);
	}
}

#define GSR_HW_INSTANTIATE_WRITES(p) \
	template void hwWrite8<p>(uint32_t, uint8_t); \
	template void hwWrite16<p>(uint32_t, uint16_t); \
	template void hwWrite32<p>(uint32_t, uint32_t); \
	template void hwWrite64<p>(uint32_t, uint64_t); \
	template void hwWrite128<p>(uint32_t, r128);
// The templates are defined in this source file, so other source files can link only to the
// instances made here. A page left out of GSR_HW_PAGES would fail at link time.
GSR_HW_PAGES(GSR_HW_INSTANTIATE_WRITES)
#undef GSR_HW_INSTANTIATE_WRITES
