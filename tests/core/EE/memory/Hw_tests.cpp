/*
 * Drives the EE hardware register handlers one 4 KB page at a time and checks both sides of each
 * access. The template argument of hwRead and hwWrite is the page, bits 12 to 15 of the address,
 * so the two have to agree in every call. psHu32 and eeHw look straight into the register block,
 * while hwRead goes through the page's handler, and many tests rest on the two giving different
 * answers. The tests set up global state (eeHw, cpuRegs, EmuConfig) directly before the access
 * they check.
 */
#include "core/EE/memory/Hw.h"

#include "tests/core/EE/EEHwTestSupport.h"
#include "core/GIF/GifUnit.h"
#include "tests/TestLogCapture.h"

#include <cstring>

namespace
{
	class HwPageTest : public EETestSupport::EETest
	{
	};

	// Index 0 is the lowest 32 bits of the quadword; the index must be 0 to 3, as nothing checks
	// it.
	uint32_t QuadWord(const r128& q, int index)
	{
		uint32_t words[4];
		std::memcpy(words, &q, sizeof(words));
		return words[index];
	}

	r128 Quad(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3)
	{
		// _mm_set_epi32 takes the highest word first, so the arguments are reversed to make w0 the
		// word that QuadWord(q, 0) returns.
		return _mm_set_epi32(static_cast<int>(w3), static_cast<int>(w2), static_cast<int>(w1), static_cast<int>(w0));
	}
} // namespace

TEST_F(HwPageTest, CounterPageReadsOnlySixteenBits)
{
	// The upper half, 0xABCD, is dropped by the counter. The quadword read gives the 64-bit result
	// twice, which is why words 0 and 2 hold the count and words 1 and 3 are zero.
	hwWrite32<0x0>(0x10000000, 0xABCD1234); // T0_COUNT
	EXPECT_EQ(hwRead32<0x0>(0x10000000), 0x1234u);
	EXPECT_EQ(hwRead16<0x0>(0x10000000), 0x1234u);
	EXPECT_EQ(hwRead16<0x0>(0x10000002), 0u);
	EXPECT_EQ(hwRead8<0x0>(0x10000001), 0x12u);
	EXPECT_EQ(hwRead64<0x0>(0x10000000), 0x1234u);
	const r128 q = hwRead128<0x0>(0x10000000);
	EXPECT_EQ(QuadWord(q, 0), 0x1234u);
	EXPECT_EQ(QuadWord(q, 1), 0u);
	EXPECT_EQ(QuadWord(q, 2), 0x1234u);
	EXPECT_EQ(QuadWord(q, 3), 0u);
	// The timer keeps its count; the block is left alone.
	EXPECT_EQ(psHu32(0x10000000), 0u);

	// An address without a timer register is stored by the page.
	hwWrite32<0x1>(0x10001840, 0x12345678);
	EXPECT_EQ(psHu32(0x10001840), 0x12345678u);
	// The block holds all 32 bits, yet a read through this page still gives only the low 16.
	EXPECT_EQ(hwRead32<0x1>(0x10001840), 0x5678u);
}

TEST_F(HwPageTest, NarrowWritesMergeExceptIntoClearAndToggleRegisters)
{
	TestLogCapture log(Console::LogLevel::Verbose);
	psHu32(0x1000E020) = 0xAABBCCDD;
	hwWrite8<0xE>(0x1000E021, 0x12);
	EXPECT_EQ(psHu32(0x1000E020), 0xAABB12DDu);
	hwWrite16<0xE>(0x1000E022, 0x3456);
	EXPECT_EQ(psHu32(0x1000E020), 0x345612DDu);

	// D_STAT (both addresses) gets the written lane alone, zeros elsewhere: the byte clears only
	// its own status bits, the halfword toggles only its own mask bits (a merged word would clear
	// or toggle every bit the read gave back).
	for (const uint32_t d_stat : {HwReg::D_STAT, 0x1000E100u})
	{
		// Set again on each pass, since the first leaves 0x3EDFF behind. The byte 0x12 in lane 1
		// acts as 0x1200, and 0xFFFF without those bits is 0xEDFF; the halfword 3 at offset 2 acts
		// as 0x30000 and toggles two mask bits on.
		psHu32(HwReg::D_STAT) = 0x0000FFFF;
		hwWrite8<0xE>(d_stat + 1, 0x12);
		EXPECT_EQ(psHu32(HwReg::D_STAT), 0xEDFFu) << std::hex << d_stat;
		hwWrite16<0xE>(d_stat + 2, 0x0003);
		EXPECT_EQ(psHu32(HwReg::D_STAT), 0x3EDFFu) << std::hex << d_stat;
	}
	EXPECT_TRUE(log.Contains("8bit write mem = 1000e011 value 12"));
	EXPECT_TRUE(log.Contains("16bit write mem = 1000e012 value 3"));
}

TEST_F(HwPageTest, WideDmaAccessesUseOneWord)
{
	// A marker in the neighbouring word: it would change if the upper half of the 64-bit write
	// were stored as well.
	psHu32(0x10008014) = 0x99999999;
	hwWrite64<0x8>(0x10008010, 0x1111111122222222ull);
	EXPECT_EQ(psHu32(0x10008010), 0x22222222u);
	EXPECT_EQ(psHu32(0x10008014), 0x99999999u);

	psHu32(0x1000A034) = 0x77777777;
	hwWrite128<0xA>(0x1000A030, Quad(0x01010101, 0x02020202, 0x03030303, 0x04040404));
	EXPECT_EQ(psHu32(0x1000A030), 0x01010101u);
	EXPECT_EQ(psHu32(0x1000A034), 0x77777777u);

	const r128 q = hwRead128<0xA>(0x1000A030);
	EXPECT_EQ(QuadWord(q, 0), 0x01010101u);
	EXPECT_EQ(QuadWord(q, 1), 0u);
	EXPECT_EQ(QuadWord(q, 2), 0x01010101u);
	EXPECT_EQ(QuadWord(q, 3), 0u);
	// 0xA034 & 0xFFF8 is 0xA030, so the marker 0x77777777 stored at 0xA034 is not what comes back.
	EXPECT_EQ(hwRead64<0xA>(0x1000A034), 0x01010101u); // the word at (address & 0xFFF8)
}

TEST_F(HwPageTest, FifoPagesReadZeroAndTheIpuOutputPortTakesNoStores)
{
	// A nonzero fill tells a handler's zero from a value read out of the block, and later exposes
	// any byte that a store changes.
	std::memset(&eeHw[0x4000], 0x5A, 0x4000); // pages 4-7
	for (const uint32_t mem : {0x10004000u, 0x10006008u, 0x10007010u})
	{
		SCOPED_TRACE(mem);
		const uint32_t page = (mem >> 12) & 0xF;
		uint64_t wide = 0;
		uint32_t narrow = 0;
		r128 q = Quad(1, 1, 1, 1);
		// The page is a template argument and must be a constant, so each page needs its own
		// calls.
		switch (page)
		{
			case 0x4:
				narrow = hwRead32<0x4>(mem) | hwRead16<0x4>(mem) | hwRead8<0x4>(mem);
				wide = hwRead64<0x4>(mem);
				q = hwRead128<0x4>(mem);
				break;
			case 0x6:
				narrow = hwRead32<0x6>(mem) | hwRead16<0x6>(mem) | hwRead8<0x6>(mem);
				wide = hwRead64<0x6>(mem);
				q = hwRead128<0x6>(mem);
				break;
			default:
				narrow = hwRead32<0x7>(mem) | hwRead16<0x7>(mem) | hwRead8<0x7>(mem);
				wide = hwRead64<0x7>(mem);
				q = hwRead128<0x7>(mem);
				break;
		}
		EXPECT_EQ(narrow, 0u);
		EXPECT_EQ(wide, 0u);
		// Each zero byte of q sets one mask bit; 0xFFFF means all sixteen bytes are zero.
		EXPECT_EQ(_mm_movemask_epi8(_mm_cmpeq_epi8(q, _mm_setzero_si128())), 0xFFFF);
	}

	// Stores to the FIFO ports never land in the block.
	hwWrite32<0x7>(0x10007000, 0x11111111);
	hwWrite8<0x7>(0x10007001, 0x22);
	hwWrite32<0x4>(0x10004004, 0x55);
	hwWrite64<0x6>(0x10006008, 0x1234);
	// Scans all four pages, not just the addresses written, so a store landing at a wrong offset
	// is caught too.
	for (uint32_t offset = 0x4000; offset < 0x8000; offset++)
		ASSERT_EQ(eeHw[offset], 0x5A) << std::hex << offset;
}

TEST_F(HwPageTest, GifControlAndStatus)
{
	hwWrite32<0x3>(GifReg::CTRL, 8);
	EXPECT_EQ(psHu32(GifReg::CTRL), 8u);
	EXPECT_NE(psHu32(GifReg::STAT) & GifReg::STAT_PSE, 0u);

	// RST soft-resets the unit, which clears CTRL; PSE follows CTRL as it then stands.
	hwWrite32<0x3>(GifReg::CTRL, 9);
	EXPECT_EQ(psHu32(GifReg::CTRL), 0u);
	EXPECT_EQ(psHu32(GifReg::STAT) & GifReg::STAT_PSE, 0u);

	// MODE's M3R and IMT go to STAT; other STAT bits stay.
	psHu32(GifReg::STAT) = 1u << 12;
	hwWrite32<0x3>(GifReg::MODE, 0xFF);
	EXPECT_EQ(psHu32(GifReg::MODE), 0xFFu);
	// Of the 0xFF written to MODE only bits 0 and 2 reach STAT, and bit 12, set beforehand,
	// survives: 0x1005.
	EXPECT_EQ(psHu32(GifReg::STAT), (1u << 12) | 5u);

	// Other GIF words are stored as written.
	hwWrite32<0x3>(0x10003040, 0xCAFEF00D);
	EXPECT_EQ(psHu32(0x10003040), 0xCAFEF00Du);
}

TEST_F(HwPageTest, ClearingM3RResumesAPendingPath3)
{
	struct Case
	{
		const char* name;
		bool channel_running;
		uint32_t fifo_count;
		bool scheduled;
	};
	const Case cases[] = {
		{"channel running", true, 0, true},
		{"FIFO holding data", false, 3, true},
		{"channel stopped, FIFO empty", false, 0, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		// The first two cases leave a DMAC_GIF event pending; without a reset the third, which
		// expects none, would see it.
		cpuReset();
		hwResetRegisters();
		TestLogCapture log(Console::LogLevel::Verbose);
		psHu32(0x1000A000) = c.channel_running ? 0x100 : 0;
		// The FIFO count sits in STAT from bit 24 up, so a count of 3 is 0x03000000 beside the M3R
		// bit.
		psHu32(GifReg::STAT) = GifReg::STAT_M3R | (c.fifo_count << 24);
		cpuRegs.cycle = 1000;
		hwWrite32<0x3>(GifReg::MODE, 0);
		EXPECT_EQ(psHu32(GifReg::STAT) & GifReg::STAT_M3R, 0u);
		EXPECT_EQ((cpuRegs.pendingEvents & (1u << DMAC_GIF)) != 0, c.scheduled);
		EXPECT_EQ(log.Contains("GIF Mode cancelling P3 Disable"), c.scheduled);
		if (c.scheduled)
		{
			// The event is timed from the cycle of the MODE write, so it falls due at 1000 + 8 =
			// 1008.
			EXPECT_EQ(cpuRegs.eventStart[DMAC_GIF], 1000u);
			EXPECT_EQ(cpuRegs.eventDelay[DMAC_GIF], 8);
		}
	}
}

TEST_F(HwPageTest, Vif1ChannelAddressWithTheFifoGameFix)
{
	psHu32(0x10009010) = 0x00100000; // D1_MADR
	psHu32(0x10009020) = 4; // D1_QWC
	EXPECT_EQ(hwRead32<0x9>(0x10009010), 0x00100000u);

	// With the fix on, the address reads as if the remaining quadwords were already transferred:
	// 0x00100000 + 4 * 16 = 0x00100040. Narrow reads take their lane from that adjusted value, so
	// the byte at offset 2 is 0x10.
	EmuConfig.Gamefixes.VIFFIFOHack = true;
	EXPECT_EQ(hwRead32<0x9>(0x10009010), 0x00100040u);
	EXPECT_EQ(hwRead16<0x9>(0x10009010), 0x0040u);
	EXPECT_EQ(hwRead8<0x9>(0x10009012), 0x10u);
	EXPECT_EQ(hwRead64<0x9>(0x10009010), 0x00100040u);
	const r128 q = hwRead128<0x9>(0x10009010);
	EXPECT_EQ(QuadWord(q, 0), 0x00100040u);
	EXPECT_EQ(QuadWord(q, 2), 0x00100040u);
	// Only that register.
	EXPECT_EQ(hwRead32<0x9>(0x10009020), 4u);
}

TEST_F(HwPageTest, IntcTestLatchesCounters0And1WhileTheSbusBitIsSet)
{
	// T0 and T1 count bus clocks / 2 from cycle 0.
	hwWrite32<0x0>(0x10000010, 0x80);
	hwWrite32<0x0>(0x10000810, 0x80);
	cpuRegs.cycle = 200;
	psHu32(HwReg::INTC_STAT) = 2;
	psHu32(HwReg::INTC_MASK) = 2;
	// The call itself does the latching: at cycle 200 both counters stand at 200 / 2 = 100, and
	// that goes into their hold registers. The next call, at cycle 300, replaces it with 150.
	EXPECT_EQ(hwIntcIrqPending(), 0x400u);
	EXPECT_EQ(hwRead32<0x0>(0x10000030), 100u);
	EXPECT_EQ(hwRead32<0x0>(0x10000830), 100u);
	cpuRegs.cycle = 300;
	EXPECT_EQ(hwIntcIrqPending(), 0x400u);
	EXPECT_EQ(hwRead32<0x0>(0x10000030), 150u);

	// Without the SBUS bit the hold registers stay.
	psHu32(HwReg::INTC_STAT) = 4;
	psHu32(HwReg::INTC_MASK) = 4;
	// The counters have reached 200 by now, so a hold register still at 150 shows that this call
	// latched nothing.
	cpuRegs.cycle = 400;
	EXPECT_EQ(hwIntcIrqPending(), 0x400u);
	EXPECT_EQ(hwRead32<0x0>(0x10000030), 150u);
}

TEST_F(HwPageTest, ResetLeavesOnlyTheResetValues)
{
	// Every byte starts out nonzero, so a register that the reset passed over would read
	// 0xEEEEEEEE instead of its expected value.
	std::memset(eeHw, 0xEE, sizeof(eeHw));
	eeSioTxLine = "half a line";
	eeSioRxQueue.push_back('x');
	hwResetRegisters();
	EXPECT_TRUE(eeSioTxLine.empty());
	EXPECT_TRUE(eeSioRxQueue.empty());
	EXPECT_EQ(psHu32(0x1000F260), 0x1D000060u);
	EXPECT_EQ(psHu32(HwReg::D_ENABLER), 0x1201u);
	EXPECT_EQ(psHu32(HwReg::D_ENABLEW), 0x1201u);
	EXPECT_EQ(psHu32(HwReg::INTC_STAT), 0u);
	EXPECT_EQ(psHu32(GifReg::STAT), 0u);
	// The counters were reset with the block.
	EXPECT_EQ(hwRead32<0x0>(0x10000020), 0xFFFFu);
}
