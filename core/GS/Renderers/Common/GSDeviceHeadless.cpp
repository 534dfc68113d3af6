// The headless device: every operation succeeds without drawing anything.

#include "core/GS/Renderers/Common/GSDeviceHeadless.h"

#include <algorithm>

namespace
{
	class GSTextureHeadless final : public GSTexture
	{
	public:
		GSTextureHeadless(Type type, int width, int height, int levels, Format format)
		{
			m_size = GSSize{width, height};
			m_mipmap_levels = levels;
			m_type = type;
			m_format = format;
		}

		void* GetNativeHandle() const override { return const_cast<GSTextureHeadless*>(this); }
		// Uploads are accepted and dropped; nothing can be read back.
		bool Update(const GSRect& rect, const void* data, int pitch, int level) override { return true; }
		bool Map(void** data, int* pitch, const GSRect* rect, int level) override { return false; }
		void Unmap() override {}
		void GenerateMipmap() override {}
	};

	class GSDownloadTextureHeadless final : public GSDownloadTexture
	{
	public:
		GSDownloadTextureHeadless(uint32_t width, uint32_t height, GSTexture::Format format)
			: GSDownloadTexture(width, height, format)
		{
		}

		void CopyFromTexture(const GSRect& drc, GSTexture* stex, const GSRect& src, uint32_t src_level,
			bool use_transfer_pitch) override
		{
		}
		bool Map(const GSRect& read_rc) override { return false; }
		void Unmap() override {}
		void Flush() override {}
	};
} // namespace

GSDeviceHeadless::GSDeviceHeadless()
{
	m_adapter_name = "Headless";
	m_features.max_texture_size = 8192;
}

GSDeviceHeadless::~GSDeviceHeadless() = default;

GSTexture* GSDeviceHeadless::CreateSurface(GSTexture::Type type, int width, int height, int levels,
	GSTexture::Format format)
{
	return new GSTextureHeadless(type, width, height, levels, format);
}

void GSDeviceHeadless::DoMerge(const std::array<GSTexture*, 3>& sTex, const std::array<GSRectF, 3>& sRect,
	GSTexture* dTex, const std::array<GSRectF, 3>& dRect, uint64_t PMODE, uint64_t EXTBUF, uint32_t bg_color,
	bool linear)
{
}

void GSDeviceHeadless::DoInterlace(GSTexture* sTex, const GSRectF& sRect, GSTexture* dTex, const GSRectF& dRect,
	int shader, bool linear, const std::array<float, 4>& constants)
{
}

void GSDeviceHeadless::DoFXAA(GSTexture* sTex, GSTexture* dTex)
{
}

void GSDeviceHeadless::DoShadeBoost(GSTexture* sTex, GSTexture* dTex, const std::array<float, 4>& params)
{
}

bool GSDeviceHeadless::DoCAS(GSTexture* sTex, GSTexture* dTex, bool sharpen_only, const CASConstants& constants)
{
	return false;
}

void GSDeviceHeadless::StretchRect(GSTexture* sTex, const GSRectF& sRect, GSTexture* dTex, const GSRectF& dRect,
	uint32_t convert, bool linear)
{
}

bool GSDeviceHeadless::Create(GSVSyncMode vsync_mode, bool allow_present_throttle)
{
	if (!GSDevice::Create(vsync_mode, allow_present_throttle))
		return false;
	return AcquireWindow();
}

RenderAPI GSDeviceHeadless::GetRenderAPI() const
{
	return RenderAPI::None;
}

bool GSDeviceHeadless::HasSurface() const
{
	return false;
}

void GSDeviceHeadless::DestroySurface()
{
}

bool GSDeviceHeadless::UpdateWindow()
{
	return AcquireWindow();
}

void GSDeviceHeadless::ResizeWindow(int new_window_width, int new_window_height, float new_window_scale)
{
	m_window_info.surface_width = static_cast<uint32_t>(std::max(new_window_width, 0));
	m_window_info.surface_height = static_cast<uint32_t>(std::max(new_window_height, 0));
	m_window_info.surface_scale = new_window_scale;
}

bool GSDeviceHeadless::SupportsExclusiveFullscreen() const
{
	return false;
}

GSDevice::PresentResult GSDeviceHeadless::BeginPresent(bool frame_skip)
{
	// There is no swap chain to draw to.
	return PresentResult::FrameSkipped;
}

void GSDeviceHeadless::EndPresent()
{
}

void GSDeviceHeadless::SetVSyncMode(GSVSyncMode mode, bool allow_present_throttle)
{
	m_vsync_mode = mode;
	m_allow_present_throttle = allow_present_throttle;
}

std::string GSDeviceHeadless::GetDriverInfo() const
{
	return "Headless device (no GPU)";
}

bool GSDeviceHeadless::SetGPUTimingEnabled(bool enabled)
{
	return false;
}

float GSDeviceHeadless::GetAndResetAccumulatedGPUTime()
{
	return 0.0f;
}

bool GSDeviceHeadless::SetPipelineStatsEnabled(bool enabled)
{
	return false;
}

GSDevice::PipelineStats GSDeviceHeadless::GetAndResetPipelineStats()
{
	return {};
}

void GSDeviceHeadless::PushDebugGroup(const char* format, ...)
{
}

void GSDeviceHeadless::PopDebugGroup()
{
}

void GSDeviceHeadless::InsertDebugMessage(int category, const char* format, ...)
{
}

std::unique_ptr<GSDownloadTexture> GSDeviceHeadless::CreateDownloadTexture(uint32_t width, uint32_t height,
	GSTexture::Format format)
{
	return std::make_unique<GSDownloadTextureHeadless>(width, height, format);
}

void GSDeviceHeadless::CopyRect(GSTexture* sTex, GSTexture* dTex, const GSRect& r, uint32_t destX, uint32_t destY)
{
}

void GSDeviceHeadless::PresentRect(GSTexture* sTex, const GSRectF& sRect, GSTexture* dTex, const GSRectF& dRect,
	DisplayShader shader, float shader_time, bool linear)
{
}

void GSDeviceHeadless::UpdateCLUTTexture(GSTexture* sTex, float sScale, uint32_t offsetX, uint32_t offsetY,
	GSTexture* dTex, uint32_t dOffset, uint32_t dSize)
{
}

void GSDeviceHeadless::ConvertToIndexedTexture(GSTexture* sTex, float sScale, uint32_t offsetX, uint32_t offsetY,
	uint32_t SBW, uint32_t SPSM, GSTexture* dTex, uint32_t DBW, uint32_t DPSM)
{
}

void GSDeviceHeadless::FilteredDownsampleTexture(GSTexture* sTex, GSTexture* dTex, uint32_t downsample_factor,
	const std::array<int32_t, 2>& clamp_min, const GSRectF& dRect)
{
}

void GSDeviceHeadless::RenderHW(GSHWDrawConfig& config)
{
}

void GSDeviceHeadless::ClearSamplerCache()
{
}
