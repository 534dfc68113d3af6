// GSDeviceHeadless: the device a renderer type opens when no GPU device is found (no Vulkan adapter
// and no display for OpenGL) or its back end is not built in this tree. It is a CPU device: its textures keep their pixels in host memory, and copies, stretches (nearest and
// bilinear, with the conversion shaders the display and screenshot paths use), the display merge,
// deinterlacing and shade boost are done with plain loops on the GS thread, so frames can be read
// back and written to files. It takes the host's window but presents nothing to it, reports no
// render API, and leaves the hardware-renderer passes (draws, CLUT and index conversion,
// downsampling), FXAA and sharpening undone.
#pragma once

#include "core/GS/Renderers/Common/GSDevice.h"

class GSDeviceHeadless final : public GSDevice
{
public:
	GSDeviceHeadless();
	~GSDeviceHeadless() override;

	std::unique_ptr<GSTexture> CreateSurface(GSTexture::Type type, int width, int height, int levels,
		GSTexture::Format format) override;
	void DoMerge(const std::array<GSTexture*, 3>& sTex, const std::array<GSRectF, 3>& sRect, GSTexture* dTex,
		const std::array<GSRectF, 3>& dRect, uint64_t PMODE, uint64_t EXTBUF, uint32_t bg_color, bool linear) override;
	void DoInterlace(GSTexture* sTex, const GSRectF& sRect, GSTexture* dTex, const GSRectF& dRect, int shader,
		bool linear, const std::array<float, 4>& constants) override;
	void DoFXAA(GSTexture* sTex, GSTexture* dTex) override;
	void DoShadeBoost(GSTexture* sTex, GSTexture* dTex, const std::array<float, 4>& params) override;
	bool DoCAS(GSTexture* sTex, GSTexture* dTex, bool sharpen_only, const CASConstants& constants) override;
	void StretchRect(GSTexture* sTex, const GSRectF& sRect, GSTexture* dTex, const GSRectF& dRect, uint32_t convert,
		bool linear) override;

	// Takes the host's window; false when the host has none to give.
	bool Create(GSVSyncMode vsync_mode, bool allow_present_throttle, Error* error) override;
	RenderAPI GetRenderAPI() const override;
	bool HasSurface() const override;
	void DestroySurface() override;
	bool UpdateWindow() override;
	void ResizeWindow(int new_window_width, int new_window_height, float new_window_scale) override;
	bool SupportsExclusiveFullscreen() const override;
	PresentResult BeginPresent(bool frame_skip) override;
	void EndPresent() override;
	void SetVSyncMode(GSVSyncMode mode, bool allow_present_throttle) override;
	std::string GetDriverInfo() const override;
	bool SetGPUTimingEnabled(bool enabled) override;
	float GetAndResetAccumulatedGPUTime() override;
	bool SetPipelineStatsEnabled(bool enabled) override;
	PipelineStats GetAndResetPipelineStats() override;
	void PushDebugGroup(const char* format, ...) override __attribute__((format(printf, 2, 3)));
	void PopDebugGroup() override;
	void InsertDebugMessage(int category, const char* format, ...) override __attribute__((format(printf, 3, 4)));
	std::unique_ptr<GSDownloadTexture> CreateDownloadTexture(uint32_t width, uint32_t height,
		GSTexture::Format format) override;
	void CopyRect(GSTexture* sTex, GSTexture* dTex, const GSRect& r, uint32_t destX, uint32_t destY) override;
	void PresentRect(GSTexture* sTex, const GSRectF& sRect, GSTexture* dTex, const GSRectF& dRect,
		DisplayShader shader, float shader_time, bool linear) override;
	void UpdateCLUTTexture(GSTexture* sTex, float sScale, uint32_t offsetX, uint32_t offsetY, GSTexture* dTex,
		uint32_t dOffset, uint32_t dSize) override;
	void ConvertToIndexedTexture(GSTexture* sTex, float sScale, uint32_t offsetX, uint32_t offsetY, uint32_t SBW,
		uint32_t SPSM, GSTexture* dTex, uint32_t DBW, uint32_t DPSM) override;
	void FilteredDownsampleTexture(GSTexture* sTex, GSTexture* dTex, uint32_t downsample_factor,
		const std::array<int32_t, 2>& clamp_min, const GSRectF& dRect) override;
	void RenderHW(GSHWDrawConfig& config) override;
	void ClearSamplerCache() override;

private:
	// Conversion shaders this device cannot run, each reported once.
	std::array<bool, 256> m_unsupported_convert_reported = {};
};
