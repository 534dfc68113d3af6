/*
 * Tests file-backed memory cards with real files in a temporary folder: creation, reads, writes,
 * erases, checksums, raw images, listing, and what happens when the host refuses a write. A
 * typical test prepares a file, names it in slot 0 with UseCard, calls FileMcd_EmuOpen, works on
 * the card by port and slot, and compares the bytes on disk after FileMcd_EmuClose. The close
 * matters because the checksum and the content of a raw image reach their file only then. Offsets
 * into an open PS2 card count pages of 528 bytes, 512 of data and 16 spare, while raw images hold
 * the 512 data bytes alone.
 */
#include "core/SIO/Memcard.h"
#include "core/SIO/MemcardSlots.h"

#include "McdHostWriteFailures.h"

#include "common/Console.h"
#include "core/Config.h"
#include "core/EmuFolders.h"
#include "core/PageEcc.h"
#include "core/VMHooks.h"
#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"
#include "tests/support/TestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace MemcardTests
{
	// 16384 pages of 528 bytes, 8650752 in all, so the spare areas are included.
	constexpr uint32_t CARD_8MB = 0x840000;

	// A MiB a read: the cards are megabytes, which a byte-wise stream iterator takes seconds over in
	// the sanitized tree. A missing file reads as empty.
	std::vector<uint8_t> ReadFile(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		std::vector<uint8_t> bytes;
		// In pieces until the end: files of /proc state no size.
		for (size_t got = 0; in; got = bytes.size())
		{
			bytes.resize(got + (1 << 20));
			in.read(reinterpret_cast<char*>(bytes.data() + got), 1 << 20);
			// Cuts the buffer back to what was really read. The short read at the end of the file
			// also puts the stream in a failed state, which ends the loop.
			bytes.resize(got + static_cast<size_t>(in.gcount()));
		}
		return bytes;
	}

	void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
	{
		// The stream is a temporary, closed at the end of this statement, so the bytes are in the
		// file before the caller opens it or sets its time.
		std::ofstream(path, std::ios::binary | std::ios::trunc)
			.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
	}

	// The ECC worked out bit by bit: the column parities from the bit positions, the line parities
	// from the byte index of every byte with odd parity.
	void ModelECC(const uint8_t* d, uint8_t* ecc)
	{
		// These seeds are the result for a quarter of zeros. With the byte 0x01 at index 5, col is
		// 0x07, so c becomes 0x77 ^ 0x07 = 0x70, p0 becomes 0x7F ^ 0xFA = 0x85 and p1 becomes 0x7F
		// ^ 0x05 = 0x7A.
		uint8_t c = 0x77, p0 = 0x7F, p1 = 0x7F;
		for (uint32_t i = 0; i < 128; i++)
		{
			uint32_t ones = 0;
			// Each set bit flips three of the six column parities, one from each pair. Bit 0 gives
			// 0x01 ^ 0x02 ^ 0x04 = 0x07, and bit 7 gives 0x10 ^ 0x20 ^ 0x40 = 0x70.
			uint8_t col = 0;
			for (uint32_t bit = 0; bit < 8; bit++)
			{
				const uint32_t v = (d[i] >> bit) & 1;
				ones += v;
				if (bit % 2 == 0)
					col ^= v << 0; // even bits: 0x55
				else
					col ^= v << 4; // odd bits: 0xAA
				if ((bit & 2) == 0)
					col ^= v << 1; // 0x33
				else
					col ^= v << 5; // 0xCC
				if (bit < 4)
					col ^= v << 2; // 0x0F
				else
					col ^= v << 6; // 0xF0
			}
			c ^= col;
			if (ones % 2)
			{
				// 255 - i is i with all eight bits inverted, so bit 7 of p0 flips with each odd
				// byte. Bit 7 of p1 never changes, because i is at most 127.
				p0 ^= static_cast<uint8_t>(255 - i);
				p1 ^= static_cast<uint8_t>(i);
			}
		}
		ecc[0] = c;
		ecc[1] = p0;
		ecc[2] = p1;
	}

	// Gives each test an empty card folder and eight disabled file slots with their default names,
	// so that only what a test enables can open. The configuration is global, so it is saved
	// before it is changed and put back in TearDown. The folder is a member, so it outlives
	// TearDown and the cards can still be written while they close.
	class MemcardTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			ASSERT_TRUE(m_dir.IsValid());
			m_saved_folder = EmuFolders::MemoryCards;
			m_saved_cards = EmuConfig.Mcd;
			m_saved_pad = EmuConfig.Pad;
			EmuFolders::MemoryCards = m_dir.Path().string();
			for (uint32_t i = 0; i < FileMcd::NUM_SLOTS; i++)
			{
				EmuConfig.Mcd[i].Filename = FileMcd_GetDefaultName(i);
				EmuConfig.Mcd[i].Enabled = false;
				EmuConfig.Mcd[i].Type = MemoryCardType::File;
			}
			// The list is shared by the tests of the process; errors left by an earlier one would
			// break the checks for an empty list.
			TestHost::g_reported_errors.clear();
		}

		void TearDown() override
		{
			FileMcd_EmuClose();
			EmuFolders::MemoryCards = m_saved_folder;
			EmuConfig.Mcd = m_saved_cards;
			EmuConfig.Pad = m_saved_pad;
		}

		// Only slot 0 holds a card, with this name.
		void UseCard(const std::string& name)
		{
			// Has to come before FileMcd_EmuOpen to count. The other slots keep their settings, so
			// a test may enable slot 1 beside this one.
			EmuConfig.Mcd[0].Filename = name;
			EmuConfig.Mcd[0].Enabled = true;
		}

		std::string CardPath(const std::string& name) const { return m_dir.File(name); }

		TestTempDir m_dir{"memcard"};
		std::string m_saved_folder;
		std::array<KorvuConfig::MemoryCardOptions, FileMcd::NUM_SLOTS> m_saved_cards;
		KorvuConfig::PadOptions m_saved_pad;
	};

	TEST(MemcardECC, AllOnesQuarterAndRandomQuartersMatchTheBitModel)
	{
		uint8_t quarter[128];
		uint8_t ecc[3];
		// Each 0xFF byte has an even number of set bits, so the line parities keep their seeds,
		// and the column values of the 128 equal bytes cancel in pairs. The result is the same as
		// for a quarter of zeros.
		std::memset(quarter, 0xFF, sizeof(quarter));
		CalculatePageEcc(quarter, ecc, PageEccLineParity::FullByte);
		EXPECT_EQ(ecc[0], 0x77);
		EXPECT_EQ(ecc[1], 0x7F);
		EXPECT_EQ(ecc[2], 0x7F);

		// A fixed seed, so a failing round fails again with the same bytes.
		std::mt19937 rng(1234);
		for (int round = 0; round < 200; round++)
		{
			for (uint8_t& b : quarter)
				b = static_cast<uint8_t>(rng());
			// Some rounds with a single odd byte, so that each line-parity step is seen alone.
			if (round % 10 == 0)
			{
				std::memset(quarter, 0, sizeof(quarter));
				// Moves through byte and bit positions together: round 130 sets bit 2 of byte 2.
				quarter[round % 128] = static_cast<uint8_t>(1u << (round % 8));
			}
			uint8_t model[3];
			CalculatePageEcc(quarter, ecc, PageEccLineParity::FullByte);
			ModelECC(quarter, model);
			ASSERT_EQ(std::vector<uint8_t>(ecc, ecc + 3), std::vector<uint8_t>(model, model + 3)) << "round " << round;
		}
	}

	// Each PS2 size counts with or without the spare areas: 16384 pages are 0x800000 bytes at 512
	// a page and 0x840000 at 528. A size has to match exactly, so one byte more than a PS1 card is
	// already unknown.
	TEST(MemcardFormat, FileKindsFollowTheSizeAndTheFormatText)
	{
		const std::pair<int64_t, MemoryCardFileType> kinds[] = {
			{0x800000, MemoryCardFileType::PS2_8MB}, {0x840000, MemoryCardFileType::PS2_8MB},
			{0x1000000, MemoryCardFileType::PS2_16MB}, {0x1080000, MemoryCardFileType::PS2_16MB},
			{0x2000000, MemoryCardFileType::PS2_32MB}, {0x2100000, MemoryCardFileType::PS2_32MB},
			{0x4000000, MemoryCardFileType::PS2_64MB}, {0x4200000, MemoryCardFileType::PS2_64MB},
			{0x20000, MemoryCardFileType::PS1}, {0x20001, MemoryCardFileType::Unknown},
			{0, MemoryCardFileType::Unknown}, {0x841000, MemoryCardFileType::Unknown},
		};
		for (const auto& [size, kind] : kinds)
			EXPECT_EQ(FileMcd_GetFileTypeFromSize(size), kind) << size;

		const std::string full = "Sony PS2 Memory Card Format 1.2.0.0";
		EXPECT_TRUE(FileMcd_IsFormatted(reinterpret_cast<const uint8_t*>(full.data()), full.size()));
		// The text up to "Format" is 27 characters long, so 26 bytes lack its last letter. The
		// version after it is not needed.
		EXPECT_FALSE(FileMcd_IsFormatted(reinterpret_cast<const uint8_t*>(full.data()), 26));
		EXPECT_TRUE(FileMcd_IsFormatted(reinterpret_cast<const uint8_t*>("MC"), 2));
		EXPECT_FALSE(FileMcd_IsFormatted(reinterpret_cast<const uint8_t*>("M"), 1));
		const uint8_t blank[32] = {0xFF, 0xFF};
		EXPECT_FALSE(FileMcd_IsFormatted(blank, sizeof(blank)));
	}

	TEST_F(MemcardTest, AMissingCardIsCreatedBlankAtOpenAndReportedUnformatted)
	{
		UseCard("Mcd001.ps2");
		TestLogCapture log;
		FileMcd_EmuOpen();

		const std::vector<uint8_t> bytes = ReadFile(CardPath("Mcd001.ps2"));
		// Has to stop the test on a wrong size, because the all_of check below would also pass for
		// an empty file.
		ASSERT_EQ(bytes.size(), 8650752u);
		EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; }));
		EXPECT_TRUE(log.Contains("(FileMcd) Creating new 8MB memory card: " + CardPath("Mcd001.ps2")));
		EXPECT_TRUE(log.Contains("McdSlot 0 [File]: Mcd001.ps2 [8 MB, UNFORMATTED]"));
		EXPECT_TRUE(log.Contains("McdSlot 1 [File]: [disabled/empty filename]"));
		EXPECT_FALSE(std::filesystem::exists(CardPath("Mcd002.ps2")));

		EXPECT_TRUE(FileMcd_IsPresent(0, 0));
		EXPECT_FALSE(FileMcd_IsPresent(1, 0));
		EXPECT_FALSE(FileMcd_IsPSX(0, 0));

		MemoryCardSizeInfo info;
		FileMcd_GetSizeInfo(0, 0, &info);
		EXPECT_EQ(info.SectorSize, 512);
		EXPECT_EQ(info.EraseBlockSizeInSectors, 16);
		EXPECT_EQ(info.McdSizeInSectors, 16384u);
		// Folds the bytes of the three sizes above: 512 and 16 give 0x02 ^ 0x10 = 0x12, and 16384
		// is 0x4000, which adds 0x00 and 0x40. The result is 0x52.
		EXPECT_EQ(info.Xor, 0x12 ^ 0x00 ^ 0x40);
	}

	TEST_F(MemcardTest, WithoutAMemoryCardFolderOnlyFullPathsAreOpened)
	{
		EmuFolders::MemoryCards.clear();
		UseCard("Mcd001.ps2");
		EmuConfig.Mcd[1].Filename = CardPath("Full.ps2");
		EmuConfig.Mcd[1].Enabled = true;
		FileMcd_EmuOpen();
		EXPECT_FALSE(FileMcd_IsPresent(0, 0));
		// A relative path, so this looks in the working directory, where a bare name would land if
		// it were opened without a folder.
		EXPECT_FALSE(std::filesystem::exists("Mcd001.ps2"));
		EXPECT_TRUE(FileMcd_IsPresent(1, 0));
		EXPECT_TRUE(std::filesystem::exists(CardPath("Full.ps2")));
	}

	TEST_F(MemcardTest, MultitapSlotsOpenOnlyWithTheirPortsMultitap)
	{
		EmuConfig.Mcd[2].Enabled = true; // port 0, multitap slot 1
		EmuConfig.Mcd[5].Enabled = true; // port 1, multitap slot 1
		// Both slots are enabled above, so the multitap setting of the port is all that tells them
		// apart.
		EmuConfig.Pad.MultitapPort1 = true;
		EmuConfig.Pad.MultitapPort2 = false;
		FileMcd_EmuOpen();
		EXPECT_TRUE(FileMcd_IsPresent(0, 1));
		EXPECT_FALSE(FileMcd_IsPresent(1, 1));
		EXPECT_TRUE(std::filesystem::exists(CardPath("Mcd-Multitap1-Slot02.ps2")));
		EXPECT_FALSE(std::filesystem::exists(CardPath("Mcd-Multitap2-Slot02.ps2")));
	}

	// A write is ANDed into what the card holds, so the second one gives 0x0F & 0xFF = 0x0F, 0xF0
	// & 0xF0 = 0xF0, 0x00 & 0xFF = 0x00 and 0x3C & 0x0C = 0x0C. Only an erase sets bits again.
	TEST_F(MemcardTest, WritesOnlyClearBitsAndWarnOnUnclearedData)
	{
		UseCard("Mcd001.ps2");
		FileMcd_EmuOpen();

		const uint32_t offset = 5 * 528;
		const uint8_t first[4] = {0x0F, 0xF0, 0x00, 0x3C};
		ASSERT_TRUE(FileMcd_Save(0, 0, first, offset, 4));

		// Opened after the first write, so only warnings about the second one are counted.
		TestLogCapture log;
		const uint8_t second[4] = {0xFF, 0xF0, 0xFF, 0x0C};
		ASSERT_TRUE(FileMcd_Save(0, 0, second, offset, 4));

		uint8_t back[4];
		ASSERT_TRUE(FileMcd_Read(0, 0, back, offset, 4));
		EXPECT_EQ(std::vector<uint8_t>(back, back + 4), (std::vector<uint8_t>{0x0F, 0xF0, 0x00, 0x0C}));

		// Bytes 0 and 2 set bits that are clear: one warning each.
		const std::string text = log.Text();
		// The warning gives the offset of the write in hex, 5 * 528 = 2640 = 0xA50, and not that
		// of the single byte. Both warnings therefore read the same and have to be counted.
		const std::string warning = "(FileMcd) Warning: writing to uncleared data. (0) [00000A50]";
		size_t count = 0;
		for (size_t pos = text.find(warning); pos != std::string::npos; pos = text.find(warning, pos + 1))
			count++;
		EXPECT_EQ(count, 2u);

		// An erase brings the block back to 0xFF.
		ASSERT_TRUE(FileMcd_EraseBlock(0, 0, 0));
		// The block erased at offset 0 is 16 pages, 8448 bytes long, so it takes in page 5.
		ASSERT_TRUE(FileMcd_Read(0, 0, back, offset, 4));
		EXPECT_EQ(std::vector<uint8_t>(back, back + 4), (std::vector<uint8_t>(4, 0xFF)));
	}

	TEST_F(MemcardTest, TheChecksumTakesWholeWordsAndReachesTheFileAtClose)
	{
		UseCard("Mcd001.ps2");
		FileMcd_EmuOpen();
		// A blank card's checksum is the eight 0xFF bytes at the start of page 1.
		const uint64_t start = FileMcd_GetCRC(0, 0);
		EXPECT_EQ(start, ~0ull);

		// Half a word: the bytes are stored, but the checksum stays as it was.
		const uint8_t four[4] = {0x01, 0x02, 0x03, 0x04};
		ASSERT_TRUE(FileMcd_Save(0, 0, four, 100 * 528, 4));
		EXPECT_EQ(FileMcd_GetCRC(0, 0), start);

		uint8_t sixteen[16];
		for (uint32_t i = 0; i < 16; i++)
			sixteen[i] = static_cast<uint8_t>(0x10 + i);
		ASSERT_TRUE(FileMcd_Save(0, 0, sixteen, 200 * 528, 16));
		// The sum is the XOR of 64-bit words, so the sixteen bytes count as two of them. They are
		// copied with memcpy because the array need not be aligned for a uint64_t.
		uint64_t w0, w1;
		std::memcpy(&w0, sixteen, 8);
		std::memcpy(&w1, sixteen + 8, 8);
		const uint64_t expected = start ^ w0 ^ w1;
		EXPECT_EQ(FileMcd_GetCRC(0, 0), expected);

		TestLogCapture log;
		const uint8_t chk[8] = {};
		ASSERT_TRUE(FileMcd_Save(0, 0, chk, 528, 8));
		EXPECT_TRUE(log.Contains("(FileMcd) Warning: checksum sector overwritten. (0)"));
		// Taken after the write to the checksum's own place, so that it is the value the card
		// holds when it closes.
		const uint64_t after = FileMcd_GetCRC(0, 0);

		FileMcd_EmuClose();
		const std::vector<uint8_t> bytes = ReadFile(CardPath("Mcd001.ps2"));
		uint64_t stored;
		std::memcpy(&stored, &bytes[528], 8);
		EXPECT_EQ(stored, after);

		// The card is opened again to show that the sum is carried over in the file and does not
		// start afresh.
		FileMcd_EmuOpen();
		EXPECT_EQ(FileMcd_GetCRC(0, 0), after);
	}

	// Neither slot has a card, and the difference lies in the type. Slot 0 is a disabled file
	// slot, which accepts calls and ignores them; slot 1 has the Empty type, whose calls fail.
	TEST_F(MemcardTest, DisabledAndEmptySlotsAnswerAsTheirTypeSays)
	{
		EmuConfig.Mcd[1].Type = MemoryCardType::Empty;
		FileMcd_EmuOpen();

		TestLogCapture log(Console::LogLevel::Verbose);
		uint8_t buf[8];
		// Filled with another value first, so that the zeros below are known to come from the
		// read.
		std::memset(buf, 0xAA, sizeof(buf));
		// A file slot without a card: zeros, and writes and erases accepted.
		EXPECT_TRUE(FileMcd_Read(0, 0, buf, 0, 8));
		EXPECT_EQ(std::vector<uint8_t>(buf, buf + 8), std::vector<uint8_t>(8, 0));
		EXPECT_TRUE(FileMcd_Save(0, 0, buf, 0, 8));
		EXPECT_TRUE(FileMcd_EraseBlock(0, 0, 0));
		EXPECT_EQ(FileMcd_GetCRC(0, 0), 0u);
		EXPECT_TRUE(log.Contains("(FileMcd) Ignoring attempted read from disabled slot."));
		EXPECT_TRUE(log.Contains("(FileMcd) Ignoring attempted save/write to disabled slot."));
		EXPECT_TRUE(log.Contains("MemoryCard: Ignoring erase for disabled slot."));

		// An empty slot refuses everything and leaves the size record alone.
		EXPECT_FALSE(FileMcd_Read(1, 0, buf, 0, 8));
		EXPECT_FALSE(FileMcd_Save(1, 0, buf, 0, 8));
		EXPECT_FALSE(FileMcd_EraseBlock(1, 0, 0));
		MemoryCardSizeInfo info;
		// A marker value: if the call filled in the record, 77 would be gone.
		info.McdSizeInSectors = 77;
		FileMcd_GetSizeInfo(1, 0, &info);
		EXPECT_EQ(info.McdSizeInSectors, 77u);
		EXPECT_EQ(FileMcd_ReIndex(0, 0, "SLUS-00000"), -1);
	}

	TEST_F(MemcardTest, AReadBeyondTheEndOfAShortCardFails)
	{
		// A damaged card, cut short: it opens, and reads past its end fail instead of giving
		// invented data.
		std::vector<uint8_t> cut(3 * 528, 0xFF);
		WriteFile(CardPath("Short.ps2"), cut);
		UseCard("Short.ps2");
		FileMcd_EmuOpen();
		ASSERT_TRUE(FileMcd_IsPresent(0, 0));

		MemoryCardSizeInfo info;
		FileMcd_GetSizeInfo(0, 0, &info);
		// The size comes from the file, 1584 / 528 = 3 pages. The read of page 2 ends at 1056 +
		// 512 = 1568 and fits, while page 3 would start right at the end.
		EXPECT_EQ(info.McdSizeInSectors, 3u);
		uint8_t buf[512];
		EXPECT_TRUE(FileMcd_Read(0, 0, buf, 2 * 528, 512));
		EXPECT_FALSE(FileMcd_Read(0, 0, buf, 3 * 528, 512));
	}

	TEST_F(MemcardTest, AccessesPastTheCardAreRefusedAndLeaveTheFile)
	{
		// An 8 MB card and a PS1 card: reads past the end give zeros, writes and erases there
		// neither grow the file nor land anywhere else in it.
		ASSERT_TRUE(FileMcd_CreateNewCard("ps1.mcd", MemoryCardType::File, MemoryCardFileType::PS1));
		EmuConfig.Mcd[1].Filename = "ps1.mcd";
		EmuConfig.Mcd[1].Enabled = true;
		UseCard("Big.ps2");
		FileMcd_EmuOpen();
		const std::pair<uint32_t, uint64_t> cards[] = {{0, CARD_8MB}, {1, 0x20000}};
		for (const auto& [port, size] : cards)
		{
			SCOPED_TRACE(port);
			const std::string path = CardPath(port == 0 ? "Big.ps2" : "ps1.mcd");
			const std::vector<uint8_t> before = ReadFile(path);
			ASSERT_EQ(before.size(), size);
			// The first offset is just past the end, and the second leaves four of the eight bytes
			// inside. Cut to 32 bits, 2^32 + 128 would land at 128, inside both cards. The last is
			// 2^64 - 3, where adding 8 wraps round to 5, so a check on offset + size alone would
			// let it pass.
			const uint64_t offsets[] = {size, size - 4, size + 0x1000, (1ull << 32) + 128, ~0ull - 2};
			for (const uint64_t offset : offsets)
			{
				SCOPED_TRACE(offset);
				TestLogCapture log;
				uint8_t buf[8];
				std::memset(buf, 0xAA, sizeof(buf));
				// A refused read still fills the buffer, so the caller gets zeros and not its old
				// bytes.
				EXPECT_FALSE(FileMcd_Read(port, 0, buf, offset, 8));
				EXPECT_EQ(std::vector<uint8_t>(buf, buf + 8), std::vector<uint8_t>(8, 0));
				const uint8_t zeros[8] = {};
				EXPECT_FALSE(FileMcd_Save(port, 0, zeros, offset, 8));
				EXPECT_FALSE(FileMcd_EraseBlock(port, 0, offset));
				EXPECT_TRUE(log.Contains("(FileMcd) Refusing to read 8 bytes"));
				EXPECT_TRUE(log.Contains("(FileMcd) Refusing to write 8 bytes"));
				// An erase covers 16 * 528 = 8448 bytes whatever the card, so the PS1 card gives
				// the same text.
				EXPECT_TRUE(log.Contains("(FileMcd) Refusing to erase 8448 bytes"));
			}
			EXPECT_EQ(ReadFile(path), before);
		}
		EXPECT_TRUE(TestHost::g_reported_errors.empty());
	}

	// The same seed gives the same bytes, so a test can tell two images apart by their seeds
	// alone.
	std::vector<uint8_t> PatternImage(size_t size, uint32_t seed)
	{
		std::vector<uint8_t> image(size);
		std::mt19937 rng(seed);
		for (uint8_t& b : image)
			b = static_cast<uint8_t>(rng());
		return image;
	}

	TEST_F(MemcardTest, ARawImageIsConvertedWhileOpenAndWrittenBackAtClose)
	{
		// The image holds random bytes, so a page or quarter written to the wrong place shows up
		// in the comparisons.
		const std::vector<uint8_t> image = PatternImage(0x800000, 7);
		WriteFile(CardPath("card.bin"), image);
		UseCard("card.bin");
		FileMcd_EmuOpen();

		const std::vector<uint8_t> card = ReadFile(CardPath("card.binx"));
		ASSERT_EQ(card.size(), 16384u * 528);
		for (uint32_t page : {0u, 1u, 9999u, 16383u})
		{
			const uint8_t* p = &card[page * 528];
			ASSERT_EQ(std::memcmp(p, &image[page * 512], 512), 0) << page;
			// The spare area holds one 3-byte ECC for each 128-byte quarter, at 512, 515, 518 and
			// 521. The four bytes from 524 on stay zero.
			for (uint32_t q = 0; q < 4; q++)
			{
				uint8_t model[3];
				ModelECC(&image[page * 512 + q * 128], model);
				EXPECT_EQ(std::memcmp(p + 512 + q * 3, model, 3), 0) << page << " " << q;
			}
			EXPECT_EQ(std::vector<uint8_t>(p + 524, p + 528), std::vector<uint8_t>(4, 0));
		}

		// An unchanged card goes back byte for byte.
		FileMcd_EmuClose();
		// This includes the start of page 1, so a raw image does not receive the checksum that
		// other PS2 cards store there at close.
		EXPECT_EQ(ReadFile(CardPath("card.bin")), image);
		EXPECT_FALSE(std::filesystem::exists(CardPath("card.binx")));

		// A write reaches the image at close, at the page's data offset.
		FileMcd_EmuOpen();
		// Without the erase the data would be ANDed with the random bytes of the image. Offset 16
		// * 528 starts the second block, which holds page 17.
		ASSERT_TRUE(FileMcd_EraseBlock(0, 0, 16 * 528));
		const uint8_t data[4] = {1, 2, 3, 4};
		ASSERT_TRUE(FileMcd_Save(0, 0, data, 17 * 528 + 10, 4));
		FileMcd_EmuClose();
		const std::vector<uint8_t> back = ReadFile(CardPath("card.bin"));
		ASSERT_EQ(back.size(), image.size());
		// The same byte has two offsets: 17 * 528 + 10 = 8986 in the open card and 17 * 512 + 10 =
		// 8714 in the image.
		EXPECT_EQ(std::memcmp(&back[17 * 512 + 10], data, 4), 0);
		EXPECT_EQ(back[17 * 512 + 9], 0xFF);
		// The first block, pages 0 to 15, was neither erased nor written, so the image keeps its
		// bytes there.
		EXPECT_EQ(std::memcmp(back.data(), image.data(), 16 * 512), 0);
	}

	TEST_F(MemcardTest, AMissingRawImageIsCreatedAsAnEightMegabyteImage)
	{
		UseCard("new.bin");
		FileMcd_EmuOpen();
		ASSERT_TRUE(FileMcd_IsPresent(0, 0));
		EXPECT_EQ(std::filesystem::file_size(CardPath("new.binx")), 8650752u);
		MemoryCardSizeInfo info;
		FileMcd_GetSizeInfo(0, 0, &info);
		EXPECT_EQ(info.McdSizeInSectors, 16384u);
		FileMcd_EmuClose();
		// The image holds the same 16384 pages without their spare areas, 16384 * 512 = 0x800000
		// bytes.
		EXPECT_EQ(std::filesystem::file_size(CardPath("new.bin")), 0x800000u);
		EXPECT_FALSE(std::filesystem::exists(CardPath("new.binx")));
	}

	TEST_F(MemcardTest, ALeftoverConvertedCardIsTakenAsTheNewerContent)
	{
		// A run that ended without closing the cards left card.mc2x, newer than card.mc2.
		const std::vector<uint8_t> stale = PatternImage(0x800000, 1);
		const std::vector<uint8_t> newer = PatternImage(0x800000, 2);
		WriteFile(CardPath("card.mc2"), stale);
		std::vector<uint8_t> leftover;
		for (size_t page = 0; page < newer.size() / 512; page++)
		{
			leftover.insert(leftover.end(), newer.begin() + page * 512, newer.begin() + (page + 1) * 512);
			// The spare areas are left at zero on purpose: the ECCs found after opening must then
			// come from a new conversion.
			leftover.resize(leftover.size() + 16, 0);
		}
		WriteFile(CardPath("card.mc2x"), leftover);
		// Both files were written moments apart and could carry the same time, so the order is set
		// outright.
		std::filesystem::last_write_time(CardPath("card.mc2x"),
			std::filesystem::last_write_time(CardPath("card.mc2")) + std::chrono::seconds(1));
		UseCard("card.mc2");

		FileMcd_EmuOpen();
		uint8_t back[512];
		ASSERT_TRUE(FileMcd_Read(0, 0, back, 40 * 528, 512));
		EXPECT_EQ(std::memcmp(back, &newer[40 * 512], 512), 0);
		// The card was converted afresh: its spare areas hold the ECCs again.
		const std::vector<uint8_t> card = ReadFile(CardPath("card.mc2x"));
		uint8_t model[3];
		ModelECC(&newer[0], model);
		EXPECT_EQ(std::memcmp(&card[512], model, 3), 0);
		FileMcd_EmuClose();

		EXPECT_EQ(ReadFile(CardPath("card.mc2")), newer);
		EXPECT_FALSE(std::filesystem::exists(CardPath("card.mc2x")));
		EXPECT_FALSE(std::filesystem::exists(CardPath("card.mc2.tmp")));
		EXPECT_FALSE(std::filesystem::exists(CardPath("card.mc2x.tmp")));
	}

	// The card file of a raw image: each 512-byte page followed by 16 spare bytes.
	std::vector<uint8_t> ConvertedCard(const std::vector<uint8_t>& image)
	{
		std::vector<uint8_t> card;
		for (size_t page = 0; page < image.size() / 512; page++)
		{
			card.insert(card.end(), image.begin() + page * 512, image.begin() + (page + 1) * 512);
			card.resize(card.size() + 16, 0);
		}
		return card;
	}

	// A card file left beside a raw image is taken back only when it is a whole card of the image's
	// size and newer than the image; otherwise the image stays as it is and the leftover is moved
	// aside whole. Either way the log and the screen say so.
	TEST_F(MemcardTest, ALeftoverCardFileReplacesTheImageOnlyWhenWholeAndNewer)
	{
		// 64 pages are enough, since the check below reads page 40.
		constexpr size_t IMAGE = 64 * 512;
		const std::vector<uint8_t> image = PatternImage(IMAGE, 11);
		const std::vector<uint8_t> other = PatternImage(IMAGE, 12);
		struct Case
		{
			const char* name;
			bool image_present;
			std::vector<uint8_t> leftover;
			int age_seconds; // of the leftover against the image: negative is older
			bool taken;
			const char* note;
		};
		// The size cases are all newer than the image, so only their size can rule them out. In
		// pages, the larger one has 128 and the smaller one 32 against the 64 of the image.
		const Case cases[] = {
			{"short", true, std::vector<uint8_t>(100, 0x5A), 10, false, "was not a whole card"},
			{"whole pages, larger", true, ConvertedCard(PatternImage(IMAGE * 2, 13)), 10, false, "was not a whole card"},
			// Taken, it would leave the card half as large as it was.
			{"whole pages, smaller", true, ConvertedCard(PatternImage(IMAGE / 2, 14)), 10, false, "was not a whole card"},
			{"whole but stale", true, ConvertedCard(other), -10, false, "was older than the card"},
			{"whole and newer", true, ConvertedCard(other), 10, true, "was restored from 'card.binx'"},
			{"no image left", false, ConvertedCard(other), 0, true, "was restored from 'card.binx'"},
		};
		TestHost::InstallOSDCapture();
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			// Clears what the case before left behind. An old .old file would spoil the check that
			// a leftover which was taken leaves none.
			std::filesystem::remove(CardPath("card.bin"));
			std::filesystem::remove(CardPath("card.binx.old"));
			if (c.image_present)
				WriteFile(CardPath("card.bin"), image);
			WriteFile(CardPath("card.binx"), c.leftover);
			if (c.image_present)
			{
				std::filesystem::last_write_time(CardPath("card.binx"),
					std::filesystem::last_write_time(CardPath("card.bin")) + std::chrono::seconds(c.age_seconds));
			}
			UseCard("card.bin");
			// The captured messages are not emptied between cases, so each case counts from here
			// and expects exactly one more.
			const size_t notes_before = TestHost::GetAddedMessages().size();

			TestLogCapture log;
			FileMcd_EmuOpen();
			ASSERT_TRUE(FileMcd_IsPresent(0, 0));
			const std::vector<uint8_t>& expected = c.taken ? other : image;
			uint8_t back[512];
			ASSERT_TRUE(FileMcd_Read(0, 0, back, 40 * 528, 512));
			EXPECT_EQ(std::memcmp(back, &expected[40 * 512], 512), 0);
			EXPECT_TRUE(log.Contains(c.note)) << log.Text();
			const std::vector<TestHost::OSDMessage> notes = TestHost::GetAddedMessages();
			ASSERT_EQ(notes.size(), notes_before + 1);
			EXPECT_EQ(notes.back().key, "MemoryCardRecovery0");
			EXPECT_NE(notes.back().text.find(c.note), std::string::npos) << notes.back().text;
			FileMcd_EmuClose();

			EXPECT_EQ(ReadFile(CardPath("card.bin")), expected);
			EXPECT_FALSE(std::filesystem::exists(CardPath("card.binx")));
			// A leftover that was not taken is kept whole beside the card.
			if (c.taken)
				EXPECT_FALSE(std::filesystem::exists(CardPath("card.binx.old")));
			else
				EXPECT_EQ(ReadFile(CardPath("card.binx.old")), c.leftover);
		}
	}

	// A card file too short to hold the checksum is not grown at close by a checksum nothing wrote.
	TEST_F(MemcardTest, AFileTooShortForTheChecksumIsNotGrownAtClose)
	{
		// The checksum takes bytes 528 to 535, so a file needs 536 bytes to hold it. The size 535
		// is one byte short, and 528 ends just where the checksum would begin.
		for (const size_t size : {size_t{100}, size_t{528}, size_t{535}})
		{
			SCOPED_TRACE(size);
			const std::vector<uint8_t> bytes = PatternImage(size, 5);
			WriteFile(CardPath("Tiny.ps2"), bytes);
			UseCard("Tiny.ps2");
			FileMcd_EmuOpen();
			FileMcd_EmuClose();
			EXPECT_EQ(ReadFile(CardPath("Tiny.ps2")), bytes);
		}
	}

	TEST_F(MemcardTest, ARawImageOfBrokenPagesIsLeftAloneAndTheSlotStaysEmpty)
	{
		// Ten pages and 100 bytes: the length is not a multiple of 512, so the rest cannot form a
		// page.
		const std::vector<uint8_t> broken = PatternImage(512 * 10 + 100, 3);
		WriteFile(CardPath("broken.bin"), broken);
		UseCard("broken.bin");
		TestLogCapture log;
		FileMcd_EmuOpen();
		EXPECT_FALSE(FileMcd_IsPresent(0, 0));
		EXPECT_TRUE(log.Contains("Could convert memory card: " + CardPath("broken.bin")));
		EXPECT_FALSE(std::filesystem::exists(CardPath("broken.binx")));
		FileMcd_EmuClose();
		EXPECT_EQ(ReadFile(CardPath("broken.bin")), broken);
	}

	TEST_F(MemcardTest, APS1CardIsWrittenAsIsAndSummedByChunks)
	{
		ASSERT_TRUE(FileMcd_CreateNewCard("ps1.mcd", MemoryCardType::File, MemoryCardFileType::PS1));
		UseCard("ps1.mcd");
		FileMcd_EmuOpen();
		ASSERT_TRUE(FileMcd_IsPSX(0, 0));
		// Each whole chunk holds an even number of words: a blank card sums to 0.
		EXPECT_EQ(FileMcd_GetCRC(0, 0), 0u);

		// PS1 writes set bits as well as clear them.
		const uint8_t zero[8] = {};
		const uint8_t ones[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
		ASSERT_TRUE(FileMcd_Save(0, 0, zero, 128, 8));
		ASSERT_TRUE(FileMcd_Save(0, 0, ones, 128, 8));
		uint8_t back[8];
		ASSERT_TRUE(FileMcd_Read(0, 0, back, 128, 8));
		EXPECT_EQ(std::memcmp(back, ones, 8), 0);
		// On the card the word changed from all ones to 0x7FFFFFFFFFFFFFFF, so only bit 63 of the
		// sum differs. The zeros written in between leave no trace, because the sum follows what
		// the card holds now. The three chunks are (131072 - 26624) / 3 = 34816 bytes each, or
		// 4352 words.
		EXPECT_EQ(FileMcd_GetCRC(0, 0), 1ull << 63);

		// The 26624 bytes after the three whole chunks do not count.
		ASSERT_TRUE(FileMcd_Save(0, 0, zero, 0x20000 - 8, 8));
		EXPECT_EQ(FileMcd_GetCRC(0, 0), 1ull << 63);
	}

	TEST_F(MemcardTest, NewCardsHaveTheirKindsSizes)
	{
		const std::pair<MemoryCardFileType, int64_t> sizes[] = {
			{MemoryCardFileType::PS2_8MB, 0x840000}, {MemoryCardFileType::PS2_16MB, 0x1080000},
			{MemoryCardFileType::PS2_32MB, 0x2100000}, {MemoryCardFileType::PS2_64MB, 0x4200000},
			{MemoryCardFileType::PS1, 0x20000},
		};
		for (const auto& [kind, size] : sizes)
		{
			const std::string name = "new" + std::to_string(static_cast<int>(kind)) + ".ps2";
			ASSERT_TRUE(FileMcd_CreateNewCard(name, MemoryCardType::File, kind));
			EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(CardPath(name))), size) << name;
			// The larger cards are checked by size alone; their bytes are not read.
			if (size <= 0x840000)
			{
				const std::vector<uint8_t> bytes = ReadFile(CardPath(name));
				EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; })) << name;
			}
			const std::optional<MemoryCardInfo> info = FileMcd_GetCardInfo(name);
			ASSERT_TRUE(info.has_value());
			EXPECT_EQ(info->file_type, kind);
			EXPECT_FALSE(info->formatted);
			std::filesystem::remove(CardPath(name));
		}

		// The Unknown kind is refused for a file, because it gives no size to create. A folder
		// card, further down, accepts it.
		EXPECT_FALSE(FileMcd_CreateNewCard("unknown.ps2", MemoryCardType::File, MemoryCardFileType::Unknown));
		EXPECT_FALSE(FileMcd_CreateNewCard("empty.ps2", MemoryCardType::Empty, MemoryCardFileType::PS2_8MB));
		EXPECT_FALSE(std::filesystem::exists(CardPath("unknown.ps2")));

		ASSERT_TRUE(FileMcd_CreateNewCard("folder.ps2", MemoryCardType::Folder, MemoryCardFileType::Unknown));
		EXPECT_TRUE(std::filesystem::exists(CardPath("folder.ps2/_korvu_superblock")));
		const std::optional<MemoryCardInfo> folder = FileMcd_GetCardInfo("folder.ps2");
		ASSERT_TRUE(folder.has_value());
		EXPECT_EQ(folder->type, MemoryCardType::Folder);
		EXPECT_TRUE(folder->formatted);

		// Nothing may be made in a folder that does not exist.
		EmuFolders::MemoryCards = m_dir.File("missing");
		EXPECT_FALSE(FileMcd_CreateNewCard("x.ps2", MemoryCardType::File, MemoryCardFileType::PS2_8MB));
		EXPECT_FALSE(TestHost::g_reported_errors.empty());
	}

	TEST_F(MemcardTest, TheListingKeepsCardsOnlyAndSortsThemByName)
	{
		std::vector<uint8_t> formatted(0x840000, 0xFF);
		std::memcpy(formatted.data(), "Sony PS2 Memory Card Format", 27);
		WriteFile(CardPath("b.ps2"), formatted);
		WriteFile(CardPath("a.mcr"), std::vector<uint8_t>(0x20000, 0));
		// Each of the next entries fails one test only: this one has a card's size but not its
		// extension, tiny.ps2 has the extension but not the size, and plain.ps2 is a folder
		// without a superblock.
		WriteFile(CardPath("notes.txt"), std::vector<uint8_t>(0x20000, 0));
		WriteFile(CardPath("tiny.ps2"), std::vector<uint8_t>(100, 0));
		// SetUp gave slot 0 this name. The listing with false leaves the card out although the
		// slot is disabled, and the listing with true counts it as the fourth.
		WriteFile(CardPath("Mcd001.ps2"), std::vector<uint8_t>(0x840000, 0xFF));
		std::filesystem::create_directory(CardPath("plain.ps2"));
		ASSERT_TRUE(FileMcd_CreateNewCard("folder.ps2", MemoryCardType::Folder, MemoryCardFileType::Unknown));

		const std::vector<MemoryCardInfo> cards = FileMcd_GetAvailableCards(false);
		std::vector<std::string> names;
		for (const MemoryCardInfo& card : cards)
			names.push_back(card.name);
		EXPECT_EQ(names, (std::vector<std::string>{"a.mcr", "b.ps2", "folder.ps2"}));
		ASSERT_EQ(cards.size(), 3u);
		EXPECT_EQ(cards[0].file_type, MemoryCardFileType::PS1);
		EXPECT_FALSE(cards[0].formatted);
		EXPECT_EQ(cards[1].size, 0x840000u);
		EXPECT_TRUE(cards[1].formatted);
		EXPECT_EQ(cards[2].type, MemoryCardType::Folder);
		EXPECT_EQ(cards[2].size, 0u);

		const std::vector<MemoryCardInfo> all = FileMcd_GetAvailableCards(true);
		EXPECT_EQ(all.size(), 4u);
		EXPECT_FALSE(FileMcd_GetCardInfo("tiny.ps2").has_value());
		EXPECT_FALSE(FileMcd_GetCardInfo("plain.ps2").has_value());
		EXPECT_FALSE(FileMcd_GetCardInfo("nothing.ps2").has_value());
	}

	// A folder at the path gives Folder, an empty name gives Empty, and a path where nothing
	// exists yet, as for slot 0, counts as File.
	TEST_F(MemcardTest, CardTypesFollowTheConfiguredPaths)
	{
		std::filesystem::create_directory(CardPath("Mcd002.ps2"));
		EmuConfig.Mcd[0].Enabled = true;
		EmuConfig.Mcd[1].Enabled = true;
		EmuConfig.Mcd[2].Filename.clear();
		FileMcd_DetectCardTypes();
		EXPECT_EQ(EmuConfig.Mcd[0].Type, MemoryCardType::File);
		EXPECT_EQ(EmuConfig.Mcd[1].Type, MemoryCardType::Folder);
		EXPECT_EQ(EmuConfig.Mcd[2].Type, MemoryCardType::Empty);
	}

	// A card that cannot be written whole is never half made: creating one over a card of the same
	// name on a full disk (writes past 64 KiB fail) or in a folder that cannot change reports the
	// failure and leaves the old card as it was, with no temporary file beside it; a card missing at
	// open that cannot be made leaves no short card behind for the next open to take.
	TEST_F(MemcardTest, ACardThatCannotBeWrittenWholeLeavesTheOldOneAndNoPart)
	{
		// Differs from a new 8 MB card in both size and content, so even a partial overwrite would
		// be noticed.
		std::vector<uint8_t> old_card(0x20000, 0x11);
		std::ofstream(CardPath("old.ps2"), std::ios::binary).write(reinterpret_cast<const char*>(old_card.data()), old_card.size());
		const auto folder_names = [this] {
			std::vector<std::string> names;
			for (const auto& e : std::filesystem::directory_iterator(m_dir.Path()))
				names.push_back(e.path().filename().string());
			// A directory is listed in no particular order, so the names are sorted before they
			// are compared.
			std::sort(names.begin(), names.end());
			return names;
		};
		for (const bool full_disk : {true, false})
		{
			SCOPED_TRACE(full_disk ? "full disk" : "read-only folder");
			TestHost::g_reported_errors.clear();
			bool created;
			{
				// Held in optionals inside a block of their own: only the one for this round is
				// set up, and it is lifted at the end of the block, before the results are
				// examined.
				std::optional<McdHostWriteFailures::FileSizeLimit> limit;
				std::optional<McdHostWriteFailures::ReadOnlyFolder> read_only;
				if (full_disk)
					limit.emplace(64 * 1024);
				else
					read_only.emplace(m_dir.Path());
				if (full_disk ? !limit->IsSet() : !read_only->IsSet())
					GTEST_SKIP() << "no failing writes here";
				created = FileMcd_CreateNewCard("old.ps2", MemoryCardType::File, MemoryCardFileType::PS2_8MB);
			}
			EXPECT_FALSE(created);
			ASSERT_EQ(TestHost::g_reported_errors.size(), 1u);
			EXPECT_EQ(TestHost::g_reported_errors[0].first, "Memory Card Creation Failed");
			// The two rounds fail at different points. Under the size limit the file can be
			// created but not filled, while in the read-only folder it cannot be created at all.
			EXPECT_TRUE(TestHost::g_reported_errors[0].second.starts_with(
				full_disk ? "Failed to write memory card file:\n" : "Failed to create memory card. The error was:\n"))
				<< TestHost::g_reported_errors[0].second;
			EXPECT_EQ(ReadFile(CardPath("old.ps2")), old_card);
			EXPECT_EQ(folder_names(), std::vector<std::string>{"old.ps2"});
		}

		// Created at open.
		TestHost::g_reported_errors.clear();
		UseCard("new.ps2");
		{
			McdHostWriteFailures::FileSizeLimit limit(64 * 1024);
			FileMcd_EmuOpen();
		}
		EXPECT_FALSE(FileMcd_IsPresent(0, 0));
		ASSERT_FALSE(TestHost::g_reported_errors.empty());
		EXPECT_EQ(TestHost::g_reported_errors[0].second, "Could not create the memory card:\n" + CardPath("new.ps2"));
		EXPECT_EQ(folder_names(), std::vector<std::string>{"old.ps2"});
		FileMcd_EmuClose();
		// With the limit gone, the same name is created whole. A short card left by the failed
		// attempt would be opened as it is, and 65536 bytes would give only 124 sectors.
		FileMcd_EmuOpen();
		ASSERT_TRUE(FileMcd_IsPresent(0, 0));
		MemoryCardSizeInfo info;
		FileMcd_GetSizeInfo(0, 0, &info);
		EXPECT_EQ(info.McdSizeInSectors, CARD_8MB / FileMcd::PAGE_SIZE);
	}

	// Writes the host refuses (past a file-size limit) fail, and reach the user once for the run of
	// them: in the log and on screen, in the place of the "saved" note. A write that succeeds again
	// ends the run.
	TEST_F(MemcardTest, WritesTheHostRefusesAreReportedOnceARun)
	{
		UseCard("Card.ps2");
		FileMcd_EmuOpen();
		ASSERT_TRUE(FileMcd_IsPresent(0, 0));
		TestHost::InstallOSDCapture();
		const uint8_t zeros[16] = {};
		const uint8_t a[8] = {0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F}, b[8] = {0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C},
					  c[8] = {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55};
		// Lies above the limit of 0x100000 set below, while 0x1000 lies under it. The card was
		// created in full beforehand, so only the writes meet the limit.
		constexpr uint64_t FAR = 0x400000;
		const uint64_t sum_before = FileMcd_GetCRC(0, 0);
		// Notes shown earlier in the process may already be counted, so the checks compare with
		// this number.
		const size_t notes_before = McdHostWriteFailures::FailureNotes(0);
		TestLogCapture log;
		bool saved, erased, saved_again, saved_below;
		{
			McdHostWriteFailures::FileSizeLimit limit(0x100000);
			ASSERT_TRUE(limit.IsSet());
			// The results are kept and judged after the block, once the limit is lifted. Two saves
			// and an erase fail in a row and form one run; the last save succeeds and ends it.
			saved = FileMcd_Save(0, 0, a, FAR, 8);
			erased = FileMcd_EraseBlock(0, 0, FAR + FileMcd::ERASE_BLOCK_SIZE);
			saved_again = FileMcd_Save(0, 0, b, FAR + 64, 8);
			saved_below = FileMcd_Save(0, 0, c, 0x1000, 8);
		}
		EXPECT_FALSE(saved);
		EXPECT_FALSE(erased);
		EXPECT_FALSE(saved_again);
		EXPECT_TRUE(saved_below);
		EXPECT_EQ(McdHostWriteFailures::FailureNotes(0), notes_before + 1);
		const std::string text = log.Text();
		size_t lines = 0;
		for (size_t at = text.find("(FileMcd) Could not write memory card"); at != std::string::npos;
			 at = text.find("(FileMcd) Could not write memory card", at + 1))
			lines++;
		EXPECT_EQ(lines, 1u) << text;
		uint8_t back[16];
		ASSERT_TRUE(FileMcd_Read(0, 0, back, FAR, 16));
		EXPECT_EQ(std::vector<uint8_t>(back, back + 16), std::vector<uint8_t>(16, 0xFF)) << "the refused write left the card as it was";
		// The word is written over 0xFF bytes, yet only the new word is XORed into the sum; what
		// it replaced is not taken out. The refused writes of a and b leave no trace in it.
		EXPECT_EQ(FileMcd_GetCRC(0, 0), sum_before ^ 0x5555555555555555ull) << "the sum counts the write below the limit only";

		// The run ended with the write below the limit: the next refusal is reported again.
		{
			McdHostWriteFailures::FileSizeLimit limit(0x100000);
			EXPECT_FALSE(FileMcd_Save(0, 0, zeros, FAR, 16));
		}
		EXPECT_EQ(McdHostWriteFailures::FailureNotes(0), notes_before + 2);
		// The same write succeeds without the limit, so the earlier refusals have not shut the
		// card.
		EXPECT_TRUE(FileMcd_Save(0, 0, zeros, FAR, 16));
		ASSERT_TRUE(FileMcd_Read(0, 0, back, FAR, 16));
		EXPECT_EQ(std::vector<uint8_t>(back, back + 16), std::vector<uint8_t>(16, 0));
	}
} // namespace MemcardTests
