// The hardware renderer: the draw entry and the per-game skip test.

#include "core/GS/Renderers/HW/GSRendererHW.h"
#include "core/GS/Renderers/HW/GSTextureCache.h"

#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSUtil.h"

#include <algorithm>
#include <cmath>

void GSRendererHW::Draw()
{
	// The working copies of the draw's registers; everything below reads and may rewrite these.
	m_working_regs.TEX0 = m_context->TEX0;
	m_working_regs.CLAMP = m_context->CLAMP;
	m_working_regs.TEST = m_context->TEST;
	m_working_regs.FRAME = m_context->FRAME;
	m_working_regs.ZBUF = m_context->ZBUF;
	m_working_regs.TEXA = m_draw_env.TEXA;

	if (ShouldSkipDraw())
		return;

	if (IsNullPointDraw())
		return;

	if (!UpdateChannelShuffleChain())
		return;
	// A run's deferred draw has gone out (or there was none): the textures it named can go.
	if (!m_cs_deferred_rt)
		ReleaseDeferredTextures();

	DetectTextureShuffle();

	// A destination-alpha test on a frame without alpha passes no pixel.
	if ((m_working_regs.FRAME.PSM & 0xF) == PSMCT24 && m_context->TEST.DATE)
		return;

	DrawWork work;
	const DrawPhaseResult masks = DrawMasksAndRect(work);
	if (masks == DrawPhaseResult::Return)
		return;
	if (masks == DrawPhaseResult::End)
	{
		RestoreContextOffsets(false);
		return;
	}

	LookupWork lookup;
	lookup.original_rect = m_draw_rect;

	const DrawPhaseResult clears = DrawKeepFlagsAndClears(work);
	if (clears == DrawPhaseResult::Return)
		return;
	if (clears == DrawPhaseResult::End)
	{
		RestoreContextOffsets(false);
		return;
	}

	if (m_draw_textured)
		DrawTextureLevels(work);
	else
		m_tex_lod_range = {0, 0};

	if (!m_texture_cache)
	{
		RestoreContextOffsets(false);
		return;
	}

	// A phase that ends the draw has done its own clean-up when it says Return.
	auto ended = [this](DrawPhaseResult r) {
		if (r == DrawPhaseResult::End)
			RestoreContextOffsets(false);
		return r != DrawPhaseResult::Continue;
	};
	if (m_draw_textured && ended(DrawSourceLookup(work, lookup)))
		return;
	if (ended(DrawDepthTarget(work, lookup)))
		return;
	if (!work.no_colour && ended(DrawColourTarget(work, lookup)))
		return;
	DrawTemporaryDepth(work, lookup);
	if (ended(DrawFixups(work, lookup)))
		return;
	DrawTargetGrowth(work, lookup);

	if (DrawPreDrawDumpsAndHook(lookup.rt, lookup.ds, lookup.src) != DrawPhaseResult::Continue)
		return;
	AlignUpscaledSprites(lookup.rt);

	ConfigWork config_work;
	DrawConfigurationStart(work, lookup, config_work);
	if (!config_work.skip_device)
	{
		if (lookup.src)
		{
			ConfigureTextureSampling(lookup.src, lookup.rt, lookup.ds, config_work.sampled_size,
				config_work.sampled_scale, config_work.region);
			// Nothing bound (a copy that could not be made, or an empty one): the draw goes untextured.
			if (!m_draw_config.tex && !m_draw_config.ps.tex_is_fb)
				m_draw_config.ps.tfx = GSHWDrawConfig::PS_TFX_NONE;
		}
		m_draw_config.ps.no_color1 = 1;
		DrawDeviceCall(work, lookup, config_work);
	}
	DrawAfterDraw(work, lookup, config_work);
}

bool GSRendererHW::IsNullPointDraw() const
{
	// Points queued at the origin in transparent black while PRIM has already moved on to another
	// primitive type: what is left of a primitive that was never finished.
	const GSVertexTrace& vt = m_vt;
	for (int i = 0; i < 2; i++)
	{
		if (static_cast<int32_t>(vt.m_min.p[i]) != 0 || static_cast<int32_t>(vt.m_max.p[i]) != 0)
			return false;
	}
	if ((vt.m_eq & GSVertexTrace::EQ_RGBA) != GSVertexTrace::EQ_RGBA)
		return false;
	for (int i = 0; i < 4; i++)
	{
		if (std::clamp(vt.m_max.c[i], 0, 255) != 0)
			return false;
	}
	return m_prim->PRIM == GS_POINTLIST && m_env.PRIM.PRIM != GS_POINTLIST;
}

bool GSRendererHW::ShouldSkipDraw()
{
	if (m_gsc_hook && !m_gsc_hook(*this, m_skip_count))
		return false;

	const KorvuConfig::GSOptions& options = GetOptions();
	if (m_skip_count == 0 && options.UserHacks_SkipDraw_End > 0)
	{
		if (!m_prim->TME)
			return false;

		const GIFRegTEX0& TEX0 = m_context->TEX0;
		const GIFRegFRAME& FRAME = m_context->FRAME;
		if (GSLocalMemory::s_psmInfo[TEX0.PSM].isDepth ||
			GSUtil::HasSharedBits(FRAME.FBP * 32, FRAME.PSM, TEX0.TBP0, TEX0.PSM))
		{
			m_skip_count = options.UserHacks_SkipDraw_End;
			m_skip_start = options.UserHacks_SkipDraw_Start;
		}
	}

	if (m_skip_count <= 0)
		return false;

	m_skip_count--;
	if (m_skip_start < 2)
		return true;
	m_skip_start--;
	return false;
}
