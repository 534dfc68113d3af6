// A recording GPU device for tests: textures live in host memory, every device operation is
// recorded by name (stretches with their arguments), and creation, read-back and mapping can be
// made to fail. Renderer tests include it from here.
#pragma once

#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSHWDrawConfig.h"
#include "tests/support/TestDeviceHost.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

// Surfaces made by CreateSurface enter the device's m_textures set and leave it when destroyed, so
// the set shows how many exist and lets the device free leftovers. Bytes enter a texture through
// Update or Map, pass between textures by a whole-texture StretchRect, and reach a download buffer
// by CopyFromTexture; calls such as DoMerge, CopyRect and RenderHW are logged without drawing.
// Tests set the failure switches before a call and read the counters and call lists after it.
// GSTestDeviceScope publishes the device as g_render_device and has to end before that device
// does.
class GSTestDevice;

// A texture whose level 0 is a byte array with rows CalcUploadPitch(width) bytes apart.
class GSTestTexture final : public GSTexture
{
public:
	using Registry = std::unordered_set<GSTestTexture*>;

	// `registry` (may be null) holds the texture for as long as it exists.
	GSTestTexture(Type type, int width, int height, int levels, Format format, Registry* registry)
		: m_registry(registry)
	{
		m_size = GSSize{width, height};
		m_mipmap_levels = levels;
		m_type = type;
		m_format = format;
		m_pitch = CalcUploadPitch(static_cast<uint32_t>(width));
		m_pixels.resize(CalcUploadSize(static_cast<uint32_t>(height), m_pitch));
		// The set holds a bare pointer and owns nothing, so it has to outlive the texture, whose
		// destructor uses it again.
		if (m_registry)
			m_registry->insert(this);
	}

	~GSTestTexture() override
	{
		if (m_registry)
			m_registry->erase(this);
	}

	void* GetNativeHandle() const override { return const_cast<GSTestTexture*>(this); }

	// Copies rows from `data`, which are `pitch` bytes apart, into level 0. The call is counted
	// and listed before the checks, so a refused one still shows in update_calls and updates but
	// adds nothing to written_texels.
	bool Update(const GSRect& rect, const void* data, int pitch, int level) override
	{
		update_calls++;
		updates.push_back({rect, level});
		if (level != 0 || IsCompressedFormat() || !Contains(rect))
			return false;
		const size_t bpp = GetCompressedBytesPerBlock();
		const size_t row_bytes = static_cast<size_t>(rect.Width()) * bpp;
		for (int y = 0; y < rect.Height(); y++)
		{
			// Source and destination have separate strides, hence the copy row by row. With 4-byte
			// pixels, a rectangle at left 2, top 1 starts at byte m_pitch + 8 of m_pixels.
			std::memcpy(&m_pixels[static_cast<size_t>(rect.top + y) * m_pitch + rect.left * bpp],
				static_cast<const uint8_t*>(data) + static_cast<size_t>(y) * pitch, row_bytes);
		}
		written_texels += static_cast<uint64_t>(rect.Width()) * rect.Height();
		return true;
	}

	// Hands out a pointer into m_pixels itself, so what the caller writes is in the texture at
	// once and Unmap has nothing to copy. The whole rectangle counts as written, however much of
	// it the caller fills.
	bool Map(void** data, int* pitch, const GSRect* rect, int level) override
	{
		map_calls++;
		const GSRect r = rect ? *rect : GetRect();
		if (fail_map || level != 0 || IsCompressedFormat() || !Contains(r))
			return false;
		*data = &m_pixels[static_cast<size_t>(r.top) * m_pitch + r.left * GetCompressedBytesPerBlock()];
		*pitch = static_cast<int>(m_pitch);
		written_texels += static_cast<uint64_t>(r.Width()) * r.Height();
		return true;
	}

	void Unmap() override { unmap_calls++; }
	void GenerateMipmap() override { generate_mipmap_calls++; }

	std::vector<uint8_t>& Pixels() { return m_pixels; }
	uint32_t Pitch() const { return m_pitch; }

	// Makes Map return false after counting the call; Update is not affected.
	bool fail_map = false;
	int update_calls = 0;
	int map_calls = 0;
	int unmap_calls = 0;
	int generate_mipmap_calls = 0;
	// Texels of level 0 handed over by Update or opened for writing by Map.
	uint64_t written_texels = 0;
	// The rectangle and level of every Update call (of any level).
	struct UpdateCall
	{
		GSRect rect;
		int level;
	};
	std::vector<UpdateCall> updates;

private:
	// Right and bottom are exclusive: an 8 x 8 texture accepts right = 8 and refuses 9. Empty
	// rectangles within the bounds pass, inverted ones do not.
	bool Contains(const GSRect& r) const
	{
		return r.left >= 0 && r.top >= 0 && r.left <= r.right && r.top <= r.bottom && r.right <= GetWidth() &&
			   r.bottom <= GetHeight();
	}

	Registry* m_registry;
	uint32_t m_pitch = 0;
	std::vector<uint8_t> m_pixels;
};

// A read-back buffer whose rows are 32-byte aligned, filled from test textures.
class GSTestDownloadTexture final : public GSDownloadTexture
{
public:
	static constexpr uint32_t PITCH_ALIGNMENT = 32;

	GSTestDownloadTexture(uint32_t width, uint32_t height, GSTexture::Format format, bool fail_map)
		: GSDownloadTexture(width, height, format)
		, m_fail_map(fail_map)
	{
		m_current_pitch = GetTransferPitch(width, PITCH_ALIGNMENT);
		m_buffer.resize(GetBufferSize(width, height, format, PITCH_ALIGNMENT));
	}

	// Copies at once, at the pitch fixed in the constructor, whatever use_transfer_pitch says.
	// Source and destination must have equal dimensions, as nothing is scaled; a refused copy
	// leaves the buffer alone but still counts in `copies` and asks for a flush. The caller keeps
	// drc inside the buffer.
	void CopyFromTexture(const GSRect& drc, GSTexture* stex, const GSRect& src, uint32_t src_level,
		bool use_transfer_pitch) override
	{
		copies++;
		m_needs_flush = true;
		auto* tex = dynamic_cast<GSTestTexture*>(stex);
		if (!tex || src_level != 0 || tex->IsCompressedFormat() || src.Width() != drc.Width() ||
			src.Height() != drc.Height())
		{
			return;
		}
		const size_t bpp = tex->GetCompressedBytesPerBlock();
		const size_t row_bytes = static_cast<size_t>(src.Width()) * bpp;
		for (int y = 0; y < src.Height(); y++)
		{
			std::memcpy(&m_buffer[static_cast<size_t>(drc.top + y) * m_current_pitch + drc.left * bpp],
				&tex->Pixels()[static_cast<size_t>(src.top + y) * tex->Pitch() + src.left * bpp], row_bytes);
		}
	}

	// Exposes the buffer from its first byte, not from read_rc, so a reader adds the offset of its
	// rectangle. On failure m_map_pointer keeps its value.
	bool Map(const GSRect& read_rc) override
	{
		if (m_fail_map)
			return false;
		m_map_pointer = m_buffer.data();
		return true;
	}

	void Unmap() override { m_map_pointer = nullptr; }
	void Flush() override { m_needs_flush = false; }

	int copies = 0;

private:
	bool m_fail_map;
	std::vector<uint8_t> m_buffer;
};

class GSTestDevice : public GSDevice
{
public:
	// The pointers identify textures for comparison and keep none alive; one may have been
	// destroyed by the time a test reads the record.
	struct StretchCall
	{
		GSTexture* src;
		GSRectF src_rect;
		GSTexture* dst;
		GSRectF dst_rect;
		uint32_t convert;
		bool linear;
	};

	struct CopyRectCall
	{
		GSTexture* src;
		GSTexture* dst;
		GSRect rect;
		uint32_t x, y;
	};

	struct MultiStretchCall
	{
		// A copy, because the caller's array need not outlive the call.
		std::vector<MultiStretchRect> rects;
		GSTexture* dst;
		uint32_t convert;
	};

	struct MergeCall
	{
		std::array<GSTexture*, 3> src;
		std::array<GSRectF, 3> src_rect;
		GSTexture* dst;
		std::array<GSRectF, 3> dst_rect;
		uint64_t PMODE;
		uint64_t EXTBUF;
		uint32_t color;
	};

	struct InterlaceCall
	{
		GSRectF dst_rect;
		int shader;
		std::array<float, 4> constants; // field or history index, 1 / height, height, 0.08
	};

	GSTestDevice()
	{
		// Requested sizes are clamped to this limit, so a height of 9000 becomes 8192; tests may
		// lower it through m_features.
		m_features.max_texture_size = 8192;
		SetHost(TestDeviceHost::Get());
	}

	~GSTestDevice() override
	{
		// Pooled textures first, while the registry exists; then whatever a test kept.
		Destroy();
		// Each delete makes the texture's destructor erase its own entry, which ends the loop and
		// is why begin() is fetched anew every time.
		while (!m_textures.empty())
			delete *m_textures.begin();
	}

	// Test textures of this device not yet destroyed.
	int LiveTextures() const { return static_cast<int>(m_textures.size()); }

	// Exposed for tests.
	using GSDevice::m_features;
	using GSDevice::m_frame;
	using GSDevice::m_last_present_time;
	using GSDevice::m_window_info;
	using GSDevice::m_merge_texture;
	using GSDevice::m_post_texture;
	using GSDevice::m_current_texture;
	using GSDevice::m_upscale_texture;

	// --- What the tests look at and control ---

	std::vector<std::string> calls; // every device operation, in order
	std::vector<StretchCall> stretches;
	std::vector<CopyRectCall> copy_rects;
	std::vector<MultiStretchCall> multi_stretches;
	std::vector<MergeCall> merges;
	std::vector<InterlaceCall> interlaces;
	std::vector<GSHWDrawConfig> draws;
	// Counts successes only. A texture served from the pool leaves it unchanged, which lets a test
	// tell reuse from creation.
	int created_surfaces = 0;
	int fail_creates = 0; // the next n CreateSurface calls return null
	int lost_presents = 0; // the next n BeginPresent calls find the device lost
	bool fail_download_create = false;
	// Read when a download texture is created; buffers that exist already keep the value they were
	// given.
	bool fail_download_map = false;
	bool gpu_timing = false;

	// --- GSDevice ---

	std::unique_ptr<GSTexture> CreateSurface(GSTexture::Type type, int width, int height, int levels,
		GSTexture::Format format) override
	{
		// Logged before the failure check, so a failed attempt and its retry both appear in
		// `calls`.
		calls.push_back("CreateSurface");
		if (fail_creates > 0)
		{
			fail_creates--;
			return nullptr;
		}
		created_surfaces++;
		return std::make_unique<GSTestTexture>(type, width, height, levels, format, &m_textures);
	}

	void DoMerge(const std::array<GSTexture*, 3>& sTex, const std::array<GSRectF, 3>& sRect, GSTexture* dTex,
		const std::array<GSRectF, 3>& dRect, uint64_t PMODE, uint64_t EXTBUF, uint32_t bg_color, bool linear) override
	{
		calls.push_back("DoMerge");
		merges.push_back(MergeCall{sTex, sRect, dTex, dRect, PMODE, EXTBUF, bg_color});
	}
	void DoInterlace(GSTexture* sTex, const GSRectF& sRect, GSTexture* dTex, const GSRectF& dRect, int shader,
		bool linear, const std::array<float, 4>& constants) override
	{
		calls.push_back("DoInterlace");
		interlaces.push_back(InterlaceCall{dRect, shader, constants});
	}
	void DoFXAA(GSTexture* sTex, GSTexture* dTex) override { calls.push_back("DoFXAA"); }
	void DoShadeBoost(GSTexture* sTex, GSTexture* dTex, const std::array<float, 4>& params) override
	{
		calls.push_back("DoShadeBoost");
	}
	bool DoCAS(GSTexture* sTex, GSTexture* dTex, bool sharpen_only, const CASConstants& constants) override
	{
		calls.push_back("DoCAS");
		return true;
	}

	void StretchRect(GSTexture* sTex, const GSRectF& sRect, GSTexture* dTex, const GSRectF& dRect, uint32_t convert,
		bool linear) override
	{
		calls.push_back("StretchRect");
		stretches.push_back(StretchCall{sTex, sRect, dTex, dRect, convert, linear});

		// A whole-texture stretch between test textures of the same size and pixel size copies the
		// bytes, so that what is drawn can be read back.
		auto* src = dynamic_cast<GSTestTexture*>(sTex);
		auto* dst = dynamic_cast<GSTestTexture*>(dTex);
		// The byte arrays are compared as well as the dimensions, since assigning a vector of
		// another length would resize dst and break its m_pitch indexing. The bytes go over raw,
		// without any conversion for `convert`.
		if (src && dst && src->GetSize() == dst->GetSize() && src->Pixels().size() == dst->Pixels().size() &&
			sRect == GSRectF{0.0f, 0.0f, 1.0f, 1.0f})
		{
			dst->Pixels() = src->Pixels();
		}
	}

	void DrawMultiStretchRects(const MultiStretchRect* rects, uint32_t num_rects, GSTexture* dTex,
		uint32_t convert) override
	{
		calls.push_back("DrawMultiStretchRects");
		multi_stretches.push_back(MultiStretchCall{std::vector<MultiStretchRect>(rects, rects + num_rects), dTex, convert});
		// The base class still runs, so device operations it makes are logged after this entry.
		GSDevice::DrawMultiStretchRects(rects, num_rects, dTex, convert);
	}

	RenderAPI GetRenderAPI() const override { return render_api; }
	bool HasSurface() const override { return false; }
	void DestroySurface() override { calls.push_back("DestroySurface"); }
	bool UpdateWindow() override
	{
		calls.push_back("UpdateWindow");
		return AcquireWindow();
	}
	void ResizeWindow(int new_window_width, int new_window_height, float new_window_scale) override
	{
		calls.push_back("ResizeWindow");
	}
	bool SupportsExclusiveFullscreen() const override { return false; }
	PresentResult BeginPresent(bool frame_skip) override
	{
		calls.push_back("BeginPresent");
		// Loss is tested first: while lost_presents is above zero it wins over frame_skip, and
		// each such call uses one up.
		if (lost_presents > 0)
		{
			lost_presents--;
			return PresentResult::DeviceLost;
		}
		return frame_skip ? PresentResult::FrameSkipped : PresentResult::OK;
	}
	void EndPresent() override { calls.push_back("EndPresent"); }
	void SetVSyncMode(GSVSyncMode mode, bool allow_present_throttle) override
	{
		m_vsync_mode = mode;
		m_allow_present_throttle = allow_present_throttle;
	}
	std::string GetDriverInfo() const override { return "Test device"; }
	bool SetGPUTimingEnabled(bool enabled) override
	{
		gpu_timing = enabled;
		return true;
	}
	float GetAndResetAccumulatedGPUTime() override { return 0.0f; }
	bool SetPipelineStatsEnabled(bool enabled) override { return true; }
	PipelineStats GetAndResetPipelineStats() override { return {}; }
	void PushDebugGroup(const char* format, ...) override {}
	void PopDebugGroup() override {}
	void InsertDebugMessage(int category, const char* format, ...) override {}

	std::unique_ptr<GSDownloadTexture> CreateDownloadTexture(uint32_t width, uint32_t height,
		GSTexture::Format format) override
	{
		calls.push_back("CreateDownloadTexture");
		if (fail_download_create)
			return {};
		return std::make_unique<GSTestDownloadTexture>(width, height, format, fail_download_map);
	}

	void CopyRect(GSTexture* sTex, GSTexture* dTex, const GSRect& r, uint32_t destX, uint32_t destY) override
	{
		calls.push_back("CopyRect");
		copy_rects.push_back(CopyRectCall{sTex, dTex, r, destX, destY});
	}
	void PresentRect(GSTexture* sTex, const GSRectF& sRect, GSTexture* dTex, const GSRectF& dRect,
		DisplayShader shader, float shader_time, bool linear) override
	{
		calls.push_back("PresentRect");
	}
	void UpdateCLUTTexture(GSTexture* sTex, float sScale, uint32_t offsetX, uint32_t offsetY, GSTexture* dTex,
		uint32_t dOffset, uint32_t dSize) override
	{
		calls.push_back("UpdateCLUTTexture");
	}
	void ConvertToIndexedTexture(GSTexture* sTex, float sScale, uint32_t offsetX, uint32_t offsetY, uint32_t SBW,
		uint32_t SPSM, GSTexture* dTex, uint32_t DBW, uint32_t DPSM) override
	{
		calls.push_back("ConvertToIndexedTexture");
	}
	void FilteredDownsampleTexture(GSTexture* sTex, GSTexture* dTex, uint32_t downsample_factor,
		const std::array<int32_t, 2>& clamp_min, const GSRectF& dRect) override
	{
		calls.push_back("FilteredDownsampleTexture");
	}
	void RenderHW(GSHWDrawConfig& config) override
	{
		calls.push_back("RenderHW");
		// The copy is taken before the reset below, so a test sees the mode that was asked for
		// while the caller gets its config back with None.
		draws.push_back(config);
		config.colclip_mode = GSHWDrawConfig::ColClipMode::None;
	}
	void ClearSamplerCache() override { calls.push_back("ClearSamplerCache"); }

	RenderAPI render_api = RenderAPI::None;

private:
	// Members of a derived class die before those of its base, so a texture still held by GSDevice
	// would erase itself from a dead set; the destructor therefore calls Destroy first.
	GSTestTexture::Registry m_textures;
};

// Installs a device as g_render_device for a scope, and destroys it at the end.
class GSTestDeviceScope
{
public:
	explicit GSTestDeviceScope(GSTestDevice& device)
		: m_device(device)
	{
		g_render_device = &device;
	}
	// Order matters: an owning texture pointer gives its texture back to g_render_device when
	// released, so the device stays installed while Destroy runs. The device's own destructor
	// calls Destroy again, so that call has to be repeatable.
	~GSTestDeviceScope()
	{
		m_device.Destroy();
		g_render_device = nullptr;
	}
	GSTestDeviceScope(const GSTestDeviceScope&) = delete;
	GSTestDeviceScope& operator=(const GSTestDeviceScope&) = delete;

private:
	GSTestDevice& m_device;
};
