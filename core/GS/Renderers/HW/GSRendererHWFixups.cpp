// The hardware draw once its targets are known: a source that shares the colour target follows its
// texture, the depth target takes the colour target's scale, a channel-shuffle run starts, wrap modes
// are fixed where the source is smaller or larger than TEX0 says, extra mipmap levels are uploaded,
// the targets' widths and formats are recorded, and a full-screen sprite strip becomes one sprite.

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSUtil.h"

#include <algorithm>
#include <cmath>

namespace
{
const GSLocalMemory::PSMInfo& FixupPSMRow(uint32_t psm)
{
	// The mask keeps the six bits of a PSM field, so no value can index past row 63.
	return GSLocalMemory::s_psmInfo[psm & 63];
}

// The blend result is not always zero.
bool BlendHasResult(const GIFRegALPHA& ALPHA)
{
	// With the blend as (A - B) * C + D, A, B and D all at 2 give 0 - 0 + 0, and a FIX of 0 with D
	// at 2 gives 0 * (A - B) + 0. Other selector combinations count as having a result, even if
	// the colours of one draw happen to cancel out.
	return !((ALPHA.A == 2 && ALPHA.B == 2 && ALPHA.D == 2) || (ALPHA.C == 2 && ALPHA.FIX == 0 && ALPHA.D == 2));
}

// A1B5G5R5 in the low 16 bits read as 32-bit colour bits, in both halves.
uint32_t ShuffleMaskAs32(uint32_t fbmsk)
{
	// Each 5-bit field moves to the top five bits of its byte and bit 15 moves to bit 31: 0x001F
	// becomes 0x000000F8, 0x03E0 becomes 0x0000F800 and 0x8000 becomes 0x80000000. The low three
	// bits of each colour byte and bits 24 to 30 are never set in the result.
	const uint32_t x = fbmsk & 0xFFFFu;
	const uint32_t lo = ((x & 0x1Fu) << 3) | (((x >> 5) & 0x1Fu) << 11) | (((x >> 10) & 0x1Fu) << 19) |
						((x & 0x8000u) << 16);
	const uint32_t y = fbmsk >> 16;
	const uint32_t hi = ((y & 0x1Fu) << 3) | (((y >> 5) & 0x1Fu) << 11) | (((y >> 10) & 0x1Fu) << 19) |
						((y & 0x8000u) << 16);
	// A bit masked in either half counts as masked in the result.
	return lo | hi;
}
} // namespace

// Runs in a fixed order, because later steps read what earlier ones settle: the shuffle state
// before the wrap modes, the widths and formats before the valid channels. Return means the draw
// ends here, and each such path first restores the context offsets; Continue leaves them to the
// caller.
GSRendererHW::DrawPhaseResult GSRendererHW::DrawFixups(DrawWork& w, LookupWork& l)
{
	const KorvuConfig::GSOptions& options = GetOptions();
	WorkingRegs& R = m_working_regs;
	GSTextureCache::Source* src = l.src;
	GSTextureCache::Target* rt = l.rt;
	const uint32_t fbp_block = R.FRAME.FBP * 32;

	if (src && rt && src->m_from_target == rt && src->m_shared_texture)
	{
		src->m_texture = rt->m_texture;
		src->m_scale = rt->m_scale;
		src->m_unscaled_size = rt->m_unscaled_size;
	}

	// The depth target renders at the colour target's scale.
	if (rt && l.ds && l.ds->m_scale != rt->m_scale)
	{
		GSTextureCache::Target* ds = l.ds;
		const float scale = rt->m_scale;
		// The unscaled size is read before the resize and written back after it, so it stays in
		// native pixels while the texture holds scaled ones: 640x448 at scale 2 gives a 1280x896
		// texture and an unscaled size that is still 640x448.
		const GSSize size = ds->m_unscaled_size;
		const float t = std::trunc(scale);
		ds->m_scale = 1.0f;
		ds->ResizeTexture(static_cast<int32_t>(scale * static_cast<float>(size.width)),
			static_cast<int32_t>(scale * static_cast<float>(size.height)), true, true,
			GSRect{0, 0, static_cast<int32_t>(static_cast<float>(size.width) * t),
				static_cast<int32_t>(static_cast<float>(size.height) * t)},
			false);
		ds->m_scale = scale;
		ds->m_unscaled_size = size;
		ds->m_upscaled = rt->m_upscaled;
	}

	// A 24-bit frame format does not write the top byte, so alpha that an earlier draw left valid
	// in the target has to survive this one. keep_any is worked out again afterwards because
	// keep_alpha may have just changed.
	if (rt && FixupPSMRow(R.FRAME.PSM).transferBpp == 24 && (rt->m_valid_alpha_low || rt->m_valid_alpha_high))
		w.keep_alpha = true;
	w.keep_any = w.keep_colour || w.keep_alpha;

	// Block addresses wrap at 0x4000. A target that starts at 0x3F00 and ends at 0x0100 gets
	// 0x4100, so that its end compares above its start.
	auto end_block = [](const GSTextureCache::Target* t) {
		return t->m_end_block < t->m_TEX0.TBP0 ? t->m_end_block + 0x4000 : t->m_end_block;
	};
	if (m_cs_running)
	{
		if (src)
			m_cs_tex_block = src->m_TEX0.TBP0;
		// A target last drawn before the current draw limits the run to its own end; otherwise the
		// limit is the last block of memory.
		if (rt)
			m_cs_limit_block = rt->m_last_draw < static_cast<uint64_t>(s_n) ? end_block(rt) : 0x3FFF;
	}
	else
	{
		m_cs_limit_block = 0xFFFF;
	}

	if (!l.ds && !w.no_depth && !LookupDepthTarget(w, l))
	{
		RestoreContextOffsets(true);
		return DrawPhaseResult::Return;
	}

	ConfirmTextureShuffle(rt, src);

	bool cs_started = false;
	if (m_draw_textured && src)
	{
		// When the split shuffle takes this draw in, nothing is rendered now. If the texture
		// starts at the frame's own base, the cache is told that the drawn area changed before the
		// method leaves.
		if (rt && m_shuffle_kind != 0 && AccumulateSplitShuffle(rt->m_TEX0, rt->m_valid))
		{
			if (R.TEX0.TBP0 == fbp_block)
			{
				const GSOffset off = GSLocalMemory::GetOffset(fbp_block, R.FRAME.FBW, R.FRAME.PSM);
				m_texture_cache->InvalidateVideoMem(off, m_draw_rect, true);
			}
			RestoreContextOffsets(true);
			return DrawPhaseResult::Return;
		}

		GSTextureCache::Target* st = src->m_from_target;
		// A channel shuffle needs a source that came from a target, or a texture address equal to
		// the frame's. In the second case there may be no such target yet, and the block below
		// makes the colour target stand in for it.
		if ((st || R.TEX0.TBP0 == fbp_block) && l.channel_shuffle)
		{
			cs_started = true;
			if (!st && rt)
			{
				// The shuffle reads the frame it writes: the source becomes a view of the colour target.
				m_texture_cache->ReplaceSourceTexture(src, rt->m_texture, rt->m_scale, rt->m_unscaled_size, nullptr,
					true);
				src->m_from_target = rt;
				src->m_from_target_TEX0 = rt->m_TEX0;
				src->m_target = true;
				src->m_target_direct = true;
				src->m_valid_rect = rt->m_valid;
				src->m_valid_alpha_minmax = rt->m_alpha_range;
				// The target keeps its alpha bounds as wider integers and the source keeps bytes.
				// Without the clamp a bound of 256 would be cast to 0.
				src->m_alpha_minmax = {static_cast<uint8_t>(std::clamp(rt->m_alpha_min, 0, 255)),
					static_cast<uint8_t>(std::clamp(rt->m_alpha_max, 0, 255))};
				// The limit below is then measured from the colour target as well.
				st = rt;
			}
			m_cs_running = true;
			m_cs_fbmsk = static_cast<uint32_t>(m_context->FRAME.FBMSK);
			if (rt)
			{
				m_cs_tex_block = src->m_TEX0.TBP0;
				uint32_t limit;
				// With equal pixel sizes the shuffle covers as many blocks in the colour target as
				// the source spans: a target at 0x1000 and a source from 0 to 0x8BF give 0x18BF.
				// With different sizes the span does not carry over, so the target's own end is
				// used. The result is never below that end.
				if (st && FixupPSMRow(st->m_TEX0.PSM).bpp == FixupPSMRow(rt->m_TEX0.PSM).bpp)
					limit = rt->m_TEX0.TBP0 + (st->m_end_block - src->m_from_target_TEX0.TBP0);
				else
					limit = rt->m_end_block;
				if (limit < rt->m_TEX0.TBP0)
					limit += 0x4000;
				m_cs_limit_block = std::max(limit, rt->m_end_block);
			}
		}
		else
		{
			// A textured draw that is not a channel shuffle ends the run.
			m_cs_running = false;
		}

		if (!cs_started && m_shuffle_kind == 0)
		{
			// Repeat on a texture that is not the size TEX0 says: clamp, or repeat on the TEX0 size.
			// A mipmapped source starts at the first level sampled, and the texel range and the
			// vertex trace are in that level's texels, so the sizes compared are that level's. The
			// repeat mask stays in level-0 texels, the unit the shader wraps in.
			const GSSize size = src->m_target ? src->m_region.GetSize(src->m_unscaled_size.width, src->m_unscaled_size.height) :
												src->m_unscaled_size;
			GIFRegCLAMP& C = R.CLAMP;
			const uint8_t edges = w.texel_range.uses_boundary;
			const uint32_t first = static_cast<uint32_t>(std::max(m_tex_lod_range[0], 0));
			const auto level_size = [first](uint32_t exponent) {
				// A level is never smaller than one texel: TW of 8 with first level 2 gives 64,
				// and TW of 1 with first level 3 gives 1.
				return 1 << (exponent > first ? exponent - first : 0);
			};
			const int32_t tw = level_size(R.TEX0.TW);
			const int32_t th = level_size(R.TEX0.TH);
			if (C.WMS == CLAMP_REPEAT && (edges & GSState::TextureMinMaxResult::USES_BOUNDARY_U) && size.width != tw)
			{
				// Clamping is enough when the coordinates leave the texture only into texels it
				// lacks. With a width of 200 and a TEX0 width of 256, u must stay above -56 and
				// below 256: -10 would wrap to 246, which is past the 200 texels held. Anything
				// further out wraps back onto real texels and needs the repeat.
				if (size.width < tw && static_cast<float>(size.width - tw) < m_vt.m_min.t[0] &&
					static_cast<float>(tw) > m_vt.m_max.t[0])
				{
					C.WMS = CLAMP_CLAMP;
				}
				else
				{
					C.WMS = CLAMP_REGION_REPEAT;
					// Region repeat computes (u & MINU) | MAXU, so a mask of size minus one and a
					// zero MAXU repeat on the TEX0 size: with TW of 8 the mask is 255 and u of 300
					// reads texel 44.
					C.MINU = (1u << R.TEX0.TW) - 1;
					C.MAXU = 0;
				}
			}
			if (C.WMT == CLAMP_REPEAT && (edges & GSState::TextureMinMaxResult::USES_BOUNDARY_V) && size.height != th)
			{
				// The same choice for the vertical axis, made on its own: one axis may clamp while
				// the other repeats.
				if (size.height < th && static_cast<float>(size.height - th) < m_vt.m_min.t[1] &&
					static_cast<float>(th) > m_vt.m_max.t[1])
				{
					C.WMT = CLAMP_CLAMP;
				}
				else
				{
					C.WMT = CLAMP_REGION_REPEAT;
					C.MINV = (1u << R.TEX0.TH) - 1;
					C.MAXV = 0;
				}
			}
		}

		// The levels below the first sampled one, uploaded now.
		if (IsMipMapActive() && options.hw_mipmap && !FixupPSMRow(R.TEX0.PSM).isDepth && !src->m_palette)
		{
			// GetTextureMinMax works from the vertex trace, so the trace is halved in place for
			// each level and must be put back after the loop, or later steps would see the
			// coordinates of the smallest level.
			const GSVertexTrace::Bound saved_min = m_vt.m_min;
			const GSVertexTrace::Bound saved_max = m_vt.m_max;
			const int32_t first = m_tex_lod_range[0];
			for (int32_t level = first + 1; level <= m_tex_lod_range[1]; level++)
			{
				const GIFRegTEX0 layer = GetTex0Layer(static_cast<uint32_t>(level));
				for (int j = 0; j < 2; j++)
				{
					m_vt.m_min.t[j] *= 0.5f;
					m_vt.m_max.t[j] *= 0.5f;
				}
				GIFRegCLAMP lc = R.CLAMP;
				// The clamp values are in level-0 texels and shift by the whole level, while the
				// trace starts in the first level's texels and halves once per step. With first
				// level 1, level 2 shifts the clamp by 2, halves the trace once and goes into
				// texture layer 1.
				lc.MINU >>= level;
				lc.MAXU >>= level;
				lc.MINV >>= level;
				lc.MAXV >>= level;
				const GSState::TextureMinMaxResult range = GetTextureMinMax(layer, lc, m_vt.m_filter.linear, true);
				src->UpdateLayer(layer, range.coverage, level - first);
			}
			// The levels were uploaded from memory, and generating them from the first one would
			// overwrite them.
			if (src->m_texture)
				src->m_texture->SetNeedsMipmapsGenerated(false);
			m_vt.m_min = saved_min;
			m_vt.m_max = saved_max;
		}
	}

	if (rt)
		rt->m_32_bits_fmt = m_shuffle_kind != 0 || FixupPSMRow(R.FRAME.PSM).bpp != 16;
	if (l.ds)
		l.ds->m_32_bits_fmt = FixupPSMRow(R.ZBUF.PSM).bpp != 16;

	// A shuffle addresses the target through a different pixel format, so the target keeps the
	// width and format recorded before it.
	if (m_shuffle_kind == 0)
		RecordTargetFormats(w, l);

	// Which channels the targets hold after the draw.
	if (rt)
	{
		// A shuffle's mask is laid out for 16-bit pixels, while the valid channels are tracked as
		// 32-bit ones. This comes after RecordTargetFormats because that call may change the PSM
		// passed here.
		const uint32_t fm = m_shuffle_kind != 0 ? ShuffleMaskAs32(w.frame_mask) : w.frame_mask;
		rt->UpdateValidChannels(rt->m_TEX0.PSM, fm);
	}
	if (l.ds)
		l.ds->UpdateValidChannels(l.depth_key.PSM, w.depth_mask);
	return DrawPhaseResult::Continue;
}

// Keeps the first corner of the first sprite and the last corner of the last one: (0,0)-(320,448)
// followed by (320,0)-(640,448) becomes (0,0)-(640,448). It needs at least two indices and one
// colour across the strip, which the caller checks.
void GSRendererHW::CollapseFullScreenStrip()
{
	GSVertex* v = m_vertex_queue->buffer;
	uint16_t* idx = m_index_buffer->buffer;
	// The two corners are copies, because slots 0 and 1 of the queue are overwritten below and may
	// be the very vertices being read.
	GSVertex first = v[idx[0]];
	GSVertex second = v[idx[1]];
	const GSVertex& end = v[idx[m_index_buffer->tail - 1]];

	// A sprite takes its depth, colour and fog from its second vertex, so the first is made to
	// agree with it.
	first.Z = second.Z;
	first.ST_RGBA_Q[2] = second.ST_RGBA_Q[2];
	first.Q = second.Q;
	first.FOG = second.FOG;
	second.X = end.X;
	second.Y = end.Y;
	if (m_prim->FST)
	{
		second.U = end.U;
		second.V = end.V;
	}
	else
	{
		second.S = end.S;
		second.T = end.T;
		second.Q = end.Q;
	}
	v[0] = first;
	v[1] = second;
	m_vertex_queue->head = 0;
	m_vertex_queue->next = 2;
	m_vertex_queue->tail = 2;
	idx[0] = 0;
	idx[1] = 1;
	m_index_buffer->tail = 2;
	m_vt.m_eq |= 0xCFFFF;
}

void GSRendererHW::RecordTargetFormats(DrawWork& w, LookupWork& l)
{
	WorkingRegs& R = m_working_regs;
	GSTextureCache::Source* src = l.src;
	GSTextureCache::Target* rt = l.rt;
	GSTextureCache::Target* ds = l.ds;
	const GIFRegALPHA& ALPHA = m_context->ALPHA;
	const bool colour_written = !w.no_colour;

	// During a channel shuffle a target's width normally only grows. The colour width follows the
	// source's target instead when the widths differ or are both 1, unless the draw really blends
	// with what is there. The method returns before the limiting and source refresh further down.
	if (m_cs_running)
	{
		if (rt)
		{
			const uint32_t key_w = l.colour_key.TBW;
			const uint32_t rt_w = rt->m_TEX0.TBW;
			uint32_t width = std::max(key_w, rt_w);
			const GSTextureCache::Target* st = src ? src->m_from_target : nullptr;
			if ((key_w != rt_w || (key_w == 1 && rt_w == 1)) && !m_target_rebased && st)
			{
				if (!(m_prim->ABE && colour_written && !IsOpaque() && BlendHasResult(ALPHA)))
					width = st->m_32_bits_fmt ? st->m_TEX0.TBW : key_w;
			}
			rt->m_TEX0.TBW = width;
			rt->m_TEX0.PSM = l.colour_key.PSM;
		}
		if (ds)
		{
			ds->m_TEX0.TBW = std::max<uint32_t>(l.depth_key.TBW, ds->m_TEX0.TBW);
			ds->m_TEX0.PSM = l.depth_key.PSM;
		}
		return;
	}

	// A full-screen strip of equal sprites is one sprite.
	if (m_vt.m_prim_class == GS_SPRITE_CLASS && m_primitive_covers_without_gaps == 3 && m_index_buffer->tail >= 3 &&
		(!m_prim->TME || IsSpriteStrip()) && (m_vt.m_eq & GSVertexTrace::EQ_RGBA) == GSVertexTrace::EQ_RGBA)
	{
		const GSRect fb = m_pcrtc.GetFramebufferRect(-1);
		// A difference of one pixel in either direction still counts as full screen: 639 or 641
		// against 640 passes, 638 does not.
		if (std::abs(m_draw_rect.Width() - fb.Width()) < 2 && std::abs(m_draw_rect.Height() - fb.Height()) < 2)
			CollapseFullScreenStrip();
	}

	bool really_blends = false;
	if (m_prim->ABE && colour_written)
	{
		// With A equal to B the result is D alone, so the draw blends only if D is not the source
		// colour.
		if (ALPHA.A == ALPHA.B)
			really_blends = ALPHA.D != 0;
		else
			really_blends = !(ALPHA.C == 2 && ALPHA.D == 0 && ALPHA.FIX == 0);
		// A FIX of 128 is a factor of one: (Cs - Cd) * 128 / 128 + Cd is just Cs, which makes the
		// draw a plain overwrite.
		if (ALPHA.A == 0 && ALPHA.C == 2 && ALPHA.D == ALPHA.B && ALPHA.FIX == 128)
			really_blends = false;
	}

	const uint32_t fbmsk = static_cast<uint32_t>(R.FRAME.FBMSK);
	// An unblended clear in the target's present format leaves the recorded width and format
	// alone.
	if (rt && !m_target_rebased && !(!really_blends && w.clear_class != 0 && l.colour_key.PSM == rt->m_TEX0.PSM))
	{
		const bool writes_colour = (~fbmsk & w.pixel_mask) != 0;
		if (rt->m_TEX0.TBW != l.colour_key.TBW && (writes_colour || !rt->m_valid_rgb))
		{
			// Alpha bits protected by the mask were laid out for the old width and do not fit the
			// new one. A mask of 0xFF000000 invalidates both halves of alpha, 0x0F000000 only the
			// low half.
			if (fbmsk >= 0x1000000u && !R.ZBUF.ZMSK)
			{
				if (fbmsk & 0x0F000000u)
					rt->m_valid_alpha_low = false;
				if (fbmsk >= 0x10000000u)
					rt->m_valid_alpha_high = false;
			}
			// TBW counts units of 64 pixels, so a width of 10 limits the target to 640 pixels.
			const GSRect limit{0, 0, static_cast<int32_t>(l.colour_key.TBW) * 64, rt->m_unscaled_size.height};
			rt->LimitToRect(limit);
			rt->LimitDrawnToRect(limit);
		}
		const bool one_page = m_draw_rect.Width() <= PageWidth(l.colour_key.PSM) &&
							  m_draw_rect.Height() <= PageHeight(l.colour_key.PSM);
		// A draw no larger than a page with a width of 1 does not replace the recorded layout, so
		// a small draw into a target of width 10 leaves it at 10. Native mode 1 without a page
		// copy is the exception.
		if (!(l.colour_key.TBW == 1 && one_page && !(l.native_mode == 1 && !l.page_copy)))
		{
			rt->m_TEX0.TBW = l.colour_key.TBW;
			rt->m_TEX0.PSM = l.colour_key.PSM;
		}
	}

	if (ds && !m_target_rebased)
	{
		// A clear whose depth key matches the colour target's layout does not change the depth
		// target's record. The colour target was updated above, so this compares with its new
		// width and format.
		const bool same_as_colour = w.clear_class != 0 && rt && l.depth_key.PSM == rt->m_TEX0.PSM &&
									l.depth_key.TBW == rt->m_TEX0.TBW;
		if (!same_as_colour)
		{
			if (ds->m_TEX0.TBW != l.depth_key.TBW)
			{
				const GSRect limit{0, 0, static_cast<int32_t>(l.depth_key.TBW) * 64, ds->m_unscaled_size.height};
				ds->LimitToRect(limit);
				ds->LimitDrawnToRect(limit);
			}
			const bool one_page = m_draw_rect.Width() <= PageWidth(l.depth_key.PSM) &&
								  m_draw_rect.Height() <= PageHeight(l.depth_key.PSM);
			if (!(l.depth_key.TBW == 1 && one_page && !(l.native_mode == 1 && !l.page_copy)))
			{
				ds->m_TEX0.TBW = l.depth_key.TBW;
				ds->m_TEX0.PSM = l.depth_key.PSM;
			}
			// The low 32 bits of TEX0 hold the base, width and format; the palette fields above
			// them mean nothing for a depth target.
			ds->m_TEX0.U64 &= 0xFFFFFFFFull;
		}
	}

	// Sources inside these targets are refreshed last, once the widths and formats are final.
	if (rt)
		m_texture_cache->RefreshSourcesInTarget(rt);
	if (ds)
		m_texture_cache->RefreshSourcesInTarget(ds);
}
