// GLContext: a GL rendering context bound to a drawing surface (a window, or nothing: surfaceless),
// current on the GS thread for the device's lifetime. GLContextEGL is the implementation.
#pragma once

#include "common/WindowInfo.h"

#include <memory>
#include <span>

class Error;

class GLContext
{
public:
	struct Version
	{
		int major = 0;
		int minor = 0;
	};

	// Tried in this order, each as a core-profile, forward-compatible context.
	static constexpr Version VERSIONS[] = {{4, 6}, {4, 5}, {4, 4}, {4, 3}, {4, 2}, {4, 1}, {4, 0}, {3, 3}};

	explicit GLContext(const WindowInfo& wi);
	virtual ~GLContext();

	// A context for the window (or surfaceless), current on the calling thread, with every GL
	// entry point loaded; null with the reason in `error`.
	static std::unique_ptr<GLContext> Create(const WindowInfo& wi, Error* error);
	// As Create, with a version list of the caller's (tests).
	static std::unique_ptr<GLContext> Create(const WindowInfo& wi, std::span<const Version> versions, Error* error);
	// Whether a GL display can be initialised (the one for a context without a window, else the
	// driver's default): false where no GL driver is installed or visible. The probe of the
	// automatic renderer choice.
	static bool CanInitializeDisplay();

	const WindowInfo& GetWindowInfo() const { return m_wi; }
	const Version& GetVersion() const { return m_version; }

	virtual void* GetProcAddress(const char* name) = 0;
	virtual bool ChangeSurface(const WindowInfo& new_wi) = 0;
	virtual void ResizeSurface(unsigned width = 0, unsigned height = 0) = 0;
	virtual bool SwapBuffers() = 0;
	virtual bool IsCurrent() const = 0;
	virtual bool MakeCurrent() = 0;
	virtual bool ReleaseCurrent() = 0;
	virtual bool SupportsSwapControlTear() const = 0;
	virtual bool SetSwapInterval(int interval) = 0;
	virtual std::unique_ptr<GLContext> CreateSharedContext(const WindowInfo& wi, Error* error) = 0;

protected:
	WindowInfo m_wi;
	Version m_version = {};
};
