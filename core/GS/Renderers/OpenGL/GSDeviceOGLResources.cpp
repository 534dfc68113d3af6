// GSDeviceOGL: the objects made at creation (framebuffers, vertex arrays, stream buffers, samplers,
// depth-stencil states, built-in programs), their release and the GLSL assembly.

#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"
#include "core/GS/Renderers/OpenGL/GSTextureOGL.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/HostSys.h"
#include "core/GS/GS.h"
#include "core/GS/GSPerformanceCounters.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace
{
	// Results of the temporary-context query in GetAdapterInfo, kept for the life of the process.
	// A set name means the query succeeded and the size beside it is valid. The failure flag
	// silences repeated warnings but does not stop the query from being tried again.
	std::optional<std::string> s_adapter_name;
	uint32_t s_adapter_max_texture_size = 0;
	bool s_adapter_failure_reported = false;
} // namespace

// --- GLSL assembly ------------------------------------------------------------------------------------

std::string GSDeviceOGL::BuildGlslHeader(const FeatureSupport& features, std::string_view entry, GLenum type,
	std::string_view macro)
{
	// The order of the pieces matters: GLSL wants #version first and the #extension lines before
	// any real code, so the shader files must not carry a #version of their own. Version 430 is
	// chosen for vertex expansion on a 4.3 context, where storage buffers are core. In every other
	// case the header is 330 plus extensions, so a 4.6 context without expansion still gets 330.
	const GLLoader::Extensions& ext = GLLoader::GetExtensions();
	std::string header;
	if (features.vs_expand && GLLoader::IsAtLeast(4, 3))
	{
		header = "#version 430 core\n";
	}
	else
	{
		header = "#version 330 core\n";
		header += "#extension GL_ARB_shading_language_420pack : require\n";
		// Needed in this branch alone, because the gpu_shader5 functions are already core in
		// version 430.
		if (ext.ARB_gpu_shader5)
			header += "#extension GL_ARB_gpu_shader5 : require\n";
		if (features.vs_expand)
			header += "#extension GL_ARB_shader_storage_buffer_object: require\n";
	}

	if (features.framebuffer_fetch && ext.EXT_shader_framebuffer_fetch)
		header += "#extension GL_EXT_shader_framebuffer_fetch : require\n";
	header += features.framebuffer_fetch ? "#define HAS_FRAMEBUFFER_FETCH 1\n" : "#define HAS_FRAMEBUFFER_FETCH 0\n";

	if (ext.ARB_conservative_depth)
		header += "#extension GL_ARB_conservative_depth : enable\n#define PS_HAS_CONSERVATIVE_DEPTH 1\n";
	else
		header += "#define PS_HAS_CONSERVATIVE_DEPTH 0\n";

	// Three-way choice: 0 when there is neither a texture barrier nor a framebuffer copy to read
	// the target through, 1 when one of them exists and depth_feedback is on, 2 when one exists
	// but depth_feedback is off.
	if (!features.texture_barrier && !features.framebuffer_copy)
		header += "#define DEPTH_FEEDBACK_SUPPORT 0\n";
	else if (features.depth_feedback)
		header += "#define DEPTH_FEEDBACK_SUPPORT 1\n";
	else
		header += "#define DEPTH_FEEDBACK_SUPPORT 2\n";

	header += ext.ARB_clip_control ? "#define HAS_CLIP_CONTROL 1\n" : "#define HAS_CLIP_CONTROL 0\n";

	switch (type)
	{
		case GL_FRAGMENT_SHADER: header += "#define FRAGMENT_SHADER 1\n"; break;
		case GL_GEOMETRY_SHADER: header += "#define GEOMETRY_SHADER 1\n"; break;
		case GL_VERTEX_SHADER: header += "#define VERTEX_SHADER 1\n"; break;
		default: break;
	}

	// Renames the chosen function to main, since GLSL has no selectable entry point: for
	// "ps_main1" the line is "#define ps_main1 main". One file can so hold many entry points, each
	// compiled on its own.
	if (entry != "main")
		header += fmt::format("#define {} main\n", entry);

	// The caller's macros go last, after the extension lines. Each of them must end in its own
	// newline, or the first line of the shader source would run into it.
	header += macro;
	return header;
}

std::string GSDeviceOGL::GetShaderSource(std::string_view entry, GLenum type, std::string_view source,
	std::string_view macro) const
{
	std::string text = BuildGlslHeader(entry, type, macro);
	text += source;
	return text;
}

// Turns the selector into numeric macros in front of the shared vertex source. That text is loaded
// by CreateTextureFX, which must have run before the first call.
std::string GSDeviceOGL::BuildVertexShaderSource(const GSHWDrawConfig::VSSelector& sel) const
{
	Console::VerboseWriteLn("GL: Compiling new vertex shader with selector 0x%llX", static_cast<unsigned long long>(sel.Key()));
	const std::string macro = fmt::format("#define VS_FST {}\n#define VS_IIP {}\n#define VS_POINT_SIZE {}\n#define VS_EXPAND {}\n",
		static_cast<unsigned>(sel.fst), static_cast<unsigned>(sel.iip), static_cast<unsigned>(sel.point_size),
		static_cast<unsigned>(sel.expand));
	return GetShaderSource("vs_main", GL_VERTEX_SHADER, m_shader_tfx_vgs, macro);
}

// Writes one numeric #define per entry, zeros included, so that the fragment source can test each
// name with #if without first asking whether it is defined. The macro name does not always match
// the field: PS_READ16_SRC, for one, comes from real16src.
std::string GSDeviceOGL::GetPSMacros(const GSHWDrawConfig::PSSelector& sel)
{
	const std::pair<const char*, unsigned> lines[] = {
		{"PS_FST", sel.fst},
		{"PS_WMS", sel.wms},
		{"PS_WMT", sel.wmt},
		{"PS_ADJS", sel.adjs},
		{"PS_ADJT", sel.adjt},
		{"PS_AEM_FMT", sel.aem_fmt},
		{"PS_PAL_FMT", sel.pal_fmt},
		{"PS_DST_FMT", sel.dst_fmt},
		{"PS_DEPTH_FMT", sel.depth_fmt},
		{"PS_CHANNEL_FETCH", sel.channel},
		{"PS_URBAN_CHAOS_HLE", sel.urban_chaos_hle},
		{"PS_TALES_OF_ABYSS_HLE", sel.tales_of_abyss_hle},
		{"PS_TEX_IS_FB", sel.tex_is_fb},
		{"PS_AEM", sel.aem},
		{"PS_TFX", sel.tfx},
		{"PS_TCC", sel.tcc},
		{"PS_ATST", sel.atst},
		{"PS_AFAIL", sel.afail},
		{"PS_FOG", sel.fog},
		{"PS_BLEND_HW", sel.blend_hw},
		{"PS_A_MASKED", sel.a_masked},
		{"PS_FBA", sel.fba},
		{"PS_LTF", sel.ltf},
		{"PS_AUTOMATIC_LOD", sel.automatic_lod},
		{"PS_MANUAL_LOD", sel.manual_lod},
		{"PS_COLCLIP", sel.colclip},
		{"PS_DATE", sel.date},
		{"PS_TCOFFSETHACK", sel.tcoffsethack},
		{"PS_REGION_RECT", sel.region_rect},
		{"PS_BLEND_A", sel.blend_a},
		{"PS_BLEND_B", sel.blend_b},
		{"PS_BLEND_C", sel.blend_c},
		{"PS_BLEND_D", sel.blend_d},
		{"PS_IIP", sel.iip},
		{"PS_SHUFFLE", sel.shuffle},
		{"PS_SHUFFLE_SAME", sel.shuffle_same},
		{"PS_PROCESS_BA", sel.process_ba},
		{"PS_PROCESS_RG", sel.process_rg},
		{"PS_SHUFFLE_ACROSS", sel.shuffle_across},
		{"PS_READ16_SRC", sel.real16src},
		{"PS_WRITE_RG", sel.write_rg},
		{"PS_FBMASK", sel.fbmask},
		{"PS_COLCLIP_HW", sel.colclip_hw},
		{"PS_RTA_CORRECTION", sel.rta_correction},
		{"PS_RTA_SRC_CORRECTION", sel.rta_source_correction},
		{"PS_DITHER", sel.dither},
		{"PS_DITHER_ADJUST", sel.dither_adjust},
		{"PS_ZCLAMP", sel.zclamp},
		{"PS_ZFLOOR", sel.zfloor},
		{"PS_BLEND_MIX", sel.blend_mix},
		{"PS_ROUND_INV", sel.round_inv},
		{"PS_FIXED_ONE_A", sel.fixed_one_a},
		{"PS_PABE", sel.pabe},
		{"PS_SCANMSK", sel.scanmsk},
		{"PS_NO_COLOR", sel.no_color},
		{"PS_NO_COLOR1", sel.no_color1},
		{"PS_ZTST", sel.ztst},
		{"PS_AA1", sel.aa1},
		{"PS_ABE", sel.abe},
		{"PS_ANISOTROPIC_FILTERING", sel.sw_aniso},
		// No rasterizer-ordered path on OpenGL.
		{"PS_ROV_COLOR", 0},
		{"PS_ROV_DEPTH", 0},
	};
	// Adding or removing an entry stops the build until this count is changed too, a reminder to
	// keep the table in step with the selector and the shader.
	static_assert(std::size(lines) == 62);
	std::string macro;
	for (const auto& [name, value] : lines)
		macro += fmt::format("#define {} {}\n", name, value);
	return macro;
}

// The four key words are joined into two 64-bit halves for the log, word 0 lowest. With words 1,
// 0, 2, 0 the line ends in 0x0000000000000002_0000000000000001, high half first.
std::string GSDeviceOGL::BuildFragmentShaderSource(const GSHWDrawConfig::PSSelector& sel) const
{
	const std::array<uint32_t, 4> key = sel.Key();
	const uint64_t low = static_cast<uint64_t>(key[0]) | (static_cast<uint64_t>(key[1]) << 32);
	const uint64_t high = static_cast<uint64_t>(key[2]) | (static_cast<uint64_t>(key[3]) << 32);
	Console::VerboseWriteLn("GL: Compiling new pixel shader with selector 0x%016llX_%016llX",
		static_cast<unsigned long long>(high), static_cast<unsigned long long>(low));
	return GetShaderSource("ps_main", GL_FRAGMENT_SHADER, m_shader_tfx_fs, GetPSMacros(sel));
}

// Programs are built on first use: a hit in m_programs just binds, a miss assembles both sources,
// asks the shader cache for the program and stores it. The result is stored whatever GetProgram
// returned, so a selector goes through this build at most once until DestroyResources clears the
// map.
void GSDeviceOGL::BindTfxProgram(const GLProgramSelector& sel)
{
	const auto it = m_programs.find(sel);
	if (it != m_programs.end())
	{
		it->second.Use();
		return;
	}

	const std::string vs = BuildVertexShaderSource(sel.vs);
	const std::string fs = BuildFragmentShaderSource(sel.ps);
	GLProgram prog;
	m_shader_cache.GetProgram(&prog, vs, fs);
	const auto inserted = m_programs.emplace(sel, std::move(prog));
	// Bound through the map's element, because prog has been moved from by now.
	inserted.first->second.Use();
}

// --- Samplers and depth-stencil states ----------------------------------------------------------------

GLuint GSDeviceOGL::CreateSampler(uint32_t selector)
{
	GLuint sampler = 0;
	glCreateSamplers(1, &sampler);

	// Selector bits: 0 and 1 repeat in S and T, 2 linear filtering, 3 to 5 the mipmap filter, 6
	// the LOD clamp. Selector 0 is nearest with clamped edges and selector 4 is linear with
	// clamped edges.
	const GLint mag = (selector & 4u) ? GL_LINEAR : GL_NEAREST;
	GLint min = mag;
	// Filter values 0 and 1 leave bits 4 and 5 clear and take no mipmaps, so the minification
	// filter equals the magnification one. Selector 0x2C has value 5 and linear magnification,
	// which gives GL_LINEAR_MIPMAP_LINEAR.
	if (selector & 0x30u)
	{
		switch ((selector >> 3) & 7u)
		{
			case 2: min = GL_NEAREST_MIPMAP_NEAREST; break;
			case 3: min = GL_NEAREST_MIPMAP_LINEAR; break;
			case 5: min = GL_LINEAR_MIPMAP_LINEAR; break;
			default: min = GL_LINEAR_MIPMAP_NEAREST; break; // 4, 6, 7
		}
	}
	glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, mag);
	glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, min);
	glSamplerParameterf(sampler, GL_TEXTURE_MIN_LOD, -1000.0f);
	// With bit 6 set the LOD stops at 0.25, which the filters that pick the nearest mipmap round
	// to level 0. Otherwise 1000 leaves the range open.
	glSamplerParameterf(sampler, GL_TEXTURE_MAX_LOD, (selector & 0x40u) ? 0.25f : 1000.0f);
	glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, (selector & 1u) ? GL_REPEAT : GL_CLAMP_TO_EDGE);
	glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, (selector & 2u) ? GL_REPEAT : GL_CLAMP_TO_EDGE);
	glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
	return sampler;
}

// Decodes a table index: bits 0 and 1 pick the depth function, bit 2 the depth write, bit 3 the
// stencil test, bit 4 clearing the stencil on a pass. Index 6 tests GL_GEQUAL and writes depth.
// Index 25 has no depth test and zeroes the stencil where it passes. Bit 4 without bit 3 has no
// effect.
GLDepthStencilState GSDeviceOGL::MakeTFXDepthStencilState(uint32_t index)
{
	GLDepthStencilState dss;
	dss.depth_enable = false;
	dss.depth_func = GL_ALWAYS;
	dss.depth_mask = false;
	dss.stencil_enable = false;
	dss.stencil_func = 0;
	dss.stencil_pass = GL_KEEP;
	if (index & 8u)
	{
		dss.stencil_enable = true;
		dss.stencil_func = GL_EQUAL;
		// CreateResources sets the stencil reference to 1. Zeroing on a pass therefore lets a
		// pixel through once: the next fragment there compares 0 with 1 and fails.
		if (index & 16u)
			dss.stencil_pass = GL_ZERO;
	}
	// Test "always" without a depth write needs no depth test at all.
	if ((index & 7u) != 1u)
	{
		// Indexed by the two low bits. "Always" with a write (index 5) must come through here with
		// the test enabled, since OpenGL writes no depth while the depth test is off.
		static constexpr GLenum funcs[] = {GL_NEVER, GL_ALWAYS, GL_GEQUAL, GL_GREATER};
		dss.depth_enable = true;
		dss.depth_func = funcs[index & 3u];
		dss.depth_mask = (index & 4u) != 0;
	}
	return dss;
}

// --- Resources ----------------------------------------------------------------------------------------

bool GSDeviceOGL::CreateResources()
{
	const GLLoader::Extensions& ext = GLLoader::GetExtensions();

	// Three framebuffers with separate jobs: m_fbo is the draw target, m_fbo_read the read side,
	// and m_fbo_write the scratch object IsAttachable tests new textures on. GLState::draw_fbo
	// must mirror the real draw binding, because IsAttachable restores from it.
	glGenFramebuffers(1, &m_fbo);
	glGenFramebuffers(1, &m_fbo_read);
	glGenFramebuffers(1, &m_fbo_write);
	glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_fbo);
	GLState::draw_fbo = m_fbo;
	glBindFramebuffer(GL_READ_FRAMEBUFFER, m_fbo_read);
	// The read buffer is state of the framebuffer object, so setting it once while m_fbo_read is
	// bound is enough.
	glReadBuffer(GL_COLOR_ATTACHMENT0);
	glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);

	// A vertex array has to be bound before the index buffer is made, as the
	// GL_ELEMENT_ARRAY_BUFFER binding is stored in the vertex array and not in the context.
	glGenVertexArrays(1, &m_vao);
	glBindVertexArray(m_vao);
	GLState::vao = m_vao;

	m_vertex_stream_buffer = GLStreamBuffer::Create(GL_ARRAY_BUFFER, VERTEX_BUFFER_SIZE);
	m_index_stream_buffer = GLStreamBuffer::Create(GL_ELEMENT_ARRAY_BUFFER, INDEX_BUFFER_SIZE);
	// The edge anti-aliasing's triangle indices only where that feature is on: the driver clears a
	// new buffer's storage, which for the software driver is start-up time spent page by page.
	if (m_features.line_aa)
		m_aa1_index_buffer = GLStreamBuffer::Create(GL_ARRAY_BUFFER, INDEX_BUFFER_SIZE);
	m_vertex_uniform_stream_buffer = GLStreamBuffer::Create(GL_UNIFORM_BUFFER, VERTEX_UNIFORM_BUFFER_SIZE);
	m_fragment_uniform_stream_buffer = GLStreamBuffer::Create(GL_UNIFORM_BUFFER, FRAGMENT_UNIFORM_BUFFER_SIZE);
	m_draw_offset_stream_buffer = GLStreamBuffer::Create(GL_UNIFORM_BUFFER, DRAW_OFFSET_BUFFER_SIZE);
	glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &m_uniform_buffer_alignment);
	// Keeps the alignment positive if the query yields nothing usable. SetDrawOffsets passes it to
	// Map, so it has to be settled before the forced call further down.
	if (m_uniform_buffer_alignment <= 0)
		m_uniform_buffer_alignment = 256;
	// All buffers are checked at one point, before the first of them is used. The anti-aliasing
	// buffer counts as missing only when its feature asked for it.
	if (!m_vertex_stream_buffer || !m_index_stream_buffer || (m_features.line_aa && !m_aa1_index_buffer) ||
		!m_vertex_uniform_stream_buffer ||
		!m_fragment_uniform_stream_buffer || !m_draw_offset_stream_buffer)
	{
		ReportError("GS", "Failed to create vertex/index/uniform streaming buffers");
		return false;
	}

	// glVertexAttribPointer records whatever sits on GL_ARRAY_BUFFER at that moment, and the
	// anti-aliasing index buffer uses the same target. The vertex buffer is therefore bound again
	// before the attributes are described.
	m_vertex_stream_buffer->Bind();
	m_index_stream_buffer->Bind();
	m_vs_cb_cache.fill(0xFF);
	m_ps_cb_cache.fill(0xFF);

	// One 32-byte layout serves the GS vertex and the utility vertices.
	constexpr GLsizei stride = 32;
	for (GLuint i = 0; i < 8; i++)
		glEnableVertexAttribArray(i);
	glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(0));
	// Attribute 1 reads bytes 16 to 23 as two floats, while attributes 4 and 5 read the same bytes
	// as two 16-bit integers and one 32-bit integer. A shader takes the view that suits its kind
	// of vertex.
	glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(16));
	// Not normalised, so a byte of 255 reaches the shader as 255.0. Attribute 7 is normalised and
	// turns the same byte into 1.0.
	glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_FALSE, stride, reinterpret_cast<const void*>(8));
	glVertexAttribPointer(3, 1, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(12));
	// The integer variant keeps values exact. Converted to float, the 32-bit value at offset 20
	// would lose its low bits above 24 bits of range.
	glVertexAttribIPointer(4, 2, GL_UNSIGNED_SHORT, stride, reinterpret_cast<const void*>(16));
	glVertexAttribIPointer(5, 1, GL_UNSIGNED_INT, stride, reinterpret_cast<const void*>(20));
	glVertexAttribIPointer(6, 2, GL_UNSIGNED_SHORT, stride, reinterpret_cast<const void*>(24));
	glVertexAttribPointer(7, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, reinterpret_cast<const void*>(28));

	if (m_features.vs_expand)
	{
		// This vertex array has no attributes enabled: the expanding shader reads its vertices
		// from the storage buffer at binding 2. It keeps the static expansion indices, so the
		// index buffer must be bound while this array is current.
		glGenVertexArrays(1, &m_expand_vao);
		glBindVertexArray(m_expand_vao);
		GLState::vao = m_expand_vao;
		m_vertex_stream_buffer->Bind();

		std::vector<uint8_t> expand_data(EXPAND_BUFFER_SIZE, 0);
		GenerateExpansionIndexBuffer(expand_data.data());
		glGenBuffers(1, &m_expand_ibo);
		glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_expand_ibo);
		glBufferData(GL_ELEMENT_ARRAY_BUFFER, EXPAND_BUFFER_SIZE, expand_data.data(), GL_STATIC_DRAW);

		// The range covers the whole stream buffer from byte 0, so a shader needs to be told where
		// a draw's vertices begin. SetDrawOffsets supplies that.
		glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 2, m_vertex_stream_buffer->GetGLBufferId(), 0, VERTEX_BUFFER_SIZE);
	}

	if (m_features.line_aa)
	{
		// Stays without attributes or an index buffer. A core context still requires some vertex
		// array to be bound for a draw, and the indices are read as storage at binding 3.
		glGenVertexArrays(1, &m_aa1_vao);
		glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 3, m_aa1_index_buffer->GetGLBufferId(), 0, INDEX_BUFFER_SIZE);
	}

	// Forced, because zeros could equal the remembered offsets and the call would then return
	// without binding anything to uniform slot 4.
	SetDrawOffsets(0, 0, true);
	// A new context starts with these off and at 1.
	m_program_point_size = false;
	m_line_width = 1.0f;

	// Must come before CreateBuiltinPrograms, which copies two of these handles.
	for (uint32_t i = 0; i < NUM_SAMPLERS; i++)
		m_samplers[i] = CreateSampler(i);

	// The built-in programs come first since they produce m_convert.vs, the vertex source the
	// shade boost and FXAA programs are linked with.
	if (!CreateBuiltinPrograms() || !CreateShadeBoostProgram() || !CreateFXAAProgram())
		return false;

	// Sharpening is optional: missing support or a failed build turns the feature off and device
	// creation goes on, unlike the programs above.
	m_features.cas_sharpening = GLLoader::IsAtLeast(4, 2) && ext.ARB_compute_shader && CreateCASPrograms();

	glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
	glDisable(GL_CULL_FACE);
	glEnable(GL_SCISSOR_TEST);
	glDisable(GL_MULTISAMPLE);
	glDisable(GL_DITHER);
	glStencilFunc(GLState::stencil_func, 1, 1);

	// Destination alpha: the stencil is set to 1 where the primitive-ID image allows drawing.
	m_date.dss = GLDepthStencilState{false, GL_ALWAYS, false, true, GL_ALWAYS, GL_REPLACE};
	const std::optional<std::string> convert = ReadShaderSource("shaders/opengl/convert.glsl");
	for (uint32_t i = 0; i < m_date.primid_ps.size() && convert; i++)
	{
		const std::string ps = GetShaderSource(fmt::format("ps_primid_image_init_{}", i), GL_FRAGMENT_SHADER, *convert, {});
		m_shader_cache.GetProgram(&m_date.primid_ps[i], m_convert.vs, ps);
	}

	// Maps clip-space depth straight to 0..1 instead of -1..1. BuildGlslHeader sets
	// HAS_CLIP_CONTROL from the same extension flag, and the two must agree or the shaders would
	// output depth for the wrong range.
	if (ext.ARB_clip_control)
		glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);

	if (!CreateTextureFX())
		return false;

	if (!(m_caps_private & CAP_NO_UPLOAD_PBO))
	{
		m_texture_stream_buffer = GLStreamBuffer::Create(GL_PIXEL_UNPACK_BUFFER, TEXTURE_UPLOAD_BUFFER_SIZE);
		// Unbound at once: while a buffer sits on GL_PIXEL_UNPACK_BUFFER, OpenGL takes the pointer
		// given to a texture upload as an offset into it. A failed creation is not fatal and
		// leaves the pointer null.
		if (m_texture_stream_buffer)
			m_texture_stream_buffer->Unbind();
		else
			Console::Error("GL: Failed to create texture upload buffer. Using slow path.");
	}

	return CreateImGuiProgram();
}

// Builds the conversion, presentation, merge and deinterlacing programs, and stops at the first
// failure. Whatever was made before that is left for DestroyResources. The conversion part has to
// stay first, as merge and deinterlacing link with its vertex source.
bool GSDeviceOGL::CreateBuiltinPrograms()
{
	// Conversions.
	const std::optional<std::string> convert = ReadShaderOrReport("shaders/opengl/convert.glsl");
	if (!convert)
		return false;
	m_convert.vs = GetShaderSource("vs_main", GL_VERTEX_SHADER, *convert, {});
	for (uint32_t i = 0; i < NUM_CONVERT_PROGRAMS; i++)
	{
		// The program index is not the shader's own number: word i of the table says which
		// conversion it is, and the macros depend on i as well. Programs can so share an entry
		// point and differ in macros.
		const ShaderConvert shader = GSConvert::Shader(GetConvertProgramWords()[i]);
		const std::string ps = GetShaderSource(GetShaderConvertName(shader), GL_FRAGMENT_SHADER, *convert,
			GetConvertProgramMacros(i));
		GLProgram& prog = m_convert.ps[i];
		if (!m_shader_cache.GetProgram(&prog, m_convert.vs, ps))
			return false;
		prog.SetDebugName("Convert pipe %s", GetShaderConvertName(shader));
		// Conversions outside these cases register no uniforms. A new conversion that takes some
		// needs its own case here.
		switch (shader)
		{
			case ShaderConvert::DOWNSAMPLE_COPY:
				prog.AddUniform("ClampMin");
				prog.AddUniform("DownsampleFactor");
				prog.AddUniform("Weight");
				prog.AddUniform("StepMultiplier");
				break;
			case ShaderConvert::RGBA_TO_8I:
			case ShaderConvert::RGB5A1_TO_8I:
				prog.AddUniform("SBW");
				prog.AddUniform("DBW");
				prog.AddUniform("PSM");
				prog.AddUniform("ScaleFactor");
				break;
			case ShaderConvert::CLUT_4:
			case ShaderConvert::CLUT_8:
				prog.AddUniform("offset");
				prog.AddUniform("scale");
				break;
			case ShaderConvert::YUV:
				prog.AddUniform("EMOD");
				break;
			default:
				break;
		}
	}
	// Plain copies of handles: selector 4 is linear and 0 is nearest, both with clamped edges.
	// m_samplers remains the owner and the sampler deletion goes through it.
	m_convert.ln = m_samplers[4];
	m_convert.pt = m_samplers[0];
	m_convert.dss = GLDepthStencilState{false, GL_ALWAYS, false, false, GL_ALWAYS, GL_KEEP};
	// The depth test is enabled with GL_ALWAYS purely so that depth can be written.
	m_convert.dss_write = GLDepthStencilState{true, GL_ALWAYS, true, false, GL_ALWAYS, GL_KEEP};

	// Presentation.
	const std::optional<std::string> present = ReadShaderOrReport("shaders/opengl/present.glsl");
	if (!present)
		return false;
	const std::string present_vs = GetShaderSource("vs_main", GL_VERTEX_SHADER, *present, {});
	for (uint32_t i = 0; i < m_present.size(); i++)
	{
		const char* name = GetDisplayShaderName(static_cast<DisplayShader>(i));
		const std::string ps = GetShaderSource(name, GL_FRAGMENT_SHADER, *present, {});
		GLProgram& prog = m_present[i];
		if (!m_shader_cache.GetProgram(&prog, present_vs, ps))
			return false;
		for (const char* uniform : {"u_source_rect", "u_target_rect", "u_source_size", "u_target_size",
				 "u_target_resolution", "u_rcp_target_resolution", "u_source_resolution", "u_rcp_source_resolution",
				 "u_time"})
			prog.AddUniform(uniform);
		prog.SetDebugName("Present pipe %s", name);
	}

	// Merge.
	const std::optional<std::string> merge = ReadShaderOrReport("shaders/opengl/merge.glsl");
	if (!merge)
		return false;
	for (uint32_t i = 0; i < m_merge_obj.ps.size(); i++)
	{
		// Entry points are numbered from zero, so array slot 1 is built from ps_main1. Enlarging
		// the array requires another such function in the shader file.
		const std::string ps = GetShaderSource(fmt::format("ps_main{}", i), GL_FRAGMENT_SHADER, *merge, {});
		if (!m_shader_cache.GetProgram(&m_merge_obj.ps[i], m_convert.vs, ps))
			return false;
		m_merge_obj.ps[i].AddUniform("BGColor");
	}

	// Deinterlacing.
	const std::optional<std::string> interlace = ReadShaderOrReport("shaders/opengl/interlace.glsl");
	if (!interlace)
		return false;
	for (uint32_t i = 0; i < m_interlace.ps.size(); i++)
	{
		const std::string ps = GetShaderSource(fmt::format("ps_main{}", i), GL_FRAGMENT_SHADER, *interlace, {});
		if (!m_shader_cache.GetProgram(&m_interlace.ps[i], m_convert.vs, ps))
			return false;
		m_interlace.ps[i].AddUniform("ZrH");
	}
	return true;
}

bool GSDeviceOGL::CreateShadeBoostProgram()
{
	const std::optional<std::string> source = ReadShaderOrReport("shaders/opengl/shadeboost.glsl");
	if (!source)
		return false;
	const std::string ps = GetShaderSource("ps_main", GL_FRAGMENT_SHADER, *source, {});
	if (!m_shader_cache.GetProgram(&m_shadeboost.ps, m_convert.vs, ps))
		return false;
	m_shadeboost.ps.AddUniform("params");
	return true;
}

bool GSDeviceOGL::CreateFXAAProgram()
{
	const std::optional<std::string> source = ReadShaderSource("shaders/common/fxaa.fx");
	if (!source)
	{
		Console::Error("GL: Failed to read fxaa.fs");
		return false;
	}
	// The entry is already called main, so the header adds no rename. The macro selects the GLSL
	// flavour of the shared FXAA source.
	const std::string ps = GetShaderSource("main", GL_FRAGMENT_SHADER, *source, "#define FXAA_GLSL_130 1\n");
	if (!m_shader_cache.GetProgram(&m_fxaa.ps, m_convert.vs, ps))
	{
		Console::Error("GL: Failed to compile FXAA fragment shader");
		return false;
	}
	return true;
}

// Compiles one compute source twice, with CAS_SHARPEN_ONLY false for scaling plus sharpening and
// true for sharpening alone. Both must succeed, otherwise the feature is switched off.
bool GSDeviceOGL::CreateCASPrograms()
{
	std::optional<std::string> source = ReadShaderSource("shaders/opengl/cas.glsl");
	if (!source || !GetCASShaderSource(&*source))
	{
		m_features.cas_sharpening = false;
		return false;
	}

	// Written by hand instead of through BuildGlslHeader, which has no compute stage and would put
	// its own #version first.
	static constexpr char header[] = "#version 420\n#extension GL_ARB_compute_shader : require\n";
	const std::string upscale = fmt::format("{}{}{}", header, "#define CAS_SHARPEN_ONLY false\n", *source);
	const std::string sharpen = fmt::format("{}{}{}", header, "#define CAS_SHARPEN_ONLY true\n", *source);
	if (!m_shader_cache.GetComputeProgram(&m_cas.upscale_ps, upscale) ||
		!m_shader_cache.GetComputeProgram(&m_cas.sharpen_ps, sharpen))
	{
		m_features.cas_sharpening = false;
		return false;
	}
	for (GLProgram* prog : {&m_cas.upscale_ps, &m_cas.sharpen_ps})
	{
		prog->AddUniform("const0");
		prog->AddUniform("const1");
		prog->AddUniform("srcOffset");
	}
	return true;
}

// Stores the two large shader sources without compiling them; BindTfxProgram builds the
// combinations as draws ask for them. It also fills the table of depth-stencil states, one for
// each index.
bool GSDeviceOGL::CreateTextureFX()
{
	const std::optional<std::string> vgs = ReadShaderSource("shaders/opengl/tfx_vgs.glsl");
	const std::optional<std::string> fs = ReadShaderSource("shaders/opengl/tfx_fs.glsl");
	if (!vgs || !fs)
	{
		ReportError("GS", "Failed to read shaders/opengl/tfx_{vgs,fs}.glsl.");
		return false;
	}
	m_shader_tfx_vgs = *vgs;
	m_shader_tfx_fs = *fs;

	// A nearest, edge-clamped sampler, so that neighbouring palette entries are not blended. It is
	// a separate object from m_samplers[0] and is deleted separately.
	m_palette_ss = CreateSampler(0);
	glBindSampler(1, m_palette_ss);

	glStencilMask(0xFF);
	for (uint32_t i = 0; i < NUM_TFX_DEPTH_STENCIL_STATES; i++)
		m_om_dss[i] = MakeTFXDepthStencilState(i);

	GLProgram::ForgetCurrentProgram();
	return true;
}

// Gives the user interface its own program and vertex array over the shared stream buffers, which
// must exist by now. Its vertex takes 20 bytes: two floats at 0, two floats at 8 and four
// normalised bytes at 16.
bool GSDeviceOGL::CreateImGuiProgram()
{
	const std::optional<std::string> source = ReadShaderSource("shaders/opengl/imgui.glsl");
	if (!source)
	{
		Console::Error("GL: Failed to read imgui.glsl");
		return false;
	}
	const std::string vs = GetShaderSource("vs_main", GL_VERTEX_SHADER, *source, {});
	const std::string ps = GetShaderSource("ps_main", GL_FRAGMENT_SHADER, *source, {});
	if (!m_shader_cache.GetProgram(&m_imgui.ps, vs, ps))
	{
		Console::Error("GL: Failed to compile imgui shaders");
		return false;
	}
	m_imgui.ps.AddUniform("ProjMtx");

	glGenVertexArrays(1, &m_imgui.vao);
	glBindVertexArray(m_imgui.vao);
	m_vertex_stream_buffer->Bind();
	m_index_stream_buffer->Bind();
	glEnableVertexAttribArray(0);
	glEnableVertexAttribArray(1);
	glEnableVertexAttribArray(2);
	glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(0));
	glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(8));
	glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, 20, reinterpret_cast<const void*>(16));
	// Puts back the array GLState records, so the tracked value and the real binding still agree.
	glBindVertexArray(GLState::vao);
	return true;
}

// Hands the shaders the start positions of a draw through uniform slot 4. Unchanged offsets are
// skipped unless forced. The block is padded to four integers, 16 bytes, and each upload starts at
// a multiple of the driver's alignment, as glBindBufferRange demands for uniform buffers.
void GSDeviceOGL::SetDrawOffsets(uint32_t vertex_start, uint32_t index_start, bool force)
{
	const std::array<uint32_t, 4> offsets = {vertex_start, index_start, 0, 0};
	if (!force && offsets == m_draw_offsets)
		return;

	const GLStreamBuffer::MapResult map =
		m_draw_offset_stream_buffer->Map(static_cast<uint32_t>(m_uniform_buffer_alignment), sizeof(offsets));
	if (!map.pointer)
	{
		Console::Error("GL: Failed to map %zu bytes of the draw offset buffer", sizeof(offsets));
		return;
	}
	// Recorded only once the mapping has succeeded. After a failure the old values stay
	// remembered, so the next call with these offsets tries again.
	m_draw_offsets = offsets;
	std::memcpy(map.pointer, offsets.data(), sizeof(offsets));
	m_draw_offset_stream_buffer->Unmap(sizeof(offsets));
	glBindBufferRange(GL_UNIFORM_BUFFER, 4, m_draw_offset_stream_buffer->GetGLBufferId(), map.buffer_offset,
		sizeof(offsets));
}

// Array draws use no index buffer: the vertex shader counts from 0 and finds its indices with the
// start passed in the offsets block. With count 6 and expand_factor 4 it runs 24 times. The factor
// is ignored for indexed draws, whose count must already be the number of indices to draw.
void GSDeviceOGL::DrawIndexedPrimitive(uint32_t offset, uint32_t count, bool array_draw, uint32_t expand_factor)
{
	g_perfmon.Put(GSPerfMon::DrawCalls, 1);
	if (array_draw)
	{
		SetDrawOffsets(m_vertex.start, m_index.start + offset, false);
		glDrawArrays(m_draw_topology, 0, static_cast<GLsizei>(count * expand_factor));
	}
	else
	{
		// The index start travels in the draw call itself here, so the block carries 0 for it, and
		// draws that differ only in that start need no new upload.
		SetDrawOffsets(m_vertex.start, 0, false);
		// The position is in bytes and indices are 16-bit: start 100 with offset 6 gives byte 212.
		glDrawElementsBaseVertex(m_draw_topology, static_cast<GLsizei>(count), GL_UNSIGNED_SHORT,
			reinterpret_cast<const void*>(static_cast<uintptr_t>(m_index.start + offset) * sizeof(uint16_t)), 0);
	}
}

// --- Destruction --------------------------------------------------------------------------------------

void GSDeviceOGL::Destroy()
{
	GSDevice::Destroy();
	// Without a context there are no OpenGL objects to free, which also makes a second call stop
	// here. The context is released last because the deletions before it need it current.
	if (!m_gl_context)
		return;

	DestroyTimestampQueries();
	DestroyPipelineStatsQueries();
	DestroyResources();
	m_gl_context->ReleaseCurrent();
	m_gl_context.reset();
}

// Releases what CreateResources made. Handles are tested against 0 and then zeroed, so this also
// copes with a creation that stopped halfway and with being called twice.
void GSDeviceOGL::DestroyResources()
{
	m_shader_cache.Close();

	if (m_palette_ss != 0)
	{
		glDeleteSamplers(1, &m_palette_ss);
		m_palette_ss = 0;
	}
	m_programs.clear();
	m_om_dss = {};
	for (GLuint& sampler : m_samplers)
	{
		if (sampler != 0)
			glDeleteSamplers(1, &sampler);
		sampler = 0;
	}

	m_imgui.ps.Release();
	if (m_imgui.vao != 0)
	{
		glDeleteVertexArrays(1, &m_imgui.vao);
		m_imgui.vao = 0;
	}
	m_cas.upscale_ps.Release();
	m_cas.sharpen_ps.Release();
	m_shadeboost.ps.Release();
	for (GLProgram& prog : m_date.primid_ps)
		prog.Release();
	m_date.dss = {};
	m_fxaa.ps.Release();
	for (GLProgram& prog : m_present)
		prog.Release();
	for (GLProgram& prog : m_convert.ps)
		prog.Release();
	m_convert.dss = {};
	m_convert.dss_write = {};
	for (GLProgram& prog : m_interlace.ps)
		prog.Release();
	for (GLProgram& prog : m_merge_obj.ps)
		prog.Release();

	m_fragment_uniform_stream_buffer.reset();
	m_vertex_uniform_stream_buffer.reset();
	m_draw_offset_stream_buffer.reset();

	// No vertex array stays bound while the arrays and then the buffers they refer to are deleted.
	// GLState is reset to match.
	glBindVertexArray(0);
	for (GLuint* vao : {&m_vao, &m_expand_vao, &m_aa1_vao})
	{
		if (*vao != 0)
			glDeleteVertexArrays(1, vao);
		*vao = 0;
	}
	GLState::vao = 0;

	m_index_stream_buffer.reset();
	m_aa1_index_buffer.reset();
	m_vertex_stream_buffer.reset();
	m_texture_stream_buffer.reset();
	if (m_expand_ibo != 0)
	{
		glDeleteBuffers(1, &m_expand_ibo);
		m_expand_ibo = 0;
	}

	for (GLuint* fbo : {&m_fbo, &m_fbo_read, &m_fbo_write})
	{
		if (*fbo != 0)
			glDeleteFramebuffers(1, fbo);
		*fbo = 0;
	}
	// Deleting the bound framebuffer returns the binding to 0, and the tracked value has to
	// follow.
	GLState::draw_fbo = 0;
}

// --- Adapter query ------------------------------------------------------------------------------------

std::vector<GSDeviceOGL::AdapterInfo> GSDeviceOGL::GetAdapterInfo()
{
	// A live OpenGL device answers first, which avoids making a second context current in place of
	// its own. Next comes the remembered result, and only then is a temporary context without a
	// window created.
	if (g_render_device && g_render_device->GetRenderAPI() == RenderAPI::OpenGL)
	{
		AdapterInfo info;
		info.name = g_render_device->GetName().empty() ? std::string("OpenGL") : g_render_device->GetName();
		info.max_texture_size = g_render_device->GetMaxTextureSize();
		info.max_upscale_multiplier = GSGetMaxUpscaleMultiplier(info.max_texture_size);
		return {info};
	}
	if (s_adapter_name)
	{
		AdapterInfo info;
		info.name = *s_adapter_name;
		info.max_texture_size = s_adapter_max_texture_size;
		info.max_upscale_multiplier = GSGetMaxUpscaleMultiplier(s_adapter_max_texture_size);
		return {info};
	}

	WindowInfo wi;
	wi.type = WindowInfo::Type::Surfaceless;
	wi.surface_scale = 1.0f;
	Error error;
	std::unique_ptr<GLContext> context = GLContext::Create(wi, &error);
	if (!context)
	{
		if (!s_adapter_failure_reported)
			Console::Warning("GL: Failed to query GL_MAX_TEXTURE_SIZE for adapter info: %s", error.GetDescription().c_str());
		s_adapter_failure_reported = true;
		return {};
	}
	if (!context->MakeCurrent())
	{
		if (!s_adapter_failure_reported)
			Console::Warning("GL: Failed to make temporary context current while querying GL_MAX_TEXTURE_SIZE for adapter info.");
		s_adapter_failure_reported = true;
		return {};
	}

	const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
	GLint max_texture_size = 1024;
	glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture_size);
	// The driver's string is copied while the context still exists, since the pointer belongs to
	// it.
	s_adapter_name = renderer ? renderer : "OpenGL";
	// The lower bound of 1024 also keeps a negative value from turning into a huge unsigned one.
	s_adapter_max_texture_size = static_cast<uint32_t>(std::max(max_texture_size, 1024));
	context->ReleaseCurrent();
	context.reset();
	// Goes one level deep: the name is set now, so the call returns from the remembered result.
	return GetAdapterInfo();
}

// --- Slots of the device layer ------------------------------------------------------------------------

RenderAPI GSDeviceOGL::GetRenderAPI() const
{
	return RenderAPI::OpenGL;
}

bool GSDeviceOGL::HasSurface() const
{
	return m_window_info.type != WindowInfo::Type::Surfaceless;
}

void GSDeviceOGL::SetVSyncMode(GSVSyncMode mode, bool allow_present_throttle)
{
	// Stored ahead of the early return, so a change of the throttle flag alone is not lost.
	// Without a context the mode is merely remembered.
	m_allow_present_throttle = allow_present_throttle;
	if (m_vsync_mode == mode)
		return;
	m_vsync_mode = mode;
	if (m_gl_context)
		SetSwapInterval();
}

std::string GSDeviceOGL::GetDriverInfo() const
{
	if (!m_gl_context)
		return {};
	const auto gl_string = [](GLenum name) {
		const char* s = reinterpret_cast<const char*>(glGetString(name));
		// glGetString may return null, which must not reach the formatter as a C string.
		return s ? s : "";
	};
	return fmt::format("OpenGL Context:\n{}\n{} {}\nGLSL: {}", gl_string(GL_VERSION), gl_string(GL_VENDOR),
		gl_string(GL_RENDERER), gl_string(GL_SHADING_LANGUAGE_VERSION));
}

std::unique_ptr<GSTexture> GSDeviceOGL::CreateSurface(GSTexture::Type type, int width, int height, int levels,
	GSTexture::Format format)
{
	// The storage is counted as it is asked for: targets take one level whatever the request says.
	const int storage_levels = (type == GSTexture::Type::Texture) ? std::max(levels, 1) : 1;
	const uint64_t bytes =
		GSTextureOGL::GetMemoryUsage(format, m_features.framebuffer_fetch, width, height, storage_levels);
	// Compared by subtraction so the sum cannot overflow; the first test keeps that subtraction
	// from wrapping. With a budget of 100 and 80 in use, a request for 30 is refused because 80
	// exceeds 70.
	if (bytes > m_texture_memory_budget || m_texture_memory_usage > m_texture_memory_budget - bytes)
	{
		Console::VerboseWarning("GL: A %dx%d texture (%llu MiB) does not fit in the texture memory budget (%llu of "
								"%llu MiB taken)",
			width, height, static_cast<unsigned long long>(bytes >> 20),
			static_cast<unsigned long long>(m_texture_memory_usage >> 20),
			static_cast<unsigned long long>(m_texture_memory_budget >> 20));
		return {};
	}

	std::unique_ptr<GSTextureOGL> tex = GSTextureOGL::Create(type, width, height, levels, format);
	if (!tex)
		return {};
	if (tex->IsRenderTargetOrDepthStencil() && !IsAttachable(tex.get()))
		return {};

	// Counted last, after every way to fail, so a rejected texture never adds to the total. The
	// texture carries the same figure that is added here.
	tex->SetCountedMemory(bytes);
	m_texture_memory_usage += bytes;
	return tex;
}

// Attaches the texture to the scratch framebuffer and asks the driver whether it is complete, so
// an unusable target is refused at creation and not at its first draw.
bool GSDeviceOGL::IsAttachable(GSTextureOGL* tex)
{
	// Before the framebuffers are made, or after they are deleted, there is nothing to test with
	// and the texture is accepted.
	if (m_fbo_write == 0)
		return true;

	const bool is_ds = tex->IsDepthStencil();
	const GLenum attachment = is_ds ? GetDepthAttachment() : GL_COLOR_ATTACHMENT0;
	glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_fbo_write);
	glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, attachment, GL_TEXTURE_2D, tex->GetID(), 0);
	const GLenum status = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER);
	// Detached again so that a leftover attachment cannot affect the check of the next texture,
	// which may use the other attachment point.
	glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, attachment, GL_TEXTURE_2D, 0, 0);
	glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLState::draw_fbo);
	if (status == GL_FRAMEBUFFER_COMPLETE)
		return true;

	Console::Warning("GL: A %dx%d %s cannot be drawn into (framebuffer status 0x%04X)", tex->GetWidth(),
		tex->GetHeight(), is_ds ? "depth-stencil texture" : "render target", static_cast<unsigned>(status));
	return false;
}

void GSDeviceOGL::ReleaseTextureMemory(uint64_t bytes)
{
	// Clamped at zero: releasing 16 with 10 counted leaves 0 instead of wrapping to an enormous
	// usage that would block later textures.
	m_texture_memory_usage -= std::min(bytes, m_texture_memory_usage);
}

uint64_t GSDeviceOGL::GetDefaultTextureMemoryBudget()
{
	// What the machine has free as the device comes up (its whole memory when that is not known),
	// and no more than the address space left under the process's limit. The other half is the
	// program's and the driver's own.
	uint64_t usable = HostSys::GetAvailablePhysicalMemory();
	if (usable == 0)
		usable = HostSys::GetTotalPhysicalMemory();
	if (usable == 0)
		usable = UINT64_MAX;
	// UINT64_MAX stands for "no known limit" and is passed on without halving. With 16 GiB of
	// memory and 6 GiB of address space left, the budget is 3 GiB.
	usable = std::min(usable, HostSys::GetAddressSpaceLeft());
	return (usable == UINT64_MAX) ? UINT64_MAX : (usable / 2);
}

bool GSDeviceOGL::SupportsExclusiveFullscreen() const
{
	return false;
}

void GSDeviceOGL::PushDebugGroup(const char*, ...)
{
}

void GSDeviceOGL::PopDebugGroup()
{
}

void GSDeviceOGL::InsertDebugMessage(int, const char*, ...)
{
}

std::unique_ptr<GSDownloadTexture> GSDeviceOGL::CreateDownloadTexture(uint32_t width, uint32_t height,
	GSTexture::Format format)
{
	// Buffer storage is core from OpenGL 4.4 and an extension before that. The disable flag
	// overrides both and selects the path without a buffer.
	const bool use_buffer = (GLLoader::IsAtLeast(4, 4) || GLLoader::GetExtensions().ARB_buffer_storage) &&
		!m_disable_download_pbo;
	return GSDownloadTextureOGL::Create(width, height, format, use_buffer);
}

