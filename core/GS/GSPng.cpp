/*
 * Encodes blocks of raw pixels as PNG files with libpng. Save picks the row of FORMATS that
 * matches the format, builds each file name and calls WriteFile once per file. WriteFile holds the
 * pending file and the libpng structures, while EncodeRows does the encoding and catches libpng's
 * error jump. The two files of a split format are written in turn, because they share one row
 * buffer and the second is skipped when the first fails.
 */
#include "core/GS/GSPng.h"

#include "common/Error.h"
#include "common/FileSystem.h"

#include <fmt/format.h>
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <iterator>
#include <memory>
#include <utility>

namespace
{
	struct FormatInfo
	{
		int source_bytes; // bytes per source pixel
		const char* first_suffix;
		int first_color_type;
		int first_bytes; // bytes written per pixel, taken from byte 0 on
		const char* second_suffix; // grey, the remaining bytes of the pixel; null when none
		int bit_depth;
	};

	// Indexed by the numeric value of GSPng::Format, so the rows must stay in the order of that
	// enum.
	constexpr FormatInfo FORMATS[] = {
		{4, "_full.png", PNG_COLOR_TYPE_RGB_ALPHA, 4, nullptr, 8},
		{4, ".png", PNG_COLOR_TYPE_RGB, 3, nullptr, 8},
		{4, ".png", PNG_COLOR_TYPE_RGB, 3, "_alpha.png", 8},
		{4, "_alpha.png", PNG_COLOR_TYPE_GRAY, 1, nullptr, 8},
		{1, "_R8I.png", PNG_COLOR_TYPE_GRAY, 1, nullptr, 8},
		{2, "_R16I.png", PNG_COLOR_TYPE_GRAY, 2, nullptr, 16},
		{4, "_R32I_lsb.png", PNG_COLOR_TYPE_GRAY, 2, "_R32I_msb.png", 16},
	};

	struct FileRows
	{
		int color_type;
		int first_byte; // first byte of the source pixel taken
		int bytes; // bytes taken per pixel
	};

	// libpng does not allow an error handler to return; the jump makes setjmp in EncodeRows return
	// 1.
	[[noreturn]] void OnPngError(png_structp png, png_const_charp)
	{
		png_longjmp(png, 1);
	}

	void OnPngWarning(png_structp, png_const_charp)
	{
	}

	void OnPngWrite(png_structp png, png_bytep data, png_size_t size)
	{
		// A short write becomes a libpng error, and the errno it leaves is what WriteFile reports.
		std::FILE* fp = static_cast<std::FILE*>(png_get_io_ptr(png));
		if (std::fwrite(data, 1, size, fp) != size)
			png_error(png, "write failed");
	}

	// Given explicitly, since libpng puts its own flush in place of a null one.
	void OnPngFlush(png_structp)
	{
	}

	// Only plain data lives between setjmp and a possible longjmp, so nothing that needs destruction
	// is skipped.
	bool EncodeRows(png_structp png, png_infop info, std::FILE* fp, const FormatInfo& format, const FileRows& rows,
		const uint8_t* pixels, int width, int height, int pitch, int level, bool rb_swapped, uint8_t* row)
	{
		// Must be armed before the calls below, as each of them may jump back here.
		if (setjmp(png_jmpbuf(png)))
			return false;

		png_set_write_fn(png, fp, OnPngWrite, OnPngFlush);
		png_set_compression_level(png, level);
		png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), format.bit_depth,
			rows.color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
		png_write_info(png, info);

		// PNG stores 16-bit samples high byte first, so source bytes 34 12 go out as 12 34. This
		// must follow png_write_info, which sets the bit depth that png_set_swap checks.
		if (format.bit_depth == 16)
			png_set_swap(png);
		if (rb_swapped && (rows.color_type & PNG_COLOR_MASK_COLOR))
			png_set_bgr(png);

		for (int y = 0; y < height; y++)
		{
			// The cast keeps y * pitch from overflowing an int on large images.
			const uint8_t* src = pixels + static_cast<ptrdiff_t>(y) * pitch + rows.first_byte;
			uint8_t* dst = row;
			for (int x = 0; x < width; x++, src += format.source_bytes)
			{
				for (int b = 0; b < rows.bytes; b++)
					*dst++ = src[b];
			}
			png_write_row(png, row);
		}

		png_write_end(png, nullptr);
		return true;
	}

	bool WriteFile(const std::string& path, const FormatInfo& format, const FileRows& rows, const uint8_t* pixels,
		int width, int height, int pitch, int level, bool rb_swapped, uint8_t* row, Error* error)
	{
		// Written whole before it gets its name: a stop at any moment leaves no partial file.
		std::string pending;
		Error open_error;
		FileSystem::ManagedCFilePtr fp = FileSystem::CreatePendingFile(path, &pending, &open_error);
		if (!fp)
		{
			Error::SetStringFmt(error, "'{}': {}", path, open_error.GetDescription());
			return false;
		}

		png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
		png_infop info = png ? png_create_info_struct(png) : nullptr;
		bool ok = false;
		// Cleared so that a nonzero errno after a failure belongs to this file.
		errno = 0;
		if (png && info)
			ok = EncodeRows(png, info, fp.get(), format, rows, pixels, width, height, pitch, level, rb_swapped, row);
		png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
		if (!ok)
		{
			// A write the disk refused, or the encoder's own failure.
			const int reason = errno ? errno : ENOMEM;
			// The reason is read before this call, because closing or removing a file can change
			// errno.
			FileSystem::DiscardPendingFile(std::move(fp), pending);
			Error::SetErrnoWithPrefix(error, fmt::format("'{}': ", path), reason);
			return false;
		}

		Error commit_error;
		if (!FileSystem::CommitPendingFile(std::move(fp), path, pending, &commit_error))
		{
			Error::SetStringFmt(error, "'{}': {}", path, commit_error.GetDescription());
			return false;
		}
		return true;
	}
} // namespace

bool GSPng::Save(Format format, const std::string& path, const uint8_t* pixels, int width, int height, int pitch,
	int compression, bool rb_swapped, Error* error)
{
	const size_t index = static_cast<size_t>(format);
	// The length test also keeps path.size() - 4 below from wrapping around.
	if (index >= std::size(FORMATS) || path.size() < 4 || !pixels || width <= 0 || height <= 0)
	{
		Error::SetStringFmt(error, "'{}': nothing to write.", path);
		return false;
	}

	const FormatInfo& info = FORMATS[index];
	const std::string base = path.substr(0, path.size() - 4);
	const int level = (compression < 10) ? compression : 1;

	// Sized for the first file and reused for the second, so a format's second part must not be
	// wider than its first (3 and 1 bytes, or 2 and 2).
	std::unique_ptr<uint8_t[]> row(new uint8_t[static_cast<size_t>(info.first_bytes) * static_cast<size_t>(width)]);

	const FileRows first{info.first_color_type, 0, info.first_bytes};
	if (!WriteFile(base + info.first_suffix, info, first, pixels, width, height, pitch, level, rb_swapped, row.get(), error))
		return false;

	if (!info.second_suffix)
		return true;

	// The second file takes what the first left: byte 3 for RGBAndAlpha, bytes 2 and 3 for
	// Index32Split.
	const FileRows second{PNG_COLOR_TYPE_GRAY, info.first_bytes, info.source_bytes - info.first_bytes};
	return WriteFile(
		base + info.second_suffix, info, second, pixels, width, height, pitch, level, rb_swapped, row.get(), error);
}
