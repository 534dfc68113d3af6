// GSBackEnd: the GPU device and the renderer as the GS entry points (GS.cpp) and the statistics
// lines use them. The device layer and the renderers build on the GS core, so the GS reaches them
// only through this interface. The one place that knows every back end
// (core/GS/Renderers/GSBackEndFactory) implements it and installs it at start-up; without it no
// GPU device is seen and the GS cannot open.
#pragma once

#include "core/Config.h"
#include "core/GS/GSAdapterEntry.h"
#include "core/GS/GSVSyncMode.h"

#include <cstdint>
#include <string>
#include <vector>

class Error;
class GSRenderer;
class GSState;

class GSBackEnd
{
public:
	virtual ~GSBackEnd() = default;

	// Whether the host has a Vulkan device the Vulkan back end can use (a software driver counts).
	virtual bool HasVulkanDevice() = 0;
	// Whether an OpenGL display can be initialised (a software driver counts). Asked once, when no
	// Vulkan device exists.
	virtual bool HasOpenGLDevice() = 0;
	// The adapters of a renderer type (any thread; may create graphics-API objects): the Vulkan and
	// OpenGL back ends list theirs, every other type none.
	virtual std::vector<GSAdapterEntry> GetAdapterInfo(GSRendererType renderer) { return {}; }

	// --- Device (GS thread) ---------------------------------------------------------------------

	// The GS thread waits for the open request: what the next device's creation can do ahead of it
	// for these options (read during the call only) starts now.
	virtual void PrepareDevice(const KorvuConfig::GSOptions& options) { (void)options; }
	// The GS thread ends: what PrepareDevice started for a device that was never made stops (and is
	// waited for) now, not while the program's data is torn down. A back end whose PrepareDevice
	// starts nothing has nothing to stop.
	virtual void DiscardPreparedDevice() {}

	// Creates the device of the renderer type, makes it the current device and calls its Create;
	// on failure nothing is left, the reason is in `error` and the result is false.
	virtual bool CreateDevice(GSRendererType renderer, GSVSyncMode vsync_mode, bool allow_present_throttle,
		Error* error) = 0;
	// Destroys the current device, if any.
	virtual void DestroyDevice() = 0;
	// The GS closed for good (after DestroyDevice): what the on-screen display kept for the next
	// device goes.
	virtual void ClearUIState() {}
	// The GS options changed on the GS thread: the on-screen display takes a new OSD scale or font.
	virtual void OSDUpdateConfig(const KorvuConfig::GSOptions& old_config) { (void)old_config; }
	virtual bool HasDevice() const = 0;
	// The render API's name ("None" without a device) and the driver's description.
	virtual const char* GetRenderAPIName() const = 0;
	virtual std::string GetDriverInfo() const = 0;
	// False when the device was asked for it and cannot.
	virtual bool SetGPUTimingEnabled(bool enabled) = 0;
	virtual bool SetPipelineStatsEnabled(bool enabled) = 0;
	virtual void ReleaseDisplayTextures() = 0;
	virtual void PurgePool() = 0;
	virtual void ClearSamplerCache() = 0;
	virtual GSVSyncMode GetVSyncMode() const = 0;
	virtual bool IsPresentThrottleAllowed() const = 0;
	virtual void SetVSyncMode(GSVSyncMode mode, bool allow_present_throttle) = 0;
	virtual void ResizeWindow(int width, int height, float scale) = 0;
	virtual bool UpdateWindow() = 0;
	virtual void ThrottlePresentation() = 0;
	// The device presents into a window (not surfaceless).
	virtual bool HasDisplayWindow() const = 0;
	// The refresh rate of the device's window, 0 when unknown.
	virtual float GetWindowRefreshRate() const { return 0.0f; }
	virtual uint32_t GetMaxTextureSize() const = 0;
	virtual uint64_t GetPoolMemoryUsage() const = 0;

	// --- Renderer (GS thread) -------------------------------------------------------------------

	// Rebuilds the renderers' tables; before a renderer is created.
	virtual void PrepareRenderers() = 0;
	// Replaces the current renderer by a new one of the resolved type, which keeps a reference to
	// the options; returns its GS state.
	virtual GSState* CreateRenderer(GSRendererType renderer, const KorvuConfig::GSOptions& options) = 0;
	// Destroys the current renderer, if any.
	virtual void DestroyRenderer() = 0;
	virtual GSRenderer* GetRenderer() const = 0;
	// The renderer's frame end, told whether nothing was drawn or transferred since the last one.
	virtual void VSync(uint32_t field, bool registers_written) = 0;
	virtual void PresentCurrentFrame() = 0;
	virtual void QueueSnapshot(const std::string& path, int32_t gsdump_frames) = 0;
	virtual void UpdateRenderFixes() = 0;

	// --- Texture replacements of the hardware renderer (nothing without one) ---------------------

	// The running game may have changed: its replacements are looked for again.
	virtual void TextureReplacementsGameChanged() {}
	// The GS options changed (the new ones are in force); `old_config` is the previous set.
	virtual void TextureReplacementsUpdateConfig(const KorvuConfig::GSOptions& old_config) { (void)old_config; }


	// --- Video capture (a back end without one answers that none runs) ---------------------------

	virtual bool IsCapturing() const { return false; }
	// The next part file's name and the size of the running capture.
	virtual std::string GetNextCaptureFileName() { return {}; }
	virtual void GetCaptureSize(int* width, int* height)
	{
		*width = 0;
		*height = 0;
	}
	// Ends the running capture, if any.
	virtual void EndCapture() {}
	// Starts a capture into `filename` on the current renderer (0 x 0: the default size).
	virtual bool BeginCapture(const std::string& filename, int width, int height) { return false; }
	// Drains the capture's pending frames and drops its buffered audio.
	virtual void ClearCaptureAudio() {}
};

// Installs the back end (null removes it); it must outlive every use.
void GSSetBackEnd(GSBackEnd* back_end);
// The installed back end, or null.
GSBackEnd* GSGetBackEnd();
