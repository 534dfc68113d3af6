/*
 * Does the size arithmetic for texture uploads and read-backs, and writes a texture to an image
 * file. Sizes are counted in units that are one pixel for plain formats and one 4x4 block for
 * compressed ones, with the bytes per unit taken from a single table. Saving copies the texture
 * into a download buffer, waits for the copy, maps the buffer and encodes from the mapped memory.
 * A depth texture is first drawn into a temporary colour target, which is then saved in its place.
 */
#include "core/GS/Renderers/Common/GSTexture.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "common/Error.h"
#include "core/GSOptions.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/GSPng.h"

#include <bit>
#include <iterator>
#include <memory>

namespace
{
	// Bytes per pixel, or per 4x4 block, by format.
	constexpr uint8_t s_format_bytes[] = {
		1, // Invalid
		4, // Color
		4, // ColorHQ
		8, // ColorHDR
		8, // ColorClip
		4, // DepthStencil
		4, // DepthColor
		1, // UNorm8
		2, // UInt16
		4, // UInt32
		4, // PrimID
		8, // BC1
		16, // BC2
		16, // BC3
		16, // BC7
	};
	// The table is indexed by the enum's value, so its entries must follow the order of Format.
	// This check catches a format added without an entry, but not entries in the wrong order.
	static_assert(std::size(s_format_bytes) == static_cast<size_t>(GSTexture::Format::Last) + 1);
} // namespace

GSTexture::GSTexture() = default;

GSTexture::~GSTexture() = default;

float GSTexture::GetClearDepth() const
{
	// Depth and colour share the same 32 bits, so a depth of 1.0 is stored as 0x3F800000. Read the
	// value back in the form in which it was set.
	return std::bit_cast<float>(m_clear_value);
}

void GSTexture::SetClearDepth(float depth)
{
	m_clear_value = std::bit_cast<uint32_t>(depth);
}

uint32_t GSTexture::GetCompressedBytesPerBlock(Format format)
{
	const size_t index = static_cast<size_t>(format);
	if (index >= std::size(s_format_bytes))
	{
		GSR_FAIL("Invalid texture format");
		return 1;
	}
	return s_format_bytes[index];
}

bool GSTexture::IsCompressedFormat(Format format)
{
	// Relies on the compressed formats being contiguous in the enum, from BC1 to BC7.
	return format >= Format::BC1 && format <= Format::BC7;
}

uint32_t GSTexture::GetCompressedBlockSize(Format format)
{
	return IsCompressedFormat(format) ? 4 : 1;
}

bool GSTexture::IsDepthFormat(Format format)
{
	return format == Format::DepthStencil || format == Format::DepthColor;
}

bool GSTexture::IsReadWriteFormat(Format format)
{
	return format == Format::Color || format == Format::DepthColor;
}

uint32_t GSTexture::CalcUploadRowLengthFromPitch(Format format, uint32_t pitch)
{
	const uint32_t bytes = GetCompressedBytesPerBlock(format);
	// Rounds up to whole units, then converts them to pixels. A BC1 pitch of 20 bytes gives 3
	// blocks of 8 bytes, so 12 pixels; a Color pitch of 1024 gives 256.
	return ((pitch + bytes - 1) / bytes) * GetCompressedBlockSize(format);
}

uint32_t GSTexture::CalcUploadPitch(uint32_t width) const
{
	// A partly covered block still takes a full one: a BC1 width of 10 needs 3 blocks, so 24
	// bytes.
	const uint32_t columns = IsCompressedFormat() ? (width + 3) / 4 : width;
	return GetCompressedBytesPerBlock() * columns;
}

size_t GSTexture::CalcUploadSize(uint32_t height, uint32_t pitch) const
{
	// The pitch spans one row of blocks in compressed formats, so the height is counted in block
	// rows too.
	const uint32_t rows = IsCompressedFormat() ? (height + 3) / 4 : height;
	return static_cast<size_t>(pitch) * rows;
}

void GSTexture::GenerateMipmapsIfNeeded()
{
	// An early return leaves the flag as it was; only a texture that really gets its chain built
	// has it cleared.
	if (!m_needs_mipmaps_generated || m_mipmap_levels <= 1 || IsCompressedFormat())
		return;

	m_needs_mipmaps_generated = false;
	GenerateMipmap();
}

bool GSTexture::Save(const std::string& path, Error* error)
{
	if (IsDepthFormat())
	{
		const GSTexturePtr rt =
			g_render_device ? g_render_device->CreateRenderTarget(GetWidth(), GetHeight(), Format::Color, false, true) : nullptr;
		if (!rt)
		{
			Console::Error("Failed to allocate %dx%d texture for depth conversion", GetWidth(), GetHeight());
			Error::SetStringFmt(error, "'{}': no texture to convert the depth into.", path);
			return false;
		}

		// The new target has the Color format, so the nested Save takes the colour path and cannot
		// come back here. The target is released when this branch returns.
		g_render_device->ConvertStretchRectFull(this, rt.get(), false, 32, 32);
		return rt->Save(path, error);
	}

	const GSOptions& options = g_render_device ? g_render_device->GetOptions() : GSDevice::GetDefaultOptions();
	GSPng::Format png_format;
	if (m_format == Format::Color)
		png_format = options.SaveAlpha ? GSPng::Format::RGBAndAlpha : GSPng::Format::RGB;
	else if (m_format == Format::UNorm8)
		png_format = GSPng::Format::Index8;
	else
	{
		Console::Error("Format %d not saved to image", static_cast<int>(m_format));
		Error::SetStringFmt(error, "'{}': the texture's format is not saved to images.", path);
		return false;
	}

	std::unique_ptr<GSDownloadTexture> dl;
	if (g_render_device)
		dl = g_render_device->CreateDownloadTexture(GetWidth(), GetHeight(), m_format);
	const GSRect rect = GetRect();
	if (dl)
	{
		dl->CopyFromTexture(rect, this, rect, 0, true);
		// The copy is only queued, so it has to finish before the buffer is mapped and read.
		dl->Flush();
	}
	if (!dl || !dl->Map(rect))
	{
		Console::Error("(GSTexture) DownloadTexture() failed.");
		Error::SetStringFmt(error, "'{}': the texture could not be read back.", path);
		return false;
	}

	// The encoder reads straight from the mapped memory, so Unmap must wait until it has returned.
	// Rows are stepped by the map pitch, which may be wider than the pixels.
	const bool result = GSPng::Save(png_format, path, dl->GetMapPointer(), static_cast<int>(GetWidth()),
		static_cast<int>(GetHeight()), static_cast<int>(dl->GetMapPitch()), options.png_compression_level, false, error);
	dl->Unmap();
	return result;
}

// --- GSDownloadTexture ------------------------------------------------------------------------

GSDownloadTexture::GSDownloadTexture(uint32_t width, uint32_t height, GSTexture::Format format)
	: m_width(width)
	, m_height(height)
	, m_format(format)
{
}

GSDownloadTexture::~GSDownloadTexture() = default;

uint32_t GSDownloadTexture::GetTransferPitch(GSTexture::Format format, uint32_t width, uint32_t pitch_align)
{
	const uint32_t columns = GSTexture::IsCompressedFormat(format) ? (width + 3) / 4 : width;
	const uint32_t pitch = GSTexture::GetCompressedBytesPerBlock(format) * columns;
	// The mask works only for a power of two. A Color row of 100 pixels is 400 bytes; aligned to
	// 256 it becomes 655 & ~255 = 512.
	return (pitch + pitch_align - 1) & ~(pitch_align - 1);
}

uint32_t GSDownloadTexture::GetTransferPitch(uint32_t width, uint32_t pitch_align) const
{
	return GetTransferPitch(m_format, width, pitch_align);
}

size_t GSDownloadTexture::GetBufferSize(uint32_t width, uint32_t height, GSTexture::Format format, uint32_t pitch_align)
{
	const uint32_t rows = GSTexture::IsCompressedFormat(format) ? (height + 3) / 4 : height;
	return static_cast<size_t>(rows) * GetTransferPitch(format, width, pitch_align);
}

GSDownloadTexture::TransferSize GSDownloadTexture::GetTransferSize(const GSRect& rc) const
{
	const uint32_t bytes = GSTexture::GetCompressedBytesPerBlock(m_format);
	TransferSize ts;
	if (GSTexture::IsCompressedFormat(m_format))
	{
		// Left and top round down to the block that holds them. With BC1, a pitch of 256 and the
		// rectangle from (8, 4) to (18, 12), the offset is 1 * 256 + 2 * 8 = 272, with 2 rows of
		// 24 bytes.
		ts.offset = static_cast<size_t>(rc.top / 4) * m_current_pitch + static_cast<size_t>(rc.left / 4) * bytes;
		ts.row_length = static_cast<uint32_t>((rc.right - rc.left + 3) / 4) * bytes;
		ts.rows = static_cast<uint32_t>((rc.bottom - rc.top + 3) / 4);
	}
	else
	{
		ts.offset = static_cast<size_t>(rc.top) * m_current_pitch + static_cast<size_t>(rc.left) * bytes;
		ts.row_length = static_cast<uint32_t>(rc.right - rc.left) * bytes;
		ts.rows = static_cast<uint32_t>(rc.bottom - rc.top);
	}
	return ts;
}
