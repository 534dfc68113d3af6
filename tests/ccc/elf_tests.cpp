#include "ccc/elf.h"

#include "CccTestElf.h"

#include <gtest/gtest.h>

using namespace ccc_test;

namespace {

std::string elf_parse_error(std::vector<ccc::u8> image)
{
	ccc::Result<ccc::ElfFile> elf = ccc::parse_elf_file(std::move(image));
	return elf.success() ? std::string("success") : elf.error().message;
}

// An image cut to size bytes (a new buffer: nothing lies after its end).
std::vector<ccc::u8> cut_image(const std::vector<ccc::u8>& image, size_t size)
{
	return std::vector<ccc::u8>(image.begin(), image.begin() + std::min(size, image.size()));
}

} // namespace

TEST(CccElf, ChecksInTheirOrder)
{
	TestElf built = build_elf({TestSection{".text", 1, 0x100000, std::vector<ccc::u8>(16, 0xaa)}}, {TestSegment{0x100000, 0, 16, 16}});
	const std::vector<ccc::u8>& good = built.image;
	ASSERT_EQ(elf_parse_error(good), "success");

	std::vector<ccc::u8> elf64 = good;
	elf64[4] = 2;
	std::vector<ccc::u8> not_elf = good;
	not_elf[0] = 'M';

	struct Case {
		const char* what;
		std::vector<ccc::u8> image;
		const char* expected;
	};
	std::vector<Case> cases;
	cases.push_back({"empty", {}, "ELF ident header out of range."});
	cases.push_back({"15 bytes", cut_image(good, 15), "ELF ident header out of range."});
	cases.push_back({"16 bytes", cut_image(good, 16), "ELF file header out of range."});
	cases.push_back({"51 bytes", cut_image(good, 51), "ELF file header out of range."});
	cases.push_back({"bad magic", not_elf, "Not an ELF file."});
	cases.push_back({"64-bit, short", cut_image(elf64, 20), "Wrong ELF class (not 32 bit)."});
	cases.push_back({"64-bit", elf64, "Wrong ELF class (not 32 bit)."});
	cases.push_back({"name header cut", cut_image(good, good.size() - 1), "ELF section name header out of range."});
	{
		// The section header table runs one byte past the image; the names come from the null
		// section's "table" (offset 0), whose header is inside it.
		std::vector<ccc::u8> image = good;
		put_u16(image, 50, 0);
		cases.push_back({"headers one byte past the end", cut_image(image, image.size() - 1), "ELF section header out of range."});
	}
	{
		std::vector<ccc::u8> image = good;
		// .text's name starts past the end of the image.
		put_u32(image, section_field(built, 1, 0), static_cast<ccc::u32>(image.size() - built.data_offsets.back() + 1));
		cases.push_back({"name offset past the end", image, "ELF section name out of range."});
	}
	{
		// The name offset and the table's offset add up modulo 2^32: a huge offset wraps to a name.
		std::vector<ccc::u8> image = good;
		put_u32(image, section_field(built, 1, 0), 0u - built.data_offsets.back() + 1);
		cases.push_back({"name offset wrapping round", image, "success"});
	}
	{
		std::vector<ccc::u8> image = good;
		put_u16(image, 44, 2); // two program headers at the end of the image: the second runs past it
		put_u32(image, 28, static_cast<ccc::u32>(image.size() - 40));
		cases.push_back({"program headers past the end", image, "ELF program header out of range."});
	}
	{
		std::vector<ccc::u8> image = good;
		put_u32(image, 32, 0xffffffd8); // e_shoff near 4 GiB: 64-bit sums never wrap into the image
		cases.push_back({"huge section header offset", image, "ELF section name header out of range."});
	}
	for (Case& c : cases)
		EXPECT_EQ(elf_parse_error(std::move(c.image)), c.expected) << c.what;
}

TEST(CccElf, EmptyTablesAndNames)
{
	TestElf built = build_elf({TestSection{".text", 1, 0x100000, {1, 2, 3, 4}}, TestSection{".data", 1, 0x200000, {5}}});
	{
		// No sections and no segments still needs the name table's header inside the image.
		std::vector<ccc::u8> image = built.image;
		put_u16(image, 48, 0);
		ccc::Result<ccc::ElfFile> elf = ccc::parse_elf_file(std::move(image));
		ASSERT_TRUE(elf.success());
		EXPECT_TRUE(elf->sections.empty());
		EXPECT_TRUE(elf->segments.empty());
	}
	{
		// A name offset into the middle of a string gives its tail.
		std::vector<ccc::u8> image = built.image;
		put_u32(image, section_field(built, 1, 0), ccc::read_u32(image.data() + section_field(built, 1, 0)) + 2);
		ccc::Result<ccc::ElfFile> elf = ccc::parse_elf_file(std::move(image));
		ASSERT_TRUE(elf.success());
		ASSERT_EQ(elf->sections.size(), 4u);
		EXPECT_EQ(elf->sections[1].name, "ext");
		EXPECT_EQ(elf->section_by_name(".data"), &elf->sections[2]);
		EXPECT_EQ(elf->section_by_name(""), &elf->sections[0]);
		EXPECT_EQ(elf->section_by_name(".dat"), nullptr);
		EXPECT_EQ(elf->sections[2].header.addr, 0x200000u);
		EXPECT_EQ(elf->header.shnum, 4u);
	}
}

TEST(CccElf, BytesAtVirtualAddress)
{
	// Segment A: 0x1000..0x1010 from file offset 0x34 (0x20 in memory), segment B right after it,
	// from the next file bytes; segment C overlaps A at 0x1004 from other bytes.
	std::vector<ccc::u8> payload(0x40);
	for (size_t i = 0; i < payload.size(); i++)
		payload[i] = static_cast<ccc::u8>(i);
	TestElf probe = build_elf({TestSection{".text", 1, 0x1000, payload}});
	const ccc::u32 base = probe.data_offsets[1] + 3 * 32; // the data moves down by the program headers
	TestElf built = build_elf({TestSection{".text", 1, 0x1000, payload}},
		{TestSegment{0x1000, base, 0x10, 0x20}, TestSegment{0x1010, base + 0x10, 0x10, 0x10},
			TestSegment{0x1004, base + 0x30, 0x8, 0x8}},
		0x1008);
	ASSERT_EQ(built.data_offsets[1], base);
	ccc::Result<ccc::ElfFile> elf = ccc::parse_elf_file(built.image);
	ASSERT_TRUE(elf.success());

	struct Case {
		ccc::u32 address;
		ccc::u32 size;
		int first_byte; // -1: nothing
		size_t expected_size;
	};
	const Case cases[] = {
		{0x1000, 4, 0x00, 4},
		{0x1004, 4, 0x04, 4}, // both A and C hold it: the first in table order wins
		{0x1010, 0, 0x10, 0}, // size 0 at the end of A's file bytes
		{0x100c, 8, -1, 0}, // crosses from A into the adjacent B
		{0x1018, 4, 0x18, 4}, // inside B
		{0x0fff, 2, -1, 0},
		{0xfffffffe, 4, -1, 0}, // the range overflows 32 bits
	};
	for (const Case& c : cases) {
		std::optional<std::span<const ccc::u8>> bytes = elf->bytes_at_virtual_address(c.address, c.size);
		if (c.first_byte < 0) {
			EXPECT_FALSE(bytes.has_value()) << std::hex << c.address;
			continue;
		}
		ASSERT_TRUE(bytes.has_value()) << std::hex << c.address;
		EXPECT_EQ(bytes->size(), c.expected_size);
		EXPECT_EQ(bytes->data(), elf->image.data() + base + c.first_byte) << std::hex << c.address;
	}

	// Bytes only in memory (A's 0x1010..0x1020 beyond its file size) come from B here; a segment
	// alone with memory beyond its file bytes gives nothing there.
	TestElf bss = build_elf({TestSection{".text", 1, 0x1000, payload}}, {TestSegment{0x1000, base - 32 * 2, 0x10, 0x100}});
	ccc::Result<ccc::ElfFile> bss_elf = ccc::parse_elf_file(bss.image);
	ASSERT_TRUE(bss_elf.success());
	EXPECT_FALSE(bss_elf->bytes_at_virtual_address(0x1010, 4).has_value());
	EXPECT_TRUE(bss_elf->bytes_at_virtual_address(0x100c, 4).has_value());

	// The entry point lies in A and C: the last of them is the segment.
	EXPECT_EQ(elf->segment_containing_entry_point(), &elf->segments[2]);
	elf->header.entry = 0x2000;
	EXPECT_EQ(elf->segment_containing_entry_point(), nullptr);
}

TEST(CccElf, SegmentFileBytesPastTheImageAreSkipped)
{
	std::vector<ccc::u8> payload(0x10, 0x5a);
	TestElf built = build_elf({TestSection{".text", 1, 0x1000, payload}},
		{TestSegment{0x1000, 0xfffffff0, 0x100, 0x100}, TestSegment{0x1000, 52 + 64, 0x10, 0x10}});
	ccc::Result<ccc::ElfFile> elf = ccc::parse_elf_file(built.image);
	ASSERT_TRUE(elf.success());
	std::optional<std::span<const ccc::u8>> bytes = elf->bytes_at_virtual_address(0x1000, 0x10);
	ASSERT_TRUE(bytes.has_value());
	EXPECT_EQ(bytes->data(), elf->image.data() + 52 + 64);
	EXPECT_FALSE(elf->bytes_at_virtual_address(0x1000, 0x20).has_value());
}
