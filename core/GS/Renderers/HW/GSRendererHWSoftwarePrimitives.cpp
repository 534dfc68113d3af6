// The hardware renderer's software primitive path: the current GS draw drawn on the CPU straight
// into local memory with the software renderer's vertex conversion, scanline selector and
// parameters, texture entries and a rasteriser that draws on this thread (the plain scanline code).
// The texture cache and the transfer list then learn about the rectangle written, so that GPU
// targets and sources are refreshed from local memory later.

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "core/GS/GSLocalMemory.h"
#include "core/GS/Renderers/SW/GSRasterizerList.h"
#include "core/GS/Renderers/SW/GSRendererSW.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace
{
// Constructs a texture slot or re-targets it in place.
GSTextureCacheSW::Texture& PrepareSoftwareTexture(std::unique_ptr<GSTextureCacheSW::Texture>& slot,
	GSLocalMemory& mem, uint32_t tw0, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA)
{
	if (!slot)
		slot = std::make_unique<GSTextureCacheSW::Texture>(mem, tw0, TEX0, TEXA);
	else
		slot->Reset(tw0, TEX0, TEXA);
	return *slot;
}

// What the software renderer's set-up leaves to its caller, for a draw made here before the set-up's
// results go out of use: the palette and the dither rows are read in place, and each texture level
// is decoded into the renderer's own slot at once.
class InPlaceSetupStore final : public isa_native::GSRendererSW::ScanlineSetupStore
{
public:
	InPlaceSetupStore(GSLocalMemory& mem, GSScanlineGlobalData& gd,
		std::array<std::unique_ptr<GSTextureCacheSW::Texture>, 8>& textures, int16_t (&dither)[4][16],
		uint64_t& dither_dimx)
		: m_mem(mem)
		, m_gd(gd)
		, m_textures(textures)
		, m_dither(dither)
		, m_dither_dimx(dither_dimx)
	{
	}

	const uint32_t* Palette(const uint32_t* clut, uint32_t entries) override { return clut; }

	const int16_t* DitherRows(uint64_t dimx) override
	{
		if (dimx != m_dither_dimx)
		{
			m_dither_dimx = dimx;
			isa_native::GSRendererSW::BuildDitherRows(m_dither, dimx);
		}
		return &m_dither[0][0];
	}

	GSTextureCacheSW::Texture* TextureLevel(uint32_t level, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA,
		uint32_t tw0, const GSRect& coverage) override
	{
		GSTextureCacheSW::Texture& t = PrepareSoftwareTexture(m_textures[level], m_mem, tw0, TEX0, TEXA);
		// Without texels to read the draw cannot be made here; the GPU path takes it.
		if (!t.Update(coverage) || !t.buffer)
			return nullptr;
		m_gd.tex[level] = t.buffer;
		return &t;
	}

private:
	GSLocalMemory& m_mem;
	GSScanlineGlobalData& m_gd;
	std::array<std::unique_ptr<GSTextureCacheSW::Texture>, 8>& m_textures;
	int16_t (&m_dither)[4][16];
	uint64_t& m_dither_dimx;
};
} // namespace

int32_t GSRendererHW::FloorToInt32(float f)
{
	return TruncToInt32(std::floor(f));
}

int32_t GSRendererHW::CeilToInt32(float f)
{
	return TruncToInt32(std::ceil(f));
}

int32_t GSRendererHW::TruncToInt32(float f)
{
	// -2^31 <= f < 2^31 converts; everything else (and NaN) is the "integer indefinite" value.
	if (f >= -2147483648.0f && f < 2147483648.0f)
		return static_cast<int32_t>(f);
	return INT32_MIN;
}

void GSRendererHW::SoftwareRasterizerDeleter::operator()(isa_native::GSSingleRasterizer* r) const
{
	delete r;
}

bool GSRendererHW::DrawPrimitivesInSoftware(GSRendererHW& renderer, bool invalidate, bool transfer)
{
	GSRendererHW& r = renderer;
	const GSDrawingEnvironment& env = *r.m_active_env;
	GSDrawingContext& ctx = *r.m_context;
	const GIFRegPRIM& PRIM = *r.m_prim;
	const GSVertexTrace& vt = r.m_vt;
	const uint32_t prim_class = static_cast<uint32_t>(vt.m_prim_class);
	if (prim_class > GS_SPRITE_CLASS)
		return false;

	// 1. The record, with the vertices converted into the renderer's own array.
	const uint32_t next = r.m_vertex_queue->next;
	r.m_software_vertices.resize((static_cast<size_t>(next) + 1) & ~static_cast<size_t>(1));

	isa_native::GSRasterizerData data;
	data.prim_class = static_cast<int32_t>(prim_class);
	data.vertices = r.m_software_vertices.data();
	data.vertex_count = static_cast<int32_t>(next);
	data.indices = r.m_index_buffer->buffer;
	data.index_count = static_cast<int32_t>(r.m_index_buffer->tail);
	data.scan_mask = static_cast<uint8_t>(env.SCANMSK.MSK & 3);
	data.buffer = nullptr;

	// 2. Per-vertex Q division where Q cannot vary across a primitive in a way that matters.
	bool q_div = false;
	if (!r.IsMipMapActive())
	{
		if (vt.m_eq & GSVertexTrace::EQ_Q)
			q_div = !(vt.m_min.t[2] == 1.0f);
		else
			q_div = prim_class == GS_SPRITE_CLASS;
	}
	using isa_native::GSRendererSW;
	if (GSRendererSW::s_convert_vertex_table[0] == nullptr)
		GSRendererSW::InitConvertVertexTable();
	const uint32_t cvt = prim_class * 8 + PRIM.TME * 4 + PRIM.FST * 2 + (q_div ? 1 : 0);
	if (GSRendererSW::ConvertVertexFn convert = GSRendererSW::s_convert_vertex_table[cvt]; convert && next > 0)
		convert(ctx, data.vertices, r.m_vertex_queue->buffer, static_cast<int>(next));

	// 3. Scissor and the bounding box inside it; an empty point or line box is one pixel wide.
	const GSRect scissor{ctx.scissor.ex[0], ctx.scissor.ex[1], ctx.scissor.ex[2], ctx.scissor.ex[3]};
	const GSRect unclipped{FloorToInt32(vt.m_min.p[0]), FloorToInt32(vt.m_min.p[1]), CeilToInt32(vt.m_max.p[0]),
		CeilToInt32(vt.m_max.p[1])};
	GSRect box{std::clamp(unclipped.left, scissor.left, scissor.right),
		std::clamp(unclipped.top, scissor.top, scissor.bottom), std::clamp(unclipped.right, scissor.left, scissor.right),
		std::clamp(unclipped.bottom, scissor.top, scissor.bottom)};
	if (prim_class < GS_TRIANGLE_CLASS)
	{
		if (box.left == box.right)
			box.right = box.left + 1;
		if (box.top == box.bottom)
			box.bottom = box.top + 1;
	}
	data.scissor = scissor;
	// The rasteriser clips points only when their box reaches past the scissor, so it is handed the
	// box before clamping: points outside the scissor are never drawn.
	data.bounds = unclipped;
	data.frame_number = g_perfmon.GetFrame();

	// 4. The software renderer's set-up: selector, constants and texture levels.
	InPlaceSetupStore store(r.m_mem, data.global, r.m_software_textures, s_software_dither, s_software_dither_dimx);
	if (!isa_native::GSRendererSW::BuildScanlineGlobalData(r, data, store))
		return false;

	// 5. Draw on this thread.
	if (!r.m_software_rasterizer)
		r.m_software_rasterizer.reset(new isa_native::GSSingleRasterizer());
	r.m_software_rasterizer->DrawPlain(data);

	// 6. What the draw wrote: texture cache and transfer list.
	if (invalidate && r.m_texture_cache)
		r.m_texture_cache->InvalidateVideoMem(ctx.offset.fb, box, true);
	if (transfer)
	{
		const GIFRegFRAME& FRAME = r.m_working_regs.FRAME;
		GSTransferRecord record;
		record.blit.U64 = 0;
		record.blit.DBP = FRAME.FBP * 32;
		record.blit.DBW = FRAME.FBW;
		record.blit.DPSM = FRAME.PSM;
		record.draw = s_n;
		record.rect = box;
		record.type = 0;
		r.m_draw_transfers.push_back(record);
	}
	return true;
}
