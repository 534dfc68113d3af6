// The hardware draw's configuration after the texture binding: the remaining emulation steps in
// their fixed order, the areas the draw covers in target pixels, the configuration dump and the
// device call, or the deferral of a channel-shuffle draw until its run ends.

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "core/GS/GSPerformanceCounters.h"
#include "core/GS/Renderers/Base/GSHWConfigDumper.h"

#include <algorithm>
#include <cmath>

namespace
{
// Completes m_draw_config for one draw, then sends it to the device or parks it for a
// channel-shuffle run. Alpha test and blending come first, since they settle the alpha range and
// scale then stored on the colour target; barriers, areas and primitive assembly follow from that
// state. A draw that writes nothing, or whose alpha_test_path is 7, leaves early without a device
// call. For a parked draw the temporary textures move into members, which ReleaseDeferredTextures
// drops once Draw() finds no deferred target.
int32_t ScaledEdge(float s, float v)
{
	return static_cast<int32_t>(s * v);
}

// Each edge is clamped on its own, so a rectangle outside the target collapses to zero size at the
// border instead of turning inside out: left 700 and right 800 with w 640 both become 640. Neither
// w nor h may be negative, as std::clamp needs an ordered range.
GSRect ClampToSize(const GSRect& r, int32_t w, int32_t h)
{
	return GSRect{std::clamp(r.left, 0, w), std::clamp(r.top, 0, h), std::clamp(r.right, 0, w),
		std::clamp(r.bottom, 0, h)};
}
} // namespace

void GSRendererHW::DrawDeviceCall(DrawWork& w, LookupWork& l, ConfigWork& c)
{
	GSHWDrawConfig& config = m_draw_config;
	const WorkingRegs& R = m_working_regs;
	GSTextureCache::Source* src = l.src;
	GSTextureCache::Target* rt = l.rt;
	GSTextureCache::Target* ds = l.ds;
	const GSDevice::FeatureSupport& features = g_render_device->Features();

	EmulateAlphaTest(c.plan);
	config.ps.fixed_one_a = IsUnsupportedCoverageAlpha();

	// Blending.
	const GIFRegALPHA& ALPHA = m_context->ALPHA;
	// Both forms give black whatever the source is. They are singled out so that such a draw still
	// reaches EmulateBlending even when IsOpaque() says no blending is needed.
	const bool zero_blend = ALPHA.D == 2 && ((ALPHA.A == 2 && ALPHA.B == 2) || (ALPHA.C == 2 && ALPHA.FIX == 0));
	const bool blend_wanted = rt && (!IsOpaque() || zero_blend);
	const bool shuffle_writes = m_shuffle_kind != 0 && m_shuffle_flag == 0 && !(m_shuffle_channels & (1u << 8));
	if (blend_wanted && ((config.colormask.wrgba & 7) != 0 || shuffle_writes))
	{
		EmulateBlending(c.blend_alpha_min, c.blend_alpha_max, c.plan, rt, c.can_scale_rt_alpha, c.new_scale_rt_alpha);
	}
	else
	{
		// m_draw_config outlives the draw, so an earlier blend state has to be cleared. With
		// EmulateBlending skipped, the choice of alpha scaling is made here instead.
		config.blend = GSHWDrawConfig::BlendState{};
		if (c.can_scale_rt_alpha && !c.new_scale_rt_alpha && (config.colormask.wrgba & 8))
		{
			const GIFRegTEST& TEST = R.TEST;
			// True when a failed alpha test could leave a pixel's old alpha in place.
			// AFAIL_FB_ONLY still writes the frame, and RGB_ONLY holds alpha back only on a 32-bit
			// frame.
			const bool may_skip_alpha = TEST.ATE && TEST.ATST != ATST_ALWAYS && TEST.AFAIL != AFAIL_FB_ONLY &&
										!(TEST.AFAIL == AFAIL_RGB_ONLY &&
											GSLocalMemory::s_psmInfo[R.FRAME.PSM & 63].transferBpp != 32);
			// Scaling can be switched on outright only if the draw rewrites the alpha of every
			// valid pixel of the target; one surviving pixel would still hold its alpha in the old
			// scale.
			if (Contains(m_draw_rect, rt->m_valid) && m_primitive_covers_without_gaps == 3 && !may_skip_alpha &&
				!c.plan.DATE && DepthTestAlwaysPasses())
			{
				c.new_scale_rt_alpha = true;
			}
			else
			{
				c.new_scale_rt_alpha = rt->m_last_draw >= static_cast<uint64_t>(s_n);
			}
		}
	}

	// A draw that writes nothing goes no further than the bookkeeping after it.
	const bool writes_colour = rt && config.colormask.wrgba != 0;
	if (!writes_colour && (!ds || R.ZBUF.ZMSK))
	{
		c.hazard_copy.reset();
		return;
	}

	// m_rt_alpha_scale still describes the contents from before this draw, which is what the
	// shader samples. The new scale is stored further down, so this test cannot move below it.
	if ((config.ps.tex_is_fb && rt && rt->m_rt_alpha_scale) ||
		(src && src->m_from_target && c.src_shares_rt && src->m_from_target->m_rt_alpha_scale))
	{
		config.ps.rta_source_correction = 1;
	}

	// src_shares_rt goes with a colour target: rt is dereferenced here directly.
	if (c.src_shares_rt)
		src->m_texture = rt->m_texture;
	if (rt)
	{
		rt->m_alpha_max = c.new_alpha_max;
		rt->m_alpha_min = c.new_alpha_min;
	}
	if (!writes_colour)
	{
		// A depth-only draw drops its colour-side state here, ahead of the destination alpha and
		// barrier steps, so that they work from the reduced configuration.
		config.ps.fbmask = 0;
		config.ps.blend_a = config.ps.blend_b = config.ps.blend_c = config.ps.blend_d = 0;
		config.ps.no_color = 1;
		config.ps.no_color1 = 1;
		config.ps.tex_is_fb = 0;
		config.colormask.wrgba = 0;
	}

	ApplyDestinationAlpha(c.plan, c.new_scale_rt_alpha, c.temp_ds);

	// The target that sets the draw's pixel space: the colour target, else the depth target.
	const GSTextureCache::Target* T = rt ? rt : ds;
	// T cannot be null: the exit above lets through only draws with a written colour target or a
	// depth target.
	const float s = T->m_scale;
	const GSSize tsize = T->m_texture ? T->m_texture->GetSize() : GSSize{0, 0};
	float vs_x = 1.0f, vs_y = 1.0f;
	ComputeVertexScaleOffset(rt, s, tsize, T->m_unscaled_size, vs_x, vs_y);

	config.ps.iip = !IsFlatColorDraw();
	config.ps.fba = m_context->FBA.FBA;
	EmulateDithering();

	if (m_prim->FGE)
	{
		const GIFRegFOGCOL& FOGCOL = m_active_env->FOGCOL;
		config.ps.fog = 1;
		config.cb_ps.FogColor_AREF[0] = static_cast<float>(FOGCOL.FCR);
		config.cb_ps.FogColor_AREF[1] = static_cast<float>(FOGCOL.FCG);
		config.cb_ps.FogColor_AREF[2] = static_cast<float>(FOGCOL.FCB);
	}

	if (rt)
	{
		// From here on the flag describes the target as this draw leaves it.
		rt->m_rt_alpha_scale = c.new_scale_rt_alpha;
		config.ps.rta_correction = c.new_scale_rt_alpha;
	}

	DecideRasterOrderedAccess(rt, ds);
	PrepareRasterOrderTargets(rt, ds);
	FinalizeBarriers(rt);
	EmulateAlphaTestSecondPass();

	if (config.alpha_test_path == 7)
	{
		c.temp_ds.reset();
		c.hazard_copy.reset();
		return;
	}

	// Areas, in the pixels of the target.
	const int32_t Wt = tsize.width, Ht = tsize.height;
	const int32_t* sc = m_context->scissor.ex;
	// A channel-shuffle run ignores the scissor and takes a fixed 1024 square, which is then
	// scaled and cut to the target like any other.
	GSRect S = m_cs_running ? GSRect{0, 0, 1024, 1024} : GSRect{sc[0], sc[1], sc[2], sc[3]};
	S = ClampToSize(GSRect{ScaledEdge(s, static_cast<float>(S.left)), ScaledEdge(s, static_cast<float>(S.top)),
						ScaledEdge(s, static_cast<float>(S.right)), ScaledEdge(s, static_cast<float>(S.bottom))},
		Wt, Ht);
	// A margin in unscaled pixels, so that truncation in ScaledEdge does not shave the edges. With
	// scale 2 and margin 1, bounds of 10.5 to 20.25 become 19 to 42.
	const float p = IsCoverageAlphaSupported() ? 2.0f : 1.0f;
	if (m_cs_running)
	{
		config.drawarea = S;
		config.samplearea = S;
	}
	else
	{
		const GSRect B = ClampToSize(GSRect{ScaledEdge(s, m_vt.m_min.p[0] - p), ScaledEdge(s, m_vt.m_min.p[1] - p),
										 ScaledEdge(s, m_vt.m_max.p[0] + p), ScaledEdge(s, m_vt.m_max.p[1] + p)},
			Wt, Ht);
		// Clamping the scissor into B intersects the two. Where they are disjoint the result is
		// empty, not inverted: S 0 to 100 against B 150 to 200 gives 150 to 150.
		config.drawarea = GSRect{std::clamp(S.left, B.left, B.right), std::clamp(S.top, B.top, B.bottom),
			std::clamp(S.right, B.left, B.right), std::clamp(S.bottom, B.top, B.bottom)};

		// Texels scale by the source's own factor, which may differ from the target's. Without a
		// source the factor and size are 0 and the sample area is empty.
		const float cs = src ? src->m_scale : 0.0f;
		float rx = 0.0f, ry = 0.0f;
		if (src && src->m_region.bits != 0)
		{
			rx = static_cast<float>(src->m_region.GetMinX());
			ry = static_cast<float>(src->m_region.GetMinY());
		}
		const GSRect& t = w.texel_range.coverage;
		const GSSize ssize = (src && src->m_texture) ? src->m_texture->GetSize() : GSSize{0, 0};
		config.samplearea =
			ClampToSize(GSRect{ScaledEdge(cs, static_cast<float>(t.left) + rx - p),
							ScaledEdge(cs, static_cast<float>(t.top) + ry - p),
							ScaledEdge(cs, static_cast<float>(t.right) + rx + p),
							ScaledEdge(cs, static_cast<float>(t.bottom) + ry + p)},
				ssize.width, ssize.height);
	}
	config.scissor = (c.plan.DATE && !c.plan.DATE_BARRIER) ? config.drawarea : S;

	EmulateProvokingVertex();
	ConfigurePrimitiveAssembly(s, vs_x, vs_y, m_cs_pages != 0, !writes_colour);

	// A shader that reads depth it is also testing against works on a float copy of it.
	const bool reads_depth = config.ps.ztst == GSHWDrawConfig::PS_ZTST_GEQUAL ||
							 config.ps.ztst == GSHWDrawConfig::PS_ZTST_GREATER ||
							 config.ps.afail == GSHWDrawConfig::PS_AFAIL_FB_ONLY ||
							 config.ps.afail == GSHWDrawConfig::PS_AFAIL_RGB_ONLY_SW_Z ||
							 config.ps.aa1 == GSHWDrawConfig::PS_AA1_TRIANGLE_SW_Z;
	// The copy is limited to drawarea, so it has to wait until the areas are known, and it must
	// precede the device call that reads it.
	if (config.ds && reads_depth && !features.depth_feedback && config.ps.rov_depth == GSHWDrawConfig::PS_ROV_NONE)
		g_render_device->CopyToFloatTarget(config.ds, config.drawarea);

	const KorvuConfig::GSOptions& options = GetOptions();
	const long long draw = static_cast<long long>(s_n);
	// Dumping before the deferral files a parked configuration under the number of the draw that
	// built it.
	if (options.SaveHWConfig && options.ShouldDump(static_cast<int>(draw), static_cast<int>(g_perfmon.GetFrame())))
		DumpHWConfig(GetDrawDumpPath("%05lld_hwconfig.txt", draw), config);

	if (m_cs_pages != 0)
	{
		// The run's later draws are absorbed; this configuration goes out when the run ends, and
		// the textures it names stay alive until then.
		m_cs_deferred_rt = rt;
		m_cs_deferred_hazard_copy = std::move(c.hazard_copy);
		m_cs_deferred_temp_ds = std::move(c.temp_ds);
	}
	else
	{
		g_render_device->RenderHW(config);
	}
	if (g_render_device->GetFloatCopyTarget())
		g_render_device->RecycleFloatCopyTarget();

	c.temp_ds.reset();
	c.hazard_copy.reset();
}

// Call this only when no parked configuration is waiting, because m_draw_config still refers to
// these textures until then.
void GSRendererHW::ReleaseDeferredTextures()
{
	m_cs_deferred_hazard_copy.reset();
	m_cs_deferred_temp_ds.reset();
}
