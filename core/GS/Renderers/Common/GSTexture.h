// GSTexture: a texture of the GPU device, implemented by each back end, with the formats, type bits
// and lazy-clear state every back end shares and the row-pitch arithmetic of uploads.
// GSDownloadTexture: the back end's read-back buffer that a texture rectangle is copied into.
#pragma once

#include "core/GS/GSRect.h"

#include <cstddef>
#include <cstdint>
#include <string>

class Error;

// Width and height in pixels, as one value.
struct GSSize
{
	int32_t width = 0;
	int32_t height = 0;

	constexpr bool operator==(const GSSize& other) const = default;
};

class GSTexture
{
public:
	// Set of flags, given by value: 0 is a plain sampled texture.
	enum class Type : uint8_t
	{
		Texture = 0,
		DepthStencil = 1,
		RenderTarget = 2,
		Feedback = 4, // may be sampled while bound as a target
		RWTexture = 8, // read-write storage image
	};

	enum class Format : uint8_t
	{
		Invalid = 0,
		Color = 1, // RGBA8, red in the lowest byte
		ColorHQ = 2, // 10:10:10:2
		ColorHDR = 3, // 16-bit float channels
		ColorClip = 4, // 16-bit normalised channels
		DepthStencil = 5,
		DepthColor = 6, // 32-bit float colour holding depth
		UNorm8 = 7,
		UInt16 = 8,
		UInt32 = 9,
		PrimID = 10,
		BC1 = 11,
		BC2 = 12,
		BC3 = 13,
		BC7 = 14,
		Last = BC7,
	};

	// Lazy-clear state.
	enum class State : uint8_t
	{
		Dirty = 0, // contents valid, nothing pending
		Cleared = 1, // the clear value must be applied before the contents are used
		Invalidated = 2, // contents may be discarded when next bound
	};

	GSTexture();
	virtual ~GSTexture();

	GSTexture(const GSTexture&) = delete;
	GSTexture& operator=(const GSTexture&) = delete;

	// The back end's object for the texture; the on-screen UI uses it as its texture identifier.
	virtual void* GetNativeHandle() const = 0;
	// Uploads a rectangle of the level from data rows `pitch` bytes apart.
	virtual bool Update(const GSRect& rect, const void* data, int pitch, int level = 0) = 0;
	// Maps a rectangle (the whole level without one) for writing; Unmap finishes the write.
	virtual bool Map(void** data, int* pitch, const GSRect* rect = nullptr, int level = 0) = 0;
	virtual void Unmap() = 0;
	// Builds levels 1 and up from level 0.
	virtual void GenerateMipmap() = 0;
	virtual bool IsReadWriteState() const { return HasType(Type::RWTexture); }

	int GetWidth() const { return m_size.width; }
	int GetHeight() const { return m_size.height; }
	GSSize GetSize() const { return m_size; }
	GSRect GetRect() const { return GSRect{0, 0, m_size.width, m_size.height}; }
	int GetMipmapLevels() const { return m_mipmap_levels; }
	Type GetType() const { return m_type; }
	Format GetFormat() const { return m_format; }
	bool HasType(Type bits) const { return (static_cast<uint8_t>(m_type) & static_cast<uint8_t>(bits)) != 0; }
	bool IsDepthStencil() const { return HasType(Type::DepthStencil); }
	bool IsRenderTarget() const { return HasType(Type::RenderTarget); }
	bool IsRenderTargetOrDepthStencil() const { return HasType(Type::RenderTarget) || HasType(Type::DepthStencil); }
	bool IsDepthFormat() const { return IsDepthFormat(m_format); }
	bool IsCompressedFormat() const { return IsCompressedFormat(m_format); }

	State GetState() const { return m_state; }
	void SetState(State state) { m_state = state; }

	uint32_t GetLastFrameUsed() const { return m_last_frame_used; }
	void SetLastFrameUsed(uint32_t frame) { m_last_frame_used = frame; }

	void SetNeedsMipmapsGenerated(bool needs) { m_needs_mipmaps_generated = needs; }

	// The clear value: an RGBA8 colour for colour textures, a float depth for depth-stencils.
	uint32_t GetClearValue() const { return m_clear_value; }
	void SetClearValue(uint32_t value) { m_clear_value = value; }
	uint32_t GetClearColor() const { return m_clear_value; }
	void SetClearColor(uint32_t color) { m_clear_value = color; }
	float GetClearDepth() const;
	void SetClearDepth(float depth);

	// Bytes per pixel, or per 4x4 block for the compressed formats. Out-of-range formats raise an
	// assertion and count as 1.
	static uint32_t GetCompressedBytesPerBlock(Format format);
	// 4 for the compressed formats, else 1.
	static uint32_t GetCompressedBlockSize(Format format);
	static bool IsCompressedFormat(Format format);
	static bool IsDepthFormat(Format format);
	// The formats that the back ends also need as storage images for rasterizer-ordered access.
	static bool IsReadWriteFormat(Format format);
	// Pixels per row of an upload `pitch` bytes wide.
	static uint32_t CalcUploadRowLengthFromPitch(Format format, uint32_t pitch);

	uint32_t GetCompressedBytesPerBlock() const { return GetCompressedBytesPerBlock(m_format); }
	uint32_t GetCompressedBlockSize() const { return GetCompressedBlockSize(m_format); }
	uint32_t CalcUploadPitch(uint32_t width) const;
	uint32_t CalcUploadRowLengthFromPitch(uint32_t pitch) const { return CalcUploadRowLengthFromPitch(m_format, pitch); }
	size_t CalcUploadSize(uint32_t height, uint32_t pitch) const;

	// Builds the mip chain when it is flagged as needed and the format allows it.
	void GenerateMipmapsIfNeeded();

	// Writes the texture as a PNG image (depth textures converted to colour first).
	// Writes the texture as PNG (see GSPng); a failure's reason is in `error`.
	bool Save(const std::string& path, Error* error = nullptr);

protected:
	GSSize m_size;
	int m_mipmap_levels = 0;
	Type m_type = Type::Texture;
	Format m_format = Format::Invalid;
	State m_state = State::Dirty;
	uint32_t m_last_frame_used = 0;
	bool m_needs_mipmaps_generated = true;
	uint32_t m_clear_value = 0;
};

constexpr GSTexture::Type operator|(GSTexture::Type a, GSTexture::Type b)
{
	return static_cast<GSTexture::Type>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}

constexpr GSTexture::Type operator&(GSTexture::Type a, GSTexture::Type b)
{
	return static_cast<GSTexture::Type>(static_cast<uint8_t>(a) & static_cast<uint8_t>(b));
}

class GSDownloadTexture
{
public:
	// Where a rectangle lies in the buffer.
	struct TransferSize
	{
		size_t offset = 0; // byte offset of the rectangle's first row
		uint32_t row_length = 0; // bytes of one row of the rectangle
		uint32_t rows = 0;
	};

	GSDownloadTexture(uint32_t width, uint32_t height, GSTexture::Format format);
	virtual ~GSDownloadTexture();

	GSDownloadTexture(const GSDownloadTexture&) = delete;
	GSDownloadTexture& operator=(const GSDownloadTexture&) = delete;

	// Queues the GPU copy of the source rectangle into the buffer at the destination rectangle.
	virtual void CopyFromTexture(const GSRect& drc, GSTexture* stex, const GSRect& src, uint32_t src_level,
		bool use_transfer_pitch = true) = 0;
	// Makes the buffer readable; the mapped pointer is the buffer's start.
	virtual bool Map(const GSRect& read_rc) = 0;
	virtual void Unmap() = 0;
	// Waits until the queued copy has finished.
	virtual void Flush() = 0;

	uint32_t GetWidth() const { return m_width; }
	uint32_t GetHeight() const { return m_height; }
	GSTexture::Format GetFormat() const { return m_format; }
	bool IsMapped() const { return m_map_pointer != nullptr; }
	const uint8_t* GetMapPointer() const { return m_map_pointer; }
	uint32_t GetMapPitch() const { return m_current_pitch; }
	bool NeedsFlush() const { return m_needs_flush; }

	// Row pitch of a transfer of `width` pixels, rounded up to `pitch_align` (a power of two).
	uint32_t GetTransferPitch(uint32_t width, uint32_t pitch_align) const;
	static uint32_t GetTransferPitch(GSTexture::Format format, uint32_t width, uint32_t pitch_align);
	static size_t GetBufferSize(uint32_t width, uint32_t height, GSTexture::Format format, uint32_t pitch_align);
	// Offset, row length and row count of a rectangle at the current pitch.
	TransferSize GetTransferSize(const GSRect& rc) const;

protected:
	uint32_t m_width;
	uint32_t m_height;
	GSTexture::Format m_format;
	const uint8_t* m_map_pointer = nullptr;
	uint32_t m_current_pitch = 0;
	bool m_needs_flush = false;
};
