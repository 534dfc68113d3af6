// GS entry points: opening and closing the GS (device and renderer) on the GS thread, resets,
// packet transfers, FIFO reads, vsync, state freeze, settings changes, and the small queries the
// rest of the system asks of the GS.
#pragma once

#include "core/FreezeData.h"
#include "core/GSOptions.h"
#include "core/GS/GSAdapterEntry.h"
#include "core/GS/GSPrivRegs.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class GSVSyncMode : uint8_t;
class Error;
class GSRenderer;

// GS thread: copies the options, resolves the automatic renderer type, opens the device and
// creates the renderer. False when the device or the renderer cannot be made: the reason is in
// `error`, or, without one, reported to the user.
bool GSopen(const GSOptions& config, GSRendererType renderer, GSPrivRegSet* basemem,
	GSVSyncMode vsync_mode, bool allow_present_throttle, Error* error = nullptr);
// Marks the current renderer type without opening a device or creating a renderer, for code
// that drives a GS state of its own.
bool GSopen(GSRendererType renderer);
// GS thread: ends a capture, destroys the renderer and the device.
void GSclose();
// GS thread: a GS reset (hardware or soft).
void GSreset(bool hardware_reset);
// GS thread: clears the GIF paths of the mask (bit 0 PATH1, bit 1 PATH2, bit 2 PATH3).
void GSgifSoftReset(uint32_t mask);
void GSgifTransfer(const uint8_t* mem, uint32_t qwc);
void GSgifTransferLive(const uint8_t* mem, uint32_t qwc);
void GSInitAndReadFIFO(uint8_t* mem, uint32_t qwc);
// CPU thread: reads `qwc` quadwords of the rectangle the transfer registers name from local memory
// into `mem`, without waiting for the GS thread (the "Unsynchronized" download mode). Zeros without
// a renderer.
void GSReadLocalMemoryUnsync(uint8_t* mem, uint32_t qwc, uint64_t BITBLTBUF, uint64_t TRXPOS, uint64_t TRXREG);
// GS thread: the frame end of field `field`.
void GSvsync(uint32_t field, bool registers_written);
// GS thread: loads, saves or sizes the GS state; 0 on success.
int32_t GSfreeze(uint32_t mode, GSFreezeData* data);
// GS thread: rebuilds device and/or renderer, keeping the GS state; false, with the reason in
// `error`, on failure. A device that cannot be made for the new type is made again for the old
// options; when that fails too, no renderer is left.
bool GSreopen(bool recreate_device, bool recreate_renderer, GSRendererType new_renderer,
	const GSOptions* old_config, Error* error = nullptr);
// GS thread: takes new options, reopening what they require. A reopen that fails is reported to the
// user and stops the VM.
void GSUpdateConfig(const GSOptions& new_config);
void GSSetVSyncMode(GSVSyncMode mode, bool allow_present_throttle);
void GSResizeDisplayWindow(int width, int height, float scale);
// The device takes the host's window again; a failure is reported to the user.
void GSUpdateDisplayWindow();
// Stores the deinterlace mode; rebuilds the renderer when the kind (software or not) changes (a
// rebuild that fails is reported and stops the VM).
void GSSetSoftwareRendering(bool software, uint8_t deinterlace_mode);
void GSGameChanged();
// Ends a running video capture (GS thread).
void GSEndCapture();
void GSPresentCurrentFrame();
void GSThrottlePresentation();
bool GSHasDisplayWindow();
// The refresh rate of the device's window; empty without a device or while the rate is unknown. Any
// thread.
std::optional<float> GSGetHostRefreshRate();

// The current renderer type (any thread; one byte).
GSRendererType GSGetRendererType();
// True when the current renderer type is not the software renderer.
bool GSIsHardwareRenderer();
// A per-draw dump file that could not be written (`error` names it, with the system's reason): the
// run fails, the first such file being the one said, and is stopped.
void GSReportDrawDumpFailure(const Error& error);
// The GS thread's options (GS thread).
const GSOptions& GSGetOptions();
// The aspect ratio in force and the custom ratio, the CPU thread's run-time choice handed over
// with the options: the GS thread's copy, which the presenter reads (GS thread).
void GSSetActiveAspectRatio(AspectRatioType ratio, float custom_ratio);
AspectRatioType GSGetActiveAspectRatio();
float GSGetActiveCustomAspectRatio();
// The current renderer, or null (GS thread).
GSRenderer* GSGetRenderer();

// 1 below 1280, else the maximum texture size / 1280.
uint32_t GSGetMaxUpscaleMultiplier(uint32_t max_texture_size);
// Lowers the configured upscale multiplier to what the device supports.
void GSClampUpscaleMultiplier();
const char* GSGetDefaultAdapterName();
// The adapters of a renderer type through the installed back end (none without one). Costly: it may
// create graphics-API objects.
std::vector<GSAdapterEntry> GSGetAdapterInfo(GSRendererType renderer);

// The texture cache's memory figures for the memory statistics line; not present without a
// hardware renderer's texture cache.
struct GSTextureCacheMemory
{
	bool present = false;
	uint64_t target_bytes = 0;
	uint64_t source_bytes = 0;
	uint64_t hash_cache_bytes = 0;
};
GSTextureCacheMemory GSGetTextureCacheMemory();

// Asks the current renderer for a screenshot (PNG) written later by a saving thread; nothing when
// no renderer exists.
void GSQueueSnapshot(const std::string& path, uint32_t gsdump_frames = 0);

// Waits for every queued screenshot writer to finish.
void GSJoinSnapshotThreads();
