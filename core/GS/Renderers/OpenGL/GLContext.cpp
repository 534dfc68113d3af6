/*
 * Joins making a context to loading GL functions: Create has the EGL back end make a context that
 * is current on the calling thread, then fills the process-wide GL pointers through it, and gives
 * the context up if a required entry point cannot be found.
 */
#include "core/GS/Renderers/OpenGL/GLContext.h"

#include "common/Error.h"
#include "core/GS/Renderers/OpenGL/GLContextEGL.h"
#include "core/GS/Renderers/OpenGL/GLLoader.h"

namespace
{
	// The context whose GetProcAddress serves the loader; set only while loading.
	GLContext* s_loading_context = nullptr;

	// Plain function of the shape GLLoader wants. It reads the static and not the user pointer,
	// which Create passes as null, so it may run only between the two assignments in Create.
	void* LoadGLProc(const char* name, void*)
	{
		return s_loading_context->GetProcAddress(name);
	}
} // namespace

GLContext::GLContext(const WindowInfo& wi)
	: m_wi(wi)
{
}

GLContext::~GLContext() = default;

std::unique_ptr<GLContext> GLContext::Create(const WindowInfo& wi, Error* error)
{
	return Create(wi, VERSIONS, error);
}

bool GLContext::CanInitializeDisplay()
{
	return GLContextEGL::CanInitializeDisplay();
}

std::unique_ptr<GLContext> GLContext::Create(const WindowInfo& wi, std::span<const Version> versions, Error* error)
{
	// The context must come back current, because GLLoader::Load calls GL itself to read the
	// version and the extensions.
	std::unique_ptr<GLContext> context = GLContextEGL::Create(wi, versions, error);
	if (!context)
		return nullptr;

	s_loading_context = context.get();
	const bool loaded = GLLoader::Load(LoadGLProc, nullptr);
	// Cleared before the result is looked at, so that neither outcome leaves a pointer to a
	// context that may be destroyed later.
	s_loading_context = nullptr;
	if (!loaded)
	{
		Error::SetString(error, "Failed to load GL functions for GLAD");
		// Leaving here destroys the context through its unique_ptr, so a caller gets a fully
		// loaded context or none.
		return nullptr;
	}
	return context;
}
