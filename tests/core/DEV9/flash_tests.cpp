#include "tests/core/DEV9/DEV9TestSupport.h"

#include <fstream>

using DEV9Test::BayFixture;

namespace
{
	constexpr uint32_t DATA = FLASH_REGBASE + 0x00;
	constexpr uint32_t CMD = FLASH_REGBASE + 0x04;
	constexpr uint32_t ADDR = FLASH_REGBASE + 0x08;
	constexpr uint32_t CTRL = FLASH_REGBASE + 0x0C;
	constexpr uint32_t ID = FLASH_REGBASE + 0x14;

	// "flash.dat" with pages 0-2: page 1's data counts up, page 2 holds a single 0x01 at byte 5; every
	// spare area holds bytes that are not its ECC.
	class DEV9Flash : public BayFixture
	{
	protected:
		void BeforeInit() override
		{
			std::vector<uint8_t> file(3 * 528, 0);
			for (size_t p = 0; p < 3; p++)
				std::fill(file.begin() + p * 528 + 512, file.begin() + p * 528 + 528, 0x5A);
			for (size_t i = 0; i < 512; i++)
				file[528 + i] = static_cast<uint8_t>(i);
			file[2 * 528 + 5] = 0x01;
			std::ofstream out("flash.dat", std::ios::binary);
			out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
		}

		static void Command(uint32_t cmd) { DEV9FlashWrite(CMD, cmd, 4); }

		static void Address(std::initializer_list<uint32_t> bytes)
		{
			for (const uint32_t b : bytes)
				DEV9FlashWrite(ADDR, b, 4);
		}

		static std::vector<uint8_t> ReadBytes(size_t n)
		{
			std::vector<uint8_t> out;
			for (size_t i = 0; i < n; i += 4)
			{
				const uint32_t v = DEV9FlashRead(DATA, 4);
				for (int b = 0; b < 4; b++)
					out.push_back(static_cast<uint8_t>(v >> (8 * b)));
			}
			return out;
		}
	};

	// The ECC of a page of zeros (or of 0xFF) in each quarter, and of quarter 0 holding one 0x01 at
	// byte 5, worked out by hand from the parity rules.
	const std::vector<uint8_t> ECC_FLAT = {0x77, 0x7F, 0x7F, 0x77, 0x7F, 0x7F, 0x77, 0x7F, 0x7F, 0x77, 0x7F, 0x7F, 0, 0, 0, 0};
	const std::vector<uint8_t> ECC_ONE_AT_5 = {0x70, 0x05, 0x7A, 0x77, 0x7F, 0x7F, 0x77, 0x7F, 0x7F, 0x77, 0x7F, 0x7F, 0, 0, 0, 0};
} // namespace

TEST_F(DEV9Flash, IdAndStatus)
{
	Command(0x90);
	EXPECT_EQ(DEV9FlashRead(ID, 4), 0xE6u);
	Command(0x70);
	EXPECT_EQ(DEV9FlashRead(ID, 4), 0xC0u);

	// An unknown command leaves the flash busy, and the command register as it was.
	Command(0x33);
	EXPECT_EQ(DEV9FlashRead(CMD, 4), 0x70u);
	EXPECT_EQ(DEV9FlashRead(ID, 4), 0x80u);
	Command(0x90); // refused while busy
	EXPECT_EQ(DEV9FlashRead(CMD, 4), 0x70u);
	Command(0xFF);
	EXPECT_EQ(DEV9FlashRead(CTRL, 4) & 1, 1u);

	// After WRITEDATA only a program or a reset is taken.
	Command(0x80);
	Command(0x00);
	EXPECT_EQ(DEV9FlashRead(CMD, 4), 0x80u);
	EXPECT_EQ(DEV9FlashRead(CTRL, 4) & 1, 0u);
	Command(0xFF);

	DEV9FlashWrite(CTRL, 0x1080, 4);
	EXPECT_EQ(DEV9FlashRead(CTRL, 4), 0x1081u) << "the ready bit is the flash's own";
}

TEST_F(DEV9Flash, AddressBytesAndSequentialReads)
{
	Command(0x00);
	Address({0x100, 0x101, 0x00}); // page 1
	const std::vector<uint8_t> page1 = ReadBytes(528);
	for (size_t i = 0; i < 512; i++)
		ASSERT_EQ(page1[i], static_cast<uint8_t>(i)) << i;
	const std::vector<uint8_t> spare(page1.begin() + 512, page1.end());
	EXPECT_NE(spare, std::vector<uint8_t>(16, 0x5A)) << "the spare bytes are the ECC, not the file's";

	// Straight on into page 2.
	const std::vector<uint8_t> page2 = ReadBytes(528);
	EXPECT_EQ(page2[5], 0x01);
	EXPECT_EQ(std::vector<uint8_t>(page2.begin() + 512, page2.end()), ECC_ONE_AT_5);

	// READ3: the spare areas only, page after page (it starts at page 1).
	Command(0x50);
	Address({0x100, 0x100, 0x00});
	EXPECT_EQ(ReadBytes(16), spare);
	EXPECT_EQ(ReadBytes(16), ECC_ONE_AT_5);

	// Page 0 is all zero.
	Command(0x00);
	Address({0x100, 0x100, 0x00});
	const std::vector<uint8_t> page0 = ReadBytes(528);
	EXPECT_EQ(std::vector<uint8_t>(page0.begin() + 512, page0.end()), ECC_FLAT);

	// Skipping the spare areas: 512 bytes per page.
	DEV9FlashWrite(CTRL, 0x1000, 4);
	Command(0x00);
	Address({0x100, 0x101, 0x00});
	const std::vector<uint8_t> skipped = ReadBytes(1024);
	EXPECT_EQ(skipped[511], 0xFF);
	EXPECT_EQ(skipped[512 + 5], 0x01);
}

TEST_F(DEV9Flash, ProgramLastsUntilResetAndPagesPastTheArrayAreErased)
{
	Command(0x80);
	for (int i = 0; i < 128; i++)
		DEV9FlashWrite(DATA, 0xA0A0A0A0u, 4);
	Address({0x100, 0x101, 0x00}); // page 1
	Command(0x10);
	Command(0x00);
	Address({0x100, 0x101, 0x00});
	EXPECT_EQ(ReadBytes(512), std::vector<uint8_t>(512, 0xA0));

	// Page 16384 and up: reads erased, takes no program.
	Command(0x80);
	for (int i = 0; i < 128; i++)
		DEV9FlashWrite(DATA, 0, 4);
	Address({0x100, 0x100, 0x100, 0x01});
	Command(0x10);
	Command(0x00);
	Address({0x100, 0x100, 0x100, 0x01});
	EXPECT_EQ(ReadBytes(512), std::vector<uint8_t>(512, 0xFF)) << "page 65536";

	// A reset reloads the file.
	Command(0xFF);
	Command(0x00);
	Address({0x100, 0x101, 0x00});
	EXPECT_EQ(ReadBytes(4), (std::vector<uint8_t>{0, 1, 2, 3}));
}

// Without "flash.dat" a reset erases the whole array: every page reads erased until it is
// programmed, and the next reset erases it again. A file read after such a reset keeps the pages
// past its end erased.
TEST_F(DEV9Flash, ResetWithoutTheFileErasesEveryPage)
{
	const auto read_page = [](uint32_t page) {
		Command(0x00);
		Address({0x100, 0x100 | (page & 0xFF), page >> 8});
		return ReadBytes(512);
	};
	const std::vector<uint8_t> erased(512, 0xFF);

	ASSERT_EQ(std::remove("flash.dat"), 0);
	DEV9FlashReset();
	EXPECT_EQ(read_page(1), erased);
	EXPECT_EQ(read_page(16383), erased) << "the last page";

	Command(0x80);
	for (int i = 0; i < 128; i++)
		DEV9FlashWrite(DATA, 0xA0A0A0A0u, 4);
	Address({0x100, 0x105, 0x00}); // page 5
	Command(0x10);
	EXPECT_EQ(read_page(5), std::vector<uint8_t>(512, 0xA0));
	EXPECT_EQ(read_page(4), erased);
	EXPECT_EQ(read_page(6), erased);

	DEV9FlashReset();
	EXPECT_EQ(read_page(5), erased) << "a reset without the file erases what was programmed";

	// The three-page file: page 1 counts up, page 5 lies past its end.
	BeforeInit();
	DEV9FlashReset();
	EXPECT_EQ(read_page(1)[3], 3);
	EXPECT_EQ(read_page(5), erased);
}
