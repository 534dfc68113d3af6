/*
 * Drives the bay through its register and DMA entry points and checks the values read back, the
 * interrupt state, the EEPROM words and the answer to changed settings. The base fixture starts
 * the bay with disk and network both off, and register reads then give zero, so most tests switch
 * HddEnable on first. Several tests set fields of the global dev9 directly to reach a state in one
 * step, then make a single register access. Scheduled interrupts are seen as a pending event bit
 * in the IOP registers, which has to be cleared before the access under test.
 */
#include "tests/core/DEV9/DEV9TestSupport.h"

#include "core/EmuFolders.h"
#include "tests/TestLogCapture.h"

#include <fstream>

using DEV9Test::BayFixture;

namespace
{
	// Adds a bit-level EEPROM driver to the bay fixture. Transfers may follow one another with no
	// step between them, because each begins with EepromCommand().
	class DEV9Core : public BayFixture
	{
	protected:
		// One EEPROM clock with data-in `bit`.
		static void EepromClock(int bit) { DEV9write16(SPD_R_PIO_DATA, static_cast<uint16_t>(0xC0 | (bit ? 0x20 : 0))); }

		// Start, a two-bit opcode and a six-bit word address.
		static void EepromCommand(int opcode, int address)
		{
			DEV9write16(SPD_R_PIO_DIR, 0xE0);
			// Bits go out highest first: opcode 2 with address 9 is clocked as 0, then 1 0, then 0
			// 0 1 0 0 1. EepromClock() tests for non-zero, so the 2 left by the mask counts as a
			// one.
			EepromClock(0);
			EepromClock(opcode & 2);
			EepromClock(opcode & 1);
			for (int bit = 5; bit >= 0; bit--)
				EepromClock((address >> bit) & 1);
		}

		// The next `count` words, bit-serially, after the dummy bit.
		static std::vector<uint16_t> EepromReadWords(int address, int count)
		{
			EepromCommand(2, address);
			// This read is a step of the protocol as well as a check: each read of the data
			// register moves on by one bit, so without it every word would come out shifted.
			EXPECT_EQ(DEV9read16(SPD_R_PIO_DATA), 0) << "dummy bit";
			std::vector<uint16_t> words;
			// The address is sent once only; after sixteen bits the EEPROM goes on to the next
			// word by itself.
			for (int w = 0; w < count; w++)
			{
				uint16_t word = 0;
				for (int i = 0; i < 16; i++)
				{
					const uint16_t bit = DEV9read16(SPD_R_PIO_DATA);
					EXPECT_TRUE(bit == 0 || bit == 0x10) << bit;
					// The data-out line is 0x10 in the register, and the highest bit of the word
					// arrives first.
					word = static_cast<uint16_t>(word << 1 | (bit ? 1 : 0));
				}
				words.push_back(word);
			}
			return words;
		}

		static void EepromWriteWord(int address, uint16_t word)
		{
			// Opcode 1 writes. The sixteen data bits follow directly, and no closing step is sent
			// after the last one.
			EepromCommand(1, address);
			for (int i = 15; i >= 0; i--)
				EepromClock((word >> i) & 1);
		}
	};
} // namespace

TEST_F(DEV9Core, BayOffReadsZeroAndDropsWrites)
{
	static constexpr uint32_t addresses[] = {SPD_R_REV_1, SPD_R_REV_3, SPD_R_INTR_MASK, ATA_R_STATUS, DEV9_R_REV,
		FLASH_REGBASE + 0x0C, SMAP_REGBASE + 0x10, 0x10008000};
	for (const uint32_t addr : addresses)
	{
		SCOPED_TRACE(testing::Message() << std::hex << addr);
		EXPECT_EQ(DEV9read8(addr), 0);
		EXPECT_EQ(DEV9read16(addr), 0);
		EXPECT_EQ(DEV9read32(addr), 0u);
		DEV9write16(addr, 0x1234);
		DEV9write32(addr, 0x12345678);
	}
	// The writes must leave no trace in the fields or in the raw register array, where they could
	// show up once the bay is switched on. Index 0x8000 is the low half of 0x10008000 from the
	// list.
	EXPECT_EQ(dev9.irqmask, 0);
	EXPECT_EQ(dev9.dev9R[0x8000], 0);
	EXPECT_EQ(dev9.dev9R[0x0110], 0);
}

TEST_F(DEV9Core, SpeedReadsWithTheBayOn)
{
	struct Case
	{
		bool eth;
		uint32_t addr;
		uint16_t value16;
		uint8_t value8;
	};
	static constexpr Case cases[] = {
		{false, SPD_R_REV, 0, 0},
		{false, SPD_R_REV_1, 0x0011, 0x11},
		{false, SPD_R_REV_3, 0x0022, 0x22},
		{true, SPD_R_REV_3, 0x0023, 0x23},
		{false, SPD_R_0e, 2, 2},
		{false, SPD_REGBASE + 0x20, 1, 1},
		{false, DEV9_R_REV, 0x32, 0x32},
		{true, DEV9_R_REV, 0x32, 0x32},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << std::hex << c.addr << " eth " << c.eth);
		// Exactly one device is on in each row, since with both off every read would be zero.
		// SPD_R_REV_3 tells them apart: 0x22 with the disk, 0x23 with the network.
		EmuConfig.DEV9.EthEnable = c.eth;
		EmuConfig.DEV9.HddEnable = !c.eth;
		EXPECT_EQ(DEV9read16(c.addr), c.value16);
		EXPECT_EQ(DEV9read8(c.addr), c.value8);
	}
}

TEST_F(DEV9Core, DbufStatFollowsTheFillAndDirection)
{
	EmuConfig.DEV9.HddEnable = true;
	struct Case
	{
		int32_t fill;
		bool to_drive;
		uint16_t expected;
	};
	// The low bits count blocks of 512 bytes, filled ones when reading and free ones when writing.
	// 1636 bytes hold 3 whole blocks and the 100 bytes over are not counted, which gives 0x20 | 3.
	// Towards the drive, 1536 bytes leave 16 - 3 = 13 blocks, so 0x40 | 0x0D.
	static constexpr Case cases[] = {
		{0, false, 0x60}, // empty, read direction: 0 blocks | below 16 | empty
		{8192, false, 0x90}, // 16 blocks | full
		{3 * 512 + 100, false, 0x23},
		{0, true, 0x30}, // 16 free | empty
		{8192, true, 0xC0}, // no free block | data | full
		{3 * 512, true, 0x4D},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.fill << (c.to_drive ? " to drive" : " from drive"));
		// Both counters start from 100 so that the status has to come from their difference, not
		// from either one alone.
		dev9.fifo_bytes_read = 100;
		dev9.fifo_bytes_write = 100 + c.fill;
		dev9.xfr_ctrl = c.to_drive ? 1 : 0;
		EXPECT_EQ(DEV9read16(SPD_R_DBUF_STAT), c.expected);
	}
}

TEST_F(DEV9Core, DbufStatWriteResetsTheFifo)
{
	EmuConfig.DEV9.HddEnable = true;
	// The FIFO holds 4096 - 512 = 3584 bytes here, so the reset really has something to discard
	// and the cause has to change from data to empty.
	dev9.fifo_bytes_read = 512;
	dev9.fifo_bytes_write = 4096;
	dev9.irqcause = SPD_INTR_ATA_FIFO_DATA;
	ClearScheduled();
	{
		TestLogCapture log;
		DEV9write16(SPD_R_DBUF_STAT, 3);
		EXPECT_EQ(log.Text(), "");
	}
	EXPECT_EQ(dev9.fifo_bytes_read, 0);
	EXPECT_EQ(dev9.fifo_bytes_write, 0);
	EXPECT_EQ(dev9.irqcause, SPD_INTR_ATA_FIFO_EMPTY);
	EXPECT_TRUE(IrqScheduled());

	// Already empty: nothing new to signal.
	ClearScheduled();
	DEV9write16(SPD_R_DBUF_STAT, 3);
	EXPECT_FALSE(IrqScheduled());

	dev9.fifo_bytes_write = 1024;
	TestLogCapture log;
	// A value other than 3 is logged and resets nothing, yet the causes are still brought in line
	// with the fill: 1024 bytes are waiting, so data replaces empty.
	DEV9write16(SPD_R_DBUF_STAT, 1);
	EXPECT_TRUE(log.Contains("DEV9: SPD_R_DBUF_STAT 16bit write 1 Which != 3!!!"));
	EXPECT_EQ(dev9.fifo_bytes_write, 1024);
	EXPECT_EQ(dev9.irqcause & (SPD_INTR_ATA_FIFO_DATA | SPD_INTR_ATA_FIFO_EMPTY), SPD_INTR_ATA_FIFO_DATA);
}

TEST_F(DEV9Core, InterruptMaskChanges)
{
	EmuConfig.DEV9.HddEnable = true;
	// An event is scheduled when the mask really changes and a pending cause shows under the old
	// mask or the new one.
	struct Case
	{
		uint16_t cause;
		uint16_t old_mask;
		uint16_t new_mask;
		bool scheduled;
	};
	static constexpr Case cases[] = {
		{0x0001, 0x0000, 0x0001, true}, // a pending cause unmasked
		{0x0001, 0x0001, 0x0000, true}, // a pending cause masked again
		{0x0001, 0x0001, 0x0001, false}, // the same mask
		{0x0002, 0x0001, 0x0004, false}, // no pending cause under either mask
		{0x0000, 0x0000, 0xFFFF, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << std::hex << c.cause << " " << c.old_mask << " -> " << c.new_mask);
		dev9.irqcause = c.cause;
		dev9.irqmask = c.old_mask;
		ClearScheduled();
		DEV9write16(SPD_R_INTR_MASK, c.new_mask);
		EXPECT_EQ(IrqScheduled(), c.scheduled);
		EXPECT_EQ(DEV9read16(SPD_R_INTR_MASK), c.new_mask);
		// The handler's answer rests on the new mask alone, apart from the scheduling: the second
		// row schedules an event and answers 0, the third schedules none and answers 1.
		EXPECT_EQ(DEV9irqHandler(), (c.cause & c.new_mask) != 0);
	}
}

TEST_F(DEV9Core, ThirtyTwoBitMaskWriteChangesNothing)
{
	EmuConfig.DEV9.HddEnable = true;
	dev9.irqmask = 0x0005;
	dev9.irqcause = 0x0001;
	ClearScheduled();
	TestLogCapture log;
	DEV9write32(SPD_R_INTR_MASK, 0xFFFFFFFF);
	EXPECT_TRUE(log.Contains("DEV9: SPD_R_INTR_MASK, WTFH ?"));
	EXPECT_EQ(dev9.irqmask, 0x0005);
	EXPECT_EQ(dev9.dev9R[0x2A], 0);
	EXPECT_FALSE(IrqScheduled());
}

TEST_F(DEV9Core, IfCtrlResetBitSetsTheInterfaceDefaults)
{
	EmuConfig.DEV9.HddEnable = true;
	// All four values contain 0x80. Their other bits are dropped, so the register reads back the
	// same default each time.
	for (const uint16_t value : {0x0080, 0x00C0, 0x00FE, 0x00C6})
	{
		SCOPED_TRACE(value);
		// The modes are spoiled on each pass, or defaults left by the previous value would satisfy
		// the checks.
		dev9.pio_mode = dev9.mdma_mode = dev9.udma_mode = 0x1234;
		DEV9write16(SPD_R_IF_CTRL, value);
		EXPECT_EQ(DEV9read16(SPD_R_IF_CTRL), 0x001A);
		EXPECT_EQ(dev9.pio_mode, 0x0024);
		EXPECT_EQ(dev9.mdma_mode, 0x0045);
		EXPECT_EQ(dev9.udma_mode, 0x0083);
	}
}

TEST_F(DEV9Core, BuiltInEepromHoldsTheDefaultMac)
{
	EmuConfig.DEV9.HddEnable = true;
	const std::vector<uint16_t> words = EepromReadWords(0, 4);
	EXPECT_EQ(words, (std::vector<uint16_t>{0x6D76, 0x6361, 0x3130, 0x0207}));
	// The fourth word is the 16-bit sum of the first three: 0x6D76 + 0x6361 + 0x3130 = 0x10207,
	// and the cast drops the carry to leave 0x0207.
	EXPECT_EQ(static_cast<uint16_t>(words[0] + words[1] + words[2]), words[3]);

	// The read after sixteen bits gives the next word's first bit.
	EXPECT_EQ(EepromReadWords(9, 1), std::vector<uint16_t>{0x0010});
	EXPECT_EQ(DEV9read16(SPD_R_PIO_DATA), 0) << "bit 15 of word 10";
	EXPECT_EQ(EepromReadWords(16, 1), std::vector<uint16_t>{0x1000});
	EXPECT_EQ(EepromReadWords(24, 1), std::vector<uint16_t>{0x0010});
}

TEST_F(DEV9Core, EepromPastTheBuiltInImageReadsErasedAndTakesNoWrite)
{
	EmuConfig.DEV9.HddEnable = true;
	// Word 31 is the last one of the built-in image; the words after it read as 0xFFFF.
	EXPECT_EQ(EepromReadWords(31, 3), (std::vector<uint16_t>{0x0000, 0xFFFF, 0xFFFF}));
	EepromWriteWord(40, 0x1234);
	EXPECT_EQ(EepromReadWords(40, 1), std::vector<uint16_t>{0xFFFF});
	EXPECT_EQ(EepromReadWords(0, 4), (std::vector<uint16_t>{0x6D76, 0x6361, 0x3130, 0x0207}));
}

// What one VM wrote into the built-in image (the guest here; the network adapter writes its MAC
// the same way) is gone when the next VM starts.
TEST_F(DEV9Core, EachVmStartsFromTheBuiltInEeprom)
{
	EmuConfig.DEV9.HddEnable = true;
	EepromWriteWord(0, 0x0400);
	EepromWriteWord(3, 0xB74F);
	ASSERT_EQ(EepromReadWords(0, 4), (std::vector<uint16_t>{0x0400, 0x6361, 0x3130, 0xB74F}));
	// TearDown() closes and shuts down the bay again, so it has to be running once more at the
	// end. HddEnable is kept in EmuConfig and outlasts the restart, which is why the reads below
	// still answer.
	DEV9close();
	DEV9shutdown();
	ASSERT_EQ(DEV9init(), 0);
	EXPECT_EQ(EepromReadWords(0, 4), (std::vector<uint16_t>{0x6D76, 0x6361, 0x3130, 0x0207}));
}

namespace
{
	// A short "eeprom.dat" of 8 words beside the bay.
	class DEV9EepromFile : public DEV9Core
	{
	protected:
		// SetUp() calls this after it has changed the current directory and before DEV9init(), so
		// the relative name lands in the test's own folder and the file is there when the bay
		// looks for it.
		void BeforeInit() override
		{
			std::ofstream out("eeprom.dat", std::ios::binary);
			for (int i = 0; i < 8; i++)
			{
				const uint16_t word = static_cast<uint16_t>(0x1111 * (i + 1));
				out.write(reinterpret_cast<const char*>(&word), 2);
			}
		}
	};
} // namespace

TEST_F(DEV9EepromFile, WordsComeFromTheFileAndWritesGoIntoIt)
{
	EmuConfig.DEV9.HddEnable = true;
	EXPECT_EQ(EepromReadWords(0, 2), (std::vector<uint16_t>{0x1111, 0x2222}));

	EepromWriteWord(3, 0xBEEF);
	EepromWriteWord(12, 0xDEAD); // past the file: nothing is written
	EXPECT_EQ(EepromReadWords(2, 3), (std::vector<uint16_t>{0x3333, 0xBEEF, 0x5555}));
	// The file replaces the built-in image as a whole: word 8 reads as erased, although the
	// built-in image has a word there.
	EXPECT_EQ(EepromReadWords(7, 2), (std::vector<uint16_t>{0x8888, 0xFFFF}));

	// The bay is still open, so the written word must already be in the file. Asking for 64 bytes
	// and getting 16 shows that the write to word 12 did not lengthen it.
	const std::vector<uint8_t> file = FileBytes("eeprom.dat", 0, 64);
	ASSERT_EQ(file.size(), 16u);
	for (int i = 0; i < 8; i++)
	{
		const uint16_t expected = i == 3 ? 0xBEEF : static_cast<uint16_t>(0x1111 * (i + 1));
		EXPECT_EQ(file[i * 2] | file[i * 2 + 1] << 8, expected) << i;
	}
}

TEST_F(DEV9Core, DmaPastIopMemoryIsCut)
{
	EmuConfig.DEV9.HddEnable = true;
	const size_t ram = SysMemory::GetIOPRAMSize();
	uint8_t* near_end = iopMem + ram - 0x600;
	TestLogCapture log;
	// The size argument is twice the byte count, so this asks for 0x2000 bytes where only 0x600
	// remain before the end of memory.
	DEV9readDMA8Mem(reinterpret_cast<uint32_t*>(near_end), 0x2000 * 2);
	EXPECT_TRUE(log.Contains("passes the end of IOP memory, cut to 600"));
	// Nothing to move yet: the transfer waits, cut to what fits.
	EXPECT_EQ(dev9.dma_iop_ptr, near_end);
	EXPECT_EQ(dev9.dma_iop_size, 0x600);

	// A pointer outside IOP memory moves nothing and leaves the waiting transfer alone.
	uint32_t outside[4] = {};
	DEV9readDMA8Mem(outside, 16);
	EXPECT_TRUE(log.Contains("DEV9: DEV9readDMA8Mem: transfer outside IOP memory dropped"));
	EXPECT_EQ(dev9.dma_iop_ptr, near_end);
}

TEST_F(DEV9Core, TheNetworkStaysOffWithALogLine)
{
	EmuConfig.DEV9.EthEnable = true;
	TestLogCapture log;
	ASSERT_EQ(DEV9open(), 0);
	EXPECT_FALSE(EmuConfig.DEV9.EthEnable);
	EXPECT_TRUE(log.Contains("DEV9: Failed to GetNetAdapter()"));

	// The copy is taken while the network is off again, so DEV9CheckChanges() sees it being
	// switched on and has to turn it off a second time.
	KorvuConfig old_config = EmuConfig;
	EmuConfig.DEV9.EthEnable = true;
	DEV9CheckChanges(old_config);
	EXPECT_FALSE(EmuConfig.DEV9.EthEnable);
}

TEST_F(DEV9Core, SettingsChangesOpenAndCloseTheDisk)
{
	const std::string a = m_dir.File("a.raw");
	const std::string b = m_dir.File("b.raw");
	for (const std::string& path : {a, b})
	{
		std::ofstream out(path, std::ios::binary);
		// The images differ in length, 16 and 32 sectors, so that IDENTIFY can tell which one is
		// open.
		out << std::string(512 * (path == a ? 16 : 32), '\0');
	}
	EmuConfig.DEV9.HddEnable = false;
	EmuConfig.DEV9.HddFile = a;
	ASSERT_EQ(DEV9open(), 0);
	EXPECT_FALSE(dev9.ata->IsOpen());

	// The steps build on one another: each starts from the state the previous one left, and the
	// old settings are copied just before the change.
	struct Step
	{
		bool enable;
		std::string file;
		bool open;
		bool enabled_after;
	};
	const Step steps[] = {
		{true, "a.raw", true, true}, // on: opened (relative paths are in the settings folder)
		{true, b, true, true}, // another image: reopened
		{false, b, false, false}, // off: closed
		{true, m_dir.File("missing.raw"), false, false}, // cannot be opened: turned off
		{true, "", false, false}, // no path: turned off
	};
	const std::string saved_settings = EmuFolders::Settings;
	EmuFolders::Settings = m_dir.Path().string();
	for (const Step& s : steps)
	{
		SCOPED_TRACE(s.file);
		const KorvuConfig old_config = EmuConfig;
		EmuConfig.DEV9.HddEnable = s.enable;
		EmuConfig.DEV9.HddFile = s.file;
		DEV9CheckChanges(old_config);
		EXPECT_EQ(dev9.ata->IsOpen(), s.open);
		EXPECT_EQ(EmuConfig.DEV9.HddEnable, s.enabled_after);
		if (s.open)
		{
			const std::vector<uint16_t> words = Identify();
			// The sector count is split over two words with the low one first.
			EXPECT_EQ(words[60] | words[61] << 16, s.file == b ? 32 : 16) << "words 60-61: the image's sectors";
		}
	}
	EmuFolders::Settings = saved_settings;
}
