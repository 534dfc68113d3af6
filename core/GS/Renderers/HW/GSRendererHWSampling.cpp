// The hardware renderer: how the draw samples its texture. Scale constants, the wrap modes the
// shader must emulate, the formats it decodes, filtering and mipmapping, level-of-detail constants
// and the sampler itself.

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "core/GS/GSLocalMemory.h"

#include <cmath>
#include <cstdint>

namespace
{
using DC = GSHWDrawConfig;

bool IsRegionMode(uint32_t wm)
{
	return wm == CLAMP_REGION_CLAMP || wm == CLAMP_REGION_REPEAT;
}

// Whether a source that holds only the texels [lo, hi) of one axis samples the region mode `wm`
// (mask `minu`, fix `maxu` for REGION_REPEAT) as the texture's plain mode does. REGION_CLAMP keeps
// the coordinate inside the range, which a clamp to the texture's edges does. REGION_REPEAT is a
// plain repeat of the range only when the mask is one less than a power of two and the fix has
// none of its bits: then (u AND mask) OR fix is fix + (u mod (mask + 1)), and the range is
// [fix, fix + mask + 1). Any other mask and fix pick texels out of order, which only the shader does.
bool RegionIsPlainMode(uint32_t wm, uint32_t minu, uint32_t maxu, int32_t lo, int32_t hi)
{
	if (wm == CLAMP_REGION_CLAMP)
		return true;
	const uint64_t period = uint64_t{minu} + 1;
	return (period & (period - 1)) == 0 && (minu & maxu) == 0 && lo == static_cast<int32_t>(maxu) &&
		   static_cast<int64_t>(hi) - lo == static_cast<int64_t>(period);
}
} // namespace

void GSRendererHW::ConfigureTextureSampling(GSTextureCache::Source* src, const GSTextureCache::Target* rt,
	const GSTextureCache::Target* ds, const GSSize& sampled_size, float sampled_scale, bool region)
{
	GSHWDrawConfig& config = m_draw_config;
	const GSDevice::FeatureSupport& features = g_render_device->Features();
	const KorvuConfig::GSOptions& options = GetOptions();
	const GIFRegTEX0& TEX0 = m_working_regs.TEX0;
	const GIFRegTEXA& TEXA = m_working_regs.TEXA;
	const GIFRegCLAMP& CLAMP = m_working_regs.CLAMP;
	const float c = sampled_scale;
	const float target_scale = rt ? rt->m_scale : (ds ? ds->m_scale : 1.0f);

	// 1. Scale constants.
	config.cb_ps.ScaleFactor = {c / 16.0f, 1.0f / c, target_scale, 0.0f};

	// 2. Wrap modes: a region that covers the whole texture is its plain mode. A region repeat of a
	// texture read from GS memory masks the coordinate inside the texture, or inside the memory
	// past it that the fixed bits reach (the texture cache's region holds those texels).
	const int32_t tw = 1 << TEX0.TW, th = 1 << TEX0.TH;
	uint32_t minu = static_cast<uint32_t>(CLAMP.MINU), minv = static_cast<uint32_t>(CLAMP.MINV);
	if (!src->m_target && CLAMP.WMS == CLAMP_REGION_REPEAT)
		minu = GSTextureCache::SourceRegion::RepeatMask(minu, static_cast<uint32_t>(CLAMP.MAXU), tw);
	if (!src->m_target && CLAMP.WMT == CLAMP_REGION_REPEAT)
		minv = GSTextureCache::SourceRegion::RepeatMask(minv, static_cast<uint32_t>(CLAMP.MAXV), th);
	const bool full_u = (CLAMP.WMS == CLAMP_REGION_REPEAT && CLAMP.MAXU == 0 && minu == static_cast<uint32_t>(tw - 1)) ||
						(CLAMP.WMS == CLAMP_REGION_CLAMP && CLAMP.MINU == 0 && CLAMP.MAXU >= static_cast<uint32_t>(tw - 1));
	const bool full_v = (CLAMP.WMT == CLAMP_REGION_REPEAT && CLAMP.MAXV == 0 && minv == static_cast<uint32_t>(th - 1)) ||
						(CLAMP.WMT == CLAMP_REGION_CLAMP && CLAMP.MINV == 0 && CLAMP.MAXV >= static_cast<uint32_t>(th - 1));
	const GSTextureCache::SourceRegion& rgn = src->m_region;
	uint32_t wms = CLAMP.WMS, wmt = CLAMP.WMT;
	if (!src->m_target)
	{
		const bool plain_u = rgn.HasX() &&
							 RegionIsPlainMode(wms, minu, static_cast<uint32_t>(CLAMP.MAXU), rgn.GetMinX(), rgn.GetMaxX());
		const bool plain_v = rgn.HasY() &&
							 RegionIsPlainMode(wmt, minv, static_cast<uint32_t>(CLAMP.MAXV), rgn.GetMinY(), rgn.GetMaxY());
		if (IsRegionMode(wms) && (full_u || plain_u))
			wms = wms == CLAMP_REGION_REPEAT ? CLAMP_REPEAT : CLAMP_CLAMP;
		if (IsRegionMode(wmt) && (full_v || plain_v))
			wmt = wmt == CLAMP_REGION_REPEAT ? CLAMP_REPEAT : CLAMP_CLAMP;
	}
	config.ps.wms = (IsRegionMode(wms) || region) ? wms : 0;
	config.ps.wmt = (IsRegionMode(wmt) || region) ? wmt : 0;
	const bool complex = IsRegionMode(wms) || IsRegionMode(wmt) || region;

	// 3. Whether the shader decodes and filters the texture itself.
	const uint32_t src_psm = src->m_TEX0.PSM;
	const GSLocalMemory::PSMInfo& src_info = GSLocalMemory::s_psmInfo[src_psm & 63];
	const bool palette_psm = src_info.paletteSize != 0;
	const GSLocalMemory::PSMInfo& F = GSLocalMemory::s_psmInfo[(palette_psm ? TEX0.CPSM : src_psm) & 63];
	const bool emulated = src->m_palette || (src->m_target && !config.ps.shuffle && F.formatClass != 0) || complex ||
						  src_info.isDepth || region;

	// 4. Filtering.
	const bool can_trilinear = !src->m_palette && !src->m_target && !config.ps.shuffle;
	const bool hw_mip = options.hw_mipmap && IsMipMapDraw();
	bool bilinear = m_vt.m_filter.linear != 0;
	uint32_t trilinear = 0;
	bool auto_mip = false;
	const int tri_filter = static_cast<uint8_t>(options.TriFilter);
	if (tri_filter == 1 || tri_filter == 255)
	{
		trilinear = (can_trilinear && hw_mip) ? static_cast<uint32_t>(m_context->TEX1.MMIN) : 0;
	}
	else if (tri_filter == 2)
	{
		bilinear = true;
		trilinear = can_trilinear ? DC::TRILN_LINEAR_MIPMAP_LINEAR : 0;
		auto_mip = can_trilinear && !hw_mip;
	}

	// 5.-8. Formats and the texture offset.
	const bool src_depth_texture = src->m_texture && src->m_texture->IsDepthStencil();
	const bool shuffle = config.ps.shuffle != 0;
	auto half_pixel_fix = [&]() {
		if (options.UserHacks_HalfPixelOffset != 5 || src->m_scale <= 1.0f)
			return;
		const uint32_t page_psm = rt ? m_working_regs.FRAME.PSM : m_working_regs.ZBUF.PSM;
		const bool big = m_draw_rect.Width() > PageWidth(page_psm) || m_draw_rect.Height() > PageHeight(page_psm);
		if (!big)
			return;
		const float s = src->m_scale;
		const GSVertex* v = m_vertex_queue->buffer;
		const GIFRegXYOFFSET& off = m_context->XYOFFSET;
		if (m_prim->FST)
		{
			const float w = static_cast<float>(src->m_unscaled_size.width);
			const float h = static_cast<float>(src->m_unscaled_size.height);
			if (((v[1].X - off.OFX) & 8) == 0)
				config.cb_vs.texture_offset[0] = ((-0.5f / (s * w)) * w + 1.0f) * 8.0f;
			if (((v[1].Y - off.OFY) & 8) == 0)
				config.cb_vs.texture_offset[1] = ((-0.5f / (s * h)) * h + 1.0f) * 8.0f;
		}
		else if (!shuffle && (m_vt.m_eq & GSVertexTrace::EQ_Q))
		{
			const float q0 = v[0].Q;
			config.cb_vs.texture_offset = {q0 * 0.5f / static_cast<float>(tw), q0 * 0.5f / static_cast<float>(th)};
		}
	};
	if (!shuffle)
	{
		if (src->m_target)
		{
			config.ps.aem_fmt = F.formatClass;
			config.ps.aem = TEXA.AEM;
			config.ps.pal_fmt = 0;
			if (F.formatClass != 0)
			{
				config.cb_ps.TA_MaxDepth_Af[0] = static_cast<float>(TEXA.TA0) / 255.0f;
				config.cb_ps.TA_MaxDepth_Af[1] = static_cast<float>(TEXA.TA1) / 255.0f;
			}
			if (src->m_palette)
				config.ps.pal_fmt = TEX0.PSM == PSMT4HH ? 2 : (TEX0.PSM == PSMT4HL ? 1 : 3);
			if (src_depth_texture)
				config.ps.depth_fmt = src_info.bpp == 16 ? DC::PS_DEPTH_FMT_16 : DC::PS_DEPTH_FMT_32;
			config.cb_vs.texture_offset = GetHalfPixelTextureOffset(src);
			half_pixel_fix();
		}
		else if (src->m_palette)
		{
			config.ps.pal_fmt = 3;
		}
	}
	else
	{
		config.ps.aem = TEXA.AEM;
		if (src_info.isDepth)
		{
			if (!src_depth_texture)
				config.ps.depth_fmt = DC::PS_DEPTH_FMT_RGBA;
			else
				config.ps.depth_fmt = src->m_32_bits_fmt ? DC::PS_DEPTH_FMT_32 : DC::PS_DEPTH_FMT_16;
		}
		if (TEX0.TCC)
		{
			config.cb_ps.TA_MaxDepth_Af[0] = static_cast<float>(TEXA.TA0) / 255.0f;
			config.cb_ps.TA_MaxDepth_Af[1] = static_cast<float>(TEXA.TA1) / 255.0f;
		}
		config.cb_vs.texture_offset = GetHalfPixelTextureOffset(src);
		if (m_shuffle_kind == 0)
			half_pixel_fix();
	}

	// 9. Half-page sprites of a depth target read as colour.
	if (src->m_target && !shuffle && m_vt.m_prim_class == GS_SPRITE_CLASS && m_index_buffer->tail > 3 &&
		GSLocalMemory::s_psmInfo[TEX0.PSM & 63].bpp >= 16 && src->m_from_target &&
		GSLocalMemory::s_psmInfo[src->m_from_target->m_TEX0.PSM & 63].isDepth)
	{
		MergeHalfPageSprites();
	}

	// 10. Texture function: MODULATE by exactly 1.0 everywhere is DECAL.
	config.ps.tfx = TEX0.TFX;
	if (TEX0.TFX == TFX_MODULATE && (m_vt.m_eq & GSVertexTrace::EQ_RGBA) == GSVertexTrace::EQ_RGBA &&
		m_vt.m_min.c[0] == 128 && m_vt.m_min.c[1] == 128 && m_vt.m_min.c[2] == 128 && m_vt.m_min.c[3] == 128)
	{
		config.ps.tfx = TFX_DECAL;
	}
	config.ps.tcc = TEX0.TCC;
	config.ps.ltf = bilinear && emulated;

	// 11.
	config.ps.point_sampler =
		(features.point_sampler_quirk && options.paltex && !region) ? (!bilinear || emulated) : 0;

	// 12. Texture constants.
	const int32_t stw = 1 << src->m_TEX0.TW, sth = 1 << src->m_TEX0.TH;
	const float W = static_cast<float>(sampled_size.width), H = static_cast<float>(sampled_size.height);
	config.cb_ps.WH = {static_cast<float>(tw), static_cast<float>(th), c * stw, c * sth};
	config.cb_ps.HalfTexel = {-0.5f / config.cb_ps.WH[2], -0.5f / config.cb_ps.WH[3], 0.5f / config.cb_ps.WH[2],
		0.5f / config.cb_ps.WH[3]};
	config.cb_ps.STScale = {static_cast<float>(stw) / W, static_cast<float>(sth) / H};
	if (!region)
	{
		// A source read from GS memory with a range holds that range only, from its first texel on:
		// the shader moves the coordinate to the range's start and scales it by the range's width
		// (STRange), which lands in the texture when the texture is as wide as the range. The texture
		// scale then only makes up for a texture of another width, so it is the range's width over
		// the texture's, not the whole texture's.
		if (!src->m_target && rgn.HasX())
		{
			const float width = static_cast<float>(rgn.GetMaxX() - rgn.GetMinX());
			config.cb_ps.STRange[0] = static_cast<float>(rgn.GetMinX()) / stw;
			config.cb_ps.STRange[2] = static_cast<float>(stw) / width;
			config.cb_ps.STScale[0] = width / W;
			config.ps.adjs = 1;
		}
		if (!src->m_target && rgn.HasY())
		{
			const float height = static_cast<float>(rgn.GetMaxY() - rgn.GetMinY());
			config.cb_ps.STRange[1] = static_cast<float>(rgn.GetMinY()) / sth;
			config.cb_ps.STRange[3] = static_cast<float>(sth) / height;
			config.cb_ps.STScale[1] = height / H;
			config.ps.adjt = 1;
		}
	}
	else
	{
		const GSRect r = rgn.GetRect(src->m_unscaled_size.width, src->m_unscaled_size.height);
		config.cb_ps.STRange = {r.left * c, r.top * c, (r.right - 1) * c, (r.bottom - 1) * c};
		config.ps.region_rect = 1;
	}
	config.ps.fst = m_prim->FST;

	if (complex)
	{
		std::array<float, 4> o = {0.5f, 0.5f, 0.1f, 0.1f};
		if (options.UserHacks_HalfPixelOffset == 4 && src->m_scale > 1.0f && !m_cs_running)
		{
			const float k = 1.0f + 0.1f * src->m_scale;
			o = {k, k, 0.1f, 0.1f};
		}
		const float m[4] = {(CLAMP.MINU + o[0]) / tw, (CLAMP.MINV + o[1]) / th, (CLAMP.MAXU + o[2]) / tw,
			(CLAMP.MAXV + o[3]) / th};
		if (IsRegionMode(wms))
		{
			const bool normalised = wms == CLAMP_REGION_CLAMP && config.ps.depth_fmt == 0;
			config.cb_ps.MinMax[0] = normalised ? m[0] : static_cast<float>(wms == CLAMP_REGION_REPEAT ? minu : CLAMP.MINU);
			config.cb_ps.MinMax[2] = normalised ? m[2] : static_cast<float>(CLAMP.MAXU);
		}
		if (IsRegionMode(wmt))
		{
			const bool normalised = wmt == CLAMP_REGION_CLAMP && config.ps.depth_fmt == 0;
			config.cb_ps.MinMax[1] = normalised ? m[1] : static_cast<float>(wmt == CLAMP_REGION_REPEAT ? minv : CLAMP.MINV);
			config.cb_ps.MinMax[3] = normalised ? m[3] : static_cast<float>(CLAMP.MAXV);
		}
	}

	// 13. Level of detail.
	if (hw_mip)
	{
		const GIFRegTEX1& TEX1 = m_context->TEX1;
		// A constant level of detail (LCM) is K alone: the multiplier of the Q term is 0 then.
		config.cb_ps.LODParams = {static_cast<float>(TEX1.K) / 16.0f, TEX1.LCM ? 0.0f : static_cast<float>(1 << TEX1.L),
			static_cast<float>(m_tex_lod_range[0]), static_cast<float>(m_tex_lod_range[1])};
		config.ps.manual_lod = 1;
	}
	else if (auto_mip)
	{
		if (src->m_texture)
			src->m_texture->GenerateMipmapsIfNeeded();
		config.ps.automatic_lod = 1;
	}
	config.ps.tcoffsethack = m_tc_offset_enabled;
	config.cb_vs.texture_scale = {(1.0f / 16.0f) / tw, (1.0f / 16.0f) / th};
	config.cb_ps.TCOffsetHack = {m_tc_offset[0] / tw, m_tc_offset[1] / th};

	// 14. The sampler. A sampler the shader emulates never filters linearly in hardware.
	config.sampler.tau = !region && wms == CLAMP_REPEAT;
	config.sampler.tav = !region && wmt == CLAMP_REPEAT;
	config.sampler.lodclamp = !(hw_mip || auto_mip);
	if (emulated)
	{
		config.sampler.biln = 0;
		config.sampler.triln = (trilinear == 4 || trilinear == 5) ? trilinear - 2 : 0;
	}
	else
	{
		config.sampler.biln = bilinear;
		config.sampler.triln = trilinear;
		if (m_vt.m_prim_class == GS_TRIANGLE_CLASS && !hw_mip)
		{
			config.ps.sw_aniso = options.MaxAnisotropy & 31;
			config.ps.automatic_lod = 1;
		}
		else
		{
			config.ps.sw_aniso = 0;
		}
	}

	// 15.
	config.ps.no_color1 = 1;
}
