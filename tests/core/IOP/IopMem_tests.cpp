// The IOP memory map: RAM mirrors, ROM, cache isolation, the SIF page, the SPU2 window, misaligned
// accesses and the bulk access functions.

#include "tests/core/IOP/IopTestSupport.h"

#include <cstring>

namespace
{
	using IopMemTest = IopTest::IopFixture;

	TEST_F(IopMemTest, RamIsMirroredThroughTheFirst8MBInEverySegment)
	{
		ASSERT_EQ(SysMemory::GetIOPRAMSize(), 0x200000u);
		iopMemWrite32(0x00000000, 0x12345678);
		for (const uint32_t address : {0x00200000u, 0x00600000u, 0x80600000u, 0xA0000000u})
		{
			SCOPED_TRACE(address);
			EXPECT_EQ(iopMemRead32(address), 0x12345678u);
		}
		EXPECT_EQ(iopMemRead32(0x00800000), 0u) << "beyond the 8 MB window";
		EXPECT_EQ(s_clears.back(), (std::pair<uint32_t, uint32_t>{0, 1})) << "the written word's code is dropped";
	}

	TEST_F(IopMemTest, RomReadsTheBiosAndDropsWrites)
	{
		SysMemory::GetEEMemoryBlock()->ROM[0] = 0x5A;
		SysMemory::GetEEMemoryBlock()->ROM1[0x10] = 0x6B;
		iopMemWrite8(0x1FC00000, 0x11);
		iopMemWrite32(0xBFC00000, 0xFFFFFFFF);
		EXPECT_EQ(iopMemRead8(0xBFC00000), 0x5A);
		EXPECT_EQ(iopMemRead8(0x1E000010), 0x6B);
		EXPECT_TRUE(s_clears.empty());
	}

	TEST_F(IopMemTest, IsolatedCacheDropsRamWritesWithoutClearing)
	{
		iopRegs.cop0[IopCop0::Status] |= 0x10000;
		iopMemWrite32(0x1000, 0xDEADBEEF);
		iopMemWrite8(0x1F000000, 1);
		EXPECT_EQ(Ram32(0x1000), 0u);
		EXPECT_TRUE(s_clears.empty());
		iopRegs.cop0[IopCop0::Status] &= ~0x10000u;
		iopMemWrite32(0x1F000000, 0x77);
		EXPECT_EQ(iopMemRead32(0x1F000000), 0x77u);
	}

	// A misaligned halfword or word is made of the bytes at its own addresses, also when it runs
	// past the end of a page (there each byte is decoded at its address: RAM wraps to its mirror,
	// ROM goes on into the next page); a store drops the code of every word it touches. The
	// hardware page aligns its registers' accesses.
	TEST_F(IopMemTest, MisalignedAccessesUseTheBytesAtTheirAddresses)
	{
		for (uint32_t i = 0; i < 8; i++)
			iopMem[0x1000 + i] = static_cast<uint8_t>(0x10 + i);
		struct Case
		{
			uint32_t address;
			uint32_t word;
			uint16_t half;
		};
		const Case cases[] = {
			{0x1001, 0x14131211, 0x1211},
			{0x80001002, 0x15141312, 0x1312},
			{0xA0001003, 0x16151413, 0x1413},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.address);
			EXPECT_EQ(iopMemRead32(c.address), c.word);
			EXPECT_EQ(iopMemRead16(c.address), c.half);
		}

		s_clears.clear();
		iopMemWrite32(0x2003, 0xA1B2C3D4);
		EXPECT_EQ(Ram32(0x2000), 0xD4000000u);
		EXPECT_EQ(Ram32(0x2004), 0x00A1B2C3u);
		EXPECT_EQ(iopMemRead32(0x2003), 0xA1B2C3D4u);
		EXPECT_EQ(s_clears, (std::vector<std::pair<uint32_t, uint32_t>>{{0x2000, 2}})) << "both words touched";
		iopMemWrite16(0x2011, 0xBEEF);
		EXPECT_EQ(Ram32(0x2010), 0x00BEEF00u);

		// The last RAM bytes run on into the first, as the mirror above them shows them.
		ASSERT_EQ(SysMemory::GetIOPRAMSize(), 0x200000u);
		iopMemWrite32(0x001FFFFE, 0xA1B2C3D4);
		EXPECT_EQ(Ram32(0x1FFFFC) >> 16, 0xC3D4u);
		EXPECT_EQ(Ram32(0) & 0xFFFF, 0xA1B2u);
		EXPECT_EQ(iopMemRead32(0x001FFFFE), 0xA1B2C3D4u);
		EXPECT_EQ(iopMemRead16(0x001FFFFF), 0xB2C3u);
		// A word across the end of RAM's 8 MB window reads zero for its bytes above it.
		EXPECT_EQ(iopMemRead32(0x007FFFFE), 0x0000C3D4u);
		// The BIOS runs on into its next page.
		SysMemory::GetEEMemoryBlock()->ROM[0xFFFF] = 0x5A;
		SysMemory::GetEEMemoryBlock()->ROM[0x10000] = 0x6B;
		EXPECT_EQ(iopMemRead16(0xBFC0FFFF), 0x6B5Au);

		// The hardware page's last word, written from a misaligned address.
		iopMemWrite32(0x1F80FFFE, 0x01020304);
		EXPECT_EQ(iopHwRead<uint32_t>(0xFFFC), 0x01020304u);
		EXPECT_EQ(iopMemRead32(0x1F80FFFF), 0x01020304u);
	}

	TEST_F(IopMemTest, SifRegistersAndControlToggles)
	{
		eeBus().Hu32(0x1000F200) = 0x11111111;
		eeBus().Hu32(0x1000F240) = 0x00000100;
		EXPECT_EQ(iopMemRead32(0x1D000000), 0x11111111u);
		EXPECT_EQ(iopMemRead32(0x1D000040), 0xF0000102u) << "bits 1 and 28-31 set";
		EXPECT_EQ(iopMemRead16(0x1D000040), 0x0102u) << "bit 1 set";
		EXPECT_EQ(iopMemRead32(0x1D000060), 0u);

		struct Case
		{
			uint32_t before;
			uint32_t write;
			uint32_t after;
		};
		const Case cases[] = {
			{0x0000, 0x20, 0x2020}, // bit 13 set, bit 5 toggles on
			{0x2020, 0x20, 0x2000}, // and off again
			{0x0000, 0x10, 0x0010}, // no 0xA0 bit: bit 13 left alone
			{0xF000, 0x80, 0x2080}, // bits 12-15 replaced by bit 13
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.write);
			eeBus().Hu32(0x1000F240) = c.before;
			iopMemWrite32(0x1D000040, c.write);
			EXPECT_EQ(eeBus().Hu32(0x1000F240), c.after);
		}

		eeBus().Hu32(0x1000F220) = 0xFF;
		iopMemWrite32(0x1D000020, 0x0F);
		EXPECT_EQ(eeBus().Hu32(0x1000F220), 0xF0u) << "main-to-sub flag: write 1 to clear";
		eeBus().Hu32(0x1000F230) = 0x01;
		iopMemWrite32(0x1D000030, 0x10);
		EXPECT_EQ(eeBus().Hu32(0x1000F230), 0x11u);
		iopMemWrite32(0x1D000010, 0xCAFE);
		EXPECT_EQ(eeBus().Hu32(0x1000F210), 0xCAFEu);
	}

	TEST_F(IopMemTest, OnlyHalfwordAccessesReachTheSpu2)
	{
		iopDevices.spu2_read16 = [](uint32_t address) -> uint16_t { return static_cast<uint16_t>(address | 0x8000); };
		EXPECT_EQ(iopMemRead8(0x1F900000), 0);
		EXPECT_EQ(iopMemRead32(0x1F900004), 0u);
		EXPECT_EQ(iopMemRead16(0x1F900004), 0x8004);
	}

	TEST_F(IopMemTest, UnmappedPagesReadZeroAndDropWrites)
	{
		iopMemWrite32(0x12340000, 5);
		EXPECT_EQ(iopMemRead32(0x12340000), 0u);
		EXPECT_EQ(iopMemRead16(0x1F400004), 0u) << "the drive answers bytes only";
	}

	TEST_F(IopMemTest, SafeReadStopsAtTheFirstUnmappedPageAfterCopyingWhatCameBefore)
	{
		std::memset(iopMem + 0x1FF000, 0x42, 0x1000);
		std::vector<uint8_t> out(0x2000, 0);
		EXPECT_FALSE(iopMemSafeReadBytes(0x007FF000, out.data(), 0x2000));
		EXPECT_EQ(out[0], 0x42);
		EXPECT_EQ(out[0xFFF], 0x42);
		EXPECT_EQ(out[0x1000], 0);

		const uint8_t bytes[3] = {1, 2, 3};
		EXPECT_TRUE(iopMemSafeWriteBytes(0x2000, bytes, 3));
		EXPECT_TRUE(s_clears.empty()) << "bulk writes do not clear code";
		EXPECT_EQ(iopMemSafeCmpBytes(0x2000, bytes, 3), 0);
		EXPECT_EQ(iopMemSafeCmpBytes(0x1FC00000, bytes, 3), -1) << "ROM is not in the write table";
		EXPECT_FALSE(iopMemSafeWriteBytes(0x1FC00000, bytes, 3));

		const char text[] = "hello";
		ASSERT_TRUE(iopMemSafeWriteBytes(0x3000, text, sizeof(text)));
		EXPECT_EQ(iopMemReadString(0x3000, 64), "hello");
		EXPECT_EQ(iopMemReadString(0x3000, 3), "hel");
		EXPECT_EQ(iopMemReadString(0x3000, 0), "");
	}

	// A device's transfer at a masked address: where each byte lands in RAM, with the piece past
	// RAM's end at its start, and the bytes around it untouched.
	TEST_F(IopMemTest, RamWrappedTransfersMaskTheAddressAndGoOnAtRamsStart)
	{
		const uint32_t ram = SysMemory::GetIOPRAMSize();
		struct Case
		{
			uint32_t address;
			uint32_t length;
			uint32_t first_offset; // where the first byte lands
		};
		const Case cases[] = {
			{0x1000, 64, 0x1000},
			{0x00201000, 64, 0x1000}, // a mirror
			{0xA0001000, 64, 0x1000}, // through a segment
			{0x001FFFF0, 16, 0x1FFFF0}, // ends exactly at RAM's end
			{0x001FFFF0, 48, 0x1FFFF0}, // 16 bytes at the end, 32 at the start
			{0x003FFFFF, 2, 0x1FFFFF},
			{0x2000, 0, 0x2000},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << std::hex << c.address << " +" << c.length);
			std::memset(iopMem, 0xEE, ram);
			// One byte more than the transfer, so that even an empty one has a buffer.
			std::vector<uint8_t> bytes(c.length + 1);
			for (uint32_t i = 0; i < c.length; i++)
				bytes[i] = static_cast<uint8_t>(i + 1);
			iopMemWriteRamWrapped(c.address, bytes.data(), c.length);

			uint32_t changed = 0;
			for (uint32_t offset = 0; offset < ram; offset++)
				changed += iopMem[offset] != 0xEE;
			EXPECT_EQ(changed, c.length) << "only the transfer's bytes are written";
			for (uint32_t i = 0; i < c.length; i++)
				ASSERT_EQ(iopMem[(c.first_offset + i) % ram], bytes[i]) << i;

			std::vector<uint8_t> back(c.length + 1, 0);
			iopMemReadRamWrapped(c.address, back.data(), c.length);
			EXPECT_EQ(back, bytes);
		}
		EXPECT_TRUE(s_clears.empty()) << "device transfers leave the recompiled code to their caller";
	}
} // namespace
