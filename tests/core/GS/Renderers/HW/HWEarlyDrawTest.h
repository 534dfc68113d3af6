// Fixture of the tests of the hardware draw before its lookups: a renderer over the recording
// device whose Draw takes the working registers as the draw entry does and then runs the test's
// step inside the flush, with targets built by hand in the renderer's texture cache. Draws come
// from GIF packets.
#pragma once

#include "core/GS/GSLocalMemory.h"
#include "core/GS/Renderers/HW/GSRendererHW.h"
#include "core/GS/Renderers/HW/GSTextureCache.h"

#include "tests/core/GS/GSStateTestRenderer.h"
#include "tests/core/GS/Renderers/Common/GSTestDevice.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>

class GSHWEarlyDrawRenderer final : public GSRendererHW
{
public:
	explicit GSHWEarlyDrawRenderer(const KorvuConfig::GSOptions& options)
		: GSRendererHW(options)
	{
	}

	void Draw() override
	{
		draws++;
		const GSDrawingContext& ctx = *m_context;
		m_working_regs = WorkingRegs{ctx.TEX0, m_active_env->TEXA, ctx.CLAMP, ctx.TEST, ctx.FRAME, ctx.ZBUF};
		if (on_draw)
			on_draw();
	}

	bool IsCoverageAlphaSupported() override { return coverage_alpha_supported; }

	void Send(const GIFPacketBuilder& b)
	{
		Transfer<3>(reinterpret_cast<const uint8_t*>(b.Data().data()), static_cast<uint32_t>(b.Size()));
	}

	// The draw rectangle straight from the vertex trace, as the draw's own rounding would give it
	// for whole-pixel vertices.
	void SetDrawRectFromTrace()
	{
		m_draw_rect = GSRect{static_cast<int32_t>(m_vt.m_min.p[0]), static_cast<int32_t>(m_vt.m_min.p[1]),
			static_cast<int32_t>(m_vt.m_max.p[0]), static_cast<int32_t>(m_vt.m_max.p[1])};
	}

	using GSRendererHW::m_cs_fbmsk;
	using GSRendererHW::m_cs_running;
	using GSRendererHW::m_draw_config;
	using GSRendererHW::m_texture_cache;
	using GSRendererHW::m_draw_textured;
	using GSRendererHW::m_tex_lod_range;
	using GSRendererHW::m_software_primitive_hook;
	using GSRendererHW::m_split_shuffle_pages;
	using GSRendererHW::m_working_regs;
	using GSRendererHW::m_cs_limit_block;
	using GSRendererHW::m_native_downscale;
	using GSRendererHW::m_shuffle_kind;
	using GSRendererHW::m_target_page_offset;
	using GSRendererHW::m_target_rebased;
	using GSRendererHW::m_temp_z_active;
	using GSRendererHW::m_temp_z_dirty;

	// The emulation steps' inputs.
	using GSRendererHW::m_oi_hook;
	using GSRendererHW::m_shuffle_channels;
	using GSRendererHW::m_shuffle_flag;

	std::function<void()> on_draw;
	int draws = 0;
	bool coverage_alpha_supported = true;
};

class HWEarlyDrawTest : public ::testing::Test
{
protected:
	void SetUp() override { Reopen(); }
	void TearDown() override { gs.reset(); }

	// A new renderer (and texture cache) on the current options.
	void Reopen()
	{
		gs.reset();
		device.SetOptions(options);
		gs = std::make_unique<GSHWEarlyDrawRenderer>(options);
		WriteRegs({{GIF_A_D_REG_PRMODECONT, 1}, {GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 2047, 0, 2047)},
			{GIF_A_D_REG_SCISSOR_2, ScissorValue(0, 2047, 0, 2047)}});
	}

	void WriteRegs(std::initializer_list<std::pair<uint32_t, uint64_t>> writes)
	{
		GIFPacketBuilder b;
		b.ADList(writes);
		gs->Send(b);
	}

	// Runs `step` inside the flush of the draw queued so far.
	void FlushWith(std::function<void()> step, GSFlushReason reason = GSFlushReason::UNKNOWN)
	{
		gs->on_draw = std::move(step);
		const int before = gs->draws;
		gs->Flush(reason);
		gs->on_draw = nullptr;
		ASSERT_EQ(gs->draws, before + 1) << "no draw was flushed";
	}

	// Sprites from corner pairs in whole pixels (and texels for u, v), one colour and depth.
	struct Corner
	{
		int x, y;
		float u = 0.0f, v = 0.0f;
	};
	void SendSprites(std::initializer_list<Corner> corners, uint32_t rgba, uint32_t z)
	{
		WriteRegs({{GIF_A_D_REG_RGBAQ, rgba | (uint64_t{0x3F800000} << 32)}});
		for (const Corner& c : corners)
		{
			WriteRegs({{GIF_A_D_REG_UV, static_cast<uint64_t>(c.u * 16.0f) | (static_cast<uint64_t>(c.v * 16.0f) << 16)},
				{GIF_A_D_REG_XYZ2, XYZ2Value(static_cast<uint32_t>(c.x * 16), static_cast<uint32_t>(c.y * 16), z)}});
		}
	}

	// A target of `width` x `height` pixels at `bp`, valid all over, entered in the renderer's cache.
	GSTextureCache::Target* MakeTarget(uint32_t psm, uint32_t bp, uint32_t tbw, int width, int height)
	{
		const int type = GSLocalMemory::s_psmInfo[psm].isDepth ? 1 : 0;
		auto owned = std::make_unique<GSTextureCache::Target>();
		GSTextureCache::Target* const t = owned.get();
		t->m_TEX0.TBP0 = bp;
		t->m_TEX0.TBW = tbw;
		t->m_TEX0.PSM = psm;
		t->m_type = type;
		t->m_unscaled_size = GSSize{width, height};
		t->m_32_bits_fmt = GSLocalMemory::s_psmInfo[psm].bpp != 16;
		t->m_texture = (type == 1 ? device.CreateDepthStencil(width, height) :
									device.CreateRenderTarget(width, height, GSTexture::Format::Color))
						   .release();
		t->UpdateValidity(GSRect{0, 0, width, height}, true);
		t->UpdateValidChannels(psm, 0);
		gs->m_texture_cache->AddTarget(std::move(owned));
		gs->m_texture_cache->AddTargetMemory(static_cast<int64_t>(GSTextureCache::TextureBytes(t->m_texture)));
		return t;
	}

	static constexpr uint64_t FrameReg(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t fbmsk = 0)
	{
		return fbp | (static_cast<uint64_t>(fbw) << 16) | (static_cast<uint64_t>(psm) << 24) |
			   (static_cast<uint64_t>(fbmsk) << 32);
	}
	static constexpr uint64_t ZbufReg(uint32_t zbp, uint32_t psm, bool zmsk)
	{
		return zbp | (static_cast<uint64_t>(psm & 0x3F) << 24) | (static_cast<uint64_t>(zmsk) << 32);
	}
	static constexpr uint64_t PrimReg(uint32_t prim, bool tme = false, bool fst = false, bool abe = false,
		bool aa1 = false)
	{
		return prim | (static_cast<uint64_t>(tme) << 4) | (static_cast<uint64_t>(abe) << 6) |
			   (static_cast<uint64_t>(aa1) << 7) | (static_cast<uint64_t>(fst) << 8);
	}
	static constexpr uint64_t TestReg(bool ate, uint32_t atst, uint32_t aref, uint32_t afail, bool zte, uint32_t ztst,
		bool date = false)
	{
		return static_cast<uint64_t>(ate) | (atst << 1) | (aref << 4) | (afail << 12) |
			   (static_cast<uint64_t>(date) << 14) | (static_cast<uint64_t>(zte) << 16) | (ztst << 17);
	}
	static constexpr uint64_t AlphaReg(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t fix = 0)
	{
		return a | (b << 2) | (c << 4) | (d << 6) | (static_cast<uint64_t>(fix) << 32);
	}
	static constexpr uint64_t Tex0Reg(uint32_t tbp, uint32_t tbw, uint32_t psm, uint32_t tw = 6, uint32_t th = 6,
		bool tcc = true)
	{
		return tbp | (static_cast<uint64_t>(tbw) << 14) | (static_cast<uint64_t>(psm) << 20) |
			   (static_cast<uint64_t>(tw) << 26) | (static_cast<uint64_t>(th) << 30) | (static_cast<uint64_t>(tcc) << 34);
	}
	static constexpr uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
	{
		return r | (g << 8) | (b << 16) | (a << 24);
	}

	KorvuConfig::GSOptions options;
	GSTestDevice device;
	GSTestDeviceScope device_scope{device};
	std::unique_ptr<GSHWEarlyDrawRenderer> gs;
};
