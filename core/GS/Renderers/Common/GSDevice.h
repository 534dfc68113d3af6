// GSDevice: the abstract GPU device that every back end implements. It owns the texture pool, the
// display textures, the window it presents to, the capability flags of the back end and a frame
// counter, and holds the operations all back ends share. Used from the GS thread only.
#pragma once

#include "common/WindowInfo.h"
#include "core/GSOptions.h"
#include "core/GS/GSRect.h"
#include "core/GS/GSVSyncMode.h"
#include "core/GS/Renderers/Common/GSDeviceHost.h"
#include "core/GS/Renderers/Common/GSFastList.h"
#include "core/GS/Renderers/Common/GSTexture.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class Error;
struct GSHWDrawConfig;

enum class RenderAPI : uint8_t
{
	None = 0,
	D3D11 = 1,
	Metal = 2,
	D3D12 = 3,
	Vulkan = 4,
	OpenGL = 5,
};

// "None", "D3D11", ..., "Unknown" above OpenGL.
const char* GetRenderAPIName(RenderAPI api);

// Conversion shaders of the utility pipelines.
enum class ShaderConvert : uint8_t
{
	COPY = 0,
	DEPTH_COPY,
	RGB5A1_TO_16_BITS,
	DATM_1,
	DATM_0,
	DATM_1_RTA_CORRECTION,
	DATM_0_RTA_CORRECTION,
	COLCLIP_INIT,
	COLCLIP_RESOLVE,
	RTA_CORRECTION,
	RTA_DECORRECTION,
	TRANSPARENCY_FILTER,
	DEPTH32_TO_16_BITS,
	DEPTH32_TO_32_BITS,
	DEPTH32_TO_RGBA8,
	DEPTH32_TO_RGB8,
	DEPTH16_TO_RGB5A1,
	RGBA8_TO_DEPTH32,
	RGBA8_TO_DEPTH24,
	RGBA8_TO_DEPTH16,
	RGB5A1_TO_DEPTH16,
	DEPTH32_TO_DEPTH24,
	DOWNSAMPLE_COPY,
	RGBA_TO_8I,
	RGB5A1_TO_8I,
	CLUT_4,
	CLUT_8,
	YUV,
	Count,
	// Marks a pair of formats for which no conversion exists.
	None = 255,
};

// The shader's entry point; "ShaderConvertUnknownShader" for a value without a shader.
const char* GetShaderConvertName(ShaderConvert value);
// The upper-case name used in pipeline names and macros; empty for a value without a shader.
const char* GetShaderConvertMacroName(ShaderConvert value);

// The display (TV) shaders of the present pipelines.
enum class DisplayShader : uint8_t
{
	COPY = 0,
	SCANLINE,
	DIAGONAL_FILTER,
	TRIANGULAR_FILTER,
	COMPLEX_FILTER,
	LOTTES_FILTER,
	SUPERSAMPLE_4xRGSS,
	SUPERSAMPLE_AUTO,
	Count,
};

// The shader's entry point; "DisplayShaderUnknownShader" above the last one.
const char* GetDisplayShaderName(DisplayShader value);

// The 32-bit request every stretch carries: bits 0-7 the conversion shader (255: none), bits 8-15
// the colour write mask (1 red, 2 green, 4 blue, 8 alpha), bit 16 a real depth-stencil destination,
// bit 17 the filtered variant of the colour-to-depth shaders.
namespace GSConvert
{
	inline constexpr uint32_t DEPTH_TARGET_BIT = 1u << 16;
	inline constexpr uint32_t FILTERED_BIT = 1u << 17;

	constexpr uint32_t Make(ShaderConvert shader, uint32_t mask = 0xF, bool depth_target = false, bool filtered = false)
	{
		return static_cast<uint32_t>(shader) | ((mask & 0xFFu) << 8) | (depth_target ? DEPTH_TARGET_BIT : 0u) |
			   (filtered ? FILTERED_BIT : 0u);
	}
	constexpr ShaderConvert Shader(uint32_t word) { return static_cast<ShaderConvert>(word & 0xFFu); }
	constexpr uint32_t Mask(uint32_t word) { return (word >> 8) & 0xFFu; }
	constexpr bool IsDepthTarget(uint32_t word) { return (word & DEPTH_TARGET_BIT) != 0; }
	constexpr bool IsFiltered(uint32_t word) { return (word & FILTERED_BIT) != 0; }
} // namespace GSConvert

// Gives a texture back to the pool of g_render_device (or destroys it when there is no device):
// the deleter of owning texture pointers.
struct RecycleTextureToDevice
{
	void operator()(GSTexture* tex) const;
};
// A texture from the pool, owned by the holder: it goes back to the pool when the pointer lets go.
using GSTexturePtr = std::unique_ptr<GSTexture, RecycleTextureToDevice>;

// One dynamic texture of the on-screen UI layer as it hands it to the device each frame.
struct GSImGuiTexture
{
	enum class Status : uint8_t
	{
		OK = 0,
		Destroyed = 1,
		WantCreate = 2,
		WantUpdates = 3,
		WantDestroy = 4,
	};

	Status status = Status::Destroyed;
	void* tex_id = nullptr; // the device texture's native handle while it exists
	GSTexturePtr texture; // owned by the record while it exists
	int width = 0;
	int height = 0;
	int bytes_per_pixel = 4;
	const uint8_t* pixels = nullptr; // width x height pixels, rows packed
	GSRect update_rect; // left, top, right, bottom of the pixels to upload for WantUpdates
};

struct ImDrawData;

class alignas(32) GSDevice
{
public:
	enum class PresentResult : uint8_t
	{
		OK = 0, // the frame was begun on the next swap-chain image
		FrameSkipped = 1, // nothing may be drawn this frame
		DeviceLost = 2,
	};

	// Capability flags that the back end fills in Create.
	struct FeatureSupport
	{
		bool point_sampler_quirk : 1 = false;
		bool vs_expand : 1 = false;
		bool primitive_id : 1 = false;
		bool texture_barrier : 1 = false;
		bool framebuffer_copy : 1 = false;
		bool provoking_vertex_last : 1 = false;
		bool point_expand : 1 = false;
		bool line_expand : 1 = false;

		bool prefer_new_textures : 1 = false;
		bool dxt_textures : 1 = false;
		bool bptc_textures : 1 = false;
		bool framebuffer_fetch : 1 = false;
		bool stencil_buffer : 1 = false;
		bool cas_sharpening : 1 = false;
		bool test_and_sample_depth : 1 = false;
		bool depth_feedback : 1 = false;

		bool line_aa : 1 = false;
		bool rov : 1 = false;

		uint32_t max_texture_size = 0;
	};

	// One entry of DrawMultiStretchRects.
	struct MultiStretchRect
	{
		GSRectF src_rect; // normalised
		GSRectF dst_rect; // pixels
		GSTexture* src = nullptr;
		bool linear = false;
		uint8_t wmask = 0xF; // low four bits used
	};

	struct PipelineStats
	{
		uint64_t vertex_invocations = 0;
		uint64_t fragment_invocations = 0;
	};

	// Start and count of the vertices or indices last uploaded to the back end's stream buffers.
	struct StreamRange
	{
		uint32_t start = 0;
		uint32_t count = 0;
	};

	// Pool size from which Recycle destroys old textures, and the ages (frames unused) at which
	// AgePool destroys plain textures and targets.
	static constexpr uint32_t POOL_SOFT_LIMIT = 300;
	static constexpr uint32_t POOL_TEXTURE_MAX_AGE = 10;
	static constexpr uint32_t POOL_TARGET_MAX_AGE = 20;

	// Sprite expansion: six indices for each quad whose first vertex is below 0x10000.
	static constexpr uint32_t EXPAND_BUFFER_QUADS = 16383;
	static constexpr uint32_t EXPAND_BUFFER_INDICES = EXPAND_BUFFER_QUADS * 6;
	static constexpr uint32_t EXPAND_BUFFER_SIZE = EXPAND_BUFFER_INDICES * sizeof(uint16_t);

	static constexpr uint32_t NUM_CAS_CONSTANTS = 12;
	using CASConstants = std::array<uint32_t, NUM_CAS_CONSTANTS>;

	// The sharpening constants for a source rectangle scaled to the output size: scale and bias,
	// the peak weight (as float and half float), the source offset.
	static CASConstants MakeCASConstants(const GSRect& src_rect, int out_width, int out_height, int sharpness);
	static uint16_t FloatToHalf(float value);

	GSDevice();
	virtual ~GSDevice();

	GSDevice(const GSDevice&) = delete;
	GSDevice& operator=(const GSDevice&) = delete;

	// --- Operations every back end supplies (in this order) -------------------------------------

	// A new texture straight from the back end (not from the pool); null on failure.
	virtual std::unique_ptr<GSTexture> CreateSurface(GSTexture::Type type, int width, int height, int levels,
		GSTexture::Format format) = 0;
	virtual void DoMerge(const std::array<GSTexture*, 3>& sTex, const std::array<GSRectF, 3>& sRect, GSTexture* dTex,
		const std::array<GSRectF, 3>& dRect, uint64_t PMODE, uint64_t EXTBUF, uint32_t bg_color, bool linear) = 0;
	virtual void DoInterlace(GSTexture* sTex, const GSRectF& sRect, GSTexture* dTex, const GSRectF& dRect, int shader,
		bool linear, const std::array<float, 4>& constants) = 0;
	virtual void DoFXAA(GSTexture* sTex, GSTexture* dTex) = 0;
	virtual void DoShadeBoost(GSTexture* sTex, GSTexture* dTex, const std::array<float, 4>& params) = 0;
	virtual bool DoCAS(GSTexture* sTex, GSTexture* dTex, bool sharpen_only, const CASConstants& constants) = 0;
	// 0: nothing done, 1: FSR used, 2: DLSS used.
	virtual int DoQelUpscale(GSTexture* sTex, const GSRect& sRect, GSTexture* dTex, int mode, float sharpness);
	// Draws into the swap-chain image.
	virtual void DoStretchRect(GSTexture* sTex, const GSRectF& sRect, const GSRectF& dRect, DisplayShader shader,
		bool linear);
	// dTex null: the swap-chain image. `convert` is the convert word (GSConvert).
	virtual void StretchRect(GSTexture* sTex, const GSRectF& sRect, GSTexture* dTex, const GSRectF& dRect,
		uint32_t convert, bool linear) = 0;
	// (the destructor takes the next slot)
	virtual void CopyToFloatTarget(GSTexture* sTex, const GSRect& rect);
	// Starts the device; on failure the reason (also shown to the user through the host) is in `error`.
	virtual bool Create(GSVSyncMode vsync_mode, bool allow_present_throttle, Error* error);
	virtual void Destroy();
	virtual RenderAPI GetRenderAPI() const = 0;
	virtual bool HasSurface() const = 0;
	virtual void DestroySurface() = 0;
	virtual bool UpdateWindow() = 0;
	virtual void ResizeWindow(int new_window_width, int new_window_height, float new_window_scale) = 0;
	virtual bool SupportsExclusiveFullscreen() const = 0;
	virtual PresentResult BeginPresent(bool frame_skip) = 0;
	virtual void EndPresent() = 0;
	virtual void SetVSyncMode(GSVSyncMode mode, bool allow_present_throttle) = 0;
	virtual std::string GetDriverInfo() const = 0;
	// False when timing was asked for and is unavailable.
	virtual bool SetGPUTimingEnabled(bool enabled) = 0;
	// Milliseconds since the last call.
	virtual float GetAndResetAccumulatedGPUTime() = 0;
	virtual bool SetPipelineStatsEnabled(bool enabled) = 0;
	virtual PipelineStats GetAndResetPipelineStats() = 0;
	virtual void PushDebugGroup(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
	virtual void PopDebugGroup() = 0;
	virtual void InsertDebugMessage(int category, const char* format, ...) __attribute__((format(printf, 3, 4))) = 0;
	virtual std::unique_ptr<GSDownloadTexture> CreateDownloadTexture(uint32_t width, uint32_t height,
		GSTexture::Format format) = 0;
	virtual void CopyRect(GSTexture* sTex, GSTexture* dTex, const GSRect& r, uint32_t destX, uint32_t destY) = 0;
	virtual void PresentRect(GSTexture* sTex, const GSRectF& sRect, GSTexture* dTex, const GSRectF& dRect,
		DisplayShader shader, float shader_time, bool linear) = 0;
	// `convert` is a convert word; its mask and filter bits are chosen per entry.
	virtual void DrawMultiStretchRects(const MultiStretchRect* rects, uint32_t num_rects, GSTexture* dTex,
		uint32_t convert);
	virtual void UpdateCLUTTexture(GSTexture* sTex, float sScale, uint32_t offsetX, uint32_t offsetY, GSTexture* dTex,
		uint32_t dOffset, uint32_t dSize) = 0;
	virtual void ConvertToIndexedTexture(GSTexture* sTex, float sScale, uint32_t offsetX, uint32_t offsetY,
		uint32_t SBW, uint32_t SPSM, GSTexture* dTex, uint32_t DBW, uint32_t DPSM) = 0;
	virtual void FilteredDownsampleTexture(GSTexture* sTex, GSTexture* dTex, uint32_t downsample_factor,
		const std::array<int32_t, 2>& clamp_min, const GSRectF& dRect) = 0;
	virtual void RenderHW(GSHWDrawConfig& config) = 0;
	virtual void ClearSamplerCache() = 0;

	// --- Texture pool ---------------------------------------------------------------------------

	// The textures handed out below belong to the caller and return to the pool when dropped.
	GSTexturePtr FetchSurface(GSTexture::Type type, int width, int height, int levels, GSTexture::Format format,
		bool clear, bool prefer_reuse);
	GSTexturePtr FetchSurfaceOfSize(GSTexture::Type type, const GSSize& size, int levels, GSTexture::Format format,
		bool clear, bool prefer_reuse)
	{
		return FetchSurface(type, size.width, size.height, levels, format, clear, prefer_reuse);
	}
	// levels below 0: the full chain (at most 7).
	GSTexturePtr CreateTexture(int width, int height, int levels, GSTexture::Format format, bool prefer_reuse = false);
	GSTexturePtr CreateRenderTarget(int width, int height, GSTexture::Format format, bool clear = true,
		bool prefer_reuse = true);
	GSTexturePtr CreateFeedbackRenderTarget(int width, int height, GSTexture::Format format, bool clear = true,
		bool prefer_reuse = true);
	GSTexturePtr CreateDepthStencil(int width, int height, bool clear = true, bool prefer_reuse = true);
	GSTexturePtr CreateDepthStencil(const GSSize& size, bool clear = true, bool prefer_reuse = true)
	{
		return CreateDepthStencil(size.width, size.height, clear, prefer_reuse);
	}
	GSTexture::Type GetDepthStencilTextureType() const;
	GSTexturePtr CreateTextureLike(const GSTexture* tex, bool clear = true, bool prefer_reuse = true);
	GSTexturePtr CreateTextureLikeWithSize(const GSTexture* tex, int width, int height, bool clear = true,
		bool prefer_reuse = true);
	GSTexturePtr CreateTextureLikeWithSize(const GSTexture* tex, const GSSize& size, bool clear = true,
		bool prefer_reuse = true)
	{
		return CreateTextureLikeWithSize(tex, size.width, size.height, clear, prefer_reuse);
	}

	// Gives a texture back to the pool (the deleter of GSTexturePtr ends here); null is ignored.
	void Recycle(GSTexture* tex);
	// End of a presented frame: advances the frame number and destroys textures unused for too long.
	void AgePool();
	// Destroys every pooled texture.
	void PurgePool();

	uint64_t GetPoolMemoryUsage() const { return m_pool_memory_usage; }
	// The bytes a pooled texture counts for.
	static uint64_t GetPoolTextureMemory(const GSTexture* tex);

	// --- Lazy clears and copies -----------------------------------------------------------------

	void ClearRenderTarget(GSTexture* tex, uint32_t color);
	void ClearDepth(GSTexture* tex, float depth);
	void InvalidateRenderTarget(GSTexture* tex);
	// For a copy out of a Cleared source: true when the destination needs no copy.
	static bool ProcessClearsForCopy(GSTexture* sTex, GSTexture* dTex, bool full_copy);

	// --- Stretch conveniences, all ending in StretchRect ---------------------------------------

	void StretchRectRegion(GSTexture* sTex, const GSRectF& sRect, GSTexture* dTex, const GSRectF& dRect,
		uint32_t convert, bool linear);
	void StretchRectFullSource(GSTexture* sTex, GSTexture* dTex, const GSRectF& dRect, uint32_t convert, bool linear);
	void ConvertStretchRect(GSTexture* sTex, const GSRectF& sRect, GSTexture* dTex, const GSRectF& dRect, bool linear,
		int src_bit_depth, int conversion_bit_depth);
	void ConvertStretchRectFullSource(GSTexture* sTex, GSTexture* dTex, const GSRectF& dRect, bool linear,
		int src_bit_depth, int conversion_bit_depth);
	void ConvertStretchRectFull(GSTexture* sTex, GSTexture* dTex, bool linear, int src_bit_depth,
		int conversion_bit_depth);
	void ConvertStretchRectMasked(GSTexture* sTex, const GSRectF& sRect, GSTexture* dTex, const GSRectF& dRect,
		bool red, bool green, bool blue, bool alpha, int src_bit_depth, int conversion_bit_depth);

	// The convert words these choose (exposed for the back ends and tests).
	static uint32_t GetSimpleConvert(GSTexture::Format src, GSTexture::Format dst);
	static uint32_t GetConvertStretchRectConvert(GSTexture::Format src, GSTexture::Format dst, int src_bit_depth,
		int conversion_bit_depth, bool masked, uint32_t color_mask);

	GSTexture* GetFloatCopyTarget() const { return m_float_copy_target.get(); }
	void RecycleFloatCopyTarget();

	// --- Window and presentation ----------------------------------------------------------------

	// Takes the render window from the host into m_window_info.
	bool AcquireWindow();
	// True when this frame's present should be skipped to keep FIFO presentation at the refresh rate.
	bool ShouldSkipPresentingFrame();
	// Sleeps until one refresh interval after the last present.
	void ThrottlePresentation();
	bool IsOpenGLAPI() const { return GetRenderAPI() == RenderAPI::OpenGL; }

	// The "FullscreenMode" option: true with its values, false with zeros when unset or malformed.
	bool GetRequestedFullscreenMode(uint32_t* width, uint32_t* height, float* refresh_rate) const;
	// Parses "<width> x <height> @ <refresh> Hz"; false with zeros when malformed.
	static bool ParseFullscreenMode(std::string_view mode, uint32_t* width, uint32_t* height, float* refresh_rate);
	static std::string GetFullscreenModeString(uint32_t width, uint32_t height, float refresh_rate);

	const WindowInfo& GetWindowInfo() const { return m_window_info; }
	int GetWindowWidth() const { return static_cast<int>(m_window_info.surface_width); }
	int GetWindowHeight() const { return static_cast<int>(m_window_info.surface_height); }
	GSVSyncMode GetVSyncMode() const { return m_vsync_mode; }
	bool IsPresentThrottleAllowed() const { return m_allow_present_throttle; }

	// --- Options --------------------------------------------------------------------------------

	// The GS options the device follows: the GS thread's own copy, never the configuration the CPU
	// thread edits. The device keeps a reference, so the owner keeps them alive (and edits them only
	// on the GS thread) while the device exists; handed over before Create and again whenever the
	// owner's copy is replaced. Until then the device follows the defaults.
	void SetOptions(const GSOptions& options) { m_options = &options; }
	const GSOptions& GetOptions() const { return *m_options; }
	// The options of a device that was handed none.
	static const GSOptions& GetDefaultOptions();

	// --- Host -----------------------------------------------------------------------------------

	// The program around the device: errors, on-screen messages, the window and the folders. Handed
	// over before Create and kept for the device's life; until then the device uses the default host.
	void SetHost(GSDeviceHost& host) { m_host = &host; }
	GSDeviceHost& GetHost() const { return *m_host; }

	// --- Shared utilities -----------------------------------------------------------------------

	// Writes EXPAND_BUFFER_INDICES 16-bit indices that draw every quad as two triangles.
	static void GenerateExpansionIndexBuffer(void* buffer);
	// The area of a render target that a draw must copy before sampling it.
	static GSRect GetRTCopyArea(const GSRect& texture_rect, const GSRect& draw_area);
	static int GetMipmapLevelsForSize(int width, int height);
	// A file below the resources folder `resources`, e.g. "shaders/vulkan/tfx.glsl"; nothing when
	// unreadable. A line `#include "file"` naming a file of the same folder is replaced by that file's
	// text (includes of other folders stay for the caller to complete).
	static std::optional<std::string> ReadShaderSource(std::string_view resources, std::string_view name);
	// The same below the host's resources folder.
	std::optional<std::string> ReadShaderSource(std::string_view name) const;
	// The same; a file that cannot be read is reported to the user ("Failed to read <name>.").
	std::optional<std::string> ReadShaderOrReport(std::string_view name);
	// The sharpening compute source with shaders/common/ffx_a.h and ffx_cas.h inlined at their
	// include lines; false (text left alone) when either header cannot be read.
	bool GetCASShaderSource(std::string* text) const;

	// Creates, uploads and destroys the UI layer's textures as their records ask.
	void UpdateImGuiTextures(std::span<GSImGuiTexture* const> textures);
	// Gives back every UI texture still held; the UI layer calls it when it shuts down.
	void ReleaseImGuiTextures(std::span<GSImGuiTexture* const> textures);
	// Ends the open ImGui frame and returns its draw data for the back end to draw, or null when
	// there is no context or nothing to draw. The font atlas's texture is made (again) first when
	// the atlas has no identifier or one of another device.
	ImDrawData* PrepareImGuiDrawData();

	// Forgets the current display image and destroys the display textures.
	void ReleaseDisplayTextures();

	// --- Display steps of the frame end (GSDeviceDisplay.cpp) -------------------------------------

	// Merges the two read circuits and the feedback circuit (each may be null) over the background
	// colour (alpha in the top byte) into a target of `fs` and makes it the current display texture.
	void Merge(const std::array<GSTexture*, 3>& sTex, const std::array<GSRectF, 3>& sRect,
		const std::array<GSRectF, 3>& dRect, const GSSize& fs, uint64_t PMODE, uint64_t EXTBUF, uint32_t color,
		bool linear);
	// Deinterlaces the current display texture: shader 0 weave, 1 bob, 2 blend, 3 adaptive.
	void Interlace(const GSSize& ds, int field, int mode, float yoffset);
	// Makes `tex` a render target of the given size from the pool (of the old texture's type and
	// format; a colour render target when there is none). A texture that already has the size is kept
	// (Invalidated unless its contents are preserved). Otherwise the new one starts cleared, or, when
	// contents are preserved, receives the old one stretched at its old size; the old one then goes
	// back to the pool (`recycle`) or is destroyed. False (logged) when no texture can be had.
	bool ResizeRenderTarget(std::unique_ptr<GSTexture>& tex, int width, int height, bool preserve_contents,
		bool recycle);
	void ShadeBoost(const std::array<float, 4>& params);
	void FXAA();
	// Resizes the current display texture to the window size.
	void ResizeDisplayTarget(int width, int height);
	// Contrast-adaptive sharpening of `tex`. On success `tex` becomes the sharpened texture, `src_rect`
	// its whole area and `src_uv` (0, 0, 1, 1); false when it could not run.
	bool CAS(GSTexture*& tex, GSRect& src_rect, GSRectF& src_uv, const GSRectF& draw_rect, bool sharpen_only);
	// The upscaler step of the present (`sharpness` is the setting, 0-255): when the destination is
	// larger than the source rectangle both ways, `tex` is upscaled to the destination's size and,
	// when that worked, replaced with the result, `src_rect` and `src_uv` with its whole area.
	void ApplyQelUpscaler(GSTexture*& tex, GSRect& src_rect, GSRectF& src_uv, const GSRectF& draw_rect, int mode,
		float sharpness, GSTexture* depth);
	// The next upscaler outcome is logged even when it is the one logged last (the log line only
	// appears when the outcome changes, across devices of the process).
	static void ForgetUpscalerOutcome();
	// The history texture of the adaptive deinterlacer, or null.
	GSTexture* GetDeinterlaceHistory() const { return m_deinterlace_mad_texture.get(); }

	const std::string& GetName() const { return m_adapter_name; }
	const FeatureSupport& Features() const { return m_features; }
	uint32_t GetMaxTextureSize() const { return m_features.max_texture_size; }
	uint32_t GetFrameNumber() const { return m_frame; }
	GSTexture* GetCurrent() const { return m_current_texture; }
	GSTexture* GetColorClipTexture() const { return m_colclip_texture.get(); }
	// Takes over the colour-clip texture; the one held before goes back to the pool.
	void SetColorClipTexture(GSTexturePtr tex);

protected:
	// Shows an error through the host and keeps it as the reason of a failing Create (unless an
	// earlier reason was kept).
	void ReportError(std::string_view title, std::string_view message);
	// Keeps `reason` as the reason of a failing Create, unless one was kept before: the first failure
	// is the cause, the later ones its consequences.
	void SetFailureReason(std::string_view reason);
	// For the failure paths of Create: hands the reason kept first (or, when none was, a pointer to
	// the log) to `error` and returns false.
	bool CreateFailed(Error* error);

	// The period of one refresh in ticks.
	uint64_t GetPresentPeriodTicks() const;
	GSTexture* FetchFromPool(FastList<GSTexture*>& pool, GSTexture::Type type, int width, int height, int levels,
		GSTexture::Format format, bool prefer_reuse);
	// Makes a display texture `tex` a target of the given size: kept (Invalidated) at that size, else
	// replaced by a cleared one from the pool of the old one's type and format (a colour render
	// target when there is none), the old one destroyed. False (logged) when none can be had.
	bool ResizeTexture(std::unique_ptr<GSTexture>& tex, int width, int height);
	void DestroyImGuiTexture(GSImGuiTexture& record);
	GSImGuiTexture m_imgui_font; // the ImGui font atlas on this device
	void UploadImGuiTexture(GSImGuiTexture& record, int x, int y, int w, int h);

	std::string m_adapter_name = "Unknown";
	FeatureSupport m_features;
	StreamRange m_vertex;
	StreamRange m_index;
	uint32_t m_frame = 0;
	std::array<FastList<GSTexture*>, 2> m_pool; // plain textures, then everything with a type bit
	uint64_t m_pool_memory_usage = 0;
	WindowInfo m_window_info;
	GSVSyncMode m_vsync_mode = GSVSyncMode::Disabled;
	bool m_allow_present_throttle = false;
	uint64_t m_last_present_time = 0;

	std::unique_ptr<GSTexture> m_merge_texture;
	std::unique_ptr<GSTexture> m_deinterlace_texture;
	std::unique_ptr<GSTexture> m_deinterlace_blend_texture;
	std::unique_ptr<GSTexture> m_deinterlace_mad_texture;
	std::unique_ptr<GSTexture> m_post_texture;
	std::unique_ptr<GSTexture> m_resize_texture; // the display texture grown for the window
	GSTexture* m_current_texture = nullptr; // one of the display textures, not owned
	std::unique_ptr<GSTexture> m_cas_texture;
	std::unique_ptr<GSTexture> m_upscale_texture;
	GSTexture* m_upscale_depth = nullptr; // the depth the last upscaler step was handed; not owned, may be null
	GSTexturePtr m_colclip_texture; // lives between hardware draws
	GSTexturePtr m_float_copy_target;

	const GSOptions* m_options = &GetDefaultOptions(); // not owned
	GSDeviceHost* m_host = &GSDeviceHost::GetDefault(); // not owned
	std::string m_reported_error; // the first reason of a failing Create
};

static_assert(sizeof(GSDevice::FeatureSupport) == 8, "three bytes of flags, then the maximum texture size");

// The one device of the process; set and cleared by the GS thread.
inline GSDevice* g_render_device = nullptr;
