// Local-to-local moves on the GPU and merged sources, on the recording device: which moves are
// copied between targets and how (direct copies, copies through a temporary texture within one
// texture, the channel-shuffle draw, page copies in one draw, series of one-page moves), and
// textures assembled from the targets and local memory holding their pages.

#include "core/GS/GSLocalMemory.h"
#include "core/GS/Renderers/HW/GSRendererHW.h"
#include "core/GS/Renderers/HW/GSTextureCache.h"

#include "tests/core/GS/Renderers/Common/GSTestDevice.h"
#include "tests/core/GS/Renderers/HW/GSRendererHWTest.h"

#include <gtest/gtest.h>

#include <memory>

namespace tc_move_tests
{
	using Target = GSTextureCache::Target;

	class TextureCacheMove : public ::testing::Test
	{
	protected:
		void SetUp() override { Start(); }

		void TearDown() override
		{
			gs.reset();
			device.Destroy();
			g_render_device = nullptr;
		}

		// (Re)starts the renderer, and with it the cache, with the current options.
		void Start()
		{
			gs.reset();
			device.SetOptions(options);
			g_render_device = &device;
			gs = std::make_unique<GSHWTest::TestRendererHW>(options);
			cache = gs->m_texture_cache.get();
			ASSERT_NE(cache, nullptr);
		}

		// A target of width x height pixels at bp, valid and clean all over.
		Target* MakeTarget(uint32_t psm, uint32_t bp, uint32_t tbw, int width, int height, float scale = 1.0f)
		{
			const int type = GSLocalMemory::s_psmInfo[psm].isDepth ? 1 : 0;
			auto owned = std::make_unique<Target>();
			Target* const t = owned.get();
			t->m_TEX0.TBP0 = bp;
			t->m_TEX0.TBW = tbw;
			t->m_TEX0.PSM = psm;
			t->m_type = type;
			t->m_used = type == 0;
			t->m_scale = scale;
			t->m_unscaled_size = GSSize{width, height};
			t->m_32_bits_fmt = GSLocalMemory::s_psmInfo[psm].bpp != 16;
			const int w = static_cast<int>(width * scale);
			const int h = static_cast<int>(height * scale);
			t->m_texture = (type == 1 ? device.CreateDepthStencil(w, h) :
										device.CreateRenderTarget(w, h, GSTexture::Format::Color))
							   .release();
			t->UpdateValidity(GSRect{0, 0, width, height}, true);
			t->UpdateValidChannels(psm, 0);
			cache->AddTarget(std::move(owned));
			cache->AddTargetMemory(static_cast<int64_t>(GSTextureCache::TextureBytes(t->m_texture)));
			return t;
		}

		int TargetCount() const
		{
			int n = 0;
			for (int type = 0; type < 2; type++)
				for (Target* t : cache->GetTargets(type))
				{
					(void)t;
					n++;
				}
			return n;
		}

		static constexpr uint32_t FRAME_BLOCKS = 640 * 448 * 4 / 256; // one 640 x 448 PSMCT32 buffer

		KorvuConfig::GSOptions options;
		GSTestDevice device;
		std::unique_ptr<GSHWTest::TestRendererHW> gs;
		GSTextureCache* cache = nullptr;
	};

	TEST_F(TextureCacheMove, MoveBetweenTargetsOfEqualScaleIsCopiedOnTheGPU)
	{
		Target* src = MakeTarget(PSMCT32, 0, 10, 640, 448);
		Target* dst = MakeTarget(PSMCT32, FRAME_BLOCKS, 10, 640, 448);

		ASSERT_TRUE(cache->Move(0, 10, PSMCT32, 16, 8, FRAME_BLOCKS, 10, PSMCT32, 32, 40, 64, 48));

		ASSERT_EQ(device.copy_rects.size(), 1u);
		const GSTestDevice::CopyRectCall& c = device.copy_rects[0];
		EXPECT_EQ(c.src, src->m_texture);
		EXPECT_EQ(c.dst, dst->m_texture);
		EXPECT_EQ(c.rect, (GSRect{16, 8, 80, 56}));
		EXPECT_EQ(c.x, 32u);
		EXPECT_EQ(c.y, 40u);
		// What the destination holds is newer than local memory now.
		EXPECT_TRUE(Contains(dst->m_drawn_since_read, GSRect{32, 40, 96, 88}));
		EXPECT_EQ(TargetCount(), 2);
	}

	TEST_F(TextureCacheMove, MovesThatCannotBeDoneOnTheGPUReturnFalseAndCopyNothing)
	{
		struct Case
		{
			const char* what;
			uint32_t psm;
			float dst_scale;
			int dy;
			int h;
		};
		const Case cases[] = {
			{"palettised", PSMT8, 1.0f, 0, 32},
			{"different scales", PSMCT32, 2.0f, 0, 32},
			{"destination over 1280 rows", PSMCT32, 1.0f, 1250, 40},
		};
		for (const Case& k : cases)
		{
			SCOPED_TRACE(k.what);
			Start();
			device.copy_rects.clear();
			device.stretches.clear();
			MakeTarget(PSMCT32, 0, 10, 640, 448);
			MakeTarget(PSMCT32, FRAME_BLOCKS, 10, 640, 448, k.dst_scale);
			EXPECT_FALSE(cache->Move(0, 10, k.psm, 0, 0, FRAME_BLOCKS, 10, k.psm, 0, k.dy, 64, k.h));
			EXPECT_TRUE(device.copy_rects.empty());
			EXPECT_TRUE(device.stretches.empty());
		}
	}

	// PSMT8H data lives in the alpha byte of 32-bit pixels: only alpha is copied, and only into a
	// 32-bit target.
	TEST_F(TextureCacheMove, EightBitHighMoveCopiesOnlyAlphaIntoA32BitTarget)
	{
		Target* src = MakeTarget(PSMCT32, 0, 10, 640, 448);
		EXPECT_FALSE(cache->Move(0, 10, PSMT8H, 0, 0, FRAME_BLOCKS, 10, PSMT8H, 0, 0, 64, 32)); // no destination
		Target* dst = MakeTarget(PSMCT32, FRAME_BLOCKS, 10, 640, 448);
		device.stretches.clear();

		ASSERT_TRUE(cache->Move(0, 10, PSMT8H, 8, 8, FRAME_BLOCKS, 10, PSMT8H, 16, 24, 64, 32));

		ASSERT_EQ(device.stretches.size(), 1u);
		const GSTestDevice::StretchCall& c = device.stretches[0];
		EXPECT_EQ(c.src, src->m_texture);
		EXPECT_EQ(c.dst, dst->m_texture);
		EXPECT_EQ(GSConvert::Mask(c.convert), 0x8u);
		EXPECT_EQ(c.dst_rect, (GSRectF{16.0f, 24.0f, 80.0f, 56.0f}));
		EXPECT_TRUE(device.copy_rects.empty());
	}

	TEST_F(TextureCacheMove, DestinationBelowItsTextureGrowsUpTo1280Rows)
	{
		MakeTarget(PSMCT32, 0, 10, 640, 448);
		Target* dst = MakeTarget(PSMCT32, FRAME_BLOCKS, 10, 640, 448);

		ASSERT_TRUE(cache->Move(0, 10, PSMCT32, 0, 0, FRAME_BLOCKS, 10, PSMCT32, 0, 1200, 64, 80));

		EXPECT_GE(dst->m_texture->GetHeight(), 1280);
		ASSERT_EQ(device.copy_rects.size(), 1u);
		EXPECT_EQ(device.copy_rects[0].dst, dst->m_texture);
		EXPECT_EQ(device.copy_rects[0].y, 1200u);
	}

	// Within one texture the copy never reads texels it writes: overlapping rectangles, also at
	// another base pointer inside the same target, are copied through a temporary texture; apart
	// they are copied directly.
	TEST_F(TextureCacheMove, MovesInsideOneTargetReadOverlappingTexelsFromACopy)
	{
		options.UserHacks_TextureInsideRt = 1;
		Start();
		Target* t = MakeTarget(PSMCT32, 0, 10, 640, 448);
		GSTexture* tex = t->m_texture;

		struct Case
		{
			const char* what;
			uint32_t dbp;
			int dx, dy;
			bool through_copy;
			GSRect dest; // in the target's pixels
		};
		const Case cases[] = {
			{"overlapping, same base", 0, 8, 8, true, GSRect{8, 8, 72, 72}},
			{"overlapping, base one page row down", 10 * 32, 0, 0, true, GSRect{0, 32, 64, 96}},
			{"apart, same base", 0, 200, 100, false, GSRect{200, 100, 264, 164}},
		};
		for (const Case& k : cases)
		{
			SCOPED_TRACE(k.what);
			device.copy_rects.clear();
			ASSERT_TRUE(cache->Move(0, 10, PSMCT32, 0, 0, k.dbp, 10, PSMCT32, k.dx, k.dy, 64, 64));
			ASSERT_EQ(t->m_texture, tex);

			const GSTestDevice::CopyRectCall& last = device.copy_rects.back();
			EXPECT_EQ(last.dst, tex);
			EXPECT_EQ((GSRect{static_cast<int>(last.x), static_cast<int>(last.y),
						  static_cast<int>(last.x) + last.rect.Width(), static_cast<int>(last.y) + last.rect.Height()}),
				k.dest);
			if (k.through_copy)
			{
				ASSERT_EQ(device.copy_rects.size(), 2u);
				EXPECT_EQ(device.copy_rects[0].src, tex);
				EXPECT_NE(device.copy_rects[0].dst, tex);
				EXPECT_EQ(last.src, device.copy_rects[0].dst);
			}
			else
			{
				ASSERT_EQ(device.copy_rects.size(), 1u);
				EXPECT_EQ(last.src, tex);
			}
		}
	}

	TEST_F(TextureCacheMove, FailedTemporaryTextureRefusesTheMove)
	{
		MakeTarget(PSMCT32, 0, 10, 640, 448);
		device.PurgePool();
		device.fail_creates = 2; // the pool tries once more after purging
		device.copy_rects.clear();
		EXPECT_FALSE(cache->Move(0, 10, PSMCT32, 0, 0, 0, 10, PSMCT32, 4, 4, 64, 64));
		EXPECT_TRUE(device.copy_rects.empty());
	}

	TEST_F(TextureCacheMove, EightPixelShiftOf16BitDataIsOneChannelShuffleDraw)
	{
		struct Case
		{
			const char* what;
			int sx, dx;
			uint32_t process_rg, process_ba, write_rg, mask;
		};
		const Case cases[] = {
			{"left", 8, 0, 2, 0, 1, 0x3},
			{"right", 0, 8, 0, 2, 0, 0xC},
		};
		for (const Case& k : cases)
		{
			SCOPED_TRACE(k.what);
			Start();
			device.draws.clear();
			Target* t = MakeTarget(PSMCT32, 0, 10, 640, 448);
			ASSERT_TRUE(cache->Move(0, 10, PSMCT16, k.sx, 0, 0, 10, PSMCT16, k.dx, 0, 64, 32));

			ASSERT_EQ(device.draws.size(), 1u);
			const GSHWDrawConfig& d = device.draws[0];
			EXPECT_EQ(d.rt, t->m_texture);
			EXPECT_EQ(d.ps.shuffle, 1u);
			EXPECT_EQ(d.ps.shuffle_across, 1u);
			EXPECT_EQ(d.ps.process_rg, k.process_rg);
			EXPECT_EQ(d.ps.process_ba, k.process_ba);
			EXPECT_EQ(d.ps.write_rg, k.write_rg);
			EXPECT_EQ(d.colormask.wrgba, k.mask);
			EXPECT_TRUE(device.copy_rects.empty());
			// What it drew is newer than local memory.
			EXPECT_FALSE(t->m_drawn_since_read.IsEmpty());
			if (k.dx > k.sx)
			{
				EXPECT_EQ(t->m_alpha_max, 255);
				EXPECT_EQ(t->m_alpha_min, 0);
			}
		}
	}

	TEST_F(TextureCacheMove, ShuffleMoveTakesOnlyEightPixelShiftsOfCleanData)
	{
		Target* t = MakeTarget(PSMCT32, 0, 10, 640, 448);
		EXPECT_FALSE(cache->ShuffleMove(0, 10, PSMCT16, 4, 0, 0, 0, 64, 32)); // 4 pixels
		EXPECT_FALSE(cache->ShuffleMove(0, 10, PSMCT16, 8, 0, 0, 2, 64, 32)); // not on the same rows
		EXPECT_FALSE(cache->ShuffleMove(0, 10, PSMCT32, 8, 0, 0, 0, 64, 32)); // not 16-bit data
		t->AddDirtyRect(GSRect{0, 0, 64, 32}, PSMCT32, 10, 0xF, false);
		EXPECT_FALSE(cache->ShuffleMove(0, 10, PSMCT16, 8, 0, 0, 0, 64, 32)); // waits for an upload
		EXPECT_TRUE(device.draws.empty());
	}

	TEST_F(TextureCacheMove, PageAlignedMoveBetweenWidthOneTargetsIsOneMultiRectangleDraw)
	{
		// Two buffers of width 1, four 64 x 32 pages each.
		Target* s = MakeTarget(PSMCT32, 0, 1, 64, 128);
		Target* d = MakeTarget(PSMCT32, 0x100, 1, 64, 128);

		ASSERT_TRUE(cache->Move(0, 1, PSMCT32, 0, 32, 0x100, 1, PSMCT32, 0, 64, 64, 64));

		ASSERT_EQ(device.multi_stretches.size(), 1u);
		const GSTestDevice::MultiStretchCall& m = device.multi_stretches[0];
		EXPECT_EQ(m.dst, d->m_texture);
		ASSERT_EQ(m.rects.size(), 2u);
		for (size_t i = 0; i < 2; i++)
		{
			SCOPED_TRACE(i);
			const float y = 32.0f * static_cast<float>(i);
			EXPECT_EQ(m.rects[i].src, s->m_texture);
			EXPECT_EQ(m.rects[i].src_rect, (GSRectF{0.0f, (32.0f + y) / 128.0f, 1.0f, (64.0f + y) / 128.0f}));
			EXPECT_EQ(m.rects[i].dst_rect, (GSRectF{0.0f, 64.0f + y, 64.0f, 96.0f + y}));
			EXPECT_FALSE(m.rects[i].linear);
		}
		EXPECT_TRUE(device.copy_rects.empty());
		EXPECT_TRUE(Contains(d->m_drawn_since_read, GSRect{0, 64, 64, 128}));
	}

	TEST_F(TextureCacheMove, PageMovesRefuseMisalignedPagesAndCopyWithinOneTargetThroughACopy)
	{
		MakeTarget(PSMCT32, 0, 1, 64, 128);
		MakeTarget(PSMCT32, 0x110, 1, 64, 128);
		// The destination base lies half a page into the only target holding it.
		EXPECT_FALSE(cache->PageMoveTargets(0, 0x120, 1, PSMCT32, 0, 0, 0, 0, 64, 32));
		// Not page aligned.
		EXPECT_FALSE(cache->PageMoveTargets(0, 0x110, 1, PSMCT32, 0, 8, 0, 0, 64, 32));
		EXPECT_TRUE(device.multi_stretches.empty());

		Start();
		Target* t = MakeTarget(PSMCT32, 0, 1, 64, 128);
		ASSERT_TRUE(cache->PageMoveTargets(0, 0, 1, PSMCT32, 0, 0, 0, 32, 64, 64));
		ASSERT_EQ(device.multi_stretches.size(), 1u);
		const GSTestDevice::MultiStretchCall& m = device.multi_stretches[0];
		EXPECT_EQ(m.dst, t->m_texture);
		ASSERT_EQ(m.rects.size(), 2u);
		EXPECT_NE(m.rects[0].src, t->m_texture);
		ASSERT_FALSE(device.copy_rects.empty());
		EXPECT_EQ(device.copy_rects.back().src, t->m_texture);
		EXPECT_EQ(device.copy_rects.back().dst, m.rects[0].src);
	}

	TEST_F(TextureCacheMove, OnePageMovesInASeriesChainOntoTheSamePairOfTargets)
	{
		Target* src = MakeTarget(PSMCT32, 0, 10, 640, 448);
		Target* dst = MakeTarget(PSMCT32, FRAME_BLOCKS, 10, 640, 448);

		// Each move is found only as the next page of the one before: no target starts there.
		constexpr uint32_t moves = 4;
		for (uint32_t i = 0; i < moves; i++)
		{
			SCOPED_TRACE(i);
			ASSERT_TRUE(cache->Move(i * 32, 10, PSMCT32, 0, 0, FRAME_BLOCKS + i * 32, 10, PSMCT32, 0, 0, 64, 32));
			ASSERT_EQ(device.copy_rects.size(), i + 1);
			const GSTestDevice::CopyRectCall& c = device.copy_rects[i];
			EXPECT_EQ(c.src, src->m_texture);
			EXPECT_EQ(c.dst, dst->m_texture);
			EXPECT_EQ(c.rect, (GSRect{static_cast<int>(i) * 64, 0, static_cast<int>(i) * 64 + 64, 32}));
			EXPECT_EQ(c.x, i * 64);
			EXPECT_EQ(c.y, 0u);
		}
		EXPECT_EQ(TargetCount(), 2);

		// A move out of the series ends it: its next page is no longer found.
		EXPECT_FALSE(cache->Move(0x2000, 10, PSMCT32, 0, 0, 0x3000, 10, PSMCT32, 0, 0, 64, 32));
		EXPECT_FALSE(
			cache->Move(moves * 32, 10, PSMCT32, 0, 0, FRAME_BLOCKS + moves * 32, 10, PSMCT32, 0, 0, 64, 32));
		EXPECT_EQ(device.copy_rects.size(), moves);
		EXPECT_EQ(TargetCount(), 2);
	}

	TEST_F(TextureCacheMove, MoveToAnUnknownPlaceCreatesNoTarget)
	{
		MakeTarget(PSMCT32, 0, 10, 640, 448);
		// Another position than the source's into a frame buffer never seen: refused.
		EXPECT_FALSE(cache->Move(0, 10, PSMCT32, 0, 0, FRAME_BLOCKS, 10, PSMCT32, 16, 16, 64, 32));
		EXPECT_EQ(TargetCount(), 1);

		// At the origin a destination is made with the remembered frame size.
		ASSERT_TRUE(cache->Move(0, 10, PSMCT32, 0, 0, FRAME_BLOCKS, 10, PSMCT32, 0, 0, 100, 32));
		EXPECT_EQ(TargetCount(), 2);
		Target* made = *cache->GetTargets(0).begin();
		EXPECT_EQ(static_cast<uint32_t>(made->m_TEX0.TBP0), FRAME_BLOCKS);
		EXPECT_EQ(made->m_unscaled_size, (GSSize{128, 32}));
		ASSERT_EQ(device.copy_rects.size(), 1u);
		EXPECT_EQ(device.copy_rects[0].dst, made->m_texture);
	}

	// A move below the end of the target at its own base lands in the target of that page row, at
	// the rows inside the page row the move asked for.
	TEST_F(TextureCacheMove, MoveBelowTheSourceTargetKeepsItsRowsInsideThePageRow)
	{
		MakeTarget(PSMCT32, 0, 10, 640, 64);
		const uint32_t row3 = 3 * 10 * 32; // rows 96 to 127
		cache->GetTargetHeight(row3, 10, PSMCT32, 640, 64, true); // a frame buffer seen there
		ASSERT_TRUE(cache->Move(0, 10, PSMCT32, 0, 0, 0, 10, PSMCT32, 0, 100, 64, 16));

		Target* made = *cache->GetTargets(0).begin();
		EXPECT_EQ(made->m_TEX0.TBP0, row3);
		ASSERT_EQ(device.copy_rects.size(), 1u);
		EXPECT_EQ(device.copy_rects[0].dst, made->m_texture);
		EXPECT_EQ(device.copy_rects[0].x, 0u);
		EXPECT_EQ(device.copy_rects[0].y, 4u);
	}

	// Without a colour target at the destination, a depth target there holding colour of the move's
	// pixel size becomes the new colour destination (its contents carried over); one of another
	// pixel size is dropped.
	TEST_F(TextureCacheMove, DepthTargetAtTheDestinationIsConvertedOrDropped)
	{
		struct Case
		{
			const char* what;
			uint32_t zpsm;
			bool converted;
		};
		const Case cases[] = {
			{"same pixel size", PSMZ32, true},
			{"other pixel size", PSMZ16, false},
		};
		for (const Case& k : cases)
		{
			SCOPED_TRACE(k.what);
			Start();
			device.stretches.clear();
			device.copy_rects.clear();
			MakeTarget(PSMCT32, 0, 10, 640, 448);
			Target* depth = MakeTarget(k.zpsm, FRAME_BLOCKS, 10, 640, 448);
			depth->m_valid_rgb = true;
			depth->m_texture->SetState(GSTexture::State::Dirty);
			GSTexture* depth_tex = depth->m_texture;

			ASSERT_TRUE(cache->Move(0, 10, PSMCT32, 0, 0, FRAME_BLOCKS, 10, PSMCT32, 0, 0, 64, 32));

			EXPECT_EQ(cache->GetTargets(1).begin(), cache->GetTargets(1).end()); // the depth target is gone
			Target* made = *cache->GetTargets(0).begin();
			EXPECT_EQ(static_cast<uint32_t>(made->m_TEX0.TBP0), FRAME_BLOCKS);
			EXPECT_EQ(static_cast<uint32_t>(made->m_TEX0.PSM), static_cast<uint32_t>(PSMCT32));
			EXPECT_EQ(made->m_type, 0);
			int carried = 0;
			for (const GSTestDevice::StretchCall& c : device.stretches)
				carried += c.src == depth_tex && c.dst == made->m_texture ? 1 : 0;
			EXPECT_EQ(carried, k.converted ? 1 : 0);
			EXPECT_EQ(made->m_unscaled_size, k.converted ? (GSSize{640, 448}) : (GSSize{64, 32}));
			ASSERT_FALSE(device.copy_rects.empty());
			EXPECT_EQ(device.copy_rects.back().dst, made->m_texture);
		}
	}

	// --- Merged sources ----------------------------------------------------------------------------

	class TextureCacheMerge : public TextureCacheMove
	{
	protected:
		// A 64 x 128 PSMCT32 texture of width 1: four pages at 0, 32, 64 and 96.
		static GIFRegTEX0 Tex0()
		{
			GIFRegTEX0 TEX0{};
			TEX0.TBP0 = 0;
			TEX0.TBW = 1;
			TEX0.PSM = PSMCT32;
			TEX0.TW = 6;
			TEX0.TH = 7;
			return TEX0;
		}
	};

	TEST_F(TextureCacheMerge, PagesComeFromTargetsAndWithPreloadingTheRestFromLocalMemoryInOneDraw)
	{
		for (const bool preload : {false, true})
		{
			SCOPED_TRACE(preload);
			options.preload_frame_with_gs_data = preload;
			Start();
			device.multi_stretches.clear();
			// The first two pages lie in a target; the others only in local memory.
			Target* t = MakeTarget(PSMCT32, 0, 1, 64, 64);
			const uint64_t before = cache->GetSourceMemoryUsage();

			GSTextureCache::Source* s = cache->CreateMergedSource(Tex0(), GIFRegTEXA{}, GSTextureCache::SourceRegion{}, 1.0f);
			ASSERT_NE(s, nullptr);

			ASSERT_EQ(device.multi_stretches.size(), 1u);
			const GSTestDevice::MultiStretchCall& m = device.multi_stretches[0];
			EXPECT_EQ(m.dst, s->m_texture);
			ASSERT_EQ(m.rects.size(), preload ? 4u : 2u);
			int from_target = 0;
			for (const GSDevice::MultiStretchRect& e : m.rects)
			{
				if (e.src == t->m_texture)
				{
					from_target++;
					EXPECT_LT(e.dst_rect.top, 64.0f);
				}
				else
				{
					EXPECT_GE(e.dst_rect.top, 64.0f); // preloaded pages
				}
			}
			EXPECT_EQ(from_target, 2);
			EXPECT_EQ(s->m_texture->GetWidth(), 64);
			EXPECT_EQ(s->m_texture->GetHeight(), 128);
			EXPECT_TRUE(s->m_target);
			EXPECT_EQ(s->m_from_target, nullptr);
			EXPECT_EQ(s->m_unscaled_size, (GSSize{64, 128}));
			EXPECT_EQ(cache->GetSourceMemoryUsage(), before + GSTextureCache::TextureBytes(s->m_texture));
			// Entered on its pages: a write over the texture's memory drops it.
			cache->InvalidateVideoMem(GSLocalMemory::GetOffset(0, 1, PSMCT32), GSRect{0, 64, 64, 128}, false);
			EXPECT_EQ(cache->GetSourceMemoryUsage(), before) << "the merged source is entered";
		}
	}

	TEST_F(TextureCacheMerge, ScaledEntriesFromTargetsOfTheSameScaleAreNotFiltered)
	{
		options.preload_frame_with_gs_data = true;
		Start();
		Target* t = MakeTarget(PSMCT32, 0, 1, 64, 64, 2.0f);
		GSTextureCache::Source* s = cache->CreateMergedSource(Tex0(), GIFRegTEXA{}, GSTextureCache::SourceRegion{}, 2.0f);
		ASSERT_NE(s, nullptr);
		EXPECT_EQ(s->m_texture->GetWidth(), 128);
		ASSERT_EQ(device.multi_stretches.size(), 1u);
		for (const GSDevice::MultiStretchRect& e : device.multi_stretches[0].rects)
			EXPECT_EQ(e.linear, e.src != t->m_texture);
	}

	// A texture whose pages run on into a target that starts after it is looked up as a merged
	// texture when textures may run past targets.
	TEST_F(TextureCacheMerge, LookupOfATextureSpreadOverATargetAndLocalMemoryGivesAMergedSource)
	{
		options.UserHacks_TextureInsideRt = 2;
		options.preload_frame_with_gs_data = true;
		Start();
		Target* t = MakeTarget(PSMCT32, 32, 1, 64, 64); // the texture's second and third pages

		GSTextureCache::Source* s = cache->LookupSource(true, Tex0(), GIFRegTEXA{}, GIFRegCLAMP{}, GSRect{0, 0, 64, 128},
			nullptr, false, false, nullptr, true, true);
		ASSERT_NE(s, nullptr);
		EXPECT_NE(s->m_texture, t->m_texture);
		EXPECT_EQ(s->m_from_target, nullptr);
		EXPECT_TRUE(s->m_target);
		ASSERT_EQ(device.multi_stretches.size(), 1u);
		const GSTestDevice::MultiStretchCall& m = device.multi_stretches[0];
		EXPECT_EQ(m.dst, s->m_texture);
		ASSERT_EQ(m.rects.size(), 4u);
		for (const GSDevice::MultiStretchRect& e : m.rects)
		{
			const bool middle = e.dst_rect.top >= 32.0f && e.dst_rect.bottom <= 96.0f;
			EXPECT_EQ(e.src == t->m_texture, middle);
		}
	}

	TEST_F(TextureCacheMerge, NothingToCopyGivesNoSource)
	{
		EXPECT_EQ(cache->CreateMergedSource(Tex0(), GIFRegTEXA{}, GSTextureCache::SourceRegion{}, 1.0f), nullptr);
		EXPECT_TRUE(device.multi_stretches.empty());
		EXPECT_EQ(cache->GetSourceMemoryUsage(), 0u) << "no source was entered";
	}
} // namespace tc_move_tests
