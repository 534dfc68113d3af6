/*
 * Fills one global pointer for each entry in the function list, then records the version and
 * extension names of the current context for later queries. Load must run first, with the context
 * current, because the queries only read what it stored. All of this state is process-wide and has
 * no locking, so a later Load replaces it for every user.
 */
#include "core/GS/Renderers/OpenGL/GLLoader.h"

#include <cstring>
#include <string>
#include <unordered_set>

// Parameters named after GL functions may be used only with # or ##. In this file glClear is
// itself a macro for gsr_glClear, and only those operators keep the argument from being expanded
// first; a bare use would see the gsr_ name.
#define GSR_GL_DEFINE_FUNCTION(name, type) type gsr_##name = nullptr;
GSR_GL_FUNCTIONS(GSR_GL_DEFINE_FUNCTION)
#undef GSR_GL_DEFINE_FUNCTION

namespace
{
	int s_major = 0;
	int s_minor = 0;
	GLLoader::Extensions s_extensions;
	std::unordered_set<std::string> s_extension_names;

	// Entry points that GL 3.3 core need not have: their users check the version or extension.
	constexpr const char* OPTIONAL_FUNCTIONS[] = {"glBufferStorage", "glCreateSamplers", "glDebugMessageCallback",
		"glDebugMessageControl", "glClipControl", "glScissorIndexed", "glViewportIndexedf", "glTextureBarrier",
		"glTextureBarrierNV", "glMemoryBarrier", "glBindTextureUnit", "glProgramBinary", "glGetProgramBinary",
		"glProgramParameteri", "glCreateTextures", "glTextureStorage2D", "glTextureSubImage2D",
		"glCompressedTextureSubImage2D", "glTextureParameteri", "glGenerateTextureMipmap", "glTexStorage2D", "glInvalidateFramebuffer", "glCopyImageSubData", "glCopyImageSubDataNV",
		"glCopyTextureSubImage2D", "glDispatchCompute", "glBindImageTexture", "glPushDebugGroup", "glPopDebugGroup",
		"glDebugMessageInsert"};

	// Names must be spelled exactly as in GSR_GL_FUNCTIONS; one that is not found here counts as
	// required, and its absence makes Load fail.
	bool IsOptional(const char* name)
	{
		for (const char* optional : OPTIONAL_FUNCTIONS)
		{
			if (std::strcmp(optional, name) == 0)
				return true;
		}
		return false;
	}
} // namespace

bool GLLoader::Load(ProcLoader loader, void* user)
{
	// A missing required function does not stop the loop, so every pointer is assigned before Load
	// returns false. The version and extension data then still describe the context loaded before.
	bool ok = true;
#define GSR_GL_LOAD_FUNCTION(name, type) \
	gsr_##name = reinterpret_cast<type>(loader(#name, user)); \
	if (!gsr_##name && !IsOptional(#name)) \
		ok = false;
	GSR_GL_FUNCTIONS(GSR_GL_LOAD_FUNCTION)
#undef GSR_GL_LOAD_FUNCTION
	if (!ok)
		return false;

	// Zeroed first, so a query that writes nothing leaves 0 and not the number of an earlier
	// context.
	s_major = 0;
	s_minor = 0;
	glGetIntegerv(GL_MAJOR_VERSION, &s_major);
	glGetIntegerv(GL_MINOR_VERSION, &s_minor);

	// Emptied so that extensions of an earlier context cannot show up as supported by this one.
	s_extensions = Extensions();
	s_extension_names.clear();
	GLint count = 0;
	glGetIntegerv(GL_NUM_EXTENSIONS, &count);
	// A core profile no longer offers the extensions as one string through glGetString, so the
	// names are fetched by index.
	for (GLint i = 0; i < count; i++)
	{
		const char* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
		if (name)
			s_extension_names.emplace(name);
	}
// Runs after the set is complete, and assigns every flag whether or not its name is found.
#define GSR_GL_READ_EXTENSION(member, name) s_extensions.member = s_extension_names.contains(name);
	GSR_GL_EXTENSIONS(GSR_GL_READ_EXTENSION)
#undef GSR_GL_READ_EXTENSION
	return true;
}

int GLLoader::GetMajorVersion()
{
	return s_major;
}

int GLLoader::GetMinorVersion()
{
	return s_minor;
}

bool GLLoader::IsAtLeast(int major, int minor)
{
	return s_major > major || (s_major == major && s_minor >= minor);
}

const GLLoader::Extensions& GLLoader::GetExtensions()
{
	return s_extensions;
}

bool GLLoader::HasExtension(std::string_view name)
{
	// The set is keyed by std::string, so each call builds a temporary string; the flags in
	// GetExtensions avoid that for the listed extensions.
	return s_extension_names.contains(std::string(name));
}
