// GLLoader: the GL entry points the OpenGL back end calls, loaded through the current context's
// GetProcAddress, and the version and extension flags of that context. Process-wide; loaded by
// GLContext::Create on the thread that makes the context.
#pragma once

#include <GL/glcorearb.h>

#include <string_view>

// Every entry point: X(name, type).
#define GSR_GL_FUNCTIONS(X) \
	X(glGetError, PFNGLGETERRORPROC) \
	X(glGetString, PFNGLGETSTRINGPROC) \
	X(glGetStringi, PFNGLGETSTRINGIPROC) \
	X(glGetIntegerv, PFNGLGETINTEGERVPROC) \
	X(glGetFloatv, PFNGLGETFLOATVPROC) \
	X(glEnable, PFNGLENABLEPROC) \
	X(glDisable, PFNGLDISABLEPROC) \
	X(glClear, PFNGLCLEARPROC) \
	X(glClearColor, PFNGLCLEARCOLORPROC) \
	X(glPolygonMode, PFNGLPOLYGONMODEPROC) \
	X(glLineWidth, PFNGLLINEWIDTHPROC) \
	X(glStencilFunc, PFNGLSTENCILFUNCPROC) \
	X(glStencilMask, PFNGLSTENCILMASKPROC) \
	X(glViewport, PFNGLVIEWPORTPROC) \
	X(glScissor, PFNGLSCISSORPROC) \
	X(glFlush, PFNGLFLUSHPROC) \
	X(glFinish, PFNGLFINISHPROC) \
	X(glReadPixels, PFNGLREADPIXELSPROC) \
	X(glActiveTexture, PFNGLACTIVETEXTUREPROC) \
	X(glBindTexture, PFNGLBINDTEXTUREPROC) \
	X(glGenFramebuffers, PFNGLGENFRAMEBUFFERSPROC) \
	X(glDeleteFramebuffers, PFNGLDELETEFRAMEBUFFERSPROC) \
	X(glBindFramebuffer, PFNGLBINDFRAMEBUFFERPROC) \
	X(glReadBuffer, PFNGLREADBUFFERPROC) \
	X(glGenVertexArrays, PFNGLGENVERTEXARRAYSPROC) \
	X(glDeleteVertexArrays, PFNGLDELETEVERTEXARRAYSPROC) \
	X(glBindVertexArray, PFNGLBINDVERTEXARRAYPROC) \
	X(glEnableVertexAttribArray, PFNGLENABLEVERTEXATTRIBARRAYPROC) \
	X(glVertexAttribPointer, PFNGLVERTEXATTRIBPOINTERPROC) \
	X(glVertexAttribIPointer, PFNGLVERTEXATTRIBIPOINTERPROC) \
	X(glGenBuffers, PFNGLGENBUFFERSPROC) \
	X(glDeleteBuffers, PFNGLDELETEBUFFERSPROC) \
	X(glBindBuffer, PFNGLBINDBUFFERPROC) \
	X(glBindBufferRange, PFNGLBINDBUFFERRANGEPROC) \
	X(glBindBufferBase, PFNGLBINDBUFFERBASEPROC) \
	X(glBufferData, PFNGLBUFFERDATAPROC) \
	X(glBufferSubData, PFNGLBUFFERSUBDATAPROC) \
	X(glGetBufferSubData, PFNGLGETBUFFERSUBDATAPROC) \
	X(glBufferStorage, PFNGLBUFFERSTORAGEPROC) \
	X(glMapBufferRange, PFNGLMAPBUFFERRANGEPROC) \
	X(glUnmapBuffer, PFNGLUNMAPBUFFERPROC) \
	X(glFenceSync, PFNGLFENCESYNCPROC) \
	X(glClientWaitSync, PFNGLCLIENTWAITSYNCPROC) \
	X(glDeleteSync, PFNGLDELETESYNCPROC) \
	X(glGenSamplers, PFNGLGENSAMPLERSPROC) \
	X(glCreateSamplers, PFNGLCREATESAMPLERSPROC) \
	X(glDeleteSamplers, PFNGLDELETESAMPLERSPROC) \
	X(glBindSampler, PFNGLBINDSAMPLERPROC) \
	X(glSamplerParameteri, PFNGLSAMPLERPARAMETERIPROC) \
	X(glSamplerParameterf, PFNGLSAMPLERPARAMETERFPROC) \
	X(glGetSamplerParameteriv, PFNGLGETSAMPLERPARAMETERIVPROC) \
	X(glGetSamplerParameterfv, PFNGLGETSAMPLERPARAMETERFVPROC) \
	X(glCreateShader, PFNGLCREATESHADERPROC) \
	X(glShaderSource, PFNGLSHADERSOURCEPROC) \
	X(glCompileShader, PFNGLCOMPILESHADERPROC) \
	X(glGetShaderiv, PFNGLGETSHADERIVPROC) \
	X(glGetShaderInfoLog, PFNGLGETSHADERINFOLOGPROC) \
	X(glDeleteShader, PFNGLDELETESHADERPROC) \
	X(glCreateProgram, PFNGLCREATEPROGRAMPROC) \
	X(glAttachShader, PFNGLATTACHSHADERPROC) \
	X(glLinkProgram, PFNGLLINKPROGRAMPROC) \
	X(glGetProgramiv, PFNGLGETPROGRAMIVPROC) \
	X(glGetProgramInfoLog, PFNGLGETPROGRAMINFOLOGPROC) \
	X(glDeleteProgram, PFNGLDELETEPROGRAMPROC) \
	X(glUseProgram, PFNGLUSEPROGRAMPROC) \
	X(glProgramBinary, PFNGLPROGRAMBINARYPROC) \
	X(glGetProgramBinary, PFNGLGETPROGRAMBINARYPROC) \
	X(glProgramParameteri, PFNGLPROGRAMPARAMETERIPROC) \
	X(glGetUniformLocation, PFNGLGETUNIFORMLOCATIONPROC) \
	X(glUniform1ui, PFNGLUNIFORM1UIPROC) \
	X(glUniform3ui, PFNGLUNIFORM3UIPROC) \
	X(glUniform1i, PFNGLUNIFORM1IPROC) \
	X(glUniform2i, PFNGLUNIFORM2IPROC) \
	X(glUniform1f, PFNGLUNIFORM1FPROC) \
	X(glUniform4uiv, PFNGLUNIFORM4UIVPROC) \
	X(glUniform2iv, PFNGLUNIFORM2IVPROC) \
	X(glUniform2fv, PFNGLUNIFORM2FVPROC) \
	X(glUniform4fv, PFNGLUNIFORM4FVPROC) \
	X(glUniformMatrix4fv, PFNGLUNIFORMMATRIX4FVPROC) \
	X(glDebugMessageCallback, PFNGLDEBUGMESSAGECALLBACKPROC) \
	X(glDebugMessageControl, PFNGLDEBUGMESSAGECONTROLPROC) \
	X(glClipControl, PFNGLCLIPCONTROLPROC) \
	X(glDrawArrays, PFNGLDRAWARRAYSPROC) \
	X(glDrawElementsBaseVertex, PFNGLDRAWELEMENTSBASEVERTEXPROC) \
	X(glScissorIndexed, PFNGLSCISSORINDEXEDPROC) \
	X(glViewportIndexedf, PFNGLVIEWPORTINDEXEDFPROC) \
	X(glTextureBarrier, PFNGLTEXTUREBARRIERPROC) \
	X(glTextureBarrierNV, PFNGLTEXTUREBARRIERPROC) \
	X(glMemoryBarrier, PFNGLMEMORYBARRIERPROC) \
	X(glBindTextureUnit, PFNGLBINDTEXTUREUNITPROC) \
	X(glCreateTextures, PFNGLCREATETEXTURESPROC) \
	X(glDeleteTextures, PFNGLDELETETEXTURESPROC) \
	X(glTextureStorage2D, PFNGLTEXTURESTORAGE2DPROC) \
	X(glTextureSubImage2D, PFNGLTEXTURESUBIMAGE2DPROC) \
	X(glCompressedTextureSubImage2D, PFNGLCOMPRESSEDTEXTURESUBIMAGE2DPROC) \
	X(glTextureParameteri, PFNGLTEXTUREPARAMETERIPROC) \
	X(glGenerateTextureMipmap, PFNGLGENERATETEXTUREMIPMAPPROC) \
	X(glGenTextures, PFNGLGENTEXTURESPROC) \
	X(glTexStorage2D, PFNGLTEXSTORAGE2DPROC) \
	X(glTexSubImage2D, PFNGLTEXSUBIMAGE2DPROC) \
	X(glCopyTexSubImage2D, PFNGLCOPYTEXSUBIMAGE2DPROC) \
	X(glCompressedTexSubImage2D, PFNGLCOMPRESSEDTEXSUBIMAGE2DPROC) \
	X(glTexParameteri, PFNGLTEXPARAMETERIPROC) \
	X(glGenerateMipmap, PFNGLGENERATEMIPMAPPROC) \
	X(glFramebufferTexture2D, PFNGLFRAMEBUFFERTEXTURE2DPROC) \
	X(glCheckFramebufferStatus, PFNGLCHECKFRAMEBUFFERSTATUSPROC) \
	X(glClearBufferfv, PFNGLCLEARBUFFERFVPROC) \
	X(glClearBufferuiv, PFNGLCLEARBUFFERUIVPROC) \
	X(glClearBufferiv, PFNGLCLEARBUFFERIVPROC) \
	X(glColorMaski, PFNGLCOLORMASKIPROC) \
	X(glDepthMask, PFNGLDEPTHMASKPROC) \
	X(glPixelStorei, PFNGLPIXELSTOREIPROC) \
	X(glInvalidateFramebuffer, PFNGLINVALIDATEFRAMEBUFFERPROC) \
	X(glDrawBuffers, PFNGLDRAWBUFFERSPROC) \
	X(glBlendEquationSeparate, PFNGLBLENDEQUATIONSEPARATEPROC) \
	X(glBlendFuncSeparate, PFNGLBLENDFUNCSEPARATEPROC) \
	X(glBlendColor, PFNGLBLENDCOLORPROC) \
	X(glDepthFunc, PFNGLDEPTHFUNCPROC) \
	X(glStencilOp, PFNGLSTENCILOPPROC) \
	X(glCopyImageSubData, PFNGLCOPYIMAGESUBDATAPROC) \
	X(glCopyImageSubDataNV, PFNGLCOPYIMAGESUBDATAPROC) \
	X(glCopyTextureSubImage2D, PFNGLCOPYTEXTURESUBIMAGE2DPROC) \
	X(glDispatchCompute, PFNGLDISPATCHCOMPUTEPROC) \
	X(glBindImageTexture, PFNGLBINDIMAGETEXTUREPROC) \
	X(glDrawElements, PFNGLDRAWELEMENTSPROC) \
	X(glGenQueries, PFNGLGENQUERIESPROC) \
	X(glDeleteQueries, PFNGLDELETEQUERIESPROC) \
	X(glBeginQuery, PFNGLBEGINQUERYPROC) \
	X(glEndQuery, PFNGLENDQUERYPROC) \
	X(glGetQueryObjectiv, PFNGLGETQUERYOBJECTIVPROC) \
	X(glGetQueryObjectui64v, PFNGLGETQUERYOBJECTUI64VPROC) \
	X(glPushDebugGroup, PFNGLPUSHDEBUGGROUPPROC) \
	X(glPopDebugGroup, PFNGLPOPDEBUGGROUPPROC) \
	X(glDebugMessageInsert, PFNGLDEBUGMESSAGEINSERTPROC) \
	X(glBlitFramebuffer, PFNGLBLITFRAMEBUFFERPROC)

// The extensions the back end asks about: X(member, "GL name").
#define GSR_GL_EXTENSIONS(X) \
	X(ARB_shading_language_420pack, "GL_ARB_shading_language_420pack") \
	X(ARB_copy_image, "GL_ARB_copy_image") \
	X(NV_copy_image, "GL_NV_copy_image") \
	X(ARB_clip_control, "GL_ARB_clip_control") \
	X(ARB_viewport_array, "GL_ARB_viewport_array") \
	X(ARB_texture_barrier, "GL_ARB_texture_barrier") \
	X(NV_texture_barrier, "GL_NV_texture_barrier") \
	X(ARB_direct_state_access, "GL_ARB_direct_state_access") \
	X(ARB_buffer_storage, "GL_ARB_buffer_storage") \
	X(ARB_shader_storage_buffer_object, "GL_ARB_shader_storage_buffer_object") \
	X(ARB_gpu_shader5, "GL_ARB_gpu_shader5") \
	X(EXT_shader_framebuffer_fetch, "GL_EXT_shader_framebuffer_fetch") \
	X(ARB_conservative_depth, "GL_ARB_conservative_depth") \
	X(EXT_texture_compression_s3tc, "GL_EXT_texture_compression_s3tc") \
	X(ARB_texture_compression_bptc, "GL_ARB_texture_compression_bptc") \
	X(ARB_shader_image_load_store, "GL_ARB_shader_image_load_store") \
	X(ARB_compute_shader, "GL_ARB_compute_shader") \
	X(ARB_pipeline_statistics_query, "GL_ARB_pipeline_statistics_query") \
	X(ARB_get_program_binary, "GL_ARB_get_program_binary") \
	X(KHR_debug, "GL_KHR_debug")

// The gsr_ prefix keeps these pointer variables apart from the real functions of the same name
// that a linked GL library may export.
#define GSR_GL_DECLARE_FUNCTION(name, type) extern type gsr_##name;
// Expands the function list into extern declarations; GLLoader.cpp expands the same list to define
// and to load the pointers, so one new entry covers all three. It still needs its own #define
// below to be called by its plain name, and a place in OPTIONAL_FUNCTIONS if GL 3.3 core does not
// guarantee it. Otherwise Load fails on contexts that lack the function.
GSR_GL_FUNCTIONS(GSR_GL_DECLARE_FUNCTION)
#undef GSR_GL_DECLARE_FUNCTION

// Calls read like plain GL: glClear(...) goes through the loaded pointer.
#define glGetError gsr_glGetError
#define glDrawBuffers gsr_glDrawBuffers
#define glBlendEquationSeparate gsr_glBlendEquationSeparate
#define glBlendFuncSeparate gsr_glBlendFuncSeparate
#define glBlendColor gsr_glBlendColor
#define glDepthFunc gsr_glDepthFunc
#define glStencilOp gsr_glStencilOp
#define glCopyImageSubData gsr_glCopyImageSubData
#define glCopyImageSubDataNV gsr_glCopyImageSubDataNV
#define glCopyTextureSubImage2D gsr_glCopyTextureSubImage2D
#define glDispatchCompute gsr_glDispatchCompute
#define glBindImageTexture gsr_glBindImageTexture
#define glDrawElements gsr_glDrawElements
#define glGenQueries gsr_glGenQueries
#define glDeleteQueries gsr_glDeleteQueries
#define glBeginQuery gsr_glBeginQuery
#define glEndQuery gsr_glEndQuery
#define glGetQueryObjectiv gsr_glGetQueryObjectiv
#define glGetQueryObjectui64v gsr_glGetQueryObjectui64v
#define glPushDebugGroup gsr_glPushDebugGroup
#define glPopDebugGroup gsr_glPopDebugGroup
#define glDebugMessageInsert gsr_glDebugMessageInsert
#define glBlitFramebuffer gsr_glBlitFramebuffer
#define glCreateTextures gsr_glCreateTextures
#define glDeleteTextures gsr_glDeleteTextures
#define glTextureStorage2D gsr_glTextureStorage2D
#define glGenTextures gsr_glGenTextures
#define glTexStorage2D gsr_glTexStorage2D
#define glTexSubImage2D gsr_glTexSubImage2D
#define glCopyTexSubImage2D gsr_glCopyTexSubImage2D
#define glCompressedTexSubImage2D gsr_glCompressedTexSubImage2D
#define glTexParameteri gsr_glTexParameteri
#define glGenerateMipmap gsr_glGenerateMipmap
#define glTextureSubImage2D gsr_glTextureSubImage2D
#define glCompressedTextureSubImage2D gsr_glCompressedTextureSubImage2D
#define glTextureParameteri gsr_glTextureParameteri
#define glGenerateTextureMipmap gsr_glGenerateTextureMipmap
#define glFramebufferTexture2D gsr_glFramebufferTexture2D
#define glCheckFramebufferStatus gsr_glCheckFramebufferStatus
#define glClearBufferfv gsr_glClearBufferfv
#define glClearBufferuiv gsr_glClearBufferuiv
#define glClearBufferiv gsr_glClearBufferiv
#define glColorMaski gsr_glColorMaski
#define glDepthMask gsr_glDepthMask
#define glPixelStorei gsr_glPixelStorei
#define glInvalidateFramebuffer gsr_glInvalidateFramebuffer
#define glGetString gsr_glGetString
#define glGetStringi gsr_glGetStringi
#define glGetIntegerv gsr_glGetIntegerv
#define glGetFloatv gsr_glGetFloatv
#define glEnable gsr_glEnable
#define glDisable gsr_glDisable
#define glClear gsr_glClear
#define glClearColor gsr_glClearColor
#define glPolygonMode gsr_glPolygonMode
#define glLineWidth gsr_glLineWidth
#define glStencilFunc gsr_glStencilFunc
#define glStencilMask gsr_glStencilMask
#define glViewport gsr_glViewport
#define glScissor gsr_glScissor
#define glFlush gsr_glFlush
#define glFinish gsr_glFinish
#define glReadPixels gsr_glReadPixels
#define glActiveTexture gsr_glActiveTexture
#define glBindTexture gsr_glBindTexture
#define glGenFramebuffers gsr_glGenFramebuffers
#define glDeleteFramebuffers gsr_glDeleteFramebuffers
#define glBindFramebuffer gsr_glBindFramebuffer
#define glReadBuffer gsr_glReadBuffer
#define glGenVertexArrays gsr_glGenVertexArrays
#define glDeleteVertexArrays gsr_glDeleteVertexArrays
#define glBindVertexArray gsr_glBindVertexArray
#define glEnableVertexAttribArray gsr_glEnableVertexAttribArray
#define glVertexAttribPointer gsr_glVertexAttribPointer
#define glVertexAttribIPointer gsr_glVertexAttribIPointer
#define glGenBuffers gsr_glGenBuffers
#define glDeleteBuffers gsr_glDeleteBuffers
#define glBindBuffer gsr_glBindBuffer
#define glBindBufferRange gsr_glBindBufferRange
#define glBindBufferBase gsr_glBindBufferBase
#define glBufferData gsr_glBufferData
#define glBufferSubData gsr_glBufferSubData
#define glGetBufferSubData gsr_glGetBufferSubData
#define glBufferStorage gsr_glBufferStorage
#define glMapBufferRange gsr_glMapBufferRange
#define glUnmapBuffer gsr_glUnmapBuffer
#define glFenceSync gsr_glFenceSync
#define glClientWaitSync gsr_glClientWaitSync
#define glDeleteSync gsr_glDeleteSync
#define glGenSamplers gsr_glGenSamplers
#define glCreateSamplers gsr_glCreateSamplers
#define glDeleteSamplers gsr_glDeleteSamplers
#define glBindSampler gsr_glBindSampler
#define glSamplerParameteri gsr_glSamplerParameteri
#define glSamplerParameterf gsr_glSamplerParameterf
#define glGetSamplerParameteriv gsr_glGetSamplerParameteriv
#define glGetSamplerParameterfv gsr_glGetSamplerParameterfv
#define glCreateShader gsr_glCreateShader
#define glShaderSource gsr_glShaderSource
#define glCompileShader gsr_glCompileShader
#define glGetShaderiv gsr_glGetShaderiv
#define glGetShaderInfoLog gsr_glGetShaderInfoLog
#define glDeleteShader gsr_glDeleteShader
#define glCreateProgram gsr_glCreateProgram
#define glAttachShader gsr_glAttachShader
#define glLinkProgram gsr_glLinkProgram
#define glGetProgramiv gsr_glGetProgramiv
#define glGetProgramInfoLog gsr_glGetProgramInfoLog
#define glDeleteProgram gsr_glDeleteProgram
#define glUseProgram gsr_glUseProgram
#define glProgramBinary gsr_glProgramBinary
#define glGetProgramBinary gsr_glGetProgramBinary
#define glProgramParameteri gsr_glProgramParameteri
#define glGetUniformLocation gsr_glGetUniformLocation
#define glUniform1ui gsr_glUniform1ui
#define glUniform3ui gsr_glUniform3ui
#define glUniform1i gsr_glUniform1i
#define glUniform2i gsr_glUniform2i
#define glUniform1f gsr_glUniform1f
#define glUniform4uiv gsr_glUniform4uiv
#define glUniform2iv gsr_glUniform2iv
#define glUniform2fv gsr_glUniform2fv
#define glUniform4fv gsr_glUniform4fv
#define glUniformMatrix4fv gsr_glUniformMatrix4fv
#define glDebugMessageCallback gsr_glDebugMessageCallback
#define glDebugMessageControl gsr_glDebugMessageControl
#define glClipControl gsr_glClipControl
#define glDrawArrays gsr_glDrawArrays
#define glDrawElementsBaseVertex gsr_glDrawElementsBaseVertex
#define glScissorIndexed gsr_glScissorIndexed
#define glViewportIndexedf gsr_glViewportIndexedf
#define glTextureBarrier gsr_glTextureBarrier
#define glTextureBarrierNV gsr_glTextureBarrierNV
#define glMemoryBarrier gsr_glMemoryBarrier
#define glBindTextureUnit gsr_glBindTextureUnit

namespace GLLoader
{
	// One flag per entry of GSR_GL_EXTENSIONS, true only if the context lists that exact name. A
	// flag does not follow from the version: a feature that became core may be present while its
	// extension goes unlisted. Buffer storage, for example, is core from GL 4.4, so code that
	// needs it can test IsAtLeast(4, 4) or ARB_buffer_storage. The flags are false until a Load
	// succeeds.
	struct Extensions
	{
// Uses only the first half of each entry; the GL name in the second half is what Load looks up to
// set the member. Keeping both in one entry stops the field and the string from drifting apart.
#define GSR_GL_EXTENSION_MEMBER(member, name) bool member = false;
		// A new entry in the list gives both the field here and its assignment in Load, with no
		// other edit.
		GSR_GL_EXTENSIONS(GSR_GL_EXTENSION_MEMBER)
#undef GSR_GL_EXTENSION_MEMBER
	};

	using ProcLoader = void* (*)(const char* name, void* user);

	// Loads every entry point (missing optional ones stay null), then reads the context's version
	// and extensions. False when a core entry point of GL 3.3 is missing.
	bool Load(ProcLoader loader, void* user);

	// Version of the context last loaded (0.0 before).
	int GetMajorVersion();
	// Means little without the major number: 3.3 has a higher minor than 4.0. Use IsAtLeast to
	// compare versions.
	int GetMinorVersion();
	// Compares the major number first and the minor only when the majors are equal. On a 4.1
	// context, (3, 3) is true because 4 is greater than 3, (4, 1) is true, and (4, 3) is false
	// because 1 is less than 3. Before the first successful Load the stored version is 0.0, so a
	// question about any real GL version gets false.
	bool IsAtLeast(int major, int minor);

	// The reference stays valid for the life of the process, but a later Load rewrites the flags
	// behind it. Code that keeps a copy keeps the answers for the earlier context.
	const Extensions& GetExtensions();
	// Looks through all names the context reported, so it also answers for extensions that have no
	// flag above. The match is exact and takes the full GL name: "GL_ARB_copy_image" can be found,
	// while "ARB_copy_image", the spelling of the flag, cannot. It returns false for everything
	// until a Load has succeeded.
	bool HasExtension(std::string_view name);
} // namespace GLLoader
