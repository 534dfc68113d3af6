// The OpenGL device's hardware draw: one GSHWDrawConfig through the TFX programs, with the colour
// clip, the destination-alpha methods, texture barriers or copies of the targets it reads, and the
// blend multi-pass and alpha second pass.
#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"
#include "core/GS/Renderers/OpenGL/GSTextureOGL.h"

#include "common/Console.h"
#include "core/GS/GSPerformanceCounters.h"
#include "core/GS/GSRect.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
	// Carries out one hardware draw described by a GSHWDrawConfig. RenderHW goes through numbered
	// steps that prepare targets, upload vertices, indices and constants and choose the program,
	// then sends its passes to DrawWithBarriers or straight to DrawHWStep. DrawWithBarriers lets a
	// shader read the target being drawn, through texture barriers or through copies refreshed by
	// CopyTargetsForBarrier. The steps share m_vertex, m_index, m_draw_topology and the GLState
	// record. Helper draws change part of that state, so they have to come before the steps that
	// set it for the main draw.
	GLuint TextureID(const GSTexture* tex)
	{
		// A null texture gives name 0, which unbinds the unit it is passed to.
		return tex ? static_cast<const GSTextureOGL*>(tex)->GetID() : 0;
	}

	// Indexed directly by the factor fields of BlendState, so those must stay below 16 and the
	// order here must agree with the config's numbering. Index 14 is GL_ONE and 15 is GL_ZERO.
	constexpr GLenum BLEND_FACTORS[16] = {
		GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR,
		GL_SRC1_COLOR, GL_ONE_MINUS_SRC1_COLOR, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA,
		GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_SRC1_ALPHA, GL_ONE_MINUS_SRC1_ALPHA,
		GL_CONSTANT_COLOR, GL_ONE_MINUS_CONSTANT_COLOR, GL_ONE, GL_ZERO,
	};

	constexpr GLenum BLEND_OPS[3] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT};

	GLenum PrimitiveMode(GSHWDrawConfig::Topology topology)
	{
		switch (topology)
		{
			case GSHWDrawConfig::Topology::Point: return GL_POINTS;
			case GSHWDrawConfig::Topology::Line: return GL_LINES;
			default: return GL_TRIANGLES;
		}
	}

	uint32_t ExpandFactor(GSHWDrawConfig::VSExpand expand)
	{
		switch (expand)
		{
			case GSHWDrawConfig::VSExpand::Sprite: return 2;
			case GSHWDrawConfig::VSExpand::TriangleAA1: return 13;
			default: return 4; // points, lines, AA1 lines
		}
	}

	// Turns pixels into fractions of a target: {0, 0, 320, 224} in a target of 640 x 448 becomes
	// {0, 0, 0.5, 0.5}. Both dimensions of the size must be nonzero.
	GSRectF Normalised(const GSRect& r, const GSSize& size)
	{
		const float w = static_cast<float>(size.width);
		const float h = static_cast<float>(size.height);
		return GSRectF{static_cast<float>(r.left) / w, static_cast<float>(r.top) / h, static_cast<float>(r.right) / w,
			static_cast<float>(r.bottom) / h};
	}

	GSRectF ToRectF(const GSRect& r)
	{
		return GSRectF{static_cast<float>(r.left), static_cast<float>(r.top), static_cast<float>(r.right),
			static_cast<float>(r.bottom)};
	}

	// An empty or inverted rectangle counts as 0, so two negative sides cannot multiply into a
	// positive area. The product is formed in 64 bits to avoid overflow.
	int64_t Area(const GSRect& r)
	{
		return static_cast<int64_t>(std::max(r.Width(), 0)) * std::max(r.Height(), 0);
	}


	ShaderConvert DATMProgram(GSHWDrawConfig::DATM datm)
	{
		switch (datm)
		{
			case GSHWDrawConfig::DATM::DATM1: return ShaderConvert::DATM_1;
			case GSHWDrawConfig::DATM::DATM0_RTA_CORRECTION: return ShaderConvert::DATM_0_RTA_CORRECTION;
			case GSHWDrawConfig::DATM::DATM1_RTA_CORRECTION: return ShaderConvert::DATM_1_RTA_CORRECTION;
			default: return ShaderConvert::DATM_0;
		}
	}

	// The utility vertex the conversion programs read.
	struct DateVertex
	{
		float x, y, z, w;
		float s, t;
		uint32_t pad[2];
	};
	// The size doubles as the mapping alignment in MarkDATEStencil, which makes index_aligned a
	// whole vertex number. The fields take 16 + 8 + 8 bytes.
	static_assert(sizeof(DateVertex) == 32);
} // namespace

// --- Pieces of the draw -------------------------------------------------------------------------------

void GSDeviceOGL::ApplyHWBlend(const GSHWDrawConfig::BlendState& blend, bool effective)
{
	// Only the enable changes here; the recorded factors and blend constant stay as they were for
	// the next blended draw.
	if (!effective)
	{
		SetBlendEnabled(false);
		return;
	}
	SetBlendEnabled(true);
	// The constant is sent only when the blend uses it and it differs from the recorded one. It is
	// scaled so that 128 is 1.0: 64 gives 0.5, and 255 gives about 1.99.
	if (blend.constant_enable && GLState::bf != blend.constant)
	{
		GLState::bf = static_cast<uint8_t>(blend.constant);
		const float c = static_cast<float>(blend.constant) / 128.0f;
		glBlendColor(c, c, c, c);
	}
	// An operation above 2 is taken as 2, reverse subtract, which keeps the index inside the
	// table.
	SetBlend(static_cast<uint16_t>(BLEND_OPS[std::min<uint32_t>(blend.op, 2)]),
		static_cast<uint16_t>(BLEND_FACTORS[blend.src_factor]), static_cast<uint16_t>(BLEND_FACTORS[blend.dst_factor]),
		static_cast<uint16_t>(BLEND_FACTORS[blend.src_factor_alpha]),
		static_cast<uint16_t>(BLEND_FACTORS[blend.dst_factor_alpha]));
}

void GSDeviceOGL::UploadVSConstants(const GSHWDrawConfig::VSConstantBuffer& cb)
{
	static_assert(sizeof(cb) == VS_CB_SIZE);
	// Equal bytes mean that the block bound by an earlier upload still holds these values, so
	// neither buffer space nor a new binding is needed.
	if (std::memcmp(m_vs_cb_cache.data(), &cb, VS_CB_SIZE) == 0)
		return;
	const GLStreamBuffer::MapResult map =
		m_vertex_uniform_stream_buffer->Map(static_cast<uint32_t>(m_uniform_buffer_alignment), VS_CB_SIZE);
	if (!map.pointer)
		return;
	// The cache is updated only after a successful map. Had it been filled earlier, a failed
	// upload would make the next draw with the same constants skip its own.
	std::memcpy(m_vs_cb_cache.data(), &cb, VS_CB_SIZE);
	std::memcpy(map.pointer, &cb, VS_CB_SIZE);
	m_vertex_uniform_stream_buffer->Unmap(VS_CB_SIZE);
	// Binding point 1 carries the vertex constants and point 0 the fragment constants. The offset
	// must respect the driver's uniform buffer alignment, which is why the map asks for it.
	glBindBufferRange(GL_UNIFORM_BUFFER, 1, m_vertex_uniform_stream_buffer->GetGLBufferId(), map.buffer_offset,
		VS_CB_SIZE);
}

void GSDeviceOGL::UploadPSConstants(const GSHWDrawConfig::PSConstantBuffer& cb, bool force)
{
	static_assert(sizeof(cb) == PS_CB_SIZE);
	// The cache test works as in UploadVSConstants; force skips it, so the block is uploaded and
	// bound even when its bytes are unchanged.
	if (!force && std::memcmp(m_ps_cb_cache.data(), &cb, PS_CB_SIZE) == 0)
		return;
	const GLStreamBuffer::MapResult map =
		m_fragment_uniform_stream_buffer->Map(static_cast<uint32_t>(m_uniform_buffer_alignment), PS_CB_SIZE);
	if (!map.pointer)
		return;
	std::memcpy(m_ps_cb_cache.data(), &cb, PS_CB_SIZE);
	std::memcpy(map.pointer, &cb, PS_CB_SIZE);
	m_fragment_uniform_stream_buffer->Unmap(PS_CB_SIZE);
	glBindBufferRange(GL_UNIFORM_BUFFER, 0, m_fragment_uniform_stream_buffer->GetGLBufferId(), map.buffer_offset,
		PS_CB_SIZE);
}

void GSDeviceOGL::MarkDATEStencil(GSTexture* rt, GSTexture* ds, GSHWDrawConfig::DATM datm, const GSRect& area)
{
	g_perfmon.Put(GSPerfMon::TextureCopies, 1);

	// The recorded scissor is passed on again, so the clear and the quad stay inside the rectangle
	// that RenderHW set in its first step. The colour target is left unattached because the quad
	// samples it.
	const GSRect scissor{GLState::scissor[0], GLState::scissor[1], GLState::scissor[2], GLState::scissor[3]};
	BindRenderTargets(nullptr, nullptr, ds, &scissor);

	const GLint zero = 0;
	// Clears to 0 first, since the quad marks only the pixels that pass. If the vertex map below
	// fails, the stencil therefore stays 0 throughout the scissor.
	glClearBufferiv(GL_STENCIL, 0, &zero);

	GetConvertProgram(GetConvertProgramIndex(GSConvert::Make(DATMProgram(datm)))).Use();
	ApplyDepthStencilState(m_date.dss);
	SetBlendEnabled(false);
	SetColorMask(0xF);

	BindVAO(m_vao);
	const GLStreamBuffer::MapResult map = m_vertex_stream_buffer->Map(sizeof(DateVertex), 4 * sizeof(DateVertex));
	if (!map.pointer)
		return;
	// The size of ds serves for both the position and the sampling coordinates, so rt and ds have
	// to be of equal size for the test to read the matching pixel.
	const GSRectF uv = Normalised(area, ds->GetSize());
	DateVertex* v = static_cast<DateVertex*>(map.pointer);
	// Fractions 0 to 1 become clip coordinates -1 to 1: a left edge at pixel 160 of 640 is 0.25
	// and gives -0.5. Y is not flipped, as row 0 of these textures is the top one.
	const float x0 = uv.left * 2.0f - 1.0f;
	const float x1 = uv.right * 2.0f - 1.0f;
	const float y0 = uv.top * 2.0f - 1.0f;
	const float y1 = uv.bottom * 2.0f - 1.0f;
	v[0] = {x0, y0, 0.0f, 0.0f, uv.left, uv.top, {0, 0}};
	v[1] = {x1, y0, 0.0f, 0.0f, uv.right, uv.top, {0, 0}};
	v[2] = {x0, y1, 0.0f, 0.0f, uv.left, uv.bottom, {0, 0}};
	v[3] = {x1, y1, 0.0f, 0.0f, uv.right, uv.bottom, {0, 0}};
	m_vertex_stream_buffer->Unmap(4 * sizeof(DateVertex));
	// This replaces the topology, so RenderHW may choose the real primitive mode only after the
	// destination-alpha step.
	m_draw_topology = GL_TRIANGLE_STRIP;

	BindTextureUnit(0, TextureID(rt));
	BindSampler0(m_convert.pt);
	g_perfmon.Put(GSPerfMon::DrawCalls, 1);
	glDrawArrays(GL_TRIANGLE_STRIP, static_cast<GLint>(map.index_aligned), 4);
}

void GSDeviceOGL::DrawHWStep(const GSHWDrawConfig& config, uint32_t offset, uint32_t count)
{
	const auto expand = static_cast<GSHWDrawConfig::VSExpand>(config.vs.expand);
	// Primitives expanded in the vertex shader need their own draw call, with a factor that
	// depends on the expansion. Only TriangleAA1 asks for an array draw.
	if (expand != GSHWDrawConfig::VSExpand::None)
	{
		DrawIndexedPrimitive(offset, count, expand == GSHWDrawConfig::VSExpand::TriangleAA1, ExpandFactor(expand));
		return;
	}
	g_perfmon.Put(GSPerfMon::DrawCalls, 1);
	// The offset counts indices from the recorded start: start 100 and offset 6 give byte 212. The
	// 16-bit indices are relative to this draw's first vertex, which the base vertex adds.
	glDrawElementsBaseVertex(m_draw_topology, static_cast<GLsizei>(count), GL_UNSIGNED_SHORT,
		reinterpret_cast<const void*>(static_cast<uintptr_t>(m_index.start + offset) * sizeof(uint16_t)),
		static_cast<GLint>(m_vertex.start));
}

// Refreshes one area of each copy that exists and binds it to the unit the shader reads, 2 for
// colour and 4 for depth. A null copy or a null target skips that half.
void GSDeviceOGL::CopyTargetsForBarrier(const GSHWDrawConfig& config, GSTexture* colclip_rt, GSTexture* draw_rt_copy,
	GSTexture* draw_ds, GSTexture* draw_ds_copy, const GSRect& area)
{
	if (draw_rt_copy && colclip_rt)
	{
		// The area keeps its position in the copy, so the shader can fetch a pixel at the same
		// coordinates as in the target.
		CopyRect(colclip_rt, draw_rt_copy, area, static_cast<uint32_t>(area.left), static_cast<uint32_t>(area.top));
		BindTextureUnit(2, TextureID(draw_rt_copy));
		// When the draw's texture is the target itself and there are no texture barriers, RenderHW
		// leaves unit 0 alone. The copy takes the texture's place there.
		if (config.tex_hazard == GSHWDrawConfig::TexHazard::RT)
			BindTextureUnit(0, TextureID(draw_rt_copy));
	}
	if (draw_ds_copy && draw_ds)
	{
		CopyRect(draw_ds, draw_ds_copy, area, static_cast<uint32_t>(area.left), static_cast<uint32_t>(area.top));
		BindTextureUnit(4, TextureID(draw_ds_copy));
		if (config.tex_hazard == GSHWDrawConfig::TexHazard::DEPTH)
			BindTextureUnit(0, TextureID(draw_ds_copy));
	}
}

void GSDeviceOGL::CopyTargetsForOneBarrier(const GSHWDrawConfig& config, GSTexture* draw_rt, GSTexture* draw_rt_copy,
	GSTexture* draw_ds, GSTexture* draw_ds_copy)
{
	// Either target can supply the bounds for the copy areas; with neither there is nothing to
	// copy.
	GSTexture* const sized = draw_rt ? draw_rt : draw_ds;
	if (!sized)
		return;
	const GSRect whole{0, 0, sized->GetWidth(), sized->GetHeight()};
	if (config.tex_hazard != GSHWDrawConfig::TexHazard::NONE)
	{
		const GSRect both = Union(config.drawarea, config.samplearea);
		// Two separate copies are made when they cover fewer pixels than one around both. Squares
		// of 10 x 10 at (0, 0) and (100, 100) cost 200 pixels against 12,100, so they are copied
		// apart. Areas side by side tie with their union and go as one.
		if (Area(config.drawarea) + Area(config.samplearea) < Area(both))
		{
			CopyTargetsForBarrier(config, draw_rt, draw_rt_copy, draw_ds, draw_ds_copy, GetRTCopyArea(whole, config.drawarea));
			CopyTargetsForBarrier(config, draw_rt, draw_rt_copy, draw_ds, draw_ds_copy, GetRTCopyArea(whole, config.samplearea));
		}
		else
		{
			CopyTargetsForBarrier(config, draw_rt, draw_rt_copy, draw_ds, draw_ds_copy, GetRTCopyArea(whole, both));
		}
	}
	else
	{
		CopyTargetsForBarrier(config, draw_rt, draw_rt_copy, draw_ds, draw_ds_copy, GetRTCopyArea(whole, config.drawarea));
	}
}

void GSDeviceOGL::DrawWithBarriers(const GSHWDrawConfig& config, GSTexture* draw_rt_copy, GSTexture* draw_rt,
	GSTexture* draw_ds_copy, GSTexture* draw_ds, bool one_barrier, bool full_barrier)
{
	// The copies (made only without texture barriers) stand in for the targets the pass reads.
	const bool barrier = m_features.texture_barrier;
	const std::vector<size_t>* groups = config.batch_prim_counts;
	// A full barrier needs the primitive groups, each of which is drawn after the results of the
	// earlier ones are made readable. Without groups the code falls through to the single draw,
	// where one_barrier alone decides.
	if (full_barrier && groups && !groups->empty())
	{
		const size_t n = groups->size();
		if (barrier)
			g_perfmon.Put(GSPerfMon::Barriers, static_cast<double>(n));
		else if (config.tex_hazard != GSHWDrawConfig::TexHazard::NONE)
			CopyTargetsForBarrier(config, draw_rt, draw_rt_copy, draw_ds, draw_ds_copy, config.samplearea);

		// Runs through the index list group by group. With three indices per primitive, groups of
		// 2 and 3 primitives draw 6 indices from offset 0 and then 9 from offset 6.
		uint32_t offset = 0;
		for (size_t i = 0; i < n; i++)
		{
			if (barrier)
			{
				// Makes the pixels written by the previous groups visible to texture reads in this
				// one. It has to be repeated for each group, as one barrier covers only writes
				// made before it.
				glTextureBarrier();
			}
			else if (config.batch_bboxes && i < config.batch_bboxes->size())
			{
				const GSRect& box = (*config.batch_bboxes)[i];
				const GSRect& da = config.drawarea;
				// Limits the copy to the part of the group's box inside the draw area: columns 5
				// to 50 in an area from 10 to 40 become 10 to 40. A box wholly outside collapses
				// to zero width or height. std::clamp requires that the draw area itself is not
				// inverted.
				const GSRect area{std::clamp(box.left, da.left, da.right), std::clamp(box.top, da.top, da.bottom),
					std::clamp(box.right, da.left, da.right), std::clamp(box.bottom, da.top, da.bottom)};
				CopyTargetsForBarrier(config, draw_rt, draw_rt_copy, draw_ds, draw_ds_copy, area);
			}
			// Only the low 32 bits of an entry are the primitive count; the upper bits are masked
			// off before the multiplication.
			const uint32_t count = static_cast<uint32_t>((*groups)[i] & 0xFFFFFFFFu) * config.indices_per_prim;
			DrawHWStep(config, offset, count);
			offset += count;
		}
		return;
	}

	if (one_barrier)
	{
		if (barrier)
		{
			g_perfmon.Put(GSPerfMon::Barriers, 1);
			glTextureBarrier();
		}
		else
		{
			// The copy replaces the barrier: it is taken once, before the draw, so primitives of
			// this draw do not see each other's output.
			CopyTargetsForOneBarrier(config, draw_rt, draw_rt_copy, draw_ds, draw_ds_copy);
		}
	}
	DrawHWStep(config, 0, m_index.count);
}

// --- The draw -----------------------------------------------------------------------------------------

void GSDeviceOGL::RenderHW(GSHWDrawConfig& config)
{
	using Config = GSHWDrawConfig;
	// Expansion decides where the indices come from: unexpanded draws and both kinds of line use
	// the index stream, TriangleAA1 has a buffer of its own, and points and sprites upload none.
	const auto expand = static_cast<Config::VSExpand>(config.vs.expand);
	const bool uses_index_stream = expand == Config::VSExpand::None || expand == Config::VSExpand::Line ||
								   expand == Config::VSExpand::LineAA1;
	const bool uses_aa1_indices = expand == Config::VSExpand::TriangleAA1;
	// Edge anti-aliased triangles need the device's AA1 index buffer, made only when that feature is on.
	if (uses_aa1_indices && !m_aa1_index_buffer)
	{
		Console::Warning("GL: An edge anti-aliased draw without the AA1 feature; draw dropped");
		return;
	}

	// A draw larger than its stream buffer is dropped whole, before anything of it is done.
	const uint64_t vertex_bytes = static_cast<uint64_t>(config.vertex_count) * sizeof(GSVertex);
	const uint64_t index_bytes = static_cast<uint64_t>(config.index_count) * sizeof(uint16_t);
	// The 64 spare bytes cover the largest alignment the vertex upload below asks for. The byte
	// counts are 64-bit, so a huge vertex count cannot wrap round and pass the test.
	if (vertex_bytes + 64 > m_vertex_stream_buffer->GetSize() ||
		((uses_index_stream || uses_aa1_indices) && index_bytes + 2 > m_index_stream_buffer->GetSize()))
	{
		Console::Warning("GL: A draw of %u vertices and %u indices does not fit the stream buffers; draw dropped",
			config.vertex_count, config.index_count);
		return;
	}

	// 1. Scissor, in the targets' own coordinates.
	SetScissor(config.scissor);

	// 2. Pending clears of what the draw samples.
	if (config.tex && (m_features.texture_barrier || config.tex != config.rt))
		CommitClear(config.tex, true);
	// Sampled textures are cleared through a separate framebuffer, which leaves the draw
	// framebuffer's attachments as they were.
	if (config.pal)
		CommitClear(config.pal, true);

	// 3. Draw size and colour target.
	GSTexture* const sized = config.rt ? config.rt : config.ds;
	const GSSize rtsize = sized ? sized->GetSize() : GSSize{0, 0};
	GSTexture* colclip_rt = config.rt;
	bool into_colclip = false;

	// 4. Colour clip on entry.
	if (GSTexture* held = GetColorClipTexture())
	{
		// A colour-clip texture held from an earlier draw is either written back now, over the
		// area gathered so far, or becomes this draw's colour target. In the second case
		// colclip_hw is forced on so that the shader matches the target.
		if (config.colclip_mode == Config::ColClipMode::EarlyResolve)
		{
			const GSRect area = config.colclip_update_area;
			StretchRectRegion(held, Normalised(area, config.rt->GetSize()), config.rt, ToRectF(area),
				GSConvert::Make(ShaderConvert::COLCLIP_RESOLVE), false);
			SetColorClipTexture(nullptr);
		}
		else
		{
			config.ps.colclip_hw = 1;
			colclip_rt = held;
			into_colclip = true;
		}
	}
	// This also runs after an early resolve, since the held texture is gone by then and a draw
	// that wants colour clip needs a fresh one.
	if (config.ps.colclip_hw && !GetColorClipTexture())
	{
		// The area to resolve starts as this draw's own; the exit step widens it by the draw area
		// of each draw into the texture.
		config.colclip_update_area = config.drawarea;
		GSTexturePtr tex = CreateFeedbackRenderTarget(rtsize.width, rtsize.height, GSTexture::Format::ColorClip, false);
		if (!tex)
		{
			Console::Warning("GL: Failed to allocate ColorClip render target, aborting draw.");
			return;
		}
		GSTexture* const colclip = tex.get();
		BindRenderTargets(colclip, nullptr, config.ds, nullptr);
		SetColorClipTexture(std::move(tex));
		// ConvertOnly keeps the texture beyond this draw, and later draws may touch pixels outside
		// the present area, so the whole target is converted. Otherwise the draw area is enough.
		const GSRect area = (config.colclip_mode == Config::ColClipMode::ConvertOnly) ?
								GSRect{0, 0, rtsize.width, rtsize.height} :
								config.drawarea;
		StretchRectRegion(config.rt, Normalised(area, rtsize), colclip, ToRectF(area),
			GSConvert::Make(ShaderConvert::COLCLIP_INIT), false);
		colclip_rt = colclip;
		into_colclip = true;
	}

	// 5. Barrier flag.
	const bool barrier_flag = config.require_one_barrier ||
							  (config.require_full_barrier && (m_features.texture_barrier || m_features.framebuffer_copy));

	// 6. Destination alpha.
	GSTexturePtr primid_texture;
	switch (config.destination_alpha)
	{
		case Config::DestinationAlphaMode::Stencil:
			MarkDATEStencil(colclip_rt, config.ds, config.datm, config.drawarea);
			break;
		case Config::DestinationAlphaMode::StencilOne:
			// With a barrier available the marking is left out, and the stencil is filled with 1
			// once the main targets are bound.
			if (!barrier_flag)
				MarkDATEStencil(colclip_rt, config.ds, config.datm, config.drawarea);
			break;
		case Config::DestinationAlphaMode::PrimIDTracking:
		{
			const GSSize size = colclip_rt ? colclip_rt->GetSize() : rtsize;
			primid_texture = CreateRenderTarget(size.width, size.height, GSTexture::Format::PrimID, false);
			if (!primid_texture)
			{
				Console::Warning("GL: Failed to allocate DATE image, aborting draw.");
				return;
			}
			// Fills the image over the draw area from the colour target, with the program for the
			// chosen alpha test. The mask keeps the index within the four programs. The later
			// primitive-ID pass lowers these starting values.
			StretchWithProgram(colclip_rt, Normalised(config.drawarea, size), primid_texture.get(),
				ToRectF(config.drawarea), m_date.primid_ps[static_cast<uint32_t>(config.datm) & 3u], false, 0xF, false);
			break;
		}
		default:
			break;
	}

	// 7. Vertices.
	{
		const uint32_t align = (expand == Config::VSExpand::Sprite) ? 64u : 32u;
		const uint32_t bytes = static_cast<uint32_t>(vertex_bytes);
		const GLStreamBuffer::MapResult map = m_vertex_stream_buffer->Map(align, bytes);
		if (!map.pointer)
		{
			Console::Warning("GL: No room for %u vertices in the vertex buffer; draw dropped", config.vertex_count);
			return;
		}
		std::memcpy(map.pointer, config.vertices, bytes);
		m_vertex_stream_buffer->Unmap(bytes);
		// The alignment must be a multiple of the vertex size, or this division would round down
		// and the draw would start in the wrong vertex.
		m_vertex.start = map.buffer_offset / sizeof(GSVertex);
		m_vertex.count = config.vertex_count;
	}

	// 8. Indices.
	if (expand == Config::VSExpand::Point || expand == Config::VSExpand::Sprite)
	{
		BindVAO(m_expand_vao);
		// config.indices is not read for points and sprites. Nothing was mapped for them, so the
		// recorded start is 0 and only the count comes from the config.
		m_index.start = 0;
		m_index.count = config.index_count;
	}
	else
	{
		GLStreamBuffer* const buffer = uses_aa1_indices ? m_aa1_index_buffer.get() : m_index_stream_buffer.get();
		BindVAO(uses_aa1_indices ? m_aa1_vao : m_vao);
		const uint32_t bytes = static_cast<uint32_t>(index_bytes);
		const GLStreamBuffer::MapResult map = buffer->Map(sizeof(uint16_t), bytes);
		if (!map.pointer)
		{
			Console::Warning("GL: No room for %u indices in the index buffer; draw dropped", config.index_count);
			return;
		}
		std::memcpy(map.pointer, config.indices, bytes);
		buffer->Unmap(bytes);
		m_index.start = map.index_aligned;
		m_index.count = config.index_count;
	}

	// 9. Primitive mode.
	m_draw_topology = PrimitiveMode(config.topology);

	// 10. Texture units.
	if (config.tex && (m_features.texture_barrier || config.tex_hazard == Config::TexHazard::NONE))
		BindTextureUnit(0, TextureID(config.tex));
	if (config.pal)
		BindTextureUnit(1, TextureID(config.pal));
	// With texture barriers the shader reads the live targets directly. Without them these units
	// are bound by CopyTargetsForBarrier, once the copies hold current pixels.
	if (m_features.texture_barrier && (config.require_one_barrier || config.require_full_barrier))
	{
		BindTextureUnit(2, TextureID(colclip_rt));
		if (config.ps.ReadsDepthTarget())
		{
			// Without depth feedback, depth is read from the float copy target, which is also
			// bound as the second colour output.
			GSTexture* const depth_source = m_features.depth_feedback ? config.ds : GetFloatCopyTarget();
			BindTextureUnit(4, TextureID(depth_source));
		}
	}

	// 11. Sampler.
	BindSampler0(m_samplers[config.sampler.Key()]);

	// 12, 13. Constants.
	UploadVSConstants(config.cb_vs);
	UploadPSConstants(config.cb_ps, false);

	// 14. Program.
	GLProgramSelector sel;
	sel.ps = config.ps;
	sel.vs = config.vs;
	BindTfxProgram(sel);

	// 15. Whether a target bound for drawing is also read (NVIDIA drivers want a barrier then).
	const Config::PSSelector& dps = sel.ps;
	// True when a, b or d is nonzero and at least one of the four selectors is odd. a = 1, d = 1
	// qualifies and a = b = d = 2 with c = 0 does not; c = 1 alone fails here but is tested
	// separately below.
	const bool blend_reads = (dps.blend_a || dps.blend_b || dps.blend_d) &&
							 ((dps.blend_a | dps.blend_b | dps.blend_c | dps.blend_d) & 1u);
	// Compares with the colour target recorded at this moment, so it has to be worked out before
	// the primitive-ID pass binds its own image.
	const bool nvidia_feedback = (m_caps_private & CAP_VENDOR_NVIDIA) && m_features.texture_barrier &&
								 !config.require_one_barrier && GLState::rt == config.rt &&
								 (dps.fbmask || dps.tex_is_fb || dps.blend_c == 1 || dps.date >= 5 || blend_reads ||
									 (dps.a_masked && (dps.blend_c & 1u)) || dps.afail == 2 || dps.afail == 3 ||
									 dps.afail == 5 || config.tex_hazard == Config::TexHazard::RT);

	// 16. Point size.
	if (m_program_point_size != static_cast<bool>(config.vs.point_size))
	{
		// The member remembers the enable, so GL is called only when the setting changes between
		// draws.
		m_program_point_size = config.vs.point_size;
		if (m_program_point_size)
			glEnable(GL_PROGRAM_POINT_SIZE);
		else
			glDisable(GL_PROGRAM_POINT_SIZE);
	}

	// 17. Line width.
	if (config.topology == Config::Topology::Line)
	{
		const float width = config.line_expand ? config.cb_ps.ScaleFactor[2] : 1.0f;
		if (width != m_line_width || std::isnan(width))
		{
			m_line_width = width;
			glLineWidth(width);
		}
	}

	// 18. Primitive-ID pass: the first primitive that makes each pixel fail, by a minimum blend.
	if (primid_texture)
	{
		// The image takes the place of the colour target, with the real depth buffer attached so
		// that hidden primitives do not count.
		BindRenderTargets(primid_texture.get(), nullptr, config.ds, &config.scissor);
		SetColorMask(0x1);
		SetBlendEnabled(true);
		// GL_MIN ignores the blend factors and keeps the smaller value in the one channel left
		// open: if primitives 7 and 3 both write a pixel, 3 remains whatever their order.
		SetBlend(GL_MIN, GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
		Config::DepthStencilSelector dss = config.depth;
		// Depth is tested but not written. Otherwise this pass would store the depths that the
		// main pass still has to test against.
		dss.zwe = 0;
		ApplyDepthStencilState(m_om_dss[dss.Key() % NUM_TFX_DEPTH_STENCIL_STATES]);
		DrawHWStep(config, 0, m_index.count);

		sel.ps.date = 3;
		// The second pass later replaces the whole pixel selector with this one, so the mode that
		// reads the finished image has to be set in both. The image goes to unit 3 for them.
		config.alpha_second_pass.ps.date = 3;
		BindTfxProgram(sel);
		BindTextureUnit(3, TextureID(primid_texture.get()));
	}

	// 19. Blend.
	ApplyHWBlend(config.blend, config.blend.IsEffective(config.colormask));

	// 20. An untextured draw leaves no target on unit 0.
	if (!config.tex)
	{
		// A target still bound from an earlier draw would otherwise be attached and bound for
		// sampling at the same time.
		const GLuint unit0 = GLState::tex_unit[0];
		if (unit0 != 0 && (unit0 == TextureID(colclip_rt) || unit0 == TextureID(config.ds)))
			BindTextureUnit(0, 0);
	}

	// 21. Targets the draw does not replace stay bound, when their size matches.
	GSTexture* draw_rt = colclip_rt;
	GSTexture* draw_ds = config.ds;
	// A draw with only a depth or only a colour target keeps the other one that is already bound,
	// which avoids changing the framebuffer's attachments. The sizes must be equal, and a float
	// copy target rules it out.
	if (!draw_rt && !GetFloatCopyTarget() && draw_ds && GLState::rt)
	{
		if (GLState::rt->GetSize() == draw_ds->GetSize())
		{
			if (nvidia_feedback && GLState::ds == draw_ds && !GLState::rt_written)
			{
				g_perfmon.Put(GSPerfMon::Barriers, 1);
				glTextureBarrier();
			}
			draw_rt = GLState::rt;
		}
	}
	else if (draw_rt && !draw_ds && !GetFloatCopyTarget() && GLState::ds)
	{
		if (GLState::ds->GetSize() == draw_rt->GetSize())
		{
			if (nvidia_feedback && GLState::rt == draw_rt && !GLState::ds_written)
			{
				g_perfmon.Put(GSPerfMon::Barriers, 1);
				glTextureBarrier();
			}
			draw_ds = GLState::ds;
		}
	}

	// 22. Without texture barriers, copies of what the passes read.
	GSTexturePtr rt_copy;
	GSTexturePtr ds_copy;
	if (!m_features.texture_barrier)
	{
		// A one-barrier request is enough to want copies, but a full barrier also needs the
		// framebuffer_copy feature.
		const bool copy_wanted = config.require_one_barrier || (config.require_full_barrier && m_features.framebuffer_copy);
		const Config::PSSelector& second = config.alpha_second_pass.ps;
		if (draw_rt && copy_wanted &&
			(config.ps.ReadsColorTarget() || second.ReadsColorTarget() || config.tex_hazard == Config::TexHazard::RT))
		{
			// The copy has the size of the draw's targets, since areas are copied to unchanged
			// positions. If the allocation fails the draw goes on with a null pointer, which
			// CopyTargetsForBarrier skips.
			rt_copy = CreateTexture(rtsize.width, rtsize.height, 1, draw_rt->GetFormat(), true);
			if (!rt_copy)
				Console::Warning("GL: Failed to allocate temp texture for RT copy.");
		}
		// Depth is copied only when it is read from the depth target itself. Both passes are
		// checked, because one copy serves the main pass and the alpha second pass.
		if (draw_ds && m_features.depth_feedback && copy_wanted &&
			(config.ps.ReadsDepthTarget() || second.ReadsDepthTarget()))
		{
			ds_copy = CreateTexture(rtsize.width, rtsize.height, 1, draw_ds->GetFormat(), true);
			if (!ds_copy)
				Console::Warning("GL: Failed to allocate temp texture for DS copy.");
		}
	}

	// 23. Targets and output state.
	BindRenderTargets(draw_rt, GetFloatCopyTarget(), draw_ds, &config.scissor);
	SetColorMask(config.colormask.wrgba);
	ApplyDepthStencilState(m_om_dss[config.depth.Key() % NUM_TFX_DEPTH_STENCIL_STATES]);
	// The clear acts on the bound framebuffer, so it has to follow BindRenderTargets. It fills the
	// scissor with 1 in place of the marking left out in the destination-alpha step.
	if (config.destination_alpha == Config::DestinationAlphaMode::StencilOne && barrier_flag)
	{
		const GLint one = 1;
		glClearBufferiv(GL_STENCIL, 0, &one);
	}

	// 24. Main pass.
	const bool main_reads_rt = config.ReadsColorTarget(sel.ps);
	const bool main_reads_ds = sel.ps.ReadsDepthTarget();
	// A copy is handed over only when this pass reads that target, so DrawWithBarriers spends no
	// copying on one that it does not.
	DrawWithBarriers(config, main_reads_rt ? rt_copy.get() : nullptr, draw_rt, main_reads_ds ? ds_copy.get() : nullptr,
		draw_ds, config.require_one_barrier, config.require_full_barrier);

	// 25. Blend multi-pass.
	if (config.blend_multi_pass.enable)
	{
		// Draws the same indices once more with another blend. Three selector fields change and
		// the rest, including a date mode of 3, carries over from the main pass. No barrier is
		// issued.
		const Config::BlendState& mp = config.blend_multi_pass.blend;
		ApplyHWBlend(mp, config.blend.IsEffective(config.colormask) && mp.enable);
		sel.ps.blend_hw = config.blend_multi_pass.blend_hw;
		sel.ps.no_color1 = config.blend_multi_pass.no_color1;
		sel.ps.dither = config.blend_multi_pass.dither;
		BindTfxProgram(sel);
		DrawHWStep(config, 0, m_index.count);
	}

	// 26. Alpha second pass.
	if (config.alpha_second_pass.enable)
	{
		// A reference into the config, so the new value stays in config.cb_ps after the call. Only
		// this constant differs between the passes, and nothing is uploaded when it is equal.
		float& aref = config.cb_ps.FogColor_AREF[3];
		const float new_aref = config.alpha_second_pass.ps_aref;
		if (aref != new_aref || std::isnan(aref) || std::isnan(new_aref))
		{
			aref = new_aref;
			UploadPSConstants(config.cb_ps, true);
		}
		sel.ps = config.alpha_second_pass.ps;
		BindTfxProgram(sel);
		SetColorMask(config.alpha_second_pass.colormask.wrgba);
		// Goes back to the main blend, which the multi-pass may have replaced, and judges it by
		// the second pass's own colour mask.
		ApplyHWBlend(config.blend, config.blend.IsEffective(config.alpha_second_pass.colormask));
		ApplyDepthStencilState(m_om_dss[config.alpha_second_pass.dss.Key() % NUM_TFX_DEPTH_STENCIL_STATES]);
		const bool reads_rt = config.ReadsColorTarget(sel.ps);
		const bool reads_ds = sel.ps.ReadsDepthTarget();
		// The one-barrier request is masked here for devices with neither barriers nor copies.
		// DrawWithBarriers itself falls back to a copy whenever texture barriers are absent.
		const bool can_barrier = m_features.texture_barrier || m_features.framebuffer_copy;
		DrawWithBarriers(config, reads_rt ? rt_copy.get() : nullptr, draw_rt, reads_ds ? ds_copy.get() : nullptr,
			draw_ds, can_barrier && config.alpha_second_pass.require_one_barrier,
			config.alpha_second_pass.require_full_barrier);
	}

	// 27. Colour clip on exit.
	if (into_colclip)
	{
		GSRect& area = config.colclip_update_area;
		// The union goes into the config through the reference. Draw areas of 0 to 100 and then 50
		// to 200 resolve columns 0 to 200.
		area = Union(area, config.drawarea);
		// In the other modes the texture stays held by the device, and the next RenderHW finds it
		// in its colour-clip step.
		if (config.colclip_mode == Config::ColClipMode::ResolveOnly ||
			config.colclip_mode == Config::ColClipMode::ConvertAndResolve)
		{
			StretchRectRegion(GetColorClipTexture(), Normalised(area, config.rt->GetSize()), config.rt, ToRectF(area),
				GSConvert::Make(ShaderConvert::COLCLIP_RESOLVE), false);
			// Released only after the resolve has read it; from here config.rt holds the result.
			SetColorClipTexture(nullptr);
		}
	}

	// 28. The copies and the primitive-ID image go back to the pool with their pointers.
}
