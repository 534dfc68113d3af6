// The dump fuzzer's mutator: it finds the parts of a dump it aims at, a seed number gives the same
// mutant every time, and no input, however short or damaged, makes it read outside the dump or
// grow a mutant past its bound.

#include "tools/gsdumpfuzz/DumpMutator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace
{
	void Append(std::vector<uint8_t>& d, const void* data, size_t size)
	{
		const uint8_t* p = static_cast<const uint8_t*>(data);
		d.insert(d.end(), p, p + size);
	}
	void AppendU32(std::vector<uint8_t>& d, uint32_t v) { Append(d, &v, 4); }
	void AppendU64(std::vector<uint8_t>& d, uint64_t v) { Append(d, &v, 8); }

	struct SmallDump
	{
		std::vector<uint8_t> bytes;
		size_t transfer = 0, tag = 0, first_ad = 0, image_tag = 0, vsync = 0, fifo = 0, regs_packet = 0;
	};

	// Header with a serial and 16 bytes of state, the register block, a transfer of a PACKED tag
	// with three A+D writes followed by an IMAGE tag and two quadwords, a FIFO read, a register
	// packet and a vsync.
	SmallDump MakeSmallDump()
	{
		SmallDump s;
		std::vector<uint8_t>& d = s.bytes;
		const char serial[] = "TEST-0001";
		AppendU32(d, 0xFFFFFFFFu);
		AppendU32(d, 36 + 9);
		const uint32_t header[9] = {9, 16, 36, 9, 0x1234, 0, 0, 45, 0};
		Append(d, header, sizeof(header));
		Append(d, serial, 9);
		d.resize(d.size() + 16 + 8192);

		s.transfer = d.size();
		d.push_back(0); // transfer
		d.push_back(3); // PATH3
		AppendU32(d, 16 * 7);
		s.tag = d.size();
		AppendU64(d, 3 | (1ull << 60)); // NLOOP 3, PACKED, NREG 1
		AppendU64(d, 0xE); // A+D
		s.first_ad = d.size();
		for (int i = 0; i < 3; i++)
		{
			AppendU64(d, 0x1000 + i);
			AppendU64(d, 0x4C);
		}
		s.image_tag = d.size();
		AppendU64(d, 2 | (1ull << 15) | (2ull << 58)); // NLOOP 2, EOP, IMAGE
		AppendU64(d, 0);
		d.resize(d.size() + 32);

		s.fifo = d.size();
		d.push_back(2);
		AppendU32(d, 4);
		s.regs_packet = d.size();
		d.push_back(3);
		d.resize(d.size() + 8192);
		s.vsync = d.size();
		d.push_back(1);
		d.push_back(0);
		return s;
	}
} // namespace

TEST(DumpMutator, LayoutFindsPacketsTagsAndRegisterWrites)
{
	const SmallDump s = MakeSmallDump();
	const DumpMutator::Layout layout = DumpMutator::ReadLayout(s.bytes);
	EXPECT_EQ(layout.regs_start, 8u + 45 + 16);
	EXPECT_EQ(layout.packets_start, s.transfer);
	ASSERT_EQ(layout.packets.size(), 4u);
	EXPECT_EQ(layout.packets[0].start, s.transfer);
	EXPECT_EQ(layout.packets[1].start, s.fifo);
	EXPECT_EQ(layout.packets[2].start, s.regs_packet);
	EXPECT_EQ(layout.packets[3].start, s.vsync);
	EXPECT_EQ(layout.packets[3].size, 2u);
	EXPECT_EQ(layout.gif_tags, (std::vector<size_t>{s.tag, s.image_tag}));
	EXPECT_EQ(layout.ad_writes, (std::vector<size_t>{s.first_ad, s.first_ad + 16, s.first_ad + 32}));
	EXPECT_EQ(layout.reg_blocks, (std::vector<size_t>{layout.regs_start, s.regs_packet + 1}));

	// A transfer whose size runs past the end ends the packet list before it.
	std::vector<uint8_t> cut = s.bytes;
	const uint32_t too_long = 0x7FFFFFFF;
	std::memcpy(cut.data() + s.transfer + 2, &too_long, 4);
	EXPECT_TRUE(DumpMutator::ReadLayout(cut).packets.empty());
}

TEST(DumpMutator, SameSeedSameMutantAndSeedsDiffer)
{
	const SmallDump s = MakeSmallDump();
	std::set<std::vector<uint8_t>> distinct;
	for (uint64_t seed = 0; seed < 200; seed++)
	{
		std::string what_a, what_b;
		const std::vector<uint8_t> a = DumpMutator::Mutate(s.bytes, seed, &what_a);
		const std::vector<uint8_t> b = DumpMutator::Mutate(s.bytes, seed, &what_b);
		ASSERT_EQ(a, b) << "seed " << seed;
		ASSERT_EQ(what_a, what_b);
		EXPECT_FALSE(what_a.empty());
		distinct.insert(a);
	}
	EXPECT_GT(distinct.size(), 150u);
}

TEST(DumpMutator, AnyInputStaysWithinBounds)
{
	const SmallDump s = MakeSmallDump();
	std::vector<uint8_t> header_only(s.bytes.begin(), s.bytes.begin() + 60);
	std::vector<uint8_t> bad_block = s.bytes;
	bad_block[4] = bad_block[5] = bad_block[6] = bad_block[7] = 0xFF; // a header block past the end
	const std::vector<std::vector<uint8_t>> inputs = {{}, {0xFF, 0xFF, 0xFF}, header_only, bad_block, s.bytes};
	for (const std::vector<uint8_t>& input : inputs)
	{
		for (uint64_t seed = 0; seed < 500; seed++)
		{
			const std::vector<uint8_t> m = DumpMutator::Mutate(input, seed);
			ASSERT_LE(m.size(), input.size() + DumpMutator::MAX_GROWTH) << "input of " << input.size() << " bytes, seed " << seed;
			DumpMutator::ReadLayout(m); // whatever the mutant, reading its layout stays inside it
		}
	}
}
