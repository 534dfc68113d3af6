// The hardware renderer: a texture shuffle redrawn as one quad. The game draws a 32-bit buffer
// through a 16-bit frame format in many small primitives; they are replaced by one quad over the
// same area in the units of the 32-bit target, with the draw, texture and scissor rectangles snapped
// to the 8-pixel half groups of a 16-bit shuffle and halved in width or height.

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "core/GS/GSLocalMemory.h"

#include <algorithm>
#include <cmath>

namespace
{
// Snaps a float rectangle of a shuffle to whole pixels on the 8-pixel half groups.
GSRect SnapShuffleRect(const GSRectF& r, int32_t kind)
{
	// A shuffle of kind 8 narrower than one half group is not snapped. Both corners are floored
	// and the far edges get one extra pixel, so 3.0 to 5.5 becomes 3 to 6 and the result is at
	// least one pixel wide.
	if (kind == 8 && r.right - r.left < 8.0f)
	{
		return GSRect{static_cast<int32_t>(std::floor(r.left)), static_cast<int32_t>(std::floor(r.top)),
			static_cast<int32_t>(std::floor(r.right)) + 1, static_cast<int32_t>(std::floor(r.bottom)) + 1};
	}

	// Nearest multiple of 8, halves to the even one (the default rounding mode).
	auto near8 = [](float f) { return static_cast<int32_t>(std::nearbyint(f / 8.0f)) * 8; };
	GSRect o;
	// With ties going to the even multiple, 12 gives 16 and 20 gives 16 as well, so two edges
	// eight pixels apart can land on the same value.
	o.left = near8(r.left);
	o.right = near8(r.right);
	const int32_t ny0 = near8(r.top);
	const int32_t ny1 = near8(r.bottom);
	// Vertical edges keep their pixel row. Only the fraction is dropped, towards the nearest
	// multiple of 8: 10.5 becomes 8 + 2 = 10, while 13.5 becomes 16 - 2 = 14.
	o.top = ny0 + static_cast<int32_t>(r.top - static_cast<float>(ny0));
	o.bottom = ny1 + static_cast<int32_t>(r.bottom - static_cast<float>(ny1));

	const int32_t d = o.right - o.left;
	// For a positive width, a clear bit 3 means a whole number of 16-pixel groups, so moving both
	// edges aligns the rectangle without changing its size: 8 to 40 becomes 0 to 32.
	if (d < 8 || !(d & 8))
	{
		if (o.left & 8)
		{
			o.left -= 8;
			o.right -= 8;
		}
		else if (o.right & 8)
		{
			o.left |= 8;
			o.right += 8;
		}
	}
	else
	{
		// An odd number of half groups cannot be aligned by moving it, so it grows outwards to
		// full 16-pixel groups: 8 to 16 becomes 0 to 16, and 0 to 24 becomes 0 to 32.
		o.left &= ~15;
		o.right = (o.right + 15) & ~15;
	}
	return o;
}

int32_t ShufflePageWidth(uint32_t psm)
{
	return GSLocalMemory::s_psmInfo[psm & 63].pageSize[0];
}
} // namespace

// Compares sizes only, so a draw that straddles a page border still passes when it is no larger
// than a page. It reads m_draw_rect, which ConvertShuffleToQuad has to set to the snapped
// rectangle before calling it.
bool GSRendererHW::DrawFitsInOnePage() const
{
	const GSLocalMemory::PSMInfo& info = GSLocalMemory::s_psmInfo[m_working_regs.FRAME.PSM & 63];
	return m_draw_rect.Width() <= info.pageSize[0] && m_draw_rect.Height() <= info.pageSize[1];
}

// The two flags passed on select the output: sprites or triangles, then fixed-point U and V or
// normalised S, T and Q. They must match what the draw already uses, because primitive type and
// coordinate mode are not changed here.
void GSRendererHW::ConvertShuffleSpritesUV(const GSTextureCache::Target* rt, const GSTextureCache::Source* src)
{
	ConvertShuffleToQuad(rt, src, false, true);
}

void GSRendererHW::ConvertShuffleSpritesSTQ(const GSTextureCache::Target* rt, const GSTextureCache::Source* src)
{
	ConvertShuffleToQuad(rt, src, false, false);
}

void GSRendererHW::ConvertShuffleQuadsUV(const GSTextureCache::Target* rt, const GSTextureCache::Source* src)
{
	ConvertShuffleToQuad(rt, src, true, true);
}

void GSRendererHW::ConvertShuffleQuadsSTQ(const GSTextureCache::Target* rt, const GSTextureCache::Source* src)
{
	ConvertShuffleToQuad(rt, src, true, false);
}

// Works in three steps: snap the traced bounds and the scissor, halve them along the axis that the
// target and source layouts suggest, then write the result back to the vertex trace, scissor,
// vertices and indices, which must all agree.
void GSRendererHW::ConvertShuffleToQuad(const GSTextureCache::Target* rt, const GSTextureCache::Source* src,
	bool triangles, bool fst)
{
	// Requiring one whole primitive also guarantees that the index used below to pick the template
	// vertex exists.
	if (!rt || m_index_buffer->tail < (triangles ? 3u : 2u))
		return;

	GSDrawingContext& ctx = *m_context;
	const WorkingRegs& Wr = m_working_regs;
	const int32_t kind = m_shuffle_kind;

	GSRect R = SnapShuffleRect(GSRectF{m_vt.m_min.p[0], m_vt.m_min.p[1], m_vt.m_max.p[0], m_vt.m_max.p[1]}, kind);
	m_draw_rect = R;
	GSRect T = SnapShuffleRect(GSRectF{m_vt.m_min.t[0], m_vt.m_min.t[1], m_vt.m_max.t[0], m_vt.m_max.t[1]}, kind);
	GSRect S = SnapShuffleRect(GSRectF{static_cast<float>(ctx.scissor.ex[0]), static_cast<float>(ctx.scissor.ex[1]),
								   static_cast<float>(ctx.scissor.ex[2]), static_cast<float>(ctx.scissor.ex[3])},
		kind);

	// A non-null value implies that src is non-null too, which the later reads of
	// src->m_from_target_TEX0 rely on.
	const GSTextureCache::Target* from = (src && src->m_from_target) ? src->m_from_target : nullptr;

	// The texture rectangle can keep its size while the draw and scissor shrink. Both lambdas also
	// keep m_draw_rect in step with R.
	auto halve_x = [&](bool with_texture) {
		R.left /= 2;
		R.right /= 2;
		S.left /= 2;
		S.right /= 2;
		if (with_texture)
		{
			T.left /= 2;
			T.right /= 2;
		}
		m_draw_rect.left = R.left;
		m_draw_rect.right = R.right;
	};
	auto halve_y = [&](bool with_texture) {
		// A source twice as wide as the frame: the shuffle reads two rows of it per row it draws.
		if (with_texture && from && Wr.TEX0.TBW == Wr.FRAME.FBW && from->m_TEX0.TBW == 2 * Wr.TEX0.TBW &&
			static_cast<int32_t>(Wr.TEX0.TBW) * 64 == R.right && R.bottom / 2 > from->m_valid.bottom)
		{
			// Doubling x and quartering y still halves the area: a 512 by 448 draw becomes 1024 by
			// 112, the same 114688 pixels as 512 by 224.
			for (GSRect* r : {&R, &S, &T})
			{
				r->left *= 2;
				r->right *= 2;
				r->top /= 4;
				r->bottom /= 4;
			}
			m_draw_rect = R;
			return;
		}
		R.top /= 2;
		R.bottom /= 2;
		S.top /= 2;
		S.bottom /= 2;
		if (with_texture)
		{
			T.top /= 2;
			T.bottom /= 2;
		}
		m_draw_rect.top = R.top;
		m_draw_rect.bottom = R.bottom;
	};

	// With a nonzero split count the rectangles stay snapped but are not halved.
	if (m_split_shuffle_pages == 0)
	{
		const GSRect& valid = rt->m_valid;
		// The texture rectangle is halved along with the draw only while the shuffle flag is
		// clear.
		const bool a = !m_shuffle_flag;
		switch (kind)
		{
			case 9:
				// Kind 9 drops the snapped rectangles and covers the whole target from the whole
				// source. The snapped scissor stays in force, and without a source the texture
				// rectangle equals the draw.
				R = GSRect{0, 0, rt->m_unscaled_size.width, rt->m_unscaled_size.height};
				T = src ? GSRect{0, 0, src->m_unscaled_size.width, src->m_unscaled_size.height} : R;
				m_draw_rect = R;
				break;

			case 6:
			case 7:
				// A frame twice as wide as the target holds two 16-bit columns per target column,
				// so x is halved; otherwise the extra size is taken to be in the height.
				if (Wr.FRAME.FBW == 2 * rt->m_TEX0.TBW)
					halve_x(false);
				else
					halve_y(false);
				break;

			case 1:
			case 2:
			case 3:
			case 4:
			case 5:
				// FBP counts pages and TBP0 counts blocks, 32 to a page, hence the factor.
				if (Wr.TEX0.TBP0 == Wr.FRAME.FBP * 32)
				{
					// The shuffle reads its own frame.
					if ((R.right - R.left) / ShufflePageWidth(Wr.FRAME.PSM) == 1)
						halve_y(a);
					else if (R.bottom <= valid.bottom &&
							 (R.right > static_cast<int32_t>(Wr.FRAME.FBW) * 64 || rt->m_TEX0.TBW < Wr.FRAME.FBW))
						halve_x(a);
					else
						halve_y(a);
					break;
				}
				else
				{
					const bool L = from != nullptr;
					// W marks a source whose recorded buffer width is less than half of what its
					// target really holds; the valid width is then used for w instead.
					const bool W = L && static_cast<int32_t>(src->m_from_target_TEX0.TBW) * 64 < from->m_valid.right / 2;
					// The minimum of 1 keeps the modulo below from dividing by zero when the draw
					// ends left of x = 64.
					const int32_t P = std::max(R.right / 64, 1);
					const bool below = R.bottom > valid.bottom;
					const bool right = R.right > valid.right;
					// Leaving the valid area on exactly one axis sets F. If it leaves on both or
					// neither, F needs a draw that fits in a page and is at least 33 rows high.
					const bool F = (below != right) ? true : (DrawFitsInOnePage() && R.bottom - R.top >= 33);
					if (!W && !F && (static_cast<int32_t>(rt->m_TEX0.TBW) % P) != 0)
						break;

					// e is the rightmost extent the texture can supply, bounded by its width, the
					// draw and the clamp mode. Region repeat computes (u & MINU) | MAXU, so its
					// largest coordinate is MINU | MAXU: 0xFF with 0x100 gives 511.
					int32_t e = std::min(1 << Wr.TEX0.TW, R.right);
					const GIFRegCLAMP& C = ctx.CLAMP;
					if (C.WMS == CLAMP_REGION_REPEAT)
						e = std::min<int32_t>(e, static_cast<int32_t>((C.MINU | C.MAXU) & 0x3FF));
					else if (C.WMS == CLAMP_REGION_CLAMP)
						e = static_cast<int32_t>(std::min<uint32_t>(static_cast<uint32_t>(e), static_cast<uint32_t>(C.MAXU)));

					// The next draw reads this buffer as 32-bit.
					const GSDrawingContext& next = m_env.CTXT[m_env.PRIM.CTXT & 1];
					// Rounds up, so a width of 5 gives 3. A width of 1 gives 1 again, which says
					// nothing about the axis, hence its exclusion below.
					const uint32_t half_fbw = (Wr.FRAME.FBW + 1) / 2;
					if (m_env.PRIM.TME && next.TEX0.TBP0 == Wr.FRAME.FBP * 32 &&
						GSLocalMemory::s_psmInfo[next.TEX0.PSM & 63].bpp == 32 && next.TEX0.TBW >= half_fbw)
					{
						if (Wr.FRAME.FBW != 1 && next.TEX0.TBW == half_fbw && e >= static_cast<int32_t>(Wr.FRAME.FBW) * 64)
							halve_x(a);
						else if (F && R.right >= 2 * valid.right)
							halve_x(a);
						else
							halve_y(a);
						break;
					}

					const int32_t w = W ? from->m_valid.right :
										  (L ? static_cast<int32_t>(src->m_from_target_TEX0.TBW) * 64 : e);
					const uint32_t src_tbw = L ? static_cast<uint32_t>(src->m_from_target_TEX0.TBW) :
												 (src ? static_cast<uint32_t>(src->m_TEX0.TBW) : Wr.TEX0.TBW);
					// With w = 640, a TBW of 10 gives 640 < 1280 and halves y. A TBW of 20 fails
					// that test, and a source width of 10 then differs from 20, so x is halved.
					if (static_cast<int32_t>(Wr.TEX0.TBW) * 64 < 2 * w)
						halve_y(a);
					else if (src_tbw != Wr.TEX0.TBW)
						halve_x(a);
					else
						halve_y(a);
				}
				break;

			default:
				break;
		}
	}

	// The new quad over the reshaped rectangles.
	m_vt.m_min.p[0] = static_cast<float>(R.left);
	m_vt.m_min.p[1] = static_cast<float>(R.top);
	m_vt.m_max.p[0] = static_cast<float>(R.right);
	m_vt.m_max.p[1] = static_cast<float>(R.bottom);
	m_vt.m_min.t[0] = static_cast<float>(T.left);
	m_vt.m_min.t[1] = static_cast<float>(T.top);
	m_vt.m_max.t[0] = static_cast<float>(T.right);
	m_vt.m_max.t[1] = static_cast<float>(T.bottom);
	ctx.scissor.ex[0] = S.left;
	ctx.scissor.ex[1] = S.top;
	ctx.scissor.ex[2] = S.right;
	ctx.scissor.ex[3] = S.bottom;

	GSVertex* v = m_vertex_queue->buffer;
	uint16_t* idx = m_index_buffer->buffer;
	// Copied by value because the slots it may come from are overwritten below. Colour, depth and
	// fog of the whole quad come from this last vertex of the first primitive.
	const GSVertex tmpl = v[idx[triangles ? 2 : 1]];

	float tx0 = static_cast<float>(T.left);
	float ty0 = static_cast<float>(T.top);
	float tx1 = static_cast<float>(T.right);
	float ty1 = static_cast<float>(T.bottom);
	if (m_vt.m_filter.linear)
	{
		// Half a target pixel in texture units, 0.25 at scale 2. Both corners move by the same
		// amount, so the sampled size does not change.
		const float half = 0.5f / (rt->m_scale > 0.0f ? rt->m_scale : 1.0f);
		tx0 += half;
		ty0 += half;
		tx1 += half;
		ty1 += half;
	}

	const int32_t ofx = static_cast<int32_t>(ctx.XYOFFSET.OFX);
	const int32_t ofy = static_cast<int32_t>(ctx.XYOFFSET.OFY);
	const float tw = static_cast<float>(1 << Wr.TEX0.TW);
	const float th = static_cast<float>(1 << Wr.TEX0.TH);
	auto make = [&](int32_t x, int32_t y, float s, float t) {
		GSVertex o = tmpl;
		// Positions are fixed point with four fraction bits and include the drawing offset: x =
		// 320 is stored as 5120 + OFX.
		o.X = static_cast<uint16_t>(x * 16 + ofx);
		o.Y = static_cast<uint16_t>(y * 16 + ofy);
		if (fst)
		{
			o.U = static_cast<uint16_t>(static_cast<int32_t>(s * 16.0f));
			o.V = static_cast<uint16_t>(static_cast<int32_t>(t * 16.0f));
		}
		else
		{
			// Q is 1, so the division by Q during sampling leaves S and T as they are.
			o.S = s / tw;
			o.T = t / th;
			o.Q = 1.0f;
		}
		return o;
	};

	uint32_t vertices;
	if (!triangles)
	{
		v[0] = make(R.left, R.top, tx0, ty0);
		v[1] = make(R.right, R.bottom, tx1, ty1);
		idx[0] = 0;
		idx[1] = 1;
		vertices = 2;
		m_index_buffer->tail = 2;
	}
	else
	{
		v[0] = make(R.left, R.top, tx0, ty0);
		v[1] = make(R.right, R.top, tx1, ty0);
		v[2] = make(R.left, R.bottom, tx0, ty1);
		v[3] = make(R.right, R.bottom, tx1, ty1);
		// The two triangles share the edge between vertices 1 and 2, the top right and bottom left
		// corners.
		static constexpr uint16_t quad[6] = {0, 1, 2, 1, 2, 3};
		std::copy(std::begin(quad), std::end(quad), idx);
		vertices = 4;
		m_index_buffer->tail = 6;
	}
	m_vertex_queue->head = vertices;
	m_vertex_queue->tail = vertices;
	m_vertex_queue->next = vertices;
}
