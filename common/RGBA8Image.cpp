/*
 * Loads and saves PNG, JPEG, WebP and BMP images, converting between each format and 32-bit pixels
 * with red in the lowest byte and alpha in the highest. The public methods pick a table row by the
 * file name's extension and call its function for a stream or a memory buffer. PNG and JPEG serve
 * both through callbacks given to their library, while WebP and BMP read a stream whole and reuse
 * the memory loader. Loaders fill a local vector and call SetPixels only after decoding has
 * succeeded, so a failed load leaves the image as it was.
 */
#include "common/RGBA8Image.h"

#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/LittleEndian.h"
#include "common/Path.h"

#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstring>
#include <string>
#include <utility>

namespace
{
	using LoadMemoryFn = bool (*)(RGBA8Image* image, const void* data, size_t size);
	using SaveMemoryFn = bool (*)(const RGBA8Image& image, std::vector<uint8_t>* out, uint8_t quality);
	using LoadFileFn = bool (*)(RGBA8Image* image, std::string_view filename, std::FILE* fp);
	using SaveFileFn = bool (*)(const RGBA8Image& image, std::string_view filename, std::FILE* fp, uint8_t quality);

	// One row of the format table. The savers all get the same quality byte and read it in their
	// own way: PNG as compression effort, JPEG and WebP as picture quality, BMP not at all.
	struct FormatHandlers
	{
		const char* extension;
		LoadMemoryFn load_memory;
		SaveMemoryFn save_memory;
		LoadFileFn load_file;
		SaveFileFn save_file;
	};

	const FormatHandlers* GetFormatHandlers(std::string_view filename);

	// Each argument must lie in 0 to 255, since a larger one would spill into the next channel.
	// PackRGBA(1, 2, 3, 255) is 0xFF030201, which a little-endian machine stores as the bytes R,
	// G, B, A. The PNG and WebP code relies on that order when it casts pixels to bytes.
	constexpr uint32_t PackRGBA(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
	{
		return r | (g << 8) | (b << 16) | (a << 24);
	}

	// The data is written as a single item, so a partial write counts as a failure. Size 0 is
	// tested apart because fwrite returns 0 for it, which would look like an error.
	bool WriteAll(std::FILE* fp, const void* data, size_t size)
	{
		return size == 0 || std::fwrite(data, size, 1, fp) == 1;
	}

	// --- PNG -------------------------------------------------------------------------------------

	struct PngMemorySource
	{
		const uint8_t* data;
		size_t size;
		size_t pos;
	};

	void PngReadFromFile(png_structp png, png_bytep data, png_size_t size)
	{
		std::FILE* fp = static_cast<std::FILE*>(png_get_io_ptr(png));
		// png_error does not return: PngError jumps back to the setjmp in PngDecode, so a short
		// read is not decoded as if it were complete.
		if (std::fread(data, 1, size, fp) != size)
			png_error(png, "Read error");
	}

	// A short buffer ends the read as an error: libpng would otherwise go on with bytes it never got.
	void PngReadFromMemory(png_structp png, png_bytep data, png_size_t size)
	{
		PngMemorySource* src = static_cast<PngMemorySource*>(png_get_io_ptr(png));
		// pos grows only by sizes that were checked against this value, so it stays at or below
		// size and the subtraction cannot wrap.
		const size_t available = src->size - src->pos;
		if (size > available)
			png_error(png, "Read error");
		std::memcpy(data, src->data + src->pos, size);
		src->pos += size;
	}

	void PngWriteToFile(png_structp png, png_bytep data, png_size_t size)
	{
		if (!WriteAll(static_cast<std::FILE*>(png_get_io_ptr(png)), data, size))
			png_error(png, "file write error");
	}

	// Appends to what is there, so the vector has to be empty when the encoding starts;
	// PngSaveMemory clears it.
	void PngWriteToVector(png_structp png, png_bytep data, png_size_t size)
	{
		auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
		try
		{
			out->insert(out->end(), data, data + size);
		}
		catch (const std::bad_alloc&)
		{
			png_error(png, "out of memory");
		}
	}

	// Needed although it is empty: given a null flush function, libpng falls back to its own,
	// which takes the io pointer for a FILE, and here that pointer can be a vector.
	void PngFlush(png_structp)
	{
	}

	// Warnings are dropped, and libpng carries on with the image.
	void PngWarning(png_structp, png_const_charp)
	{
	}

	// Errors end the operation quietly: it returns false to its caller.
	[[noreturn]] void PngError(png_structp png, png_const_charp)
	{
		png_longjmp(png, 1);
	}

	// Only plain data lives across libpng's error jump: the pixel vector belongs to the caller.
	bool PngDecode(png_structp png, png_infop info, std::vector<uint32_t>* pixels, std::vector<png_bytep>* rows,
		uint32_t* out_width, uint32_t* out_height)
	{
		// setjmp returns a second time, with 1, when PngError jumps here. PngLoad then destroys
		// the libpng structs and drops whatever was decoded so far.
		if (setjmp(png_jmpbuf(png)))
			return false;

		png_read_info(png, info);
		const png_uint_32 width = png_get_image_width(png, info);
		const png_uint_32 height = png_get_image_height(png, info);
		const int bit_depth = png_get_bit_depth(png, info);
		const int color_type = png_get_color_type(png, info);
		if (width == 0 || height == 0)
			return false;

		// The transforms below bring the colour types to 8-bit RGBA, so that a decoded row takes
		// exactly width * 4 bytes, the size of a row in pixels. A 4-bit grey image, for example,
		// is widened to 8 bits, gets an alpha of 0xFF and has its grey copied to red, green and
		// blue. They must be requested before png_read_update_info, which fixes the row layout.
		if (bit_depth == 16)
			png_set_strip_16(png);
		if (color_type == PNG_COLOR_TYPE_PALETTE)
			png_set_palette_to_rgb(png);
		if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8)
			png_set_expand_gray_1_2_4_to_8(png);
		// A tRNS chunk holds the transparency of a palette or a single transparent colour. It
		// becomes a real alpha channel here, so the filler requested below only matters for images
		// that have none.
		if (png_get_valid(png, info, PNG_INFO_tRNS))
			png_set_tRNS_to_alpha(png);
		if (color_type == PNG_COLOR_TYPE_RGB || color_type == PNG_COLOR_TYPE_GRAY ||
			color_type == PNG_COLOR_TYPE_PALETTE)
		{
			png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
		}
		if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA)
			png_set_gray_to_rgb(png);
		png_set_interlace_handling(png);
		png_read_update_info(png, info);

		pixels->resize(static_cast<size_t>(width) * height);
		rows->resize(height);
		// libpng decodes straight into pixels through these pointers, so the vector must not be
		// resized once they are taken.
		for (png_uint_32 y = 0; y < height; y++)
			(*rows)[y] = reinterpret_cast<png_bytep>(pixels->data() + static_cast<size_t>(y) * width);
		png_read_image(png, rows->data());
		*out_width = width;
		*out_height = height;
		return true;
	}

	// Owns the libpng structs and the vectors, outside the function that errors jump back into.
	// The structs are therefore destroyed on success and on failure alike, and the vectors are
	// released normally.
	bool PngLoad(RGBA8Image* image, png_rw_ptr reader, void* io)
	{
		png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
		if (!png)
			return false;
		png_infop info = png_create_info_struct(png);
		if (!info)
		{
			png_destroy_read_struct(&png, nullptr, nullptr);
			return false;
		}
		png_set_read_fn(png, io, reader);

		std::vector<uint32_t> pixels;
		std::vector<png_bytep> rows;
		uint32_t width = 0, height = 0;
		const bool ok = PngDecode(png, info, &pixels, &rows, &width, &height);
		png_destroy_read_struct(&png, &info, nullptr);
		if (ok)
			image->SetPixels(width, height, std::move(pixels));
		return ok;
	}

	bool PngEncode(png_structp png, png_infop info, const RGBA8Image& image, int level)
	{
		if (setjmp(png_jmpbuf(png)))
			return false;

		// 8-bit RGBA is the layout the pixels already have in memory, so rows are handed over
		// without conversion and alpha is kept.
		png_set_IHDR(png, info, image.GetWidth(), image.GetHeight(), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
			PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
		png_set_compression_level(png, level);
		png_write_info(png, info);
		for (uint32_t y = 0; y < image.GetHeight(); y++)
			png_write_row(png, reinterpret_cast<png_const_bytep>(image.GetRow(y)));
		png_write_end(png, nullptr);
		return true;
	}

	bool PngSave(const RGBA8Image& image, png_rw_ptr writer, void* io, uint8_t quality)
	{
		if (!image.IsValid())
			return false;
		png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
		if (!png)
			return false;
		png_infop info = png_create_info_struct(png);
		if (!info)
		{
			png_destroy_write_struct(&png, nullptr);
			return false;
		}
		png_set_write_fn(png, io, writer, PngFlush);
		// PNG loses nothing, so quality only chooses the zlib level: 5 gives 0 (no compression),
		// 85 gives 8, and 100 would give 10 and is held at 9.
		const bool ok = PngEncode(png, info, image, std::min(quality / 10, 9));
		png_destroy_write_struct(&png, &info);
		return ok;
	}

	bool PngLoadMemory(RGBA8Image* image, const void* data, size_t size)
	{
		PngMemorySource src{static_cast<const uint8_t*>(data), size, 0};
		return PngLoad(image, PngReadFromMemory, &src);
	}

	bool PngLoadFile(RGBA8Image* image, std::string_view, std::FILE* fp)
	{
		return PngLoad(image, PngReadFromFile, fp);
	}

	bool PngSaveMemory(const RGBA8Image& image, std::vector<uint8_t>* out, uint8_t quality)
	{
		out->clear();
		// Two bytes per pixel is only a first guess that saves regrowth; the vector still grows
		// when the file turns out larger.
		out->reserve(static_cast<size_t>(image.GetWidth()) * image.GetHeight() * 2);
		return PngSave(image, PngWriteToVector, out, quality);
	}

	bool PngSaveFile(const RGBA8Image& image, std::string_view, std::FILE* fp, uint8_t quality)
	{
		return PngSave(image, PngWriteToFile, fp, quality);
	}

	// --- JPEG ------------------------------------------------------------------------------------

	constexpr size_t JPEG_FILE_BLOCK = 16384;

	// err must stay the first member. libjpeg only knows the pointer to it, and JpegErrorExit
	// casts that pointer back to the whole struct to reach jbuf.
	struct JpegErrorHandler
	{
		jpeg_error_mgr err;
		std::jmp_buf jbuf;
	};

	// Replaces libjpeg's default handler, which would end the process. libjpeg does not expect
	// this function to return, so it logs the message and jumps to the setjmp in JpegDecode or
	// JpegEncode.
	[[noreturn]] void JpegErrorExit(j_common_ptr cinfo)
	{
		JpegErrorHandler* handler = reinterpret_cast<JpegErrorHandler*>(cinfo->err);
		char message[JMSG_LENGTH_MAX];
		handler->err.format_message(cinfo, message);
		Console::Error("libjpeg fatal error: %s", message);
		std::longjmp(handler->jbuf, 1);
	}

	// mgr comes first because the callbacks cast cinfo->src, a pointer to it, back to this struct.
	struct JpegFileSource
	{
		jpeg_source_mgr mgr;
		std::FILE* fp;
		JOCTET buffer[JPEG_FILE_BLOCK];
	};

	void JpegSourceInit(j_decompress_ptr)
	{
	}

	boolean JpegSourceFill(j_decompress_ptr cinfo)
	{
		static const JOCTET eoi[2] = {0xFF, JPEG_EOI};
		JpegFileSource* src = reinterpret_cast<JpegFileSource*>(cinfo->src);
		const size_t read = std::fread(src->buffer, 1, sizeof(src->buffer), src->fp);
		// At the end of the file libjpeg is handed an end-of-image marker, so a truncated file
		// brings the decoding to an end instead of a further request for data. The marker is
		// static because libjpeg reads it after this function has returned.
		if (read == 0)
		{
			src->mgr.next_input_byte = eoi;
			src->mgr.bytes_in_buffer = sizeof(eoi);
		}
		else
		{
			src->mgr.next_input_byte = src->buffer;
			src->mgr.bytes_in_buffer = read;
		}
		return TRUE;
	}

	void JpegSourceSkip(j_decompress_ptr cinfo, long num_bytes)
	{
		if (num_bytes <= 0)
			return;
		JpegFileSource* src = reinterpret_cast<JpegFileSource*>(cinfo->src);
		const size_t skip = static_cast<size_t>(num_bytes);
		// A skip that ends inside the buffer only moves the read position, and the file is left
		// alone.
		if (skip <= src->mgr.bytes_in_buffer)
		{
			src->mgr.next_input_byte += skip;
			src->mgr.bytes_in_buffer -= skip;
			return;
		}
		// The buffered bytes have already been read from the file, so only the rest is skipped
		// there: with 100 bytes buffered and 300 to skip, the file moves on by 200. The emptied
		// buffer then makes libjpeg call JpegSourceFill for its next byte.
		FileSystem::FSeek64(src->fp, static_cast<int64_t>(skip - src->mgr.bytes_in_buffer), SEEK_CUR);
		src->mgr.next_input_byte = src->buffer;
		src->mgr.bytes_in_buffer = 0;
	}

	void JpegSourceTerm(j_decompress_ptr)
	{
	}

	// Runs the decompression once a source is attached. Plain data only across the error jump.
	bool JpegDecode(jpeg_decompress_struct* cinfo, JpegErrorHandler* handler, std::vector<uint32_t>* pixels,
		std::vector<uint8_t>* row, uint32_t* out_width, uint32_t* out_height)
	{
		if (setjmp(handler->jbuf))
			return false;

		const int header = jpeg_read_header(cinfo, TRUE);
		if (header != JPEG_HEADER_OK)
		{
			Console::Error("jpeg_read_header() returned %d", header);
			return false;
		}
		// At least three components are required, so a greyscale JPEG, which has one, is refused
		// here.
		if (cinfo->image_width == 0 || cinfo->image_height == 0 || cinfo->num_components < 3)
		{
			Console::Error("Invalid image dimensions: %ux%ux%d", cinfo->image_width, cinfo->image_height,
				cinfo->num_components);
			return false;
		}

		// Set between two calls on purpose: jpeg_read_header fills in a default colour space that
		// would overwrite an earlier choice, and jpeg_start_decompress acts on the value. The row
		// buffer below counts on three bytes per pixel.
		cinfo->out_color_space = JCS_RGB;
		if (!jpeg_start_decompress(cinfo))
		{
			Console::Error("jpeg_start_decompress() returned failure");
			return false;
		}

		const uint32_t width = cinfo->output_width;
		const uint32_t height = cinfo->output_height;
		pixels->resize(static_cast<size_t>(width) * height);
		row->resize(static_cast<size_t>(width) * 3);
		for (uint32_t y = 0; y < height; y++)
		{
			JSAMPROW rowptr = row->data();
			if (jpeg_read_scanlines(cinfo, &rowptr, 1) != 1)
			{
				Console::Error("jpeg_read_scanlines() failed at row %u", y);
				return false;
			}
			// JPEG carries no alpha, so every pixel of the row is made opaque while its three
			// bytes are packed.
			uint32_t* dst = pixels->data() + static_cast<size_t>(y) * width;
			const uint8_t* src = row->data();
			for (uint32_t x = 0; x < width; x++, src += 3)
				dst[x] = PackRGBA(src[0], src[1], src[2], 0xFF);
		}
		jpeg_finish_decompress(cinfo);
		*out_width = width;
		*out_height = height;
		return true;
	}

	// A non-null fp selects the stream, and data and size are then ignored; with a null fp the
	// image is read from data.
	bool JpegLoad(RGBA8Image* image, const void* data, size_t size, std::FILE* fp)
	{
		jpeg_decompress_struct cinfo = {};
		JpegErrorHandler handler = {};
		cinfo.err = jpeg_std_error(&handler.err);
		handler.err.error_exit = JpegErrorExit;
		jpeg_create_decompress(&cinfo);

		std::unique_ptr<JpegFileSource> file_source;
		if (fp)
		{
			file_source = std::make_unique<JpegFileSource>();
			file_source->fp = fp;
			file_source->mgr.init_source = JpegSourceInit;
			file_source->mgr.fill_input_buffer = JpegSourceFill;
			file_source->mgr.skip_input_data = JpegSourceSkip;
			file_source->mgr.resync_to_restart = jpeg_resync_to_restart;
			file_source->mgr.term_source = JpegSourceTerm;
			// Starting with an empty buffer makes the first read go through JpegSourceFill.
			file_source->mgr.bytes_in_buffer = 0;
			file_source->mgr.next_input_byte = nullptr;
			cinfo.src = &file_source->mgr;
		}
		else
		{
			jpeg_mem_src(&cinfo, static_cast<const unsigned char*>(data), static_cast<unsigned long>(size));
		}

		std::vector<uint32_t> pixels;
		std::vector<uint8_t> row;
		uint32_t width = 0, height = 0;
		const bool ok = JpegDecode(&cinfo, &handler, &pixels, &row, &width, &height);
		// cinfo holds a plain pointer into file_source, so it is destroyed while that object still
		// exists.
		jpeg_destroy_decompress(&cinfo);
		if (ok)
			image->SetPixels(width, height, std::move(pixels));
		return ok;
	}

	// mgr comes first because the callbacks cast cinfo->dest back to this struct. With out set,
	// libjpeg writes directly into that vector; otherwise it writes into block, which goes to fp
	// each time it is full and once more at the end.
	struct JpegDestination
	{
		jpeg_destination_mgr mgr;
		std::vector<uint8_t>* out; // memory destination, else the file
		std::FILE* fp;
		std::vector<uint8_t> block;
		// Remembers a failed write while the compression runs on to its end; JpegSave then turns
		// it into a failure.
		bool write_failed;
	};

	void JpegDestInit(j_compress_ptr cinfo)
	{
		JpegDestination* dst = reinterpret_cast<JpegDestination*>(cinfo->dest);
		// The chosen buffer must already have room, because libjpeg stores bytes before it first
		// asks for more. JpegSave sizes either one beforehand.
		std::vector<uint8_t>& buf = dst->out ? *dst->out : dst->block;
		dst->mgr.next_output_byte = buf.data();
		dst->mgr.free_in_buffer = buf.size();
	}

	// Called when the buffer is full. libjpeg expects the whole buffer to be taken, whatever
	// free_in_buffer says at that moment, so the full size counts as written in both branches.
	boolean JpegDestEmpty(j_compress_ptr cinfo)
	{
		JpegDestination* dst = reinterpret_cast<JpegDestination*>(cinfo->dest);
		if (dst->out)
		{
			const size_t old_size = dst->out->size();
			// Doubling keeps the written bytes in the first half and offers the second: 4096 full
			// bytes become 8192 with 4096 free. The output pointer is set after the resize, which
			// may have moved the storage.
			dst->out->resize(old_size * 2);
			dst->mgr.next_output_byte = dst->out->data() + old_size;
			dst->mgr.free_in_buffer = dst->out->size() - old_size;
		}
		else
		{
			if (!WriteAll(dst->fp, dst->block.data(), dst->block.size()))
				dst->write_failed = true;
			dst->mgr.next_output_byte = dst->block.data();
			dst->mgr.free_in_buffer = dst->block.size();
		}
		return TRUE;
	}

	void JpegDestTerm(j_compress_ptr cinfo)
	{
		JpegDestination* dst = reinterpret_cast<JpegDestination*>(cinfo->dest);
		if (dst->out)
		{
			// Until now the vector was sized for room and not for content: 8192 bytes with 3000
			// still free are cut to the 5192 that were written.
			dst->out->resize(dst->out->size() - dst->mgr.free_in_buffer);
		}
		else
		{
			const size_t used = dst->block.size() - dst->mgr.free_in_buffer;
			if (!WriteAll(dst->fp, dst->block.data(), used))
				dst->write_failed = true;
		}
	}

	bool JpegEncode(jpeg_compress_struct* cinfo, JpegErrorHandler* handler, const RGBA8Image& image, uint8_t quality,
		std::vector<uint8_t>* row)
	{
		if (setjmp(handler->jbuf))
			return false;

		cinfo->image_width = image.GetWidth();
		cinfo->image_height = image.GetHeight();
		cinfo->input_components = 3;
		cinfo->in_color_space = JCS_RGB;
		// The order matters: jpeg_set_defaults reads the input colour space set above, and it
		// resets the quality, so jpeg_set_quality has to follow it.
		jpeg_set_defaults(cinfo);
		jpeg_set_quality(cinfo, quality, TRUE);
		jpeg_start_compress(cinfo, TRUE);

		row->resize(static_cast<size_t>(image.GetWidth()) * 3);
		for (uint32_t y = 0; y < image.GetHeight(); y++)
		{
			// Red, green and blue come from the three low bytes of a pixel. Alpha is dropped, as
			// the JPEG is written with three components.
			const uint32_t* src = image.GetRow(y);
			uint8_t* dst = row->data();
			for (uint32_t x = 0; x < image.GetWidth(); x++)
			{
				*dst++ = static_cast<uint8_t>(src[x]);
				*dst++ = static_cast<uint8_t>(src[x] >> 8);
				*dst++ = static_cast<uint8_t>(src[x] >> 16);
			}
			JSAMPROW rowptr = row->data();
			if (jpeg_write_scanlines(cinfo, &rowptr, 1) != 1)
			{
				Console::Error("jpeg_write_scanlines() failed at row %u", y);
				return false;
			}
		}
		jpeg_finish_compress(cinfo);
		return true;
	}

	bool JpegSave(const RGBA8Image& image, std::vector<uint8_t>* out, std::FILE* fp, uint8_t quality)
	{
		if (!image.IsValid())
			return false;

		jpeg_compress_struct cinfo = {};
		JpegErrorHandler handler = {};
		cinfo.err = jpeg_std_error(&handler.err);
		handler.err.error_exit = JpegErrorExit;
		jpeg_create_compress(&cinfo);

		JpegDestination dest = {};
		dest.out = out;
		dest.fp = fp;
		// Two bytes per pixel is a first guess. The minimum of 1024 covers tiny images (10x10
		// would give 200) and, being above zero, means that the doubling in JpegDestEmpty always
		// gains room.
		if (out)
			out->assign(std::max<size_t>(static_cast<size_t>(image.GetWidth()) * image.GetHeight() * 2, 1024), 0);
		else
			dest.block.resize(JPEG_FILE_BLOCK);
		dest.mgr.init_destination = JpegDestInit;
		dest.mgr.empty_output_buffer = JpegDestEmpty;
		dest.mgr.term_destination = JpegDestTerm;
		cinfo.dest = &dest.mgr;

		std::vector<uint8_t> row;
		const bool ok = JpegEncode(&cinfo, &handler, image, quality, &row);
		jpeg_destroy_compress(&cinfo);
		// Both parts are needed, because the encoder can finish normally after a write to the file
		// has failed.
		return ok && !dest.write_failed;
	}

	bool JpegLoadMemory(RGBA8Image* image, const void* data, size_t size)
	{
		return JpegLoad(image, data, size, nullptr);
	}

	bool JpegLoadFile(RGBA8Image* image, std::string_view, std::FILE* fp)
	{
		return JpegLoad(image, nullptr, 0, fp);
	}

	bool JpegSaveMemory(const RGBA8Image& image, std::vector<uint8_t>* out, uint8_t quality)
	{
		return JpegSave(image, out, nullptr, quality);
	}

	bool JpegSaveFile(const RGBA8Image& image, std::string_view, std::FILE* fp, uint8_t quality)
	{
		return JpegSave(image, nullptr, fp, quality);
	}

	// --- WebP ------------------------------------------------------------------------------------

	bool WebPLoadMemory(RGBA8Image* image, const void* data, size_t size)
	{
		int width = 0, height = 0;
		// Only the header is read at this point. It gives the size of the vector, into which the
		// picture is then decoded directly, with rows of width * 4 bytes.
		if (!WebPGetInfo(static_cast<const uint8_t*>(data), size, &width, &height) || width < 1 || height < 1)
		{
			Console::Error("WebPGetInfo() failed");
			return false;
		}
		std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
		if (!WebPDecodeRGBAInto(static_cast<const uint8_t*>(data), size, reinterpret_cast<uint8_t*>(pixels.data()),
				pixels.size() * sizeof(uint32_t), width * 4))
		{
			Console::Error("WebPDecodeRGBAInto() failed");
			return false;
		}
		image->SetPixels(static_cast<uint32_t>(width), static_cast<uint32_t>(height), std::move(pixels));
		return true;
	}

	bool WebPLoadFile(RGBA8Image* image, std::string_view, std::FILE* fp)
	{
		std::optional<std::vector<uint8_t>> data = FileSystem::ReadBinaryFileStream(fp);
		return data.has_value() && WebPLoadMemory(image, data->data(), data->size());
	}

	// Encodes into the library's buffer and hands it to `sink`; the buffer is freed either way.
	template <typename Sink>
	bool WebPEncode(const RGBA8Image& image, uint8_t quality, const Sink& sink)
	{
		if (!image.IsValid())
			return false;
		uint8_t* encoded = nullptr;
		// Returns the size of the encoded data, or 0 on failure, in which case the sink is not
		// called. The fourth argument is the length of a row in bytes, four for each pixel.
		const size_t size = WebPEncodeRGBA(reinterpret_cast<const uint8_t*>(image.GetPixels().data()),
			static_cast<int>(image.GetWidth()), static_cast<int>(image.GetHeight()),
			static_cast<int>(image.GetWidth() * 4), static_cast<float>(quality), &encoded);
		const bool ok = size > 0 && sink(encoded, size);
		WebPFree(encoded);
		return ok;
	}

	bool WebPSaveMemory(const RGBA8Image& image, std::vector<uint8_t>* out, uint8_t quality)
	{
		return WebPEncode(image, quality, [out](const uint8_t* data, size_t size) {
			// The bytes are copied because WebPEncode frees the library's buffer as soon as the
			// sink returns.
			out->assign(data, data + size);
			return true;
		});
	}

	bool WebPSaveFile(const RGBA8Image& image, std::string_view, std::FILE* fp, uint8_t quality)
	{
		return WebPEncode(image, quality, [fp](const uint8_t* data, size_t size) { return WriteAll(fp, data, size); });
	}

	// --- BMP -------------------------------------------------------------------------------------

	constexpr uint32_t BMP_FILE_HEADER_SIZE = 14;
	constexpr uint32_t BMP_INFO_HEADER_SIZE = 40;
	constexpr uint32_t BMP_HEADERS_SIZE = BMP_FILE_HEADER_SIZE + BMP_INFO_HEADER_SIZE;
	// The older core header: 16-bit width and height, no compression field, 3-byte palette entries.
	constexpr uint32_t BMP_CORE_HEADER_SIZE = 12;
	// The first size that is refused, so the longest side accepted is 65535.
	constexpr uint32_t BMP_MAX_DIMENSION = 65536;

	// Header values in one form for both kinds of header. BmpLoadMemory fills and checks them
	// before a pixel reader uses them, and the readers rely on that. Width and height hold
	// magnitudes; the sign of the height survives only in top_down.
	struct BmpInfo
	{
		uint32_t width;
		uint32_t height;
		bool top_down;
		uint32_t bit_count;
		uint32_t compression;
		uint32_t data_offset;
		uint32_t data_end; // end of the pixel data inside the file
		uint32_t masks[4]; // red, green, blue, alpha
		bool has_alpha;
	};

	uint32_t MaskShift(uint32_t mask)
	{
		// __builtin_ctz is undefined for 0, so an empty mask is answered separately.
		return mask ? static_cast<uint32_t>(__builtin_ctz(mask)) : 0;
	}

	// A channel through a 16-bit bit-field mask, scaled so that the mask's maximum is 255.
	uint32_t Extract16(uint32_t pixel, uint32_t mask)
	{
		if (mask == 0)
			return 0;
		const uint32_t shift = MaskShift(mask);
		// Multiplying before dividing keeps the precision. For the mask 0x07E0 the shift is 5 and
		// the maximum 63, so a field of 32 gives 32 * 255 / 63 = 129, and 63 gives 255.
		return ((pixel & mask) >> shift) * 255 / (mask >> shift);
	}

	// A channel through a 32-bit bit-field mask: the field, shifted down until the mask fits a byte
	// and is 0 or odd, is widened to eight bits by repeating its bits downwards.
	uint32_t Extract32(uint32_t pixel, uint32_t mask)
	{
		uint32_t shift = 0;
		// A mask wider than eight bits loses its low bits here: 0x3FF00000 is shifted by 22 down
		// to 0xFF, which keeps the upper eight of its ten bits.
		while (shift < 32 && ((mask >> shift) > 255 || ((mask >> shift) != 0 && ((mask >> shift) & 1) == 0)))
			shift++;
		const uint32_t field_mask = shift < 32 ? (mask >> shift) : 0;
		if (field_mask == 0)
			return 0;
		const uint32_t bits = 32 - static_cast<uint32_t>(__builtin_clz(field_mask));
		uint32_t value = (pixel & mask) >> shift;
		uint32_t result = 0;
		int pos = 8 - static_cast<int>(bits);
		// Places copies of the field from the top bit downwards until the byte is full. A five-bit
		// 10101 goes in at position 3 as 10101000, then at -2 as 101, which gives 10101101. A
		// one-bit field fills all eight positions, so it becomes 0 or 255.
		while (pos > -static_cast<int>(bits))
		{
			result |= pos >= 0 ? (value << pos) : (value >> -pos);
			pos -= static_cast<int>(bits);
		}
		return result & 0xFF;
	}

	// Maps a row in file order to a row of the image. Files normally start with the bottom row:
	// with a height of 3, file row 0 is image row 2. file_row must be below the height.
	size_t BmpImageRow(const BmpInfo& info, uint32_t file_row)
	{
		return info.top_down ? file_row : (info.height - 1 - file_row);
	}

	bool BmpReadPalette(const uint8_t* data, size_t size, uint32_t header_size, uint32_t colors_used,
		const BmpInfo& info, std::vector<uint32_t>* palette)
	{
		if (info.bit_count == 1)
		{
			*palette = {0xFFFFFFFFu, 0xFF000000u};
			return true;
		}
		// A count of 0 in the header stands for a full palette, such as 16 entries at 4 bits or
		// 256 at 8 bits.
		const uint32_t count = colors_used ? colors_used : (1u << info.bit_count);
		if (count > 256)
		{
			Console::Error("Invalid palette size: %u", count);
			return false;
		}
		// The palette lies between the headers and the pixels: it must be inside the file.
		const uint32_t entry_size = (header_size == BMP_CORE_HEADER_SIZE) ? 3 : 4;
		// Kept in 64 bits, so that a huge header_size from the file cannot wrap round and pass the
		// check below.
		const uint64_t start = static_cast<uint64_t>(BMP_FILE_HEADER_SIZE) + header_size;
		if (start + static_cast<uint64_t>(count) * entry_size > size)
		{
			Console::Error("BMP palette of %u entries lies outside the file", count);
			return false;
		}
		palette->resize(count);
		for (uint32_t i = 0; i < count; i++)
		{
			// Entries are stored as blue, green, red. A fourth byte, where there is one, is not
			// used, and the colour is made opaque.
			const uint8_t* entry = data + start + i * entry_size;
			(*palette)[i] = PackRGBA(entry[2], entry[1], entry[0], 0xFF);
		}
		return true;
	}

	bool BmpReadUncompressed(const uint8_t* data, const BmpInfo& info, const std::vector<uint32_t>& palette,
		std::vector<uint32_t>* pixels)
	{
		// Rows are padded to a multiple of four bytes: 5 pixels of 24 bits are 120 bits, which
		// gives 4 units of 32 bits, or 16 bytes.
		const size_t stride = ((static_cast<size_t>(info.width) * info.bit_count + 31) / 32) * 4;
		const bool bitfields = info.compression == 3 || info.compression == 4;
		for (uint32_t r = 0; r < info.height; r++)
		{
			// Nothing here checks src against the end of the data. BmpLoadMemory has already made
			// sure that data_offset plus stride times height fits in the file.
			const uint8_t* src = data + info.data_offset + r * stride;
			uint32_t* dst = pixels->data() + BmpImageRow(info, r) * info.width;
			for (uint32_t x = 0; x < info.width; x++)
			{
				switch (info.bit_count)
				{
					case 1:
					case 4:
					case 8:
					{
						// Pixels are packed with the first one in the highest bits. At 1 bit, x =
						// 10 is bit 5 of byte 1; at 4 bits, an even x is the upper half of its
						// byte.
						uint32_t index;
						if (info.bit_count == 1)
							index = (src[x >> 3] >> (7 - (x & 7))) & 1;
						else if (info.bit_count == 4)
							index = (x & 1) ? (src[x >> 1] & 0xF) : (src[x >> 1] >> 4);
						else
							index = src[x];
						// The palette can be shorter than the bit depth allows, so an index from
						// the file may have no entry. That fails the whole image here, whereas
						// BmpReadRLE stores 0 for such a pixel.
						if (index >= palette.size())
						{
							Console::Error("Invalid palette index: %u (palette size: %zu)", index, palette.size());
							return false;
						}
						dst[x] = palette[index];
						break;
					}
					case 16:
					{
						const uint32_t p = ReadLE16(src + x * 2);
						if (info.compression == 3)
						{
							dst[x] = PackRGBA(Extract16(p, info.masks[0]), Extract16(p, info.masks[1]),
								Extract16(p, info.masks[2]), 0xFF);
						}
						else
						{
							dst[x] = PackRGBA(((p >> 10) & 0x1F) << 3, ((p >> 5) & 0x1F) << 3, (p & 0x1F) << 3, 0xFF);
						}
						break;
					}
					case 24:
						dst[x] = PackRGBA(src[x * 3 + 2], src[x * 3 + 1], src[x * 3], 0xFF);
						break;
					case 32:
					{
						const uint8_t* s = src + x * 4;
						if (bitfields)
						{
							const uint32_t p = ReadLE32(s);
							dst[x] = PackRGBA(Extract32(p, info.masks[0]), Extract32(p, info.masks[1]),
								Extract32(p, info.masks[2]), info.has_alpha ? Extract32(p, info.masks[3]) : 0xFF);
						}
						else
						{
							// The fourth byte is taken as found. BmpLoadMemory later sets it to
							// 0xFF unless the header declares an alpha channel.
							dst[x] = PackRGBA(s[2], s[1], s[0], s[3]);
						}
						break;
					}
				}
			}
		}
		return true;
	}

	// Reads pairs of a count and a value. A count above 0 repeats the value, and a count of 0
	// makes the value a command. In the 4-bit form the value holds two indices used in turn: 05 12
	// gives 1, 2, 1, 2, 1. Pixels that the commands skip keep the value they had on entry.
	bool BmpReadRLE(const uint8_t* data, const BmpInfo& info, const std::vector<uint32_t>& palette,
		std::vector<uint32_t>* pixels)
	{
		const bool rle4 = info.compression == 2;
		const uint8_t* p = data + info.data_offset;
		const uint8_t* end = data + info.data_end;
		uint32_t x = 0, y = 0; // y counts file rows

		auto put = [&](uint32_t index) {
			// Pixels outside the image are dropped while x still advances, so a run beyond the
			// right edge neither spills into the next row nor writes outside the vector.
			if (x < info.width && y < info.height)
				(*pixels)[BmpImageRow(info, y) * info.width + x] = index < palette.size() ? palette[index] : 0;
			x++;
		};

		while (y < info.height)
		{
			// Data that runs out before the last row is finished or an end code is met counts as a
			// failure.
			if (end - p < 2)
				return false;
			const uint8_t count = p[0];
			const uint8_t value = p[1];
			p += 2;
			if (count != 0)
			{
				for (uint32_t i = 0; i < count; i++)
					put(rle4 ? ((i & 1) ? (value & 0xF) : (value >> 4)) : value);
				continue;
			}
			switch (value)
			{
				case 0: // end of row
					x = 0;
					y++;
					break;
				case 1: // end of bitmap
					return true;
				case 2: // move
				{
					if (end - p < 2)
						return false;
					x += p[0];
					y += p[1];
					p += 2;
					// Reaching the width or the height exactly is allowed: x then stands just
					// behind the last pixel, and y ends the loop.
					if (x > info.width || y > info.height)
						return false;
					break;
				}
				default: // absolute run
				{
					const size_t bytes = rle4 ? (value + 1u) / 2 : value;
					// Runs are padded to an even number of bytes: 5 pixels at 4 bits take 3 bytes
					// and occupy 4. The padding may be missing at the very end of the data, so
					// only the bytes themselves are required and the step forward is limited to
					// what is left.
					const size_t padded = (bytes + 1) & ~static_cast<size_t>(1);
					if (static_cast<size_t>(end - p) < bytes)
						return false;
					for (uint32_t i = 0; i < value; i++)
						put(rle4 ? ((i & 1) ? (p[i / 2] & 0xF) : (p[i / 2] >> 4)) : p[i]);
					p += std::min(padded, static_cast<size_t>(end - p));
					break;
				}
			}
		}
		return true;
	}

	bool BmpLoadMemory(RGBA8Image* image, const void* vdata, size_t size)
	{
		const uint8_t* data = static_cast<const uint8_t*>(vdata);
		// 26 bytes hold the file header and the smallest info header. Any other header needs 54,
		// which is checked once its size is known and before its fields are read.
		if (size < BMP_FILE_HEADER_SIZE + BMP_CORE_HEADER_SIZE)
		{
			Console::Error("BMP file too small");
			return false;
		}
		if (ReadLE16(data) != 0x4D42)
		{
			Console::Error("Invalid BMP signature");
			return false;
		}

		const uint32_t header_size = ReadLE32(data + 14);
		const bool core_header = header_size == BMP_CORE_HEADER_SIZE;
		if (!core_header && size < BMP_HEADERS_SIZE)
		{
			Console::Error("BMP file too small");
			return false;
		}
		if (header_size == 124)
			Console::Warning("BITMAPV5HEADER detected, reading as BITMAPINFOHEADER");
		else if (header_size == 108)
			Console::Warning("BITMAPV4HEADER detected, reading as BITMAPINFOHEADER");
		else if (header_size != BMP_INFO_HEADER_SIZE && !core_header)
			Console::Warning("Unknown BMP header size: %u, attempting to read as BITMAPINFOHEADER", header_size);

		BmpInfo info = {};
		uint32_t image_size = 0;
		uint32_t colors_used = 0;
		info.data_offset = ReadLE32(data + 10);
		if (core_header)
		{
			info.width = ReadLE16(data + 18);
			info.height = ReadLE16(data + 20);
			info.top_down = false;
			info.bit_count = ReadLE16(data + 24);
			info.compression = 0;
			// The core header has no colour count: the palette fills the room before the pixels,
			// at most a full one.
			if (info.bit_count <= 8 && info.data_offset > BMP_FILE_HEADER_SIZE + BMP_CORE_HEADER_SIZE)
			{
				// Three bytes per entry: pixels starting at offset 794 leave 768 bytes, enough for
				// 256 colours. A larger gap does not raise the count above the full palette.
				const uint32_t room = (info.data_offset - BMP_FILE_HEADER_SIZE - BMP_CORE_HEADER_SIZE) / 3;
				colors_used = std::min(room, 1u << info.bit_count);
			}
		}
		else
		{
			const int32_t raw_width = static_cast<int32_t>(ReadLE32(data + 18));
			const int32_t raw_height = static_cast<int32_t>(ReadLE32(data + 22));
			// The magnitude is formed in unsigned arithmetic, because negating the lowest int32_t
			// would overflow. That value becomes 2147483648 and is refused by the size limit
			// below. A height of -480 means 480 rows stored from the top down.
			info.width = raw_width < 0 ? 0u - static_cast<uint32_t>(raw_width) : static_cast<uint32_t>(raw_width);
			info.height = raw_height < 0 ? 0u - static_cast<uint32_t>(raw_height) : static_cast<uint32_t>(raw_height);
			info.top_down = raw_height < 0;
			info.bit_count = ReadLE16(data + 28);
			info.compression = ReadLE32(data + 30);
			image_size = ReadLE32(data + 34);
			colors_used = ReadLE32(data + 46);
		}

		const uint32_t bpp = info.bit_count;
		const uint32_t comp = info.compression;
		// Later code counts on this list: the switch in BmpReadUncompressed has no default branch,
		// and the palette size is a shift by at most 8.
		const bool supported = (comp == 0 && (bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32)) ||
							   (comp == 1 && bpp == 8) || (comp == 2 && bpp == 4) ||
							   ((comp == 3 || comp == 4) && (bpp == 16 || bpp == 32));
		if (!supported)
		{
			Console::Error("Unsupported BMP format: compression=%u, bit_count=%u", comp, bpp);
			return false;
		}
		if (info.width == 0 || info.height == 0)
		{
			Console::Error("Invalid BMP dimensions: %ux%u", info.width, info.height);
			return false;
		}
		if (info.width >= BMP_MAX_DIMENSION || info.height >= BMP_MAX_DIMENSION)
		{
			Console::Error("BMP dimensions too large: %ux%u", info.width, info.height);
			return false;
		}
		Console::WriteLn("BMP: %ux%u, %u-bit, compression=%u", info.width, info.height, bpp, comp);

		// Headers of 108 bytes or more hold four masks of their own at offset 54, whatever the
		// compression, and these end at byte 70.
		if (header_size >= 108 && size >= 70)
		{
			for (int i = 0; i < 4; i++)
				info.masks[i] = ReadLE32(data + 54 + i * 4);
		}
		else if ((comp == 3 || comp == 4) && (bpp == 16 || bpp == 32))
		{
			// Here the masks follow the header, at offset 54 for a 40-byte one: three of them, and
			// a fourth only with compression 4. Masks that would lie outside the data stay 0, and
			// the extract functions return 0 for such a channel.
			const uint64_t masks_at = static_cast<uint64_t>(BMP_FILE_HEADER_SIZE) + header_size;
			if (masks_at + 12 <= size)
			{
				for (int i = 0; i < 3; i++)
					info.masks[i] = ReadLE32(data + masks_at + i * 4);
			}
			if (comp == 4 && masks_at + 16 <= size)
				info.masks[3] = ReadLE32(data + masks_at + 12);
		}
		// Alpha counts only when a mask declares it. An uncompressed 32-bit image needs exactly
		// the top byte as its mask, because its reader takes alpha from that byte without looking
		// at the mask.
		info.has_alpha = ((comp == 3 || comp == 4) && info.masks[3] != 0) ||
						 (comp == 0 && bpp == 32 && info.masks[3] == 0xFF000000u);

		// Every byte the decoder reads must lie inside the data.
		const bool compressed = comp == 1 || comp == 2;
		if (compressed || comp == 3 || comp == 4)
		{
			if (info.data_offset >= size ||
				(image_size != 0 && static_cast<uint64_t>(info.data_offset) + image_size > size))
			{
				Console::Error("BMP file data incomplete");
				return false;
			}
			// Bounds the RLE reader, whose length is not known in advance. With no image size in
			// the header, the data is taken to run to the end of the file.
			info.data_end = image_size != 0 ? info.data_offset + image_size : static_cast<uint32_t>(size);
		}
		if (!compressed)
		{
			// Computed in 64 bits, so the product with the height cannot wrap round and let a file
			// that is too short pass.
			const uint64_t stride = ((static_cast<uint64_t>(info.width) * bpp + 31) / 32) * 4;
			if (static_cast<uint64_t>(info.data_offset) + stride * info.height > size)
			{
				Console::Error("BMP file data incomplete");
				return false;
			}
		}

		std::vector<uint32_t> palette;
		if (bpp <= 8 && !BmpReadPalette(data, size, header_size, colors_used, info, &palette))
		{
			Console::Error("Failed to load BMP palette");
			return false;
		}

		// Starts as zeros because RLE data may skip pixels or end early.
		std::vector<uint32_t> pixels(static_cast<size_t>(info.width) * info.height, 0);
		if (compressed)
		{
			if (!BmpReadRLE(data, info, palette, &pixels))
			{
				Console::Error("Failed to load compressed BMP data");
				return false;
			}
		}
		else if (!BmpReadUncompressed(data, info, palette, &pixels))
		{
			Console::Error("Failed to load uncompressed BMP data");
			return false;
		}

		// Without a declared alpha channel the fourth byte need not mean anything, and a 0 there
		// would make the pixel transparent, so the whole image is made opaque.
		if (bpp == 32 && !info.has_alpha)
		{
			for (uint32_t& p : pixels)
				p |= 0xFF000000u;
		}
		image->SetPixels(info.width, info.height, std::move(pixels));
		return true;
	}

	bool BmpSaveMemory(const RGBA8Image& image, std::vector<uint8_t>* out, uint8_t)
	{
		const uint32_t width = image.GetWidth();
		const uint32_t height = image.GetHeight();
		if (width == 0 || height == 0)
		{
			Console::Error("Invalid BMP dimensions: %ux%u", width, height);
			return false;
		}
		// Three bytes per pixel, rounded up to a multiple of four: a width of 5 gives 15 and then
		// 16.
		const uint32_t stride = (width * 3 + 3) & ~3u;
		const uint32_t data_size = stride * height;
		// The zero fill also supplies the header fields not written below, among them compression
		// 0, and the padding at the end of each row.
		out->assign(BMP_HEADERS_SIZE + static_cast<size_t>(data_size), 0);
		uint8_t* h = out->data();
		h[0] = 'B';
		h[1] = 'M';
		WriteLE32(h + 2, data_size + BMP_HEADERS_SIZE);
		WriteLE32(h + 10, BMP_HEADERS_SIZE);
		WriteLE32(h + 14, BMP_INFO_HEADER_SIZE);
		WriteLE32(h + 18, width);
		WriteLE32(h + 22, height);
		WriteLE16(h + 26, 1);
		WriteLE16(h + 28, 24);
		WriteLE32(h + 34, data_size);
		for (uint32_t r = 0; r < height; r++)
		{
			// The positive height in the header announces rows from the bottom up, so the last
			// image row is written first. Pixels go out as blue, green, red, without alpha.
			const uint32_t* src = image.GetRow(height - 1 - r);
			uint8_t* dst = h + BMP_HEADERS_SIZE + static_cast<size_t>(r) * stride;
			for (uint32_t x = 0; x < width; x++)
			{
				*dst++ = static_cast<uint8_t>(src[x] >> 16);
				*dst++ = static_cast<uint8_t>(src[x] >> 8);
				*dst++ = static_cast<uint8_t>(src[x]);
			}
		}
		return true;
	}

	bool BmpLoadFile(RGBA8Image* image, std::string_view, std::FILE* fp)
	{
		std::optional<std::vector<uint8_t>> data = FileSystem::ReadBinaryFileStream(fp);
		return data.has_value() && BmpLoadMemory(image, data->data(), data->size());
	}

	bool BmpSaveFile(const RGBA8Image& image, std::string_view, std::FILE* fp, uint8_t quality)
	{
		std::vector<uint8_t> data;
		return BmpSaveMemory(image, &data, quality) && WriteAll(fp, data.data(), data.size());
	}

	// The order matters because the first match wins: a name without an extension gets the PNG
	// row, and "jp" gets "jpg" before "jpeg".
	constexpr std::array<FormatHandlers, 5> FORMATS = {{
		{"png", PngLoadMemory, PngSaveMemory, PngLoadFile, PngSaveFile},
		{"jpg", JpegLoadMemory, JpegSaveMemory, JpegLoadFile, JpegSaveFile},
		{"jpeg", JpegLoadMemory, JpegSaveMemory, JpegLoadFile, JpegSaveFile},
		{"webp", WebPLoadMemory, WebPSaveMemory, WebPLoadFile, WebPSaveFile},
		{"bmp", BmpLoadMemory, BmpSaveMemory, BmpLoadFile, BmpSaveFile},
	}};

	// The extension matches an entry it begins (so a name without one is PNG), case-insensitively.
	const FormatHandlers* GetFormatHandlers(std::string_view filename)
	{
		const std::string_view extension = Path::GetExtension(filename);
		for (const FormatHandlers& handlers : FORMATS)
		{
			const std::string_view entry = handlers.extension;
			// A longer extension cannot be the beginning of this entry, and passing over it keeps
			// entry[i] within range below.
			if (extension.size() > entry.size())
				continue;
			bool match = true;
			for (size_t i = 0; i < extension.size() && match; i++)
			{
				const char c = extension[i];
				match = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == entry[i];
			}
			if (match)
				return &handlers;
		}
		Console::Error("Unknown extension '%.*s'", static_cast<int>(extension.size()), extension.data());
		return nullptr;
	}
} // namespace

RGBA8Image::RGBA8Image(uint32_t width, uint32_t height, std::vector<uint32_t> pixels)
{
	SetPixels(width, height, std::move(pixels));
}

// The size is taken on trust from the caller, so pixels must hold width * height values, row by
// row from the top; the loaders above pass exactly that.
void RGBA8Image::SetPixels(uint32_t width, uint32_t height, std::vector<uint32_t> pixels)
{
	m_width = width;
	m_height = height;
	m_pixels = std::move(pixels);
}

bool RGBA8Image::LoadFromFile(std::string_view path)
{
	FileSystem::ManagedCFilePtr fp = FileSystem::OpenOwnedFile(path, "rb");
	if (!fp)
		return false;
	return LoadFromStream(path, fp.get());
}

bool RGBA8Image::LoadFromStream(std::string_view filename, std::FILE* fp)
{
	// The name only chooses the format by its extension; the bytes come from fp.
	const FormatHandlers* handlers = GetFormatHandlers(filename);
	return handlers && handlers->load_file(this, filename, fp);
}

bool RGBA8Image::LoadFromBuffer(std::string_view filename, const void* data, size_t size)
{
	const FormatHandlers* handlers = GetFormatHandlers(filename);
	return handlers && handlers->load_memory(this, data, size);
}

bool RGBA8Image::SaveToFile(std::string_view path, int quality) const
{
	FileSystem::ManagedCFilePtr fp = FileSystem::OpenOwnedFile(path, "wb");
	if (!fp)
		return false;
	bool ok = SaveToStream(path, fp.get(), quality);
	// release gives up ownership, so the file is not closed a second time by the pointer. The
	// close is tested because buffered data may fail to be written only then, and it comes before
	// "&& ok" so that it runs after a failed save too.
	ok = (std::fclose(fp.release()) == 0) && ok;
	// Removes what a failed save has left, so no partial image stays behind under this name. The
	// file is already closed at this point.
	if (!ok)
		FileSystem::DeleteFile(path);
	return ok;
}

bool RGBA8Image::SaveToStream(std::string_view filename, std::FILE* fp, int quality) const
{
	const FormatHandlers* handlers = GetFormatHandlers(filename);
	// The savers take quality as one byte, so it must lie in 0 to 255 to arrive unchanged.
	if (!handlers || !handlers->save_file(*this, filename, fp, static_cast<uint8_t>(quality)))
		return false;
	// Pushes out the buffered bytes, so that a full disk, for example, is reported here and not
	// after the caller has been told that the save worked.
	return std::fflush(fp) == 0;
}

bool RGBA8Image::SaveToBuffer(std::string_view filename, std::vector<uint8_t>* out, int quality) const
{
	const FormatHandlers* handlers = GetFormatHandlers(filename);
	// The savers replace what out held before instead of adding to it.
	return handlers && handlers->save_memory(*this, out, static_cast<uint8_t>(quality));
}
