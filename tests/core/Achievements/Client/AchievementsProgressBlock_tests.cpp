/*
 * Builds progress blocks in memory and checks which ones AchievementsProgressBlock::Fits accepts.
 * A block is a marker word followed by chunks, each with a type word, a size word and its payload,
 * and a closing chunk ends the walk. The builder takes the declared size apart from the real
 * payload length, so a test can make the two disagree.
 */
#include "core/Achievements/Client/AchievementsProgressBlock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
	// Writes the lowest byte first whatever the host's byte order: 16 becomes 10 00 00 00.
	void AppendProgressWord(std::vector<uint8_t>* out, uint32_t value)
	{
		for (int i = 0; i < 4; i++)
			out->push_back(static_cast<uint8_t>(value >> (8 * i)));
	}

	// Marker, then chunks of (type, declared size, payload of `payload` bytes).
	struct ProgressChunkSpec
	{
		uint32_t type;
		uint32_t declared_size;
		uint32_t payload;
	};

	// Each chunk adds 8 bytes of header plus its payload, so a lone closing chunk with 16 bytes
	// makes a block of 4 + 8 + 16 = 28.
	std::vector<uint8_t> BuildProgressBlock(uint32_t marker, const std::vector<ProgressChunkSpec>& chunks)
	{
		std::vector<uint8_t> out;
		AppendProgressWord(&out, marker);
		for (const ProgressChunkSpec& chunk : chunks)
		{
			AppendProgressWord(&out, chunk.type);
			AppendProgressWord(&out, chunk.declared_size);
			out.insert(out.end(), chunk.payload, 0xA5);
		}
		return out;
	}

	constexpr uint32_t kMemrefChunk = 0x4645524Du;
	constexpr uint32_t kDone = AchievementsProgressBlock::CHUNK_DONE;
	constexpr uint32_t kMarker = AchievementsProgressBlock::MARKER;
} // namespace

TEST(AchievementsProgressBlock, FramingIsWalkedAgainstTheBlockSize)
{
	struct Case
	{
		const char* name;
		uint32_t marker;
		std::vector<ProgressChunkSpec> chunks;
		bool fits;
	};
	// Size 0xFFFFFFF8 plus an 8-byte header wraps to 0 in 32 bits, so a careless sum would seem to
	// fit. The last case is framed consistently but still refused, as a closing chunk must declare
	// 16.
	const std::vector<Case> cases = {
		{"closing chunk only", kMarker, {{kDone, 16, 16}}, true},
		{"chunks then closing chunk", kMarker, {{kMemrefChunk, 32, 32}, {0x56484341u, 8, 8}, {kDone, 16, 16}}, true},
		{"unknown chunk types are skipped", kMarker, {{0x12345678u, 4, 4}, {kDone, 16, 16}}, true},
		{"wrong marker", 0x0A504153u, {{kDone, 16, 16}}, false},
		{"no closing chunk", kMarker, {{kMemrefChunk, 32, 32}}, false},
		{"chunk larger than the block", kMarker, {{kMemrefChunk, 0x1000, 32}, {kDone, 16, 16}}, false},
		{"chunk size near 4 GiB", kMarker, {{kMemrefChunk, 0xFFFFFFF8u, 0}, {kDone, 16, 16}}, false},
		{"closing chunk without its digest", kMarker, {{kDone, 16, 8}}, false},
		{"closing chunk of another size", kMarker, {{kDone, 8, 8}}, false},
	};
	for (const Case& c : cases)
	{
		const std::vector<uint8_t> block = BuildProgressBlock(c.marker, c.chunks);
		EXPECT_EQ(AchievementsProgressBlock::Fits(block.data(), block.size()), c.fits) << c.name;
	}
}

TEST(AchievementsProgressBlock, EveryTruncationOfAGoodBlockIsRefused)
{
	std::vector<uint8_t> block = BuildProgressBlock(kMarker, {{kMemrefChunk, 48, 48}, {kDone, 16, 16}});
	ASSERT_TRUE(AchievementsProgressBlock::Fits(block.data(), block.size()));
	// The whole block is 4 + 56 + 24 = 84 bytes. A cut at 60 ends exactly after the first chunk,
	// so only the absent closing chunk gives it away.
	for (size_t size = 0; size < block.size(); size++)
	{
		// A copy of exactly `size` bytes, so that the sanitizer sees any read past them.
		std::vector<uint8_t> cut(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(size));
		// The empty cut is passed as a null pointer with size 0, which Fits must refuse without
		// reading.
		EXPECT_FALSE(AchievementsProgressBlock::Fits(cut.empty() ? nullptr : cut.data(), cut.size())) << size;
	}
	// Bytes after the closing chunk do not matter.
	block.push_back(0);
	EXPECT_TRUE(AchievementsProgressBlock::Fits(block.data(), block.size()));
}
