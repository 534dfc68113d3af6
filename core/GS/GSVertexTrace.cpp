/*
 * Reduces an indexed draw to per-lane minimum and maximum values with SSE4.1, then derives
 * equality bits, the texture filter and the level-of-detail range from them. Update copies the
 * texel scale and XYOFFSET from the drawing context into members, picks one of 64 table entries
 * from the draw's flags and class, and calls it. That routine gathers its bounds in a local
 * ScanState and writes them back into the trace object. The later steps of Update read those
 * bounds, so the scan has to come first.
 */
#include "core/GS/GSVertexTrace.h"

#include "core/GS/GSDrawingContext.h"

#include "common/Console.h"

#include <array>
#include <bit>
#include <cfloat>
#include <utility>

#include <smmintrin.h>

namespace
{
	// (X, Y, Z, FOG) of a vertex as four unsigned 32-bit lanes.
	__m128i LoadXYZF(const GSVertex& v)
	{
		const __m128i w = _mm_load_si128(reinterpret_cast<const __m128i*>(v.XYZ_UV_FOG));
		// Widening the low four 16-bit words gives X, Y and the two halves of Z. The shuffle puts
		// the whole Z and the fog word into lanes 2 and 3, and mask 0xF0 takes just those two from
		// it.
		const __m128i xy = _mm_cvtepu16_epi32(w);
		return _mm_blend_epi16(xy, _mm_shuffle_epi32(w, _MM_SHUFFLE(3, 1, 1, 0)), 0xF0);
	}

	// (R, G, B, A) of a vertex as four 32-bit lanes.
	__m128i LoadRGBA(const GSVertex& v)
	{
		return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(v.ST_RGBA_Q[2])));
	}

	// The draw's texture coordinates of a vertex: ST/Q (divided by `q`) or UV.
	template <bool fst>
	__m128 LoadTex(const GSVertex& v, float q, __m128 scale)
	{
		if constexpr (fst)
		{
			// U and V count sixteenths of a texel. They are duplicated so that lanes 0 and 1
			// become texels while lanes 2 and 3 keep the raw values: U = 40 gives 2.5 and 40.
			const __m128i uv = _mm_cvtepu16_epi32(_mm_cvtsi32_si128(static_cast<int>(v.XYZ_UV_FOG[2])));
			const __m128 f = _mm_cvtepi32_ps(_mm_unpacklo_epi64(uv, uv));
			return _mm_mul_ps(f, _mm_setr_ps(1.0f / 16, 1.0f / 16, 1.0f, 1.0f));
		}
		else
		{
			// With S = 0.5, q = 2 and a texture width of 256, lane 0 becomes 64; q passes through
			// unchanged in lanes 2 and 3.
			const __m128 stq = _mm_setr_ps(v.S, v.T, q, q);
			const __m128 div = _mm_setr_ps(q, q, 1.0f, 1.0f);
			return _mm_mul_ps(_mm_div_ps(stq, div), scale);
		}
	}

	// Each minimum starts at the top of its range and each maximum at the bottom, so the first
	// vertex replaces both. A texture lane that meets only NaN keeps FLT_MAX and -FLT_MAX.
	struct ScanState
	{
		__m128i cmin = _mm_set1_epi32(255);
		__m128i cmax = _mm_setzero_si128();
		// All ones is the largest value under the unsigned comparison used for positions.
		__m128i pmin = _mm_set1_epi32(-1);
		__m128i pmax = _mm_setzero_si128();
		__m128 tmin = _mm_set1_ps(FLT_MAX);
		__m128 tmax = _mm_set1_ps(-FLT_MAX);
		__m128 nan = _mm_setzero_ps();

		void Color(const GSVertex& v)
		{
			const __m128i c = LoadRGBA(v);
			cmin = _mm_min_epu32(cmin, c);
			cmax = _mm_max_epu32(cmax, c);
		}

		void Position(__m128i p)
		{
			pmin = _mm_min_epu32(pmin, p);
			pmax = _mm_max_epu32(pmax, p);
		}

		// NaN lanes take no part: MINPS and MAXPS return their second operand for them.
		void Tex(__m128 t, bool check_nan)
		{
			// The bounds skip NaN without a trace, so this mask records which lanes ever held one.
			if (check_nan)
				nan = _mm_or_ps(nan, _mm_cmpunord_ps(t, t));
			tmin = _mm_min_ps(t, tmin);
			tmax = _mm_max_ps(t, tmax);
		}
	};

	template <uint32_t primclass, bool iip, bool tme, bool fst, bool color>
	void ScanT(GSVertexTrace& vt, const GSVertex* vertices, const uint16_t* indices, uint32_t count)
	{
		constexpr uint32_t n = primclass == GS_POINT_CLASS ? 1 : primclass == GS_TRIANGLE_CLASS ? 3 : 2;
		// UV coordinates are converted from integers and cannot be NaN.
		constexpr bool check_nan = tme && !fst;
		const __m128 scale = _mm_setr_ps(vt.m_tex_scale[0], vt.m_tex_scale[1], 1.0f, 1.0f);

		ScanState s;

		if constexpr (primclass == GS_SPRITE_CLASS)
		{
			uint32_t i = 0;
			for (; i + 1 < count; i += 2)
			{
				const GSVertex& v0 = vertices[indices[i]];
				const GSVertex& v1 = vertices[indices[i + 1]];
				// x and y from both corners, z and fog from the second.
				const __m128i p1 = LoadXYZF(v1);
				s.Position(p1);
				s.Position(_mm_blend_epi16(LoadXYZF(v0), p1, 0xF0));
				if constexpr (tme)
				{
					// Both corners are divided by the second corner's Q; the first corner's own Q
					// is not read.
					s.Tex(LoadTex<fst>(v0, v1.Q, scale), check_nan);
					s.Tex(LoadTex<fst>(v1, v1.Q, scale), check_nan);
				}
				if constexpr (color)
					s.Color(v1);
			}
			if (i < count)
			{
				// A corner without its partner.
				const GSVertex& v = vertices[indices[i]];
				s.Position(LoadXYZF(v));
				if constexpr (tme)
					s.Tex(LoadTex<fst>(v, v.Q, scale), check_nan);
			}
		}
		else
		{
			for (uint32_t i = 0; i < count; i++)
			{
				const GSVertex& v = vertices[indices[i]];
				s.Position(LoadXYZF(v));
				if constexpr (tme)
					s.Tex(LoadTex<fst>(v, v.Q, scale), check_nan);
				if constexpr (color && (iip || n == 1))
					s.Color(v);
			}
			// For triangles n is 3, so the loop visits index positions 2, 5, 8 and so on; an
			// incomplete primitive at the end adds no colour.
			if constexpr (color && !(iip || n == 1))
			{
				// Flat shading: the last vertex of each primitive gives the colour.
				for (uint32_t i = n - 1; i < count; i += n)
					s.Color(vertices[indices[i]]);
			}
		}

		if constexpr (color)
		{
			_mm_store_si128(reinterpret_cast<__m128i*>(vt.m_min.c), s.cmin);
			_mm_store_si128(reinterpret_cast<__m128i*>(vt.m_max.c), s.cmax);
		}

		alignas(16) uint32_t pmin[4], pmax[4];
		_mm_store_si128(reinterpret_cast<__m128i*>(pmin), s.pmin);
		_mm_store_si128(reinterpret_cast<__m128i*>(pmax), s.pmax);
		const float ofx = static_cast<float>(vt.m_xy_offset[0]);
		const float ofy = static_cast<float>(vt.m_xy_offset[1]);
		// Subtracting as floats lets a vertex left of the offset come out negative instead of
		// wrapping. X = 33280 with OFX = 32768 gives 512 / 16 = 32 pixels.
		vt.m_min.p[0] = (static_cast<float>(pmin[0]) - ofx) * (1.0f / 16);
		vt.m_min.p[1] = (static_cast<float>(pmin[1]) - ofy) * (1.0f / 16);
		vt.m_min.p[2] = static_cast<float>(pmin[2]);
		vt.m_min.p[3] = static_cast<float>(pmin[3]);
		vt.m_max.p[0] = (static_cast<float>(pmax[0]) - ofx) * (1.0f / 16);
		vt.m_max.p[1] = (static_cast<float>(pmax[1]) - ofy) * (1.0f / 16);
		vt.m_max.p[2] = static_cast<float>(pmax[2]);
		vt.m_max.p[3] = static_cast<float>(pmax[3]);

		if constexpr (tme)
		{
			_mm_store_ps(vt.m_min.t, s.tmin);
			_mm_store_ps(vt.m_max.t, s.tmax);
		}
		else
		{
			_mm_store_ps(vt.m_min.t, _mm_setzero_ps());
			_mm_store_ps(vt.m_max.t, _mm_setzero_ps());
		}

		// Bit i stands for texture lane i; the mask stays 0 for UV and untextured draws.
		vt.m_nan = static_cast<uint32_t>(_mm_movemask_ps(s.nan));
	}

	// Table index: colour x 32 + FST x 16 + TME x 8 + IIP x 4 + class. Flags that make no difference
	// are dropped so that equal combinations share one routine: FST without TME, IIP for points and
	// sprites or without colour.
	template <size_t I>
	constexpr GSVertexTrace::ScanFn ScanFor()
	{
		constexpr uint32_t cls = I & 3;
		constexpr bool tme = (I >> 3) & 1;
		constexpr bool fst = tme && ((I >> 4) & 1);
		constexpr bool color = (I >> 5) & 1;
		constexpr bool iip = color && ((I >> 2) & 1) && cls != GS_POINT_CLASS && cls != GS_SPRITE_CLASS;
		return &ScanT<cls, iip, tme, fst, color>;
	}

	template <size_t... I>
	constexpr std::array<GSVertexTrace::ScanFn, 64> MakeScanTable(std::index_sequence<I...>)
	{
		return {{ScanFor<I>()...}};
	}

	// Filled at compile time. The bit layout of the index must match the one Update assembles.
	constexpr std::array<GSVertexTrace::ScanFn, 64> s_scan_table = MakeScanTable(std::make_index_sequence<64>());

	// Equal combinations share one routine (a combination that stops sharing does not compile).
	constexpr bool SharesRoutines()
	{
		for (uint32_t cls = 0; cls < 4; cls++)
		{
			// The first pair differs only in FST without TME, the second only in IIP without
			// colour.
			if (s_scan_table[32 | 16 | 4 | cls] != s_scan_table[32 | 4 | cls] || s_scan_table[8 | 4 | cls] != s_scan_table[8 | cls])
				return false;
		}
		return s_scan_table[32 | 4 | GS_SPRITE_CLASS] == s_scan_table[32 | GS_SPRITE_CLASS];
	}
	static_assert(SharesRoutines());

	uint32_t EqualLanes(const int32_t* a, const int32_t* b, uint32_t bits_per_lane)
	{
		uint32_t mask = 0;
		for (uint32_t i = 0; i < 4; i++)
		{
			if (a[i] == b[i])
				mask |= ((1u << bits_per_lane) - 1) << (i * bits_per_lane);
		}
		return mask;
	}

	// A lane holding NaN never counts as equal. The aligned loads rely on the alignas(16) of the
	// Bound arrays.
	uint32_t EqualLanes(const float* a, const float* b)
	{
		return static_cast<uint32_t>(_mm_movemask_ps(_mm_cmpeq_ps(_mm_load_ps(a), _mm_load_ps(b))));
	}
} // namespace

GSVertexTrace::GSVertexTrace(const GSVertexTraceOwner* owner)
	: m_state(owner)
{
	for (size_t i = 0; i < s_scan_table.size(); i++)
		m_scan[i] = s_scan_table[i];
}

float GSVertexTrace::FastLog2(float x)
{
	// Splits x into an exponent and a mantissa m in [1, 2), and approximates log2(m) with a
	// polynomial that is 0 at m = 1, so powers of two are exact: 8 gives 3. For 1.5 the result is
	// about 0.585. The sign bit is ignored, and zero gives -127.
	const uint32_t bits = std::bit_cast<uint32_t>(x);
	const float e = static_cast<float>(static_cast<int32_t>((bits >> 23) & 0xFF) - 127);
	const float m = std::bit_cast<float>((bits & 0x007FFFFF) | 0x3F800000);
	return e + (m - 1.0f) * ((0.204446f * m - 1.0491306f) * m + 2.2833028f);
}

void GSVertexTrace::Update(const GSVertex* vertices, const uint16_t* indices, uint32_t vertex_count,
	uint32_t index_count, GSPrimClass prim_class)
{
	if (index_count == 0)
		return;

	// Stored ahead of the class check, so a draw of the reserved type changes the class and leaves
	// the bounds alone.
	m_prim_class = prim_class;

	// Only the four drawable classes have scan routines; the reserved type is never scanned.
	if (prim_class > GS_SPRITE_CLASS)
		return;

	const GIFRegPRIM& PRIM = m_state->GetTracePRIM();
	const GSDrawingContext& ctx = m_state->GetTraceContext();

	// A decal texture that supplies its own alpha replaces the vertex colour entirely, so the scan
	// can skip it.
	const bool color = !(PRIM.TME && ctx.TEX0.TFX == TFX_DECAL && ctx.TEX0.TCC);
	m_tex_scale[0] = static_cast<float>(1u << ctx.TEX0.TW);
	m_tex_scale[1] = static_cast<float>(1u << ctx.TEX0.TH);
	m_xy_offset[0] = static_cast<int32_t>(ctx.XYOFFSET.OFX);
	m_xy_offset[1] = static_cast<int32_t>(ctx.XYOFFSET.OFY);

	const uint32_t index = (color ? 32 : 0) | (PRIM.FST ? 16 : 0) | (PRIM.TME ? 8 : 0) | (PRIM.IIP ? 4 : 0) | prim_class;
	m_scan[index](*this, vertices, indices, index_count);

	// Without FST, lane 2 is the smallest q, or FLT_MAX if every q was NaN. The flag keeps later
	// draws from repeating the message.
	if (!PRIM.FST && !m_overflow_reported && static_cast<double>(m_min.t[2]) > 1e30)
	{
		Console::Warning("Vertex Trace: float overflow detected ! min %e max %e", static_cast<double>(m_min.t[2]),
			static_cast<double>(m_max.t[2]));
		m_overflow_reported = true;
	}

	// Coverage alpha without blending writes 128 on the edges.
	if (PRIM.AA1 && !PRIM.ABE && (prim_class == GS_LINE_CLASS || prim_class == GS_TRIANGLE_CLASS))
	{
		// Has to precede the m_eq computation, so that alpha is seen as constant.
		m_min.c[3] = 128;
		m_max.c[3] = 128;
	}

	// Colour fills bits 0 to 15, four per channel; position fills 16 to 19 and texture 20 to 23.
	m_eq = EqualLanes(m_min.c, m_max.c, 4) | (EqualLanes(m_min.p, m_max.p) << 16) |
		   (EqualLanes(m_min.t, m_max.t) << 20);
	m_alpha.valid = false;

	// Equal float depths may still differ in the low bits of the 32-bit Z; a GEQUAL/GREATER test
	// needs the exact answer.
	if (ctx.TEST.ZTE && (ctx.TEST.ZTST == ZTST_GEQUAL || ctx.TEST.ZTST == ZTST_GREATER) && (m_eq & EQ_Z))
	{
		// A sprite takes its depth from the second corner, hence vertices 1, 3, 5. The walk covers
		// the vertex array, not the index list.
		const uint32_t first = prim_class == GS_SPRITE_CLASS ? 1 : 0;
		const uint32_t step = prim_class == GS_SPRITE_CLASS ? 2 : 1;
		if (first < vertex_count)
		{
			const uint32_t z0 = vertices[first].Z;
			uint32_t z = z0;
			if (z0 & 1)
			{
				for (uint32_t i = first + step; i < vertex_count; i += step)
					z &= vertices[i].Z;
			}
			else
			{
				for (uint32_t i = first + step; i < vertex_count; i += step)
					z |= vertices[i].Z;
			}
			if (z != z0)
				m_eq &= ~EQ_Z;
		}
	}

	// An untextured draw leaves m_filter and m_lod as the last textured draw set them.
	if (!PRIM.TME)
		return;

	const GIFRegTEX1& TEX1 = ctx.TEX1;
	m_filter.mmag = static_cast<uint32_t>(TEX1.MMAG);
	// The minification modes that sample linearly within a level are 1, 4 and 5; mode 3 gives 0.
	m_filter.mmin = (TEX1.MMIN == 1 || TEX1.MMIN >= 4) ? 1 : 0;

	if (TEX1.MXL == 0)
	{
		// With no further mip levels the minification filter plays no part, and m_lod is not
		// written.
		m_filter.linear = m_filter.mmag;
	}
	else
	{
		const float K = static_cast<float>(static_cast<int32_t>(TEX1.K)) / 16.0f;
		if (TEX1.LCM || PRIM.FST)
		{
			m_lod[0] = K;
			m_lod[1] = K;
		}
		else
		{
			const float L = static_cast<float>(1u << TEX1.L);
			// The largest q gives the smallest level. With K = 0, L = 1 and q from 0.25 to 1, the
			// range is 0 to 2.
			m_lod[0] = K - L * FastLog2(m_max.t[2]);
			m_lod[1] = K - L * FastLog2(m_min.t[2]);
			// FastLog2 drops the sign, so negative q values reverse the order: -8 to -2 gives K -
			// L first and K - 3L second.
			if (m_lod[0] > m_lod[1])
				std::swap(m_lod[0], m_lod[1]);
		}

		// Levels up to 0 magnify and levels above 0 minify. A range that spans both counts as
		// linear if either filter is.
		if (m_lod[1] <= 0.0f)
			m_filter.linear = m_filter.mmag;
		else if (m_lod[0] > 0.0f)
			m_filter.linear = m_filter.mmin;
		else
			m_filter.linear = m_filter.mmag | m_filter.mmin;
	}

	switch (m_state->GetTraceFilterOption())
	{
		case 0:
			m_filter.opt_linear = 0;
			break;
		case 1:
			m_filter.opt_linear = 1;
			break;
		case 3:
			// Sprites keep the filter the registers ask for; the other classes are forced to
			// linear.
			m_filter.opt_linear = prim_class == GS_SPRITE_CLASS ? m_filter.linear : 1;
			break;
		default:
			m_filter.opt_linear = m_filter.linear;
			break;
	}
}
