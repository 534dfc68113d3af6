// The auto-flush test: before a textured primitive is queued, it ends the draw when the primitive
// reads texels from the frame or depth buffer that the draw's earlier primitives have written, so
// that the renderer draws them first.

#include "core/GS/GSVertexKickCommon.h"

#include "common/Console.h"
#include "core/GS/GSUtil.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
	struct Rect
	{
		int32_t left, top, right, bottom;
	};

	// Raises each edge of `a` to `b`'s left or top edge, then lowers it to its right or bottom edge.
	Rect ClampInto(const Rect& a, const Rect& b)
	{
		auto clamp = [](int32_t v, int32_t lo, int32_t hi) { return std::min(std::max(v, lo), hi); };
		return {clamp(a.left, b.left, b.right), clamp(a.top, b.top, b.bottom), clamp(a.right, b.left, b.right),
			clamp(a.bottom, b.top, b.bottom)};
	}

	bool HasArea(const Rect& r)
	{
		return r.right > r.left && r.bottom > r.top;
	}

	Rect ToRect(const int32_t* r)
	{
		return {r[0], r[1], r[2], r[3]};
	}

	Rect ToRect(const GSRect& r)
	{
		return {r.left, r.top, r.right, r.bottom};
	}

	// Float to int32 truncating toward zero; a value that is not finite or does not fit gives INT32_MIN.
	int32_t Truncate(float f)
	{
		return _mm_cvttss_si32(_mm_set_ss(f));
	}

	// Rounding half away from zero, with the same out-of-range result.
	int32_t RoundAway(float f)
	{
		return Truncate(f + std::copysign(0.49999997f, f));
	}

	// Bounds of a few coordinates: smallest, and largest plus one when all are equal.
	struct Bounds
	{
		int32_t lo = std::numeric_limits<int32_t>::max();
		int32_t hi = std::numeric_limits<int32_t>::min();

		void Add(int32_t v)
		{
			lo = std::min(lo, v);
			hi = std::max(hi, v);
		}
		int32_t End() const { return lo == hi ? hi + 1 : hi; }
	};

	// TEX0 of a mip level. False for a level beyond the six that MIPTBP1 and MIPTBP2 describe: the
	// base and width then stay those of level 0.
	bool LevelTEX0(const GSDrawingContext& ctx, uint32_t level, GIFRegTEX0& out)
	{
		out = ctx.TEX0;
		if (level == 0)
			return true;

		bool valid = true;
		uint64_t bits = 0;
		if (level <= 3)
			bits = ctx.MIPTBP1.U64 >> (20 * (level - 1));
		else if (level <= 6)
			bits = ctx.MIPTBP2.U64 >> (20 * (level - 4));
		else
			valid = false;
		if (valid)
		{
			out.TBP0 = bits & 0x3FFF;
			out.TBW = (bits >> 14) & 0x3F;
		}
		out.TW = out.TW > level ? out.TW - level : 0;
		out.TH = out.TH > level ? out.TH - level : 0;
		return valid;
	}

	// Region clamp and region repeat of one texel coordinate at a level.
	int32_t ApplyRegion(int32_t x, uint32_t wm, int32_t min, int32_t max)
	{
		if (wm == CLAMP_REGION_REPEAT)
			return std::min(std::max(x, max), min | max);
		if (wm == CLAMP_REGION_CLAMP)
			return std::min(std::max(x, min), max);
		return x;
	}

	// Outward rounding of a rectangle to whole pages, in pages.
	Rect ToPages(const Rect& r, int32_t pw, int32_t ph)
	{
		auto down = [](int64_t v, int64_t size) { return static_cast<int32_t>((v & -size) / size); };
		auto up = [](int64_t v, int64_t size) { return static_cast<int32_t>(((v + size - 1) & -size) / size); };
		return {down(r.left, pw), down(r.top, ph), up(r.right, pw), up(r.bottom, ph)};
	}
} // namespace

template <uint32_t prim>
void GSState::CheckAutoFlush()
{
	constexpr uint32_t n = GSKick::VertexCount(prim);

	const GSDrawingContext& ctx = *m_context;
	const GIFRegTEX0 TEX0 = ctx.TEX0;
	const GIFRegFRAME FRAME = ctx.FRAME;
	const GIFRegZBUF ZBUF = ctx.ZBUF;
	const uint32_t tpsm = static_cast<uint32_t>(TEX0.PSM);
	const uint32_t fpsm = static_cast<uint32_t>(FRAME.PSM);
	const GSLocalMemory::PSMInfo& tinfo = GSLocalMemory::s_psmInfo[tpsm];
	const GSLocalMemory::PSMInfo& finfo = GSLocalMemory::s_psmInfo[fpsm];

	// The frame writes no channel that the texture has.
	if (!(GSUtil::GetChannelMask(tpsm) & GSUtil::GetChannelMask(fpsm, ~finfo.colorMask | static_cast<uint32_t>(FRAME.FBMSK))))
		return;

	if constexpr (prim == GS_SPRITE)
	{
		if (IsAutoFlushExemptSpriteDraw())
			return;
	}

	// The level whose texture lies at the base of the frame or the depth buffer.
	const GIFRegTEX1 TEX1 = ctx.TEX1;
	const uint32_t mxl = static_cast<uint32_t>(TEX1.MXL);
	const bool mipmapping = mxl != 0 && TEX1.MMIN >= 2 && TEX1.MMIN <= 5;
	const int32_t K = static_cast<int32_t>(TEX1.K);
	int32_t first_level = 0;
	int32_t last_level = 0;
	if (mipmapping)
	{
		if (TEX1.LCM)
		{
			first_level = std::clamp(K >> 4, 0, static_cast<int32_t>(mxl));
			last_level = std::clamp((K + 15) >> 4, 0, static_cast<int32_t>(mxl));
		}
		else
		{
			last_level = static_cast<int32_t>(mxl);
		}
	}

	const uint32_t frame_bp = static_cast<uint32_t>(FRAME.FBP) * 32;
	const uint32_t depth_bp = static_cast<uint32_t>(ZBUF.ZBP) * 32;
	int32_t level = -1;
	bool frame_target = false;
	GIFRegTEX0 layer;
	for (int32_t l = first_level; l <= last_level; l++)
	{
		if (!LevelTEX0(ctx, static_cast<uint32_t>(l), layer) && !m_autoflush_lod_reported)
		{
			// Once per draw: the test runs for every vertex.
			Console::Error("GS: Invalid guest lod setting. Please report: %s", GSR_ISSUES_URL);
			m_autoflush_lod_reported = true;
		}
		if (layer.TBP0 == frame_bp)
		{
			frame_target = true;
			level = l;
			break;
		}
		if (layer.TBP0 == depth_bp)
		{
			level = l;
			break;
		}
	}
	if (level < 0)
		return;

	// The target must be written, and in bits the texture reads.
	const GIFRegTEST TEST = ctx.TEST;
	const bool alpha_never = TEST.ATE && TEST.ATST == ATST_NEVER;
	uint32_t target_bp;
	uint32_t target_psm;
	if (frame_target)
	{
		if (alpha_never && TEST.AFAIL == AFAIL_ZB_ONLY)
			return;
		target_bp = frame_bp;
		target_psm = fpsm;
	}
	else
	{
		if (ZBUF.ZMSK || (alpha_never && TEST.AFAIL != AFAIL_ZB_ONLY))
			return;
		target_bp = depth_bp;
		target_psm = static_cast<uint32_t>(ZBUF.PSM);
	}
	if (!GSUtil::HasSharedBits(target_bp, target_psm, static_cast<uint32_t>(layer.TBP0), tpsm))
		return;

	// The new primitive: the queued vertices it completes and the staged one.
	const GSVertexQueue& q = *m_vertex_queue;
	const GSIndexBuffer& ib = *m_index_buffer;
	const GSVertex* vertices[n];
	if constexpr (n == 2)
		vertices[0] = &q.buffer[q.tail - 1];
	if constexpr (n == 3)
	{
		vertices[0] = (prim == GS_TRIANGLEFAN) ? &q.buffer[q.head] : &q.buffer[q.tail - 2];
		vertices[1] = &q.buffer[q.tail - 1];
	}
	vertices[n - 1] = &m_staged_vertex;

	const bool fst = m_prim->FST;

	if (mipmapping)
	{
		const float k = static_cast<float>(K) / 16.0f;
		const bool per_vertex = !fst && !TEX1.LCM;
		const float l_scale = static_cast<float>(1u << TEX1.L);
		int32_t lod_min = std::numeric_limits<int32_t>::max();
		int32_t lod_max = std::numeric_limits<int32_t>::min();
		for (const GSVertex* v : vertices)
		{
			const float lod = per_vertex ? k - l_scale * std::log2(std::fabs(v->Q)) : k;
			lod_min = std::min(lod_min, Truncate(std::floor(lod)));
			lod_max = std::max(lod_max, Truncate(std::ceil(lod)));
		}
		if (level < lod_min || level > lod_max)
			return;
	}

	// Pixel rectangle of the new primitive.
	const int32_t ofx = m_xy_offset[0];
	const int32_t ofy = m_xy_offset[1];
	auto pixel_x = [ofx](const GSVertex& v) { return (static_cast<int32_t>(v.X) - ofx) >> 4; };
	auto pixel_y = [ofy](const GSVertex& v) { return (static_cast<int32_t>(v.Y) - ofy) >> 4; };
	const Rect scissor = ToRect(ctx.scissor.ex);
	{
		Bounds bx, by;
		for (const GSVertex* v : vertices)
		{
			bx.Add(pixel_x(*v));
			by.Add(pixel_y(*v));
		}
		if (!HasArea(ClampInto({bx.lo, by.lo, bx.End(), by.End()}, scissor)))
			return;
	}

	// Texel rectangle of the new primitive at the level, and the last texel of the previous one.
	const float scale_u = static_cast<float>(1u << TEX0.TW);
	const float scale_v = static_cast<float>(1u << TEX0.TH);
	auto texel = [&](const GSVertex& v, bool queued, int32_t& u, int32_t& t) {
		if (fst)
		{
			u = static_cast<int32_t>((static_cast<uint32_t>(v.U) >> 4) >> level);
			t = static_cast<int32_t>((static_cast<uint32_t>(v.V) >> 4) >> level);
			return;
		}
		float s = v.S / v.Q;
		float r = v.T / v.Q;
		s = (s > 1.0f) ? 1.0f : s; // a NaN stays a NaN
		r = (r > 1.0f) ? 1.0f : r;
		const float a = scale_u * s;
		const float b = scale_v * r;
		u = (queued ? RoundAway(a) : Truncate(a)) >> level;
		t = (queued ? RoundAway(b) : Truncate(b)) >> level;
	};

	Rect T;
	{
		Bounds bu, bv;
		for (const GSVertex* v : vertices)
		{
			int32_t u, t;
			texel(*v, v != &m_staged_vertex, u, t);
			bu.Add(u);
			bv.Add(t);
		}
		T = {bu.lo, bv.lo, bu.End(), bv.End()};
	}
	int32_t last_u, last_v;
	texel(q.buffer[ib.buffer[ib.tail - 1]], true, last_u, last_v);

	const GIFRegCLAMP CLAMP = ctx.CLAMP;
	const uint32_t wms = static_cast<uint32_t>(CLAMP.WMS);
	const uint32_t wmt = static_cast<uint32_t>(CLAMP.WMT);
	if (wms >= CLAMP_REGION_CLAMP)
	{
		const int32_t minu = static_cast<int32_t>(CLAMP.MINU) >> level;
		const int32_t maxu = static_cast<int32_t>(CLAMP.MAXU) >> level;
		T.left = ApplyRegion(T.left, wms, minu, maxu);
		T.right = ApplyRegion(T.right, wms, minu, maxu);
		last_u = ApplyRegion(last_u, wms, minu, maxu);
	}
	if (wmt >= CLAMP_REGION_CLAMP)
	{
		const int32_t minv = static_cast<int32_t>(CLAMP.MINV) >> level;
		const int32_t maxv = static_cast<int32_t>(CLAMP.MAXV) >> level;
		T.top = ApplyRegion(T.top, wmt, minv, maxv);
		T.bottom = ApplyRegion(T.bottom, wmt, minv, maxv);
		last_v = ApplyRegion(last_v, wmt, minv, maxv);
	}

	const Rect draw_rect = ToRect(m_draw_rect);
	const bool same_depth_kind = tinfo.isDepth == finfo.isDepth;
	if (same_depth_kind && !HasArea(ClampInto(T, draw_rect)))
		return;

	if (m_texflush_seen)
	{
		Flush(GSFlushReason::AUTOFLUSH);
		return;
	}

	// Still in the texture page the previous primitive ended in.
	const int32_t pw = tinfo.pageSize[0];
	const int32_t ph = tinfo.pageSize[1];
	if (((T.left ^ last_u) & -pw) == 0 && ((T.top ^ last_v) & -ph) == 0)
		return;

	const int32_t fw = finfo.pageSize[0];
	const int32_t fh = finfo.pageSize[1];

	if (tinfo.bpp == finfo.bpp && TEX0.TBW == FRAME.FBW)
	{
		// Same layout: does the texel rectangle meet an earlier primitive's pixels?
		const int32_t half_w = fw / 2;
		const int32_t half_h = fh / 2;
		for (uint32_t end = ib.tail; end >= n; end -= n)
		{
			Bounds bx, by;
			for (uint32_t k = 0; k < n; k++)
			{
				const GSVertex& v = q.buffer[ib.buffer[end - n + k]];
				int32_t x = pixel_x(v);
				int32_t y = pixel_y(v);
				if (!same_depth_kind)
				{
					if (prim == GS_SPRITE && k == 1)
					{
						x = ((x - 1) ^ half_w) + 1;
						y = ((y - 1) ^ half_h) + 1;
					}
					else
					{
						x ^= half_w;
						y ^= half_h;
					}
				}
				bx.Add(x);
				by.Add(y);
			}
			const Rect P = {bx.lo, by.lo, bx.End(), by.End()};
			if (HasArea(ClampInto(ClampInto(T, P), scissor)))
			{
				Flush(GSFlushReason::AUTOFLUSH);
				return;
			}
		}
		return;
	}

	// Other layouts: compare whole pages.
	const int32_t tpw = static_cast<int32_t>(TEX0.TBW) * 64 / pw;
	const int32_t fpw = static_cast<int32_t>(FRAME.FBW) * 64 / fw;
	if (fpw != tpw && (fpw < tpw || T.bottom / ph > 1))
	{
		Flush(GSFlushReason::AUTOFLUSH);
		return;
	}

	const Rect texture_pages = ToPages(T, pw, ph);
	const Rect draw_pages = ToPages(draw_rect, fw, fh);
	if (HasArea(ClampInto(draw_pages, texture_pages)))
		Flush(GSFlushReason::AUTOFLUSH);
}

template void GSState::CheckAutoFlush<GS_POINTLIST>();
template void GSState::CheckAutoFlush<GS_LINELIST>();
template void GSState::CheckAutoFlush<GS_LINESTRIP>();
template void GSState::CheckAutoFlush<GS_TRIANGLELIST>();
template void GSState::CheckAutoFlush<GS_TRIANGLESTRIP>();
template void GSState::CheckAutoFlush<GS_TRIANGLEFAN>();
template void GSState::CheckAutoFlush<GS_SPRITE>();
