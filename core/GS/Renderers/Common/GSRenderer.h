// GSRenderer: the abstract renderer. It is the GS register state machine (GSState) plus the end of
// every emulated frame: merging the PCRTC read circuits on the device, presenting the frame,
// skipping duplicate frames and recovering from a lost device. GS thread only.
#pragma once

#include "core/GS/GSState.h"
#include "core/GS/GSRect.h"
#include "core/GS/Renderers/Common/GSTexture.h"

#include <cstdint>
#include <string>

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

	// The frame texture presented this frame (after sharpening and upscaling), or null.
	GSTexture* GetCurrentFrame() const { return m_current_frame; }

	// The source rectangle of the display texture `tex` after cropping, in texels.
	GSRect GetDisplaySourceRect(const GSTexture* tex) const;

	// Draws into displayed frame buffers since the last vsync; counted by the draw flush.
	static inline int32_t s_displayed_fb_draws = 0;

	// The way the frame looks unchanged for duplicate skipping: 1 when the privileged registers
	// were not written, 2 when no displayed frame buffer was drawn; any other value never skips.
	// Set by the performance metrics.
	static inline int32_t s_internal_fps_method = 0;

	// While a video capture runs no frame is skipped as a duplicate; set by the capture.
	static inline bool s_capturing_video = false;

protected:
	uint64_t m_shader_time_start = 0;
	std::string m_snapshot;
	int32_t m_dump_frames = 0;
	uint32_t m_skipped_duplicate_frames = 0;
	int64_t m_last_draw_n = 0;
	int64_t m_last_transfer_n = 0;
	GSTexture* m_current_frame = nullptr; // not owned
	int32_t m_real_width = 0;
	int32_t m_real_height = 0;

private:
	GSDrawRectParams GetDrawRectParams(const GSDevice& device) const;
	void EndPresentFrame(GSDevice& device);
};

// The window rectangle the frame is drawn into, for the given placement values.
GSRectF GSCalculateDrawRect(const GSDrawRectParams& params, const GSRect& src_rect, int32_t texture_width,
	int32_t texture_height);
// The same with the GS thread's options, the current aspect ratio and the current renderer.
GSRectF CalculateDrawRect(int32_t window_width, int32_t window_height, const GSRect& src_rect, int32_t texture_width,
	int32_t texture_height, int32_t alignment, bool flip_y, bool is_480p);

// Window position to the position inside the last drawn frame (0 to 1), or -1 outside it. Any thread.
void GSTranslateWindowToDisplayCoordinates(float window_x, float window_y, float* display_x, float* display_y);
