// The texture content hash that keys the hash cache and names dumped and replacement textures:
// formats whose texels fill whole 32-bit words are hashed as their raw blocks, the others as their
// decoded texels, so that the bits of memory they do not own never change their hash.

#include "tests/core/GS/Renderers/HW/GSTextureCacheTestFixture.h"

#include <xxhash.h>

#include <cstring>
#include <random>
#include <vector>

namespace
{
	constexpr uint32_t HASH_BP = 0x400;
	constexpr uint32_t HASH_TBW = 2; // wide enough for a 64-texel row of every format

	class TextureHashTest : public TextureCacheTest
	{
	protected:
		void SetUp() override
		{
			std::mt19937 rng(7);
			uint8_t* vm = m_mem->GetStorage();
			for (size_t i = 0; i < GSLocalMemory::MEMORY_SIZE; i++)
				vm[i] = static_cast<uint8_t>(rng());
		}

		static GIFRegTEX0 Tex64(uint32_t psm)
		{
			GIFRegTEX0 TEX0{};
			TEX0.TBP0 = HASH_BP;
			TEX0.TBW = HASH_TBW;
			TEX0.PSM = psm;
			TEX0.TW = 6;
			TEX0.TH = 6;
			return TEX0;
		}

		// The 256-byte blocks of the 64 x 64 texture, rows of blocks top to bottom.
		uint64_t RawBlockHash(const GIFRegTEX0& TEX0)
		{
			const GSLocalMemory::PSMInfo& info = GSLocalMemory::s_psmInfo[TEX0.PSM];
			const GSOffset off = GSLocalMemory::GetOffset(TEX0.TBP0, TEX0.TBW, TEX0.PSM);
			std::vector<uint8_t> blocks;
			for (int y = 0; y < 64; y += info.blockSize[1])
			{
				for (int x = 0; x < 64; x += info.blockSize[0])
				{
					const uint8_t* block = m_mem->GetStorage() + static_cast<size_t>(off.BlockNumber(x, y)) * 256;
					blocks.insert(blocks.end(), block, block + 256);
				}
			}
			// A streamed hash equals the hash of everything it was given in one piece.
			return XXH3_64bits(blocks.data(), blocks.size());
		}

		// The texels as the texture reader decodes them: indices for palette formats, else colour.
		uint64_t DecodedHash(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA)
		{
			const GSLocalMemory::PSMInfo& info = GSLocalMemory::s_psmInfo[TEX0.PSM];
			const bool indices = info.paletteSize > 0;
			const int bytes = indices ? 1 : 4;
			std::vector<uint8_t> texels(64 * 64 * 4);
			const GSOffset off = GSLocalMemory::GetOffset(TEX0.TBP0, TEX0.TBW, TEX0.PSM);
			(indices ? info.readTextureIndices : info.readTexture)(
				*m_mem, off, GSRect{0, 0, 64, 64}, texels.data(), 64 * bytes, TEXA);
			return XXH3_64bits(texels.data(), 64 * 64 * static_cast<size_t>(bytes));
		}

		uint64_t Hash(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA = {},
			const GSTextureCache::SourceRegion& region = {})
		{
			return m_cache->HashTextureContent(TEX0, TEXA, region);
		}

		// Flips, in every word of the texture's blocks, the bits `mask` selects.
		void FlipBits(const GIFRegTEX0& TEX0, uint32_t mask)
		{
			const GSLocalMemory::PSMInfo& info = GSLocalMemory::s_psmInfo[TEX0.PSM];
			const GSOffset off = GSLocalMemory::GetOffset(TEX0.TBP0, TEX0.TBW, TEX0.PSM);
			for (int y = 0; y < 64; y += info.blockSize[1])
			{
				for (int x = 0; x < 64; x += info.blockSize[0])
				{
					uint8_t* block = m_mem->GetStorage() + static_cast<size_t>(off.BlockNumber(x, y)) * 256;
					for (int i = 0; i < 256; i += 4)
					{
						uint32_t word;
						std::memcpy(&word, block + i, 4);
						word ^= mask;
						std::memcpy(block + i, &word, 4);
					}
				}
			}
		}
	};

	TEST_F(TextureHashTest, FormatsThatFillWholeWordsHashTheirRawBlocks)
	{
		struct Case
		{
			uint32_t psm;
			bool raw;
			uint32_t foreign_bits; // bits of each word that hold no texel of the format
		};
		const Case cases[] = {
			{PSMCT32, true, 0},
			{PSMZ32, true, 0},
			{PSMCT16, true, 0},
			{PSMCT16S, true, 0},
			{PSMZ16, true, 0},
			{PSMZ16S, true, 0},
			{PSMT8, true, 0},
			{PSMT4, true, 0},
			{PSMCT24, false, 0xFF000000},
			{PSMZ24, false, 0xFF000000},
			{PSMT8H, false, 0x00FFFFFF},
			{PSMT4HL, false, 0xF0FFFFFF},
			{PSMT4HH, false, 0x0FFFFFFF},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.psm);
			const GIFRegTEX0 TEX0 = Tex64(c.psm);
			const uint64_t hash = Hash(TEX0);
			if (c.raw)
			{
				EXPECT_EQ(hash, RawBlockHash(TEX0));
				continue;
			}
			EXPECT_EQ(hash, DecodedHash(TEX0, GIFRegTEXA{}));
			// What other formats keep in the same words leaves the texture's name as it is.
			FlipBits(TEX0, c.foreign_bits);
			EXPECT_EQ(Hash(TEX0), hash);
			FlipBits(TEX0, c.foreign_bits);
		}
	}

	TEST_F(TextureHashTest, RawBlocksOnlyForTheWholeTextureFromItsFirstRow)
	{
		const GIFRegTEX0 TEX0 = Tex64(PSMCT16);
		// A U range, or a V range that does not start at row 0, hashes the decoded texels of the region.
		GSTextureCache::SourceRegion columns;
		columns.SetX(0, 32);
		GSTextureCache::SourceRegion rows;
		rows.SetY(8, 64);
		for (const GSTextureCache::SourceRegion& region : {columns, rows})
		{
			SCOPED_TRACE(region.bits);
			EXPECT_NE(Hash(TEX0, GIFRegTEXA{}, region), RawBlockHash(TEX0));
		}
		// A 16-bit texture narrower than one block (16 texels) is decoded too.
		GIFRegTEX0 narrow = TEX0;
		narrow.TW = 3;
		narrow.TH = 3;
		GIFRegTEXA TEXA{};
		std::vector<uint8_t> texels(8 * 8 * 4);
		const GSOffset off = GSLocalMemory::GetOffset(narrow.TBP0, narrow.TBW, narrow.PSM);
		// The block-aligned decode is 16 texels wide; the hash takes the first 8 of each row.
		std::vector<uint8_t> block(16 * 8 * 4);
		GSLocalMemory::s_psmInfo[PSMCT16].readTexture(*m_mem, off, GSRect{0, 0, 16, 8}, block.data(), 16 * 4, TEXA);
		for (int y = 0; y < 8; y++)
			std::memcpy(&texels[static_cast<size_t>(y) * 32], &block[static_cast<size_t>(y) * 64], 32);
		EXPECT_EQ(Hash(narrow), XXH3_64bits(texels.data(), texels.size()));
	}
} // namespace
