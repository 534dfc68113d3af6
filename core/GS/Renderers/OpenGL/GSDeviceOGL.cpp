/*
 * Brings up the OpenGL device and adapts it to the driver. Create makes a context current, then
 * CheckFeatures turns the version, extensions and user options into feature flags and replaces
 * missing entry points with the fallbacks defined here. Only after that are the tracked state
 * cleared and the resources created, since both rely on the final function pointers and flags. The
 * code also builds the table of convert programs with the macros for each, and the comparison and
 * hash of program selectors.
 */
#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"

#include "common/Console.h"
#include "common/Error.h"
#include "core/GS/GS.h"
#include "core/GS/GSPerformanceCounters.h"
#include "core/GS/GSState.h"

#include <fmt/format.h>

#include <cstring>
#include <optional>

// A compatibility-profile token that core profiles still answer.
#ifndef GL_ALIASED_POINT_SIZE_RANGE
#define GL_ALIASED_POINT_SIZE_RANGE 0x846D
#endif

namespace
{
	constexpr float OSD_DURATION = 15.0f;

	void AddOSDMessage(GSDeviceHost& host, const char* key, std::string_view message)
	{
		host.AddKeyedOSDMessage(key, std::string(message), OSD_DURATION);
	}

	// Fallbacks for entry points the driver lacks.
	void APIENTRY ScissorIndexedFallback(GLuint, GLint left, GLint bottom, GLsizei width, GLsizei height)
	{
		// The index is dropped, so whichever viewport a caller names, the plain scissor is set.
		glScissor(left, bottom, width, height);
	}

	void APIENTRY ViewportIndexedfFallback(GLuint, GLfloat x, GLfloat y, GLfloat w, GLfloat h)
	{
		// The casts cut fractions toward zero, so an x of 1.75 becomes 1.
		glViewport(static_cast<GLint>(x), static_cast<GLint>(y), static_cast<GLsizei>(w), static_cast<GLsizei>(h));
	}

	// Keeps the pointer callable, so callers need no null test. It orders nothing; CheckFeatures
	// sets framebuffer_copy when it installs this.
	void APIENTRY TextureBarrierNoop()
	{
	}

	void APIENTRY TextureBarrierByMemoryBarrier()
	{
		// Installed only when the user forces barriers on, neither barrier extension exists and
		// image load/store supplies glMemoryBarrier.
		glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
	}

	void APIENTRY BindTextureUnitFallback(GLuint unit, GLuint texture)
	{
		// Leaves this unit active afterwards. Code that binds textures must therefore pick its
		// unit itself, as BindForEdit does.
		glActiveTexture(GL_TEXTURE0 + unit);
		glBindTexture(GL_TEXTURE_2D, texture);
	}

	void APIENTRY CreateSamplersFallback(GLsizei n, GLuint* samplers)
	{
		// Generating only reserves the names; the sampler objects come into being when the names
		// are first used.
		glGenSamplers(n, samplers);
	}

	// The texture functions without direct state access work on unit 7, which no draw uses, so the
	// units the draws set are left alone.
	void BindForEdit(GLuint texture)
	{
		glActiveTexture(GL_TEXTURE7);
		glBindTexture(GL_TEXTURE_2D, texture);
	}

	// The target and the count are ignored. The name becomes a 2D texture when BindForEdit first
	// binds it.
	void APIENTRY CreateTexturesFallback(GLenum, GLsizei, GLuint* textures)
	{
		// Every caller creates one texture.
		glGenTextures(1, textures);
	}

	void APIENTRY TextureStorage2DFallback(GLuint texture, GLsizei levels, GLenum internal_format, GLsizei width,
		GLsizei height)
	{
		BindForEdit(texture);
		glTexStorage2D(GL_TEXTURE_2D, levels, internal_format, width, height);
	}

	void APIENTRY TextureSubImage2DFallback(GLuint texture, GLint level, GLint x, GLint y, GLsizei width,
		GLsizei height, GLenum format, GLenum type, const void* pixels)
	{
		BindForEdit(texture);
		glTexSubImage2D(GL_TEXTURE_2D, level, x, y, width, height, format, type, pixels);
	}

	void APIENTRY CopyTextureSubImage2DFallback(GLuint texture, GLint level, GLint xoffset, GLint yoffset, GLint x,
		GLint y, GLsizei width, GLsizei height)
	{
		// The pixels come from the framebuffer currently bound for reading, so the caller must
		// bind the source before this call.
		BindForEdit(texture);
		glCopyTexSubImage2D(GL_TEXTURE_2D, level, xoffset, yoffset, x, y, width, height);
	}

	void APIENTRY CompressedTextureSubImage2DFallback(GLuint texture, GLint level, GLint x, GLint y, GLsizei width,
		GLsizei height, GLenum format, GLsizei size, const void* data)
	{
		BindForEdit(texture);
		glCompressedTexSubImage2D(GL_TEXTURE_2D, level, x, y, width, height, format, size, data);
	}

	void APIENTRY TextureParameteriFallback(GLuint texture, GLenum name, GLint value)
	{
		BindForEdit(texture);
		glTexParameteri(GL_TEXTURE_2D, name, value);
	}

	void APIENTRY GenerateTextureMipmapFallback(GLuint texture)
	{
		BindForEdit(texture);
		glGenerateMipmap(GL_TEXTURE_2D);
	}

	constexpr uint32_t ConvertWord(ShaderConvert shader, uint32_t mask = 0xF, bool depth = false, bool filtered = false)
	{
		return GSConvert::Make(shader, mask, depth, filtered);
	}

	// Lists the convert programs in a fixed order, and a word's position is the program's index.
	// The steps below add 72 words, and a smaller NUM_CONVERT_PROGRAMS would fail to compile
	// because the table is built as a constant. A new entry shifts the index of all those after
	// it.
	constexpr std::array<uint32_t, GSDeviceOGL::NUM_CONVERT_PROGRAMS> MakeConvertWords()
	{
		std::array<uint32_t, GSDeviceOGL::NUM_CONVERT_PROGRAMS> words{};
		size_t i = 0;
		words[i++] = ConvertWord(ShaderConvert::DEPTH_COPY);
		words[i++] = ConvertWord(ShaderConvert::DEPTH_COPY, 0xF, true);
		for (ShaderConvert s : {ShaderConvert::RGB5A1_TO_16_BITS, ShaderConvert::DATM_1, ShaderConvert::DATM_0,
				 ShaderConvert::DATM_1_RTA_CORRECTION, ShaderConvert::DATM_0_RTA_CORRECTION, ShaderConvert::COLCLIP_INIT,
				 ShaderConvert::COLCLIP_RESOLVE, ShaderConvert::RTA_DECORRECTION, ShaderConvert::TRANSPARENCY_FILTER,
				 ShaderConvert::DEPTH32_TO_16_BITS, ShaderConvert::DEPTH32_TO_32_BITS, ShaderConvert::DEPTH32_TO_RGBA8})
			words[i++] = ConvertWord(s);
		// The one entry outside the two mask loops that does not use the full mask: the top one of
		// the four bits is clear.
		words[i++] = ConvertWord(ShaderConvert::DEPTH32_TO_RGB8, 0x7);
		words[i++] = ConvertWord(ShaderConvert::DEPTH16_TO_RGB5A1);
		// Each shader takes four slots from index 16 on, with the depth target changing fastest
		// and the filter next. RGBA8_TO_DEPTH16 is third in the list, so its filtered depth-target
		// form is at 16 + 2 * 4 + 2 + 1 = 27.
		for (ShaderConvert s : {ShaderConvert::RGBA8_TO_DEPTH32, ShaderConvert::RGBA8_TO_DEPTH24,
				 ShaderConvert::RGBA8_TO_DEPTH16, ShaderConvert::RGB5A1_TO_DEPTH16})
		{
			words[i++] = ConvertWord(s, 0xF, false, false);
			words[i++] = ConvertWord(s, 0xF, true, false);
			words[i++] = ConvertWord(s, 0xF, false, true);
			words[i++] = ConvertWord(s, 0xF, true, true);
		}
		words[i++] = ConvertWord(ShaderConvert::DEPTH32_TO_DEPTH24);
		words[i++] = ConvertWord(ShaderConvert::DEPTH32_TO_DEPTH24, 0xF, true);
		for (ShaderConvert s : {ShaderConvert::DOWNSAMPLE_COPY, ShaderConvert::RGBA_TO_8I, ShaderConvert::RGB5A1_TO_8I,
				 ShaderConvert::CLUT_4, ShaderConvert::CLUT_8, ShaderConvert::YUV})
			words[i++] = ConvertWord(s);
		// One program for each of the 16 masks, so the mask can be added to a base index: COPY
		// starts at 40, which puts mask 5 at 45. RTA_CORRECTION follows from 56 in the same way.
		for (uint32_t mask = 0; mask < 16; mask++)
			words[i++] = ConvertWord(ShaderConvert::COPY, mask);
		for (uint32_t mask = 0; mask < 16; mask++)
			words[i++] = ConvertWord(ShaderConvert::RTA_CORRECTION, mask);
		return words;
	}

	constexpr std::array<uint32_t, GSDeviceOGL::NUM_CONVERT_PROGRAMS> s_convert_words = MakeConvertWords();

	bool IsOneOf(ShaderConvert s, std::initializer_list<ShaderConvert> list)
	{
		for (ShaderConvert x : list)
		{
			if (s == x)
				return true;
		}
		return false;
	}

	// FNV-1a over the raw bytes. Passing an earlier result as h continues that hash, and an empty
	// range returns h unchanged.
	uint64_t FNV1a(const void* data, size_t size, uint64_t h = 0xcbf29ce484222325ull)
	{
		const uint8_t* p = static_cast<const uint8_t*>(data);
		for (size_t i = 0; i < size; i++)
		{
			h ^= p[i];
			h *= 0x100000001b3ull;
		}
		return h;
	}

	void HashCombine(uint64_t& seed, uint64_t value)
	{
		// The shifted copies of the seed make the result depend on the order in which values are
		// combined.
		seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
	}

} // namespace

// --- Program selector ---------------------------------------------------------------------------------

GLProgramSelector::GLProgramSelector()
{
	// Clears every byte, including any padding, because comparison and hash read the object as raw
	// memory and stray bytes would make equal selectors differ.
	std::memset(this, 0, sizeof(*this));
}

bool GLProgramSelector::operator==(const GLProgramSelector& other) const
{
	// Compares the whole object, which is more than the hash reads, so selectors with the same
	// hash are still told apart here.
	return std::memcmp(this, &other, sizeof(*this)) == 0;
}

size_t GLProgramSelectorHash::operator()(const GLProgramSelector& selector) const
{
	// The selector must be at least 32 bytes long for this copy. The hash takes byte 16 first,
	// then bytes 8 to 15, then 0 to 7; a difference elsewhere gives the same hash and is left to
	// operator==.
	uint8_t bytes[32];
	std::memcpy(bytes, &selector, sizeof(bytes));
	uint64_t h = 0;
	HashCombine(h, FNV1a(bytes + 16, 1));
	HashCombine(h, FNV1a(bytes + 8, 8));
	HashCombine(h, FNV1a(bytes, 8));
	return static_cast<size_t>(h);
}

// --- Construction -------------------------------------------------------------------------------------

GSDeviceOGL::GSDeviceOGL() = default;

GSDeviceOGL::~GSDeviceOGL()
{
	// Creation can stop before there is a context, for example when no window is acquired, and
	// then there is nothing in GL to destroy.
	if (m_gl_context)
		Destroy();
}

const std::array<uint32_t, GSDeviceOGL::NUM_CONVERT_PROGRAMS>& GSDeviceOGL::GetConvertProgramWords()
{
	return s_convert_words;
}

// Builds the defines for one table entry; the index must be below NUM_CONVERT_PROGRAMS, as it is
// not checked. Each macro is written as 0 or 1. The filter and depth-target flags come from the
// word, the others from the shader kind alone. So index 0, DEPTH_COPY without a depth target, has
// HAS_DEPTH_OUTPUT 0 but HAS_FLOAT32_OUTPUT 1.
std::string GSDeviceOGL::GetConvertProgramMacros(uint32_t index)
{
	const uint32_t word = s_convert_words[index];
	const ShaderConvert s = GSConvert::Shader(word);
	using SC = ShaderConvert;
	const bool stencil = IsOneOf(s, {SC::DATM_1, SC::DATM_0, SC::DATM_1_RTA_CORRECTION, SC::DATM_0_RTA_CORRECTION});
	const bool integer = IsOneOf(s, {SC::RGB5A1_TO_16_BITS, SC::DEPTH32_TO_16_BITS, SC::DEPTH32_TO_32_BITS});
	const bool float32_input = IsOneOf(s, {SC::DEPTH_COPY, SC::DEPTH32_TO_16_BITS, SC::DEPTH32_TO_32_BITS,
		SC::DEPTH32_TO_RGBA8, SC::DEPTH32_TO_RGB8, SC::DEPTH16_TO_RGB5A1, SC::DEPTH32_TO_DEPTH24});
	const bool float32_output = IsOneOf(s, {SC::DEPTH_COPY, SC::RGBA8_TO_DEPTH32, SC::RGBA8_TO_DEPTH24,
		SC::RGBA8_TO_DEPTH16, SC::RGB5A1_TO_DEPTH16, SC::DEPTH32_TO_DEPTH24});
	return fmt::format("#define HAS_BILN {}\n#define HAS_STENCIL_OUTPUT {}\n#define HAS_INTEGER_OUTPUT {}\n"
					   "#define HAS_DEPTH_OUTPUT {}\n#define HAS_FLOAT32_INPUT {}\n#define HAS_FLOAT32_OUTPUT {}\n",
		GSConvert::IsFiltered(word) ? 1 : 0, stencil ? 1 : 0, integer ? 1 : 0, GSConvert::IsDepthTarget(word) ? 1 : 0,
		float32_input ? 1 : 0, float32_output ? 1 : 0);
}

// --- Creation -----------------------------------------------------------------------------------------

bool GSDeviceOGL::Create(GSVSyncMode vsync_mode, bool allow_present_throttle, Error* error)
{
	if (!GSDevice::Create(vsync_mode, allow_present_throttle, error))
		return false;
	if (!AcquireWindow())
		return CreateFailed(error);

	const GSOptions& options = GetOptions();

	Error context_error;
	// Drops an old context before the new one is made; assignment alone would keep both alive
	// during creation.
	m_gl_context.reset();
	m_gl_context = GLContext::Create(m_window_info, &context_error);
	if (!m_gl_context)
	{
		Console::Error("GL: Failed to create any context: %s", context_error.GetDescription().c_str());
		Error::SetStringFmt(error, "Failed to create an OpenGL context: {}", context_error.GetDescription());
		return false;
	}
	// The GL calls that follow act on the context current on this thread, so nothing below can
	// work without this.
	if (!m_gl_context->MakeCurrent())
	{
		Console::Error("GL: Failed to make context current");
		Error::SetString(error, "Failed to make the OpenGL context current.");
		return false;
	}
	// The surface's size is the context's.
	m_window_info = m_gl_context->GetWindowInfo();

	if (!CheckFeatures())
		return CreateFailed(error);

	const uint64_t texture_limit = GetHost().GetTextureMemoryLimit();
	// A limit of 0 from the host means that the default applies. UINT64_MAX stands for no budget,
	// and then nothing is logged.
	m_texture_memory_budget = (texture_limit != 0) ? texture_limit : GetDefaultTextureMemoryBudget();
	if (m_texture_memory_budget != UINT64_MAX)
	{
		Console::WriteLn("GL: Texture memory budget: %llu MiB",
			static_cast<unsigned long long>(m_texture_memory_budget >> 20));
	}

	if (const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER)))
		m_adapter_name = renderer;

	SetSwapInterval();
	if (HasSurface())
		PresentBlackFrame();

	GLProgram::SetBadShaderReportFolder(GetHost().GetLogsFolder());
	if (options.DisableShaderCache)
		Console::WriteLn("GL: Not using shader cache.");
	else if (!m_shader_cache.Open(GetHost().GetCacheFolder(), false))
		Console::Warning("GL: Shader cache failed to open.");

	// Has to come before CreateResources: a setter comparing with values from an earlier context
	// could skip a call that the new one needs.
	GLState::Clear();

	// The two entry points are null on drivers without debug output, so they are tested before
	// use.
	if (options.UseDebugDevice && glDebugMessageCallback && glDebugMessageControl)
	{
		glDebugMessageCallback(DebugMessageCallback, nullptr);
		glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE);
		const GLuint ignored_id = 0x20004;
		// Must follow the call that enables everything, as the later setting wins. GL accepts a
		// list of ids only with a definite source and type and with the severity left open.
		glDebugMessageControl(GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_OTHER, GL_DONT_CARE, 1, &ignored_id, GL_FALSE);
		glEnable(GL_DEBUG_OUTPUT);
	}

	if (!CreateResources())
		return CreateFailed(error);

	m_pipeline_stats_supported = GLLoader::GetExtensions().ARB_pipeline_statistics_query;
	return true;
}

// Turns what the driver offers into m_features, m_caps_private and the gsr_gl function pointers.
// Only a version below 3.3 or a lack of shading_language_420pack returns false; other gaps lead to
// a slower path, a message or a cleared flag. The order matters, because later flags are worked
// out from earlier ones.
bool GSDeviceOGL::CheckFeatures()
{
	const GSOptions& options = GetOptions();
	const GLLoader::Extensions& ext = GLLoader::GetExtensions();
	// Starts from zero because bits are only added below, and a repeated creation must not inherit
	// old ones.
	m_caps_private = 0;

	const char* vendor_ptr = reinterpret_cast<const char*>(glGetString(GL_VENDOR));
	const std::string_view vendor = vendor_ptr ? vendor_ptr : "";
	// The search is case-sensitive, so the lower-case letters inside "Corporation" do not count as
	// "ATI".
	if (vendor.find("Advanced Micro Devices") != std::string_view::npos ||
		vendor.find("ATI Technologies Inc.") != std::string_view::npos || vendor.find("ATI") != std::string_view::npos)
	{
		Console::WriteLnColor(Console::Color_StrongRed, "GL: AMD GPU detected.");
	}
	else if (vendor.find("NVIDIA Corporation") != std::string_view::npos)
	{
		Console::WriteLnColor(Console::Color_StrongGreen, "GL: NVIDIA GPU detected.");
		m_caps_private |= CAP_VENDOR_NVIDIA;
	}
	else if (vendor.find("Intel") != std::string_view::npos)
	{
		Console::WriteLnColor(Console::Color_StrongBlue, "GL: Intel GPU detected.");
	}

	const int major = GLLoader::GetMajorVersion();
	const int minor = GLLoader::GetMinorVersion();
	if (!GLLoader::IsAtLeast(3, 3))
	{
		// The format string is translated at run time, so it needs fmt::runtime in place of a
		// compile-time check. The version filled in is the one that was found.
		ReportError("GS",
			fmt::format(fmt::runtime(GetHost().TranslateString("GSDeviceOGL",
							"OpenGL renderer is not supported. Only OpenGL {}.{}\n was found")),
				major, minor));
		return false;
	}

	// glGetString may return null, which %s must not be given.
	const auto gl_string = [](GLenum name) {
		const char* s = reinterpret_cast<const char*>(glGetString(name));
		return s ? s : "";
	};
	Console::WriteLn("GL_VENDOR: %s", gl_string(GL_VENDOR));
	Console::WriteLn("GL_VERSION: %s", gl_string(GL_VERSION));
	Console::WriteLn("GL_RENDERER: %s", gl_string(GL_RENDERER));
	Console::WriteLn("GL_SHADING_LANGUAGE_VERSION: %s", gl_string(GL_SHADING_LANGUAGE_VERSION));
	if (Console::GetMaxLevel() >= Console::LogLevel::Verbose)
	{
		std::string line = "GL_EXTENSIONS:";
		GLint count = 0;
		glGetIntegerv(GL_NUM_EXTENSIONS, &count);
		// Core profiles list extensions only one at a time through glGetStringi, not as a single
		// string.
		for (GLint i = 0; i < count; i++)
		{
			if (const char* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i))))
			{
				line += ' ';
				line += name;
			}
		}
		Console::VerboseWriteLn("%s", line.c_str());
	}

	if (!ext.ARB_shading_language_420pack)
	{
		ReportError("GS",
			"GL_ARB_shading_language_420pack is not supported, this is required for the OpenGL renderer.");
		return false;
	}

	// Copying images is core from 4.3, so a newer context passes without the extension. This only
	// tells the user and changes no flag.
	if (!GLLoader::IsAtLeast(4, 3) && !ext.ARB_copy_image && !ext.NV_copy_image)
		AddOSDMessage(GetHost(), "GSDeviceOGL_NoCopyImage", "GL_ARB_copy_image is not supported, copies will be slower.");

	if (!ext.ARB_clip_control && !GLLoader::IsAtLeast(4, 5))
		AddOSDMessage(GetHost(), "GSDeviceOGL_NoClipControl", "GL_ARB_clip_control is not supported, depth will be less accurate.");

	if (!ext.ARB_viewport_array)
	{
		gsr_glScissorIndexed = ScissorIndexedFallback;
		gsr_glViewportIndexedf = ViewportIndexedfFallback;
		Console::Warning("GL_ARB_viewport_array is not supported! Function pointer will be replaced.");
	}

	m_features.framebuffer_copy = false;
	if (!ext.ARB_texture_barrier)
	{
		if (ext.NV_texture_barrier)
		{
			// The NV entry point takes no arguments either, so it can stand in directly.
			gsr_glTextureBarrier = gsr_glTextureBarrierNV;
		}
		else
		{
			gsr_glTextureBarrier = TextureBarrierNoop;
			// Without a barrier a draw cannot read the target it writes, so a copy of the target
			// is needed. The override below may clear this again.
			m_features.framebuffer_copy = true;
			AddOSDMessage(GetHost(), "GSDeviceOGL_NoTextureBarrier", "GL_ARB_texture_barrier is not supported, blending will be slower.");
		}
	}

	// The whole set is replaced together. A name from the fallback creators is no texture until it
	// is first bound, and the direct state access functions would reject it.
	if (!ext.ARB_direct_state_access)
	{
		Console::Warning("GL_ARB_direct_state_access is not supported, this will reduce performance.");
		gsr_glBindTextureUnit = BindTextureUnitFallback;
		gsr_glCreateSamplers = CreateSamplersFallback;
		gsr_glCreateTextures = CreateTexturesFallback;
		gsr_glTextureStorage2D = TextureStorage2DFallback;
		gsr_glTextureSubImage2D = TextureSubImage2DFallback;
		gsr_glCopyTextureSubImage2D = CopyTextureSubImage2DFallback;
		gsr_glCompressedTextureSubImage2D = CompressedTextureSubImage2DFallback;
		gsr_glTextureParameteri = TextureParameteriFallback;
		gsr_glGenerateTextureMipmap = GenerateTextureMipmapFallback;
	}

	if (!ext.ARB_buffer_storage && !GLLoader::IsAtLeast(4, 4))
	{
		m_caps_private |= CAP_NO_UPLOAD_PBO;
		Console::Warning("GL: Not using PBOs for texture uploads because buffer_storage is unavailable.");
	}

	m_disable_download_pbo = options.DisableGLDownloadPBO;
	if (m_disable_download_pbo)
		Console::Warning("GL: Not using PBOs for texture downloads, this may reduce performance.");

	m_features.point_sampler_quirk = false;
	m_features.primitive_id = true;

	// Needs the extension and the user's consent; the barrier, stencil and line flags below build
	// on the result.
	m_features.framebuffer_fetch = ext.EXT_shader_framebuffer_fetch && !options.DisableFramebufferFetch;
	if (ext.EXT_shader_framebuffer_fetch && options.DisableFramebufferFetch)
	{
		AddOSDMessage(GetHost(), "GSDeviceOGL_FramebufferFetchDisabled",
			"Framebuffer fetch was found but is disabled. This will reduce performance.");
	}

	// 0 forces barriers off, 1 forces them on, and other values follow the driver. Framebuffer
	// fetch counts as a barrier even when they are off, since the shader then reads the target
	// itself. Both forced modes also clear framebuffer_copy.
	if (options.OverrideTextureBarriers == 0)
	{
		m_features.texture_barrier = m_features.framebuffer_fetch;
		m_features.framebuffer_copy = false;
		AddOSDMessage(GetHost(), "GSDeviceOGL_TextureBarrierDisabled", "Texture Barrier is disabled, blending will not be accurate.");
	}
	else if (options.OverrideTextureBarriers == 1)
	{
		m_features.texture_barrier = true;
		m_features.framebuffer_copy = false;
		if (!ext.ARB_texture_barrier && !ext.NV_texture_barrier && ext.ARB_shader_image_load_store)
			gsr_glTextureBarrier = TextureBarrierByMemoryBarrier;
	}
	else
	{
		// With neither barrier extension nor fetch this is false while framebuffer_copy is true,
		// so draws take the copying path.
		m_features.texture_barrier = ext.ARB_texture_barrier || ext.NV_texture_barrier || m_features.framebuffer_fetch;
	}

	m_features.provoking_vertex_last = true;
	m_features.dxt_textures = ext.EXT_texture_compression_s3tc;
	// BPTC formats are core from 4.2, while S3TC is available only as an extension.
	m_features.bptc_textures = ext.ARB_texture_compression_bptc || GLLoader::IsAtLeast(4, 2);
	// With framebuffer fetch the depth format has no stencil (the destination-alpha test then reads
	// the target in the shader instead).
	m_features.stencil_buffer = !m_features.framebuffer_fetch;
	m_features.test_and_sample_depth = true;
	m_features.prefer_new_textures = false;
	// Mode 2 turns this on for every driver. Mode 1 does so only where targets have to be copied
	// because there is no barrier, and other modes leave it off.
	m_features.depth_feedback = (options.DepthFeedbackMode == 2) ||
	                            (m_features.framebuffer_copy && !m_features.texture_barrier &&
									(options.DepthFeedbackMode == 1 || options.DepthFeedbackMode == 2));

	m_features.vs_expand = false;
	if (ext.ARB_shader_storage_buffer_object)
	{
		// The extension permits a limit of zero storage blocks in the vertex stage, so its
		// presence alone is not enough.
		GLint max_vertex_ssbos = 0;
		glGetIntegerv(GL_MAX_VERTEX_SHADER_STORAGE_BLOCKS, &max_vertex_ssbos);
		Console::VerboseWriteLn("GL_MAX_VERTEX_SHADER_STORAGE_BLOCKS: %d", max_vertex_ssbos);
		m_features.vs_expand = max_vertex_ssbos > 0 && ext.ARB_gpu_shader5 && !options.DisableVertexShaderExpand;
	}
	if (!m_features.vs_expand)
		Console::Warning("GL: Vertex expansion is not supported. This will reduce performance.");

	// The zeros matter: if the driver rejects the query the range stays 0 to 0, and a positive
	// multiplier then gives no hardware points. With a range of 1 to 64, a multiplier of 3
	// qualifies.
	GLfloat point_range[2] = {};
	glGetFloatv(GL_ALIASED_POINT_SIZE_RANGE, point_range);
	const float multiplier = options.upscale_multiplier;
	m_features.point_expand = (point_range[0] <= multiplier && point_range[1] >= multiplier);
	m_features.line_expand = false;

	// 1024 is both the value kept if the query fails and the lowest that is accepted.
	GLint max_texture_size = 1024;
	glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture_size);
	m_features.max_texture_size = static_cast<uint32_t>(std::max(max_texture_size, 1024));

	const char* points = m_features.point_expand ? "hardware" : (m_features.vs_expand ? "vertex expanding" : "UNSUPPORTED");
	const char* lines = m_features.line_expand ? "hardware" : (m_features.vs_expand ? "vertex expanding" : "UNSUPPORTED");
	const char* sprites = m_features.vs_expand ? "vertex expanding" : "CPU";
	Console::WriteLn("GL: Using %s for point expansion, %s for line expansion and %s for sprite expansion.", points,
		lines, sprites);

	if (!ext.ARB_conservative_depth)
		Console::Warning("GLAD_GL_ARB_conservative_depth is not supported. This will reduce performance.");

	// Depends on the expansion and barrier flags, so it has to stay below the code that settles
	// them.
	m_features.line_aa = options.HWAA1 && m_features.vs_expand && (m_features.texture_barrier || m_features.framebuffer_copy);
	m_features.rov = false;
	return true;
}

void GSDeviceOGL::SetSwapInterval()
{
	if (!HasSurface())
		return;

	// A swap interval can express only waiting or not waiting, so Mailbox becomes FIFO. The member
	// itself is changed, and later readers see the mode in use.
	if (m_vsync_mode == GSVSyncMode::Mailbox)
		m_vsync_mode = GSVSyncMode::FIFO;
	const int interval = (m_vsync_mode == GSVSyncMode::FIFO) ? 1 : 0;

	// The window's framebuffer is bound for the interval call and the earlier binding put back, so
	// GLState::draw_fbo stays right. GL is asked for that binding because Create calls this before
	// the tracked state is cleared.
	GLint current_fbo = 0;
	glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &current_fbo);
	glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
	if (!m_gl_context->SetSwapInterval(interval))
		Console::Warning("GL: Failed to set swap interval to %d", interval);
	glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(current_fbo));
}

void GSDeviceOGL::PresentBlackFrame()
{
	glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
	// The scissor test also limits glClear, so a leftover rectangle would leave part of the window
	// unpainted.
	glDisable(GL_SCISSOR_TEST);
	glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
	glClear(GL_COLOR_BUFFER_BIT);
	m_gl_context->SwapBuffers();
	glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLState::draw_fbo);
	// Enabled whatever its state was before, so after this call the scissor rectangle applies to
	// draws.
	glEnable(GL_SCISSOR_TEST);
}

void GSDeviceOGL::DebugMessageCallback(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length,
	const GLchar* message, const void*)
{
	const char* type_name;
	switch (type)
	{
		case GL_DEBUG_TYPE_ERROR: type_name = "Error"; break;
		case GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR: type_name = "Deprecated bhv"; break;
		case GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR: type_name = "Undefined bhv"; break;
		case GL_DEBUG_TYPE_PORTABILITY: type_name = "Portability"; break;
		case GL_DEBUG_TYPE_PERFORMANCE: type_name = "Perf"; break;
		case GL_DEBUG_TYPE_OTHER: type_name = "Oth"; break;
		// Group markers carry no message worth logging and leave before any text is built.
		case GL_DEBUG_TYPE_PUSH_GROUP:
		case GL_DEBUG_TYPE_POP_GROUP: return;
		default: type_name = "TTT"; break;
	}

	const char* severity_name;
	switch (severity)
	{
		case GL_DEBUG_SEVERITY_HIGH: severity_name = "High"; break;
		case GL_DEBUG_SEVERITY_MEDIUM: severity_name = "Mid"; break;
		case GL_DEBUG_SEVERITY_LOW: severity_name = "Low"; break;
		default:
			severity_name = (id == 0xB0B0) ? "REG" : (id == 0xD0D0) ? "EXTRA" : (id == 0xFEAD) ? "Cache" : "";
			break;
	}

	// Drops the application's own messages and plain notifications, so what remains comes from the
	// driver or its tools.
	if (source == GL_DEBUG_SOURCE_APPLICATION || severity == GL_DEBUG_SEVERITY_NOTIFICATION)
		return;

	// A negative length means that the message ends with a null character; otherwise exactly that
	// many characters are copied.
	const std::string text = (length >= 0) ? std::string(message, static_cast<size_t>(length)) : std::string(message);
	Console::Error("T:%s\tID:%d\tS:%s\t=> %s", type_name, static_cast<int>(GSState::s_n), severity_name, text.c_str());
}
