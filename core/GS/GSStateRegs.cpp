// GSState register handlers: the handler tables, the register writes with their change mask against
// the current draw, and their side effects (context switch, offsets, CLUT loads, transfer set-up).

#include "core/GS/GSState.h"

#include "core/GS/GS.h"
#include "core/GS/GSVertexStaging.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace
{
	// These masks choose the bits whose change counts as a difference from the current draw, so
	// junk in unused register bits does not mark the draw as changed.
	constexpr uint64_t MASK_CLAMP = (1ull << 44) - 1;
	constexpr uint64_t MASK_TEX1 = 0xFFF001803FDull;
	constexpr uint64_t MASK_XYOFFSET = 0xFFFF0000FFFFull;
	constexpr uint64_t MASK_MIPTBP = (1ull << 60) - 1;
	constexpr uint64_t MASK_TEXA = 0xFF000080FFull;
	constexpr uint64_t MASK_FOGCOL = 0xFFFFFFull;
	constexpr uint64_t MASK_SCISSOR = 0x7FF07FF07FF07FFull;
	constexpr uint64_t MASK_ALPHA = 0xFF000000FFull;
	constexpr uint64_t MASK_DIMX = 0x7777777777777777ull;
	constexpr uint64_t MASK_TEST = 0x7FFFFull;
	constexpr uint64_t MASK_FRAME = ~0xC0C0FE00ull;
	// Bits 28-29 are left out because ApplyFRAME and ApplyZBUF set them from the frame format, so
	// their change alone does not raise DIRTY_ZBUF.
	constexpr uint64_t MASK_ZBUF = 0x10F0001FFull;
	constexpr uint64_t MASK_PRIM = 0x7FFull;
	constexpr uint64_t MASK_TEX0 = 0x1FFFFFFFFFull;
	constexpr uint64_t MASK_TEX0_PALETTE = 0x1F78001FFFFFFFFFull;

	// TEX2 keeps these bits of the context's TEX0 (TBP0, TBW, TW, TH, TCC, TFX).
	constexpr uint64_t MASK_TEX2_KEEP = 0xFFFFFull | (0x7FFull << 26);

	// ZBUF bits 28-29 follow the frame format.
	constexpr uint64_t ZBUF_PSM_HIGH = 0x30000000ull;

	// Turns raw bits into a usable Q. Zero takes the caller's replacement, and a NaN of either
	// sign becomes the largest positive finite float: 0xFFC00000 gives 0x7F7FFFFF. Infinities and
	// negative zero pass unchanged.
	float QFromBits(uint32_t bits, uint32_t zero_value)
	{
		if (bits == 0)
			bits = zero_value;
		else if ((bits & 0x7FFFFFFF) > 0x7F800000)
			bits = 0x7F7FFFFF;
		return std::bit_cast<float>(bits);
	}
} // namespace

// --- Tables ---------------------------------------------------------------------------------------

void GSState::ResetHandlers()
{
	// Both tables are filled with the null handlers first, so a register address without an entry
	// below still has something to call.
	for (PackedHandler& h : m_packed_handlers)
		h = &GSState::OnPackedNull;
	for (RegHandler& h : m_reg_handlers)
		h = &GSState::OnRegNull;

	// The option is read here and not on each write, so the UV handlers follow a change of it
	// after the next ResetHandlers.
	const bool keep_uv_flag = m_options->UserHacks_ForceEvenSpritePosition;

	m_packed_handlers[GIF_REG_PRIM] = &GSState::OnPackedPRIM;
	m_packed_handlers[GIF_REG_RGBA] = &GSState::OnPackedRGBAQ;
	m_packed_handlers[GIF_REG_STQ] = &GSState::OnPackedST;
	m_packed_handlers[GIF_REG_UV] = keep_uv_flag ? &GSState::OnPackedUVKeepFlag : &GSState::OnPackedUV;
	m_packed_handlers[GIF_REG_TEX0_1] = &GSState::OnPackedTEX0<0>;
	m_packed_handlers[GIF_REG_TEX0_2] = &GSState::OnPackedTEX0<1>;
	m_packed_handlers[GIF_REG_CLAMP_1] = &GSState::OnPackedCLAMP<0>;
	m_packed_handlers[GIF_REG_CLAMP_2] = &GSState::OnPackedCLAMP<1>;
	m_packed_handlers[GIF_REG_FOG] = &GSState::OnPackedFOG;
	m_packed_handlers[GIF_REG_A_D] = &GSState::OnPackedAD;

	m_reg_handlers[GIF_A_D_REG_PRIM] = &GSState::OnRegPRIM;
	m_reg_handlers[GIF_A_D_REG_RGBAQ] = &GSState::OnRegRGBAQ;
	m_reg_handlers[GIF_A_D_REG_RGBAQ2] = &GSState::OnRegRGBAQ;
	m_reg_handlers[GIF_A_D_REG_ST] = &GSState::OnRegST;
	m_reg_handlers[GIF_A_D_REG_UV] = keep_uv_flag ? &GSState::OnRegUVKeepFlag : &GSState::OnRegUV;
	m_reg_handlers[GIF_A_D_REG_TEX0_1] = &GSState::OnRegTEX0<0>;
	m_reg_handlers[GIF_A_D_REG_TEX0_2] = &GSState::OnRegTEX0<1>;
	m_reg_handlers[GIF_A_D_REG_CLAMP_1] = &GSState::OnRegCLAMP<0>;
	m_reg_handlers[GIF_A_D_REG_CLAMP_2] = &GSState::OnRegCLAMP<1>;
	m_reg_handlers[GIF_A_D_REG_FOG] = &GSState::OnRegFOG;
	m_reg_handlers[GIF_A_D_REG_TEX1_1] = &GSState::OnRegTEX1<0>;
	m_reg_handlers[GIF_A_D_REG_TEX1_2] = &GSState::OnRegTEX1<1>;
	m_reg_handlers[GIF_A_D_REG_TEX2_1] = &GSState::OnRegTEX2<0>;
	m_reg_handlers[GIF_A_D_REG_TEX2_2] = &GSState::OnRegTEX2<1>;
	m_reg_handlers[GIF_A_D_REG_XYOFFSET_1] = &GSState::OnRegXYOFFSET<0>;
	m_reg_handlers[GIF_A_D_REG_XYOFFSET_2] = &GSState::OnRegXYOFFSET<1>;
	m_reg_handlers[GIF_A_D_REG_PRMODECONT] = &GSState::OnRegPRMODECONT;
	m_reg_handlers[GIF_A_D_REG_PRMODE] = &GSState::OnRegPRMODE;
	m_reg_handlers[GIF_A_D_REG_TEXCLUT] = &GSState::OnRegTEXCLUT;
	m_reg_handlers[GIF_A_D_REG_SCANMSK] = &GSState::OnRegSCANMSK;
	m_reg_handlers[GIF_A_D_REG_MIPTBP1_1] = &GSState::OnRegMIPTBP1<0>;
	m_reg_handlers[GIF_A_D_REG_MIPTBP1_2] = &GSState::OnRegMIPTBP1<1>;
	m_reg_handlers[GIF_A_D_REG_MIPTBP2_1] = &GSState::OnRegMIPTBP2<0>;
	m_reg_handlers[GIF_A_D_REG_MIPTBP2_2] = &GSState::OnRegMIPTBP2<1>;
	m_reg_handlers[GIF_A_D_REG_TEXA] = &GSState::OnRegTEXA;
	m_reg_handlers[GIF_A_D_REG_FOGCOL] = &GSState::OnRegFOGCOL;
	m_reg_handlers[GIF_A_D_REG_TEXFLUSH] = &GSState::OnRegTEXFLUSH;
	m_reg_handlers[GIF_A_D_REG_SCISSOR_1] = &GSState::OnRegSCISSOR<0>;
	m_reg_handlers[GIF_A_D_REG_SCISSOR_2] = &GSState::OnRegSCISSOR<1>;
	m_reg_handlers[GIF_A_D_REG_ALPHA_1] = &GSState::OnRegALPHA<0>;
	m_reg_handlers[GIF_A_D_REG_ALPHA_2] = &GSState::OnRegALPHA<1>;
	m_reg_handlers[GIF_A_D_REG_DIMX] = &GSState::OnRegDIMX;
	m_reg_handlers[GIF_A_D_REG_DTHE] = &GSState::OnRegDTHE;
	m_reg_handlers[GIF_A_D_REG_COLCLAMP] = &GSState::OnRegCOLCLAMP;
	m_reg_handlers[GIF_A_D_REG_TEST_1] = &GSState::OnRegTEST<0>;
	m_reg_handlers[GIF_A_D_REG_TEST_2] = &GSState::OnRegTEST<1>;
	m_reg_handlers[GIF_A_D_REG_PABE] = &GSState::OnRegPABE;
	m_reg_handlers[GIF_A_D_REG_FBA_1] = &GSState::OnRegFBA<0>;
	m_reg_handlers[GIF_A_D_REG_FBA_2] = &GSState::OnRegFBA<1>;
	m_reg_handlers[GIF_A_D_REG_FRAME_1] = &GSState::OnRegFRAME<0>;
	m_reg_handlers[GIF_A_D_REG_FRAME_2] = &GSState::OnRegFRAME<1>;
	m_reg_handlers[GIF_A_D_REG_ZBUF_1] = &GSState::OnRegZBUF<0>;
	m_reg_handlers[GIF_A_D_REG_ZBUF_2] = &GSState::OnRegZBUF<1>;
	m_reg_handlers[GIF_A_D_REG_BITBLTBUF] = &GSState::OnRegBITBLTBUF;
	m_reg_handlers[GIF_A_D_REG_TRXPOS] = &GSState::OnRegTRXPOS;
	m_reg_handlers[GIF_A_D_REG_TRXREG] = &GSState::OnRegTRXREG;
	m_reg_handlers[GIF_A_D_REG_TRXDIR] = &GSState::OnRegTRXDIR;
	m_reg_handlers[GIF_A_D_REG_HWREG] = &GSState::OnRegHWREG;

	const bool auto_flush =
		GSIsHardwareRenderer() ? (m_options->UserHacks_AutoFlushLevel != 0) : m_options->autoflush_sw;
	ResetVertexHandlers(auto_flush);

	// Comes last because it copies the vertex entries for the current primitive type out of the
	// per-type tables. Until then the XYZ registers still point to the null handlers.
	InstallVertexHandlers(static_cast<uint32_t>(m_env.PRIM.PRIM));
}

// Swaps in the vertex handlers of one primitive type, so a vertex write needs no test of the type.
// The columns are XYZF2, XYZF3, XYZ2 and XYZ3 in both tables, and that order must match the code
// that fills them.
void GSState::InstallVertexHandlers(uint32_t prim)
{
	prim &= 7;
	m_packed_handlers[GIF_REG_XYZF2] = m_packed_xyz_handlers[prim][0];
	m_packed_handlers[GIF_REG_XYZF3] = m_packed_xyz_handlers[prim][1];
	m_packed_handlers[GIF_REG_XYZ2] = m_packed_xyz_handlers[prim][2];
	m_packed_handlers[GIF_REG_XYZ3] = m_packed_xyz_handlers[prim][3];
	m_reg_handlers[GIF_A_D_REG_XYZF2] = m_reg_xyz_handlers[prim][0];
	m_reg_handlers[GIF_A_D_REG_XYZF3] = m_reg_xyz_handlers[prim][1];
	m_reg_handlers[GIF_A_D_REG_XYZ2] = m_reg_xyz_handlers[prim][2];
	m_reg_handlers[GIF_A_D_REG_XYZ3] = m_reg_xyz_handlers[prim][3];
	m_current_stqrgbaxyzf2_handler = m_packed_stqrgbaxyzf2_handlers[prim];
	m_current_stqrgbaxyz2_handler = m_packed_stqrgbaxyz2_handlers[prim];
}

// --- Change mask ----------------------------------------------------------------------------------

template <uint32_t bit>
void GSState::UpdateDirty(uint64_t value, uint64_t draw_value, uint64_t mask)
{
	// The bit is cleared as well as set. A register that is changed and then written back to the
	// draw's value before the next vertex leaves no difference behind, and the draw can go on.
	if ((value ^ draw_value) & mask)
		m_dirty_flags |= bit;
	else
		m_dirty_flags &= ~bit;
}

// Compares with the context the current draw uses, not the one selected in m_env. A write to the
// other context leaves the flags alone; a switch to that context shows up through the CTXT bit in
// DIRTY_PRIM.
template <uint32_t bit>
void GSState::UpdateContextDirty(int i, uint64_t value, uint64_t draw_value, uint64_t mask)
{
	if (static_cast<uint32_t>(i) == m_draw_env.PRIM.CTXT)
		UpdateDirty<bit>(value, draw_value, mask);
}

// --- PRIM, colours, coordinates --------------------------------------------------------------------

void GSState::ApplyPRIM(uint32_t prim)
{
	// With AC set the PRIM register supplies type and attributes together. With AC clear it
	// supplies just the type, and the attributes keep what PRMODE wrote.
	if (m_env.PRMODECONT.AC)
	{
		m_env.PRIM.U32[0] = prim;
		UpdateContext();
	}
	else
	{
		m_env.PRIM.PRIM = prim & 7;
	}

	UpdateDirty<GSDirtyRegs::DIRTY_PRIM>(m_env.PRIM.U64, m_draw_env.PRIM.U64, MASK_PRIM);

	InstallVertexHandlers(static_cast<uint32_t>(m_env.PRIM.PRIM));

	// A new PRIM restarts primitive assembly.
	GSVertexQueue& q = *m_vertex_queue;
	// Without indices nothing refers to the buffered vertices, so the buffer is reused from 0.
	// Otherwise next stays and only the unfinished primitive is dropped: next 6 and tail 8 discard
	// two vertices.
	if (m_index_buffer->tail == 0)
		q.next = 0;
	q.head = q.next;
	q.tail = q.next;
}

void GSState::OnPackedPRIM(const GIFPackedReg* r)
{
	ApplyPRIM(r->U32[0]);
}

void GSState::OnRegPRIM(const uint64_t* r)
{
	ApplyPRIM(static_cast<uint32_t>(*r));
}

// The packed colour carries no Q of its own. It takes the one kept by the last OnPackedST, so ST
// has to arrive before RGBAQ for a vertex to get its own Q. Colour goes to lane 2 and Q to lane 3.
void GSState::OnPackedRGBAQ(const GIFPackedReg* r)
{
	const __m128i rgba = GSVertexStaging::PackedRGBA(r);
	const __m128i q = _mm_cvtsi32_si128(std::bit_cast<int>(m_staged_q));
	GSVertexStaging::StageLanes<0xC>(m_staged_vertex.ST_RGBA_Q,
		_mm_unpacklo_epi64(_mm_setzero_si128(), _mm_unpacklo_epi32(rgba, q)));
}

void GSState::OnRegRGBAQ(const uint64_t* r)
{
	const uint64_t v = *r;
	// The upper word is Q, and zero is replaced by 1.0 (0x3F800000). m_staged_q is not touched, so
	// a later packed colour still uses the Q of the last packed ST.
	const uint32_t q = std::bit_cast<uint32_t>(QFromBits(static_cast<uint32_t>(v >> 32), 0x3F800000));
	GSVertexStaging::StageLanes<0xC>(m_staged_vertex.ST_RGBA_Q,
		_mm_setr_epi32(0, 0, static_cast<int>(v), static_cast<int>(q)));
}

void GSState::OnPackedST(const GIFPackedReg* r)
{
	GSVertexStaging::StageLanes<0x3>(m_staged_vertex.ST_RGBA_Q, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r)));
	// Q is held back here until the next packed RGBAQ stages it. Zero becomes 0x00800000, the
	// smallest normal float, which keeps a later division by Q finite in its divisor.
	m_staged_q = QFromBits(r->STQ.Q, 0x00800000);
}

void GSState::OnRegST(const uint64_t* r)
{
	GSVertexStaging::StageLanes<0x3>(m_staged_vertex.ST_RGBA_Q, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r)));
}

void GSState::OnPackedUV(const GIFPackedReg* r)
{
	// Both coordinates are cut to 14 bits and packed into one word, U in the low half and V in the
	// high half: U 0x10 and V 0x20 give 0x00200010. Lane 2 is staged and the position and fog
	// lanes stay as they are.
	const uint32_t uv = (r->U32[0] & 0x3FFF) | ((r->U32[1] & 0x3FFF) << 16);
	GSVertexStaging::StageLanes<0x4>(m_staged_vertex.XYZ_UV_FOG, _mm_setr_epi32(0, 0, static_cast<int>(uv), 0));
}

void GSState::OnPackedUVKeepFlag(const GIFPackedReg* r)
{
	OnPackedUV(r);
	// Records which path the last UV came by; OnRegUVKeepFlag clears it again. ResetHandlers
	// installs this pair when UserHacks_ForceEvenSpritePosition is on.
	m_packed_uv = true;
}

void GSState::OnRegUV(const uint64_t* r)
{
	const uint32_t uv = static_cast<uint32_t>(*r) & 0x3FFF3FFF;
	GSVertexStaging::StageLanes<0x4>(m_staged_vertex.XYZ_UV_FOG, _mm_setr_epi32(0, 0, static_cast<int>(uv), 0));
}

void GSState::OnRegUVKeepFlag(const uint64_t* r)
{
	OnRegUV(r);
	m_packed_uv = false;
}

void GSState::OnPackedFOG(const GIFPackedReg* r)
{
	GSVertexStaging::StageLanes<0x8>(m_staged_vertex.XYZ_UV_FOG,
		_mm_setr_epi32(0, 0, 0, static_cast<int>(r->FOG.F)));
}

void GSState::OnRegFOG(const uint64_t* r)
{
	GSVertexStaging::StageLanes<0x8>(m_staged_vertex.XYZ_UV_FOG, _mm_setr_epi32(0, 0, 0, static_cast<int>(*r >> 56)));
}

void GSState::OnPackedAD(const GIFPackedReg* r)
{
	// The mask limits the address to 0-127, and the low 64 bits are passed on as the register
	// value, so an A+D write behaves just like a direct one.
	CallHandler(m_reg_handlers[r->A_D.ADDR & 0x7F], &r->U64[0]);
}

// --- Textures -------------------------------------------------------------------------------------

template <int i>
void GSState::OnPackedTEX0(const GIFPackedReg* r)
{
	OnRegTEX0<i>(&r->U64[0]);
}

template <int i>
void GSState::OnPackedCLAMP(const GIFPackedReg* r)
{
	OnRegCLAMP<i>(&r->U64[0]);
}

template <int i>
void GSState::OnRegTEX0(const uint64_t* r)
{
	GIFRegTEX0 TEX0(*r);
	GSDrawingContext& ctx = m_env.CTXT[i];

	// Mipmap base pointers derived from the level-0 texture.
	const uint32_t psm = static_cast<uint32_t>(TEX0.PSM);
	const uint32_t tw = static_cast<uint32_t>(TEX0.TW);
	const uint32_t bpp = GSLocalMemory::s_psmInfo[psm].bpp;
	// MTBA is taken from the TEX1 already stored, so TEX1 has to be written before TEX0 for the
	// pointers to be derived. Widths from 32 up to 1024 texels qualify, or up to 512 for 32-bit
	// formats. Otherwise MIPTBP1 keeps its value.
	if (ctx.TEX1.MTBA && !GSIsDepthPSM(psm) && tw > 4 && tw <= (bpp < 32 ? 10u : 9u))
	{
		const uint32_t w1 = (tw < 7) ? 1 : (1u << (tw - 7));
		// Size of level 0 in 4-bit units, taking the texture as square, so s / 512 is its length
		// in 256-byte blocks. An 8-bit texture with TW 8 has s = 131072: level 1 starts 256 blocks
		// after TBP0, level 2 another 64 and level 3 another 16. The lower bounds give small
		// levels at least one block.
		const uint32_t s = (bpp / 4) << (2 * tw);
		const uint32_t s2048 = std::max<uint32_t>(s, 2048);
		GIFRegMIPTBP1 MIPTBP1 = ctx.MIPTBP1;
		const uint32_t tbp1 = static_cast<uint32_t>(TEX0.TBP0) + s / 512;
		const uint32_t tbp2 = tbp1 + s2048 / 2048;
		const uint32_t tbp3 = tbp2 + ((s < 8192) ? 1 : s2048 / 8192);
		MIPTBP1.TBP1 = tbp1;
		MIPTBP1.TBW1 = w1;
		MIPTBP1.TBP2 = tbp2;
		MIPTBP1.TBW2 = std::max<uint32_t>(w1, 2) / 2;
		MIPTBP1.TBP3 = tbp3;
		MIPTBP1.TBW3 = (w1 < 4) ? 1 : std::max<uint32_t>(w1, 2) / 4;
		ctx.MIPTBP1 = MIPTBP1;
		UpdateContextDirty<GSDirtyRegs::DIRTY_MIPTBP1>(i, ctx.MIPTBP1.U64, m_draw_env.CTXT[i].MIPTBP1.U64, MASK_MIPTBP);
	}

	ApplyTEX0(i, TEX0);
}

// Common end of TEX0 and TEX2 writes: loads the palette if the register asks for it, stores the
// value and updates the change mask. The load goes in a fixed order: draws, pending transfer,
// renderer write-back, then m_clut.Write.
void GSState::ApplyTEX0(int i, GIFRegTEX0 TEX0)
{
	GSDrawingContext& ctx = m_env.CTXT[i];
	const bool palette = GSIsPalettePSM(static_cast<uint32_t>(TEX0.PSM));

	if (palette && m_clut.CanLoadCLUT(TEX0, false))
	{
		// The old invalid state has to go first, because CheckCLUTValidity returns at once while
		// DIRTY_DRAW is set.
		m_clut.ClearDrawInvalidity();
		m_clut.SetNextCLUTTEX0(TEX0);
		CheckCLUTValidity();
	}

	if (m_clut.WriteTest(TEX0, m_env.TEXCLUT))
	{
		// Queued draws that sample a palette must be drawn before it is replaced. A palette marked
		// DIRTY_DRAW depends on a queued draw's output, which has to reach memory before the load.
		if (AnyQueuedDrawSamplesPalette() || (m_clut.GetWriteState() & GSClut::DIRTY_DRAW))
			Flush(GSFlushReason::CLUTCHANGE);

		// A transfer still being collected may contain the palette itself, so it has to be in
		// local memory before the load.
		FlushWrite();

		if (TEX0.CBP != m_clut.GetCBP())
			m_clut_base_changed = true;

		// Clears bits 0 and 2 of the palette format: 1 becomes 0, while 2 and 10 stay. The branch
		// without a load does the same, so later comparisons see one form of the value.
		TEX0.CPSM = TEX0.CPSM & ~5ull;
		ctx.TEX0 = TEX0;

		// The renderer writes back what it holds of the palette's blocks before the load reads them.
		const uint32_t cpsm = static_cast<uint32_t>(TEX0.CPSM);
		const GSLocalMemory::PSMInfo& cinfo = GSLocalMemory::s_psmInfo[cpsm];
		GIFRegBITBLTBUF BITBLTBUF;
		BITBLTBUF.SPSM = cpsm;
		if (TEX0.CSM == 0)
		{
			// A 256-entry palette covers four blocks at 32 bits and two at 16 bits; a 4-bit
			// texture halves that to two and one. Blocks follow each other by base pointer, so
			// each gets its own call.
			uint32_t blocks = (cinfo.bpp == 32) ? 4 : 2;
			if (GSLocalMemory::s_psmInfo[TEX0.PSM].bpp == 4)
				blocks /= 2;
			const GSRect rect{0, 0, cinfo.blockSize[0], cinfo.blockSize[1]};
			for (uint32_t k = 0; k < blocks; k++)
			{
				BITBLTBUF.SBP = TEX0.CBP + k;
				BITBLTBUF.SBW = 1;
				InvalidateLocalMem(BITBLTBUF, rect, true);
			}
		}
		else
		{
			// In the CSM2 layout the palette is a strip in a buffer, so its width and position
			// come from TEXCLUT.
			BITBLTBUF.SBP = TEX0.CBP;
			BITBLTBUF.SBW = m_env.TEXCLUT.CBW;
			InvalidateLocalMem(BITBLTBUF, GSClut::GetCSM2Rect(TEX0, m_env.TEXCLUT), true);
		}

		m_clut.Write(TEX0, m_env.TEXCLUT);
	}
	else
	{
		TEX0.CPSM = TEX0.CPSM & ~5ull;
		ctx.TEX0 = TEX0;
	}

	if (static_cast<uint32_t>(i) == m_draw_env.PRIM.CTXT)
	{
		const GIFRegTEX0& draw_tex0 = m_draw_env.CTXT[i].TEX0;
		// A TEXFLUSH seen earlier says nothing about a texture at another address, so the mark is
		// dropped.
		if (ctx.TEX0.TBP0 != draw_tex0.TBP0)
			m_texflush_seen = false;
		UpdateDirty<GSDirtyRegs::DIRTY_TEX0>(ctx.TEX0.U64, draw_tex0.U64, palette ? MASK_TEX0_PALETTE : MASK_TEX0);
	}
}

template <int i>
void GSState::OnRegCLAMP(const uint64_t* r)
{
	m_env.CTXT[i].CLAMP.U64 = *r;
	// The region fields count here even when the wrap mode ignores them. TryMergeQueuedDraw
	// compares more loosely, so a change flagged here can still end up in the same draw.
	UpdateContextDirty<GSDirtyRegs::DIRTY_CLAMP>(i, *r, m_draw_env.CTXT[i].CLAMP.U64, MASK_CLAMP);
}

template <int i>
void GSState::OnRegTEX1(const uint64_t* r)
{
	m_env.CTXT[i].TEX1.U64 = *r;
	UpdateContextDirty<GSDirtyRegs::DIRTY_TEX1>(i, *r, m_draw_env.CTXT[i].TEX1.U64, MASK_TEX1);
}

template <int i>
void GSState::OnRegTEX2(const uint64_t* r)
{
	// Bits 20-25 (PSM) and 37-63 (the CLUT fields) come from the write and the rest from the
	// stored TEX0. Going through ApplyTEX0 lets TEX2 load a palette too, but without deriving
	// mipmap pointers.
	const uint64_t value = (m_env.CTXT[i].TEX0.U64 & MASK_TEX2_KEEP) | (*r & ~MASK_TEX2_KEEP);
	ApplyTEX0(i, GIFRegTEX0(value));
}

template <int i>
void GSState::OnRegMIPTBP1(const uint64_t* r)
{
	m_env.CTXT[i].MIPTBP1.U64 = *r;
	UpdateContextDirty<GSDirtyRegs::DIRTY_MIPTBP1>(i, *r, m_draw_env.CTXT[i].MIPTBP1.U64, MASK_MIPTBP);
}

template <int i>
void GSState::OnRegMIPTBP2(const uint64_t* r)
{
	m_env.CTXT[i].MIPTBP2.U64 = *r;
	UpdateContextDirty<GSDirtyRegs::DIRTY_MIPTBP2>(i, *r, m_draw_env.CTXT[i].MIPTBP2.U64, MASK_MIPTBP);
}

void GSState::OnRegTEXCLUT(const uint64_t* r)
{
	// Raises no change flag, because the value takes effect when a later TEX0 or TEX2 write loads
	// a palette.
	m_env.TEXCLUT.U64 = *r;
}

void GSState::OnRegTEXA(const uint64_t* r)
{
	m_env.TEXA.U64 = *r;
	UpdateDirty<GSDirtyRegs::DIRTY_TEXA>(*r, m_draw_env.TEXA.U64, MASK_TEXA);
}

void GSState::OnRegTEXFLUSH(const uint64_t* r)
{
	// The flush is noted just when the draw's texture is still the one set; with a TEX0 change
	// pending it does not concern the current draw's texture.
	if (!(m_dirty_flags & GSDirtyRegs::DIRTY_TEX0))
		m_texflush_seen = true;
}

// --- Geometry and pixel pipeline ------------------------------------------------------------------

template <int i>
void GSState::OnRegXYOFFSET(const uint64_t* r)
{
	// Unused bits are removed before storing, so the test below does not recompute the scissor for
	// them. The change flag is updated ahead of that test, since an unchanged register can still
	// differ from the draw's.
	const uint64_t value = *r & MASK_XYOFFSET;
	UpdateContextDirty<GSDirtyRegs::DIRTY_XYOFFSET>(i, value, m_draw_env.CTXT[i].XYOFFSET.U64, MASK_XYOFFSET);

	GSDrawingContext& ctx = m_env.CTXT[i];
	if (ctx.XYOFFSET.U64 != value)
	{
		ctx.XYOFFSET.U64 = value;
		ctx.UpdateScissor();
		UpdateCachedScissor();
	}
}

template <int i>
void GSState::OnRegSCISSOR(const uint64_t* r)
{
	UpdateContextDirty<GSDirtyRegs::DIRTY_SCISSOR>(i, *r, m_draw_env.CTXT[i].SCISSOR.U64, MASK_SCISSOR);

	GSDrawingContext& ctx = m_env.CTXT[i];
	if (ctx.SCISSOR.U64 != *r)
	{
		ctx.SCISSOR.U64 = *r;
		// The context's derived scissor has to be renewed before the cached copy is refreshed.
		ctx.UpdateScissor();
		UpdateCachedScissor();
	}
}

void GSState::OnRegPRMODECONT(const uint64_t* r)
{
	// Takes effect with the next PRIM or PRMODE write; attributes already in m_env.PRIM are not
	// recomputed here.
	m_env.PRMODECONT.U64 = *r & 1;
}

void GSState::OnRegPRMODE(const uint64_t* r)
{
	if (m_env.PRMODECONT.AC)
		return;

	// PRMODE has no primitive type, so the three type bits are kept. For that reason the vertex
	// handlers and the unfinished primitive stay as they are, unlike in ApplyPRIM, but the context
	// may switch.
	const uint32_t type = static_cast<uint32_t>(m_env.PRIM.PRIM);
	m_env.PRIM.U32[0] = (static_cast<uint32_t>(*r) & ~7u) | type;
	UpdateContext();
	UpdateDirty<GSDirtyRegs::DIRTY_PRIM>(m_env.PRIM.U64, m_draw_env.PRIM.U64, MASK_PRIM);
}

void GSState::OnRegSCANMSK(const uint64_t* r)
{
	m_env.SCANMSK.U64 = *r;
	// Bit 1 is set for the two modes that mask scanlines. The mark is not taken back here when
	// masking ends.
	if (*r & 2)
		m_scanmask_used = 2;
	UpdateDirty<GSDirtyRegs::DIRTY_SCANMSK>(*r, m_draw_env.SCANMSK.U64, 3);
}

void GSState::OnRegFOGCOL(const uint64_t* r)
{
	m_env.FOGCOL.U64 = *r;
	UpdateDirty<GSDirtyRegs::DIRTY_FOGCOL>(*r, m_draw_env.FOGCOL.U64, MASK_FOGCOL);
}

template <int i>
void GSState::OnRegALPHA(const uint64_t* r)
{
	GIFRegALPHA ALPHA(*r);
	// The reserved selector 3 acts as 2.
	if (ALPHA.A == 3)
		ALPHA.A = 2;
	if (ALPHA.B == 3)
		ALPHA.B = 2;
	if (ALPHA.C == 3)
		ALPHA.C = 2;
	if (ALPHA.D == 3)
		ALPHA.D = 2;
	m_env.CTXT[i].ALPHA = ALPHA;
	// The adjusted value is compared, so writing selector 3 where the draw already has 2 counts as
	// no change.
	UpdateContextDirty<GSDirtyRegs::DIRTY_ALPHA>(i, ALPHA.U64, m_draw_env.CTXT[i].ALPHA.U64, MASK_ALPHA);
}

void GSState::OnRegDIMX(const uint64_t* r)
{
	m_env.DIMX.U64 = *r;
	UpdateDirty<GSDirtyRegs::DIRTY_DIMX>(*r, m_draw_env.DIMX.U64, MASK_DIMX);
}

void GSState::OnRegDTHE(const uint64_t* r)
{
	m_env.DTHE.U64 = *r;
	UpdateDirty<GSDirtyRegs::DIRTY_DTHE>(*r, m_draw_env.DTHE.U64, 1);
}

void GSState::OnRegCOLCLAMP(const uint64_t* r)
{
	m_env.COLCLAMP.U64 = *r;
	UpdateDirty<GSDirtyRegs::DIRTY_COLCLAMP>(*r, m_draw_env.COLCLAMP.U64, 1);
}

template <int i>
void GSState::OnRegTEST(const uint64_t* r)
{
	m_env.CTXT[i].TEST.U64 = *r;
	UpdateContextDirty<GSDirtyRegs::DIRTY_TEST>(i, *r, m_draw_env.CTXT[i].TEST.U64, MASK_TEST);
}

void GSState::OnRegPABE(const uint64_t* r)
{
	m_env.PABE.U64 = *r;
	UpdateDirty<GSDirtyRegs::DIRTY_PABE>(*r, m_draw_env.PABE.U64, 1);
}

template <int i>
void GSState::OnRegFBA(const uint64_t* r)
{
	m_env.CTXT[i].FBA.U64 = *r;
	UpdateContextDirty<GSDirtyRegs::DIRTY_FBA>(i, *r, m_draw_env.CTXT[i].FBA.U64, 1);
}

template <int i>
void GSState::OnRegFRAME(const uint64_t* r)
{
	ApplyFRAME(i, GIFRegFRAME(*r));
	// Compares what ApplyFRAME stored and not the raw write, because width, format and mask may
	// have been replaced on the way.
	UpdateContextDirty<GSDirtyRegs::DIRTY_FRAME>(i, m_env.CTXT[i].FRAME.U64, m_draw_env.CTXT[i].FRAME.U64, MASK_FRAME);
}

void GSState::ApplyFRAME(int i, GIFRegFRAME FRAME)
{
	GSDrawingContext& ctx = m_env.CTXT[i];

	// Widths above 32 are cut to 32, so a written 40 is used as 32.
	if (FRAME.FBW & 32)
		FRAME.FBW = 32;

	// The depth format has to be adjusted first, because the offsets below are built from
	// ctx.ZBUF.
	if (GSIsDepthPSM(static_cast<uint32_t>(FRAME.PSM)))
		ctx.ZBUF.U64 &= ~ZBUF_PSM_HIGH;
	else
		ctx.ZBUF.U64 |= ZBUF_PSM_HIGH;

	// Base, width and format decide the addresses; FBMSK does not, so a write that changes just
	// the mask keeps the offsets. Depth shares the frame's width, which is why its offset is
	// rebuilt too. Base pointers count pages of 32 blocks: FBP 70 starts at block 2240.
	if ((ctx.FRAME.U64 ^ FRAME.U64) & 0x3F3F01FFull)
	{
		ctx.offset.fb = GSLocalMemory::GetOffset(FRAME.FBP * 32, FRAME.FBW, FRAME.PSM);
		ctx.offset.zb = GSLocalMemory::GetOffset(ctx.ZBUF.ZBP * 32, FRAME.FBW, ctx.ZBUF.PSM);
		ctx.offset.fzb = m_mem.GetPixelOffset(FRAME, ctx.ZBUF);
	}

	ctx.FRAME = FRAME;

	// Frames in the high-bit palette formats are 32-bit buffers with only the index bits writable.
	switch (FRAME.PSM)
	{
		// Replaces the mask from the register: PSMT8H leaves bits 24-31 writable, PSMT4HL bits
		// 24-27 and PSMT4HH bits 28-31.
		case PSMT8H:
			ctx.FRAME.PSM = PSMCT32;
			ctx.FRAME.FBMSK = 0x00FFFFFF;
			break;
		case PSMT4HL:
			ctx.FRAME.PSM = PSMCT32;
			ctx.FRAME.FBMSK = 0xF0FFFFFF;
			break;
		case PSMT4HH:
			ctx.FRAME.PSM = PSMCT32;
			ctx.FRAME.FBMSK = 0x0FFFFFFF;
			break;
		default:
			break;
	}
}

template <int i>
void GSState::OnRegZBUF(const uint64_t* r)
{
	ApplyZBUF(i, GIFRegZBUF(*r));
	UpdateContextDirty<GSDirtyRegs::DIRTY_ZBUF>(i, m_env.CTXT[i].ZBUF.U64, m_draw_env.CTXT[i].ZBUF.U64, MASK_ZBUF);
}

void GSState::ApplyZBUF(int i, GIFRegZBUF ZBUF)
{
	GSDrawingContext& ctx = m_env.CTXT[i];

	// The same adjustment as in ApplyFRAME, made here from the stored frame format, so FRAME and
	// ZBUF can arrive in either order.
	if (GSIsDepthPSM(static_cast<uint32_t>(ctx.FRAME.PSM)))
		ZBUF.U64 &= ~ZBUF_PSM_HIGH;
	else
		ZBUF.U64 |= ZBUF_PSM_HIGH;

	// ZMSK lies outside this mask, so switching depth writes on or off does not rebuild the
	// offsets.
	if ((ctx.ZBUF.U64 ^ ZBUF.U64) & 0x3F0001FFull)
	{
		ctx.offset.zb = GSLocalMemory::GetOffset(ZBUF.ZBP * 32, ctx.FRAME.FBW, ZBUF.PSM);
		ctx.offset.fzb = m_mem.GetPixelOffset(ctx.FRAME, ZBUF);
	}

	ctx.ZBUF = ZBUF;
}

// --- Transfer registers ---------------------------------------------------------------------------

void GSState::OnRegBITBLTBUF(const uint64_t* r)
{
	// Data still being collected belongs to the old buffer settings and must be written out before
	// they change. A repeated value skips the flush; TRXPOS and TRXREG follow the same rule.
	if (m_env.BITBLTBUF.U64 != *r)
		FlushWrite();
	m_env.BITBLTBUF.U64 = *r;
}

void GSState::OnRegTRXPOS(const uint64_t* r)
{
	if (m_env.TRXPOS.U64 != *r)
		FlushWrite();
	m_env.TRXPOS.U64 = *r;
}

void GSState::OnRegTRXREG(const uint64_t* r)
{
	if (m_env.TRXREG.U64 != *r)
		FlushWrite();
	m_env.TRXREG.U64 = *r;
}

// Writing the direction starts the transfer with the buffer, position and size already stored, so
// BITBLTBUF, TRXPOS and TRXREG have to come first. The flush is unconditional, since even the same
// direction begins a new transfer.
void GSState::OnRegTRXDIR(const uint64_t* r)
{
	FlushWrite();
	m_env.TRXDIR.U64 = *r;

	const GIFRegTRXPOS& TRXPOS = m_env.TRXPOS;
	switch (m_env.TRXDIR.XDIR)
	{
		case TRXDIR_HOST_TO_LOCAL:
			m_tr.Init(static_cast<int32_t>(TRXPOS.DSAX), static_cast<int32_t>(TRXPOS.DSAY), m_env.BITBLTBUF, TRXPOS,
				m_env.TRXREG, true);
			break;
		case TRXDIR_LOCAL_TO_HOST:
			m_tr.Init(static_cast<int32_t>(TRXPOS.SSAX), static_cast<int32_t>(TRXPOS.SSAY), m_env.BITBLTBUF, TRXPOS,
				m_env.TRXREG, false);
			break;
		case TRXDIR_LOCAL_TO_LOCAL:
			// Has to precede Move, which copies at once from local memory and leaves XDIR
			// deactivated when it is done.
			CheckWriteOverlap(true, true);
			Move();
			break;
		default:
			break;
	}
}

void GSState::OnRegHWREG(const uint64_t* r)
{
	// HWREG carries eight bytes of image data per write; outside a host-to-local transfer they are
	// dropped.
	if (m_env.TRXDIR.XDIR == TRXDIR_HOST_TO_LOCAL)
		Write(reinterpret_cast<const uint8_t*>(r), 8);
}

// --- CLUT -----------------------------------------------------------------------------------------

bool GSState::AnyQueuedDrawSamplesPalette() const
{
	for (uint32_t i = 0; i < m_queued_draw_count; i++)
	{
		const GSQueuedDraw& slot = m_queued_draws[i];
		if (slot.index_buffer.tail == 0)
			continue;
		// The current slot's environment is taken from m_draw_env, the other slots' from their own
		// copies. Slots without indices have nothing to draw and are skipped.
		const GSDrawingEnvironment& env = (static_cast<int32_t>(i) == m_current_slot) ? m_draw_env : slot.env;
		if (env.PRIM.TME && GSIsPalettePSM(static_cast<uint32_t>(env.CTXT[env.PRIM.CTXT].TEX0.PSM)))
			return true;
	}
	return false;
}

// Hands the queued draws to the CLUT one by one, with their area and their index and vertex
// counts, to find one that touches the palette. The search stops at the first hit, and is skipped
// when the state is already DIRTY_DRAW.
void GSState::CheckCLUTValidity()
{
	if (m_clut.GetWriteState() & GSClut::DIRTY_DRAW)
		return;

	for (uint32_t i = 0; i < m_queued_draw_count; i++)
	{
		const GSQueuedDraw& slot = m_queued_draws[i];
		const bool current = (static_cast<int32_t>(i) == m_current_slot);
		const GSDrawingEnvironment& env = current ? m_draw_env : slot.env;
		const GSRect& rect = current ? m_draw_rect : slot.draw_rect;
		if (m_clut.CheckQueuedDraw(env.PRIM, env.CTXT[env.PRIM.CTXT], rect, slot.index_buffer.tail, slot.vertex_queue.tail))
			break;
	}
}
