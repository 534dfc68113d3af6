// The hardware renderer: recognising draws that clear a buffer with one colour, and turning a
// series of page-wide clear bands into one clear of the whole area.

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include <algorithm>
#include <cstring>

namespace
{
// The blend adds nothing of the source colour: A and B both 0 (ALPHA & 0xF == 0xA), or C = FIX with
// FIX 0, in both cases with D = 0.
bool IsZeroColourBlend(const GIFRegALPHA& ALPHA)
{
	return ALPHA.D == 2 && ((ALPHA.U32[0] & 0xF) == 0xA || (ALPHA.C == 2 && ALPHA.FIX == 0));
}

// Masking with 63 keeps the table index in range. FBMSK bits outside the returned mask hide
// nothing the format stores.
uint32_t StoredFrameBits(uint32_t psm)
{
	return GSLocalMemory::s_psmInfo[psm & 63].colorMask;
}
} // namespace

// Returns 0 when the draw is not a flat fill, 1 when its colour replaces every stored frame bit,
// and 2 when the fill is flat but the blend or FBMSK fails that test. ContinueSplitClear only asks
// whether the result is 0.
int GSRendererHW::ClassifyClearDraw()
{
	const GSPrimClass cls = m_vt.m_prim_class;
	const bool quads = cls == GS_TRIANGLE_CLASS && m_index_buffer->tail % 6 == 0 && TrianglesAreQuads(false);
	if (cls != GS_SPRITE_CLASS && !quads)
		return 0;

	const GIFRegTEST& TEST = m_working_regs.TEST;
	if (m_prim->TME || (m_active_env->SCANMSK.MSK & 2) || TEST.ATE || TEST.DATE || (TEST.ZTE && TEST.ZTST != ZTST_ALWAYS))
		return 0;

	// Two vertices may differ in colour, because a flat sprite takes the colour of its second
	// vertex, the one GetClearColour reads.
	if ((m_vt.m_eq & GSVertexTrace::EQ_RGBA) != GSVertexTrace::EQ_RGBA && m_vertex_queue->tail != 2)
		return 0;

	// A fog factor of 255 gives the fog colour no weight; a lower one would alter the fill.
	if (m_prim->FGE && m_vt.m_min.p[3] != 255.0f)
		return 0;

	if (m_prim->ABE)
	{
		const GIFRegALPHA& ALPHA = m_context->ALPHA;
		// The GS blend is (A - B) * C / 128 + D, and both tests find settings that yield the plain
		// source. For keeps_source with source 200 and destination 50: (200 - 50) * 128 / 128 + 50
		// = 200.
		const bool writes_source = (ALPHA.A == ALPHA.B && ALPHA.D == 0) ||
								   (ALPHA.A != ALPHA.B && ALPHA.C == 2 && ALPHA.D == 0 && ALPHA.FIX == 0);
		const bool keeps_source = ALPHA.A == 0 && ALPHA.C == 2 && ALPHA.B == ALPHA.D && ALPHA.FIX == 128;
		if (!writes_source && !keeps_source)
			return 2;
	}

	const uint32_t fbmsk = static_cast<uint32_t>(m_working_regs.FRAME.FBMSK);
	return (fbmsk & StoredFrameBits(m_working_regs.FRAME.PSM)) == 0 ? 1 : 2;
}

// Reads the last vertex of the first primitive through the index buffer, then reduces its colour
// to what the frame format can hold.
uint32_t GSRendererHW::GetClearColour() const
{
	const uint16_t* idx = m_index_buffer->buffer;
	const uint32_t which = (m_vt.m_prim_class == GS_TRIANGLE_CLASS) ? 2 : 1;
	uint32_t c = m_vertex_queue->buffer[idx[which]].ST_RGBA_Q[2];

	// Blending acts on RGB only, so the alpha byte survives a zero-colour blend.
	if (m_prim->ABE && IsZeroColourBlend(m_context->ALPHA))
		c &= 0xFF000000;

	switch (GSLocalMemory::s_psmInfo[m_working_regs.FRAME.PSM & 63].formatClass)
	{
		case 1:
			c &= 0x00FFFFFF;
			break;
		case 2:
			if (m_context->FBA.FBA)
				c |= 0x80000000;
			// Five bits per channel and one alpha bit remain: 0xFF123456 becomes 0x80103050. FBA
			// has to be applied first, so that the forced alpha bit passes the mask.
			c &= 0x80F8F8F8;
			break;
		default:
			if (m_context->FBA.FBA)
				c |= 0x80000000;
			break;
	}
	return c;
}

// Returns true when the next recorded draw carries this clear on at the very next page. The page
// count is written even when the result is false.
bool GSRendererHW::SplitClearPages(const GSRect& r, uint32_t* pages) const
{
	const GIFRegFRAME& FRAME = m_working_regs.FRAME;
	const GIFRegZBUF& ZBUF = m_working_regs.ZBUF;
	const uint32_t start = FRAME.FBP * 32;
	const uint32_t end = GSLocalMemory::GetEndBlockAddress(start, FRAME.FBW, FRAME.PSM, r);
	// The end block is inclusive and may wrap past 0x4000. Blocks 0 to 63 give (63 + 32) / 32 = 2
	// pages; start 0x3FE0 with end 0x1F also gives 2.
	if (pages)
		*pages = (start <= end) ? (end - start + 32) / 32 : (end + 0x4000 - start + 32) / 32;

	const GSDrawingContext* live = RecordedDrawContext();
	if (!live || !(m_dirty_flags & GSDirtyRegs::DIRTY_FRAME) || r.Width() != static_cast<int32_t>(FRAME.FBW) * 64)
		return false;

	const GSDrawingContext& cur = *m_context;
	if (live->FRAME.FBP * 32 != ((end + 1) & 0x3FFF))
		return false;
	if (live->TEX0 != cur.TEX0 || live->TEX1 != cur.TEX1 || live->CLAMP != cur.CLAMP || live->TEST != cur.TEST)
		return false;
	// The low nine bits hold the base page, the one field that may differ between bands.
	if (((live->FRAME.U64 ^ cur.FRAME.U64) & ~0x1FFull) != 0 || ((live->ZBUF.U64 ^ cur.ZBUF.U64) & ~0x1FFull) != 0)
		return false;

	// With depth masked or at the frame's base, the frame check is enough. Otherwise the depth
	// base must advance just as exactly.
	if (ZBUF.ZMSK || ZBUF.ZBP == FRAME.FBP)
		return true;
	const uint32_t zend = GSLocalMemory::GetEndBlockAddress(ZBUF.ZBP * 32, FRAME.FBW, ZBUF.PSM, r);
	return live->ZBUF.ZBP * 32 == ((zend + 1) & 0x3FFF);
}

bool GSRendererHW::IsSplitClearShape() const
{
	return (m_vt.m_eq & GSVertexTrace::EQ_RGBA) == GSVertexTrace::EQ_RGBA &&
		   ((m_vt.m_eq & GSVertexTrace::EQ_Z) || m_working_regs.ZBUF.ZMSK) && m_primitive_covers_without_gaps == 3;
}

// Drops cached colour and depth targets at the frame base, but only if the draw replaces every
// stored bit there.
void GSRendererHW::InvalidateForSplitClear()
{
	if (m_prim->ABE && !IsOpaque() && !IsZeroColourBlend(m_context->ALPHA))
		return;
	const GIFRegTEST& TEST = m_working_regs.TEST;
	const GIFRegFRAME& FRAME = m_working_regs.FRAME;
	const uint32_t fbmsk = static_cast<uint32_t>(FRAME.FBMSK);
	// AFAIL_FB_ONLY is accepted because pixels failing the alpha test still write the frame.
	if ((m_active_env->SCANMSK.MSK & 2) || TEST.DATE || (TEST.ATE && TEST.AFAIL != AFAIL_FB_ONLY) ||
		(fbmsk & StoredFrameBits(FRAME.PSM)) != 0)
		return;
	if (!m_texture_cache)
		return;
	m_texture_cache->InvalidateVideoMemType(0, FRAME.FBP * 32, FRAME.PSM, fbmsk, false);
	m_texture_cache->InvalidateVideoMemType(1, FRAME.FBP * 32, FRAME.PSM, fbmsk, false);
}

// Nothing is recorded or invalidated until the next draw is known to continue the clear, so a
// single tall clear never starts a run.
bool GSRendererHW::StartSplitClear()
{
	if (!IsSplitClearShape() || m_context->FRAME.FBW > 1 || m_draw_rect.Height() < 1024)
		return false;

	uint32_t pages = 0;
	if (!SplitClearPages(m_draw_rect, &pages))
		return false;

	m_split_clear_frame = m_working_regs.FRAME;
	m_split_clear_zbuf = m_working_regs.ZBUF;
	m_split_clear_pages = pages;
	m_split_clear_colour = GetClearColour();

	InvalidateForSplitClear();
	return true;
}

// False has two meanings: the draw does not belong to the run and is not counted, or it is the
// last band and its pages have been added.
bool GSRendererHW::ContinueSplitClear()
{
	if (ClassifyClearDraw() == 0 || !IsSplitClearShape())
		return false;

	InvalidateForSplitClear();

	uint32_t pages = 0;
	const bool continues = SplitClearPages(m_draw_rect, &pages);
	m_split_clear_pages += pages;
	return continues;
}

// Turns the current draw into one sprite over all counted pages, using the frame and depth
// registers saved from the first band.
void GSRendererHW::FinishSplitClear()
{
	GIFRegFRAME frame = m_split_clear_frame;
	if (frame.FBW <= 1 && m_split_clear_pages >= 16)
		GuessFrameWidth(frame, false);

	SetWorkingFrame(frame.FBP * 32, frame.FBW, frame.PSM);
	SetWorkingZBuffer(m_split_clear_zbuf.ZBP * 32, m_split_clear_zbuf.PSM);

	// A frame width of 0 is one page wide, as the GS lays it out; the sprite must cover the pages.
	const int32_t width = std::max<int32_t>(static_cast<int32_t>(frame.FBW), 1);
	// With 64x32 pages, 150 pages at width 10 become 640 by 480.
	const GSRect o{0, 0, width * PageWidth(frame.PSM),
		static_cast<int32_t>(m_split_clear_pages / static_cast<uint32_t>(width)) * PageHeight(frame.PSM)};

	GSVertex* v = m_vertex_queue->buffer;
	const int32_t ofx = static_cast<int32_t>(m_context->XYOFFSET.OFX);
	const int32_t ofy = static_cast<int32_t>(m_context->XYOFFSET.OFY);
	v[0].R = v[1].R;
	v[0].G = v[1].G;
	v[0].B = v[1].B;
	v[0].A = v[1].A;
	v[0].Q = v[1].Q;
	v[0].Z = v[1].Z;
	v[0].FOG = v[1].FOG;
	v[0].X = static_cast<uint16_t>(ofx);
	v[0].Y = static_cast<uint16_t>(ofy);
	// Vertex positions are in sixteenths of a pixel and include the window offset.
	v[1].X = static_cast<uint16_t>(o.right * 16 + ofx);
	v[1].Y = static_cast<uint16_t>(o.bottom * 16 + ofy);
	if (m_prim->FST)
	{
		v[0].U = 0;
		v[0].V = 0;
		v[1].U = static_cast<uint16_t>(o.right * 16);
		v[1].V = static_cast<uint16_t>(o.bottom * 16);
	}
	else
	{
		v[0].S = 0.0f;
		v[0].T = 0.0f;
		v[1].S = static_cast<float>(o.right);
		v[1].T = static_cast<float>(o.bottom);
	}

	const float z = static_cast<float>(v[0].Z);
	// The vertex trace still describes the old band, so its bounds are rewritten to match the new
	// sprite.
	m_vt.m_min.p[0] = 0.0f;
	m_vt.m_min.p[1] = 0.0f;
	m_vt.m_min.p[2] = z;
	m_vt.m_max.p[0] = static_cast<float>(o.right);
	m_vt.m_max.p[1] = static_cast<float>(o.bottom);
	m_vt.m_max.p[2] = z;
	m_vt.m_min.t[0] = 0.0f;
	m_vt.m_min.t[1] = 0.0f;
	m_vt.m_max.t[0] = static_cast<float>(o.right);
	m_vt.m_max.t[1] = static_cast<float>(o.bottom);
	const int32_t colour[4] = {v[0].R, v[0].G, v[0].B, v[0].A};
	std::memcpy(m_vt.m_min.c, colour, sizeof(colour));
	std::memcpy(m_vt.m_max.c, colour, sizeof(colour));
	m_vt.m_eq |= GSVertexTrace::EQ_RGBA | GSVertexTrace::EQ_Z | GSVertexTrace::EQ_F;

	m_vertex_queue->head = 2;
	m_vertex_queue->tail = 2;
	m_vertex_queue->next = 2;
	m_index_buffer->tail = 2;
	m_draw_rect = o;
	// The band's own scissor would cut the enlarged sprite.
	m_context->scissor.ex[0] = o.left;
	m_context->scissor.ex[1] = o.top;
	m_context->scissor.ex[2] = o.right;
	m_context->scissor.ex[3] = o.bottom;
	m_vt.m_prim_class = GS_SPRITE_CLASS;
	m_drawlist.clear();
	m_drawlist_bbox.clear();
	m_prim_overlap = PRIM_OVERLAP_NO;

	// ContinueSplitClear adds to the page count, so it must be back at zero before another run.
	m_split_clear_frame = GIFRegFRAME();
	m_split_clear_zbuf = GIFRegZBUF();
	m_split_clear_pages = 0;
	m_split_clear_colour = 0;
}
