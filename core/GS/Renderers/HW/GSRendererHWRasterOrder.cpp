// The hardware renderer: raster-ordered access. On a device that orders fragment shader accesses
// to the same pixel by primitive, a draw that would need a barrier between overlapping primitives
// reads and writes its colour and/or depth target in the shader instead; blending, the alpha test,
// destination alpha and colour clipping then all happen there.

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "core/GS/GSPerformanceCounters.h"

#include <cstdint>
#include <initializer_list>

namespace
{
using DC = GSHWDrawConfig;

// Relies on the order of the PS_ZTST values: GEQUAL and the ones after it mean a depth comparison
// in the shader. The two alpha-fail modes count as well.
bool ShaderTestsDepthForROV(const DC::PSSelector& ps)
{
	return ps.ztst >= DC::PS_ZTST_GEQUAL || ps.afail == DC::PS_AFAIL_FB_ONLY ||
		   ps.afail == DC::PS_AFAIL_RGB_ONLY_SW_Z;
}
} // namespace

// Works out which targets want ordered access, then settles cases where only one of two bound
// targets does, and finally checks that the switch pays off. It edits nothing itself;
// EnableRasterOrderedAccess changes the draw configuration.
void GSRendererHW::DecideRasterOrderedAccess(GSTextureCache::Target* rt, GSTextureCache::Target* ds)
{
	GSHWDrawConfig& config = m_draw_config;
	const GSDevice::FeatureSupport& features = g_render_device->Features();
	if (!GetOptions().HWROV || !features.rov || features.framebuffer_fetch)
		return;
	// A draw sampling its own target through the texture unit keeps the ordinary path.
	if (rt && config.tex && config.tex == rt->m_texture && !config.ps.tex_is_fb)
		return;
	// Unlike colour, depth has no tex_is_fb exception: sampling the bound depth texture rules the
	// mode out.
	if (ds && config.tex && config.tex == ds->m_texture)
		return;

	const bool colour_written = rt && config.colormask.wrgba != 0;
	const bool depth_written = ds && IsDepthWritten();

	bool reads_colour = false, reads_depth = false;
	// Target reads count only for a pass that needs a full barrier; either the main or the second
	// alpha pass is enough.
	if (config.require_full_barrier)
	{
		reads_colour = config.ps.ReadsColorTarget();
		reads_depth = config.ps.ReadsDepthTarget();
	}
	if (config.alpha_second_pass.enable && config.alpha_second_pass.require_full_barrier)
	{
		reads_colour |= config.alpha_second_pass.ps.ReadsColorTarget();
		reads_depth |= config.alpha_second_pass.ps.ReadsDepthTarget();
	}
	const bool full = config.require_full_barrier || config.alpha_second_pass.require_full_barrier;

	// A target already in read-write form counts as wanting the mode, even if this draw alone
	// would not ask for it.
	const bool rt_rw = config.rt && config.rt->IsReadWriteState();
	const bool ds_rw = config.ds && config.ds->HasType(GSTexture::Type::RWTexture);

	const bool depth_rov = (depth_written && reads_depth) || ds_rw;
	const bool colour_rov = rt_rw || (colour_written && reads_colour);
	// True when both targets are bound and only one wants the mode. If that one is depth, colour
	// simply follows; the block below handles colour alone.
	const bool mixed = rt && ds && (colour_rov != depth_rov);
	bool want_colour = mixed || colour_rov;
	bool want_depth = mixed || depth_rov;

	if (mixed && !depth_rov)
	{
		// Colour alone needs the mode while a depth target is bound: the depth test must then run
		// in the shader too, unless nothing about the draw depends on it.
		want_colour = want_depth = colour_rov;
		if (!ShaderTestsDepthForROV(config.ps) && config.ps.aa1 != DC::PS_AA1_TRIANGLE_SW_Z && colour_rov)
		{
			want_colour = want_depth = true;
			const GIFRegTEST& TEST = m_working_regs.TEST;
			// The odd AFAIL values are FB_ONLY and RGB_ONLY, where a pixel failing the alpha test
			// still writes colour but must leave depth unchanged, so depth cannot be left out.
			const bool depth_matters = config.ps.zclamp || config.ps.zfloor || config.ps.scanmsk != 0 ||
									   config.ps.date != 0 ||
									   (config.ps.atst != DC::PS_ATST_NONE && config.ps.afail == DC::PS_AFAIL_KEEP) ||
									   (TEST.ATE && (TEST.AFAIL & 1)) || TEST.DATE ||
									   config.ps.rov_depth == DC::PS_ROV_READ_WRITE;
			if (!depth_matters)
				want_depth = false;
		}
	}

	// Stays 1 without a full barrier, so such a draw never switches plain targets over.
	size_t batches = 1;
	if (full)
		batches = GetBatchCount(rt ? rt->m_scale : (ds ? ds->m_scale : 1.0f));

	// With plain targets, a wish for colour and one batch, the draw keeps its single barrier; with
	// five batches it switches. If a target is already read-write, the batch count does not
	// matter.
	if (rt_rw || ds_rw || ((want_colour != rt_rw || want_depth != ds_rw) && batches > 1))
		EnableRasterOrderedAccess(want_colour, want_depth);
}

// Changes only the draw configuration. PrepareRasterOrderTargets later reads rov_depth and
// rov_color from it to give the textures the matching form, so it has to run after this.
void GSRendererHW::EnableRasterOrderedAccess(bool colour, bool depth)
{
	if (!colour && !depth)
		return;

	GSHWDrawConfig& config = m_draw_config;
	const GIFRegTEST& TEST = m_working_regs.TEST;
	const bool depth_written = IsDepthWritten();

	if (depth)
	{
		config.ps.rov_depth = depth_written ? DC::PS_ROV_READ_WRITE : DC::PS_ROV_READ_ONLY;
		// Only these two comparisons are handed to the shader; for the other ZTST values ps.ztst
		// keeps its earlier setting.
		if (TEST.ZTE && (TEST.ZTST == ZTST_GEQUAL || TEST.ZTST == ZTST_GREATER))
			config.ps.ztst = TEST.ZTST;
		// With depth alone, colour output, blending and the alpha test keep their setup, so only
		// the barriers are dropped.
		if (!colour)
		{
			config.require_one_barrier = false;
			config.require_full_barrier = false;
			return;
		}
	}

	// Unwritten channels are kept by the shader's frame mask.
	const uint32_t mask = config.colormask.wrgba;
	if (mask)
	{
		for (int i = 0; i < 4; i++)
		{
			// A set bit in FbMask keeps the old target bit. With mask 0b0111 alpha gets 255 and is
			// fully kept, while red, green and blue get 0 or the mask already in use. Old FbMask
			// contents are ignored if fbmask was off.
			const int32_t keep = (mask & (1u << i)) ? 0 : 255;
			config.cb_ps.FbMask[i] = config.ps.fbmask ? (config.cb_ps.FbMask[i] | keep) : keep;
		}
		config.ps.fbmask = 1;
	}
	else
	{
		config.ps.no_color = 1;
	}

	if (config.blend.enable || config.blend_multi_pass.enable || config.ps.blend_a || config.ps.blend_b ||
		config.ps.blend_d)
	{
		// Four two-bit selectors are packed from the low end: 0x44 unpacks to a = 0, b = 1, c = 0,
		// d = 1.
		const uint8_t eq = m_blend_equation;
		config.ps.blend_a = eq & 3;
		config.ps.blend_b = (eq >> 2) & 3;
		config.ps.blend_c = (eq >> 4) & 3;
		config.ps.blend_d = (eq >> 6) & 3;
		config.ps.blend_hw = 0;
		config.ps.a_masked = 0;
		config.ps.blend_mix = 0;
		// A fixed factor of 128 stands for 1.0, so 64 becomes 0.5.
		if (config.ps.blend_c == DC::PS_BLEND_AF)
			config.cb_ps.TA_MaxDepth_Af[3] = static_cast<float>(m_blend_fix) / 128.0f;
		// The shader now produces the blended colour, so leaving the device's blending on would
		// blend a second time.
		config.blend = {};
		config.blend_multi_pass = {};
		config.ps.round_inv = 0;
		config.ps.no_color1 = 1;
	}

	if (config.ps.dither)
		config.ps.dither_adjust = 0;

	if (config.destination_alpha != DC::DestinationAlphaMode::Off &&
		config.destination_alpha != DC::DestinationAlphaMode::Full)
	{
		// The other destination alpha modes are folded into the shader test, whose polarity comes
		// from TEST.DATM. The date flags in the depth state are cleared so that the test is not
		// applied twice.
		config.destination_alpha = DC::DestinationAlphaMode::Full;
		config.datm = DC::DATM::DATM0;
		config.ps.date = TEST.DATM ? DC::PS_DATE_BARRIER_DATM1 : DC::PS_DATE_BARRIER_DATM0;
		config.depth.date = 0;
		config.depth.date_one = 0;
	}

	if (config.ps.colclip_hw)
	{
		config.ps.colclip_hw = 0;
		config.ps.colclip = 1;
		// An existing colour clip texture holds earlier results, so it is resolved before this
		// draw; without one there is nothing to resolve.
		config.colclip_mode = g_render_device->GetColorClipTexture() ? DC::ColClipMode::EarlyResolve :
																	   DC::ColClipMode::None;
	}

	// The range must be valid before the next test reads its minimum.
	if (!m_vt.m_alpha.valid)
		CalcAlphaMinMax(0, 500);
	// PABE turns blending off for pixels with source alpha below 128, so it matters only if the
	// minimum is below that. The test comes after the blend block because that block clears
	// config.blend.
	if (m_draw_env.PABE.PABE && m_vt.m_alpha.min < 128 && !config.blend.enable &&
		(config.blend_multi_pass.enable || config.ps.blend_a || config.ps.blend_b || config.ps.blend_d))
	{
		config.ps.pabe = 1;
	}

	if (TEST.ATE && config.alpha_test_path != 1)
	{
		config.alpha_test_path = 2;
		uint32_t code = 0;
		GetAlphaTestCompare(TEST.ATST, TEST.AREF, false, code, config.cb_ps.FogColor_AREF[3]);
		config.ps.atst = code;
		config.ps.afail = TEST.AFAIL;
		if (TEST.AFAIL == AFAIL_RGB_ONLY && TEST.ZTE && depth_written)
			config.ps.afail = DC::PS_AFAIL_RGB_ONLY_SW_Z;
		// One shader pass now handles both passing and failing pixels, so the second pass is
		// dropped.
		if (config.alpha_second_pass.enable)
		{
			config.alpha_second_pass = {};
			config.alpha_second_pass.colormask.wrgba = 15;
		}
	}

	config.ps.rov_color = 1;
	// The device orders accesses to the same pixel by primitive, which replaces both kinds of
	// barrier.
	config.require_one_barrier = false;
	config.require_full_barrier = false;
}

void GSRendererHW::PrepareRasterOrderTargets(GSTextureCache::Target* rt, GSTextureCache::Target* ds)
{
	const GSHWDrawConfig& config = m_draw_config;
	if (ds && config.ds)
	{
		// Depth is converted in both directions, because a draw without ordered depth needs a real
		// depth-stencil texture again. Colour below is only converted towards read-write, so a
		// read-write colour texture stays that way for ordinary draws.
		const bool rov = config.ps.rov_depth != DC::PS_ROV_NONE;
		if ((rov && !config.ds->HasType(GSTexture::Type::RWTexture)) ||
			(!rov && !config.ds->HasType(GSTexture::Type::DepthStencil)))
		{
			ConvertTargetForRasterOrder(ds, rov);
		}
	}
	if (rt && config.rt && config.ps.rov_color && !config.rt->HasType(GSTexture::Type::RWTexture))
		ConvertTargetForRasterOrder(rt, true);
}

// Swaps the texture for one of the same size with other usage types, carries over its contents or
// state, and then updates the owner and the draw configuration together.
void GSRendererHW::ConvertTargetForRasterOrder(GSTextureCache::Target* target, bool read_write)
{
	GSHWDrawConfig& config = m_draw_config;
	const bool depth = target->m_type != 0;
	GSTexture* old = depth ? config.ds : config.rt;
	if (!old)
		return;

	using Type = GSTexture::Type;
	const auto type_bits = [](std::initializer_list<Type> types) {
		uint8_t bits = 0;
		for (Type t : types)
			bits |= static_cast<uint8_t>(t);
		return static_cast<Type>(bits);
	};

	const GSSize size = old->GetSize();
	GSTexturePtr fresh;
	if (!depth)
	{
		const Type type = read_write ? type_bits({Type::RenderTarget, Type::Feedback, Type::RWTexture}) :
									   type_bits({Type::RenderTarget, Type::Feedback});
		fresh = g_render_device->FetchSurfaceOfSize(type, size, 1, GSTexture::Format::Color, false, true);
	}
	else if (read_write)
	{
		// Read-write depth lives in a colour-type texture with a depth format, since the shader
		// writes it as an image.
		fresh = g_render_device->FetchSurfaceOfSize(type_bits({Type::RenderTarget, Type::Feedback, Type::RWTexture}),
			size, 1, GSTexture::Format::DepthColor, false, true);
	}
	else
	{
		fresh = g_render_device->CreateDepthStencil(size, false, true);
	}
	// Nothing has been modified yet, so after a failed allocation the target and configuration
	// still name the old texture.
	if (!fresh)
		return;

	// Only dirty contents need a copy; for invalidated and cleared textures passing on the state
	// is enough.
	switch (old->GetState())
	{
		case GSTexture::State::Dirty:
			g_render_device->ConvertStretchRectFull(old, fresh.get(), false, 32, 32);
			g_perfmon.Put(GSPerfMon::TextureCopies, 1);
			break;
		case GSTexture::State::Invalidated:
			fresh->SetState(GSTexture::State::Invalidated);
			break;
		case GSTexture::State::Cleared:
			fresh->SetClearValue(old->GetClearValue());
			fresh->SetState(GSTexture::State::Cleared);
			break;
	}

	GSTexture* replacement = fresh.release();
	// If the draw uses the cache's temporary depth texture, that slot is the owner to update, and
	// the target's own texture must stay untouched.
	if (depth && m_texture_cache && m_texture_cache->GetTemporaryZ() == old)
		m_texture_cache->SetTemporaryZ(replacement);
	else
		target->m_texture = replacement;
	if (depth)
		config.ds = replacement;
	else
		config.rt = replacement;
	// Comes last: the old texture is read by the copy, and no owner may still point to it once it
	// can be reused.
	g_render_device->Recycle(old);
}
