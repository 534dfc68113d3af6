// Reading guest memory out of a parsed ELF file's segments: values only where one segment's file
// bytes hold all of them, all ones elsewhere, and no writes.

#include "core/DebugTools/ElfMemoryReader.h"

#include "ccc/elf.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
	// Two segments: 16 file bytes at 0x100000 (bytes 0x00..0x0F, file offset 0x40) and 8 at 0x200000
	// (bytes 0xA0..0xA7, file offset 0x50), the second with more memory than file bytes.
	ccc::ElfFile TwoSegmentElf()
	{
		ccc::ElfFile elf;
		elf.image.assign(0x60, 0);
		for (int i = 0; i < 16; i++)
			elf.image[0x40 + i] = static_cast<uint8_t>(i);
		for (int i = 0; i < 8; i++)
			elf.image[0x50 + i] = static_cast<uint8_t>(0xA0 + i);
		ccc::ElfProgramHeader first;
		first.type = 1;
		first.offset = 0x40;
		first.vaddr = 0x100000;
		first.filesz = 16;
		first.memsz = 16;
		ccc::ElfProgramHeader second;
		second.type = 1;
		second.offset = 0x50;
		second.vaddr = 0x200000;
		second.filesz = 8;
		second.memsz = 0x100;
		elf.segments = {first, second};
		return elf;
	}
} // namespace

TEST(ElfMemoryReader, ReadsInsideOneSegmentOnly)
{
	const ccc::ElfFile elf = TwoSegmentElf();
	ElfMemoryReader reader(elf);

	bool valid = false;
	EXPECT_EQ(reader.Read32(0x100004, &valid), 0x07060504u);
	EXPECT_TRUE(valid);
	EXPECT_EQ(reader.Read8(0x20000F - 8, &valid), 0xA7);
	EXPECT_TRUE(valid);
	EXPECT_EQ(reader.Read64(0x100008, &valid), 0x0F0E0D0C0B0A0908ull);
	EXPECT_TRUE(valid);
	const MemoryInterface128 whole = reader.Read128(0x100000, &valid);
	EXPECT_TRUE(valid);
	EXPECT_EQ(whole.lo, 0x0706050403020100ull);
	EXPECT_EQ(whole.hi, 0x0F0E0D0C0B0A0908ull);

	// Outside every segment, straddling a segment's end, or in memory the file does not hold.
	struct Case
	{
		uint32_t address;
		const char* what;
	};
	for (const Case& c : {Case{0x0FFFFC, "before"}, Case{0x10000E, "straddling the end"}, Case{0x200008, "past the file bytes"},
			 Case{0xFFFFFFFE, "at the top of the address space"}})
	{
		valid = true;
		EXPECT_EQ(reader.Read32(c.address, &valid), 0xFFFFFFFFu) << c.what;
		EXPECT_FALSE(valid) << c.what;
	}
	valid = true;
	EXPECT_EQ(reader.Read16(0x10000F, &valid), 0xFFFF);
	EXPECT_FALSE(valid);
	valid = true;
	EXPECT_EQ(reader.Read64(0x300000, &valid), 0xFFFFFFFFFFFFFFFFull);
	EXPECT_FALSE(valid);
	valid = true;
	EXPECT_EQ(reader.Read128(0x100008, &valid), (MemoryInterface128{~0ull, ~0ull}));
	EXPECT_FALSE(valid);
}

TEST(ElfMemoryReader, BlocksAndNoWrites)
{
	ccc::ElfFile elf = TwoSegmentElf();
	ElfMemoryReader reader(elf);

	uint8_t out[4] = {0x55, 0x55, 0x55, 0x55};
	EXPECT_TRUE(reader.ReadBytes(0x200002, out, 4));
	EXPECT_EQ(out[0], 0xA2);
	EXPECT_EQ(out[3], 0xA5);
	uint8_t untouched[4] = {0x55, 0x55, 0x55, 0x55};
	EXPECT_FALSE(reader.ReadBytes(0x200006, untouched, 4));
	EXPECT_EQ(untouched[0], 0x55);

	const uint8_t expected[] = {0xA2, 0xA3, 0xA4, 0xA5};
	EXPECT_TRUE(reader.CompareBytes(0x200002, expected, 4));
	EXPECT_FALSE(reader.CompareBytes(0x200003, expected, 4));
	EXPECT_FALSE(reader.CompareBytes(0x200006, expected, 4));

	// Every write fails, the idempotent ones too unless the bytes are already in place.
	const std::vector<uint8_t> before = elf.image;
	EXPECT_FALSE(reader.Write8(0x100000, 1));
	EXPECT_FALSE(reader.Write16(0x100000, 1));
	EXPECT_FALSE(reader.Write32(0x100000, 1));
	EXPECT_FALSE(reader.Write64(0x100000, 1));
	EXPECT_FALSE(reader.Write128(0x100000, {1, 1}));
	EXPECT_FALSE(reader.WriteBytes(0x100000, expected, 4));
	EXPECT_FALSE(reader.IdempotentWrite32(0x100000, 1));
	EXPECT_TRUE(reader.IdempotentWrite32(0x100000, 0x03020100));
	EXPECT_TRUE(reader.IdempotentWriteBytes(0x200002, expected, 4));
	EXPECT_EQ(elf.image, before);
}
