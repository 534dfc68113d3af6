// Texture and alpha analysis of the draw being flushed: the texel rectangle the draw can read, the
// alpha values it can produce, whether the alpha test can be folded into the write masks, whether
// blending can change the frame, and the TEX0 of a mipmap level.

#include "core/GS/GSState.h"

#include "common/Console.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>

namespace
{
	// Where an invalid mipmap level is to be reported.
	constexpr const char* ISSUE_TRACKER = GSR_ISSUES_URL;

	struct RegionRange
	{
		int32_t first;
		int32_t end;
		// True when at least one u in the range comes out different from what went in, so the
		// caller knows the wrap mode really acts on this draw.
		bool changed;
	};

	// The smallest and one past the largest value of (u & mask) | fix for u in lo..hi.
	RegionRange RegionRepeatRange(int32_t fix, int32_t mask, int32_t lo, int32_t hi)
	{
		// With one negative and one non-negative end the range contains -1 and 0, where all bits
		// differ, so the result spans everything mask and fix allow.
		if ((lo ^ hi) < 0)
			return RegionRange{fix, (mask | fix) + 1, true};

		auto high_bit = [](uint32_t v) { return 31 - std::countl_zero(v); };
		const uint32_t d = static_cast<uint32_t>(lo ^ hi);
		// All bits from the highest one in which lo and hi differ down to bit 0. The bits above it
		// are the same for every u in the range. For lo 2 and hi 5, d is 7 and varying is 7.
		const uint32_t varying = d ? (0xFFFFFFFFu >> (31 - high_bit(d))) : 0;
		const uint32_t m = static_cast<uint32_t>(mask);
		const uint32_t f = static_cast<uint32_t>(fix);
		const uint32_t ulo = static_cast<uint32_t>(lo);
		const uint32_t uhi = static_cast<uint32_t>(hi);
		const uint32_t cleared = ~(m | f);
		// Varying bits that the result ignores, because fix forces them to 1 or both masks leave
		// them 0. Flipping such a bit in u moves u within the range without showing in the result.
		const uint32_t fixed = (f | cleared) & varying;
		const uint32_t low = ~ulo & fixed;
		const uint32_t high = uhi & fixed;

		// Setting the highest ignored bit that is 0 in lo gives a larger u whose lower bits may
		// all be 0, which yields the minimum. For the maximum, clearing the highest ignored bit
		// that is 1 in hi lets all lower bits be 1. With mask 3, fix 0, lo 2 and hi 5, bit 2
		// serves both ways: first is 0 and end is 4, matching the results 2, 3, 0, 1.
		const uint32_t keep = low ? (0xFFFFFFFFu << high_bit(low)) : 0xFFFFFFFFu;
		const uint32_t fill = high ? ((1u << high_bit(high)) - 1) : 0;

		RegionRange r;
		r.first = static_cast<int32_t>((ulo & m & keep) | f);
		r.end = static_cast<int32_t>((((uhi | fill) & m) | f) + 1);
		// The left term finds bits that some u has set but the result drops; the right term finds
		// fix bits that are not already 1 in every u.
		r.changed = (((varying | ulo) & cleared) | (f & ~(ulo & ~varying))) != 0;
		return r;
	}

	// The answer holds for a whole inclusive alpha range. PASS and FAIL are returned only when
	// every value in it agrees.
	enum TestOutcome
	{
		PASS,
		FAIL,
		MIXED,
	};

	// Expects amin <= amax. For ATST_LESS with aref 128, the range 0..127 passes, 128..255 fails
	// and 100..200 is mixed. As the range is only a bound on the draw's alphas, MIXED does not
	// prove that both outcomes occur.
	TestOutcome AlphaTestOutcome(uint32_t atst, int aref, int amin, int amax)
	{
		switch (atst)
		{
			case ATST_NEVER:
				return FAIL;
			case ATST_ALWAYS:
				return PASS;
			case ATST_LESS:
				return amax < aref ? PASS : (amin >= aref ? FAIL : MIXED);
			case ATST_LEQUAL:
				return amax <= aref ? PASS : (amin > aref ? FAIL : MIXED);
			case ATST_EQUAL:
				return (amin == aref && amax == aref) ? PASS : ((amin > aref || amax < aref) ? FAIL : MIXED);
			case ATST_GEQUAL:
				return amin >= aref ? PASS : (amax < aref ? FAIL : MIXED);
			case ATST_GREATER:
				return amin > aref ? PASS : (amax <= aref ? FAIL : MIXED);
			case ATST_NOTEQUAL:
				return (amin == aref && amax == aref) ? FAIL : ((aref < amin || aref > amax) ? PASS : MIXED);
			default:
				return MIXED;
		}
	}
} // namespace

// Starts from everything the wrap modes allow and narrows it only where the vertex bounds prove
// that less is read, so each case that cannot be decided falls back to the larger rectangle.
// Rectangles here exclude their right and bottom edges.
GSState::TextureMinMaxResult GSState::GetTextureMinMax(GIFRegTEX0 TEX0, GIFRegCLAMP CLAMP, bool linear,
	bool clamp_to_tsize)
{
	const uint32_t tw_log2 = static_cast<uint32_t>(TEX0.TW);
	const uint32_t th_log2 = static_cast<uint32_t>(TEX0.TH);
	const int32_t tw = 1 << tw_log2;
	const int32_t th = 1 << th_log2;
	const uint32_t wms = static_cast<uint32_t>(CLAMP.WMS);
	const uint32_t wmt = static_cast<uint32_t>(CLAMP.WMT);
	const int32_t minu = static_cast<int32_t>(CLAMP.MINU);
	const int32_t maxu = static_cast<int32_t>(CLAMP.MAXU);
	const int32_t minv = static_cast<int32_t>(CLAMP.MINV);
	const int32_t maxv = static_cast<int32_t>(CLAMP.MAXV);

	// 1. The allowed area.
	GSRect A{0, 0, tw, th};
	if (wms == CLAMP_REGION_CLAMP)
	{
		A.left = minu;
		A.right = maxu + 1;
	}
	else if (wms == CLAMP_REGION_REPEAT)
	{
		// In this mode MINU is an AND mask and MAXU an OR value, so no result is below MAXU or
		// above MINU | MAXU. MINU 31 with MAXU 64 gives texels 64..95, hence right is 96.
		A.left = maxu;
		A.right = (minu | maxu) + 1;
	}
	if (wmt == CLAMP_REGION_CLAMP)
	{
		A.top = minv;
		A.bottom = maxv + 1;
	}
	else if (wmt == CLAMP_REGION_REPEAT)
	{
		A.top = maxv;
		A.bottom = (minv | maxv) + 1;
	}

	// 2. The bounds of the result.
	GSRect B;
	if (clamp_to_tsize)
	{
		A = GSRect{std::clamp(A.left, 0, tw), std::clamp(A.top, 0, th), std::clamp(A.right, 0, tw),
			std::clamp(A.bottom, 0, th)};
		B = GSRect{0, 0, tw, th};
	}
	else
	{
		// The bounds grow to hold a region that lies outside the TW x TH size; otherwise the final
		// clamp would cut it away.
		B = GSRect{std::min(0, A.left), std::min(0, A.top), std::max(tw, A.right), std::max(th, A.bottom)};
	}

	TextureMinMaxResult result;
	// Bits 1, 2, 4 and 8 stand for the left, top, right and bottom edge. All are set in case the
	// coordinates are not finite, when the whole allowed area is returned too.
	result.uses_boundary = 15;
	GSRect coverage = A;

	const GSVertexTrace::Bound& tmin = m_vt.m_min;
	const GSVertexTrace::Bound& tmax = m_vt.m_max;
	// A NaN makes its comparison false, so it is caught here together with the infinities.
	const bool finite = tmax.t[0] < FLT_MAX && tmax.t[1] < FLT_MAX && tmin.t[0] > -FLT_MAX && tmin.t[1] > -FLT_MAX;

	if (finite)
	{
		// 4. The texels the draw reaches.
		float Tl = tmin.t[0], Tt = tmin.t[1], Tr = tmax.t[0], Tb = tmax.t[1];
		if (linear)
		{
			// Bilinear filtering also reads the neighbours half a texel away on each side.
			Tl -= 0.5f;
			Tt -= 0.5f;
			Tr += 0.5f;
			Tb += 0.5f;
			if (!clamp_to_tsize)
			{
				// A draw starting inside texel 0 is not widened to texel -1. Starting at 0.25 it
				// would reach -0.25, which floors to -1, and under REPEAT a range crossing zero
				// counts as the whole axis.
				if (std::floor(tmin.t[0]) == 0.0f)
					Tl = std::max(Tl, 0.0f);
				if (std::floor(tmin.t[1]) == 0.0f)
					Tt = std::max(Tt, 0.0f);
			}
		}

		// 5. Texels per pixel.
		const float scale_x = (tmax.t[0] - tmin.t[0]) / std::max(tmax.p[0] - tmin.p[0], 1.0f);
		const float scale_y = (tmax.t[1] - tmin.t[1]) / std::max(tmax.p[1] - tmin.p[1], 1.0f);

		// 6. A scissor that cuts a rectangle-shaped draw cuts its texels too.
		const GSPrimClass prim_class = m_vt.m_prim_class;
		if (m_primitive_covers_without_gaps != 1 &&
			(prim_class == GS_SPRITE_CLASS ||
				(prim_class == GS_TRIANGLE_CLASS && scale_x == 1.0f && scale_y == 1.0f && TrianglesAreQuads(false))))
		{
			const GSRect P{static_cast<int32_t>(std::ceil(tmin.p[0])), static_cast<int32_t>(std::ceil(tmin.p[1])),
				static_cast<int32_t>(std::floor(tmax.p[0])), static_cast<int32_t>(std::floor(tmax.p[1]))};
			const int32_t* ex = m_context->scissor.ex;
			// The inner max keeps the upper limit from falling below the lower one, which
			// std::clamp requires, even for an inverted scissor.
			const GSRect S{std::clamp(P.left, ex[0], std::max(ex[0], ex[2])), std::clamp(P.top, ex[1], std::max(ex[1], ex[3])),
				std::clamp(P.right, ex[0], std::max(ex[0], ex[2])), std::clamp(P.bottom, ex[1], std::max(ex[1], ex[3]))};

			if (!(S == P) && m_index_buffer->tail >= 2)
			{
				const GSVertex* v = m_vertex_queue->buffer;
				const uint16_t* idx = m_index_buffer->buffer;
				const bool tri = prim_class == GS_TRIANGLE_CLASS && m_index_buffer->tail >= 3;
				const GSVertex& v0 = v[idx[0]];
				const GSVertex& v1 = v[idx[1]];
				const GSVertex& v2 = tri ? v[idx[2]] : v1;

				// The first primitive alone decides the direction for the whole draw. For a sprite
				// v2 aliases v1 and the tri terms drop out.
				const bool x_grows = v0.X < v1.X || (tri && v0.X < v2.X);
				const bool y_grows = v0.Y < v1.Y || (tri && v0.Y < v2.Y);
				bool u_grows, v_grows;
				if (m_prim->FST)
				{
					u_grows = v1.U > v0.U || (tri && v0.U < v2.U);
					v_grows = v1.V > v0.V || (tri && v0.V < v2.V);
				}
				else
				{
					const float q0 = v0.Q;
					u_grows = v1.S / q0 > v0.S / q0 || (tri && v0.S / v0.Q < v2.S / v2.Q);
					v_grows = v1.T / q0 > v0.T / q0 || (tri && v0.T / v0.Q < v2.T / v2.Q);
				}
				const bool mirror_x = x_grows != u_grows;
				const bool mirror_y = y_grows != v_grows;

				// Rounded down so that a partly cut texel stays in the range: three pixels at 0.5
				// texels per pixel cut 1.5, of which 1 is removed.
				const float cut_l = std::floor(static_cast<float>(S.left - P.left) * scale_x);
				const float cut_r = std::floor(static_cast<float>(P.right - S.right) * scale_x);
				const float cut_t = std::floor(static_cast<float>(S.top - P.top) * scale_y);
				const float cut_b = std::floor(static_cast<float>(P.bottom - S.bottom) * scale_y);

				float cl = Tl, cr = Tr, ct = Tt, cb = Tb;
				if (!mirror_x)
				{
					cl += cut_l;
					cr -= cut_r;
				}
				else
				{
					// When texels run against the pixels, the left screen edge shows the right end
					// of the texture range, so each cut is taken from the opposite side.
					cr -= cut_l;
					cl += cut_r;
				}
				if (!mirror_y)
				{
					ct += cut_t;
					cb -= cut_b;
				}
				else
				{
					cb -= cut_t;
					ct += cut_b;
				}

				// Tells whether a cut range may replace the full one. REPEAT needs both ends in
				// the same copy of the texture: with size 256, 260..500 is accepted, while
				// 200..300 crosses a seam and is not. REGION_REPEAT never accepts the cut.
				auto keep = [](uint32_t wm, float lo, float hi, uint32_t size_log2) {
					if (wm == CLAMP_CLAMP || wm == CLAMP_REGION_CLAMP)
						return true;
					if (wm == CLAMP_REPEAT)
					{
						const int32_t a = static_cast<int32_t>(std::floor(lo));
						const int32_t b = static_cast<int32_t>(std::floor(hi - 1.0f));
						return ((a ^ b) >> size_log2) == 0;
					}
					return false;
				};
				if (keep(wms, cl, cr, tw_log2))
				{
					Tl = cl;
					Tr = cr;
				}
				if (keep(wmt, ct, cb, th_log2))
				{
					Tt = ct;
					Tb = cb;
				}
			}
		}

		// 7. Whole texels, and which edges of the allowed area the draw passes.
		auto to_int = [](float f) { return static_cast<int32_t>(std::clamp(std::floor(f), -1073741824.0f, 1073741824.0f)); };
		const GSRect F{to_int(Tl), to_int(Tt), to_int(Tr), to_int(Tb)};
		result.uses_boundary = static_cast<uint8_t>((F.left < A.left ? 1 : 0) | (F.top < A.top ? 2 : 0) |
													(F.right >= A.right ? 4 : 0) | (F.bottom >= A.bottom ? 8 : 0));

		// 8. The extra texel past the last one reached.
		const bool hw_shape = GSIsHardwareRenderer() && (prim_class == GS_TRIANGLE_CLASS || prim_class == GS_SPRITE_CLASS);
		// F.right and F.bottom name the texel at the far coordinate. For a 1:1 draw ending on a
		// whole pixel that is already one past the last texel read: 64 pixels over texels 0 to 64
		// need an end of 64, not 65. In the other cases that texel may be read and has to be
		// included.
		auto extra = [&](float scale, float pmax) {
			if (hw_shape && (scale > 1.0f || (scale == 1.0f && std::floor(pmax) == pmax)))
				return 0;
			return 1;
		};
		const int32_t extra_x = extra(scale_x, tmax.p[0]);
		const int32_t extra_y = extra(scale_y, tmax.p[1]);

		// 9, 10. The range per axis by its wrap mode.
		auto axis = [&](uint32_t wm, int32_t lo, int32_t hi, int32_t a_lo, int32_t a_hi, int32_t size, uint32_t size_log2,
						int32_t rmin, int32_t rmax, int32_t extra_texel, int32_t& out_lo, int32_t& out_hi, uint8_t bits) {
			out_lo = a_lo;
			out_hi = a_hi;
			switch (wm)
			{
				case CLAMP_CLAMP:
				case CLAMP_REGION_CLAMP:
					// A draw wholly past the area still reads its edge texel. With 0..64 allowed
					// and a draw over 100..120, the low end becomes 63 and the high end stays 64.
					if (a_lo < lo)
						out_lo = std::min(a_hi - 1, lo);
					if (hi + 1 < a_hi)
						out_hi = std::max(out_lo, hi) + extra_texel;
					break;
				case CLAMP_REGION_REPEAT:
				{
					// The MAX field goes in as fix and the MIN field as mask. The result is not
					// limited to the allowed area here; step 11 does that.
					const RegionRange r = RegionRepeatRange(rmax, rmin, lo, hi);
					out_lo = r.first;
					out_hi = r.end;
					if (r.changed || static_cast<uint32_t>(rmax) >= size_log2)
						result.uses_boundary |= bits;
					break;
				}
				default: // REPEAT
					// Both ends in the same copy can be moved into the first one: with size 256,
					// 260..300 becomes 4..44. A range over a seam, such as 250..260, reads both
					// ends of the texture, so the full axis is kept.
					if (((lo ^ hi) >> size_log2) == 0)
					{
						out_lo = std::max(a_lo, lo & (size - 1));
						out_hi = std::min(a_hi, (hi & (size - 1)) + extra_texel);
					}
					break;
			}
		};
		axis(wms, F.left, F.right, A.left, A.right, tw, tw_log2, minu, maxu, extra_x, coverage.left, coverage.right,
			TextureMinMaxResult::USES_BOUNDARY_U);
		axis(wmt, F.top, F.bottom, A.top, A.bottom, th, th_log2, minv, maxv, extra_y, coverage.top, coverage.bottom,
			TextureMinMaxResult::USES_BOUNDARY_V);
	}

	// 11. Inside the bounds, and never empty.
	auto clamp_into = [&B](GSRect& r) {
		r.left = std::clamp(r.left, B.left, B.right);
		r.right = std::clamp(r.right, B.left, B.right);
		r.top = std::clamp(r.top, B.top, B.bottom);
		r.bottom = std::clamp(r.bottom, B.top, B.bottom);
	};
	clamp_into(coverage);
	// One empty axis makes both grow by a texel, towards the inside if the range sits at the far
	// bound. The second clamp takes back what went over.
	if (coverage.right <= coverage.left || coverage.bottom <= coverage.top)
	{
		if (B.right > coverage.left)
			coverage.right += 1;
		else
			coverage.left -= 1;
		if (B.bottom > coverage.top)
			coverage.bottom += 1;
		else
			coverage.top -= 1;
		clamp_into(coverage);
	}

	result.coverage = coverage;
	return result;
}

void GSState::CalcAlphaMinMax(int tex_alpha_min, int tex_alpha_max)
{
	GSVertexTrace::AlphaRange& alpha = m_vt.m_alpha;
	// The full range 0..255 adds nothing to a result that already exists. Callers without texture
	// alpha pass 500 as the maximum, which gets past this check.
	if (tex_alpha_max == 255 && tex_alpha_min == 0 && alpha.valid)
		return;

	const GIFRegPRIM& PRIM = *m_prim;
	const GSDrawingContext& ctx = *m_context;
	const GSPrimClass prim_class = m_vt.m_prim_class;
	const bool line_or_triangle = prim_class == GS_LINE_CLASS || prim_class == GS_TRIANGLE_CLASS;

	int amin, amax;
	if (PRIM.AA1 && !PRIM.ABE && line_or_triangle && !IsCoverageAlphaSupported())
	{
		amin = amax = 128;
	}
	else
	{
		const int va_min = m_vt.m_min.c[3];
		const int va_max = m_vt.m_max.c[3];
		if (!PRIM.TME || !ctx.TEX0.TCC)
		{
			amin = va_min;
			amax = va_max;
		}
		else
		{
			const GIFRegTEXA& TEXA = m_active_env->TEXA;
			const int ta0 = static_cast<int>(TEXA.TA0);
			const int ta1 = static_cast<int>(TEXA.TA1);
			int ta_min = tex_alpha_min;
			int ta_max = std::min(tex_alpha_max, 255);
			// A maximum of 500 or more means the texture's alpha was not measured, so the bounds
			// follow from how the format produces alpha: its own range, the TEXA constants or the
			// palette. With AEM set, alpha can also be 0.
			if (tex_alpha_max >= 500)
			{
				switch (GSLocalMemory::s_psmInfo[ctx.TEX0.PSM].formatClass)
				{
					case 0:
						break;
					case 1:
						ta_min = TEXA.AEM ? 0 : ta0;
						ta_max = ta0;
						break;
					case 2:
						ta_min = TEXA.AEM ? 0 : std::min(ta0, ta1);
						ta_max = std::max(ta0, ta1);
						break;
					default:
						m_clut.GetAlphaMinMax32(ta_min, ta_max);
						break;
				}
			}

			switch (static_cast<uint32_t>(ctx.TEX0.TFX))
			{
				case TFX_MODULATE:
					// 128 stands for 1.0, hence the shift by 7. The product grows with both
					// inputs, so minima give the minimum and maxima the maximum. 128 and 200 give
					// 200; 255 and 255 give 508, which is capped to 255.
					amin = std::min((va_min * ta_min) >> 7, 255);
					amax = std::min((va_max * ta_max) >> 7, 255);
					break;
				case TFX_HIGHLIGHT:
					amin = std::min(va_min + ta_min, 255);
					amax = std::min(va_max + ta_max, 255);
					break;
				default: // DECAL, HIGHLIGHT2
					amin = ta_min;
					amax = ta_max;
					break;
			}
		}
	}

	alpha.min = amin;
	alpha.max = amax;
	// The interior range leaves out pixels whose alpha is replaced by edge coverage. It stays
	// equal to the full range unless the block below separates them.
	alpha.interior_min = amin;
	alpha.interior_max = amax;
	alpha.valid = true;

	if (IsCoverageAlphaSupported())
	{
		if (!PRIM.ABE)
		{
			alpha.min = 0;
			alpha.max = 128;
			alpha.interior_min = 128;
			alpha.interior_max = 128;
		}
		else if (alpha.min <= 128 && alpha.max >= 128)
		{
			// Coverage can pull edge pixels down to 0, but the interior range keeps the computed
			// values.
			alpha.min = std::min(alpha.min, 0);
		}
	}
}

// Narrows the stored range to alphas that pass the test; the interior range is left alone.
// ATST_NEVER, ATST_ALWAYS and ATST_NOTEQUAL change nothing.
void GSState::ApplyAlphaTestToAlphaRange(uint32_t atst, int aref)
{
	GSVertexTrace::AlphaRange& alpha = m_vt.m_alpha;
	if (!alpha.valid)
		CalcAlphaMinMax(0, 500);

	switch (atst)
	{
		case ATST_LESS:
			// The inner max keeps min <= max when nothing passes: 100..200 with aref 50 becomes
			// 100..100, not 100..49.
			alpha.max = std::min(alpha.max, std::max(alpha.min, aref - 1));
			break;
		case ATST_LEQUAL:
			alpha.max = std::min(alpha.max, std::max(alpha.min, aref));
			break;
		case ATST_EQUAL:
			alpha.min = alpha.max = aref;
			break;
		case ATST_GEQUAL:
			alpha.min = std::max(alpha.min, std::min(aref, alpha.max));
			break;
		case ATST_GREATER:
			alpha.min = std::max(alpha.min, std::min(aref + 1, alpha.max));
			break;
		default:
			break;
	}
}

// Returns true when no per-pixel test is needed, after adding to fm and zm, where a set bit blocks
// a write. The masks can change even when the result is false, so callers must use them in both
// cases.
bool GSState::TryAlphaTest(uint32_t& fm, uint32_t& zm)
{
	const GIFRegTEST& TEST = m_context->TEST;
	const uint32_t atst = static_cast<uint32_t>(TEST.ATST);
	if (atst == ATST_ALWAYS)
		return true;

	const uint32_t fpsm = static_cast<uint32_t>(m_context->FRAME.PSM);
	const uint32_t frame_mask = GSLocalMemory::s_psmInfo[fpsm].colorMask;

	uint32_t afail = static_cast<uint32_t>(TEST.AFAIL);
	// RGB_ONLY has its own meaning only for 32-bit formats, whose low PSM digit is 0; in the
	// others a failing pixel writes the frame as usual.
	if (afail == AFAIL_RGB_ONLY && (fpsm & 0xF) != 0)
		afail = AFAIL_FB_ONLY;

	switch (afail)
	{
		case AFAIL_FB_ONLY:
			// A failing pixel would lose only its depth write, which is masked already, so passing
			// and failing look the same. The two cases below reason likewise for their own
			// targets.
			if (zm == 0xFFFFFFFFu)
				return true;
			break;
		case AFAIL_RGB_ONLY:
		{
			const uint32_t alpha_bits = frame_mask & 0xFF000000u;
			if (zm == 0xFFFFFFFFu && (fm & alpha_bits) == alpha_bits)
				return true;
			break;
		}
		case AFAIL_ZB_ONLY:
			if ((fm & frame_mask) == frame_mask)
				return true;
			break;
		default:
			break;
	}

	if (!m_vt.m_alpha.valid)
		CalcAlphaMinMax(0, 500);

	const GSVertexTrace::AlphaRange& alpha = m_vt.m_alpha;
	const int aref = static_cast<int>(TEST.AREF);
	const TestOutcome full = AlphaTestOutcome(atst, aref, alpha.min, alpha.max);
	// Depth is judged by the interior alone. With alpha 0..128, interior 128 and ATST_LESS against
	// 128, the full outcome is MIXED but the interior is FAIL: depth gets masked, yet the function
	// returns false because the frame still needs the test.
	const TestOutcome interior =
		(full == MIXED) ? AlphaTestOutcome(atst, aref, alpha.interior_min, alpha.interior_max) : full;

	switch (afail)
	{
		case AFAIL_KEEP:
			if (full == FAIL)
				fm |= 0xFFFFFFFFu;
			if (interior == FAIL)
				zm |= 0xFFFFFFFFu;
			break;
		case AFAIL_FB_ONLY:
			if (interior == FAIL)
				zm |= 0xFFFFFFFFu;
			break;
		case AFAIL_ZB_ONLY:
			if (full == FAIL)
				fm |= 0xFFFFFFFFu;
			break;
		default: // RGB_ONLY
			if (full == FAIL)
				fm |= 0xFF000000u;
			if (interior == FAIL)
				zm |= 0xFFFFFFFFu;
			break;
	}

	return full != MIXED;
}

bool GSState::IsCoverageAlpha() const
{
	const GSPrimClass c = m_vt.m_prim_class;
	return (c == GS_LINE_CLASS || c == GS_TRIANGLE_CLASS) && m_prim->AA1;
}

bool GSState::IsUnsupportedCoverageAlpha()
{
	return m_prim->AA1 && !m_prim->ABE && IsCoverageAlpha() && !IsCoverageAlphaSupported();
}

// Flat means one colour within each primitive; different primitives may still differ.
bool GSState::IsFlatColorDraw() const
{
	if ((m_vt.m_eq & GSVertexTrace::EQ_RGBA) == GSVertexTrace::EQ_RGBA)
		return true;
	switch (m_vt.m_prim_class)
	{
		case GS_LINE_CLASS:
		case GS_TRIANGLE_CLASS:
			return !m_prim->IIP;
		default:
			return true;
	}
}

bool GSState::IsOpaque()
{
	const GIFRegPRIM& PRIM = *m_prim;
	if (PRIM.AA1)
		return false;
	if (!PRIM.ABE)
		return true;

	const GSDrawingContext& ctx = *m_context;
	const uint32_t fpsm = static_cast<uint32_t>(ctx.FRAME.PSM);
	if ((GSLocalMemory::s_psmInfo[fpsm].colorMask & (static_cast<uint32_t>(ctx.FRAME.FBMSK) ^ 0xFFFFFFu)) == 0)
		return true;

	const GIFRegALPHA& ALPHA = ctx.ALPHA;
	// The widest range stands for an alpha that is not known, such as destination alpha read from
	// the frame.
	int amin = 0, amax = 255;
	bool same_inputs = false;
	if (ALPHA.A == ALPHA.B)
	{
		same_inputs = true;
	}
	else
	{
		switch (static_cast<uint32_t>(ALPHA.C))
		{
			case 0:
				if (!m_vt.m_alpha.valid)
					CalcAlphaMinMax(0, 500);
				amin = m_vt.m_alpha.min;
				amax = m_vt.m_alpha.max;
				break;
			case 1:
				// A 24-bit frame stores no alpha, and blending reads it as 128, which is 1.0.
				if (fpsm == PSMCT24 || fpsm == PSMZ24)
					amin = amax = 128;
				break;
			case 2:
				amin = amax = static_cast<int>(ALPHA.FIX);
				break;
			default:
				break;
		}
	}

	// The blend is ((A - B) * C >> 7) + D. If the product is zero and D selects the source colour,
	// the source comes out unchanged.
	if (ALPHA.D == 0 && (amax == 0 || same_inputs))
		return true;

	// With C at 128 the term becomes A - B, and adding D equal to B leaves A, the source colour.
	return ALPHA.A == 0 && ALPHA.D == ALPHA.B && amin == 128 && amax == 128;
}

bool GSState::IsMipMapDraw() const
{
	const GIFRegTEX1& TEX1 = m_context->TEX1;
	// MMIN 2 to 5 are the minification filters that use mipmap levels; 0 and 1 read the base level
	// only.
	return TEX1.MXL != 0 && TEX1.MMIN >= 2 && TEX1.MMIN <= 5 && m_vt.m_lod[1] > 0.0f;
}

bool GSState::IsMipMapActive() const
{
	return m_mipmap && IsMipMapDraw();
}

GIFRegTEX0 GSState::GetTex0Layer(uint32_t level) const
{
	GIFRegTEX0 TEX0 = m_context->TEX0;
	if (level == 0)
		return TEX0;

	constexpr uint64_t LAYER_MASK = 0xFFFFFull; // TBP (bits 0-13) and TBW (bits 14-19)
	uint64_t source;
	bool valid = true;
	switch (level)
	{
		case 1: source = m_context->MIPTBP1.U64; break;
		// Each MIPTBP register packs three 20-bit pairs of base and width, laid out like the low
		// 20 bits of TEX0, so one mask copies both fields.
		case 2: source = m_context->MIPTBP1.U64 >> 20; break;
		case 3: source = m_context->MIPTBP1.U64 >> 40; break;
		case 4: source = m_context->MIPTBP2.U64; break;
		case 5: source = m_context->MIPTBP2.U64 >> 20; break;
		case 6: source = m_context->MIPTBP2.U64 >> 40; break;
		default:
			// A level above 6 keeps the base address and width, but its size is still reduced
			// below.
			valid = false;
			source = TEX0.U64;
			break;
	}
	if (valid)
		TEX0.U64 = (TEX0.U64 & ~LAYER_MASK) | (source & LAYER_MASK);
	else
		Console::Error("GS: Invalid guest lod setting. Please report: %s", ISSUE_TRACKER);

	const uint32_t th = static_cast<uint32_t>(TEX0.TH);
	const uint32_t tw = static_cast<uint32_t>(TEX0.TW);
	// The fields are log2 sizes, so each level subtracts one and stops at 0, a single texel. At
	// level 3, TW 8 becomes 5 (256 to 32 texels) and TH 2 becomes 0.
	TEX0.TH = (th > level) ? th - level : 0;
	TEX0.TW = (tw > level) ? tw - level : 0;
	return TEX0;
}
