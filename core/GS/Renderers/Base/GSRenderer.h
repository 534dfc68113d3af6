// GSRenderer: the abstract renderer. It is the GS register state machine (GSState) plus the end of
// every emulated frame: merging the PCRTC read circuits on the device, presenting the frame,
// skipping duplicate frames, recovering from a lost device, and the frame outputs (screenshots, GS
// dump recording, per-frame debugging dumps and the OXLE schedule). GS thread only, except the
// screenshot-saving threads.
#pragma once

#include "core/Config.h"
#include "core/GS/GSState.h"
#include "core/GS/GSRect.h"
#include "core/GS/Renderers/Common/GSTexture.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

class GSDevice;

// What fits the frame into the window besides the source and texture sizes.
struct GSDrawRectParams
{
	int32_t window_width = 0;
	int32_t window_height = 0;
	int32_t alignment = 0; // 0 centred, 1 left/top, 2 right/bottom
	bool flip_y = false; // lower-left origin
	bool is_480p = false;
	AspectRatioType aspect_ratio = AspectRatioType::RAuto4_3_3_2;
	float custom_aspect_ratio = 0.0f; // above 0 replaces the automatic ratio
	float stretch_y = 100.0f; // percent
	bool integer_scaling = false;
	uint8_t linear_present_mode = 0;
	GSSize scaled_resolution; // the renderer's resolution times its upscale multiplier
};

class GSRenderer : public GSState
{
public:
	// `options` is the GS thread's copy of the GS options; it must outlive the renderer.
	explicit GSRenderer(const KorvuConfig::GSOptions& options);
	~GSRenderer() override;

	// --- Virtual operations -----------------------------------------------------------------------

	// A hardware reset also drops the device's display textures.
	void Reset(bool hardware_reset) override;

	// The texture that read circuit `i` shows (0 or 1; -1 both circuits read as one), its scale and
	// the row of the circuit inside it; null when there is none.
	virtual GSTexture* GetOutput(int i, float& scale, int& y_offset) = 0;
	virtual GSTexture* GetFeedbackOutput(float& scale);
	virtual GSTexture* GetUpscalerDepth();
	// Called before the renderer is deleted.
	virtual void Destroy();
	virtual void UpdateRenderFixes();
	// The frame end: `field` being displayed, whether the EE wrote the privileged registers since
	// the last vsync, and whether nothing was drawn or transferred since then.
	virtual void VSync(uint32_t field, bool registers_written, bool idle_frame);
	virtual bool CanUpscale();
	virtual float GetUpscaleMultiplier();
	virtual float GetTextureScaleFactor();
	// The render target at `address` with its size and scale, when the renderer keeps targets.
	virtual GSTexture* LookupTargetTexture(uint32_t address, GSSize* size, float* scale);

	// --- Frame presentation -----------------------------------------------------------------------

	// Builds this frame's display texture on the device; true when there was something to show.
	bool Merge(int field);
	// Starts a present; true when drawing may proceed. Handles a lost device.
	bool BeginPresentFrame(bool frame_skip);
	// Presents the device's current display texture again.
	void PresentCurrentFrame();

	// Half-pixel correction of the hardware renderer.
	float GetModXYOffset();
	GSSize GetInternalResolution() const;
	// True when neither a draw nor a transfer happened since the last VSync.
	bool IsIdleFrame() const;

	// The source rectangle of the display texture `tex` after cropping, in texels.
	GSRect GetDisplaySourceRect(const GSTexture* tex) const;

	// --- Video capture -----------------------------------------------------------------------------

	// Starts a video capture into `filename`. The size is `size` when both are non-zero, else the
	// real display size with "VideoCaptureAutoResolution", else the configured capture size; the
	// rate is the video mode's. False when the capture could not start.
	bool BeginCapture(std::string filename, const GSSize& size = GSSize());

	// --- Screenshots, GS dumps and snapshots (GSRendererSnapshot.cpp) ----------------------------

	// Asks for a screenshot at the next VSync, and with `gsdump_frames` not 0 a GS dump of that many
	// frames (negative: until StopGSDump). A path of five or more characters ending in ".png" (any
	// case) gives the base name; any other path is replaced by a generated one. Ignored entirely
	// while a request is pending.
	void QueueSnapshot(const std::string& path, int32_t gsdump_frames);
	// Drops a pending request and ends an open-ended dump after its next frame.
	void StopGSDump();
	// Renders the current display texture into `pixels` (RGBA, rows packed): fitted into the
	// window size when both are given, else at the texture size (aspect-corrected with
	// `apply_aspect`); without `crop_borders` the image is at least the window size with the
	// picture centred on transparent black. False (and 0 x 0) without a display texture or when
	// rendering or reading back fails.
	bool SaveMemorySnapshot(uint32_t window_width, uint32_t window_height, bool apply_aspect, bool crop_borders,
		uint32_t* width, uint32_t* height, std::vector<uint32_t>* pixels);

	// The way the frame looks unchanged for duplicate skipping: 1 when the privileged registers
	// were not written, 2 when no displayed frame buffer was drawn; any other value never skips.
	// Set by the performance metrics.
	static inline int32_t s_internal_fps_method = 0;

	// While a video capture runs no frame is skipped as a duplicate; set by the capture.
	static inline bool s_capturing_video = false;

	// Writes one texture of a per-draw dump; one that cannot be written fails the run.
	static void SaveDrawDump(GSTexture* texture, const std::string& path);

protected:
	uint64_t m_shader_time_start = 0;
	std::string m_snapshot; // the pending request's base path, empty when none
	int32_t m_dump_frames = 0; // GS dump frames still to record
	uint32_t m_skipped_duplicate_frames = 0;
	int64_t m_last_draw_n = 0;
	int64_t m_last_transfer_n = 0;
	// The frame texture presented this frame (after sharpening and upscaling), or null; not owned.
	GSTexture* m_current_frame = nullptr;
	int32_t m_real_width = 0;
	int32_t m_real_height = 0;

private:
	GSDrawRectParams GetDrawRectParams(const GSDevice& device) const;
	void EndPresentFrame(GSDevice& device);
	// Steps 4 to 9 of VSync: duplicate skipping, merge and presentation.
	void PresentFrame(uint32_t field, bool registers_written, bool idle_frame);
	// Hands this vsync's frame to a running video capture.
	void CaptureFrame();

	// The frame-output steps of VSync (GSRendererSnapshot.cpp).
	void RunOXLESchedule();
	void DumpFrameDebugInfo();
	void ProcessSnapshotRequest(uint32_t field);
	void StartGSDump();
	void TakeScreenshot();
	// SaveMemorySnapshot of the given texture instead of the current display texture.
	bool SaveTextureSnapshot(GSTexture* current, uint32_t window_width, uint32_t window_height, bool apply_aspect,
		bool crop_borders, uint32_t* width, uint32_t* height, std::vector<uint32_t>* pixels);
};

// The OXLE schedule: environment variables that start and stop a video capture, take screenshots
// at given vsyncs and end the run. Taken once from the options; each Advance is one vsync, the first
// being 0.
class GSOXLESchedule
{
public:
	struct Actions
	{
		uint64_t vsync = 0;
		bool start_capture = false;
		bool stop_capture = false;
		uint32_t screenshots = 0; // entries of the screenshot list equal to this vsync
		bool exit = false;
	};

	// The schedule the environment values of the GS options give ("OXLE_CAPTURE",
	// "OXLE_CAPTURE_FROM", "OXLE_CAPTURE_FRAMES", "OXLE_EXIT_FRAME" and "OXLE_SHOT_FRAMES").
	static GSOXLESchedule FromOptions(const GSOptions::EnvironmentOptions& environment);
	// Comma-separated vsync numbers: empty items are dropped, an item must start with a digit and
	// its leading digits must fit 64 bits; anything after them is ignored.
	static std::vector<uint64_t> ParseShotFrames(std::string_view list);
	// "%dx%d" with both numbers above 0, else 1920 x 1080.
	static GSSize ParseCaptureSize(const char* value);

	Actions Advance();

	std::string capture_path; // capture off when empty
	uint64_t capture_from = 0;
	uint64_t capture_frames = 600;
	uint64_t exit_frame = 0; // 0: none
	std::vector<uint64_t> shot_frames;
	uint64_t vsync_counter = 0;
};

// The privileged registers as the per-frame "SaveInfo" dump writes them.
std::string GSFormatPrivRegDump(const GSPrivRegSet& regs);

// A path without extension for a new screenshot or video capture, in the snapshots or videos
// folder (or its per-game folder when the options ask for one).
std::string GetScreenshotBasePath();
std::string GetVideoCaptureBasePath();
// The file-name part of both: the safe title cut to 219 bytes, "_" and the safe serial when there
// is one, "_" and the local time, and a counter for names made within one second.
std::string GenerateCaptureFileName();
// The same from given parts (GenerateCaptureFileName takes the running game's and the clock's).
std::string GSFormatCaptureFileName(std::string_view title, std::string_view serial, std::time_t now);

// Writes RGBA pixels (rows packed) as an image file whose format follows the extension; quality
// as the "ScreenshotQuality" setting. Written to a temporary name and renamed into place. The
// pixels are taken over by the image (a caller that keeps them passes a copy).
bool GSSaveScreenshotImage(const std::string& path, uint32_t width, uint32_t height, std::vector<uint32_t> pixels,
	int32_t quality, Error* error = nullptr);

// The window rectangle the frame is drawn into, for the given placement values.
GSRectF GSCalculateDrawRect(const GSDrawRectParams& params, const GSRect& src_rect, int32_t texture_width,
	int32_t texture_height);
// The same with the GS thread's options, the current aspect ratio and the current renderer.
GSRectF CalculateDrawRect(int32_t window_width, int32_t window_height, const GSRect& src_rect, int32_t texture_width,
	int32_t texture_height, int32_t alignment, bool flip_y, bool is_480p);

// Window position to the position inside the last drawn frame (0 to 1), or -1 outside it. Any thread.
void GSTranslateWindowToDisplayCoordinates(float window_x, float window_y, float* display_x, float* display_y);
