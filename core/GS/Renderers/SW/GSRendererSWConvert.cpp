// The software renderer's vertex conversion (GS vertices to rasterizer vertices) and the fix-up of
// perspective texture coordinates that the rasterizer's fixed-point range cannot hold.

#include "core/GS/Renderers/SW/GSRendererSW.h"

#include "core/GS/GSLocalMemory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace isa_native
{
	namespace
	{
		// Chosen per draw by InitConvertVertexTable: no texturing gives Plain, fixed-point
		// coordinates give UV, and otherwise the q_div flag picks STDiv over ST.
		enum class TexForm
		{
			Plain, // no texture
			ST, // s, t scaled to 16.16 texels, q kept for the per-pixel division
			STDiv, // s / q, t / q scaled to 16.16 texels
			UV, // fixed-point texel coordinates
		};

		// Both parameters are compile-time constants, so each instantiation keeps only its own
		// branches. Depth and fog swap places between the two layouts: a sprite has float depth
		// and fog in o.p and integer depth in o.t.u[3], while the other classes have double depth
		// in o.p and fog in o.t.f[3].
		template <bool sprite, TexForm form>
		void ConvertVertices(const GSDrawingContext& ctx, GSVertexSW* dst, const GSVertex* src, int count)
		{
			const int32_t ofx = static_cast<int32_t>(ctx.XYOFFSET.OFX);
			const int32_t ofy = static_cast<int32_t>(ctx.XYOFFSET.OFY);
			// With TW = 8 the factor is 65536 * 256, so S = 0.5 becomes 8388608, which is texel
			// 128 in 16.16.
			const float sx = 65536.0f * static_cast<float>(1u << ctx.TEX0.TW);
			const float sy = 65536.0f * static_cast<float>(1u << ctx.TEX0.TH);
			const uint32_t zfmt = GSLocalMemory::s_psmInfo[ctx.ZBUF.PSM].formatClass;
			// Largest depth the Z format can store: class 0 gives 0xFFFFFFFF, class 1 gives
			// 0xFFFFFF and class 2 gives 0xFFFF.
			const uint32_t zmax = 0xFFFFFFFFu >> (8 * zfmt);

			for (int k = 0; k < count; k++)
			{
				const GSVertex& v = src[k];
				GSVertexSW& o = dst[k];

				// A channel of 255 becomes 32640, which still fits a signed 16-bit value.
				o.c.f[0] = static_cast<float>(static_cast<int32_t>(v.R) << 7);
				o.c.f[1] = static_cast<float>(static_cast<int32_t>(v.G) << 7);
				o.c.f[2] = static_cast<float>(static_cast<int32_t>(v.B) << 7);
				o.c.f[3] = static_cast<float>(static_cast<int32_t>(v.A) << 7);

				// Positions count sixteenths of a pixel. The subtraction is signed, so a vertex
				// left of the offset comes out negative; a difference of 8 gives 0.5.
				o.p.f[0] = static_cast<float>(static_cast<int32_t>(v.X) - ofx) * 0.0625f;
				o.p.f[1] = static_cast<float>(static_cast<int32_t>(v.Y) - ofy) * 0.0625f;

				if constexpr (sprite)
				{
					o.p.f[2] = static_cast<float>(static_cast<int32_t>(v.Z));
					o.p.f[3] = static_cast<float>(v.FOG) * 128.0f;
				}
				else
				{
					// A double holds every 32-bit depth exactly, which a float cannot. It fills
					// the space of f[2] and f[3], so fog has to travel in o.t.f[3].
					o.p.d[1] = static_cast<double>(v.Z);
				}

				switch (form)
				{
					case TexForm::Plain:
						o.t.f[0] = 0.0f;
						o.t.f[1] = 0.0f;
						o.t.f[2] = 0.0f;
						break;
					case TexForm::ST:
						o.t.f[0] = v.S * sx;
						o.t.f[1] = v.T * sy;
						o.t.f[2] = v.Q;
						break;
					case TexForm::STDiv:
					{
						// A sprite takes the Q of its second vertex for both of its vertices.
						float q = v.Q;
						// Pairs are counted from the end of the run. With count = 4, k = 0 and k =
						// 2 look ahead to the Q of vertices 1 and 3, while k = 1 and k = 3 use
						// their own.
						if (sprite && ((count - k) & 1) == 0 && k + 1 < count)
							q = src[k + 1].Q;
						o.t.f[0] = v.S / q * sx;
						o.t.f[1] = v.T / q * sy;
						o.t.f[2] = q;
						break;
					}
					case TexForm::UV:
						// U counts sixteenths of a texel, so 4096 brings it to 16.16: U = 24 (1.5
						// texels) becomes 98304.
						o.t.f[0] = static_cast<float>(static_cast<int32_t>(v.U) * 4096);
						o.t.f[1] = static_cast<float>(static_cast<int32_t>(v.V) * 4096);
						o.t.f[2] = 0.0f;
						break;
				}

				if constexpr (sprite)
				{
					// The clamp keeps a depth too large for the Z format at the format's maximum
					// instead of letting its upper bits be cut off.
					o.t.u[3] = std::min(v.Z, zmax);
				}
				else
				{
					o.t.f[3] = static_cast<float>(static_cast<int32_t>(v.FOG << 7));
				}
			}
		}
	} // namespace

	void GSRendererSW::ConvertVertexPlain(const GSDrawingContext& ctx, GSVertexSW* dst, const GSVertex* src, int count)
	{
		ConvertVertices<false, TexForm::Plain>(ctx, dst, src, count);
	}

	void GSRendererSW::ConvertVertexST(const GSDrawingContext& ctx, GSVertexSW* dst, const GSVertex* src, int count)
	{
		ConvertVertices<false, TexForm::ST>(ctx, dst, src, count);
	}

	void GSRendererSW::ConvertVertexSTDiv(const GSDrawingContext& ctx, GSVertexSW* dst, const GSVertex* src, int count)
	{
		ConvertVertices<false, TexForm::STDiv>(ctx, dst, src, count);
	}

	void GSRendererSW::ConvertVertexUV(const GSDrawingContext& ctx, GSVertexSW* dst, const GSVertex* src, int count)
	{
		ConvertVertices<false, TexForm::UV>(ctx, dst, src, count);
	}

	void GSRendererSW::ConvertSpritePlain(const GSDrawingContext& ctx, GSVertexSW* dst, const GSVertex* src, int count)
	{
		ConvertVertices<true, TexForm::Plain>(ctx, dst, src, count);
	}

	void GSRendererSW::ConvertSpriteST(const GSDrawingContext& ctx, GSVertexSW* dst, const GSVertex* src, int count)
	{
		ConvertVertices<true, TexForm::ST>(ctx, dst, src, count);
	}

	void GSRendererSW::ConvertSpriteSTDiv(const GSDrawingContext& ctx, GSVertexSW* dst, const GSVertex* src, int count)
	{
		ConvertVertices<true, TexForm::STDiv>(ctx, dst, src, count);
	}

	void GSRendererSW::ConvertSpriteUV(const GSDrawingContext& ctx, GSVertexSW* dst, const GSVertex* src, int count)
	{
		ConvertVertices<true, TexForm::UV>(ctx, dst, src, count);
	}

	// Fills all 32 entries, so a lookup with any flag combination finds a converter.
	void GSRendererSW::InitConvertVertexTable()
	{
		for (uint32_t prim_class = 0; prim_class < 4; prim_class++)
		{
			const bool sprite = prim_class == GS_SPRITE_CLASS;
			for (uint32_t tme = 0; tme < 2; tme++)
			{
				for (uint32_t fst = 0; fst < 2; fst++)
				{
					for (uint32_t q_div = 0; q_div < 2; q_div++)
					{
						ConvertVertexFn fn;
						// The order of the tests matters: without texturing fst and q_div are
						// ignored, and fst wins over q_div.
						if (!tme)
							fn = sprite ? &ConvertSpritePlain : &ConvertVertexPlain;
						else if (fst)
							fn = sprite ? &ConvertSpriteUV : &ConvertVertexUV;
						else if (q_div)
							fn = sprite ? &ConvertSpriteSTDiv : &ConvertVertexSTDiv;
						else
							fn = sprite ? &ConvertSpriteST : &ConvertVertexST;
						// Any lookup must pack its index the same way. Class 2 with tme = 1, fst =
						// 0 and q_div = 1 lands at 16 + 4 + 0 + 1 = 21.
						s_convert_vertex_table[prim_class * 8 + tme * 4 + fst * 2 + q_div] = fn;
					}
				}
			}
		}
	}

	// --- Texture-coordinate range fix-up -------------------------------------------------------------

	namespace
	{
		// The rasterizer interpolates texel coordinates in a fixed-point range of +-32766 texels.
		constexpr float TEXEL_RANGE_LIMIT = 32766.0f;
	} // namespace

	// Rewrites the queued vertices and indices in place of the originals, one primitive at a time.
	// An offending axis becomes constant over its whole primitive. Nothing is changed unless the
	// vertex trace reports a NaN or an out-of-range coordinate on a clamped axis.
	template <uint32_t prim_class>
	static void FixTexCoordRange(GSState& state)
	{
		constexpr int n = (prim_class == GS_POINT_CLASS) ? 1 :
						  (prim_class == GS_LINE_CLASS)  ? 2 :
						  (prim_class == GS_TRIANGLE_CLASS) ? 3 :
															  2;
		constexpr bool sprite = prim_class == GS_SPRITE_CLASS;

		const GIFRegPRIM& PRIM = *state.m_prim;
		if (!PRIM.TME || PRIM.FST)
			return;

		const GSDrawingContext& ctx = *state.m_context;
		const float size[2] = {static_cast<float>(1u << ctx.TEX0.TW), static_cast<float>(1u << ctx.TEX0.TH)};
		// The same limit in S and T units: for a 256-texel axis it is 32766 / 256, about 127.99.
		const float limit[2] = {TEXEL_RANGE_LIMIT / size[0], TEXEL_RANGE_LIMIT / size[1]};
		const bool clamps[2] = {ctx.CLAMP.WMS == 1 || ctx.CLAMP.WMS == 2, ctx.CLAMP.WMT == 1 || ctx.CLAMP.WMT == 2};

		GSVertexTrace& vt = state.m_vt;
		bool needed = vt.m_nan != 0;
		for (int axis = 0; axis < 2 && !needed; axis++)
		{
			needed = clamps[axis] && (vt.m_min.t[axis] <= -TEXEL_RANGE_LIMIT || vt.m_max.t[axis] >= TEXEL_RANGE_LIMIT);
		}
		if (!needed)
			return;

		// The result is a plain list with one vertex per index; beyond 65536 indices its 16-bit
		// indices could not address it, so such a draw keeps its coordinates.
		const uint32_t index_count = state.m_index_buffer->tail;
		if (index_count > 0x10000)
			return;
		// The buffer pointers are fetched only after this loop, so growth cannot leave them stale.
		// A failed growth leaves the coordinates as they were.
		while (state.m_vertex_capacity < index_count)
		{
			if (!state.GrowVertexBuffer())
				return;
		}

		GSVertexQueue& queue = *state.m_vertex_queue;
		uint16_t* const indices = state.m_index_buffer->buffer;
		const GSVertex* const in = queue.buffer;
		// The output needs its own buffer because indices may share a vertex: fixing it in place
		// for one primitive would alter it for the next.
		GSVertex* const out = state.m_spare_vertex_queue.buffer;

		for (uint32_t i = 0; i + n <= index_count; i += n)
		{
			GSVertex v[n];
			for (int j = 0; j < n; j++)
				v[j] = in[indices[i + j]];

			float st[n][2];
			for (int j = 0; j < n; j++)
			{
				const float q = sprite ? v[1].Q : v[j].Q;
				st[j][0] = v[j].S / q;
				st[j][1] = v[j].T / q;
			}

			bool flagged[2] = {};
			float replacement[2] = {};
			for (int axis = 0; axis < 2; axis++)
			{
				bool nan = false, low = false, high = false;
				for (int j = 0; j < n; j++)
				{
					const float value = st[j][axis];
					// NaN needs its own flag, since both range comparisons below are false for it.
					nan |= std::isnan(value);
					low |= value <= -limit[axis];
					high |= value >= limit[axis];
				}
				flagged[axis] = nan || (clamps[axis] && (low || high));
				// On a clamped 256-texel axis, values of 130, 200 and 10 set only high, so all
				// three vertices get 127.99. A primitive that crosses both limits, or holds a NaN,
				// gets 0.
				replacement[axis] = (nan || (low && high)) ? 0.0f : (high ? limit[axis] : -limit[axis]);
			}

			// With both axes constant, Q no longer matters, and 1 keeps the later division well
			// defined. If only one axis is flagged, Q must stay, because the other axis still
			// divides by it.
			if (flagged[0] && flagged[1])
			{
				for (int j = 0; j < n; j++)
					v[j].Q = 1.0f;
			}

			for (int j = 0; j < n; j++)
			{
				// Read after the reset above, so S / Q gives back exactly the replacement when Q
				// is 1.
				const float q = sprite ? v[1].Q : v[j].Q;
				if (flagged[0])
					v[j].S = replacement[0] * q;
				if (flagged[1])
					v[j].T = replacement[1] * q;
				out[i + j] = v[j];
				// Overwriting is harmless here: this primitive's indices were already read, and
				// later ones lie further on.
				indices[i + j] = static_cast<uint16_t>(i + j);
			}
		}

		// The fixed list becomes the live queue and the old buffer the next spare, matching the
		// rewritten indices.
		std::swap(queue.buffer, state.m_spare_vertex_queue.buffer);
		queue.head = queue.tail = queue.next = index_count;

		// The trace's texel range over the new vertices.
		float tmin[4] = {INFINITY, INFINITY, INFINITY, INFINITY};
		float tmax[4] = {-INFINITY, -INFINITY, -INFINITY, -INFINITY};
		const GSVertex* const fixed = queue.buffer;
		for (uint32_t i = 0; i + n <= index_count; i += n)
		{
			for (int j = 0; j < n; j++)
			{
				const GSVertex& v = fixed[i + j];
				const bool own_q = prim_class == GS_POINT_CLASS || sprite;
				const float q = own_q ? v.Q : fixed[i + (n > 1 ? 1 : 0)].Q;
				const float t[4] = {v.S / q * size[0], v.T / q * size[1], v.Q, v.Q};
				for (int c = 0; c < 4; c++)
				{
					// The argument order matters: when t[c] is NaN the comparison is false and the
					// running bound is kept.
					tmin[c] = std::min(tmin[c], t[c]);
					tmax[c] = std::max(tmax[c], t[c]);
				}
			}
		}
		std::memcpy(vt.m_min.t, tmin, sizeof(tmin));
		std::memcpy(vt.m_max.t, tmax, sizeof(tmax));

		// Bits are cleared as well as set, because the rewrite can make an axis constant and the
		// earlier trace no longer describes these vertices.
		const uint32_t eq_bits[3] = {GSVertexTrace::EQ_S, GSVertexTrace::EQ_T, GSVertexTrace::EQ_Q};
		for (int c = 0; c < 3; c++)
		{
			if (tmin[c] == tmax[c])
				vt.m_eq |= eq_bits[c];
			else
				vt.m_eq &= ~eq_bits[c];
		}
	}

	void GSRendererSW::FixTexCoordRangePoint()
	{
		FixTexCoordRange<GS_POINT_CLASS>(*this);
	}

	void GSRendererSW::FixTexCoordRangeLine()
	{
		FixTexCoordRange<GS_LINE_CLASS>(*this);
	}

	void GSRendererSW::FixTexCoordRangeTriangle()
	{
		FixTexCoordRange<GS_TRIANGLE_CLASS>(*this);
	}

	void GSRendererSW::FixTexCoordRangeSprite()
	{
		FixTexCoordRange<GS_SPRITE_CLASS>(*this);
	}
} // namespace isa_native
