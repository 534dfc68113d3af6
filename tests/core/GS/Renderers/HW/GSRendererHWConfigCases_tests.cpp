// Cases of the draw configuration: a draw left with nothing to write goes no further than the
// bookkeeping after it, which still marks its targets as drawn; a sampler the shader emulates never
// gets a linear hardware filter.

#include "HWEmulationStepTest.h"
#include "HWLookupTest.h"

#include <memory>

namespace config_cases_tests
{
// The GS draw number, read through a class that makes it public.
struct ConfigCasesDrawNumber : GSRendererHW
{
	using GSRendererHW::s_n;
};

class GSRendererHWConfigCasesTest : public HWLookupTest
{
};

TEST_F(GSRendererHWConfigCasesTest, DrawThatWritesNothingSendsNothingButIsStillRecorded)
{
	struct Case
	{
		const char* name;
		bool colour_target;
		uint8_t colormask; // what the earlier steps left of the colour writes
		bool depth_target;
		bool zmsk;
		size_t sent;
	};
	const Case cases[] = {
		{"colour target, every channel masked, no depth target", true, 0, false, true, 0},
		{"colour target, every channel masked, depth target not written", true, 0, true, true, 0},
		{"no colour target, depth target not written", false, 0xF, true, true, 0},
		// The same draw with a channel left: it goes to the device.
		{"colour target writing red only", true, 1, false, true, 1},
		{"colour target writing all channels, depth target not written", true, 0xF, true, true, 1},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Reopen();
		SetDisplay640x448();
		GSTextureCache::Target* rt = c.colour_target ? MakeTarget(PSMCT32, 0, 10, 640, 448) : nullptr;
		GSTextureCache::Target* ds = c.depth_target ? MakeTarget(PSMZ32, 0x1180, 10, 640, 448) : nullptr;
		if (rt)
			rt->m_last_draw = 0;
		if (ds)
			ds->m_last_draw = 0;
		WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0, 10, PSMCT32)}, {GIF_A_D_REG_ZBUF_1, ZbufReg(0x8C, PSMZ32, c.zmsk)},
			{GIF_A_D_REG_TEST_1, TestReg(false, 0, 0, 0, true, ZTST_ALWAYS)}, {GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE)}});
		SendSprites({{16, 16}, {80, 80}}, Rgba(200, 100, 50, 128), 0);
		device.draws.clear();
		int64_t draw = -1;
		FlushWith([&] {
			gs->SetDrawRectFromTrace();
			gs->AnalysePrimitiveOverlap();
			GSHWDrawConfig& config = gs->m_draw_config;
			config = GSHWDrawConfig{};
			config.rt = rt ? rt->m_texture : nullptr;
			config.ds = ds ? ds->m_texture : nullptr;
			config.colormask.wrgba = c.colormask;
			config.ps.no_color1 = 1;
			GSRendererHW::DrawWork w;
			w.pixel_mask = 0xFFFFFFFFu;
			for (int ch = 0; ch < 4; ch++)
				w.frame_mask |= (c.colormask & (1u << ch)) ? 0u : 0xFFu << (8 * ch);
			w.depth_mask = c.zmsk ? 0xFFFFFFFFu : 0u;
			w.no_colour = !rt || c.colormask == 0;
			w.no_depth = c.zmsk;
			GSRendererHW::LookupWork l;
			l.rt = rt;
			l.ds = ds;
			GSRendererHW::ConfigWork cw;
			cw.saved_rect = gs->m_draw_rect;
			draw = ConfigCasesDrawNumber::s_n;
			gs->DrawDeviceCall(w, l, cw);
			gs->DrawAfterDraw(w, l, cw);
		});
		EXPECT_EQ(device.draws.size(), c.sent);
		// Sent or not, the targets carry this draw's number.
		if (rt)
		{
			EXPECT_EQ(rt->m_last_draw, static_cast<uint64_t>(draw));
		}
		if (ds)
		{
			EXPECT_EQ(ds->m_last_draw, static_cast<uint64_t>(draw));
		}
	}
}

class GSRendererHWEmulatedSamplerTest : public HWEmulationStepTest
{
};

// Whatever makes the shader sample the texture itself (a palette, a depth format, a 16-bit target
// read as a texture, a clamped region) leaves the hardware sampler without linear filtering, even
// with bilinear and trilinear filtering forced: the shader filters instead.
TEST_F(GSRendererHWEmulatedSamplerTest, EmulatedSamplerNeverFiltersLinearly)
{
	enum class Kind
	{
		Plain,
		Palette,
		Depth,
		SixteenBitTarget,
		Region,
	};
	struct Case
	{
		const char* name;
		Kind kind;
		uint32_t biln, triln, ltf;
	};
	const Case cases[] = {
		// Not emulated: the hardware filters, trilinear between generated levels.
		{"32-bit texture", Kind::Plain, 1, GSHWDrawConfig::TRILN_LINEAR_MIPMAP_LINEAR, 0},
		{"palette texture", Kind::Palette, 0, 0, 1},
		{"depth-format texture", Kind::Depth, 0, GSHWDrawConfig::TRILN_NEAREST_MIPMAP_LINEAR, 1},
		{"16-bit target read as a texture", Kind::SixteenBitTarget, 0, 0, 1},
		{"REGION_CLAMP inside the texture", Kind::Region, 0, GSHWDrawConfig::TRILN_NEAREST_MIPMAP_LINEAR, 1},
	};
	options.TriFilter = 2;
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Fresh();
		SetBuffers();
		const uint32_t psm = c.kind == Kind::Depth ? PSMZ32 : c.kind == Kind::SixteenBitTarget ? PSMCT16 : PSMCT32;
		const uint64_t clamp = c.kind == Kind::Region ? CLAMP_REGION_CLAMP | (uint64_t{8} << 4) | (uint64_t{40} << 14) : 0;
		WriteRegs({{GIF_A_D_REG_TEX0_1, Tex0Reg(0x2000, 1, psm, 6, 6)}, {GIF_A_D_REG_CLAMP_1, clamp},
			{GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE, true, true)}});
		SendVertices({{0, 0, 0, 0x80402010u, 0, 0}, {32, 32, 0, 0x80402010u, 512, 512}});
		GSTexturePtr palette = device.CreateTexture(256, 1, 1, GSTexture::Format::Color);
		auto src = std::make_unique<GSTextureCache::Source>();
		src->m_TEX0.U64 = Tex0Reg(0x2000, 1, psm, 6, 6);
		src->m_unscaled_size = GSSize{64, 64};
		if (c.kind == Kind::Palette)
			src->m_palette = palette.get();
		if (c.kind == Kind::SixteenBitTarget)
		{
			GSTextureCache::Target* from = MakeTarget(PSMCT16, 0x2000, 1, 64, 64);
			src->m_target = true;
			src->m_from_target = from;
			src->m_from_target_TEX0 = from->m_TEX0;
		}
		FlushWith([&] {
			gs->m_draw_config = GSHWDrawConfig{};
			gs->m_vt.m_filter.linear = false; // forced on by the setting
			gs->ConfigureTextureSampling(src.get(), nullptr, nullptr, GSSize{64, 64}, 1.0f, false);
			const GSHWDrawConfig& config = gs->m_draw_config;
			EXPECT_EQ(config.sampler.biln, c.biln);
			EXPECT_EQ(config.sampler.triln, c.triln);
			EXPECT_EQ(config.ps.ltf, c.ltf);
		});
	}
	options.TriFilter = -1;
}
} // namespace config_cases_tests
