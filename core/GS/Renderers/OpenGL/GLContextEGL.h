// GLContextEGL: GLContext on EGL, for an X11 window or for no window (Mesa's surfaceless platform,
// drawing to a 1x1 pbuffer). The context keeps the EGL display it was made on.
#pragma once

#include "core/GS/Renderers/OpenGL/GLContext.h"

#include <EGL/egl.h>

#include <string_view>

class GLContextEGL final : public GLContext
{
public:
	explicit GLContextEGL(const WindowInfo& wi);
	~GLContextEGL() override;

	static std::unique_ptr<GLContext> Create(const WindowInfo& wi, std::span<const Version> versions, Error* error);

	// Whether the surfaceless display (the one a context without a window is made on), or else the
	// driver's default display, can be initialised: false where no EGL driver is installed or
	// visible. The display stays initialised for the contexts made on it later.
	static bool CanInitializeDisplay();

	void* GetProcAddress(const char* name) override;
	bool ChangeSurface(const WindowInfo& new_wi) override;
	void ResizeSurface(unsigned width = 0, unsigned height = 0) override;
	bool SwapBuffers() override;
	bool IsCurrent() const override;
	bool MakeCurrent() override;
	bool ReleaseCurrent() override;
	bool SupportsSwapControlTear() const override;
	bool SetSwapInterval(int interval) override;
	std::unique_ptr<GLContext> CreateSharedContext(const WindowInfo& wi, Error* error) override;

	// "prefix" followed by the EGL error code, as the failures of EGL calls are reported.
	static void SetEGLError(Error* error, std::string_view prefix, EGLint code);

private:
	bool Initialize(std::span<const Version> versions, Error* error);
	bool OpenDisplay(Error* error);
	bool ChooseConfig(Error* error);
	bool CreateSurface(Error* error);
	bool CreateVersionContext(const Version& version, EGLContext share_context, bool make_current, Error* error);
	void ReleaseSurface();

	EGLDisplay m_display = EGL_NO_DISPLAY;
	EGLConfig m_config = nullptr;
	EGLSurface m_surface = EGL_NO_SURFACE;
	EGLContext m_context = EGL_NO_CONTEXT;
};
