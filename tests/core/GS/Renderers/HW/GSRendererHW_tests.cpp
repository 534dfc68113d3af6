// The hardware renderer: construction, settings, resets, the frame end and the GS state's memory
// operations.

#include "core/GS/Renderers/Common/GSDeviceHeadless.h"
#include "core/GS/Renderers/HW/GSRendererHW.h"
#include "core/GS/Renderers/HW/GSTextureCache.h"
#include "tests/core/GS/GSTransferTestState.h"
#include "tests/core/GS/Renderers/HW/GSRendererHWTest.h"
#include "tests/support/TestDeviceHost.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>

// Write rectangles are split where GS coordinates wrap at 2048.
TEST(GSRendererHWTest, SplitsWriteRectanglesAtTheCoordinateWrap)
{
	struct Case
	{
		GSRect rect;
		int count;
		GSRect first, second;
	};
	const Case cases[] = {
		{{2000, 100, 2100, 200}, 2, {2000, 100, 2048, 200}, {0, 100, 52, 200}},
		{{0, 0, 2048, 2048}, 1, {0, 0, 2048, 2048}, {}},
		{{10, 2000, 20, 2050}, 2, {10, 2000, 20, 2048}, {10, 0, 20, 2}},
		{{2040, 2040, 2050, 2060}, 2, {2040, 2040, 2048, 2048}, {0, 0, 2, 12}},
	};
	for (const Case& c : cases)
	{
		GSRect pieces[2];
		ASSERT_EQ(GSRendererHW::SplitAtCoordinateWrap(c.rect, pieces), c.count);
		EXPECT_EQ(pieces[0], c.first);
		if (c.count == 2)
		{
			EXPECT_EQ(pieces[1], c.second);
		}
	}
}

namespace
{
	using namespace GSHWTest;

	class GSRendererHWLifecycle : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			std::memset(m_regs.bytes, 0, sizeof(m_regs.bytes));
			m_device.SetOptions(m_options);
			ASSERT_TRUE(m_device.Create(GSVSyncMode::Disabled, false, nullptr));
			g_render_device = &m_device;
			Open();
		}

		void TearDown() override
		{
			Close();
			m_device.Destroy();
			g_render_device = nullptr;
		}

		void Open()
		{
			Close();
			r = std::make_unique<TestRendererHW>(m_options);
			r->m_regs = &m_regs;
		}

		void Close()
		{
			if (!r)
				return;
			r->Destroy();
			r.reset();
		}

		// A hash-cache entry in the renderer's cache for the 8 x 8 texture at `bp`, made as a draw's
		// source lookup makes it with full preloading; the bytes of its texture.
		uint64_t AddHashCacheEntry(uint32_t bp)
		{
			m_options.texture_preloading = 2;
			const GSTextureCache::HashCacheEntry* e = FileInHashCache(*r->m_texture_cache, bp, 3);
			EXPECT_NE(e, nullptr);
			return e ? GSTextureCache::TextureBytes(e->texture) : 0;
		}

		KorvuConfig::GSOptions m_options;
		GSPrivRegSet m_regs;
		GSDeviceHeadless m_device;
		TestDeviceHost::HostOf m_device_host{m_device};
		std::unique_ptr<TestRendererHW> r;
	};

	TEST_F(GSRendererHWLifecycle, EachRendererOwnsItsTextureCache)
	{
		GSTextureCache* first = r->m_texture_cache.get();
		EXPECT_EQ(first->GetLocalMemory(), &r->m_mem);
		auto second = std::make_unique<TestRendererHW>(m_options);
		second->m_regs = &m_regs;
		EXPECT_NE(second->m_texture_cache.get(), first);
		EXPECT_EQ(second->m_texture_cache->GetLocalMemory(), &second->m_mem);
		second->Destroy();
		second.reset();
		first->RemoveAll(true, true, true); // still alive: the sanitizer reports a freed one
	}

	TEST_F(GSRendererHWLifecycle, EndingAnOlderRendererLeavesTheNewerOnesCache)
	{
		// A renderer made while another still lives (as an assignment to an owning pointer makes
		// it) keeps its cache when the older one ends.
		auto second = std::make_unique<TestRendererHW>(m_options);
		second->m_regs = &m_regs;
		GSTextureCache* const cache = second->m_texture_cache.get();
		Close();
		cache->RemoveAll(true, true, true); // still alive: the sanitizer reports a freed one
		second->Destroy();
		second.reset();
	}

	// Palettes and surfaces count their textures into the cache that made them, even while a newer
	// renderer with its own cache lives.
	TEST_F(GSRendererHWLifecycle, PaletteTexturesCountInTheCacheThatMadeThem)
	{
		auto second = std::make_unique<TestRendererHW>(m_options);
		second->m_regs = &m_regs;
		GSTextureCache& mine = *r->m_texture_cache;
		GSTextureCache& other = *second->m_texture_cache;
		const uint64_t mine_before = mine.GetSourceMemoryUsage();
		const uint64_t other_before = other.GetSourceMemoryUsage();

		std::array<uint32_t, 256> colours{};
		for (size_t i = 0; i < colours.size(); i++)
			colours[i] = static_cast<uint32_t>(i * 0x01010101u);
		{
			std::shared_ptr<GSTextureCache::Palette> palette = mine.LookupPaletteObject(colours.data(), 256, true);
			ASSERT_NE(palette->GetPaletteGSTexture(), nullptr);
			EXPECT_GT(mine.GetSourceMemoryUsage(), mine_before);
			EXPECT_EQ(other.GetSourceMemoryUsage(), other_before);
		}
		mine.RemoveAll(true, true, true);
		EXPECT_EQ(mine.GetSourceMemoryUsage(), mine_before) << "the palette's texture is uncounted where it was counted";
		EXPECT_EQ(other.GetSourceMemoryUsage(), other_before);

		second->Destroy();
		second.reset();
	}

	// The memory statistics line takes its figures from the renderer: its cache's targets, sources
	// (palette textures included) and hash cache, byte for byte.
	TEST_F(GSRendererHWLifecycle, ReportsItsCachesMemoryForTheStatistics)
	{
		GSTextureCache& cache = *r->m_texture_cache;
		std::array<uint32_t, 256> colours{};
		std::shared_ptr<GSTextureCache::Palette> palette = cache.LookupPaletteObject(colours.data(), 256, true);
		ASSERT_NE(palette->GetPaletteGSTexture(), nullptr);
		const uint64_t palette_bytes = GSTextureCache::TextureBytes(palette->GetPaletteGSTexture());
		const uint64_t hashed_bytes = AddHashCacheEntry(0x200);
		ASSERT_EQ(hashed_bytes, 8u * 8 * 4);

		GSTextureCacheMemory memory = r->GetTextureCacheMemory();
		EXPECT_TRUE(memory.present);
		EXPECT_EQ(memory.target_bytes, 0u);
		EXPECT_EQ(memory.source_bytes, palette_bytes);
		EXPECT_EQ(memory.hash_cache_bytes, hashed_bytes);

		GIFRegTEX0 TEX0{};
		TEX0.TBP0 = 0x100;
		TEX0.TBW = 1;
		TEX0.PSM = PSMCT32;
		GSTextureCache::Target* t = cache.CreateTarget(TEX0, GSSize{64, 32}, GSSize{64, 32}, 1.0f, 0, true, 0,
			false, false, false, GSRect{0, 0, 64, 32}, nullptr);
		ASSERT_NE(t, nullptr);
		memory = r->GetTextureCacheMemory();
		EXPECT_EQ(memory.target_bytes, GSTextureCache::TextureBytes(t->m_texture));
		EXPECT_EQ(memory.source_bytes, palette_bytes);

		palette.reset();
		cache.RemoveAll(true, true, true);
		memory = r->GetTextureCacheMemory();
		EXPECT_TRUE(memory.present);
		EXPECT_EQ(memory.target_bytes, 0u);
		EXPECT_EQ(memory.source_bytes, 0u);
		EXPECT_EQ(memory.hash_cache_bytes, 0u);
	}

	TEST_F(GSRendererHWLifecycle, DerivesTextureOffsetsAndScaleFromTheSettings)
	{
		const struct
		{
			int32_t x, y;
			float upscale;
			bool enabled;
			float ox, oy;
			bool can_upscale;
		} cases[] = {
			{0, 0, 1.0f, false, 0.0f, 0.0f, false},
			{-5, 0, 2.0f, false, 0.0f, 0.0f, true}, // negative offsets count as 0
			{500, 0, 1.5f, true, -0.5f, 0.0f, true},
			{0, 250, 1.0f, true, 0.0f, -0.25f, false},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(testing::Message() << c.x << ", " << c.y << ", " << c.upscale);
			m_options.UserHacks_TCOffsetX = c.x;
			m_options.UserHacks_TCOffsetY = c.y;
			m_options.upscale_multiplier = c.upscale;
			m_options.hw_mipmap = !m_options.hw_mipmap;
			Open();
			EXPECT_EQ(r->m_tc_offset_enabled, c.enabled);
			EXPECT_FLOAT_EQ(r->m_tc_offset[0], c.ox);
			EXPECT_FLOAT_EQ(r->m_tc_offset[1], c.oy);
			EXPECT_EQ(r->m_mipmap, m_options.hw_mipmap);
			EXPECT_EQ(r->CanUpscale(), c.can_upscale);
			EXPECT_FLOAT_EQ(r->GetUpscaleMultiplier(), c.upscale);
			EXPECT_FLOAT_EQ(r->GetTextureScaleFactor(), c.upscale);
		}

		// A settings change derives them again.
		const KorvuConfig::GSOptions old_options = m_options;
		m_options.UserHacks_TCOffsetX = 0;
		m_options.UserHacks_TCOffsetY = 0;
		r->UpdateSettings(old_options);
		EXPECT_FALSE(r->m_tc_offset_enabled);
		EXPECT_FLOAT_EQ(r->m_tc_offset[1], 0.0f);
	}

	// Both resets empty the cache and forget the upscaler depth.
	TEST_F(GSRendererHWLifecycle, SoftAndHardwareResetsForgetCachedState)
	{
		for (const bool hardware : {false, true})
		{
			SCOPED_TRACE(hardware ? "hardware" : "soft");
			ASSERT_GT(AddHashCacheEntry(0x200), 0u);
			ASSERT_GT(r->m_texture_cache->GetHashCacheMemoryUsage(), 0u);
			r->m_saved_depth = m_device.CreateTexture(8, 8, 1, GSTexture::Format::Color);
			ASSERT_TRUE(r->m_saved_depth);
			r->m_saved_depth_rt_tbp = 0x100;
			r->m_last_depth_tbp = 0x200;
			r->m_depth_rt_pairs[2] = {0x200, 0x100};

			r->Reset(hardware);

			EXPECT_EQ(r->m_texture_cache->GetHashCacheMemoryUsage(), 0u);
			EXPECT_FALSE(r->m_saved_depth);
			EXPECT_EQ(r->m_saved_depth_rt_tbp, -1);
			EXPECT_EQ(r->m_last_depth_tbp, -1);
			for (const auto& pair : r->m_depth_rt_pairs)
				EXPECT_EQ(pair, (std::array<int32_t, 2>{-1, -1}));
		}
	}

	// The hash cache may hold 1 GiB; one byte more and the renderer stops using it: it says so on
	// screen, empties sources and hash cache and falls back to partial preloading.
	TEST_F(GSRendererHWLifecycle, HashCacheOverflowsAboveOneGiB)
	{
		ScopedOSDMessages osd;
		m_options.texture_preloading = 2;

		GSTextureCacheTestAccess::SetHashCacheMemoryUsage(*r->m_texture_cache, 0x40000000);
		r->VSync(0, false, false);
		EXPECT_TRUE(osd.Messages().empty());
		EXPECT_EQ(m_options.texture_preloading, 2);
		EXPECT_EQ(r->m_texture_cache->GetHashCacheMemoryUsage(), 0x40000000u);

		GSTextureCacheTestAccess::SetHashCacheMemoryUsage(*r->m_texture_cache, 0x40000001);
		r->VSync(0, false, true); // idle or not
		ASSERT_EQ(osd.Messages().size(), 1u);
		EXPECT_EQ(osd.Messages()[0].key, "HashCacheOverflow");
		EXPECT_EQ(osd.Messages()[0].text, "Hash cache has used 1024.00 MB of VRAM, disabling.");
		EXPECT_FLOAT_EQ(osd.Messages()[0].duration, 15.0f);
		EXPECT_EQ(m_options.texture_preloading, 1);
		EXPECT_EQ(r->m_texture_cache->GetHashCacheMemoryUsage(), 0u);
	}

	TEST_F(GSRendererHWLifecycle, VSyncResetsTheSkipCounter)
	{
		r->m_skip_count = 3;
		r->VSync(0, false, true);
		EXPECT_EQ(r->m_skip_count, 0);
	}

	// A non-idle frame drops host-to-local transfer records once no transfer came for more than
	// four draws, and otherwise those older than the newest one at least 51 draws old.
	TEST_F(GSRendererHWLifecycle, FrameEndPrunesTheTransferList)
	{
		const struct
		{
			const char* name;
			int64_t draw_number;
			int64_t last_transfer_draw;
			std::vector<int64_t> records;
			bool idle;
			std::vector<int64_t> kept;
		} cases[] = {
			{"no transfer for five draws", 100, 95, {90, 95}, false, {}},
			{"transfer four draws ago", 100, 96, {90, 96}, false, {90, 96}},
			{"older than the first old one", 100, 97, {10, 40, 49, 60, 97}, false, {49, 60, 97}},
			{"the first old one is the oldest", 100, 97, {49, 60, 97}, false, {49, 60, 97}},
			{"none old enough", 100, 97, {50, 97}, false, {50, 97}},
			{"idle frame", 100, 10, {10}, true, {10}},
		};
		const int64_t saved_n = GSState::s_n;
		const int64_t saved_last = GSState::s_last_transfer_draw;
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.name);
			GSState::s_n = c.draw_number;
			GSState::s_last_transfer_draw = c.last_transfer_draw;
			r->m_draw_transfers.clear();
			for (int64_t draw : c.records)
				r->m_draw_transfers.push_back(GSTransferRecord{GIFRegBITBLTBUF{}, draw, GSRect{0, 0, 8, 8}, 0});

			r->VSync(0, false, c.idle);

			std::vector<int64_t> kept;
			for (const GSTransferRecord& t : r->m_draw_transfers)
				kept.push_back(t.draw);
			EXPECT_EQ(kept, c.kept);
		}
		GSState::s_n = saved_n;
		GSState::s_last_transfer_draw = saved_last;
	}

	// With no target to move on, a local-to-local transfer moves local memory; a move handler that
	// reports the transfer done leaves memory alone.
	TEST_F(GSRendererHWLifecycle, LocalMoveFallsBackToLocalMemory)
	{
		using namespace GSTransferTest;
		for (const bool handled : {false, true})
		{
			SCOPED_TRACE(handled ? "handled by the move hook" : "plain");
			Open();
			if (handled)
				r->m_mv_hook = [](GSRendererHW&) { return true; };
			r->WriteRegs({{GIF_A_D_REG_BITBLTBUF, Blit(0, 0, 0, 0, 1, PSMCT32)}, {GIF_A_D_REG_TRXPOS, TrxPos(0, 0, 0, 0)},
				{GIF_A_D_REG_TRXREG, TrxReg(4, 1)}, {GIF_A_D_REG_TRXDIR, TRXDIR_HOST_TO_LOCAL}});
			GIFPacketBuilder image;
			image.Tag(1, GIF_FLG_IMAGE, {}).Raw(0x11111111ull | 0x22222222ull << 32, 0x33333333ull | 0x44444444ull << 32);
			r->Send(image);

			r->WriteRegs({{GIF_A_D_REG_BITBLTBUF, Blit(0, 1, PSMCT32, 0, 1, PSMCT32)},
				{GIF_A_D_REG_TRXPOS, TrxPos(0, 0, 8, 8)}, {GIF_A_D_REG_TRXREG, TrxReg(4, 1)},
				{GIF_A_D_REG_TRXDIR, TRXDIR_LOCAL_TO_LOCAL}});

			const uint32_t moved = GSLocalMemory::s_psmInfo[PSMCT32].readPixel(r->m_mem, 9, 8, 0, 1);
			EXPECT_EQ(moved, handled ? 0u : 0x22222222u);
		}
	}

	// A texture rewritten by image transfers, as an animation does: after each transfer the source the
	// draw looks up holds what local memory holds, whether uploaded block by block or hashed.
	TEST_F(GSRendererHWLifecycle, SourceFollowsTheTransfersIntoItsTexture)
	{
		using namespace GSTransferTest;
		constexpr uint32_t TBP = 0x1000;
		for (const int preload : {0, 2})
		{
			SCOPED_TRACE(testing::Message() << "preloading " << preload);
			m_options.texture_preloading = static_cast<uint8_t>(preload);
			Open();
			GIFRegTEX0 TEX0{};
			TEX0.TBP0 = TBP;
			TEX0.TBW = 1;
			TEX0.PSM = PSMCT32;
			TEX0.TW = 6;
			TEX0.TH = 6;
			GIFRegTEXA TEXA{};
			GIFRegCLAMP CLAMP{};
			GIFRegFRAME FRAME{};
			for (int frame = 0; frame < 3; frame++)
			{
				SCOPED_TRACE(testing::Message() << "frame " << frame);
				// The texture's top half is written again each time.
				r->WriteRegs({{GIF_A_D_REG_BITBLTBUF, Blit(0, 0, 0, TBP, 1, PSMCT32)}, {GIF_A_D_REG_TRXPOS, TrxPos(0, 0, 0, 0)},
					{GIF_A_D_REG_TRXREG, TrxReg(64, 32)}, {GIF_A_D_REG_TRXDIR, TRXDIR_HOST_TO_LOCAL}});
				GIFPacketBuilder image;
				image.Tag(64 * 32 / 4, GIF_FLG_IMAGE, {});
				for (int i = 0; i < 64 * 32 / 4; i++)
				{
					const uint64_t v = static_cast<uint64_t>(frame * 0x01010101u + i * 4);
					image.Raw(v | (v + 1) << 32, (v + 2) | (v + 3) << 32);
				}
				r->Send(image);

				GSTextureCache::Source* src = r->m_texture_cache->LookupSource(
					true, TEX0, TEXA, CLAMP, GSRect{0, 0, 64, 64}, nullptr, false, false, &FRAME, true, true);
				ASSERT_NE(src, nullptr);
				auto dl = g_render_device->CreateDownloadTexture(64, 64, GSTexture::Format::Color);
				ASSERT_NE(dl, nullptr);
				dl->CopyFromTexture(GSRect{0, 0, 64, 64}, src->m_texture, GSRect{0, 0, 64, 64}, 0, true);
				dl->Flush();
				ASSERT_TRUE(dl->Map(GSRect{0, 0, 64, 64}));
				int mismatches = 0;
				for (int y = 0; y < 64 && mismatches < 4; y++)
				{
					for (int x = 0; x < 64 && mismatches < 4; x++)
					{
						uint32_t got;
						std::memcpy(&got, dl->GetMapPointer() + static_cast<size_t>(y) * dl->GetMapPitch() + x * 4, 4);
						const uint32_t want = GSLocalMemory::s_psmInfo[PSMCT32].readPixel(r->m_mem, x, y, TBP, 1);
						if (got != want)
						{
							ADD_FAILURE() << x << "," << y << ": 0x" << std::hex << got << " against 0x" << want;
							mismatches++;
						}
					}
				}
				dl->Unmap();
			}
		}
	}
} // namespace
