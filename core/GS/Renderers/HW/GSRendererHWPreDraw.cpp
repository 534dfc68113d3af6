// The hardware draw once its source and targets are final: the dumps of what the draw reads and
// draws on, the per-game before-draw handler, the tall-texture handling, and the alignment of upscaled sprites so that
// neighbouring sprites leave no seams.

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "core/GS/GSPerformanceCounters.h"
#include "core/GS/GSUtil.h"

GSRendererHW::DrawPhaseResult GSRendererHW::DrawPreDrawDumpsAndHook(GSTextureCache::Target* rt,
	GSTextureCache::Target* ds, GSTextureCache::Source* src)
{
	const KorvuConfig::GSOptions& options = GetOptions();
	const long long draw = static_cast<long long>(s_n);
	const long long frame = static_cast<long long>(g_perfmon.GetFrame());
	if (options.ShouldDump(static_cast<int>(draw), static_cast<int>(frame)))
	{
		const WorkingRegs& R = m_working_regs;
		const GIFRegTEX0& TEX0 = R.TEX0;
		bool source_dumped = false;
		if (src && options.SaveTexture && src->m_texture)
		{
			const GIFRegCLAMP& CLAMP = R.CLAMP;
			const uint32_t base = src->m_from_target ? static_cast<uint32_t>(src->m_from_target->m_TEX0.TBP0) :
													   static_cast<uint32_t>(src->m_TEX0.TBP0);
			SaveDrawDump(src->m_texture, GetDrawDumpPath("%05lld_f%05lld_itex_%s_%05x(%05x)_%s_%d%d_%02x_%02x_%02x_%02x.dds", draw,
				frame, src->m_from_target ? "tgt" : "gs", static_cast<uint32_t>(TEX0.TBP0), base,
				GSUtil::GetPSMName(TEX0.PSM), static_cast<int>(CLAMP.WMS), static_cast<int>(CLAMP.WMT),
				static_cast<uint32_t>(CLAMP.MINU), static_cast<uint32_t>(CLAMP.MAXU), static_cast<uint32_t>(CLAMP.MINV),
				static_cast<uint32_t>(CLAMP.MAXV)));
			source_dumped = true;
		}
		if (source_dumped && src->m_palette)
		{
			SaveDrawDump(src->m_palette, GetDrawDumpPath("%05lld_f%05lld_itpx_%05x_%s.dds", draw, frame,
				static_cast<uint32_t>(TEX0.CBP), GSUtil::GetPSMName(TEX0.CPSM)));
		}
		if (rt && options.SaveRT && rt->m_texture)
		{
			SaveDrawDump(rt->m_texture, GetDrawDumpPath("%05lld_f%05lld_rt0_%05x_(%05x)_%s.bmp", draw, frame,
				static_cast<uint32_t>(R.FRAME.FBP) * 32, static_cast<uint32_t>(rt->m_TEX0.TBP0),
				GSUtil::GetPSMName(R.FRAME.PSM)));
		}
		if (ds && options.SaveDepth)
		{
			GSTexture* depth = ds->m_texture;
			if (m_temp_z_active && m_texture_cache)
				depth = m_texture_cache->GetTemporaryZ();
			if (depth)
			{
				SaveDrawDump(depth, GetDrawDumpPath("%05lld_f%05lld_rz0_%05x_(%05x)_%s.bmp", draw, frame,
					static_cast<uint32_t>(R.ZBUF.ZBP) * 32, static_cast<uint32_t>(ds->m_TEX0.TBP0),
					GSUtil::GetPSMName(R.ZBUF.PSM)));
			}
		}
	}

	if (m_oi_hook && !m_oi_hook(*this, rt ? rt->m_texture : nullptr, ds ? ds->m_texture : nullptr, src))
	{
		RestoreContextOffsets(true);
		return DrawPhaseResult::Return;
	}
	// A sprite reading a texture taller than local memory's page rows may be redrawn from a copy,
	// which replaces this draw.
	if (!HandleTallTexture(rt, src, m_draw_rect))
	{
		RestoreContextOffsets(true);
		return DrawPhaseResult::Return;
	}
	return DrawPhaseResult::Continue;
}

void GSRendererHW::AlignUpscaledSprites(const GSTextureCache::Target* rt)
{
	if (!CanUpscale() || !rt || m_vt.m_prim_class != GS_SPRITE_CLASS || !(rt->m_scale > 1.0f))
		return;

	const KorvuConfig::GSOptions& options = GetOptions();
	GSVertex* v = m_vertex_queue->buffer;
	const uint32_t n = m_vertex_queue->tail;

	// Sprites whose right edge lies half way into a pixel and that do not abut: moved to the
	// pixel's end so that upscaling closes the gap.
	if (options.UserHacks_align_sprite_X && n >= 2)
	{
		const int32_t d = (static_cast<int32_t>(v[1].X) - static_cast<int32_t>(m_context->XYOFFSET.OFX)) & 15;
		if ((n < 4 || v[1].X != v[2].X) && d == 8)
		{
			const bool whole_texels = (v[1].U & 15) == 0;
			for (uint32_t i = 1; i < n; i += 2)
			{
				if (m_prim->FST)
				{
					if (!whole_texels)
						continue;
					v[i].X = static_cast<uint16_t>(v[i].X + 8);
					v[i].U = static_cast<uint16_t>(v[i].U + 8);
				}
				else
				{
					v[i].X = static_cast<uint16_t>(v[i].X + 8);
				}
			}
		}
	}

	if (m_prim->TME && m_prim->FST && m_draw_textured)
	{
		const int32_t mode = options.UserHacks_round_sprite_offset;
		const bool linear = m_vt.m_filter.linear;
		if (mode == 1 && !linear)
			AlignSpriteTexCoords();
		else if (mode >= 2)
		{
			if (linear)
				PullInSpriteEdges();
			else
				AlignSpriteTexCoords();
		}
	}
}
