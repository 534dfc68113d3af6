// The OpenGL device's utility draws: copies, stretches through the convert programs, presentation
// draws, palette and index conversions, the display merge and the post-processing passes, and the
// state setters they share with the hardware draw (all through the GL state cache).
#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"
#include "core/GS/Renderers/OpenGL/GSTextureOGL.h"

#include "common/Console.h"
#include "core/GS/GSPerformanceCounters.h"
#include "core/GS/Renderers/Common/GSDisplayMerge.h"

#include <cstring>

namespace
{
	// The utility vertex: position (x, y, 0, 0), texture coordinate, eight zero bytes.
	struct UtilityVertex
	{
		float x, y, z, w;
		float s, t;
		uint32_t pad[2];
	};
	// 16 bytes of position, 8 of texture coordinate and 8 of padding. The stream buffer is mapped
	// with this size as its alignment, so index_aligned can serve as a vertex number in the draws.
	static_assert(sizeof(UtilityVertex) == 32);

	// Writes four vertices in strip order: top left, top right, bottom left, bottom right. The
	// texture rectangle goes through unchanged, while dst is in target pixels and is turned into
	// clip coordinates.
	void WriteQuad(UtilityVertex* v, const GSRectF& tex, const GSRectF& dst, const GSSize& size)
	{
		const float w = static_cast<float>(size.width);
		const float h = static_cast<float>(size.height);
		// Pixels 0 to size map to -1 to 1. In a 640 wide target, dst.left 0 gives -1 and dst.right
		// 320 gives 0, so the quad covers the left half. Y is not flipped: row 0 lands at -1.
		const float x0 = dst.left * 2.0f / w - 1.0f;
		const float x1 = dst.right * 2.0f / w - 1.0f;
		const float y0 = dst.top * 2.0f / h - 1.0f;
		const float y1 = dst.bottom * 2.0f / h - 1.0f;
		v[0] = {x0, y0, 0.0f, 0.0f, tex.left, tex.top, {0, 0}};
		v[1] = {x1, y0, 0.0f, 0.0f, tex.right, tex.top, {0, 0}};
		v[2] = {x0, y1, 0.0f, 0.0f, tex.left, tex.bottom, {0, 0}};
		v[3] = {x1, y1, 0.0f, 0.0f, tex.right, tex.bottom, {0, 0}};
	}

	// Null gives 0, the GL name that detaches or unbinds.
	GLuint TextureID(const GSTexture* tex)
	{
		return tex ? static_cast<const GSTextureOGL*>(tex)->GetID() : 0;
	}

	// StretchRect turns linear filtering off for these. They rebuild a depth from colour channels,
	// and blending the channels one by one breaks it: 0x00FF and 0x0100 averaged bytewise give a
	// low byte near 0x80, a depth far from both.
	bool IsColorToDepth(ShaderConvert s)
	{
		return s == ShaderConvert::RGBA8_TO_DEPTH32 || s == ShaderConvert::RGBA8_TO_DEPTH24 ||
			   s == ShaderConvert::RGBA8_TO_DEPTH16 || s == ShaderConvert::RGB5A1_TO_DEPTH16;
	}

	// Source rectangles are in normalised coordinates, so this is the whole source whatever its
	// size. Destination rectangles are in pixels, which is why SizeRect is used for those.
	constexpr GSRectF FULL_RECT{0.0f, 0.0f, 1.0f, 1.0f};

	GSRectF SizeRect(const GSTexture* tex)
	{
		return GSRectF{0.0f, 0.0f, static_cast<float>(tex->GetSize().width), static_cast<float>(tex->GetSize().height)};
	}
} // namespace

// --- State --------------------------------------------------------------------------------------------

uint32_t GSDeviceOGL::GetConvertProgramIndex(uint32_t word)
{
	// Looks for a program in three steps: the same shader with the same variant bits, then the
	// same shader with neither bit set, then whatever entry has that shader. The write mask in the
	// word plays no part, as callers apply it through SetColorMask.
	const auto& words = GetConvertProgramWords();
	const ShaderConvert shader = GSConvert::Shader(word);
	const uint32_t variant = word & (GSConvert::DEPTH_TARGET_BIT | GSConvert::FILTERED_BIT);
	uint32_t fallback = NUM_CONVERT_PROGRAMS;
	for (uint32_t i = 0; i < NUM_CONVERT_PROGRAMS; i++)
	{
		const uint32_t w = words[i];
		// Entries with a partial mask are passed over here; only the second loop can return one.
		if (GSConvert::Shader(w) != shader || GSConvert::Mask(w) != 0xF)
			continue;
		if ((w & (GSConvert::DEPTH_TARGET_BIT | GSConvert::FILTERED_BIT)) == variant)
			return i;
		if ((w & (GSConvert::DEPTH_TARGET_BIT | GSConvert::FILTERED_BIT)) == 0)
			fallback = i;
	}
	if (fallback == NUM_CONVERT_PROGRAMS)
	{
		// A shader without a program of its own (DEPTH32_TO_RGB8 carries its own mask): any variant.
		for (uint32_t i = 0; i < NUM_CONVERT_PROGRAMS; i++)
		{
			if (GSConvert::Shader(words[i]) == shader)
				return i;
		}
		// An unknown shader ends up as a plain copy. The table must hold a COPY program, or this
		// call would repeat itself without end.
		return GetConvertProgramIndex(GSConvert::Make(ShaderConvert::COPY));
	}
	return fallback;
}

// Bits 0 to 3 stand for red, green, blue and alpha, so 0x7 leaves alpha as it is. Only colour
// target 0 is affected. The upper bits are cut first so that they can't make an equal mask look
// different.
void GSDeviceOGL::SetColorMask(uint8_t mask)
{
	mask &= 0xF;
	if (GLState::wrgba == mask)
		return;
	GLState::wrgba = mask;
	glColorMaski(0, (mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0);
}

void GSDeviceOGL::SetBlendEnabled(bool enabled)
{
	if (GLState::blend != enabled)
	{
		GLState::blend = enabled;
		if (enabled)
			glEnable(GL_BLEND);
		else
			glDisable(GL_BLEND);
	}
	// GL refuses a draw into two colour targets while the blend function names the second shader output, even
	// with blending off; the factors do nothing then, so drop them for plain ones.
	if (!enabled)
	{
		const auto second_output = [](uint16_t f) {
			return f == GL_SRC1_COLOR || f == GL_ONE_MINUS_SRC1_COLOR || f == GL_SRC1_ALPHA ||
				   f == GL_ONE_MINUS_SRC1_ALPHA;
		};
		// SetBlend also records the plain factors, so a later blended draw has to set its own
		// again. StretchWithProgram does so after each SetBlendEnabled(true).
		if (second_output(GLState::f_sRGB) || second_output(GLState::f_dRGB) || second_output(GLState::f_sA) ||
			second_output(GLState::f_dA))
			SetBlend(GLState::eq_RGB, GL_ONE, GL_ZERO, GL_ONE, GL_ZERO);
	}
}

// The equation applies to colour only; alpha is added whatever eq says. Equation and factors are
// compared apart, so a change of one doesn't send the other to GL again.
void GSDeviceOGL::SetBlend(uint16_t eq, uint16_t src_rgb, uint16_t dst_rgb, uint16_t src_a, uint16_t dst_a)
{
	if (GLState::eq_RGB != eq)
	{
		GLState::eq_RGB = eq;
		glBlendEquationSeparate(eq, GL_FUNC_ADD);
	}
	if (GLState::f_sRGB != src_rgb || GLState::f_dRGB != dst_rgb || GLState::f_sA != src_a || GLState::f_dA != dst_a)
	{
		GLState::f_sRGB = src_rgb;
		GLState::f_dRGB = dst_rgb;
		GLState::f_sA = src_a;
		GLState::f_dA = dst_a;
		glBlendFuncSeparate(src_rgb, dst_rgb, src_a, dst_a);
	}
}

// The caller keeps unit within GLState::tex_unit, as no range check is made. A binding changed
// past this method leaves the cache stale, and the next call may then be skipped wrongly.
void GSDeviceOGL::BindTextureUnit(uint32_t unit, GLuint texture)
{
	if (GLState::tex_unit[unit] == texture)
		return;
	GLState::tex_unit[unit] = texture;
	glBindTextureUnit(unit, texture);
}

void GSDeviceOGL::BindSampler0(GLuint sampler)
{
	if (GLState::ps_ss == sampler)
		return;
	GLState::ps_ss = sampler;
	glBindSampler(0, sampler);
}

void GSDeviceOGL::BindVAO(GLuint vao)
{
	if (GLState::vao == vao)
		return;
	GLState::vao = vao;
	glBindVertexArray(vao);
}

void GSDeviceOGL::SetScissor(const GSRect& r)
{
	// The cache holds the four edges, while GL takes a corner and a size: the edges 10, 20, 110,
	// 70 become glScissor(10, 20, 100, 50).
	const std::array<int32_t, 4> sc = {r.left, r.top, r.right, r.bottom};
	if (GLState::scissor == sc)
		return;
	GLState::scissor = sc;
	glScissor(r.left, r.top, r.Width(), r.Height());
}

void GSDeviceOGL::BindRenderTargets(GSTexture* rt, GSTexture* rt2, GSTexture* ds, const GSRect* scissor)
{
	// Has to come before the attachments below overwrite the recorded ones. One pass is counted
	// however many of the three differ.
	g_perfmon.Put(GSPerfMon::RenderPasses, (rt != GLState::rt || rt2 != GLState::rt2 || ds != GLState::ds) ? 1 : 0);

	if (GLState::draw_fbo != m_fbo)
	{
		GLState::draw_fbo = m_fbo;
		glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_fbo);
	}
	// The flags speak of this call alone: each turns true only if its attachment is replaced by
	// another texture. Detaching leaves it false.
	GLState::rt_written = false;
	GLState::rt2_written = false;
	GLState::ds_written = false;

	const auto attach = [this](GSTexture* tex, GSTexture*& recorded, GLenum point, bool& changed) {
		if (tex)
		{
			if (tex != recorded)
			{
				glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, point, GL_TEXTURE_2D, TextureID(tex), 0);
				// Recorded before CommitClear runs, which then finds the texture in place and
				// doesn't attach it a second time.
				recorded = tex;
				changed = true;
			}
			// Also needed when the attachment stays the same, because the texture may have been
			// given a new pending clear since it was last bound.
			CommitClear(tex, false);
		}
		else if (recorded)
		{
			glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, point, GL_TEXTURE_2D, 0, 0);
			recorded = nullptr;
		}
	};
	attach(rt, GLState::rt, GL_COLOR_ATTACHMENT0, GLState::rt_written);
	attach(rt2, GLState::rt2, GL_COLOR_ATTACHMENT1, GLState::rt2_written);
	// Depth comes last. If clearing the colour target made CommitClear drop an old depth texture
	// of another size, this call still attaches the requested one.
	attach(ds, GLState::ds, GetDepthAttachment(), GLState::ds_written);

	// The first target present sets viewport and scissor. With no target at all, both stay as they
	// were.
	GSTexture* const any = rt ? rt : (rt2 ? rt2 : ds);
	if (any)
	{
		const GSSize size = any->GetSize();
		const std::array<uint32_t, 2> vp = {static_cast<uint32_t>(size.width), static_cast<uint32_t>(size.height)};
		if (GLState::viewport != vp)
		{
			GLState::viewport = vp;
			glViewport(0, 0, size.width, size.height);
		}
		SetScissor(scissor ? *scissor : GSRect{0, 0, size.width, size.height});
	}

	const uint32_t old_count = GLState::draw_buffer_count;
	// Taken once the attachments are recorded. The list of draw buffers belongs to the bound
	// framebuffer, so m_fbo must be bound by now.
	const uint32_t count = GLState::GetDrawBufferCount();
	if (count != old_count)
	{
		static constexpr GLenum buffers[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
		glDrawBuffers(static_cast<GLsizei>(count), buffers);
	}
}

void GSDeviceOGL::ApplyDepthStencilState(const GLDepthStencilState& dss)
{
	if (GLState::depth != dss.depth_enable)
	{
		GLState::depth = dss.depth_enable;
		if (dss.depth_enable)
			glEnable(GL_DEPTH_TEST);
		else
			glDisable(GL_DEPTH_TEST);
	}
	// With the depth test off GL neither compares nor writes depth, so function and mask can wait.
	// GLState then still holds the values last sent, which is what CommitClear relies on when it
	// opens the depth mask and restores it.
	if (dss.depth_enable)
	{
		if (GLState::depth_func != dss.depth_func)
		{
			GLState::depth_func = dss.depth_func;
			glDepthFunc(dss.depth_func);
		}
		if (GLState::depth_mask != dss.depth_mask)
		{
			GLState::depth_mask = dss.depth_mask;
			glDepthMask(dss.depth_mask ? GL_TRUE : GL_FALSE);
		}
	}

	if (GLState::stencil != dss.stencil_enable)
	{
		GLState::stencil = dss.stencil_enable;
		if (dss.stencil_enable)
			glEnable(GL_STENCIL_TEST);
		else
			glDisable(GL_STENCIL_TEST);
	}
	if (dss.stencil_enable)
	{
		if (GLState::stencil_func != dss.stencil_func)
		{
			GLState::stencil_func = dss.stencil_func;
			// Reference and mask are both 1, so the test looks at the lowest stencil bit alone.
			// They aren't cached: code that sets others elsewhere would go unnoticed here while
			// the function stays the same.
			glStencilFunc(dss.stencil_func, 1, 1);
		}
		if (GLState::stencil_pass != dss.stencil_pass)
		{
			GLState::stencil_pass = dss.stencil_pass;
			glStencilOp(GL_KEEP, GL_KEEP, dss.stencil_pass);
		}
	}
}

// Expects program, target, textures, blending and masks to be set already. The size must be that
// of the bound target, since WriteQuad scales dst by it. If the vertex buffer can't be mapped, the
// draw is dropped with a warning and the target keeps its contents.
void GSDeviceOGL::DrawTexturedQuad(const GSRectF& tex, const GSRectF& dst, const GSSize& size)
{
	g_perfmon.Put(GSPerfMon::TextureCopies, 1);
	BindVAO(m_vao);

	const GLStreamBuffer::MapResult map = m_vertex_stream_buffer->Map(sizeof(UtilityVertex), 4 * sizeof(UtilityVertex));
	if (!map.pointer)
	{
		Console::Warning("GL: No room for a utility quad in the vertex buffer; draw skipped");
		return;
	}
	WriteQuad(static_cast<UtilityVertex*>(map.pointer), tex, dst, size);
	m_vertex_stream_buffer->Unmap(4 * sizeof(UtilityVertex));

	m_draw_topology = GL_TRIANGLE_STRIP;
	g_perfmon.Put(GSPerfMon::DrawCalls, 1);
	// index_aligned counts in units of 32 bytes, the alignment passed to Map, so it is the number
	// of the first vertex.
	glDrawArrays(GL_TRIANGLE_STRIP, static_cast<GLint>(map.index_aligned), 4);
}

void GSDeviceOGL::StretchWithProgram(GSTexture* sTex, const GSRectF& sRect, GSTexture* dTex, const GSRectF& dRect,
	const GLProgram& program, bool alpha_blend, uint8_t mask, bool linear)
{
	// The source is cleared through the write framebuffer, so the attachments of m_fbo stay as
	// recorded. A null source passes through here and is bound as texture 0, but dTex must not be
	// null.
	CommitClear(sTex, true);
	const bool depth = dTex->IsDepthStencil();
	if (depth)
		BindRenderTargets(nullptr, nullptr, dTex, nullptr);
	else
		BindRenderTargets(dTex, nullptr, nullptr, nullptr);

	// Uniforms are stored in the program object, so values that a caller set before this call
	// still hold for the draw.
	program.Use();
	// A depth destination has no colour attachment and gets its result through depth writes, hence
	// the state of its own. The colour mask has no effect on it.
	ApplyDepthStencilState(depth ? m_convert.dss_write : m_convert.dss);
	if (alpha_blend)
	{
		SetBlendEnabled(true);
		// Colour is mixed by source alpha, and the source alpha itself replaces the old one.
		// Source 0.8 with alpha 0.25 over 0.4 gives 0.2 + 0.3 = 0.5.
		SetBlend(GL_FUNC_ADD, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO);
	}
	else
	{
		SetBlendEnabled(false);
	}
	SetColorMask(mask);
	BindTextureUnit(0, TextureID(sTex));
	BindSampler0(linear ? m_convert.ln : m_convert.pt);
	DrawTexturedQuad(sRect, dRect, dTex->GetSize());
}

// --- Copies and stretches -----------------------------------------------------------------------------

void GSDeviceOGL::CopyRect(GSTexture* sTex, GSTexture* dTex, const GSRect& r, uint32_t destX, uint32_t destY)
{
	if (!sTex || !dTex || r.IsEmpty())
		return;

	const GSSize dsize = dTex->GetSize();
	// True when r starts at the origin and has the destination's size. With destX and destY at 0
	// the copy then replaces every texel, so a pending clear of the destination needn't be carried
	// out.
	const bool whole = r == GSRect{0, 0, dsize.width, dsize.height};
	if (sTex->GetState() == GSTexture::State::Cleared)
	{
		// If the pending clear can stand in for the copy, no texels need to move. Otherwise the
		// source must really be cleared first, because the copy reads its memory.
		if (dTex->IsRenderTargetOrDepthStencil() && ProcessClearsForCopy(sTex, dTex, whole))
			return;
		CommitClear(sTex, true);
	}

	g_perfmon.Put(GSPerfMon::TextureCopies, 1);
	// Texels outside r must show the pending clear value. The state becomes Dirty at the end,
	// which would lose that clear for good.
	if (!whole)
		CommitClear(dTex, true);

	const GLuint sid = TextureID(sTex);
	const GLuint did = TextureID(dTex);
	const GLLoader::Extensions& ext = GLLoader::GetExtensions();
	// The entry point is tested as well as the version or extension, since a null function pointer
	// can't be called.
	if ((ext.ARB_copy_image || GLLoader::IsAtLeast(4, 3)) && glCopyImageSubData)
	{
		glCopyImageSubData(sid, GL_TEXTURE_2D, 0, r.left, r.top, 0, did, GL_TEXTURE_2D, 0, static_cast<GLint>(destX),
			static_cast<GLint>(destY), 0, r.Width(), r.Height(), 1);
	}
	else if (ext.NV_copy_image && glCopyImageSubDataNV)
	{
		glCopyImageSubDataNV(sid, GL_TEXTURE_2D, 0, r.left, r.top, 0, did, GL_TEXTURE_2D, 0, static_cast<GLint>(destX),
			static_cast<GLint>(destY), 0, r.Width(), r.Height(), 1);
	}
	else
	{
		// Without an image copy, the source is attached to the read framebuffer and its texels are
		// copied from there.
		const bool depth = sTex->IsDepthStencil();
		const GLenum point = depth ? GL_DEPTH_STENCIL_ATTACHMENT : GL_COLOR_ATTACHMENT0;
		glBindFramebuffer(GL_READ_FRAMEBUFFER, m_fbo_read);
		glFramebufferTexture2D(GL_READ_FRAMEBUFFER, point, GL_TEXTURE_2D, sid, 0);
		// A depth source leaves no colour attachment to read. The read buffer is state of
		// m_fbo_read, so it is set back below for the next colour copy.
		glReadBuffer(depth ? GL_NONE : GL_COLOR_ATTACHMENT0);
		glCopyTextureSubImage2D(did, 0, static_cast<GLint>(destX), static_cast<GLint>(destY), r.left, r.top, r.Width(),
			r.Height());
		if (depth)
			glReadBuffer(GL_COLOR_ATTACHMENT0);
		glFramebufferTexture2D(GL_READ_FRAMEBUFFER, point, GL_TEXTURE_2D, 0, 0);
		glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
	}
	dTex->SetState(GSTexture::State::Dirty);
}

void GSDeviceOGL::StretchRect(GSTexture* sTex, const GSRectF& sRect, GSTexture* dTex, const GSRectF& dRect,
	uint32_t convert, bool linear)
{
	if (!dTex)
		return;
	const ShaderConvert shader = GSConvert::Shader(convert);
	if (IsColorToDepth(shader))
		linear = false;
	// A word with mask 0x7 finds the same program as one with 0xF; the colour mask passed on below
	// is what keeps alpha untouched.
	const GLProgram& program = m_convert.ps[GetConvertProgramIndex(convert)];
	StretchWithProgram(sTex, sRect, dTex, dRect, program, false, static_cast<uint8_t>(GSConvert::Mask(convert) & 0xF),
		linear);
}

void GSDeviceOGL::DrawMultiStretchRects(const MultiStretchRect* rects, uint32_t num_rects, GSTexture* dTex,
	uint32_t convert)
{
	if (!dTex || num_rects == 0)
		return;

	const ShaderConvert shader = GSConvert::Shader(convert);
	// The index buffer binding is part of the vertex array object, so this one must be bound
	// before DoMultiStretchRects draws with indices.
	BindVAO(m_vao);
	m_draw_topology = GL_TRIANGLE_STRIP;
	// The depth state follows the convert word, while the attachment below follows the type of
	// dTex, so callers must keep the two in agreement.
	ApplyDepthStencilState(GSConvert::IsDepthTarget(convert) ? m_convert.dss_write : m_convert.dss);
	SetBlendEnabled(false);
	SetColorMask(0xF);

	// Each source's pending clear is performed before anything samples it.
	for (uint32_t i = 0; i < num_rects; i++)
		CommitClear(rects[i].src, true);

	if (dTex->IsDepthStencil())
		BindRenderTargets(nullptr, nullptr, dTex, nullptr);
	else
		BindRenderTargets(dTex, nullptr, nullptr, nullptr);
	m_convert.ps[GetConvertProgramIndex(convert & ~0xFF00u)].Use();

	// Only the plain copies take each entry's write mask; the conversions write what they always write.
	const bool entry_mask = shader == ShaderConvert::COPY || shader == ShaderConvert::RTA_CORRECTION;
	const uint8_t fixed_mask = (shader == ShaderConvert::DEPTH32_TO_RGB8) ? 0x7 : 0xF;
	const GSSize size = dTex->GetSize();
	uint32_t first = 0;
	// Runs one step past the last entry so that the final batch is drawn too; the test of i comes
	// first and keeps rects[i] from being read there. Sources A, A, B, B, B give two draws, of 2
	// and 3 rectangles.
	for (uint32_t i = 1; i <= num_rects; i++)
	{
		// One draw has one texture, one sampler and one mask, so a change in any of these ends the
		// batch. Only neighbours are joined, which keeps the rectangles in the order given.
		if (i < num_rects && rects[i].src == rects[first].src && rects[i].linear == rects[first].linear &&
			(!entry_mask || (rects[i].wmask & 0xF) == (rects[first].wmask & 0xF)))
			continue;
		DoMultiStretchRects(&rects[first], i - first, size, entry_mask ? (rects[first].wmask & 0xF) : fixed_mask);
		first = i;
	}
}

// Draws one batch as a single indexed strip. All entries must share source and filter, because
// only rects[0] is asked for them. If either buffer can't be mapped, the whole batch is skipped
// with a warning.
void GSDeviceOGL::DoMultiStretchRects(const MultiStretchRect* rects, uint32_t num_rects, const GSSize& size,
	uint8_t mask)
{
	g_perfmon.Put(GSPerfMon::TextureCopies, 1);
	const uint32_t vertex_bytes = num_rects * 4 * sizeof(UtilityVertex);
	// Five indices for the first rectangle and six for each later one: two rectangles need 11.
	const uint32_t index_count = num_rects * 6 - 1;
	const GLStreamBuffer::MapResult vmap = m_vertex_stream_buffer->Map(sizeof(UtilityVertex), vertex_bytes);
	if (!vmap.pointer)
	{
		Console::Warning("GL: %u rectangles do not fit the vertex buffer; draw skipped", num_rects);
		return;
	}
	UtilityVertex* v = static_cast<UtilityVertex*>(vmap.pointer);
	for (uint32_t i = 0; i < num_rects; i++)
		WriteQuad(&v[i * 4], rects[i].src_rect, rects[i].dst_rect, size);
	m_vertex_stream_buffer->Unmap(vertex_bytes);

	// Maps 12 bytes per rectangle, one index more than is written. For three rectangles that is 36
	// bytes, of which Unmap reports 34 as used.
	const GLStreamBuffer::MapResult imap = m_index_stream_buffer->Map(sizeof(uint16_t), num_rects * 12);
	if (!imap.pointer)
	{
		Console::Warning("GL: %u rectangles do not fit the index buffer; draw skipped", num_rects);
		return;
	}
	uint16_t* idx = static_cast<uint16_t*>(imap.pointer);
	uint32_t n = 0;
	for (uint32_t i = 0; i < num_rects; i++)
	{
		// Indices count from the start of this batch. At 16 bits they reach 65535, so a batch can
		// address 16384 rectangles at most.
		const uint16_t b = static_cast<uint16_t>(i * 4);
		// Repeated corners join the quads by triangles without area. Two rectangles give 0 1 2 3 3
		// 4 4 5 6 7 7; the second quad starts at position 6, an even one, so its winding matches
		// the first.
		if (i > 0)
			idx[n++] = b;
		idx[n++] = b;
		idx[n++] = static_cast<uint16_t>(b + 1);
		idx[n++] = static_cast<uint16_t>(b + 2);
		idx[n++] = static_cast<uint16_t>(b + 3);
		idx[n++] = static_cast<uint16_t>(b + 3);
	}
	m_index_stream_buffer->Unmap(index_count * sizeof(uint16_t));

	BindTextureUnit(0, TextureID(rects[0].src));
	BindSampler0(rects[0].linear ? m_convert.ln : m_convert.pt);
	SetColorMask(mask);
	g_perfmon.Put(GSPerfMon::DrawCalls, 1);
	// The offset is in bytes, so an index_aligned of 100 becomes 200. The base vertex moves the
	// batch's indices to where its vertices landed in the stream buffer.
	glDrawElementsBaseVertex(GL_TRIANGLE_STRIP, static_cast<GLsizei>(index_count), GL_UNSIGNED_SHORT,
		reinterpret_cast<const void*>(static_cast<uintptr_t>(imap.index_aligned) * sizeof(uint16_t)),
		static_cast<GLint>(vmap.index_aligned));
}

void GSDeviceOGL::PresentRect(GSTexture* sTex, const GSRectF& sRect, GSTexture* dTex, const GSRectF& dRect,
	DisplayShader shader, float shader_time, bool linear)
{
	// The cast turns a negative shader number into a large one, so a single comparison covers both
	// ends of the range.
	if (!sTex || static_cast<uint32_t>(shader) >= m_present.size())
		return;
	CommitClear(sTex, true);

	// A null dTex stands for the window. No target, viewport or scissor is set here, so the caller
	// must have set up the one that matches.
	const GSSize ts = dTex ? dTex->GetSize() :
							 GSSize{static_cast<int32_t>(m_window_info.surface_width),
								 static_cast<int32_t>(m_window_info.surface_height)};
	const GSSize ss = sTex->GetSize();
	const GLProgram& prog = m_present[static_cast<uint32_t>(shader)];
	prog.Use();
	const float source_rect[4] = {sRect.left, sRect.top, sRect.right, sRect.bottom};
	const float target_rect[4] = {dRect.left, dRect.top, dRect.right, dRect.bottom};
	// sRect is normalised and is scaled to texels: a width of 0.5 on a 640 wide source gives 320.
	// dRect is in pixels already.
	const float source_size[2] = {sRect.Width() * ss.width, sRect.Height() * ss.height};
	const float target_size[2] = {dRect.Width(), dRect.Height()};
	const float target_res[2] = {static_cast<float>(ts.width), static_cast<float>(ts.height)};
	const float rcp_target_res[2] = {1.0f / target_res[0], 1.0f / target_res[1]};
	const float source_res[2] = {static_cast<float>(ss.width), static_cast<float>(ss.height)};
	const float rcp_source_res[2] = {1.0f / source_res[0], 1.0f / source_res[1]};
	// Locations 0 to 8 are fixed numbers, so each present program has to declare its uniforms at
	// the same ones.
	prog.SetUniform4fv(0, source_rect);
	prog.SetUniform4fv(1, target_rect);
	prog.SetUniform2fv(2, source_size);
	prog.SetUniform2fv(3, target_size);
	prog.SetUniform2fv(4, target_res);
	prog.SetUniform2fv(5, rcp_target_res);
	prog.SetUniform2fv(6, source_res);
	prog.SetUniform2fv(7, rcp_source_res);
	prog.SetUniform1f(8, shader_time);

	ApplyDepthStencilState(m_convert.dss);
	SetBlendEnabled(false);
	SetColorMask(0xF);
	BindTextureUnit(0, TextureID(sTex));
	BindSampler0(linear ? m_convert.ln : m_convert.pt);
	// The window's origin is its lower-left corner: the source is sampled upside down.
	DrawTexturedQuad(GSRectF{sRect.left, sRect.bottom, sRect.right, sRect.top}, dRect, ts);
}

// --- Palette, index and downsample conversions --------------------------------------------------------

void GSDeviceOGL::UpdateCLUTTexture(GSTexture* sTex, float sScale, uint32_t offsetX, uint32_t offsetY, GSTexture* dTex,
	uint32_t dOffset, uint32_t dSize)
{
	CommitClear(sTex, true);
	const GLProgram& prog = m_convert.ps[GetConvertProgramIndex(
		GSConvert::Make(dSize == 16 ? ShaderConvert::CLUT_4 : ShaderConvert::CLUT_8))];
	prog.Use();
	// dOffset reaches the program only; it doesn't move the quad.
	prog.SetUniform3ui(0, offsetX, offsetY, dOffset);
	prog.SetUniform1f(1, sScale);
	ApplyDepthStencilState(m_convert.dss);
	SetBlendEnabled(false);
	SetColorMask(0xF);
	BindRenderTargets(dTex, nullptr, nullptr, nullptr);
	BindTextureUnit(0, TextureID(sTex));
	BindSampler0(m_convert.pt);
	// The source rectangle stays at its default, so the program has to find its texels from the
	// uniforms. The quad covers one row of dSize texels: 16 for CLUT_4, for example.
	DrawTexturedQuad(GSRectF{}, GSRectF{0.0f, 0.0f, static_cast<float>(dSize), 1.0f}, dTex->GetSize());
}

void GSDeviceOGL::ConvertToIndexedTexture(GSTexture* sTex, float sScale, uint32_t offsetX, uint32_t offsetY,
	uint32_t SBW, uint32_t SPSM, GSTexture* dTex, uint32_t DBW, uint32_t DPSM)
{
	(void)offsetX;
	(void)offsetY;
	(void)DPSM;
	CommitClear(sTex, true);
	// Tests bits 1 to 3 of SPSM: 0 and 1 choose RGBA_TO_8I, while 2 or 10 choose RGB5A1_TO_8I.
	const GLProgram& prog = m_convert.ps[GetConvertProgramIndex(
		GSConvert::Make((SPSM & 0xEu) != 0 ? ShaderConvert::RGB5A1_TO_8I : ShaderConvert::RGBA_TO_8I))];
	prog.Use();
	prog.SetUniform1ui(0, SBW);
	prog.SetUniform1ui(1, DBW);
	prog.SetUniform1ui(2, SPSM);
	prog.SetUniform1f(3, sScale);
	ApplyDepthStencilState(m_convert.dss);
	SetBlendEnabled(false);
	SetColorMask(0xF);
	BindRenderTargets(dTex, nullptr, nullptr, nullptr);
	BindTextureUnit(0, TextureID(sTex));
	BindSampler0(m_convert.pt);
	DrawTexturedQuad(GSRectF{}, SizeRect(dTex), dTex->GetSize());
}

void GSDeviceOGL::FilteredDownsampleTexture(GSTexture* sTex, GSTexture* dTex, uint32_t downsample_factor,
	const std::array<int32_t, 2>& clamp_min, const GSRectF& dRect)
{
	CommitClear(sTex, true);
	const GLProgram& prog = m_convert.ps[GetConvertProgramIndex(GSConvert::Make(ShaderConvert::DOWNSAMPLE_COPY))];
	prog.Use();
	prog.SetUniform2iv(0, clamp_min.data());
	prog.SetUniform1i(1, static_cast<int32_t>(downsample_factor));
	// The number of texels in a square block with the factor as its side: factor 4 gives 16.
	prog.SetUniform1f(2, static_cast<float>(downsample_factor * downsample_factor));
	prog.SetUniform1f(3, GetOptions().UserHacks_native_scaling >= 3 ? 2.0f : 1.0f);
	ApplyDepthStencilState(m_convert.dss);
	SetBlendEnabled(false);
	SetColorMask(0xF);
	BindRenderTargets(dTex, nullptr, nullptr, nullptr);
	BindTextureUnit(0, TextureID(sTex));
	BindSampler0(m_convert.pt);
	DrawTexturedQuad(GSRectF{}, dRect, dTex->GetSize());
}

// --- Display merge and post-processing ----------------------------------------------------------------

void GSDeviceOGL::DoMerge(const std::array<GSTexture*, 3>& sTex, const std::array<GSRectF, 3>& sRect, GSTexture* dTex,
	const std::array<GSRectF, 3>& dRect, uint64_t PMODE, uint64_t EXTBUF, uint32_t bg_color, bool linear)
{
	const GSDisplayMerge merge = GSDisplayMerge::Decode(sTex, PMODE, EXTBUF);
	const GLProgram& copy = m_convert.ps[GetConvertProgramIndex(GSConvert::Make(ShaderConvert::COPY))];
	const GLProgram& yuv = m_convert.ps[GetConvertProgramIndex(GSConvert::Make(ShaderConvert::YUV))];

	SetColorMask(0xF);
	// The background stays pending until the first draw that binds dTex carries it out; the
	// CommitClear at the end covers the case where no draw does.
	ClearRenderTarget(dTex, bg_color);

	// Circuit 2 over the background.
	bool circuit2_drawn = false;
	if (merge.circuit2 && sTex[1])
	{
		StretchWithProgram(sTex[1], sRect[1], dTex, dRect[merge.circuit2_rect], copy, false, 0xF, linear);
		circuit2_drawn = true;
	}

	// The feedback buffer takes circuit 2's output.
	if (merge.feedback_write_2 && circuit2_drawn && sTex[2])
	{
		// Set before the stretch, which uses the same program again and keeps its uniforms.
		// Binding sTex[2] as the target also takes dTex out of m_fbo, so dTex can be sampled.
		yuv.Use();
		yuv.SetUniform2i(0, static_cast<int32_t>(merge.emoda), static_cast<int32_t>(merge.emodc));
		StretchWithProgram(dTex, FULL_RECT, sTex[2], dRect[2], yuv, false, 0xF, linear);
	}
	// The feedback buffer has its copy by now, so circuit 2 is wiped and circuit 1 blends over the
	// plain background.
	if (merge.background_after_feedback && circuit2_drawn)
		ClearRenderTarget(dTex, bg_color);

	// Circuit 1 blended over it.
	if (merge.circuit1 && sTex[0])
	{
		const GLProgram& prog = m_merge_obj.ps[merge.constant_alpha ? 1 : 0];
		if (merge.constant_alpha)
		{
			prog.Use();
			// Red is the lowest byte: 0x80402010 gives about 0.063, 0.125, 0.251 and 0.502.
			const float bg[4] = {static_cast<float>(bg_color & 0xFFu) / 255.0f,
				static_cast<float>((bg_color >> 8) & 0xFFu) / 255.0f, static_cast<float>((bg_color >> 16) & 0xFFu) / 255.0f,
				static_cast<float>((bg_color >> 24) & 0xFFu) / 255.0f};
			prog.SetUniform4fv(0, bg);
		}
		StretchWithProgram(sTex[0], sRect[0], dTex, dRect[0], prog, true, 0xF, linear);
	}

	// The feedback buffer takes the merged output.
	if (merge.feedback_write_1 && sTex[2])
	{
		// Runs even if circuit 1 wasn't drawn; dTex then holds the background, or circuit 2 over
		// it.
		yuv.Use();
		yuv.SetUniform2i(0, static_cast<int32_t>(merge.emoda), static_cast<int32_t>(merge.emodc));
		StretchWithProgram(dTex, FULL_RECT, sTex[2], dRect[2], yuv, false, 0xF, linear);
	}
	// A destination nothing was drawn into still shows the background.
	CommitClear(dTex, true);
}

void GSDeviceOGL::DoInterlace(GSTexture* sTex, const GSRectF& sRect, GSTexture* dTex, const GSRectF& dRect, int shader,
	bool linear, const std::array<float, 4>& constants)
{
	// A shader number out of range returns with dTex untouched.
	if (shader < 0 || shader >= static_cast<int>(m_interlace.ps.size()))
		return;
	SetColorMask(0xF);
	const GLProgram& prog = m_interlace.ps[shader];
	prog.Use();
	prog.SetUniform4fv(0, constants.data());
	StretchWithProgram(sTex, sRect, dTex, dRect, prog, false, 0xF, linear);
}

void GSDeviceOGL::DoFXAA(GSTexture* sTex, GSTexture* dTex)
{
	// Without a valid program dTex isn't written, so it doesn't hold a copy of the source.
	if (!m_fxaa.ps.IsValid())
		return;
	SetColorMask(0xF);
	StretchWithProgram(sTex, FULL_RECT, dTex, SizeRect(dTex), m_fxaa.ps, false, 0xF, true);
}

void GSDeviceOGL::DoShadeBoost(GSTexture* sTex, GSTexture* dTex, const std::array<float, 4>& params)
{
	m_shadeboost.ps.Use();
	m_shadeboost.ps.SetUniform4fv(0, params.data());
	SetColorMask(0xF);
	StretchWithProgram(sTex, FULL_RECT, dTex, SizeRect(dTex), m_shadeboost.ps, false, 0xF, false);
}

bool GSDeviceOGL::DoCAS(GSTexture* sTex, GSTexture* dTex, bool sharpen_only, const CASConstants& constants)
{
	// False means that nothing was written to dTex and the caller needs another way to fill it.
	// Here the context has no compute entry points; below, the program may be invalid.
	if (!glDispatchCompute || !glBindImageTexture)
		return false;
	g_perfmon.Put(GSPerfMon::TextureCopies, 1);
	CommitClear(sTex, true);
	const GLProgram& prog = sharpen_only ? m_cas.sharpen_ps : m_cas.upscale_ps;
	if (!prog.IsValid())
		return false;
	prog.Use();
	// Ten of the constants are used: two groups of four, then words 8 and 9 as a signed offset.
	prog.SetUniform4uiv(0, constants.data());
	prog.SetUniform4uiv(1, constants.data() + 4);
	const int32_t offset[2] = {static_cast<int32_t>(constants[8]), static_cast<int32_t>(constants[9])};
	prog.SetUniform2iv(2, offset);
	BindTextureUnit(0, TextureID(sTex));
	glBindImageTexture(0, TextureID(dTex), 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA8);
	const GSSize size = dTex->GetSize();
	// One group covers 16 by 16 pixels, and the division rounds up so that the edges are covered:
	// 1920 by 1080 takes 120 by 68 groups.
	glDispatchCompute(static_cast<GLuint>((size.width + 15) / 16), static_cast<GLuint>((size.height + 15) / 16), 1);
	return true;
}

void GSDeviceOGL::ClearSamplerCache()
{
	for (uint32_t i = 0; i < NUM_SAMPLERS; i++)
	{
		if (m_samplers[i] != 0)
			glDeleteSamplers(1, &m_samplers[i]);
		m_samplers[i] = CreateSampler(i);
	}
	// These two are the same GL objects as entries 4 and 0, so they must be taken again or they
	// would name deleted samplers.
	m_convert.ln = m_samplers[4];
	m_convert.pt = m_samplers[0];
	// GL may hand out a deleted name again. Were the old name still cached, BindSampler0 could
	// take the new sampler for the bound one and skip it.
	GLState::ps_ss = 0;
	glBindSampler(0, 0);
}
