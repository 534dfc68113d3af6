// The hardware renderer: clears written straight into local memory instead of being drawn, and the
// recognition of draws that upload a palette.

#include "core/GS/Renderers/HW/GSRendererHW.h"
#include "core/GS/Renderers/HW/GSTextureCache.h"

#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSUtil.h"
#include "core/GS/GSVideoMode.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
	// The mask keeps the index within the table's first 64 entries, whatever higher bits a
	// register field or caller passes in.
	const GSLocalMemory::PSMInfo& PSMOf(uint32_t psm) { return GSLocalMemory::s_psmInfo[psm & 63]; }

	// A 32-bit colour (or mask) as the 16-bit formats store it: 5 bits a channel and one alpha bit.
	uint16_t Pack16(uint32_t c)
	{
		// Red lands in bits 0 to 4, green in 5 to 9, blue in 10 to 14 and alpha in bit 15. For
		// example 0x80FF8040 packs to 0x0008 + 0x0200 + 0x7C00 + 0x8000 = 0xFE08. The low three
		// bits of each colour channel are dropped.
		return static_cast<uint16_t>(((c >> 3) & 0x001F) | ((c >> 6) & 0x03E0) | ((c >> 9) & 0x7C00) | ((c >> 16) & 0x8000));
	}

	// How one fill writes a stored word: (value AND NOT mask) OR (old AND mask), in the storage's
	// own width.
	struct FillWord
	{
		// Already cleared of the kept bits when the word is built, because the fill loops OR it in
		// without masking it again.
		uint32_t value;
		uint32_t keep; // bits of the old word that stay
	};
} // namespace

// Builds one stored word from the value and the frame mask, fills whole pages where the rectangle
// allows it, then finishes the remaining rows pixel by pixel. The result is the mask of kept bits
// in 32-bit form, and it is returned even when nothing was written.
uint32_t GSRendererHW::FillLocalMemoryRect(const GSOffset& off, const GSRect& r, uint32_t value)
{
	uint32_t psm = off.psm & 63;
	const uint32_t fbmsk = static_cast<uint32_t>(m_working_regs.FRAME.FBMSK);
	// A 32-bit buffer whose alpha bytes are all kept is written as its 24-bit form.
	if (psm == PSMCT32 && fbmsk == 0xFF000000)
		psm = PSMCT24;
	const GSLocalMemory::PSMInfo& info = PSMOf(psm);
	// FBMSK protects colour bits, so a depth fill ignores it and replaces the whole stored Z.
	uint32_t mask = info.isDepth ? 0 : fbmsk;

	FillWord word;
	switch (info.formatClass)
	{
		case 0:
			word = {value & ~mask, mask};
			break;
		case 1:
			// The top byte of a 24-bit pixel's word is not part of the pixel and may hold another
			// buffer's data, so it is kept. With no frame mask, 0x80123456 gives the value
			// 0x00123456 and keep 0xFF000000.
			mask |= 0xFF000000;
			word = {value & ~mask & 0x00FFFFFF, mask};
			break;
		case 2:
		{
			// Depth keeps the low bits of Z; colour is packed channel by channel.
			const uint32_t v16 = info.isDepth ? (value & 0xFFFF) : Pack16(value);
			// Packing the mask exactly like the colour lines each mask bit up with the bit it
			// protects: 0x000000F8 becomes 0x001F, all of red. Mask bits below a channel's top
			// five have no stored counterpart and vanish.
			const uint32_t m16 = Pack16(mask);
			word = {v16 & ~m16 & 0xFFFF, m16};
			break;
		}
		default:
			// The palette formats are not cleared this way.
			return mask;
	}

	uint8_t* const vm = m_mem.GetStorage();
	if (!vm || r.IsEmpty())
		return mask;

	const int32_t pgw = info.pageSize[0];
	const int32_t pgh = info.pageSize[1];
	// The buffer width counts units of 64 pixels, which is also the page width of the formats that
	// get this far, so it serves as the number of pages in a row.
	const uint32_t pages_per_row = off.bw;
	int32_t first_pixel_row = r.top;

	// Whole rows of pages from the origin: the pixels' order inside a page does not matter, so every
	// page is filled with wide stores. Each page wraps on its own past the end of memory.
	if (r.left == 0 && r.top == 0 && (r.right % pgw) == 0 && (off.bp & 31) == 0 &&
		pages_per_row >= static_cast<uint32_t>(r.right / pgw))
	{
		const uint32_t run = static_cast<uint32_t>(r.right / pgw);
		const int32_t rows = r.bottom / pgh;
		const uint32_t base_page = static_cast<uint32_t>(off.bp) / 32;
		for (int32_t row = 0; row < rows; row++)
		{
			// The step between rows is the buffer's width, not the filled run, so pages to the
			// right of the rectangle stay untouched.
			const uint32_t first = base_page + static_cast<uint32_t>(row) * pages_per_row;
			for (uint32_t k = 0; k < run; k++)
			{
				uint8_t* page = vm + static_cast<size_t>((first + k) % GSLocalMemory::MAX_PAGES) * GSLocalMemory::PAGE_SIZE;
				if (info.formatClass == 2)
				{
					uint16_t* h = reinterpret_cast<uint16_t*>(page);
					// With no bits to keep, the old contents need not be read and a plain fill is
					// enough.
					if (word.keep == 0)
						std::fill_n(h, GSLocalMemory::PAGE_SIZE / 2, static_cast<uint16_t>(word.value));
					else
						for (uint32_t i = 0; i < GSLocalMemory::PAGE_SIZE / 2; i++)
							h[i] = static_cast<uint16_t>(word.value | (h[i] & word.keep));
				}
				else
				{
					uint32_t* w = reinterpret_cast<uint32_t*>(page);
					// A 24-bit fill has a non-zero keep and so takes the read-modify-write path.
					if (word.keep == 0)
						std::fill_n(w, GSLocalMemory::PAGE_SIZE / 4, word.value);
					else
						for (uint32_t i = 0; i < GSLocalMemory::PAGE_SIZE / 4; i++)
							w[i] = word.value | (w[i] & word.keep);
				}
			}
		}
		// If the height was a multiple of the page height this equals r.bottom and the loops below
		// do nothing; if it was less than one page, it is 0 and they do all the work.
		first_pixel_row = rows * pgh;
	}

	// Pixel by pixel through the buffer's swizzle; addresses wrap within the 4 MB.
	if (info.formatClass == 2)
	{
		uint16_t* const vm16 = reinterpret_cast<uint16_t*>(vm);
		// The index counts halfwords here and words in the other branch, hence the different
		// divisors. Both sizes are powers of two, so the AND acts as a modulo.
		constexpr uint32_t wrap = GSLocalMemory::MEMORY_SIZE / 2 - 1;
		for (int32_t y = first_pixel_row; y < r.bottom; y++)
			for (int32_t x = r.left; x < r.right; x++)
			{
				uint16_t& h = vm16[off.PixelAddress(x, y) & wrap];
				h = static_cast<uint16_t>(word.value | (h & word.keep));
			}
	}
	else
	{
		uint32_t* const vm32 = reinterpret_cast<uint32_t*>(vm);
		constexpr uint32_t wrap = GSLocalMemory::MEMORY_SIZE / 4 - 1;
		for (int32_t y = first_pixel_row; y < r.bottom; y++)
			for (int32_t x = r.left; x < r.right; x++)
			{
				uint32_t& w = vm32[off.PixelAddress(x, y) & wrap];
				w = word.value | (w & word.keep);
			}
	}
	return mask;
}

// Writes the clear into local memory and brings the texture cache into line with it. The result is
// true when colour and depth are each either absent or invalidated. False does not mean that
// memory is unchanged: it can also follow a completed fill.
bool GSRendererHW::ClearInLocalMemory(bool no_colour, bool keep_colour, bool invalidate_colour,
	uint32_t colour_end_block, bool no_depth, bool keep_depth, bool invalidate_depth, uint32_t depth_end_block)
{
	const GIFRegFRAME& FRAME = m_working_regs.FRAME;
	const GIFRegZBUF& ZBUF = m_working_regs.ZBUF;
	const int32_t fbw = static_cast<int32_t>(FRAME.FBW);
	// The rectangle may fall short of the buffer width by at most 64 pixels: with FBW 10 it must
	// be at least 576 wide.
	if (m_primitive_covers_without_gaps == 1 || m_draw_rect.Width() < fbw * 64 - 64)
		return false;

	const uint32_t fbmsk = static_cast<uint32_t>(FRAME.FBMSK);
	// Colour marked as kept is still filled when the draw is opaque and has a partial mask.
	if (!no_colour && (!keep_colour || (IsOpaque() && fbmsk != 0)))
	{
		uint32_t colour = GetClearColour();
		// Drops exactly the bits that Pack16 discards, so the stored halfword is unaffected.
		if (PSMOf(FRAME.PSM).formatClass == 2)
			colour &= 0x80F8F8F8;
		FillLocalMemoryRect(m_context->offset.fb, m_draw_rect, colour);

		const uint32_t start = GSLocalMemory::GetStartBlockAddress(FRAME.FBP * 32, FRAME.FBW, FRAME.PSM, m_draw_rect);
		if (keep_colour || !invalidate_colour)
		{
			m_texture_cache->InvalidateBlockRange(start, colour_end_block, FRAME.PSM, FRAME.FBW, fbmsk, true);
		}
		else
		{
			m_texture_cache->InvalidateVideoMem(m_context->offset.fb, m_draw_rect, false);
			m_texture_cache->InvalidateBlockRange(start, colour_end_block, FRAME.PSM, FRAME.FBW, fbmsk, false);
			GIFRegBITBLTBUF blit{};
			blit.DBP = FRAME.FBP * 32;
			blit.DBW = FRAME.FBW;
			blit.DPSM = FRAME.PSM;
			// Tagged with this draw's number so that WasTextureJustWritten can recognise these
			// texels as already in local memory when the next draw samples them.
			m_draw_transfers.push_back(GSTransferRecord{blit, s_n, m_draw_rect, 3});
		}
	}

	if (!no_depth && !keep_depth)
	{
		const GSVertex* v = m_vertex_queue->buffer;
		// The second vertex supplies Z when there is one, since a GS sprite takes its depth from
		// its second corner.
		const uint32_t z = v[m_vertex_queue->tail > 1 ? 1 : 0].Z;
		FillLocalMemoryRect(m_context->offset.zb, m_draw_rect, z);

		if (invalidate_depth)
		{
			// The GS has no separate width for the depth buffer, so the frame's FBW describes both
			// buffers.
			const uint32_t start = GSLocalMemory::GetStartBlockAddress(ZBUF.ZBP * 32, FRAME.FBW, ZBUF.PSM, m_draw_rect);
			m_texture_cache->InvalidateVideoMem(m_context->offset.zb, m_draw_rect, false);
			m_texture_cache->InvalidateBlockRange(start, depth_end_block, ZBUF.PSM, FRAME.FBW, 0, false);
			GIFRegBITBLTBUF blit{};
			blit.DBP = ZBUF.ZBP * 32;
			blit.DBW = FRAME.FBW;
			blit.DPSM = ZBUF.PSM;
			m_draw_transfers.push_back(GSTransferRecord{blit, s_n, m_draw_rect, 3});
		}
	}

	return (no_colour || invalidate_colour) && (no_depth || invalidate_depth);
}

// True when a single transfer recorded by the previous draw covers all of r. Records are tested
// one at a time, so two that cover half each do not add up to a match.
bool GSRendererHW::WasTextureJustWritten(const GSRect& r)
{
	const GIFRegTEX0& TEX0 = m_working_regs.TEX0;
	for (const GSTransferRecord& t : m_draw_transfers)
	{
		// During draw 500, records tagged 499 qualify. The start block must match exactly; a
		// larger transfer that merely contains the texture is passed over.
		if (t.draw != s_n - 1 || t.blit.DBP != TEX0.TBP0 || !GSUtil::HasSharedBits(t.blit.DPSM, TEX0.PSM))
			continue;

		GSRect written = t.rect;
		if (!GSUtil::HasCompatibleBits(t.blit.DPSM, TEX0.PSM))
		{
			// The written rectangle in the texture's pixels: both buffers start at the same block.
			written = m_texture_cache->TranslateRectByPage(TEX0.TBP0, 0x3FFF, TEX0.TBW, TEX0.PSM,
				GSRect{0, 0, 2048, 2048}, t.blit.DBP, t.blit.DPSM, t.blit.DBW, t.rect, true);
		}
		if (!written.IsEmpty() && Contains(written, r))
			return true;
	}
	return false;
}

bool GSRendererHW::IsCLUTUpdateDrawForCPU()
{
	const GIFRegTEST& TEST = m_working_regs.TEST;
	const GIFRegFRAME& FRAME = m_working_regs.FRAME;
	if (m_cs_running || m_shuffle_kind != 0 || TEST.ATE)
		return false;

	const uint32_t fbmsk = static_cast<uint32_t>(FRAME.FBMSK);
	// These are the mask bits that make no difference to stored colour: alpha, plus the low three
	// bits of each channel in 16-bit formats. Blending is accepted only if, together with FBMSK,
	// they leave no colour bit to write.
	const uint32_t unwritten = (PSMOf(FRAME.PSM).bpp == 16) ? 0xFF070707u : 0xFF000000u;
	if (m_prim->ABE && (fbmsk | unwritten) != 0xFFFFFFFFu)
		return false;

	if (FRAME.FBW != 1 || m_context->TEX1.MXL != 0 || !m_working_regs.ZBUF.ZMSK || !(m_vt.m_eq & GSVertexTrace::EQ_Z))
		return false;

	if (m_vt.m_prim_class == GS_POINT_CLASS || m_vt.m_prim_class == GS_LINE_CLASS)
		return true;

	// CBP counts blocks and FBP counts pages, 32 blocks each. A CBP of 0x2A20 is page 0x151, so a
	// sprite qualifies with FBP 0x151 or 0x150.
	const uint32_t clut_page = m_mem.GetClut().GetCBP() / 32;
	const uint32_t fbp = FRAME.FBP;
	return m_vt.m_prim_class == GS_SPRITE_CLASS && (clut_page == fbp || clut_page == fbp + 1);
}

// Returns 0 for a draw that is not taken as a palette upload, 1 when it is and any source texels
// are available in local memory, and 2 when the source can stay in a render target. The cheap
// register tests come first because the last steps may read back from the GPU.
int GSRendererHW::IsCLUTUpdateDraw()
{
	if (m_cs_running || m_shuffle_kind != 0)
		return 0;

	const GIFRegTEST& TEST = m_working_regs.TEST;
	const GIFRegFRAME& FRAME = m_working_regs.FRAME;
	const GIFRegTEX0& TEX0 = m_working_regs.TEX0;

	if (!m_working_regs.ZBUF.ZMSK && m_vt.m_prim_class != GS_POINT_CLASS)
	{
		// With ATST_NEVER every pixel fails the alpha test, so AFAIL alone decides what is
		// written, and neither of these modes writes Z.
		const bool depth_never_written = TEST.ATE && TEST.ATST == ATST_NEVER &&
										 (TEST.AFAIL == AFAIL_FB_ONLY || (TEST.AFAIL == AFAIL_RGB_ONLY && (FRAME.PSM & 0xF) != 0));
		if (!depth_never_written)
			return 0;
	}

	if (!(m_vt.m_eq & GSVertexTrace::EQ_Z) || m_context->TEX1.MXL != 0)
		return 0;

	// Frame bases in pages become block addresses, wrapped to the 16384 blocks of memory, to
	// compare with the draw's own. Drawing into a displayed buffer is never taken as a palette
	// upload.
	const uint32_t display1 = (GSDisplayRegs::FBP(ReadPrivReg(GSDisplayRegs::DISPFB1)) * 32) & 0x3FFF;
	const uint32_t display2 = (GSDisplayRegs::FBP(ReadPrivReg(GSDisplayRegs::DISPFB2)) * 32) & 0x3FFF;
	const uint32_t frame_base = FRAME.FBP * 32;
	if (frame_base == display1 || frame_base == display2)
		return 0;

	if (m_draw_textured)
	{
		if ((TEX0.TBP0 == display1 || TEX0.TBP0 == display2) && !(m_mem.GetClut().GetWriteState() & 2))
			return 0;
		if ((FRAME.FBW != 1 && TEX0.TBW == FRAME.FBW) || PSMOf(TEX0.PSM).paletteSize != 0)
			return 0;
	}

	// The frame's pixels become palette entries, so both must be of the same size.
	if (PSMOf(m_mem.GetClut().GetCPSM()).bpp != PSMOf(FRAME.PSM).bpp)
		return 0;

	// A palette is a small strip at the top left of a page: 8 to 64 pixels wide.
	const int32_t pgw = PSMOf(FRAME.PSM).pageSize[0];
	const int32_t pgh = PSMOf(FRAME.PSM).pageSize[1];
	const float min_x = m_vt.m_min.p[0];
	const float min_y = m_vt.m_min.p[1];
	const float max_x = m_vt.m_max.p[0];
	const float max_y = m_vt.m_max.p[1];
	if (std::floor(min_x) < 0.0f || std::floor(min_y) < 0.0f || std::floor(min_x) > static_cast<float>(pgw) ||
		std::floor(min_y) > static_cast<float>(pgh))
	{
		return 0;
	}
	// A point's largest x is its last pixel rather than an edge, so it is rounded up: 15 gives 16.
	const int32_t right = (m_vt.m_prim_class == GS_POINT_CLASS) ? (static_cast<int32_t>(max_x + 1.0f) & ~1) :
																   static_cast<int32_t>(max_x);
	if (right != 8 && right != 16 && right != 32 && right != 64)
		return 0;
	const float w = max_x - min_x;
	const float h = max_y - min_y;
	// Eight points in a row span 7 and pass. Only a draw both narrower and flatter than this is
	// refused.
	if (w < 7.0f && h < 1.0f)
		return 0;
	// With 64x32 pages, 16x32 passes and 32x40 fails, while a width of exactly 64 passes at any
	// height.
	if ((w >= static_cast<float>(pgw) || h > static_cast<float>(pgh)) && w != static_cast<float>(pgw))
		return 0;

	if (!m_draw_textured)
		return 1;

	const GSRect r = GetTextureMinMax(TEX0, m_context->CLAMP, m_vt.m_filter.opt_linear, false).coverage;
	if (WasTextureJustWritten(r))
		return 1;

	// The palette is read from local memory: it must hold what the GPU drew there.
	auto read_back = [&]() {
		GIFRegBITBLTBUF blit{};
		blit.SBP = TEX0.TBP0;
		blit.SBW = TEX0.TBW;
		blit.SPSM = TEX0.PSM;
		InvalidateLocalMem(blit, r, false);
	};

	if (GetOptions().UserHacks_GPUTargetCLUTMode == 0)
	{
		read_back();
		return 1;
	}

	// The first render target over the texels (the search walks render targets before depth ones).
	GSTextureCache::Target* t = m_texture_cache->FindOverlappingTargetForRect(TEX0.TBP0, TEX0.TBW, TEX0.PSM, r);
	if (!t || t->m_type != 0)
	{
		read_back();
		return 1;
	}

	t->UnscaleRTAlpha();
	if (t->m_dirty.empty())
		return 2;
	// A dirty rectangle marks texels the target does not hold yet. One that misses r is harmless;
	// one that touches it rules out using the target directly.
	for (const GSDirtyRect& d : t->m_dirty)
	{
		if (!Intersect(d.GetDirtyRect(TEX0, false), r).IsEmpty())
		{
			read_back();
			return 1;
		}
	}
	return 2;
}

// --- Palettes taken from render targets on the GPU ----------------------------------------------

uint32_t GSRendererHW::CLUTTargetSource::GetGPUTargetCLUTMode() const
{
	return m_renderer.GetOptions().UserHacks_GPUTargetCLUTMode;
}

GSTexture* GSRendererHW::CLUTTargetSource::LookupTargetTexture(uint32_t base, uint32_t psm, uint32_t width,
	const GSRect& rect, int32_t* offset_x, int32_t* offset_y, float* scale)
{
	GSTextureCache* const cache = m_renderer.m_texture_cache.get();
	if (!cache)
		return nullptr;
	return cache->LookupTargetTexture(base, psm, width, rect, offset_x, offset_y, scale);
}

// The raw pointer passes ownership to the caller, who hands it back through DestroyCLUTTexture. It
// is null without a device or when creation fails.
GSTexture* GSRendererHW::CLUTTargetSource::CreateCLUTTexture(int width, int height)
{
	if (!g_render_device)
		return nullptr;
	return g_render_device->CreateTexture(width, height, 1, GSTexture::Format::Color).release();
}

void GSRendererHW::CLUTTargetSource::DestroyCLUTTexture(GSTexture* texture)
{
	if (g_render_device)
		g_render_device->Recycle(texture);
	else
		delete texture;
}

// The offsets are cast to unsigned, so they must not be negative.
void GSRendererHW::CLUTTargetSource::UpdateCLUTTexture(GSTexture* source, float scale, int32_t offset_x,
	int32_t offset_y, GSTexture* dest, uint32_t start_entry, uint32_t entry_count)
{
	if (g_render_device)
	{
		g_render_device->UpdateCLUTTexture(source, scale, static_cast<uint32_t>(offset_x),
			static_cast<uint32_t>(offset_y), dest, start_entry, entry_count);
	}
}
