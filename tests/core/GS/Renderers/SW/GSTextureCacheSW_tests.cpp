// The software texture cache: repeating textures, lazy block decoding, invalidation by written
// pages, ageing, buffer reuse on Reset and a refused buffer allocation.
#include "core/GS/Renderers/SW/GSTextureCacheSW.h"

#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSPerformanceCounters.h"
#include "tests/TestTempDir.h"
#include "tests/support/FailingCalls.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace
{
	GIFRegTEX0 MakeTEX0(uint32_t psm, uint32_t tbp, uint32_t tbw, uint32_t tw, uint32_t th)
	{
		GIFRegTEX0 TEX0;
		TEX0.TBP0 = tbp;
		TEX0.TBW = tbw;
		TEX0.PSM = psm;
		TEX0.TW = tw;
		TEX0.TH = th;
		return TEX0;
	}

	uint32_t TexelAt(const GSTextureCacheSW::Texture& t, int x, int y)
	{
		uint32_t c;
		std::memcpy(&c, static_cast<const uint8_t*>(t.buffer) + static_cast<size_t>(y) * t.Pitch() + x * 4, 4);
		return c;
	}

	// The pages of a rectangle of a buffer, as a draw or transfer that writes them would pass them.
	GSOffset::PageLooper PagesOf(uint32_t bp, uint32_t bw, uint32_t psm, const GSRect& r)
	{
		return GSLocalMemory::GetOffset(bp, bw, psm).PageLooperForRect(r);
	}

	class GSTextureCacheSWTest : public ::testing::Test
	{
	protected:
		GSLocalMemory mem;
		GIFRegTEXA TEXA;
	};
} // namespace

TEST_F(GSTextureCacheSWTest, RepeatingDependsOnBufferWidthAndFormat)
{
	struct Case
	{
		uint32_t psm, tbw, tw, th;
		bool repeating;
	};
	const Case cases[] = {
		{PSMT8, 2, 8, 8, true}, // 128 texels per row, 256 wide
		{PSMT8, 4, 8, 8, false},
		{PSMT4, 1, 7, 7, false},
		{PSMT4, 1, 8, 7, true},
		{PSMT8, 1, 7, 6, false},
		{PSMT8, 1, 7, 7, true},
		{PSMCT32, 1, 6, 10, false},
		{PSMCT32, 1, 7, 0, true},
		{PSMCT32, 0, 0, 0, true}, // a buffer width of 0 repeats every row
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << "psm " << c.psm << " tbw " << c.tbw << " tw " << c.tw << " th " << c.th);
		GSTextureCacheSW::Texture t(mem, 0, MakeTEX0(c.psm, 0, c.tbw, c.tw, c.th), TEXA);
		EXPECT_EQ(t.repeating, c.repeating);
		EXPECT_EQ(t.page_to_tiles != nullptr, c.repeating);
	}
}

TEST_F(GSTextureCacheSWTest, UpdateDecodesOnlyInvalidBlocksOfTheRectangle)
{
	// A 16 x 16 PSMCT32 texture: four 8 x 8 blocks.
	for (int y = 0; y < 16; y++)
		for (int x = 0; x < 16; x++)
			GSLocalMemory::WritePixel32(mem, x, y, 0x01000000u * y + x, 0, 1);

	GSTextureCacheSW::Texture t(mem, 0, MakeTEX0(PSMCT32, 0, 1, 4, 4), TEXA);
	EXPECT_EQ(t.tw, 4u);

	const double before = g_perfmon.GetTotal(GSPerfMon::Unswizzle);
	ASSERT_TRUE(t.Update(GSRect{1, 1, 3, 3})); // inside the first block
	EXPECT_FALSE(t.complete);
	EXPECT_EQ(g_perfmon.GetTotal(GSPerfMon::Unswizzle) - before, 8.0 * 8 * 4);
	EXPECT_EQ(TexelAt(t, 7, 7), 0x07000007u);
	EXPECT_EQ(TexelAt(t, 8, 0), 0u); // the next block is not decoded yet

	// The whole texture: three more blocks, and the texture is complete.
	ASSERT_TRUE(t.Update(GSRect{0, 0, 16, 16}));
	EXPECT_TRUE(t.complete);
	EXPECT_EQ(g_perfmon.GetTotal(GSPerfMon::Unswizzle) - before, 4.0 * 8 * 8 * 4);
	EXPECT_EQ(TexelAt(t, 15, 15), 0x0F00000Fu);

	// Memory changes without an invalidation are not seen: the texture is complete.
	GSLocalMemory::WritePixel32(mem, 15, 15, 0xDEADBEEF, 0, 1);
	ASSERT_TRUE(t.Update(GSRect{0, 0, 16, 16}));
	EXPECT_EQ(TexelAt(t, 15, 15), 0x0F00000Fu);

	// An empty rectangle converts nothing and succeeds.
	const double after = g_perfmon.GetTotal(GSPerfMon::Unswizzle);
	GSTextureCacheSW::Texture fresh(mem, 0, MakeTEX0(PSMCT32, 0, 1, 4, 4), TEXA);
	EXPECT_TRUE(fresh.Update(GSRect{5, 5, 5, 9}));
	EXPECT_FALSE(fresh.complete);
	EXPECT_NE(fresh.buffer, nullptr); // samplers may still read it
	EXPECT_EQ(g_perfmon.GetTotal(GSPerfMon::Unswizzle), after);
}

TEST_F(GSTextureCacheSWTest, InvalidationClearsOnlyWhatAWriteCanChange)
{
	GSTextureCacheSW cache(mem);
	// An 8-bit palette texture kept in the top byte of 32-bit pixels, two pages wide at block 0.
	const GIFRegTEX0 TEX0 = MakeTEX0(PSMT8H, 0, 2, 7, 5);
	for (int x = 0; x < 128; x++)
		GSLocalMemory::WritePixel8H(mem, x, 0, 1, 0, 2);
	GSTextureCacheSW::Texture* t = cache.FindOrCreate(TEX0, TEXA);
	ASSERT_TRUE(t->Update(GSRect{0, 0, 128, 32}));
	ASSERT_TRUE(t->complete);
	EXPECT_EQ(static_cast<const uint8_t*>(t->buffer)[100], 1);

	for (int x = 0; x < 128; x++)
		GSLocalMemory::WritePixel8H(mem, x, 0, 2, 0, 2);

	// 24-bit colour leaves the top byte alone: nothing is invalidated.
	cache.InvalidatePageSet(PagesOf(0, 2, PSMCT24, GSRect{0, 0, 128, 32}), PSMCT24);
	EXPECT_TRUE(t->complete);
	ASSERT_TRUE(t->Update(GSRect{0, 0, 128, 32}));
	EXPECT_EQ(static_cast<const uint8_t*>(t->buffer)[100], 1);

	// A 32-bit write to the second page (x 64-127) clears that page's blocks only.
	cache.InvalidatePageSet(PagesOf(32, 1, PSMCT32, GSRect{0, 0, 64, 32}), PSMCT32);
	EXPECT_FALSE(t->complete);
	EXPECT_EQ(t->valid[0], 0xFFFFFFFFu);
	EXPECT_EQ(t->valid[1], 0u);
	ASSERT_TRUE(t->Update(GSRect{0, 0, 128, 32}));
	EXPECT_EQ(static_cast<const uint8_t*>(t->buffer)[10], 1); // first page kept its old texels
	EXPECT_EQ(static_cast<const uint8_t*>(t->buffer)[100], 2);

	// A write elsewhere in memory does not touch the entry.
	cache.InvalidatePageSet(PagesOf(64 * 32, 1, PSMCT32, GSRect{0, 0, 64, 32}), PSMCT32);
	EXPECT_TRUE(t->complete);
}

TEST_F(GSTextureCacheSWTest, RepeatingTextureInvalidatesThroughItsTileMap)
{
	// 128 x 64 texels over a buffer one page (64 texels) wide: the second page holds both the right
	// half of the first page row and the left half of the second.
	GSTextureCacheSW cache(mem);
	GSTextureCacheSW::Texture* t = cache.FindOrCreate(MakeTEX0(PSMCT32, 0, 1, 7, 6), TEXA);
	ASSERT_TRUE(t->repeating);
	ASSERT_TRUE(t->Update(GSRect{0, 0, 128, 64}));
	ASSERT_TRUE(t->complete);
	EXPECT_EQ(t->valid[0], 0x0000FFFFu); // block row 0: 16 blocks across, numbered by position

	GSLocalMemory::WritePixel32(mem, 3, 3, 0x12345678, 32, 1); // a texel of the second page
	cache.InvalidatePageSet(PagesOf(32, 1, PSMCT32, GSRect{0, 0, 64, 32}), PSMCT32);
	EXPECT_FALSE(t->complete);
	EXPECT_EQ(t->valid[0], 0x000000FFu); // the first page's blocks of row 0 stay valid
	EXPECT_EQ(t->valid[16], 0x0000FF00u); // block row 4 (texel row 32): second page, then third

	ASSERT_TRUE(t->Update(GSRect{0, 0, 128, 64}));
	EXPECT_EQ(TexelAt(*t, 64 + 3, 3), 0x12345678u);
	EXPECT_EQ(TexelAt(*t, 3, 32 + 3), 0x12345678u);
	EXPECT_EQ(TexelAt(*t, 3, 3), 0u);
}

TEST_F(GSTextureCacheSWTest, FindOrCreateMatchesTexAOnlyWhereItMatters)
{
	GSTextureCacheSW cache(mem);
	GIFRegTEXA a, b;
	a.TA0 = 0x10;
	b.TA0 = 0x80;

	GIFRegTEX0 t32 = MakeTEX0(PSMCT32, 0, 1, 4, 4);
	t32.TCC = 1;
	GIFRegTEX0 t16 = MakeTEX0(PSMCT16, 64, 1, 4, 4);
	t16.TCC = 1;
	GIFRegTEX0 t16_rgb = t16;
	t16_rgb.TCC = 0;

	EXPECT_EQ(cache.FindOrCreate(t32, a), cache.FindOrCreate(t32, b)); // alpha stored in the texels
	EXPECT_NE(cache.FindOrCreate(t16, a), cache.FindOrCreate(t16, b)); // alpha comes from TEXA
	EXPECT_EQ(cache.FindOrCreate(t16_rgb, a), cache.FindOrCreate(t16_rgb, b)); // alpha not used

	// A requested row length must match; 0 takes any.
	GSTextureCacheSW::Texture* wide = cache.FindOrCreate(t32, a, 6);
	EXPECT_EQ(wide->tw, 6u);
	EXPECT_NE(wide, cache.FindOrCreate(t32, a, 4));
	EXPECT_EQ(cache.FindOrCreate(t32, a, 6), wide);

	// CLUT fields above bit 34 do not make another entry.
	GIFRegTEX0 other_clut = t32;
	other_clut.CBP = 123;
	EXPECT_EQ(cache.FindOrCreate(other_clut, a, 6), wide);
}

TEST_F(GSTextureCacheSWTest, AgeingDropsEntriesNotFoundForElevenFrames)
{
	// A texture the test marks as complete stays marked while its entry lives; a dropped entry
	// comes back as a new texture, which is not complete.
	const GIFRegTEX0 used = MakeTEX0(PSMCT32, 0, 2, 7, 6); // spans two pages
	const GIFRegTEX0 idle = MakeTEX0(PSMCT32, 0, 2, 6, 5);
	for (const int frames : {10, 11})
	{
		SCOPED_TRACE(frames);
		GSTextureCacheSW cache(mem);
		GSTextureCacheSW::Texture* kept = cache.FindOrCreate(used, TEXA);
		GSTextureCacheSW::Texture* dropped = cache.FindOrCreate(idle, TEXA);
		ASSERT_NE(kept, dropped);
		ASSERT_EQ(cache.FindOrCreate(idle, TEXA), dropped); // one entry each
		dropped->complete = true;

		for (int frame = 0; frame < frames; frame++)
		{
			cache.AgeTextures();
			ASSERT_EQ(cache.FindOrCreate(used, TEXA), kept);
		}
		if (frames == 10)
		{
			// Ten frames without a lookup are still kept.
			ASSERT_EQ(cache.FindOrCreate(idle, TEXA), dropped);
			EXPECT_TRUE(dropped->complete);
			continue;
		}
		GSTextureCacheSW::Texture* again = cache.FindOrCreate(idle, TEXA);
		ASSERT_NE(again, nullptr);
		EXPECT_FALSE(again->complete);
		EXPECT_EQ(cache.FindOrCreate(used, TEXA), kept);

		// The dropped entry left no stale node in the page lists: invalidating its pages is harmless.
		cache.InvalidatePageSet(PagesOf(0, 2, PSMCT32, GSRect{0, 0, 128, 64}), PSMCT32);
		EXPECT_FALSE(kept->complete);

		kept->complete = true;
		again->complete = true;
		cache.DropAll();
		std::vector<GSTextureCacheSW::Texture*> fresh;
		for (const GIFRegTEX0& tex0 : {used, idle})
		{
			fresh.push_back(cache.FindOrCreate(tex0, TEXA));
			ASSERT_NE(fresh.back(), nullptr);
			EXPECT_FALSE(fresh.back()->complete);
		}
		// Nothing of the dropped entries is left to age: the new ones live on while they are used.
		for (int frame = 0; frame <= static_cast<int>(GSTextureCacheSW::MAX_AGE) + 1; frame++)
		{
			cache.AgeTextures();
			ASSERT_EQ(cache.FindOrCreate(used, TEXA), fresh[0]) << frame;
			ASSERT_EQ(cache.FindOrCreate(idle, TEXA), fresh[1]) << frame;
		}
	}
}

TEST_F(GSTextureCacheSWTest, ResetKeepsTheBufferOnlyWhenItIsLargeEnough)
{
	// Same TW and TH, palette to 32-bit colour: the buffer is four times the texel bytes and stays.
	GSTextureCacheSW::Texture t(mem, 0, MakeTEX0(PSMT8, 0, 4, 8, 8), TEXA);
	ASSERT_TRUE(t.Update(GSRect{0, 0, 16, 16}));
	void* const buffer = t.buffer;
	t.Reset(0, MakeTEX0(PSMCT32, 0, 4, 8, 8), TEXA);
	EXPECT_EQ(t.buffer, buffer);
	EXPECT_FALSE(t.complete);
	EXPECT_EQ(t.valid[0], 0u);
	ASSERT_TRUE(t.Update(GSRect{0, 0, 256, 256}));
	EXPECT_EQ(t.buffer, buffer);

	// Same TW and TH but rows four times as long: the old buffer is too small and is replaced.
	t.Reset(10, MakeTEX0(PSMCT32, 0, 4, 8, 8), TEXA);
	EXPECT_EQ(t.buffer, nullptr);
	ASSERT_TRUE(t.Update(GSRect{0, 0, 256, 256})); // fills the last row: out of bounds before
	EXPECT_GE(t.buffer_size, size_t{255} * 4096 + 256 * 4);

	// Another size always starts over.
	void* const long_rows = t.buffer;
	ASSERT_NE(long_rows, nullptr);
	t.Reset(0, MakeTEX0(PSMCT32, 0, 4, 7, 8), TEXA);
	EXPECT_EQ(t.buffer, nullptr);
}

TEST_F(GSTextureCacheSWTest, RefusedBufferAllocationFailsTheUpdate)
{
	GSTextureCacheSW::Texture t(mem, 0, MakeTEX0(PSMCT32, 0, 1, 4, 4), TEXA);

	{
		TestFailingCalls::Failure failure(TestFailingCalls::Call::AlignedAlloc);
		EXPECT_FALSE(t.Update(GSRect{0, 0, 16, 16}));
		EXPECT_EQ(failure.Failed(), 1u);
	}
	EXPECT_FALSE(t.complete); // nothing was decoded
	EXPECT_EQ(t.valid[0], 0u);

	EXPECT_TRUE(t.Update(GSRect{0, 0, 16, 16}));
	EXPECT_TRUE(t.complete);
}

TEST_F(GSTextureCacheSWTest, SizesBeyondTheGSLimitCountAsOneTexel)
{
	// TW and TH of 15 are not valid sizes; they must not make a gigantic buffer or run past the
	// validity bits.
	GSTextureCacheSW cache(mem);
	GSTextureCacheSW::Texture* t = cache.FindOrCreate(MakeTEX0(PSMCT32, 0, 0, 15, 15), TEXA);
	EXPECT_EQ(t->Log2Width(), 0u);
	ASSERT_TRUE(t->Update(GSRect{0, 0, 32768, 32768}));
	EXPECT_TRUE(t->complete);
	EXPECT_LE(t->buffer_size, size_t{4096});
}

TEST_F(GSTextureCacheSWTest, SaveImageLooksPaletteTexelsUpInTheClut)
{
	TestTempDir dir("gsr_texsw");
	ASSERT_TRUE(dir.IsValid());
	mem.GetPalette32()[3] = 0xFF0000FFu;
	for (int y = 0; y < 16; y++)
		for (int x = 0; x < 16; x++)
			GSLocalMemory::WritePixel8(mem, x, y, 3, 0, 2);

	GSTextureCacheSW::Texture t(mem, 0, MakeTEX0(PSMT8, 0, 2, 4, 4), TEXA);
	EXPECT_FALSE(t.SaveImage(dir.File("tex.bmp"), false, 1)); // nothing decoded yet
	ASSERT_TRUE(t.Update(GSRect{0, 0, 16, 16}));
	EXPECT_TRUE(t.SaveImage(dir.File("tex.bmp"), false, 1));
	EXPECT_TRUE(std::filesystem::exists(dir.File("tex.png")));
}
