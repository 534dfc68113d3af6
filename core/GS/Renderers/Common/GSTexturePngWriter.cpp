/*
 * Turns raw pixel rows into one or two 8-bit PNG files, depending on the format. Save picks the
 * file names and, for each file, the bytes to take from every source pixel; WriteFile owns the
 * file and the libpng objects, and EncodeRows drives libpng. A libpng error jumps back into
 * EncodeRows, which reports it as a plain false, so cleanup happens in one place.
 */
#include "core/GS/Renderers/Common/GSTexturePngWriter.h"

#include "common/FileSystem.h"

#include <png.h>

#include <csetjmp>
#include <vector>

namespace
{
	struct FileLayout
	{
		int color_type;
		uint32_t first_byte; // first byte of the source pixel taken
		uint32_t bytes; // bytes written per pixel
	};

	// libpng requires its error handler not to return, so this jumps to the setjmp in EncodeRows.
	[[noreturn]] void PngError(png_structp png, png_const_charp)
	{
		png_longjmp(png, 1);
	}

	void PngWarning(png_structp, png_const_charp)
	{
	}

	// Everything between setjmp and a possible longjmp is plain data, so nothing is skipped that
	// needs destruction.
	bool EncodeRows(png_structp png, png_infop info, std::FILE* fp, const FileLayout& layout, const uint8_t* pixels,
		uint32_t width, uint32_t height, uint32_t pitch, uint32_t src_bpp, int level, uint8_t* row)
	{
		// Returns 0 when first reached and 1 after a jump from PngError. It must come before the
		// libpng calls below, which may raise an error.
		if (setjmp(png_jmpbuf(png)))
			return false;

		png_init_io(png, fp);
		png_set_compression_level(png, level);
		png_set_IHDR(png, info, width, height, 8, layout.color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
			PNG_FILTER_TYPE_DEFAULT);
		png_write_info(png, info);

		for (uint32_t y = 0; y < height; y++)
		{
			// Starting at the layout's first byte selects the channel: {3, 1} picks the alpha of
			// each 4-byte pixel, {0, 3} its colour.
			const uint8_t* src = pixels + static_cast<size_t>(y) * pitch + layout.first_byte;
			uint8_t* dst = row;
			for (uint32_t x = 0; x < width; x++, src += src_bpp)
			{
				for (uint32_t b = 0; b < layout.bytes; b++)
					*dst++ = src[b];
			}
			png_write_row(png, row);
		}

		png_write_end(png, nullptr);
		return true;
	}

	bool WriteFile(const std::string& path, const FileLayout& layout, const uint8_t* pixels, uint32_t width,
		uint32_t height, uint32_t pitch, uint32_t src_bpp, int level)
	{
		const std::string temp_path = path + ".tmp";
		auto fp = FileSystem::OpenOwnedFile(temp_path, "wb");
		if (!fp)
			return false;

		png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
		png_infop info = png ? png_create_info_struct(png) : nullptr;
		bool ok = false;
		if (png && info)
		{
			// The row buffer lives here and not in EncodeRows, so a jump there never passes over
			// its destructor.
			std::vector<uint8_t> row(static_cast<size_t>(width) * layout.bytes);
			ok = EncodeRows(png, info, fp.get(), layout, pixels, width, height, pitch, src_bpp, level, row.data());
		}
		png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);

		ok = ok && std::fflush(fp.get()) == 0 && !std::ferror(fp.get());
		// The file is closed even after a failure, and before the rename. Closing can itself fail
		// on the last buffered write, so its result counts. release() keeps the owner from closing
		// it a second time.
		ok = (std::fclose(fp.release()) == 0) && ok;
		if (ok)
			ok = FileSystem::RenamePath(temp_path, path);
		// Only the temporary file is removed; a file already at the final path is not touched by a
		// failed encode.
		if (!ok)
			FileSystem::DeleteFile(temp_path);
		return ok;
	}
} // namespace

bool GSTexturePngWriter::Save(Format format, const std::string& path, const uint8_t* pixels, uint32_t width,
	uint32_t height, uint32_t pitch, int compression_level)
{
	if (path.size() <= 4 || !pixels || width == 0 || height == 0)
		return false;

	const std::string base = path.substr(0, path.size() - 4);
	const int level = (compression_level >= 0 && compression_level < 10) ? compression_level : 1;

	switch (format)
	{
		case Format::RGB:
			return WriteFile(base + ".png", {PNG_COLOR_TYPE_RGB, 0, 3}, pixels, width, height, pitch, 4, level);

		case Format::RGBAndAlpha:
			// The alpha file is tried only once the colour file is in place. If the alpha file
			// then fails, the result is false but the colour file remains.
			return WriteFile(base + ".png", {PNG_COLOR_TYPE_RGB, 0, 3}, pixels, width, height, pitch, 4, level) &&
				   WriteFile(base + "_alpha.png", {PNG_COLOR_TYPE_GRAY, 3, 1}, pixels, width, height, pitch, 4,
					   level);

		case Format::Index8:
			return WriteFile(base + "_R8I.png", {PNG_COLOR_TYPE_GRAY, 0, 1}, pixels, width, height, pitch, 1,
				level);
	}
	return false;
}
