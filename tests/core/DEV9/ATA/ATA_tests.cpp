#include "tests/core/DEV9/DEV9TestSupport.h"

#include "tests/TestLogCapture.h"
#include "tests/support/AtaTestSeams.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

using DEV9Test::BayFixture;

namespace
{
	class ATADisk : public BayFixture
	{
	protected:
		static uint8_t Status() { return static_cast<uint8_t>(Reg(ATA_R_ALT_STATUS)); }
		static uint8_t Error() { return static_cast<uint8_t>(Reg(ATA_R_ERROR)); }
		static bool IrqRaised() { return (dev9.irqcause & ATA_INTR_INTRQ) != 0; }

		static uint64_t Words(const std::vector<uint16_t>& w, int first, int count)
		{
			uint64_t v = 0;
			for (int i = count - 1; i >= 0; i--)
				v = v << 16 | w[first + i];
			return v;
		}

		// The number after a label of hdparm's report; 0 when the label is not there.
		static uint64_t NumberAfter(const std::string& report, const std::string& label)
		{
			const size_t at = report.find(label);
			return at == std::string::npos ? 0 : std::strtoull(report.c_str() + at + label.size(), nullptr, 10);
		}

		// hdparm's report on the identify data, fed as the hex words it reads from standard input.
		std::string Hdparm(const std::vector<uint16_t>& words)
		{
			const std::string path = m_dir.File("identify.txt");
			{
				std::ofstream out(path);
				for (const uint16_t w : words)
					out << fmt::format("{:04x} ", w);
				out << "\n";
			}
			std::string text;
			std::FILE* p = popen(("hdparm --Istdin < " + path + " 2>&1").c_str(), "r");
			if (!p)
				return text;
			char buffer[4096];
			size_t n;
			while ((n = std::fread(buffer, 1, sizeof(buffer), p)) > 0)
				text.append(buffer, n);
			pclose(p);
			return text;
		}
	};
} // namespace

TEST_F(ATADisk, StatusWithDeviceOneOrTheDiskOff)
{
	OpenImage(64);
	EXPECT_EQ(Status() & (ATA_STAT_READY | ATA_STAT_BUSY), ATA_STAT_READY);
	Set(ATA_R_SELECT, 0x50);
	EXPECT_EQ(Reg(ATA_R_STATUS), 0);
	EXPECT_EQ(Reg(ATA_R_ALT_STATUS), 0);
	EXPECT_EQ(Reg(ATA_R_NSECTOR), 0);
	EXPECT_EQ(Reg(ATA_R_SELECT), 0x50);
	Set(ATA_R_SELECT, 0x40);
	EmuConfig.DEV9.EthEnable = true; // keeps the bay answering
	EmuConfig.DEV9.HddEnable = false;
	EXPECT_EQ(Reg(ATA_R_STATUS), 0xFF7F);
}

TEST_F(ATADisk, WritesWhileBusyAreDroppedButDeviceControlIsNot)
{
	OpenImage(64);
	Set(ATA_R_NSECTOR, 5);
	Set(ATA_R_CMD, 0xEC); // identify: DRQ until the data is read
	ASSERT_TRUE(Status() & ATA_STAT_DRQ);
	{
		TestLogCapture log;
		Set(ATA_R_NSECTOR, 9);
		EXPECT_TRUE(log.Contains("DEV9: ATA: DEVICE BUSY, DROPPING WRITE"));
	}
	EXPECT_EQ(Reg(ATA_R_NSECTOR), 5);
	Set(ATA_R_CONTROL, 0x80); // HOB read: accepted
	EXPECT_EQ(Reg(ATA_R_NSECTOR), 1) << "the previous value (the reset signature's)";
	Set(ATA_R_CONTROL, 0x00);
}

TEST_F(ATADisk, SoftResetSignatureAndInterruptsDisabled)
{
	OpenImage(64);
	Set(ATA_R_SELECT, 0x4F);
	Set(ATA_R_LCYL, 0x33);
	Set(ATA_R_CONTROL, 0x04); // SRST with nIEN clear
	Set(ATA_R_CONTROL, 0x00);
	EXPECT_EQ(Error(), 1);
	EXPECT_EQ(Reg(ATA_R_NSECTOR), 1);
	EXPECT_EQ(Reg(ATA_R_SECTOR), 1);
	EXPECT_EQ(Reg(ATA_R_LCYL), 0);
	EXPECT_EQ(Reg(ATA_R_HCYL), 0);
	EXPECT_EQ(Reg(ATA_R_SELECT) & 0x10, 0);
	EXPECT_EQ(Status() & (ATA_STAT_BUSY | ATA_STAT_READY), ATA_STAT_READY);

	Set(ATA_R_CONTROL, 0x06); // SRST and nIEN... then only SRST: interrupts stay off
	Set(ATA_R_CONTROL, 0x04);
	dev9.irqcause = 0;
	Set(ATA_R_CMD, 0x00); // NOP aborts
	EXPECT_TRUE(Status() & ATA_STAT_ERR);
	EXPECT_FALSE(IrqRaised());
}

TEST_F(ATADisk, DeviceSelectMovesThePendingInterrupt)
{
	OpenImage(64);
	Set(ATA_R_CMD, 0xE1); // idle immediate: completes with an interrupt
	EXPECT_TRUE(IrqRaised());
	Set(ATA_R_SELECT, 0x50);
	EXPECT_FALSE(IrqRaised());
	Set(ATA_R_SELECT, 0x40);
	EXPECT_TRUE(IrqRaised());
	Reg(ATA_R_STATUS); // clears it
	EXPECT_FALSE(IrqRaised());
	Set(ATA_R_SELECT, 0x50);
	Set(ATA_R_SELECT, 0x40);
	EXPECT_FALSE(IrqRaised());
}

TEST_F(ATADisk, SectorCounts28And48)
{
	// An image just above the 28-bit capacity: the 48-bit commands are there.
	const uint64_t sectors = 0x10000000 + 0x100000;
	OpenImage(sectors);

	DmaDirection(false);
	Task28(0, 0);
	Set(ATA_R_CMD, 0xC8);
	EXPECT_EQ(DmaRead(256 * 512).size(), 256u * 512);
	EXPECT_EQ(Status() & (ATA_STAT_ERR | ATA_STAT_DRQ | ATA_STAT_BUSY), 0);
	EXPECT_EQ(dev9.fifo_bytes_write - dev9.fifo_bytes_read, 0);

	Task48(0x0FFFFFF0, 0);
	Set(ATA_R_CMD, 0x25);
	EXPECT_EQ(DmaRead(65536 * 512).size(), 65536u * 512);
	EXPECT_EQ(Status() & (ATA_STAT_ERR | ATA_STAT_DRQ | ATA_STAT_BUSY), 0);
	EXPECT_EQ(dev9.fifo_bytes_write - dev9.fifo_bytes_read, 0);
}

TEST_F(ATADisk, CommandsOf48BitsAreRefusedOnSmallImages)
{
	OpenImage(0x0FFFFFFF);
	for (const uint8_t cmd : {0x24, 0x25, 0x29, 0x35, 0x42, 0xEA})
	{
		SCOPED_TRACE(cmd);
		TestLogCapture log;
		Set(ATA_R_CMD, cmd);
		EXPECT_TRUE(log.Contains(fmt::format("DEV9: ATA: Unknown cmd {:x}\n", cmd)));
		EXPECT_EQ(Status() & (ATA_STAT_ERR | ATA_STAT_BUSY), ATA_STAT_ERR);
		EXPECT_EQ(Error(), ATA_ERR_ABORT);
	}
}

TEST_F(ATADisk, TransfersAtTheImageEnd)
{
	OpenImage(100);
	WriteSectors(96, Pattern(4 * 512, 3));
	ASSERT_TRUE(Flush());

	struct Case
	{
		uint32_t lba;
		uint32_t count;
		size_t bytes; // moved before the transfer ends
		bool error;
		uint64_t lba_after;
	};
	static constexpr Case cases[] = {
		{99, 1, 512, false, 99}, // the last sector
		{96, 4, 2048, false, 96}, // ending at the last sector
		{96, 8, 2048, true, 96 + 4 + 1}, // clipped to 4 sectors
		{100, 1, 0, true, 100}, // past the end: refused
		{5000, 1, 0, true, 5000},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.lba << "+" << c.count);
		Set(SPD_R_DBUF_STAT, 3);
		DmaDirection(false);
		Task28(c.lba, c.count);
		Set(ATA_R_CMD, 0xC8);
		const std::vector<uint8_t> data = DmaRead(c.bytes);
		EXPECT_EQ(data.size(), c.bytes);
		if (c.bytes)
		{
			EXPECT_EQ(data, FileBytes(ImagePath(), c.lba * 512ull, c.bytes));
		}
		EXPECT_EQ((Status() & ATA_STAT_ERR) != 0, c.error);
		EXPECT_EQ(Status() & (ATA_STAT_DRQ | ATA_STAT_BUSY), 0);
		EXPECT_EQ(Error(), c.error ? ATA_ERR_ID : 0);
		EXPECT_EQ(RegLBA28(), c.lba_after);
		EXPECT_FALSE(dev9.ata->m_dmaReady);
	}
}

TEST_F(ATADisk, SectorsRoundTripThroughTheFifo)
{
	OpenImage(2048);
	const std::vector<uint8_t> a = Pattern(40 * 512, 1); // several FIFOs
	const std::vector<uint8_t> b = Pattern(3 * 512, 99);
	WriteSectors(10, a);
	EXPECT_EQ(Status() & (ATA_STAT_BUSY | ATA_STAT_DRQ | ATA_STAT_ERR), 0) << "cached: done at once";
	WriteSectors(2000, b);
	ASSERT_TRUE(WaitNotBusy());

	EXPECT_EQ(ReadSectorsDma(10, 40), a);
	EXPECT_EQ(ReadSectorsDma(2000, 3), b);

	Task28(2000, 3);
	Set(ATA_R_CMD, 0x20);
	EXPECT_EQ(PioRead(3), b);
	EXPECT_EQ(Status() & (ATA_STAT_BUSY | ATA_STAT_DRQ | ATA_STAT_ERR), 0);

	DEV9close();
	EXPECT_EQ(FileBytes(ImagePath(), 10 * 512, a.size()), a);
	// The image as another program reads it.
	const std::string out = m_dir.File("dd.bin");
	ASSERT_EQ(std::system(("dd if=" + ImagePath() + " of=" + out + " bs=512 skip=2000 count=3 status=none").c_str()), 0);
	EXPECT_EQ(FileBytes(out, 0, 4096), b);
}

// A transfer belongs to the command that started it. Here a WRITE DMA of one sector (a count of 0
// at the last sector, clipped to the one left) is left waiting, a refused command follows, then a
// PIO read of 16 sectors; when the FIFO then offers the drive 2048 bytes, none of them may land in
// the first command's 512-byte buffer or anywhere on the disk.
TEST_F(ATADisk, ANewCommandEndsTheTransferOfTheOneBefore)
{
	OpenImage(16);
	Task28(15, 0);
	Set(ATA_R_CMD, 0xCA);
	ASSERT_TRUE(Status() & ATA_STAT_DRQ);
	ASSERT_TRUE(dev9.ata->m_dmaReady);

	Set(ATA_R_CMD, 0x25); // READ DMA EXT: refused on a small disk
	EXPECT_EQ(Error(), ATA_ERR_ABORT);
	EXPECT_EQ(Status() & ATA_STAT_DRQ, 0);
	EXPECT_FALSE(dev9.ata->m_dmaReady);

	Set(SPD_R_IF_CTRL, 0x44);
	uint8_t* at = iopMem + 0x10000;
	std::memset(at, 0x5A, 0x800);
	DEV9readDMA8Mem(reinterpret_cast<uint32_t*>(at), 0x1000);
	Task28(0, 0xFF);
	Set(ATA_R_CMD, 0x20); // READ SECTORS: clipped to the 16 sectors of the disk
	ASSERT_TRUE(Status() & ATA_STAT_DRQ);
	Set(SPD_R_XFR_CTRL, 0x81); // the FIFO, filled from IOP memory, offers its bytes to the drive
	EXPECT_FALSE(dev9.ata->m_dmaReady);

	// The read goes on as if nothing had happened, and a later write works.
	EXPECT_EQ(PioRead(16), std::vector<uint8_t>(16 * 512, 0));
	EXPECT_EQ(Status() & (ATA_STAT_DRQ | ATA_STAT_BUSY), 0);
	Set(SPD_R_DBUF_STAT, 3);
	const std::vector<uint8_t> data = Pattern(512, 9);
	WriteSectors(3, data);
	EXPECT_EQ(Status() & (ATA_STAT_DRQ | ATA_STAT_BUSY | ATA_STAT_ERR), 0);
	DEV9close();
	std::vector<uint8_t> expected(16 * 512, 0);
	std::copy(data.begin(), data.end(), expected.begin() + 3 * 512);
	EXPECT_EQ(FileBytes(ImagePath(), 0, 16 * 512), expected);
}

// Commands that move no data end a PIO read half-way: the data port has nothing more to give.
TEST_F(ATADisk, ACommandWithoutDataEndsAPioRead)
{
	OpenImage(64);
	const std::vector<uint8_t> data = Pattern(4 * 512, 1);
	WriteSectors(0, data);
	ASSERT_TRUE(WaitNotBusy());
	Task28(0, 4);
	Set(ATA_R_CMD, 0x20);
	EXPECT_EQ(PioRead(1), std::vector<uint8_t>(data.begin(), data.begin() + 512));
	Set(ATA_R_CMD, 0xE1); // IDLE IMMEDIATE
	EXPECT_EQ(Status() & (ATA_STAT_DRQ | ATA_STAT_BUSY | ATA_STAT_ERR), 0);
	EXPECT_EQ(Reg(ATA_R_DATA), 0xFF);

	// A DMA read after it reads its own sectors.
	EXPECT_EQ(ReadSectorsDma(2, 2), std::vector<uint8_t>(data.begin() + 2 * 512, data.end()));
}

TEST_F(ATADisk, PioMultipleInterruptsPerBlockGroup)
{
	OpenImage(64);
	const std::vector<uint8_t> data = Pattern(6 * 512, 5);
	WriteSectors(0, data);
	ASSERT_TRUE(WaitNotBusy());
	Set(ATA_R_NSECTOR, 2);
	Set(ATA_R_CMD, 0xC6); // two sectors per interrupt
	Reg(ATA_R_STATUS);

	Task28(0, 6);
	Set(ATA_R_CMD, 0xC4);
	std::vector<uint8_t> got;
	std::vector<bool> irq_before_block;
	for (int s = 0; s < 6; s++)
	{
		irq_before_block.push_back(IrqRaised());
		dev9.irqcause &= ~ATA_INTR_INTRQ;
		const std::vector<uint8_t> sector = PioRead(1);
		got.insert(got.end(), sector.begin(), sector.end());
	}
	EXPECT_EQ(got, data);
	EXPECT_EQ(irq_before_block, (std::vector<bool>{true, false, true, false, true, false}));
}

TEST_F(ATADisk, ClosingWritesEveryQueuedEntry)
{
	OpenImage(4096);
	std::vector<std::vector<uint8_t>> written;
	for (uint32_t i = 0; i < 24; i++)
	{
		written.push_back(Pattern(16 * 512, static_cast<uint8_t>(i)));
		WriteSectors(i * 100, written.back());
	}
	DEV9close();
	for (uint32_t i = 0; i < 24; i++)
		EXPECT_EQ(FileBytes(ImagePath(), i * 100 * 512ull, 16 * 512), written[i]) << i;
}

TEST_F(ATADisk, ReadsSeeQueuedWrites)
{
	OpenImage(256);
	WriteSectors(8, Pattern(8 * 512, 0x10));
	ASSERT_TRUE(Flush());
	// Two queued writes over sectors 10-13, the later one winning where they overlap.
	ATATestAccess::Queue(*dev9.ata, 10, std::vector<uint8_t>(3 * 512, 0xAA));
	ATATestAccess::Queue(*dev9.ata, 12, std::vector<uint8_t>(2 * 512, 0xBB));

	std::vector<uint8_t> expected = Pattern(8 * 512, 0x10);
	std::fill(expected.begin() + 2 * 512, expected.begin() + 4 * 512, 0xAA);
	std::fill(expected.begin() + 4 * 512, expected.begin() + 6 * 512, 0xBB);
	Task28(8, 8);
	Set(ATA_R_CMD, 0x20);
	EXPECT_EQ(PioRead(8), expected);
	EXPECT_EQ(ReadSectorsDma(8, 8), expected);
	EXPECT_EQ(FileBytes(ImagePath(), 8 * 512, 8 * 512), Pattern(8 * 512, 0x10)) << "still queued";

	DEV9close();
	EXPECT_EQ(FileBytes(ImagePath(), 8 * 512, 8 * 512), expected);
}

TEST_F(ATADisk, WriteCacheOffCompletesOnceTheDataIsInTheImage)
{
	OpenImage(256);
	Set(ATA_R_FEATURE, 0x82);
	Set(ATA_R_CMD, 0xEF);
	ASSERT_TRUE(WaitNotBusy());
	Reg(ATA_R_STATUS);

	const std::vector<uint8_t> data = Pattern(32 * 512, 0x42);
	dev9.irqcause = 0;
	WriteSectors(64, data);
	// The interrupt is the completion: when it is there, the image holds the data.
	for (int i = 0; i < 20000 && !IrqRaised(); i++)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
		DEV9async(1);
	}
	ASSERT_TRUE(IrqRaised());
	EXPECT_EQ(Status() & (ATA_STAT_BUSY | ATA_STAT_ERR), 0);
	EXPECT_EQ(FileBytes(ImagePath(), 64 * 512, data.size()), data);
}

TEST_F(ATADisk, IdentifyDataForSeveralSizes)
{
	struct Case
	{
		uint64_t sectors;
		bool lba48;
	};
	static constexpr Case cases[] = {
		{2048, false},
		{83886080, false}, // 40 GiB
		{0x0FFFFFFF, false}, // the largest 28-bit image
		{419430400, true}, // 200 GiB
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.sectors);
		DEV9close();
		OpenImage(c.sectors);
		const std::vector<uint16_t> w = Identify();
		EXPECT_EQ(Words(w, 60, 2), std::min<uint64_t>(c.sectors, 0x0FFFFFFF));
		EXPECT_EQ(w[83], c.lba48 ? 0x7400 : 0x7000);
		EXPECT_EQ(w[86], c.lba48 ? 0x3400 : 0x3000);
		EXPECT_EQ(Words(w, 100, 4), c.lba48 ? c.sectors : 0);
		EXPECT_EQ(w[1], std::min<uint64_t>(c.sectors, 16514064) / 1008);
		EXPECT_EQ(w[255] & 0xFF, 0xA5);
		uint8_t sum = 0;
		for (const uint16_t word : w)
			sum = static_cast<uint8_t>(sum + (word & 0xFF) + (word >> 8));
		EXPECT_EQ(sum, 0);

		const std::string report = Hdparm(w);
		// hdparm reads the strings with the bytes of each word swapped; the drive keeps them in
		// plain order.
		EXPECT_NE(report.find("Model Number:       OKVR-UED9VA-ATH-DD"), std::string::npos) << report;
		EXPECT_NE(report.find("Firmware Revision:  IFMR01 0"), std::string::npos) << report;
		EXPECT_EQ(NumberAfter(report, "LBA    user addressable sectors:"), std::min<uint64_t>(c.sectors, 0x0FFFFFFF)) << report;
		EXPECT_EQ(NumberAfter(report, "LBA48  user addressable sectors:"), c.lba48 ? c.sectors : 0) << report;
		EXPECT_EQ(report.find("48-bit Address feature set") != std::string::npos, c.lba48) << report;
		EXPECT_NE(report.find("*\tSMART feature set"), std::string::npos) << report;
		EXPECT_NE(report.find("*\tWrite cache"), std::string::npos) << report;
		EXPECT_NE(report.find("Checksum: correct"), std::string::npos) << report;
	}
}

TEST_F(ATADisk, TransferModesInTheIdentifyData)
{
	OpenImage(2048);
	struct Case
	{
		uint8_t mode;
		uint16_t word63;
		uint16_t word88;
		bool error;
	};
	static constexpr Case cases[] = {
		{0x22, 0x0407, 0x007F, false}, // multiword DMA 2
		{0x44, 0x0007, 0x107F, false}, // Ultra DMA 4
		{0x21, 0x0207, 0x007F, false},
		{0x0C, 0x0007, 0x007F, false}, // PIO 4: no DMA mode
		{0x30, 0x0007, 0x007F, true}, // unknown: refused, modes kept
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.mode);
		Set(ATA_R_FEATURE, 0x03);
		Set(ATA_R_NSECTOR, c.mode);
		Set(ATA_R_CMD, 0xEF);
		EXPECT_EQ((Status() & ATA_STAT_ERR) != 0, c.error);
		const std::vector<uint16_t> w = Identify();
		EXPECT_EQ(w[63], c.word63);
		EXPECT_EQ(w[88], c.word88);
	}
}

TEST_F(ATADisk, ZeroSectorsPerTrackLeavesNoCurrentGeometry)
{
	OpenImage(2048);
	Set(ATA_R_NSECTOR, 0);
	Set(ATA_R_SELECT, 0x43);
	Set(ATA_R_CMD, 0x91);
	const std::vector<uint16_t> w = Identify();
	EXPECT_EQ(w[54], 0);
	EXPECT_EQ(w[55], 0);
	EXPECT_EQ(w[56], 0);
	EXPECT_EQ(Words(w, 57, 2), 0u);

	Set(ATA_R_NSECTOR, 32);
	Set(ATA_R_SELECT, 0x47);
	Set(ATA_R_CMD, 0x91);
	const std::vector<uint16_t> g = Identify();
	EXPECT_EQ(g[54], 2048 / 8 / 32);
	EXPECT_EQ(g[55], 8);
	EXPECT_EQ(g[56], 32);
	EXPECT_EQ(Words(g, 57, 2), 2048u);
}

TEST_F(ATADisk, SmartReturnStatusAndRefusals)
{
	OpenImage(64);
	struct Case
	{
		uint8_t feature;
		uint8_t lcyl;
		uint8_t hcyl;
		bool aborted;
	};
	static constexpr Case cases[] = {
		{0xDA, 0x4F, 0xC2, false},
		{0xDA, 0x00, 0xC2, true},
		{0xDA, 0x4F, 0x00, true},
		{0xD0, 0x4F, 0xC2, true}, // read data: not there
		{0xD2, 0x4F, 0xC2, false}, // autosave with sector number 0
		{0xEE, 0x4F, 0xC2, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.feature);
		Set(ATA_R_FEATURE, c.feature);
		Set(ATA_R_SECTOR, 0);
		Set(ATA_R_LCYL, c.lcyl);
		Set(ATA_R_HCYL, c.hcyl);
		Set(ATA_R_CMD, 0xB0);
		EXPECT_EQ((Status() & ATA_STAT_ERR) != 0, c.aborted);
		EXPECT_EQ(Error(), c.aborted ? ATA_ERR_ABORT : 0);
		EXPECT_EQ(Reg(ATA_R_LCYL), c.lcyl);
		EXPECT_EQ(Reg(ATA_R_HCYL), c.hcyl);
	}
}

TEST_F(ATADisk, VendorCommandReturnsTheDriveIdentification)
{
	// A file of at most 512 bytes is the block (an empty one too); a longer one is not used.
	for (const size_t size : {size_t{300}, size_t{0}, size_t{512}, size_t{513}})
	{
		SCOPED_TRACE(size);
		std::vector<uint8_t> id(size);
		for (size_t i = 0; i < id.size(); i++)
			id[i] = static_cast<uint8_t>(i * 3 + 1);
		{
			std::ofstream out(m_dir.File("hdd.hddid"), std::ios::binary | std::ios::trunc);
			out.write(reinterpret_cast<const char*>(id.data()), static_cast<std::streamsize>(id.size()));
		}
		OpenImage(64);
		Set(ATA_R_FEATURE, 0xEC);
		Set(ATA_R_CMD, 0x8E);
		const std::vector<uint8_t> block = PioRead(1);
		if (size > 512)
		{
			EXPECT_NE(block, std::vector<uint8_t>(id.begin(), id.begin() + 512));
			EXPECT_NE(block, std::vector<uint8_t>(512, 0)) << "the built-in block names a maker";
			continue;
		}
		std::vector<uint8_t> expected = id;
		expected.resize(512, 0);
		EXPECT_EQ(block, expected);
	}

	Set(ATA_R_FEATURE, 0x20);
	Set(ATA_R_CMD, 0x8E);
	EXPECT_EQ(Error(), ATA_ERR_ABORT);
}

TEST_F(ATADisk, SparseZeroBlocksBecomeHoles)
{
	OpenImage(1024);
	// The file system's preferred I/O size is the block, and it punches holes (a punch past the end
	// changes nothing).
	uint64_t block = 0;
	{
		const int fd = open(ImagePath().c_str(), O_RDWR);
		ASSERT_GE(fd, 0);
		struct stat st;
		ASSERT_EQ(fstat(fd, &st), 0);
		block = static_cast<uint64_t>(st.st_blksize);
		const int punched =
			fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 1024 * 512, static_cast<off_t>(block));
		close(fd);
		ASSERT_EQ(punched, 0) << "the file system here has no holes";
	}
	ASSERT_EQ(block % 512, 0u);
	const uint32_t per_block = static_cast<uint32_t>(block / 512);

	// Blocks 1 and 2 get data, then all of block 1 and half of block 2 are written with zeros.
	WriteSectors(per_block, Pattern(2 * block, 7));
	WriteSectors(per_block, std::vector<uint8_t>(block, 0));
	WriteSectors(2 * per_block, std::vector<uint8_t>(block / 2, 0));
	DEV9close();

	const int fd = open(ImagePath().c_str(), O_RDONLY);
	ASSERT_GE(fd, 0);
	const off_t data = lseek(fd, static_cast<off_t>(block), SEEK_DATA);
	close(fd);
	EXPECT_EQ(data, static_cast<off_t>(2 * block)) << "block 1 is a hole, block 2 holds data";

	std::vector<uint8_t> expected = Pattern(2 * block, 7);
	std::fill(expected.begin(), expected.begin() + block + block / 2, 0);
	EXPECT_EQ(FileBytes(ImagePath(), block, 2 * block), expected);
}

TEST_F(ATADisk, ATruncatedImageGivesAnErrorAndTheDiskGoesOn)
{
	OpenImage(256);
	WriteSectors(0, Pattern(8 * 512, 9));
	ASSERT_TRUE(Flush());
	ASSERT_EQ(truncate(ImagePath().c_str(), 16 * 512), 0);

	for (const bool dma : {true, false})
	{
		SCOPED_TRACE(dma);
		TestLogCapture log;
		dev9.irqcause = 0;
		DmaDirection(false);
		Task28(100, 4);
		Set(ATA_R_CMD, dma ? 0xC8 : 0x20);
		EXPECT_TRUE(log.Contains("DEV9: ATA: File read error"));
		EXPECT_EQ(Status() & (ATA_STAT_ERR | ATA_STAT_BUSY | ATA_STAT_DRQ), ATA_STAT_ERR);
		EXPECT_EQ(Error(), ATA_ERR_ABORT);
		EXPECT_TRUE(IrqRaised());
		EXPECT_FALSE(dev9.ata->m_dmaReady);
	}
	EXPECT_EQ(ReadSectorsDma(0, 8), Pattern(8 * 512, 9));
	EXPECT_EQ(Status() & ATA_STAT_ERR, 0);
}

TEST_F(ATADisk, AWriteThatFailsIsReportedAndLaterWritesAreTried)
{
	OpenImage(512);
	const std::vector<uint8_t> data = Pattern(8 * 512, 0x55);

	// Writes past 64 KiB fail (EFBIG) while the file-size limit holds.
	struct rlimit saved;
	ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
	void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
	struct rlimit limit = saved;
	limit.rlim_cur = 64 * 1024;
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);

	TestLogCapture log;
	// Two cached writes queued before the write thread takes either (through the DMA path the first
	// could fail before the second command starts, which then reports it instead of the flush).
	ATATestAccess::Queue(*dev9.ata, 200, data); // past the limit: fails
	ATATestAccess::Queue(*dev9.ata, 16, data); // below the limit: still written
	Set(ATA_R_CMD, 0xE7); // flush: fails, since a write was lost; done once both were tried
	ASSERT_TRUE(WaitNotBusy());
	setrlimit(RLIMIT_FSIZE, &saved);
	std::signal(SIGXFSZ, old_handler);

	EXPECT_TRUE(log.Contains("DEV9: ATA: File write error"));
	EXPECT_EQ(Status() & ATA_STAT_ERR, ATA_STAT_ERR);
	EXPECT_EQ(Error(), ATA_ERR_ABORT);
	EXPECT_EQ(FileBytes(ImagePath(), 16 * 512, data.size()), data);

	// Reported once: the next command runs.
	Set(ATA_R_CMD, 0xE1);
	EXPECT_EQ(Status() & ATA_STAT_ERR, 0);
	EXPECT_EQ(ReadSectorsDma(16, 8), data);
	WriteSectors(200, data);
	DEV9close();
	EXPECT_EQ(FileBytes(ImagePath(), 200 * 512, data.size()), data);
}

TEST_F(ATADisk, ACachedWriteErrorFailsTheNextCommand)
{
	OpenImage(512);
	struct rlimit saved;
	ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
	void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
	struct rlimit limit = saved;
	limit.rlim_cur = 64 * 1024;
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
	WriteSectors(300, Pattern(4 * 512, 1));
	EXPECT_EQ(Status() & ATA_STAT_ERR, 0);
	ATATestAccess::Settle(*dev9.ata);
	setrlimit(RLIMIT_FSIZE, &saved);
	std::signal(SIGXFSZ, old_handler);

	dev9.irqcause = 0;
	Set(ATA_R_CMD, 0xE1);
	EXPECT_EQ(Status() & (ATA_STAT_ERR | ATA_STAT_BUSY), ATA_STAT_ERR);
	EXPECT_EQ(Error(), ATA_ERR_ABORT);
	EXPECT_TRUE(IrqRaised());
	Set(ATA_R_CMD, 0xE1);
	EXPECT_EQ(Status() & ATA_STAT_ERR, 0);
}
