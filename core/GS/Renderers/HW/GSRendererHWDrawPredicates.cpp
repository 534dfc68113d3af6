// The hardware renderer's questions about the current draw: does it change the colour buffer, does
// its blend read the source colour or alpha, can its depth test reject anything, and does its
// texture alias the buffers it writes. They read the working registers and keep no state.

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSUtil.h"

namespace
{
	// ALPHA selector values.
	constexpr uint32_t BLEND_SRC = 0; // Cs / As
	constexpr uint32_t BLEND_DST = 1; // Cd / Ad
	constexpr uint32_t BLEND_FIX = 2; // 0 for A, B, D; FIX for C

	const GSLocalMemory::PSMInfo& PSMRow(uint32_t psm)
	{
		return GSLocalMemory::s_psmInfo[psm & 63];
	}

	uint32_t MaxDepth(uint32_t zpsm)
	{
		return 0xFFFFFFFFu >> (8 * (PSMRow(zpsm).formatClass & 3));
	}
} // namespace

namespace
{
	// The colour buffer is left unchanged by the draw. With PABE, a pixel whose source alpha has bit 7
	// clear is not blended and takes the source colour, so a blend that keeps the destination leaves
	// the frame as it is only when every pixel blends.
	bool FrameUnchanged(const GSRendererHW::WorkingRegs& regs, const GIFRegALPHA& ALPHA, const GIFRegPRIM& PRIM,
		bool pabe, int min_alpha, int max_alpha)
	{
		if ((regs.TEST.U64 & 0x300F) == 0x2001) // ATE, NEVER, ZB_ONLY
			return true;

		const uint32_t written = ~static_cast<uint32_t>(regs.FRAME.FBMSK) & PSMRow(regs.FRAME.PSM).colorMask;
		if (written == 0)
			return true;

		if ((written & 0xFF000000u) == 0 && PRIM.ABE && ALPHA.D == BLEND_DST && !(pabe && min_alpha < 128))
		{
			if (ALPHA.A == ALPHA.B)
				return true;
			if (ALPHA.C == BLEND_FIX && ALPHA.FIX == 0)
				return true;
			if (ALPHA.C == 3)
				return true;
			if (ALPHA.C == BLEND_SRC && max_alpha == 0)
				return true;
		}
		return false;
	}
} // namespace

bool GSRendererHW::DrawChangesFrame()
{
	CalcAlphaMinMax(0, 255);
	return !FrameUnchanged(m_working_regs, m_context->ALPHA, *m_prim, m_draw_env.PABE.PABE != 0,
		m_vt.m_alpha.min, m_vt.m_alpha.max);
}

bool GSRendererHW::DepthTestAlwaysPasses()
{
	const GIFRegTEST& TEST = m_working_regs.TEST;
	if (!TEST.ZTE || TEST.ZTST <= 1)
		return true;
	if (TEST.ZTST != 2)
		return false;

	// GEQUAL passes everywhere only for a constant depth at the format's maximum.
	if (!(m_vt.m_eq & GSVertexTrace::EQ_Z) || m_index_buffer->tail == 0)
		return false;
	const size_t k = (m_vt.m_prim_class == GS_SPRITE_CLASS && m_index_buffer->tail > 1) ? 1 : 0;
	const uint32_t z = m_vertex_queue->buffer[m_index_buffer->buffer[k]].Z;
	return z >= MaxDepth(m_working_regs.ZBUF.PSM);
}

bool GSRendererHW::BlendReadsSourceColour()
{
	const GIFRegALPHA& ALPHA = m_context->ALPHA;
	const uint32_t always_kept =
		(PSMRow(m_working_regs.FRAME.PSM).formatClass == 2) ? 0xFF070707u : 0xFF000000u;
	if (!m_prim->ABE || (always_kept | static_cast<uint32_t>(m_working_regs.FRAME.FBMSK)) == 0xFFFFFFFFu)
		return false;

	CalcAlphaMinMax(0, 255);
	// With PABE a pixel whose source alpha has bit 7 clear is not blended: it takes the source
	// colour whatever the blend would have made of it.
	if (m_draw_env.PABE.PABE && m_vt.m_alpha.min < 128)
		return true;
	const bool factor_zero = ALPHA.A == ALPHA.B || (ALPHA.C == BLEND_FIX && ALPHA.FIX == 0) ||
							 (ALPHA.C == BLEND_SRC && m_vt.m_alpha.max == 0);

	if (ALPHA.A == BLEND_SRC || ALPHA.B == BLEND_SRC)
		return factor_zero ? ALPHA.D == BLEND_SRC : true;
	return ALPHA.D == BLEND_SRC;
}

bool GSRendererHW::BlendReadsSourceAlpha()
{
	const GIFRegALPHA& ALPHA = m_context->ALPHA;
	const uint32_t always_kept =
		(PSMRow(m_working_regs.FRAME.PSM).formatClass == 2) ? 0xFF070707u : 0xFF000000u;
	if (!m_prim->ABE || (always_kept | static_cast<uint32_t>(m_working_regs.FRAME.FBMSK)) == 0xFFFFFFFFu)
		return false;

	CalcAlphaMinMax(0, 255);
	// With PABE bit 7 of the source alpha decides whether a pixel blends at all: it matters wherever
	// the alpha may fall on either side of it.
	if (m_draw_env.PABE.PABE && m_vt.m_alpha.min < 128 && m_vt.m_alpha.max >= 128)
		return true;
	if (ALPHA.C != BLEND_SRC || ALPHA.A == ALPHA.B)
		return false;
	return m_vt.m_alpha.max != 0;
}

bool GSRendererHW::DrawWritesTextureChannels()
{
	CalcAlphaMinMax(0, 255);
	if (!m_working_regs.TEST.DATE && FrameUnchanged(m_working_regs, m_context->ALPHA, *m_prim,
										  m_draw_env.PABE.PABE != 0, m_vt.m_alpha.min, m_vt.m_alpha.max))
		return false;

	const uint32_t frame_channels = GSUtil::GetChannelMask(static_cast<uint32_t>(m_working_regs.FRAME.PSM),
		static_cast<uint32_t>(m_working_regs.FRAME.FBMSK));
	return (frame_channels & GSUtil::GetChannelMask(static_cast<uint32_t>(m_working_regs.TEX0.PSM))) != 0;
}

bool GSRendererHW::IsTBPFrameOrZ(uint32_t tbp, bool skip_depth)
{
	const WorkingRegs& r = m_working_regs;
	const uint32_t tex_channels = GSUtil::GetChannelMask(static_cast<uint32_t>(r.TEX0.PSM));
	const bool is_frame = static_cast<uint32_t>(r.FRAME.FBP) * 32 == tbp &&
						  (GSUtil::GetChannelMask(static_cast<uint32_t>(r.FRAME.PSM)) & tex_channels) != 0;
	const bool is_depth = static_cast<uint32_t>(r.ZBUF.ZBP) * 32 == tbp &&
						  (GSUtil::GetChannelMask(static_cast<uint32_t>(r.ZBUF.PSM)) & tex_channels) != 0;
	if (!is_frame && !is_depth)
		return false;

	CalcAlphaMinMax(0, 255);
	const bool frame_written =
		r.TEST.DATE || !FrameUnchanged(r, m_context->ALPHA, *m_prim, m_draw_env.PABE.PABE != 0, m_vt.m_alpha.min,
						   m_vt.m_alpha.max);

	if (is_frame && frame_written)
		return true;
	if (!is_depth)
		return false;

	// The depth buffer aliases the texture unless the draw leaves it unread or unchanged.
	bool keeps_depth;
	const bool depth_not_written = !r.TEST.ZTE || r.ZBUF.ZMSK;
	if (depth_not_written)
	{
		keeps_depth = r.TEST.ZTST <= 1 || !frame_written;
		if (!keeps_depth && r.TEST.ZTST == 2 && (m_vt.m_eq & GSVertexTrace::EQ_Z) && m_index_buffer->tail > 0)
		{
			const uint32_t z = m_vertex_queue->buffer[m_index_buffer->buffer[0]].Z;
			keeps_depth = MaxDepth(r.ZBUF.PSM) <= z;
		}
	}
	else if (!frame_written)
	{
		keeps_depth = false;
	}
	else
	{
		keeps_depth = r.ZBUF.ZBP == r.FRAME.FBP && !m_prim->TME &&
					  (static_cast<uint32_t>(r.FRAME.FBMSK) & PSMRow(r.FRAME.PSM).colorMask) == 0;
	}

	return !(skip_depth || keeps_depth);
}
