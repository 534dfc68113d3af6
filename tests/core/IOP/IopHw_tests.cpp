// The IOP hardware page: the interrupt controller, DICR rules, DMA starts, the ordering-table clear,
// DMA interrupt masks, the console port and FireWire.

#include "tests/core/IOP/IopTestSupport.h"

#include "core/IOP/IopConsole.h"
#include "core/IOP/IopDma.h"
#include "tests/TestLogCapture.h"

namespace
{
	// The IOP console's enabled state outlives a single test, so the fixture saves it before the
	// test body can change it and puts it back afterwards.
	class IopHwTest : public IopTest::IopFixture
	{
	protected:
		void SetUp() override
		{
			IopFixture::SetUp();
			m_console_enabled = IOPout.IsEnabled();
		}

		// Undoes what the tests here add before the base fixture tears down: the console switch,
		// characters still waiting for a line end (the console test leaves a B) and the FireWire
		// device one test opens.
		void TearDown() override
		{
			IOPout.SetEnabled(m_console_enabled);
			iopHwConsoleReset();
			FireWire::Close();
			IopFixture::TearDown();
		}

		static uint32_t Istat() { return iopHwWord(IopHwReg::ISTAT); }

	private:
		bool m_console_enabled = false;
	};

	TEST_F(IopHwTest, GlobalEnableReadClearsTheWholeWord)
	{
		// Both halves are set so that the halfword read shows its reach: it returns only the low
		// 1, yet the upper half is gone too.
		iopMemWrite32(0x1F801078, 0x00010001);
		EXPECT_EQ(iopMemRead16(0x1F801078), 1u);
		EXPECT_EQ(iopHwWord(IopHwReg::ICTRL), 0u);
		EXPECT_EQ(iopMemRead16(0x1F80107A), 0u);
		iopMemWrite32(0x1F801078, 5);
		EXPECT_EQ(iopMemRead32(0x1F801078), 5u);
		EXPECT_EQ(iopMemRead32(0x1F801078), 0u);
	}

	TEST_F(IopHwTest, StatusWritesAcknowledge)
	{
		// A write ANDs into the status, so a 0 bit acknowledges: 0xF0 with bit 4 written as 0
		// leaves 0xE0. The halfword 0xFF7F later drops only bit 7, 0xEC to 0x6C.
		iopHwWord(IopHwReg::ISTAT) = 0xF0;
		iopMemWrite32(0x1F801070, ~0x10u);
		EXPECT_EQ(Istat(), 0xE0u);
		iopMemWrite32(0x1F801070, 0xFFFFFFFF);
		EXPECT_EQ(Istat(), 0xECu) << "all ones sets bits 2 and 3";
		iopMemWrite16(0x1F801070, 0xFF7F);
		EXPECT_EQ(Istat(), 0x6Cu);
	}

	// DICR (and DICR2) writes: flags written as 1 are cleared, bit 31 follows force and the armed
	// flags, and the re-evaluation raises interrupt 3.
	TEST_F(IopHwTest, DicrWriteRules)
	{
		struct Case
		{
			const char* name;
			uint32_t before;
			uint32_t width;
			uint32_t address;
			uint32_t value;
			uint32_t after;
			bool irq3;
		};
		// Channel n has its enable at bit 16+n and its flag at bit 24+n; bit 23 is the master
		// enable. In the first row flag 26 meets enable 18 and the master, so bit 31 appears. In
		// the upper-half row 0x0134 clears flag 24 and replaces the enables with 0x34, which lacks
		// bit 23, so bit 31 stays clear. A low-half write also zeroes bits 16-23, as 0x82FF8000
		// becoming 0x02000001 shows.
		const Case cases[] = {
			{"flag kept, enable and master set", 0x04000000, 4, 0x1F8010F4, 0x00840000, 0x84840000, true},
			{"flag written as 1 is cleared", 0x04040000, 4, 0x1F8010F4, 0x04840000, 0x00840000, false},
			{"force sets bit 31", 0x00000000, 4, 0x1F8010F4, 0x00008000, 0x80008000, true},
			{"16-bit force", 0x02000000, 2, 0x1F8010F4, 0x8000, 0x82008000, true},
			{"16-bit without force", 0x82FF8000, 2, 0x1F8010F4, 0x0001, 0x02000001, false},
			{"upper half: enables, flags cleared", 0x0F120000, 2, 0x1F8010F6, 0x0134, 0x0E340000, false},
			{"channel 6 is not re-evaluated", 0x40000000, 4, 0x1F8010F4, 0x00C00000, 0xC0C00000, false},
			{"DICR2: SIF0 flag whatever its enable", 0x04000000, 4, 0x1F801574, 0x00800000, 0x84800000, true},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			psxCpuReset();
			// The page offset picks the register to seed and check: 0x0F4 and 0x0F6 are DICR,
			// 0x574 is DICR2.
			const uint32_t reg = (c.address & 0xFFF) >= 0x500 ? IopHwReg::DICR2 : IopHwReg::DICR;
			iopHwWord(reg) = c.before;
			if (c.width == 4)
				iopMemWrite32(c.address, c.value);
			else
				iopMemWrite16(c.address, static_cast<uint16_t>(c.value));
			EXPECT_EQ(iopHwWord(reg), c.after);
			EXPECT_EQ((Istat() & 8) != 0, c.irq3);
		}
	}

	TEST_F(IopHwTest, ForcedIcrLogsAndClearsCauseBits)
	{
		TestLogCapture log(Console::LogLevel::Verbose);
		// Bits 2-6 hold the exception code. Bit 31 is set as well to show that only the code is
		// cleared.
		iopRegs.cop0[IopCop0::Cause] = 0x8000007C;
		iopMemWrite16(0x1F8010F4, 0x8000);
		EXPECT_TRUE(log.Contains("Force ICR IRQ!"));
		EXPECT_EQ(iopRegs.cop0[IopCop0::Cause], 0x80000000u);
		EXPECT_NE(Istat() & 8, 0u);
	}

	TEST_F(IopHwTest, ChannelStartsOnlyWhenEnabled)
	{
		// The handler captures nothing, so its counter must be static, and it is zeroed by hand
		// because it keeps its value when the test is repeated.
		static int s_started = 0;
		s_started = 0;
		iopDevices.spu2_write_dma4 = [](uint16_t*, uint32_t) { s_started++; };
		iopMemWrite32(0x1F8010C8, 0x01000201);
		EXPECT_EQ(s_started, 0);
		EXPECT_EQ(iopDmaChannels[4].chcr, 0x01000201u) << "the value is only stored";
		// Bit 19 is channel 4's enable, four bits per channel with the enable on top. The earlier
		// start is not remembered, so CHCR has to be written again.
		iopMemWrite32(0x1F8010F0, 1u << 19);
		iopMemWrite32(0x1F8010C8, 0x01000201);
		EXPECT_EQ(s_started, 1);
		EXPECT_NE(iopDmaChannels[4].chcr & IopDmaBits::CHCR_BUSY, 0u) << "busy until the SPU2's end notice";
	}

	TEST_F(IopHwTest, UnknownSpuChcrLogsAndTransfersNothing)
	{
		TestLogCapture log;
		static int s_moved = 0;
		s_moved = 0;
		iopDevices.spu2_write_dma4 = [](uint16_t*, uint32_t) { s_moved++; };
		iopDevices.spu2_read_dma4 = [](uint16_t*, uint32_t) { s_moved++; };
		// Only the busy bit is set, without the 0x201 mode bits of a normal write, so neither
		// direction's handler may run.
		psxDma4(0x1000, 0x10, 0x01000000);
		EXPECT_EQ(s_moved, 0);
		EXPECT_TRUE(log.Contains("*** DMA 4 - SPU unknown *** 1000000 addr = 1000 size = 10"));
	}

	TEST_F(IopHwTest, OrderingTableClear)
	{
		struct Case
		{
			const char* name;
			uint32_t madr;
			uint32_t bcr;
			std::vector<std::pair<uint32_t, uint32_t>> words;
		};
		// Each word receives the address of the word below it and the last one 0xFFFFFF. In the
		// wrapping row the word at 0 links to -4 cut to 24 bits, 0xFFFFFC, while the next store
		// lands at 0x1FFFFC, the top of the 2 MB RAM.
		const Case cases[] = {
			{"four words", 0x100, 4, {{0x100, 0xFC}, {0xFC, 0xF8}, {0xF8, 0xF4}, {0xF4, 0xFFFFFF}, {0xF0, 0}}},
			{"count 0 writes nothing", 0x100, 0, {{0x100, 0}, {0x104, 0}}},
			// Below address 0 the words wrap to the top of RAM instead of leaving it.
			{"wraps inside RAM", 0x4, 3, {{0x4, 0x0}, {0x0, 0xFFFFFC}, {0x1FFFFC, 0xFFFFFF}}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			std::memset(iopMem, 0, SysMemory::GetIOPRAMSize());
			// Channel 6's enable lets completion set flag 30 and raise interrupt 3, which is
			// checked for the zero count too.
			iopHwWord(IopHwReg::DICR) = 1u << 22;
			iopHwWord(IopHwReg::ISTAT) = 0;
			psxDma6(c.madr, c.bcr, 0x11000002);
			for (const auto& [address, value] : c.words)
				EXPECT_EQ(Ram32(address), value) << std::hex << address;
			EXPECT_NE(iopHwWord(IopHwReg::DICR) & (1u << 30), 0u);
			EXPECT_NE(Istat() & 8, 0u);
		}

		// A count far beyond RAM only ever writes inside it.
		std::memset(iopMem, 0, SysMemory::GetIOPRAMSize());
		// The last address is 0x1000 - 4 * 0xFFFFFE, or 0x1008 - 0x4000000. The subtracted part is
		// a whole number of 2 MB mirrors, which leaves 0x1008.
		psxDma6(0x1000, 0x00FFFFFF, 0x11000002);
		EXPECT_EQ(Ram32(0x1008), 0xFFFFFFu) << "the last word, its address taken within RAM";
	}

	TEST_F(IopHwTest, DmaInterruptMasks)
	{
		struct Case
		{
			const char* name;
			void (*raise)();
			uint32_t dicr;
			uint32_t dicr2;
			uint32_t dicr_after;
			uint32_t dicr2_after;
			bool irq3;
		};
		// Channel 5 uses enable 21 and flag 29. Interrupt 3 needs no master bit; bit 23 only adds
		// bit 31, giving 0xA0A00000. In DICR2, channel 2 sets its flag and interrupts with no
		// enable, while channel 4 does neither.
		const Case cases[] = {
			{"channel 5 without its enable", [] { psxDmaInterrupt(5); }, 0, 0, 0, 0, false},
			{"channel 5 enabled", [] { psxDmaInterrupt(5); }, 1u << 21, 0, (1u << 21) | (1u << 29), 0, true},
			{"master flag", [] { psxDmaInterrupt(5); }, (1u << 21) | (1u << 23), 0, 0xA0A00000, 0, true},
			{"SIF0 without enable", [] { psxDmaInterrupt2(2); }, 0, 0, 0, 1u << 26, true},
			{"SIO2 in without enable", [] { psxDmaInterrupt2(4); }, 0, 0, 0, 0, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			psxCpuReset();
			iopHwWord(IopHwReg::DICR) = c.dicr;
			iopHwWord(IopHwReg::DICR2) = c.dicr2;
			c.raise();
			EXPECT_EQ(iopHwWord(IopHwReg::DICR), c.dicr_after);
			EXPECT_EQ(iopHwWord(IopHwReg::DICR2), c.dicr2_after);
			EXPECT_EQ((Istat() & 8) != 0, c.irq3);
		}
	}

	TEST_F(IopHwTest, ConsolePortWritesLinesThroughTheIopConsole)
	{
		TestLogCapture log;
		IOPout.SetEnabled(true);
		for (const uint8_t b : {0x41, 0x0D, 0x0A, 0x42})
			iopMemWrite8(0x1F80380C, b);
		EXPECT_EQ(log.Text(), "A\n") << "CR LF counts once; B waits for its line end";
		EXPECT_EQ(iopHwPage[0x380C], 0x42) << "the byte is stored in every case";

		// The line feed that follows would finish the waiting B if the console were still enabled.
		IOPout.SetEnabled(false);
		iopMemWrite8(0x1F80380C, '\n');
		EXPECT_EQ(log.Text(), "A\n");
	}

	TEST_F(IopHwTest, PageThreeConstantsAndFireWire)
	{
		EXPECT_EQ(iopMemRead8(0x1F803204), 0x7C);
		EXPECT_EQ(iopMemRead8(0x1F803100), 0);

		ASSERT_EQ(FireWire::Open(), 0);
		TestLogCapture log(Console::LogLevel::Verbose);
		EXPECT_EQ(iopMemRead32(0x1F808400), 0xFFC00001u);
		EXPECT_TRUE(log.Contains("FW: read mem 0x1f808400: 0xffc00001"));
		EXPECT_EQ(iopMemRead32(0x1F80847C), 0x10000001u);
		iopMemWrite32(0x1F808410, 0x1234);
		// The written value is not what reads back here, and the next register keeps everything
		// but bit 23.
		EXPECT_EQ(iopMemRead32(0x1F808410), 8u);
		iopMemWrite32(0x1F808408, 0xFFFFFFFF);
		EXPECT_EQ(iopMemRead32(0x1F808408), 0xFF7FFFFFu);

		// A PHY register write, then a PHY read of it with its interrupt enabled.
		iopMemWrite32(0x1F808414, 0x40000500 | 0xAB);
		// The command bit 30 and the low half both read back as clear, so the expected value works
		// out to 0.
		EXPECT_EQ(iopMemRead32(0x1F808414), 0x40000500u & 0xBFFF0000u);
		iopMemWrite32(0x1F808424, 0x40000000);
		// Bit 31 asks for a read of the register numbered in bits 24-27, here 5. The answer drops
		// bit 31 and carries the number in bits 8-11 and the stored 0xAB in the low byte.
		iopMemWrite32(0x1F808414, 0x85000000);
		EXPECT_EQ(iopMemRead32(0x1F808414), 0x050005ABu);
		EXPECT_NE(Istat() & (1u << 24), 0u);
	}

	TEST_F(IopHwTest, UsbPageTakesSixteenAndThirtyTwoBitAccesses)
	{
		static std::vector<std::pair<uint32_t, uint32_t>> s_usb_writes;
		static std::vector<uint32_t> s_usb_reads;
		s_usb_writes.clear();
		s_usb_reads.clear();
		iopDevices.usb_read = [](uint32_t address) -> uint32_t {
			s_usb_reads.push_back(address);
			// The result carries the low address byte, so a halfword read of 0x1F801654 must
			// return the low half, 0x0054.
			return 0xCAFE0000u | (address & 0xFF);
		};
		iopDevices.usb_write = [](uint32_t address, uint32_t value) { s_usb_writes.emplace_back(address, value); };

		EXPECT_EQ(iopMemRead32(0x1F801604), 0xCAFE0004u);
		EXPECT_EQ(iopMemRead16(0x1F801654), 0x0054u);
		EXPECT_EQ(iopMemRead8(0x1F801608), 0u) << "byte accesses do not reach the controller";
		iopMemWrite32(0x1F801604, 0x80);
		iopMemWrite16(0x1F8016FE, 0x1234);
		iopMemWrite8(0x1F801608, 1);
		// The lists hold full addresses in call order, and the byte accesses at 0x1F801608 must be
		// absent from both.
		EXPECT_EQ(s_usb_reads, (std::vector<uint32_t>{0x1F801604, 0x1F801654}));
		EXPECT_EQ(s_usb_writes, (std::vector<std::pair<uint32_t, uint32_t>>{{0x1F801604, 0x80}, {0x1F8016FE, 0x1234}}));
	}
} // namespace
