// The hardware renderer: the destination-alpha test (a pixel is written only when bit 7 of the
// target's alpha is DATM) by stencil, by a shader reading the target after barriers, or by
// primitive-ID tracking; the barrier bookkeeping the emulation steps share; and draws that sample
// their own colour or depth target.

#include "common/Console.h"
#include "core/GS/Renderers/HW/GSRendererHW.h"

#include <algorithm>

namespace
{
bool IsBarrierCapable(const GSDevice::FeatureSupport& f)
{
	return f.texture_barrier || f.framebuffer_copy;
}
} // namespace

// Compares the target's known alpha range with DATM to drop the test where it cannot matter.
// Returns true when no pixel can pass; otherwise plan.DATE says whether a test is still needed.
bool GSRendererHW::ResolveDestinationAlphaByRange(DestinationAlphaPlan& plan, const GSTextureCache::Target* rt)
{
	if (!plan.DATE || !rt)
		return false;

	const GIFRegTEST& TEST = m_working_regs.TEST;
	// Bit 7 cannot change under the test during the draw if it is masked or no pixel is covered
	// twice, so the range before the draw settles the matter.
	const bool stable = (m_working_regs.FRAME.FBMSK & 0x80000000u) != 0 || m_prim_overlap == PRIM_OVERLAP_NO;
	const bool fba = m_context->FBA.FBA;
	if (!m_vt.m_alpha.valid)
		CalcAlphaMinMax(0, 500);

	if (!TEST.DATM)
	{
		// Passes where bit 7 is 0.
		if (rt->m_alpha_max > 127 || stable)
		{
			// For DATM = 0, a target range of 0..100 lets every pixel pass and clears DATE,
			// 50..200 keeps the test, and 128..255 fails everywhere and returns true.
			plan.DATE = rt->m_alpha_max > 127;
			return plan.DATE && rt->m_alpha_min > 127;
		}
		// All pixels pass at first, but overlapping primitives may set bit 7 and make later ones
		// fail. The test stays if source alpha can exceed 127 or the bit may be set some other
		// way.
		plan.DATE = m_vt.m_alpha.max > 127 || fba || IsUnsupportedCoverageAlpha();
		return false;
	}

	// Passes where bit 7 is 1.
	if (rt->m_alpha_min < 128 || stable)
	{
		plan.DATE = rt->m_alpha_min < 128;
		return plan.DATE && rt->m_alpha_max < 128;
	}
	// The mirror case: the target starts with bit 7 set everywhere, and the test can go if the
	// draw is certain to leave it set.
	plan.DATE = !(m_vt.m_alpha.min > 127 || fba || IsUnsupportedCoverageAlpha());
	return false;
}

// Picks a method by setting flags in the plan; if none is set, ApplyDestinationAlpha falls back to
// a plain stencil test where the device has one. The branches run in order of preference, so
// moving one changes which method wins.
void GSRendererHW::ChooseDestinationAlphaMethod(DestinationAlphaPlan& plan, const GSTextureCache::Target* rt,
	int& alpha_min, int& alpha_max)
{
	if (!plan.DATE)
		return;

	GSHWDrawConfig& config = m_draw_config;
	const GSDevice::FeatureSupport& features = g_render_device->Features();
	const GIFRegTEST& TEST = m_working_regs.TEST;
	const bool overlap = m_prim_overlap != PRIM_OVERLAP_NO;
	// An alpha test with mixed results and a partial write on failure makes it unpredictable which
	// pixels change bit 7, which rules out the stencil shortcuts when primitives overlap.
	const bool at_fails = TEST.ATE && TEST.AFAIL != AFAIL_KEEP && TEST.ATST != ATST_NEVER &&
						  TEST.ATST != ATST_ALWAYS && overlap;
	const bool alpha_written = (config.colormask.wrgba & 8) != 0;
	const bool fbmsk_alpha = (m_working_regs.FRAME.FBMSK & 0x80000000u) != 0;

	// Pixels that pass have a known bit 7, so the caller's destination alpha range can be
	// narrowed: 50..200 becomes 128..200 for DATM = 1 and 50..127 for DATM = 0.
	if (TEST.DATM)
	{
		alpha_min = std::max(alpha_min, 128);
		alpha_max = std::max(alpha_max, 128);
	}
	else
	{
		alpha_min = std::min(alpha_min, 127);
		alpha_max = std::min(alpha_max, 127);
	}

	auto barrier = [&]() {
		plan.DATE_BARRIER = true;
		config.require_full_barrier = true;
	};

	if (features.framebuffer_fetch)
	{
		barrier();
		return;
	}

	const bool barrier_capable = IsBarrierCapable(features);
	if (barrier_capable &&
		(IsCoverageAlphaSupported() || (features.texture_barrier && !overlap) || m_shuffle_kind != 0 ||
			(at_fails && alpha_written)))
	{
		barrier();
		return;
	}

	if (features.stencil_buffer && alpha_written && !at_fails)
	{
		if (m_context->FBA.FBA || IsUnsupportedCoverageAlpha())
		{
			// Each written pixel ends with bit 7 set. For DATM = 0 it must then fail, so one write
			// per pixel is allowed; for DATM = 1 it keeps passing and a plain stencil is enough.
			plan.DATE_ONE = !TEST.DATM;
			return;
		}
	}

	if (alpha_written && !at_fails && !fbmsk_alpha)
	{
		if (!m_vt.m_alpha.valid)
			CalcAlphaMinMax(0, 500);
		if (features.stencil_buffer &&
			((TEST.DATM && m_vt.m_alpha.max < 128) || (!TEST.DATM && m_vt.m_alpha.min > 127)))
		{
			// The draw sets bit 7 to the failing side itself: once written, a pixel fails.
			plan.DATE_ONE = true;
			return;
		}

		// Thirty indices make ten triangles. Sprites that group into fewer than ten batches are
		// not counted as many, because few barriers are then needed.
		const bool many = m_index_buffer->tail >= 30 &&
						  !(m_vt.m_prim_class == GS_SPRITE_CLASS && GetBatchCount(rt ? rt->m_scale : 1.0f) < 10);
		if (!features.texture_barrier || many)
		{
			if (!barrier_capable)
			{
				if (features.primitive_id)
					plan.DATE_PRIMID = true;
				else if (features.stencil_buffer)
					plan.DATE_ONE = true;
				return;
			}
			// If another step already asked for full barriers, their cost is paid anyway, so the
			// barrier method is used instead of primitive-ID tracking.
			if (features.primitive_id && !config.require_full_barrier)
			{
				plan.DATE_PRIMID = true;
				return;
			}
		}
		barrier();
		return;
	}

	// The draw leaves alpha alone, so bit 7 stays as it was and a single barrier before the draw
	// gives the shader valid values.
	if (features.texture_barrier && !alpha_written)
	{
		config.require_one_barrier = true;
		plan.DATE_BARRIER = true;
	}
}

size_t GSRendererHW::GetBatchCount(float scale)
{
	// The list is built on first use and reused while it is not empty, so a different scale on a
	// later call has no effect.
	if (m_drawlist.empty())
	{
		const GSDevice::FeatureSupport& features = g_render_device->Features();
		PrimitiveOverlap(true, features.framebuffer_copy && !features.texture_barrier, scale);
	}
	return m_drawlist.size();
}

// Turns the plan into device state. config.ds may end up as a raw pointer to the texture held by
// temp_ds, so the caller must keep temp_ds alive until the draw is done.
void GSRendererHW::ApplyDestinationAlpha(DestinationAlphaPlan& plan, bool rta_correction, GSTexturePtr& temp_ds)
{
	GSHWDrawConfig& config = m_draw_config;
	if (!plan.DATE)
	{
		config.destination_alpha = GSHWDrawConfig::DestinationAlphaMode::Off;
		return;
	}

	const GSDevice::FeatureSupport& features = g_render_device->Features();
	const bool barrier_capable = IsBarrierCapable(features);
	const bool alpha_written = (config.colormask.wrgba & 8) != 0;
	const uint32_t datm = m_working_regs.TEST.DATM;

	// A barrier requested for another reason already makes the target readable, and with alpha
	// untouched the shader can test it at no further cost.
	if (!alpha_written && (config.require_one_barrier || (barrier_capable && config.require_full_barrier)))
		plan.DATE_BARRIER = true;
	if (config.ps.scanmsk >= 2)
		plan.DATE_PRIMID = false;

	using Mode = GSHWDrawConfig::DestinationAlphaMode;
	if (plan.DATE_ONE)
		config.destination_alpha = Mode::StencilOne;
	else if (plan.DATE_PRIMID)
		config.destination_alpha = Mode::PrimIDTracking;
	else if (plan.DATE_BARRIER)
		config.destination_alpha = Mode::Full;
	else if (features.stencil_buffer)
		config.destination_alpha = Mode::Stencil;
	// The correction selects a second pair of modes: DATM = 1 with it becomes 3.
	config.datm = static_cast<GSHWDrawConfig::DATM>(datm + (rta_correction ? 2 : 0));

	// Both stencil modes need a depth-stencil surface. Without one, a temporary surface of the
	// target's size is created; if that fails, barriers come next, then primitive IDs, and last
	// the draw runs untested.
	if (!config.ds && (config.destination_alpha == Mode::Stencil || config.destination_alpha == Mode::StencilOne))
	{
		temp_ds.reset();
		if (config.rt)
			temp_ds = g_render_device->CreateDepthStencil(config.rt->GetSize(), false);
		if (temp_ds)
		{
			config.ds = temp_ds.get();
		}
		else if (config.require_one_barrier || (barrier_capable && config.require_full_barrier))
		{
			plan.DATE_ONE = false;
			plan.DATE_BARRIER = true;
			config.destination_alpha = Mode::Full;
			Console::VerboseWarning("HW: Depth buffer creation failed for Stencil Date. Fallback to Full.");
		}
		else if (features.primitive_id && config.ps.scanmsk < 2)
		{
			plan.DATE_PRIMID = true;
			plan.DATE_ONE = false;
			config.destination_alpha = Mode::PrimIDTracking;
			Console::VerboseWarning("HW: Depth buffer creation failed for Stencil Date. Fallback to PrimIDTracking.");
		}
		else
		{
			plan.DATE = false;
			plan.DATE_ONE = false;
			config.destination_alpha = Mode::Off;
			Console::VerboseWarning("HW: Depth buffer creation failed for Stencil Date.");
		}
	}

	if (plan.DATE_BARRIER)
	{
		config.ps.date = GSHWDrawConfig::PS_DATE_BARRIER_DATM0 + datm;
	}
	else if (plan.DATE_ONE)
	{
		// Where the target can be read, the shader also tests DATM, and the stencil is left to
		// enforce one write per pixel.
		if (config.require_one_barrier || features.texture_barrier ||
			(features.framebuffer_copy && config.require_full_barrier))
		{
			config.require_one_barrier = true;
			config.ps.date = GSHWDrawConfig::PS_DATE_BARRIER_DATM0 + datm;
		}
		config.depth.date = 1;
		config.depth.date_one = 1;
	}
	else if (plan.DATE_PRIMID)
	{
		config.ps.date = GSHWDrawConfig::PS_DATE_PRIMID_INIT_DATM0 + datm;
	}
	else if (plan.DATE)
	{
		config.depth.date = 1;
	}
}

// Run this after the steps that request barriers, such as CheckTargetSampling: a full barrier
// asked for later would be neither reduced nor given its batch lists.
void GSRendererHW::FinalizeBarriers(const GSTextureCache::Target* rt)
{
	GSHWDrawConfig& config = m_draw_config;
	const GSDevice::FeatureSupport& features = g_render_device->Features();

	if (features.framebuffer_fetch)
	{
		const GSHWDrawConfig::PSSelector& ps = config.ps;
		// Framebuffer fetch makes colour readable without barriers, but not depth. Barriers stay
		// when the shader tests or writes depth itself through depth feedback.
		const bool shader_depth = ps.ztst == GSHWDrawConfig::PS_ZTST_GEQUAL || ps.ztst == GSHWDrawConfig::PS_ZTST_GREATER ||
								  ps.afail == GSHWDrawConfig::PS_AFAIL_FB_ONLY ||
								  ps.afail == GSHWDrawConfig::PS_AFAIL_RGB_ONLY_SW_Z ||
								  ps.aa1 == GSHWDrawConfig::PS_AA1_TRIANGLE_SW_Z;
		if (!(features.depth_feedback && shader_depth))
		{
			config.require_one_barrier = false;
			config.require_full_barrier = false;
		}
	}

	if (!IsBarrierCapable(features))
	{
		config.require_full_barrier = false;
		return;
	}

	// Without overlap no primitive depends on another's output, so one barrier replaces a barrier
	// per batch.
	if (config.require_full_barrier && (m_prim_overlap == PRIM_OVERLAP_NO || config.ps.shuffle || m_cs_running))
	{
		config.require_one_barrier = true;
		config.require_full_barrier = false;
		return;
	}

	if (config.require_full_barrier)
	{
		// Called for its side effect of filling the lists. The config then points at these
		// members, so they must stay unchanged until the draw is submitted.
		GetBatchCount(rt ? rt->m_scale : 1.0f);
		config.batch_prim_counts = &m_drawlist;
		config.batch_bboxes = &m_drawlist_bbox;
	}
}

// Returns false when the draw samples its own depth target in a way this setup cannot serve: depth
// is also written, or the device can neither test and sample together nor use barriers.
bool GSRendererHW::CheckTargetSampling(bool single_barrier)
{
	GSHWDrawConfig& config = m_draw_config;
	const GSDevice::FeatureSupport& features = g_render_device->Features();
	const bool barrier_capable = IsBarrierCapable(features);
	const bool overlap = m_prim_overlap != PRIM_OVERLAP_NO;

	// The null check matters: with no texture and no target the two pointers would compare equal
	// and report a false hazard.
	if (config.rt && config.tex == config.rt)
	{
		config.tex_hazard = GSHWDrawConfig::TexHazard::RT;
		if (!single_barrier && overlap && !m_cs_running && barrier_capable)
			config.require_full_barrier = true;
		else
			config.require_one_barrier = true;
		return true;
	}

	if (config.ds && config.tex == config.ds)
	{
		const bool written = IsDepthWritten();
		// Read-only depth on a device that can test and sample it at once needs neither a hazard
		// mark nor a barrier, and falls through to true.
		if (written || !features.test_and_sample_depth)
		{
			if (written || !barrier_capable)
				return false;
			config.tex_hazard = GSHWDrawConfig::TexHazard::DEPTH;
			if (single_barrier || !overlap || m_cs_running)
				config.require_one_barrier = true;
			else
				config.require_full_barrier = true;
		}
		return true;
	}

	return true;
}
