// The hardware renderer: what a channel-shuffle draw fetches from the target it reads. The draw
// reads one 8-bit channel of a 32-bit target through a PSMT8 view; which one follows from the
// texel it starts at within the block, or from the region the CLAMP register gives.

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "common/Console.h"
#include "core/GS/GSLocalMemory.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

// In a PSMT8 view of 32-bit data, bit 3 of U and bit 1 of V select the byte: neither set is red, V
// alone green, U alone blue and both alpha. The bits come from the CLAMP register if region repeat
// fixes them, else from the vertices. It must run before the vertices are rewritten, and it may
// change FRAME.FBMSK.
void GSRendererHW::SelectChannelShuffleFetch(const GSTextureCache::Target* src_target)
{
	using Config = GSHWDrawConfig;
	GSHWDrawConfig& config = m_draw_config;
	GIFRegFRAME& FRAME = m_working_regs.FRAME;

	const GSTexture* tex = src_target->m_texture;
	const bool depth = tex && (tex->IsDepthStencil() || tex->GetFormat() == GSTexture::Format::DepthColor);
	if (depth && !src_target->m_32_bits_fmt)
	{
		// 16-bit depth read as colour: the shader rebuilds the value itself.
		if ((FRAME.FBMSK & 0x00FF0000u) != 0x00FF0000u)
			config.ps.urban_chaos_hle = 1;
		else
			config.ps.tales_of_abyss_hle = 1;
		return;
	}

	const GIFRegCLAMP& CLAMP = m_working_regs.CLAMP;
	const bool wms_repeat = CLAMP.WMS == CLAMP_REGION_REPEAT;
	const bool wmt_repeat = CLAMP.WMT == CLAMP_REGION_REPEAT;
	const GSVertex* vertices = m_vertex_queue->buffer;
	const uint16_t* indices = m_index_buffer->buffer;
	// Bit 1 of a vertex's whole-texel V.
	const auto v_bit = [](const GSVertex& v) { return ((v.V >> 4) & 2) != 0; };

	const auto green = [&]() {
		static constexpr uint8_t masks[7] = {0xFE, 0xFC, 0xF8, 0xF0, 0xE0, 0xC0, 0x80};
		const uint32_t top = FRAME.FBMSK >> 24;
		// With red, green and blue fully masked only alpha is written, and a partial alpha mask
		// then means that the byte is put together from two channels.
		if ((FRAME.FBMSK & 0x00FFFFFFu) == 0x00FFFFFFu)
		{
			for (int i = 0; i < 7; i++)
			{
				if (top != masks[i])
					continue;
				// Green's high bits and blue's low bits make one byte.
				const int shift = i + 1;
				// For a top byte of 0xFC, i is 1 and shift is 2, giving {0xFC, 2, 0x03, 6}: the
				// two masks complement each other and the two shifts add up to 8.
				config.cb_ps.ChannelShuffle = {static_cast<int32_t>(top), shift, static_cast<int32_t>(top ^ 0xFFu),
					8 - shift};
				config.ps.channel = Config::PS_CHANNEL_GXBY;
				// The shader now supplies the whole byte, so the partial alpha mask has to be
				// opened or the merged bits would be held back.
				FRAME.FBMSK = 0x00FFFFFFu;
				return;
			}
		}
		config.ps.channel = Config::PS_CHANNEL_GREEN;
	};

	// In region repeat MAXU is ORed into the coordinate and MINU is ANDed with it. Bit 3 in MAXU
	// therefore forces the blue and alpha half whatever the vertices say.
	if (wms_repeat && (CLAMP.MAXU & 8))
	{
		const bool high = wmt_repeat ? (CLAMP.MAXV & 2) != 0 : v_bit(vertices[indices[0]]);
		config.ps.channel = high ? Config::PS_CHANNEL_ALPHA : Config::PS_CHANNEL_BLUE;
	}
	else if (wms_repeat && !(CLAMP.MINU & 8))
	{
		// Neither MINU nor MAXU lets bit 3 of U through, which leaves red or green.
		if ((wmt_repeat && (CLAMP.MAXV & 2)) || (m_prim->FST && v_bit(vertices[0])))
			green();
		else
			config.ps.channel = Config::PS_CHANNEL_RED;
	}
	else
	{
		const GSLocalMemory::PSMInfo& psm = GSLocalMemory::s_psmInfo[m_working_regs.TEX0.PSM];
		const int32_t u = ClampToInt32(m_vt.m_min.t[0]);
		const int32_t v = ClampToInt32(m_vt.m_min.t[1]);
		// No register fixes the channel, so the position of the first texel inside its block does.
		// Texel (24, 18) in a 16x16 block is (8, 2), both bits are set, and alpha is chosen.
		const int32_t a = (u % psm.blockSize[0]) & 8;
		const int32_t b = (v % psm.blockSize[1]) & 2;
		if (a == 0)
			config.ps.channel = b == 0 ? Config::PS_CHANNEL_RED : Config::PS_CHANNEL_GREEN;
		else
			config.ps.channel = b == 0 ? Config::PS_CHANNEL_BLUE : Config::PS_CHANNEL_ALPHA;
	}
}

// --- The start of the draw configuration ----------------------------------------------------------

namespace
{
bool HoldsDepth(const GSTexture* tex)
{
	return tex && (tex->IsDepthStencil() || tex->GetFormat() == GSTexture::Format::DepthColor);
}

bool IsRegionWrap(uint32_t wm)
{
	return wm == CLAMP_REGION_CLAMP || wm == CLAMP_REGION_REPEAT;
}

GSRect ClampRect(const GSRect& r, const GSRect& bounds)
{
	// A rectangle wholly outside the bounds collapses onto their edge and so tests as empty. The
	// bounds must be ordered, which std::clamp requires.
	return GSRect{std::clamp(r.left, bounds.left, bounds.right), std::clamp(r.top, bounds.top, bounds.bottom),
		std::clamp(r.right, bounds.left, bounds.right), std::clamp(r.bottom, bounds.top, bounds.bottom)};
}

int32_t FloorTo(int32_t v, int32_t step)
{
	// Truncation equals rounding down only for values that are not negative; a step of zero or
	// less returns the value unchanged.
	return step > 0 ? (v / step) * step : v;
}

int32_t CeilTo(int32_t v, int32_t step)
{
	return step > 0 ? ((v + step - 1) / step) * step : v;
}

int32_t WidthInPages(uint32_t tbw)
{
	// A width of 0 counts as one page, which also keeps the divisions and remainders by this value
	// defined.
	return std::max<int32_t>(static_cast<int32_t>(tbw), 1);
}
} // namespace

// Fills m_draw_config up to the texture in a fixed order, as later steps read what earlier ones
// leave in the vertices, the alpha range and the registers. Setting c.skip_device means that
// nothing is to be drawn on the device.
void GSRendererHW::DrawConfigurationStart(DrawWork& w, LookupWork& l, ConfigWork& c)
{
	GSHWDrawConfig& config = m_draw_config;
	WorkingRegs& R = m_working_regs;
	GSTextureCache::Source* src = l.src;
	GSTextureCache::Target* rt = l.rt;
	GSTextureCache::Target* ds = l.ds;
	// Kept because a channel shuffle replaces m_draw_rect further down.
	c.saved_rect = m_draw_rect;

	if (l.cleared)
	{
		c.skip_device = true;
		return;
	}

	// Start: everything ahead of the uniform blocks is cleared, the blocks keep what was not written.
	c.plan = DestinationAlphaPlan{};
	// PSMCT24 stores no alpha, so there is nothing for a destination alpha test to look at.
	c.plan.DATE = rt && R.TEST.DATE && R.FRAME.PSM != PSMCT24;
	{
		// The constant buffers and the colour-clip state must outlive the reset; they are copied
		// out, the structure is cleared and they are put back. The texture offset is the one part
		// of them that starts again from zero.
		const GSHWDrawConfig::VSConstantBuffer cb_vs = config.cb_vs;
		const GSHWDrawConfig::PSConstantBuffer cb_ps = config.cb_ps;
		const GIFRegFRAME colclip_frame = config.colclip_frame;
		const GSRect colclip_area = config.colclip_update_area;
		const GSHWDrawConfig::ColClipMode colclip_mode = config.colclip_mode;
		config = GSHWDrawConfig{};
		config.cb_vs = cb_vs;
		config.cb_vs.texture_offset = {0.0f, 0.0f};
		config.cb_ps = cb_ps;
		config.colclip_mode = colclip_mode;
		config.colclip_frame = colclip_frame;
		config.colclip_update_area = colclip_area;
	}
	config.ps.scanmsk = m_active_env->SCANMSK.MSK;
	config.rt = rt ? rt->m_texture : nullptr;
	// A draw with an active temporary depth texture tests and writes that one, since it lines up
	// with the colour target.
	if (ds)
		config.ds = (m_temp_z_active && m_texture_cache->GetTemporaryZ()) ? m_texture_cache->GetTemporaryZ() :
																			   ds->m_texture;
	EmulateDepthTest(ds);

	// Comes ahead of the sprite merging and overlap analysis because it can replace the vertices
	// and indices they work on.
	if (src && m_cs_running && src->m_from_target)
		SetupChannelShuffleDraw(l, c);

	// Fixed steps.
	MergeSprites(src);
	AnalysePrimitiveOverlap();
	EmulateCoverageAlpha();
	if (rt)
	{
		EmulateTextureShuffleAndFrameMask(rt, src);
		// The shuffle and mask step can leave no indices, in which case there is nothing to
		// submit.
		if (m_index_buffer->tail == 0)
		{
			c.skip_device = true;
			return;
		}
	}
	if (ResolveDestinationAlphaByRange(c.plan, rt))
	{
		c.skip_device = true;
		return;
	}

	// The alpha range the draw leaves after its alpha test.
	const GIFRegTEST& TEST = R.TEST;
	if (TEST.ATE)
	{
		bool narrow = false;
		// Pixels that fail the test write no colour in these two modes, so the range of passing
		// pixels describes all the alpha that can reach the target.
		if (TEST.AFAIL == AFAIL_KEEP || TEST.AFAIL == AFAIL_ZB_ONLY)
		{
			narrow = true;
		}
		else
		{
			const GSLocalMemory::PSMInfo& fmt = GSLocalMemory::s_psmInfo[R.FRAME.PSM & 63];
			// Marks the mask bits that do not count as colour: alpha, and for 16-bit formats the
			// low three bits of each channel, which are not stored. With FBMSK 0x00F8F8F8 on such
			// a frame the OR below gives 0xFFFFFFFF, so no colour is written and the failing
			// pixels' blending does not matter.
			const uint32_t kept = fmt.bpp == 16 ? 0xFF070707u : 0xFF000000u;
			// A pixel that fails a frame-only test still writes its alpha: the frame's alpha takes the
			// whole range.
			const bool failing_write_alpha = TEST.AFAIL == AFAIL_FB_ONLY &&
											 (fmt.colorMask & ~static_cast<uint32_t>(R.FRAME.FBMSK) & 0xFF000000u) != 0;
			// The pixels that fail still write their colour, blended by their own alpha: when the
			// blend reads it, as its factor or through PABE (bit 7 decides whether a pixel is
			// blended at all), the range must keep the alpha of the failing pixels too.
			narrow = !failing_write_alpha &&
					 !(m_prim->ABE && (kept | static_cast<uint32_t>(R.FRAME.FBMSK)) != 0xFFFFFFFFu &&
						 (BlendReadsSourceAlpha() || m_draw_env.PABE.PABE));
		}
		if (narrow)
			ApplyAlphaTestToAlphaRange(TEST.ATST, static_cast<int>(TEST.AREF));
	}

	// Both calls depend on the narrowing above: the first derives the blend and target alpha
	// ranges, and the second picks the method from the blend range.
	UpdateTargetAlphaRange(rt, ds, c.plan, c.blend_alpha_min, c.blend_alpha_max, c.new_alpha_min, c.new_alpha_max);
	ChooseDestinationAlphaMethod(c.plan, rt, c.blend_alpha_min, c.blend_alpha_max);

	if (GetOptions().dithering_ps2 != 0 && config.ps.dst_fmt == GSHWDrawConfig::PS_DST_FMT_16)
	{
		config.ps.dither = m_active_env->DTHE.DTHE;
	}
	else
	{
		config.ps.dither = 0;
		// A 24-bit target has no alpha to write, so bit 3 of the write mask is cleared: 0xF
		// becomes 0x7.
		if (config.ps.dst_fmt == GSHWDrawConfig::PS_DST_FMT_24)
			config.colormask.wrgba &= 0x7;
	}

	c.src_shares_rt = src && rt && src->m_target && src->m_shared_texture && src->m_texture == rt->m_texture;
	PrepareTargetAlphaScale(rt, src, c.src_shares_rt, c.new_alpha_max, c.can_scale_rt_alpha, c.new_scale_rt_alpha);

	if (!src)
	{
		// Without a texture the scale comes from the colour target, then the depth target, then 1.
		// A scale of 2 gives {0.125, 0.5, 2, 0}; the division by 16 suits coordinates with four
		// fraction bits.
		const float s = rt ? rt->m_scale : (ds ? ds->m_scale : 1.0f);
		config.cb_ps.ScaleFactor = {s / 16.0f, 1.0f / s, s, 0.0f};
		config.ps.tfx = GSHWDrawConfig::PS_TFX_NONE;
		return;
	}
	BindDrawTexture(w, l, c);
}

// Requires a source with a target behind it, which the caller checks. It replaces the many small
// sprites of a shuffle by one rectangle, either the full 1024x1024 area or the pages that the draw
// touches.
void GSRendererHW::SetupChannelShuffleDraw(LookupWork& l, ConfigWork& c)
{
	GSHWDrawConfig& config = m_draw_config;
	WorkingRegs& R = m_working_regs;
	GSTextureCache::Target* T = l.src->m_from_target;
	GSTextureCache::Target* rt = l.rt;
	const KorvuConfig::GSOptions& options = GetOptions();

	// Must come first: it reads the original vertices and registers, which are changed below, and
	// sets the two depth flags tested further down.
	SelectChannelShuffleFetch(T);

	config.tex = T->m_texture;
	const int32_t pgw = PageWidth(R.FRAME.PSM);
	const int32_t pgh = PageHeight(R.FRAME.PSM);
	m_cs_repeated = m_draw_rect.Height() > pgh || m_draw_rect.Width() > pgw || !options.UserHacks_TextureInsideRt;
	m_cs_source_valid = T->m_valid;

	const bool depth_hle = config.ps.urban_chaos_hle || config.ps.tales_of_abyss_hle;
	// Stays true when there is no colour target, so the page branch below can use rt without
	// testing it.
	bool full_page = true;
	if (options.UserHacks_TextureInsideRt && rt)
		full_page = depth_hle || (rt->m_TEX0.TBW == T->m_TEX0.TBW && !m_target_rebased && NextDrawIsNextPage());

	GSVertex* v = m_vertex_queue->buffer;
	uint16_t* idx = m_index_buffer->buffer;
	const uint16_t ofx = static_cast<uint16_t>(m_context->XYOFFSET.OFX);
	const uint16_t ofy = static_cast<uint16_t>(m_context->XYOFFSET.OFY);
	// Writes one sprite with positions in sixteenths of a pixel plus the drawing offset, and
	// texels equal to the pixels. A right edge of 64 with an offset of 32768 gives X = 32768 +
	// 1024. Queue and index counts are reset to match, since later steps rely on them.
	auto make_sprite = [&](const GSRect& r) {
		v[0].X = static_cast<uint16_t>(ofx + r.left * 16);
		v[0].Y = static_cast<uint16_t>(ofy + r.top * 16);
		v[0].U = static_cast<uint16_t>(r.left * 16);
		v[0].V = static_cast<uint16_t>(r.top * 16);
		v[1].X = static_cast<uint16_t>(ofx + r.right * 16);
		v[1].Y = static_cast<uint16_t>(ofy + r.bottom * 16);
		v[1].U = static_cast<uint16_t>(r.right * 16);
		v[1].V = static_cast<uint16_t>(r.bottom * 16);
		idx[0] = 0;
		idx[1] = 1;
		m_vertex_queue->head = 0;
		m_vertex_queue->tail = 2;
		m_vertex_queue->next = 2;
		m_index_buffer->tail = 2;
	};

	if (full_page)
	{
		make_sprite(GSRect{0, 0, 1024, 1024});
		m_draw_rect = GSRect{0, 0, 1024, 1024};
		if (!m_cs_repeated && !depth_hle && rt)
		{
			if (rt->m_last_draw >= static_cast<uint64_t>(s_n))
				rt->LimitToRect(GSRect{});
			m_cs_pages = T->m_TEX0.TBW;
		}
		m_cs_partial = false;
	}
	else
	{
		const GSRect r0 = m_draw_rect;
		// Pages are counted in the colour target's width; a width of 0 is one page, as everywhere.
		const int32_t rt_bw = WidthInPages(rt->m_TEX0.TBW);
		// Page number of the draw within the target: with 10 pages per row and 64x32 pages, a draw
		// at (128, 32) gives 10 * 1 + 2 = 12.
		const int32_t k = rt_bw * (r0.top / pgh) + r0.left / pgw;
		m_draw_rect = GSRect{FloorTo(r0.left, pgw), FloorTo(r0.top, pgh), CeilTo(r0.right, pgw), CeilTo(r0.bottom, pgh)};
		const GIFRegCLAMP& CLAMP = R.CLAMP;
		// The frame base moves to that page only if it still points at the target's start, and not
		// when region repeat adds an offset this large of its own.
		if (rt->m_TEX0.TBP0 == R.FRAME.FBP * 32 && !(CLAMP.WMS == CLAMP_REGION_REPEAT && CLAMP.MAXU >= 16) &&
			!(CLAMP.WMT == CLAMP_REGION_REPEAT && CLAMP.MAXV >= 4))
		{
			R.FRAME.FBP = (R.FRAME.FBP + static_cast<uint32_t>(std::max(k, 0))) & 0x1FF;
		}
		if (k > 0)
			m_target_rebased = true;

		// Asked after FBP may have moved, because NextDrawIsNextPage compares the next frame base
		// with the working one.
		const bool next_page = NextDrawIsNextPage();
		// The original sprites are kept for a short draw that ends the shuffle with region repeat
		// in V; otherwise one page-aligned sprite takes their place.
		if (!(m_index_buffer->tail <= 64 && !next_page && CLAMP.WMT == CLAMP_REGION_REPEAT))
			make_sprite(m_draw_rect);

		// Finds the page row that the shuffle reaches, counting the next page if the run goes on.
		// Page 12 of a target 10 pages wide is in row 1, so with 32-line pages the bottom is 64.
		const int32_t f = static_cast<int32_t>(R.FRAME.FBP * 32) + (next_page ? 32 : 0);
		const int32_t row = ((f - static_cast<int32_t>(rt->m_TEX0.TBP0)) / 32) / rt_bw;
		int32_t bottom = (row + 1) * pgh;
		if (m_flush_reason == GSFlushReason::CONTEXTCHANGE && !next_page && NextDrawSameButBases())
		{
			const uint32_t n = NextDrawContext().FRAME.FBP;
			const uint32_t fbp = R.FRAME.FBP;
			const uint32_t bw = static_cast<uint32_t>(rt_bw);
			// The next frame base lies less than a row's worth of pages ahead but is not the
			// neighbour on the right, so one more row is added. With width 10, page 8 followed by
			// page 11 qualifies, as 11 % 10 = 1 is not 8 + 1.
			if (fbp < n && n < fbp + rt->m_TEX0.TBW && n % bw != (fbp % bw) + 1)
				bottom += pgh;
		}
		GSRect valid = rt->m_valid;
		// The valid area may grow here but never shrink.
		valid.bottom = std::max(valid.bottom, bottom);
		rt->UpdateValidity(valid, true);
		m_cs_partial = true;
	}

	m_primitive_covers_without_gaps = 3;
	config.cb_ps.ChannelShuffleOffset = {0.0f, 0.0f};
}

// Chooses between four ways to sample: the texture as bound, the target read in place, the colour
// target read inside the shader, or a copy from MakeHazardCopy. The last three matter when the
// texture is also being drawn to, or when a channel shuffle reads another page than it writes.
void GSRendererHW::BindDrawTexture(DrawWork& w, LookupWork& l, ConfigWork& c)
{
	GSHWDrawConfig& config = m_draw_config;
	const WorkingRegs& R = m_working_regs;
	GSTextureCache::Source* src = l.src;
	GSTextureCache::Target* rt = l.rt;
	GSTextureCache::Target* ds = l.ds;
	GSTextureCache::Target* T = src->m_from_target;
	const bool cs = m_cs_running;

	// A channel shuffle reads the target behind its source; one without such a target (or any other
	// draw) samples the source's own texture.
	if (!cs || !T)
	{
		config.cb_ps.ChannelShuffleOffset = {0.0f, 0.0f};
		config.tex = src->m_texture;
	}
	config.pal = src->m_palette;

	if (src->m_target && src->m_region.bits != 0)
	{
		c.sampled_size = src->m_region.GetSize(src->m_unscaled_size.width, src->m_unscaled_size.height);
		c.region = true;
	}
	else
	{
		c.sampled_size = src->m_unscaled_size;
		c.region = false;
	}
	c.sampled_scale = src->m_scale;

	// Both distances are in blocks from the start of the respective target. For a channel shuffle,
	// reading in place is right only if they agree; other draws carry their position in the
	// texture coordinates.
	c.texture_offset = static_cast<int32_t>(R.TEX0.TBP0) -
					   static_cast<int32_t>(T ? T->m_TEX0.TBP0 : src->m_TEX0.TBP0);
	c.frame_offset = rt ? static_cast<int32_t>(R.FRAME.FBP * 32) - static_cast<int32_t>(rt->m_TEX0.TBP0) : 0;
	const bool offsets_match = !cs || c.texture_offset == c.frame_offset;

	// The texels the draw reads, moved into the target by the region's origin.
	const GSRect& texels = w.texel_range.coverage;
	const int32_t rx = c.region ? src->m_region.GetMinX() : 0;
	const int32_t ry = c.region ? src->m_region.GetMinY() : 0;
	const GSRect reads{ClampToInt32(m_vt.m_min.t[0]) + rx, ClampToInt32(m_vt.m_min.t[1]) + ry,
		ClampToInt32(m_vt.m_max.t[0]) + rx, ClampToInt32(m_vt.m_max.t[1]) + ry};
	const bool reads_drawn_area = !Intersect(reads, m_draw_rect).IsEmpty();

	// Samples target `t` where it is, when the device allows it.
	auto in_place = [&](GSTextureCache::Target* t) {
		// The texture is set before the check, which receives none as an argument. If the check
		// refuses, the hazard and barrier settings are put back so that the copy made instead does
		// not inherit them.
		config.tex = t->m_texture;
		if (!CheckTargetSampling(true))
		{
			config.tex_hazard = GSHWDrawConfig::TexHazard::NONE;
			config.require_one_barrier = false;
			config.require_full_barrier = false;
			return false;
		}
		c.sampled_size = t->m_unscaled_size;
		c.sampled_scale = t->m_scale;
		c.region = false;
		return true;
	};

	// Native downscaling needs a copy at scale 1 in every case, so no hazard test is made.
	if (T && m_native_downscale)
	{
		MakeHazardCopy(w, l, c, T);
		return;
	}

	if (rt && config.tex && config.tex == rt->m_texture)
	{
		if (CanReadTargetInShader(rt, src, texels) && offsets_match)
		{
			// The shader takes its texel from the bound colour target, so no separate texture is
			// set. Overlapping primitives need a barrier between them to see each other's output;
			// without overlap one barrier ahead of the draw is enough.
			config.tex = nullptr;
			config.ps.tex_is_fb = 1;
			const GSDevice::FeatureSupport& f = g_render_device->Features();
			if (m_prim_overlap != PRIM_OVERLAP_NO && (f.texture_barrier || f.framebuffer_copy))
				config.require_full_barrier = true;
			else
				config.require_one_barrier = true;
			c.sampled_size = rt->m_unscaled_size;
			c.sampled_scale = rt->m_scale;
			c.region = false;
			return;
		}
		// A channel shuffle that cannot read in the shader always copies, as it reads other bytes
		// of the very pixels it covers.
		if (cs)
		{
			MakeHazardCopy(w, l, c, rt);
			return;
		}
		if (!reads_drawn_area && in_place(rt))
			return;
		MakeHazardCopy(w, l, c, rt);
		return;
	}

	if (ds && config.tex && config.tex == ds->m_texture)
	{
		const GIFRegTEST& TEST = R.TEST;
		// Depth can be sampled while bound as long as nothing writes it: the depth test never
		// passes, every pixel fails an alpha test that keeps depth, testing is off or the write
		// mask is set.
		const bool writes_no_depth = (TEST.ZTE && TEST.ZTST == ZTST_NEVER) ||
									 (TEST.ATE && TEST.ATST == ATST_NEVER && TEST.AFAIL != AFAIL_ZB_ONLY) || !TEST.ZTE ||
									 R.ZBUF.ZMSK;
		if (offsets_match && writes_no_depth && in_place(ds))
			return;
		if (!cs && !reads_drawn_area && in_place(ds))
			return;
		config.tex = ds->m_texture;
		MakeHazardCopy(w, l, c, ds);
		return;
	}

	if (cs && T)
	{
		const int32_t fpw = PageWidth(R.FRAME.PSM), fph = PageHeight(R.FRAME.PSM);
		const int32_t tpw = PageWidth(R.TEX0.PSM), tph = PageHeight(R.TEX0.PSM);
		const GIFRegCLAMP& CLAMP = R.CLAMP;
		// MAXU and MAXV can carry the shuffle to another page, so they are added to the first
		// texel before the page number is taken. If page and base distance agree, the texture set
		// earlier is used as it is.
		const float us = (CLAMP.WMS == CLAMP_REGION_REPEAT ? static_cast<float>(CLAMP.MAXU) : 0.0f) + m_vt.m_min.t[0];
		const float vs = (CLAMP.WMT == CLAMP_REGION_REPEAT ? static_cast<float>(CLAMP.MAXV) : 0.0f) + m_vt.m_min.t[1];
		const bool same_page = m_draw_rect.left / fpw == ClampToInt32(us / static_cast<float>(tpw)) &&
							   m_draw_rect.top / fph == ClampToInt32(vs / static_cast<float>(tph));
		if (c.texture_offset == c.frame_offset && same_page)
			return;
		MakeHazardCopy(w, l, c, T);
	}
}

// Leaves either a new texture in c.hazard_copy or, for some channel shuffles, just an offset for
// the shader. A is the area read from the target, S the native size of the copy, and (ox, oy) the
// place where A lands in it.
void GSRendererHW::MakeHazardCopy(const DrawWork& w, LookupWork& l, ConfigWork& c, GSTextureCache::Target* t)
{
	GSHWDrawConfig& config = m_draw_config;
	const WorkingRegs& R = m_working_regs;
	GSTextureCache::Source* src = l.src;
	const KorvuConfig::GSOptions& options = GetOptions();
	const int32_t W = t->m_unscaled_size.width;
	const int32_t H = t->m_unscaled_size.height;
	const GSRect whole{0, 0, W, H};
	const bool cs = m_cs_running;
	const GSRect& texels = w.texel_range.coverage;

	GSRect A;
	GSSize S;
	int32_t ox = 0, oy = 0;
	if (!cs && (m_native_downscale || HoldsDepth(src->m_texture)))
	{
		A = whole;
		S = GSSize{W, H};
	}
	else if (cs)
	{
		// One pixel more than the draw each way, limited to the target.
		A = GSRect{0, 0, std::min(W, m_draw_rect.Width() + 1), std::min(H, m_draw_rect.Height() + 1)};
		S = GSSize{W, H};

		// The page of the target the channel shuffle reads.
		const int32_t fpw = PageWidth(R.FRAME.PSM), fph = PageHeight(R.FRAME.PSM);
		const int32_t tpw = PageWidth(R.TEX0.PSM), tph = PageHeight(R.TEX0.PSM);
		const int32_t min_s = ClampToInt32(m_vt.m_min.t[0]);
		const int32_t min_t = ClampToInt32(m_vt.m_min.t[1]);
		const bool at_base = R.TEX0.TBP0 == t->m_TEX0.TBP0 && c.frame_offset == 0 &&
							 m_draw_rect.left / fpw == min_s / tpw && m_draw_rect.top / fph == min_t / tph;
		if (!at_base)
		{
			const GIFRegCLAMP& CLAMP = R.CLAMP;
			// Number of the page read, counted from the target's start: 64 blocks are 2 pages, and
			// a MAXU of 128 with 128-texel pages adds 1, giving page 3. In a target 10 pages wide
			// that is column 3 of row 0, so x starts at 192 with 64-pixel pages.
			int32_t p = (static_cast<int32_t>(R.TEX0.TBP0) - static_cast<int32_t>(t->m_TEX0.TBP0)) >> 5;
			if (CLAMP.WMT == CLAMP_REGION_REPEAT)
				p += static_cast<int32_t>(CLAMP.MAXV) / tph;
			if (CLAMP.WMS == CLAMP_REGION_REPEAT)
				p += static_cast<int32_t>(CLAMP.MAXU) / tpw;
			const int32_t tbw = WidthInPages(t->m_TEX0.TBW);
			const int16_t column = static_cast<int16_t>(p % tbw);
			const int16_t row = static_cast<int16_t>(p / tbw);
			const int32_t x = column * PageWidth(t->m_TEX0.PSM) + (min_s / tpw) * fpw;
			const int32_t y = row * PageHeight(t->m_TEX0.PSM) + (min_t / tph) * fph;

			const bool is_target = t == l.rt || t == l.ds;
			config.tex = t->m_texture;
			// If the target is not bound to this draw, or may be sampled while bound, the copy is
			// avoided and the shader shifts its reads. Reading at x = 192 for a draw at 64 with
			// scale 2 gives an offset of 256.
			if (!is_target || CheckTargetSampling(false))
			{
				const float s = src->m_scale;
				config.cb_ps.ChannelShuffleOffset = {static_cast<float>(x - m_draw_rect.left) * s,
					static_cast<float>(y - m_draw_rect.top) * s};
				c.region = false;
				c.sampled_size = t->m_unscaled_size;
				c.sampled_scale = t->m_scale;
				return;
			}
			config.tex_hazard = GSHWDrawConfig::TexHazard::NONE;
			config.require_one_barrier = false;
			config.require_full_barrier = false;
			A = GSRect{x, y, std::min(W, A.right + x), std::min(H, A.bottom + y)};
			// The page keeps its position from the target, so the copy is as large as the target
			// but filled only there.
			ox = x;
			oy = y;
			if (m_target_rebased && (p != 0 || c.frame_offset != 0))
			{
				A.right = std::min(W, x + m_draw_rect.Width());
				A.bottom = std::min(H, y + m_draw_rect.Height());
				if (c.texture_offset != c.frame_offset)
				{
					// After a rebase with differing distances the page is placed under the draw
					// instead, where the shader looks for it.
					ox = m_draw_rect.left;
					oy = m_draw_rect.top;
				}
			}
		}
	}
	else
	{
		GSSize L{std::min(1 << R.TEX0.TW, W), std::min(1 << R.TEX0.TH, H)};
		GSRect r = m_shuffle_kind ? GSRect{0, 0, L.width, L.height} : texels;
		// Region modes can address texels beyond the size in TEX0, so the copy is widened to the
		// target when the draw reaches that far.
		if (IsRegionWrap(R.CLAMP.WMS) && L.width < r.right)
			L.width = W;
		if (IsRegionWrap(R.CLAMP.WMT) && L.height < r.bottom)
			L.height = H;
		if (c.region)
		{
			const int32_t rx = src->m_region.GetMinX();
			const int32_t ry = src->m_region.GetMinY();
			const GSRect rr = src->m_region.GetRect(src->m_unscaled_size.width, src->m_unscaled_size.height);
			A = ClampRect(ClampRect(GSRect{r.left + rx, r.top + ry, r.right + rx, r.bottom + ry}, rr), whole);
			// Takes the region's origin out again, so the draw's own texel coordinates fit the
			// copy and the region can be switched off below.
			ox = A.left - rx;
			oy = A.top - ry;
			S = GSSize{std::max(A.right - rx, L.width), std::max(A.bottom - ry, L.height)};
			c.region = false;
		}
		else
		{
			A = ClampRect(r, whole);
			ox = A.left;
			oy = A.top;
			S = L;
		}
	}

	// Nothing of the target is read. The draw goes on without a texture, and the 1x1 size at scale
	// 1 keeps later calculations away from zero.
	if (A.IsEmpty())
	{
		config.tex = nullptr;
		config.ps.tfx = GSHWDrawConfig::PS_TFX_NONE;
		c.sampled_size = GSSize{1, 1};
		c.sampled_scale = 1.0f;
		return;
	}

	const float scale = m_native_downscale ? 1.0f : t->m_scale;
	// Rounded up so that a fractional scale loses no part of the last texel: 257 at scale 1.5 is
	// 385.5, hence 386.
	const int cw = static_cast<int>(std::ceil(static_cast<float>(S.width) * scale));
	const int ch = static_cast<int>(std::ceil(static_cast<float>(S.height) * scale));
	GSTexture* from = t->m_texture;
	c.hazard_copy = g_render_device->CreateTextureLikeWithSize(from, cw, ch, from->IsRenderTarget(), true);
	if (!c.hazard_copy)
	{
		Console::Error("HW: Failed to allocate %dx%d texture for hazard copy", cw, ch);
		// The draw still takes place when the allocation fails, but untextured.
		config.tex = nullptr;
		config.ps.tfx = GSHWDrawConfig::PS_TFX_NONE;
		return;
	}

	const float fw = static_cast<float>(std::max(W, 1));
	const float fh = static_cast<float>(std::max(H, 1));
	auto normalised = [&](const GSRect& r) {
		return GSRectF{static_cast<float>(r.left) / fw, static_cast<float>(r.top) / fh, static_cast<float>(r.right) / fw,
			static_cast<float>(r.bottom) / fh};
	};
	auto widened = [&](const GSRect& r) {
		// Adds a border of one texel, as far as the target has one, so that filtering at the edge
		// of the copied area finds real neighbours.
		return ClampRect(GSRect{r.left - 1, r.top - 1, r.right + 1, r.bottom + 1}, whole);
	};
	if (m_native_downscale)
	{
		GSRect r = texels;
		if (c.region)
		{
			const int32_t rx = src->m_region.GetMinX();
			const int32_t ry = src->m_region.GetMinY();
			r = GSRect{r.left + rx, r.top + ry, r.right + rx, r.bottom + ry};
		}
		const float ts = t->m_scale;
		// The filtered downsample takes a whole-number scale and is used for colour; depth and
		// fractional scales go through a plain stretch.
		if (!HoldsDepth(from) && ts == std::trunc(ts))
		{
			const int32_t k = options.UserHacks_HalfPixelOffset == 4 ? static_cast<int32_t>(ts) : 0;
			const GSRect d = widened(r);
			g_render_device->FilteredDownsampleTexture(from, c.hazard_copy.get(), static_cast<uint32_t>(ts), {k, k},
				GSRectF{static_cast<float>(d.left), static_cast<float>(d.top), static_cast<float>(d.right),
					static_cast<float>(d.bottom)});
		}
		else
		{
			g_render_device->ConvertStretchRect(from, normalised(texels), c.hazard_copy.get(),
				GSRectF{static_cast<float>(texels.left), static_cast<float>(texels.top), static_cast<float>(texels.right),
					static_cast<float>(texels.bottom)},
				false, 32, 32);
		}
	}
	else
	{
		const GSRect a = widened(A);
		// Distance between a texel's place in the target and in the copy. With a region that
		// starts at 128 dx is 128, so column 140 of the target lands in column 12.
		const int32_t dx = A.left - ox;
		const int32_t dy = A.top - oy;
		g_render_device->ConvertStretchRect(from, normalised(a), c.hazard_copy.get(),
			GSRectF{static_cast<float>(a.left - dx) * scale, static_cast<float>(a.top - dy) * scale,
				static_cast<float>(a.right - dx) * scale, static_cast<float>(a.bottom - dy) * scale},
			false, 32, 32);
	}

	// A raw pointer into c.hazard_copy, so c has to live until the draw has been submitted.
	config.tex = c.hazard_copy.get();
	c.sampled_size = S;
	c.sampled_scale = scale;
}
