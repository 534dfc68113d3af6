/*
 * Builds GL contexts on EGL in a fixed order: display, config, surface, then the first GL version
 * that yields a context which can be made current. Each step uses the handles stored by the one
 * before it, so the order cannot change. The surface and the context belong to the object and are
 * destroyed with it, while the display is shared across the process and is left initialised.
 * ChangeSurface replaces the surface under a living context, and CreateSharedContext reuses the
 * display and config for a second context that shares GL objects with the first.
 */
#include "core/GS/Renderers/OpenGL/GLContextEGL.h"

#include "common/Console.h"
#include "common/Error.h"

#include <EGL/eglext.h>
#include <fmt/format.h>

#include <vector>

GLContextEGL::GLContextEGL(const WindowInfo& wi)
	: GLContext(wi)
{
}

// Also runs on half-built objects when Create or CreateSharedContext fails: handles not yet made
// still hold their EGL_NO_ values and are skipped.
GLContextEGL::~GLContextEGL()
{
	if (m_context != EGL_NO_CONTEXT)
	{
		// EGL puts off destroying a context while it is current, so it is unbound first. The test
		// sees the calling thread only; a context current on another thread is not unbound here.
		if (eglGetCurrentContext() == m_context)
			eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
		eglDestroyContext(m_display, m_context);
		m_context = EGL_NO_CONTEXT;
	}
	ReleaseSurface();
	// The display stays initialised: EGL hands the same display to every context of the process
	// on the same connection, and terminating it would take the others' objects with it.
}

// The prefix brings its own separator: "eglInitialize() failed: " with EGL_BAD_ALLOC gives
// "eglInitialize() failed: EGL error 0x3003". Callers read eglGetError() straight after the
// failing call, since it reports on the latest EGL call of the thread.
void GLContextEGL::SetEGLError(Error* error, std::string_view prefix, EGLint code)
{
	Error::SetString(error, fmt::format("{}EGL error 0x{:04X}", prefix, static_cast<unsigned>(code)));
}

std::unique_ptr<GLContext> GLContextEGL::Create(const WindowInfo& wi, std::span<const Version> versions, Error* error)
{
	std::unique_ptr<GLContextEGL> context = std::make_unique<GLContextEGL>(wi);
	// On failure the destructor releases whatever Initialize had made by then.
	if (!context->Initialize(versions, error))
		return nullptr;
	return context;
}

bool GLContextEGL::CanInitializeDisplay()
{
	// The surfaceless display (what a play without a window opens), else the driver's default display
	// (a driver may offer a window system's display without the surfaceless one).
	EGLint major = 0, minor = 0;
	const EGLDisplay surfaceless = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
	// Initialising a display that is already initialised succeeds and changes nothing, so this
	// probe can run while contexts exist. The version numbers are not used.
	if (surfaceless != EGL_NO_DISPLAY && eglInitialize(surfaceless, &major, &minor))
		return true;
	const EGLDisplay fallback = eglGetDisplay(EGL_DEFAULT_DISPLAY);
	return fallback != EGL_NO_DISPLAY && eglInitialize(fallback, &major, &minor);
}

// Any type other than X11 takes the surfaceless display here; a type that is neither of the two is
// turned down later, by CreateSurface.
bool GLContextEGL::OpenDisplay(Error* error)
{
	if (m_wi.type == WindowInfo::Type::X11)
	{
		// EGL_DEFAULT_DISPLAY is itself null, so without this check a missing connection would ask
		// EGL for the default display instead of the one the window lives on.
		if (!m_wi.display_connection)
		{
			Error::SetString(error, "No X11 display connection for the window");
			return false;
		}
		m_display = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, m_wi.display_connection, nullptr);
	}
	else
	{
		m_display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
	}
	if (m_display == EGL_NO_DISPLAY)
	{
		SetEGLError(error, "eglGetPlatformDisplay() failed: ", eglGetError());
		return false;
	}

	EGLint major = 0, minor = 0;
	if (!eglInitialize(m_display, &major, &minor))
	{
		SetEGLError(error, "eglInitialize() failed: ", eglGetError());
		m_display = EGL_NO_DISPLAY;
		return false;
	}
	// EGL starts each thread on OpenGL ES, and eglCreateContext makes contexts for the API bound
	// on the calling thread. Without this call the desktop GL attributes in CreateVersionContext
	// would not apply.
	if (!eglBindAPI(EGL_OPENGL_API))
	{
		SetEGLError(error, "eglBindAPI() failed: ", eglGetError());
		return false;
	}
	return true;
}

bool GLContextEGL::ChooseConfig(Error* error)
{
	// RGB8 with no alpha, depth or stencil, like every surface of the device; the window surface
	// is double-buffered by EGL.
	const EGLint surface_type = (m_wi.type == WindowInfo::Type::X11) ? (EGL_WINDOW_BIT | EGL_PBUFFER_BIT) : EGL_PBUFFER_BIT;
	// The colour sizes are minimums, so deeper configs and configs with alpha can match too; the
	// loop below sorts those out. For an X11 window the config must also serve pbuffers, which
	// lets a surfaceless shared context or a later surfaceless ChangeSurface use the same config.
	const EGLint attribs[] = {EGL_SURFACE_TYPE, surface_type, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_RED_SIZE, 8,
		EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_NONE};
	EGLint count = 0;
	// With no output array, EGL only reports how many configs match. Finding none is a successful
	// call with a count of 0, hence the second test.
	if (!eglChooseConfig(m_display, attribs, nullptr, 0, &count) || count <= 0)
	{
		SetEGLError(error, "eglChooseConfig() failed: ", eglGetError());
		return false;
	}
	std::vector<EGLConfig> configs(static_cast<size_t>(count));
	// Writes the number of configs really returned back into count, which then bounds the search.
	if (!eglChooseConfig(m_display, attribs, configs.data(), count, &count) || count <= 0)
	{
		SetEGLError(error, "eglChooseConfig() failed: ", eglGetError());
		return false;
	}

	// Prefer a config without alpha (sorted first by EGL are the deepest).
	m_config = configs[0];
	// With alpha sizes 8, 8, 0, 0 this takes the third config; if no config has alpha 0, the first
	// one stays chosen.
	for (EGLint i = 0; i < count; i++)
	{
		EGLint alpha = 0;
		eglGetConfigAttrib(m_display, configs[static_cast<size_t>(i)], EGL_ALPHA_SIZE, &alpha);
		if (alpha == 0)
		{
			m_config = configs[static_cast<size_t>(i)];
			break;
		}
	}
	return true;
}

// Overwrites m_surface without releasing it, so an earlier surface must be gone already:
// ChangeSurface calls ReleaseSurface first, and the other callers work on new objects.
bool GLContextEGL::CreateSurface(Error* error)
{
	if (m_wi.type == WindowInfo::Type::X11)
	{
		// An X11 window is an integer ID kept in a pointer-sized handle, so it is turned back into
		// an integer and not dereferenced.
		EGLNativeWindowType window = static_cast<EGLNativeWindowType>(reinterpret_cast<uintptr_t>(m_wi.window_handle));
		m_surface = eglCreateWindowSurface(m_display, m_config, window, nullptr);
		if (m_surface == EGL_NO_SURFACE)
		{
			SetEGLError(error, "eglCreateWindowSurface() failed: ", eglGetError());
			return false;
		}
		// Takes the size from the new surface, replacing the one that came with the window info.
		ResizeSurface();
		return true;
	}
	if (m_wi.type == WindowInfo::Type::Surfaceless)
	{
		// A pbuffer of the smallest useful size gives eglMakeCurrent a surface to bind. The size
		// in m_wi is left as the caller gave it.
		const EGLint attribs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
		m_surface = eglCreatePbufferSurface(m_display, m_config, attribs);
		if (m_surface == EGL_NO_SURFACE)
		{
			SetEGLError(error, "(ContextEGL::CreatePBuffer) eglCreatePbufferSurface() failed: ", eglGetError());
			return false;
		}
		return true;
	}
	Error::SetString(error, fmt::format("Unknown window info type {}", static_cast<unsigned>(m_wi.type)));
	return false;
}

// Resetting the handle makes a second call harmless. A surface that is still current would be kept
// alive by EGL until unbound, which is why the destructor and ChangeSurface unbind the context
// beforehand.
void GLContextEGL::ReleaseSurface()
{
	if (m_surface != EGL_NO_SURFACE)
	{
		eglDestroySurface(m_display, m_surface);
		m_surface = EGL_NO_SURFACE;
	}
}

bool GLContextEGL::Initialize(std::span<const Version> versions, Error* error)
{
	if (!OpenDisplay(error) || !ChooseConfig(error) || !CreateSurface(error))
		return false;

	// The first version that works wins, so the list must run from most to least wanted. On a
	// driver that stops at 4.1, the default list fails for 4.6 to 4.2, takes 4.1 and never tries
	// 4.0 or 3.3.
	for (const Version& version : versions)
	{
		if (CreateVersionContext(version, EGL_NO_CONTEXT, true, error))
		{
			// This is the version asked for. EGL may return a later compatible one, and GLLoader
			// reads the actual number from the context.
			m_version = version;
			return true;
		}
	}

	// An empty version list ends here as well.
	Error::SetString(error, "Failed to create any contexts.");
	return false;
}

// The new context is held in a local until every step has worked, so a failure leaves m_context as
// it was. A share_context other than EGL_NO_CONTEXT makes the two contexts share objects such as
// textures and buffers.
bool GLContextEGL::CreateVersionContext(const Version& version, EGLContext share_context, bool make_current, Error* error)
{
	const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, version.major, EGL_CONTEXT_MINOR_VERSION, version.minor,
		EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE,
		EGL_TRUE, EGL_NONE};
	const EGLContext context = eglCreateContext(m_display, m_config, share_context, attribs);
	if (context == EGL_NO_CONTEXT)
		return false;

	// The same surface serves for drawing and reading. CreateSharedContext passes false here, so
	// the caller's own context stays current on its thread.
	if (make_current && !eglMakeCurrent(m_display, m_surface, m_surface, context))
	{
		SetEGLError(error, "eglMakeCurrent() failed: ", eglGetError());
		eglDestroyContext(m_display, context);
		return false;
	}
	// A context held earlier is dropped only once its replacement exists.
	if (m_context != EGL_NO_CONTEXT)
		eglDestroyContext(m_display, m_context);
	m_context = context;
	return true;
}

// A non-null result does not prove that the context supports the function, since EGL may return a
// stub for a name it knows. Callers of optional functions have to check the version or extension
// as well.
void* GLContextEGL::GetProcAddress(const char* name)
{
	return reinterpret_cast<void*>(eglGetProcAddress(name));
}

// A context can be current on one thread at a time, so moving it needs ReleaseCurrent on the old
// thread before this call on the new one.
bool GLContextEGL::MakeCurrent()
{
	if (!eglMakeCurrent(m_display, m_surface, m_surface, m_context))
	{
		Console::Error("eglMakeCurrent() failed: EGL error 0x%04X", static_cast<unsigned>(eglGetError()));
		return false;
	}
	return true;
}

// Unbinds whatever context is current on the calling thread, without checking that it is this one.
bool GLContextEGL::ReleaseCurrent()
{
	return eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) == EGL_TRUE;
}

bool GLContextEGL::IsCurrent() const
{
	// The first test matters: a thread with no context reports EGL_NO_CONTEXT, which would
	// otherwise equal an unset m_context.
	return m_context != EGL_NO_CONTEXT && eglGetCurrentContext() == m_context;
}

bool GLContextEGL::SwapBuffers()
{
	// On the pbuffer of a surfaceless context EGL treats the swap as a no-op.
	return eglSwapBuffers(m_display, m_surface) == EGL_TRUE;
}

bool GLContextEGL::SupportsSwapControlTear() const
{
	return false;
}

bool GLContextEGL::SetSwapInterval(int interval)
{
	// Applies to the surface current on the calling thread, so the context must be current first.
	// 0 swaps without waiting, 1 waits for one refresh, and EGL clamps the value to the range of
	// the config.
	return eglSwapInterval(m_display, interval) == EGL_TRUE;
}

void GLContextEGL::ResizeSurface(unsigned, unsigned)
{
	// The window surface follows the window: the size stored is the surface's own.
	if (m_surface == EGL_NO_SURFACE)
		return;
	EGLint width = 0, height = 0;
	// Both queries must succeed before either value is stored, so a new width is never paired with
	// an old height.
	if (eglQuerySurface(m_display, m_surface, EGL_WIDTH, &width) && eglQuerySurface(m_display, m_surface, EGL_HEIGHT, &height))
	{
		m_wi.surface_width = static_cast<uint32_t>(width);
		m_wi.surface_height = static_cast<uint32_t>(height);
	}
}

// The display and config are kept, so a new window has to belong to the same display connection
// and suit the same config. On failure the context still exists but is no longer current, and the
// caller has to deal with the false result.
bool GLContextEGL::ChangeSurface(const WindowInfo& new_wi)
{
	const bool was_current = IsCurrent();
	if (was_current)
		eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
	// The old surface goes before the new one is made, because EGL allows only one window surface
	// per window at a time and the new info may name the same window.
	ReleaseSurface();
	// Must precede CreateSurface, which reads the type and handle from m_wi.
	m_wi = new_wi;

	Error error;
	if (!CreateSurface(&error))
	{
		Console::Error("Failed to change surface: %s", error.GetDescription().c_str());
		return false;
	}
	// Bound again only if it was current on entry, so a call from a thread that does not hold the
	// context leaves that thread's binding alone.
	if (was_current && !eglMakeCurrent(m_display, m_surface, m_surface, m_context))
	{
		Console::Error("Failed to make context current again after surface change: EGL error 0x%04X",
			static_cast<unsigned>(eglGetError()));
		return false;
	}
	return true;
}

// Gives the new object its own surface and context on this one's display. The result is not
// current anywhere: the thread that will use it calls MakeCurrent. Textures, buffers, shaders and
// programs are shared, but container objects such as framebuffers and vertex arrays stay with each
// context.
std::unique_ptr<GLContext> GLContextEGL::CreateSharedContext(const WindowInfo& wi, Error* error)
{
	std::unique_ptr<GLContextEGL> context = std::make_unique<GLContextEGL>(wi);
	context->m_display = m_display;
	context->m_config = m_config;
	if (!context->CreateSurface(error) || !context->CreateVersionContext(m_version, m_context, false, error))
		return nullptr;
	context->m_version = m_version;
	return context;
}
