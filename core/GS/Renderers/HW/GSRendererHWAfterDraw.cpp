// The hardware draw after the device call (or after a draw that was not sent): what the draw made
// valid in its targets, the temporary depth buffer's pending area or copy-back, the debugging dumps,
// the targets' draw numbers and the invalidation of every cached copy the draw has made stale.

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSPerformanceCounters.h"
#include "core/GS/GSUtil.h"

uint32_t GSRendererHW::FrameMask16Form(uint32_t fbmsk)
{
	return ((fbmsk >> 16) & 0x8000u) | ((fbmsk >> 9) & 0x7C00u) | ((fbmsk >> 6) & 0x03E0u) | ((fbmsk >> 3) & 0x001Fu);
}

void GSRendererHW::DrawAfterDraw(DrawWork& w, LookupWork& l, ConfigWork& c)
{
	GSTextureCache* tc = m_texture_cache.get();
	const WorkingRegs& R = m_working_regs;
	GSTextureCache::Target* rt = l.rt;
	GSTextureCache::Target* ds = l.ds;
	const GSRect r0 = c.saved_rect;
	const KorvuConfig::GSOptions& options = GetOptions();

	tc->InvalidateTemporarySource();
	if (l.overlapped_rt)
		tc->InvalidateVideoMemType(0, l.overlapped_rt->m_TEX0.TBP0, 0, 0, false);
	if (l.overlapped_ds)
		tc->InvalidateVideoMemType(1, l.overlapped_ds->m_TEX0.TBP0, 0, 0, false);
	l.overlapped_rt = nullptr;
	l.overlapped_ds = nullptr;

	const bool plain = w.clear_class == 0 && m_shuffle_kind == 0 && !m_cs_running;
	const int32_t display_height = m_pcrtc.GetResolution(options).height;
	const bool in_display = 2 * display_height >= r0.bottom && m_shuffle_kind == 0;
	const bool plain_or_display = plain || in_display;

	if (rt && (w.pixel_mask & ~w.frame_mask) != 0)
	{
		bool full;
		const GIFRegTEST& TEST = R.TEST;
		if ((w.pixel_mask & ~static_cast<uint32_t>(R.FRAME.FBMSK)) == 0)
			full = false;
		else if (TEST.ATE && TEST.ATST == ATST_NEVER)
			full = (TEST.AFAIL == AFAIL_KEEP || TEST.AFAIL == AFAIL_ZB_ONLY) ? false : plain_or_display;
		else
			full = plain_or_display;
		rt->UpdateValidity(r0, full);
		if (m_cs_running)
			m_cs_frame_block = rt->m_TEX0.TBP0;
	}

	// The temporary depth buffer works on the draw's own rectangle, not a channel shuffle's pages. A
	// draw that is not plain (a clear, a shuffle) makes depth valid only inside the displayed height.
	if (ds)
	{
		const GSRect drawn = m_draw_rect;
		m_draw_rect = r0;
		FinishTemporaryDepth(rt, ds, plain_or_display);
		m_draw_rect = drawn;
	}

	const long long draw = static_cast<long long>(s_n);
	const long long frame = static_cast<long long>(g_perfmon.GetFrame());
	if (options.ShouldDump(static_cast<int>(draw), static_cast<int>(frame)))
	{
		GSTexture* colclip = g_render_device->GetColorClipTexture();
		if (rt && rt->m_texture && colclip)
		{
			const GSRect& area = m_draw_config.colclip_update_area;
			const float cw = static_cast<float>(std::max(colclip->GetWidth(), 1));
			const float ch = static_cast<float>(std::max(colclip->GetHeight(), 1));
			g_render_device->StretchRectRegion(colclip,
				GSRectF{static_cast<float>(area.left) / cw, static_cast<float>(area.top) / ch,
					static_cast<float>(area.right) / cw, static_cast<float>(area.bottom) / ch},
				rt->m_texture,
				GSRectF{static_cast<float>(area.left), static_cast<float>(area.top), static_cast<float>(area.right),
					static_cast<float>(area.bottom)},
				GSConvert::Make(ShaderConvert::COLCLIP_RESOLVE), false);
		}
		if (rt && rt->m_texture && options.SaveRT && !m_cs_deferred_rt)
		{
			SaveDrawDump(rt->m_texture, GetDrawDumpPath("%05lld_f%05lld_rt1_%05x_(%05x)_%s.bmp", draw, frame,
				static_cast<uint32_t>(R.FRAME.FBP) * 32, static_cast<uint32_t>(rt->m_TEX0.TBP0),
				GSUtil::GetPSMName(R.FRAME.PSM)));
		}
		if (ds && options.SaveDepth)
		{
			GSTexture* depth = (m_temp_z_active && tc->GetTemporaryZ()) ? tc->GetTemporaryZ() : ds->m_texture;
			if (depth)
			{
				SaveDrawDump(depth, GetDrawDumpPath("%05lld_f%05lld_rz1_%05x_%s.bmp", draw, frame,
					static_cast<uint32_t>(R.ZBUF.ZBP) * 32, GSUtil::GetPSMName(R.ZBUF.PSM)));
			}
		}
	}

	if (rt)
		rt->m_last_draw = static_cast<uint64_t>(s_n);
	if (ds)
		ds->m_last_draw = static_cast<uint64_t>(s_n);

	if ((w.pixel_mask & ~w.frame_mask) != 0 && !w.no_colour)
	{
		// A GPU palette converted from this target before the draw no longer holds its colours.
		if (rt && rt->m_texture && m_clut.GetGPUSourceTexture() == rt->m_texture &&
			m_clut.GetGPUSourceDraw() < static_cast<int64_t>(rt->m_last_draw))
		{
			m_clut.MarkGPUSourceDrawn(static_cast<int64_t>(rt->m_last_draw));
		}
		tc->InvalidateVideoMem(m_context->offset.fb, r0, false);
		uint32_t mask = w.frame_mask;
		if (m_shuffle_kind != 0)
		{
			const uint32_t v = FrameMask16Form(static_cast<uint32_t>(R.FRAME.FBMSK));
			mask = (v << 16) | v;
		}
		tc->InvalidateVideoMemType(1, R.FRAME.FBP * 32, R.FRAME.PSM, mask, false);

		if (rt && !m_temp_z_active && tc->GetTemporaryZ())
		{
			const uint32_t base = tc->GetTemporaryZInfo().ZBP;
			const uint32_t start =
				GSLocalMemory::GetStartBlockAddress(rt->m_TEX0.TBP0, rt->m_TEX0.TBW, rt->m_TEX0.PSM, r0);
			const uint32_t end = GSLocalMemory::GetEndBlockAddress(rt->m_TEX0.TBP0, rt->m_TEX0.TBW, rt->m_TEX0.PSM, r0);
			if (base >= start && base < end)
				tc->InvalidateTemporaryZ();
		}
	}

	if (w.depth_mask != 0xFFFFFFFFu && !w.no_depth)
	{
		tc->InvalidateVideoMem(m_context->offset.zb, r0, false);
		tc->InvalidateVideoMemType(0, R.ZBUF.ZBP * 32, R.ZBUF.PSM, w.depth_mask, false);
	}

	RestoreContextOffsets(false);
}
