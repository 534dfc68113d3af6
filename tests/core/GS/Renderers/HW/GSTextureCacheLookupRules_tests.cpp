// Source lookup rules seen from the draw: a 16-bit view of the frame buffer that no target holds
// gets a 32-bit target of its own, a depth-format lookup under a GPU palette only reuses sources
// sampled through a palette texture, and the bundled sample played through the hardware renderer
// samples, after every texture upload, exactly what local memory holds.

#include "GSRendererHWTest.h"
#include "GSTextureCacheCounters.h"
#include "GSTextureCacheTestFixture.h"
#include "HWLookupTest.h"

#include "common/Error.h"
#include "core/GSDumpFile.h"
#include "core/GS/GSState.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace lookuprules
{
class TextureCacheLookupRulesTest : public HWLookupTest
{
protected:
	void TearDown() override
	{
		if (gs)
			ExpectTextureCacheCountersMatch(Cache());
		HWLookupTest::TearDown();
	}

	GSTextureCache& Cache() { return *gs->m_texture_cache; }

	// A textured sprite of w x h pixels reading TEX0, drawn into FRAME without depth.
	void QueueSprite(uint64_t frame, uint64_t tex0, int w, int h)
	{
		WriteRegs({{GIF_A_D_REG_FRAME_1, frame}, {GIF_A_D_REG_ZBUF_1, ZbufReg(0x3000, PSMZ32, true)},
			{GIF_A_D_REG_TEX0_1, tex0}, {GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, true, true)}});
		SendSprites({{0, 0, 0.0f, 0.0f}, {w, h, static_cast<float>(w), static_cast<float>(h)}}, Rgba(0x80, 0x80, 0x80, 0x80),
			0);
	}
};

// A possible channel shuffle whose 16-bit texture no target holds: at the frame buffer's address a
// 32-bit target is made for it (the texture's rectangle halved the way the shuffle reads it) and
// the source is taken from that target; elsewhere the texels are read from local memory as 32-bit.
TEST_F(TextureCacheLookupRulesTest, ShuffleOfTheFrameBufferWithoutATargetGetsA32BitTargetOfItsOwn)
{
	struct Case
	{
		const char* name;
		uint32_t fbp, fbw; // frame buffer page and width
		uint32_t tbp, tbw, psm; // the texture
		float scale;
		bool target; // a target is made
		int type; // its type
		uint32_t key_tbw; // its width
		GSSize size; // its size, the halved rectangle's right and bottom
	};
	const Case cases[] = {
		// Same width below 15: the rows are halved.
		{"rows halved", 0x20, 1, 0x400, 1, PSMCT16, 1.0f, true, 0, 1, {64, 32}},
		{"upscaled", 0x20, 1, 0x400, 1, PSMCT16, 2.0f, true, 0, 1, {64, 32}},
		// Another width: the columns are halved.
		{"columns halved", 0x20, 2, 0x400, 1, PSMCT16S, 1.0f, true, 0, 2, {32, 64}},
		// A frame 15 or more pages wide: a target of half its width.
		{"wide frame", 0x20, 16, 0x400, 16, PSMCT16, 1.0f, true, 0, 8, {32, 64}},
		{"depth format", 0x20, 1, 0x400, 1, PSMZ16, 1.0f, true, 1, 1, {64, 32}},
		// Not the frame buffer: read as 32-bit texels, no target.
		{"elsewhere", 0x20, 1, 0x800, 1, PSMCT16, 1.0f, false, 0, 0, {0, 0}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		options.upscale_multiplier = c.scale;
		Reopen();
		QueueSprite(FrameReg(c.fbp, c.fbw, PSMCT32), Tex0Reg(c.tbp, c.tbw, c.psm, 6, 6), 64, 64);
		FlushWith([&] {
			const auto& R = gs->m_working_regs;
			GSTextureCache::Source* s = Cache().LookupSource(true, R.TEX0, R.TEXA, R.CLAMP, GSRect{0, 0, 64, 64}, nullptr,
				true, false, &R.FRAME, true, true);
			ASSERT_NE(s, nullptr);
			if (!c.target)
			{
				EXPECT_TRUE(Cache().GetTargets(0).empty());
				EXPECT_TRUE(Cache().GetTargets(1).empty());
				EXPECT_EQ(s->m_from_target, nullptr);
				EXPECT_EQ(s->m_TEX0.PSM, PSMCT32);
				EXPECT_EQ(s->m_TEX0.TBP0, c.tbp);
				return;
			}
			ASSERT_EQ(Cache().GetTargets(c.type).size(), 1u);
			EXPECT_TRUE(Cache().GetTargets(1 - c.type).empty());
			GSTextureCache::Target* t = *Cache().GetTargets(c.type).begin();
			EXPECT_EQ(t->m_TEX0.TBP0, c.tbp);
			EXPECT_EQ(t->m_TEX0.TBW, c.key_tbw);
			EXPECT_EQ(t->m_TEX0.PSM, PSMCT32);
			EXPECT_EQ(t->m_scale, c.scale);
			EXPECT_TRUE(t->m_used);
			EXPECT_TRUE(t->m_is_frame);
			EXPECT_EQ(t->m_unscaled_size, c.size);
			EXPECT_EQ(t->m_valid, (GSRect{0, 0, c.size.width, c.size.height}));
			// The source reads the new target under the texture's own format; a depth target is
			// converted into a colour copy.
			EXPECT_EQ(s->m_from_target, t);
			EXPECT_TRUE(s->m_target);
			EXPECT_EQ(s->m_TEX0.PSM, c.psm);
			if (c.type == 1)
			{
				EXPECT_FALSE(s->m_shared_texture);
				ASSERT_NE(s->m_texture, t->m_texture);
				EXPECT_EQ(s->m_texture->GetFormat(), GSTexture::Format::Color);
				ASSERT_FALSE(device.stretches.empty());
				EXPECT_EQ(device.stretches.back().src, t->m_texture);
				EXPECT_EQ(device.stretches.back().dst, s->m_texture);
				EXPECT_EQ(device.stretches.back().convert, 0xF00u | static_cast<uint32_t>(ShaderConvert::DEPTH32_TO_RGBA8));
			}
		});
	}
	options = {};
}

// A depth-format lookup finds a live source of a palette format only as the draw will sample it:
// under a GPU palette a source must have a palette texture, a source whose colours were expanded on
// upload is not taken even when its colours equal the current CLUT.
TEST_F(TextureCacheLookupRulesTest, DepthFormatLookupUnderAGPUPaletteWantsAPaletteTexture)
{
	struct Case
	{
		const char* name;
		bool paltex; // the cached source holds indices and samples a palette texture
		bool gpu_palette; // the current CLUT lives in a GPU texture
		bool reused;
	};
	const Case cases[] = {
		{"expanded colours, CPU palette", false, false, true},
		{"expanded colours, GPU palette", false, true, false},
		{"palette texture, CPU palette", true, false, true},
		{"palette texture, GPU palette", true, true, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		options.UserHacks_GPUTargetCLUTMode = 1;
		options.paltex = c.paltex;
		options.texture_preloading = 0;
		Reopen();
		GSTextureCache::Target* pal_rt = MakeTarget(PSMCT32, 0x2000, 1, 64, 32);
		pal_rt->m_used = true;
		const uint64_t tex0 = Tex0Reg(0x1000, 1, PSMT8, 6, 6) | (uint64_t{0x2000} << 37) | (uint64_t{1} << 61);
		QueueSprite(FrameReg(0x100, 1, PSMCT32), tex0, 64, 64);
		GSTextureCache::Source* cached = nullptr;
		// Made while the CLUT is expanded on the CPU.
		FlushWith([&] {
			const auto& R = gs->m_working_regs;
			ASSERT_EQ(gs->m_clut.GetGPUTexture(), nullptr);
			cached = Cache().LookupSource(true, R.TEX0, R.TEXA, R.CLAMP, GSRect{0, 0, 64, 64}, nullptr, false, false,
				&R.FRAME, true, true);
			ASSERT_NE(cached, nullptr);
			EXPECT_EQ(cached->m_palette != nullptr, c.paltex);
		});
		ASSERT_NE(cached, nullptr);
		ASSERT_FALSE(cached->m_target);
		if (c.gpu_palette)
		{
			gs->m_clut.Read32(gs->m_context->TEX0, gs->m_env.TEXA);
			ASSERT_NE(gs->m_clut.GetGPUTexture(), nullptr);
		}
		ASSERT_TRUE(cached->m_palette_obj);
		ASSERT_EQ(std::memcmp(cached->m_palette_obj->GetClut(), gs->m_mem.GetPalette32(), 256 * 4), 0)
			<< "the cached colours must equal the current CLUT for the palette texture to decide";
		QueueSprite(FrameReg(0x100, 1, PSMCT32), tex0, 64, 64);
		FlushWith([&] {
			const auto& R = gs->m_working_regs;
			GSTextureCache::Source* s = Cache().LookupDepthSource(false, R.TEX0, R.TEXA, R.CLAMP, GSRect{0, 0, 64, 64}, false,
				false, &R.FRAME, true, true, false);
			EXPECT_EQ(s == cached, c.reused);
			if (!c.reused)
			{
				EXPECT_EQ(s, nullptr) << "no depth target holds the texture";
			}
		});
	}
	options = {};
}

// A write into part of a 640 x 448 target marks only what it wrote, translated into the target's
// pixels whatever the write's format and wherever inside the target its buffer starts; the
// target and the source made from it stay.
// A suite of its own: the query fixture is file-local, so another file's tests of it are another suite.
class TextureCachePartialWriteTest : public TextureCacheQueryTest
{
};

TEST_F(TextureCachePartialWriteTest, PartialWritesDirtyOnlyTheAreaTheyCoverInTheTarget)
{
	struct Case
	{
		const char* name;
		uint32_t bp, bw, psm; // the written buffer
		GSRect rect; // the written rectangle, in its pixels
		GSRect dirty; // in the target's pixels; empty: nothing marked
	};
	const Case cases[] = {
		{"rows at the base", 0, 10, PSMCT32, {0, 0, 640, 16}, {0, 0, 640, 16}},
		{"page inside", 64, 10, PSMCT32, {0, 0, 64, 32}, {128, 0, 192, 32}},
		{"second page row", 0, 10, PSMCT32, {64, 32, 128, 64}, {64, 32, 128, 64}},
		{"16-bit page", 0, 10, PSMCT16, {0, 0, 64, 64}, {0, 0, 64, 32}},
		{"8-bit page inside", 32, 10, PSMT8, {0, 0, 128, 64}, {64, 0, 128, 32}},
		{"past the end", 0x1200, 10, PSMCT32, {0, 0, 64, 32}, {}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		m_cache->RemoveAll(true, true, true);
		Target* t = MakeTarget(PSMCT32, 0, 10, 640, 448);
		t->m_used = true;
		Source* s = MakeTargetSource(t, 130); // a page none of the writes touches
		ASSERT_TRUE(Access::AddSource(*m_cache, s));
		// The target and the copy its source owns.
		const uint64_t held = m_cache->GetTargetMemoryUsage();
		ASSERT_EQ(held, GSTextureCache::TextureBytes(t->m_texture) + GSTextureCache::TextureBytes(s->m_texture));
		m_cache->InvalidateVideoMem(GSLocalMemory::GetOffset(c.bp, c.bw, c.psm), c.rect, true);
		ASSERT_EQ(m_cache->GetTargets(0).size(), 1u) << "a partly written target stays";
		EXPECT_EQ(m_cache->GetTargetMemoryUsage(), held) << "sources of other pages stay";
		if (c.dirty.IsEmpty())
		{
			EXPECT_TRUE(t->m_dirty.empty());
			continue;
		}
		ASSERT_EQ(t->m_dirty.size(), 1u);
		EXPECT_EQ(t->m_dirty.GetTotalRect(t->m_TEX0, 640, 448), c.dirty);
	}
}

// ---------------------------------------------------------------------------------------------
// The bundled sample through the whole hardware draw.

// The hardware renderer with its own Draw, calling the test back after each draw.
class SampleReplayRenderer final : public GSRendererHW
{
public:
	using GSRendererHW::GSRendererHW;
	using GSRendererHW::m_texture_cache;

	void Draw() override
	{
		GSRendererHW::Draw();
		if (after_draw)
			after_draw();
	}

	// A GIF path 3 packet of the dump (whole quadwords), through an aligned copy.
	void SendPath3(const uint8_t* data, uint32_t bytes)
	{
		m_buffer.resize((bytes + 15) / 16);
		std::memcpy(m_buffer.data(), data, bytes);
		Transfer<3>(reinterpret_cast<const uint8_t*>(m_buffer.data()), bytes / 16);
	}

	std::function<void()> after_draw;

private:
	struct alignas(16) Quadword
	{
		uint8_t bytes[16];
	};
	std::vector<Quadword> m_buffer;
};

// The sample's textured sprite samples a 64 x 64 PSMCT32 texture that an image transfer uploads
// before it in every frame, its texels changing every 16 frames. Whatever the preloading mode, the
// texture the draw hands to the device holds what local memory holds after that upload, across
// the three changes.
TEST(TextureCacheSampleReplayTest, SampleSpriteSamplesLocalMemoryAfterEveryUpload)
{
	Error error;
	std::unique_ptr<GSDumpFile> dump = GSDumpFile::OpenGSDump(GSR_SAMPLE_DUMP, &error);
	ASSERT_TRUE(dump) << GSR_SAMPLE_DUMP << ": " << error.GetDescription();
	ASSERT_TRUE(dump->ReadFile(&error)) << error.GetDescription();

	for (uint8_t preloading : {0, 1, 2})
	{
		SCOPED_TRACE(testing::Message() << "texture preloading " << int(preloading));
		KorvuConfig::GSOptions options;
		options.texture_preloading = preloading;
		GSTestDevice device;
		GSTestDeviceScope scope(device);
		device.SetOptions(options);
		auto gs = std::make_unique<SampleReplayRenderer>(options);
		const GSDumpFile::ByteArray& state = dump->GetStateData();
		GSFreezeData fd{static_cast<int32_t>(state.size()), const_cast<uint8_t*>(state.data())};
		ASSERT_EQ(gs->Defrost(&fd), 0);

		int checked = 0, changes = 0;
		std::vector<uint8_t> previous;
		gs->after_draw = [&] {
			// Only the sprite is textured.
			if (device.draws.empty() || !device.draws.back().tex)
				return;
			const GIFRegTEX0& TEX0 = gs->m_context->TEX0;
			ASSERT_EQ(TEX0.PSM, PSMCT32);
			ASSERT_EQ(TEX0.TW, 6u);
			ASSERT_EQ(TEX0.TH, 6u);
			GSTestTexture* tex = dynamic_cast<GSTestTexture*>(device.draws.back().tex);
			ASSERT_NE(tex, nullptr);
			ASSERT_GE(tex->GetWidth(), 64);
			ASSERT_GE(tex->GetHeight(), 64);
			alignas(32) static uint8_t expected[64 * 64 * 4];
			GSLocalMemory::s_psmInfo[PSMCT32].readTexture(gs->m_mem,
				GSLocalMemory::GetOffset(TEX0.TBP0, TEX0.TBW, PSMCT32), GSRect{0, 0, 64, 64}, expected, 64 * 4,
				gs->m_active_env->TEXA);
			std::vector<uint8_t> got(64 * 64 * 4);
			for (int y = 0; y < 64; y++)
				std::memcpy(&got[y * 64 * 4], &tex->Pixels()[static_cast<size_t>(y) * tex->Pitch()], 64 * 4);
			EXPECT_EQ(std::memcmp(got.data(), expected, got.size()), 0) << "sprite of frame " << checked;
			if (!previous.empty() && got != previous)
				changes++;
			previous = std::move(got);
			checked++;
			device.draws.clear();
		};

		for (const GSDumpPacket& packet : dump->GetPackets())
		{
			if (static_cast<GSDumpPacketType>(packet.type) == GSDumpPacketType::Transfer &&
				static_cast<GSDumpTransferPath>(packet.path) == GSDumpTransferPath::Path3)
			{
				gs->SendPath3(packet.data, packet.length);
			}
			else if (static_cast<GSDumpPacketType>(packet.type) == GSDumpPacketType::VSync)
			{
				gs->Flush(GSFlushReason::VSYNC);
			}
			if (HasFatalFailure())
				return;
		}
		gs->Flush(GSFlushReason::VSYNC);
		gs->after_draw = nullptr;
		EXPECT_EQ(checked, 60) << "one textured sprite a frame";
		EXPECT_EQ(changes, 3) << "the texture changes every 16 frames";
		ExpectTextureCacheCountersMatch(*gs->m_texture_cache);
		gs.reset();
	}
}
} // namespace lookuprules
