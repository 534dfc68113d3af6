// The save-state zip archive.

#include "core/VM/SaveStateArchive.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/StringUtil.h"

#include <png.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

namespace
{
	// The writer's version text as it can be shown: bytes that are not UTF-8, and control
	// characters, become U+FFFD.
	std::string DisplayableVersionText(const char* text, size_t length)
	{
		// Working on UTF-16 lets the loop test whole units, as invalid bytes were already replaced
		// by the conversion. A tag of "v1" with a line break behind it becomes "v1" and U+FFFD, so
		// text from a file cannot break up the message it is shown in.
		const std::u16string wide = StringUtil::UTF8ToWide(std::string_view(text, length));
		std::u16string shown;
		shown.reserve(wide.size());
		for (const char16_t ch : wide)
			shown.push_back((ch < 0x20 || ch == 0x7F) ? u'\uFFFD' : ch);
		return StringUtil::WideToUTF8(shown);
	}

	// An entry already compressed with Zstandard: its stat declares method 93 with both sizes and
	// the CRC-32, so the zip writer copies the bytes as they are.
	struct PrecompressedSource
	{
		std::vector<uint8_t> compressed;
		// Size and CRC-32 describe the data before compression, as a zip entry records them; the
		// compressed size is that of the vector.
		uint64_t size;
		uint32_t crc;
		size_t position = 0;
	};

	// Answers libzip's requests for one compressed entry. Once zip_source_function() has succeeded
	// the object belongs to libzip, which ends it through ZIP_SOURCE_FREE, so no other code may
	// delete it after that.
	zip_int64_t PrecompressedSourceCallback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
	{
		PrecompressedSource* src = static_cast<PrecompressedSource*>(userdata);
		switch (cmd)
		{
			case ZIP_SOURCE_OPEN:
				src->position = 0;
				return 0;
			case ZIP_SOURCE_READ:
			{
				// Never hands out more than is left; a result of 0 tells libzip that the data has
				// ended. With 100000 compressed bytes and requests of 65536, the answers are
				// 65536, 34464 and 0.
				const size_t n = std::min<size_t>(len, src->compressed.size() - src->position);
				std::memcpy(data, src->compressed.data() + src->position, n);
				src->position += n;
				return static_cast<zip_int64_t>(n);
			}
			case ZIP_SOURCE_CLOSE:
				return 0;
			case ZIP_SOURCE_STAT:
			{
				zip_stat_t* st = static_cast<zip_stat_t*>(data);
				zip_stat_init(st);
				st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
				st->size = src->size;
				st->comp_size = src->compressed.size();
				st->comp_method = SaveStateArchive::METHOD_ZSTD;
				st->crc = src->crc;
				return sizeof(*st);
			}
			case ZIP_SOURCE_ERROR:
				return zip_error_to_data(nullptr, data, len);
			case ZIP_SOURCE_FREE:
				delete src;
				return 0;
			case ZIP_SOURCE_SUPPORTS:
				// No seek command is offered, so the data can only be read from front to back. The
				// -1 ends the argument list.
				return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
					ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
			default:
				return -1;
		}
	}

	// zlib takes the length as a uInt, which can be narrower than size_t, so the data goes in
	// pieces of at most 1 GiB with the running value carried along. 2.5 GiB take three calls: 1, 1
	// and 0.5 GiB.
	uint32_t Crc32(const uint8_t* data, size_t size)
	{
		uLong crc = crc32(0, nullptr, 0);
		while (size > 0)
		{
			const uInt chunk = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
			crc = crc32(crc, data, chunk);
			data += chunk;
			size -= chunk;
		}
		return static_cast<uint32_t>(crc);
	}

	// Compresses the whole entry at once, because the source has to state its compressed size and
	// CRC-32 when libzip asks for its stat. The buffer starts at the worst-case size and is then
	// cut to the real one. Level 0 selects the library's default. Until zip_source_function()
	// succeeds the object belongs to this function, so both failure paths delete it.
	zip_source_t* CreateZstdSource(zip_t* zip, const uint8_t* data, size_t size, uint32_t level)
	{
		PrecompressedSource* src = new PrecompressedSource;
		src->compressed.resize(ZSTD_compressBound(size));
		const size_t result = ZSTD_compress(src->compressed.data(), src->compressed.size(), data, size,
			level == 0 ? ZSTD_CLEVEL_DEFAULT : static_cast<int>(level));
		if (ZSTD_isError(result))
		{
			delete src;
			return nullptr;
		}
		src->compressed.resize(result);
		src->size = size;
		src->crc = Crc32(data, size);
		zip_source_t* zs = zip_source_function(zip, &PrecompressedSourceCallback, src);
		if (!zs)
			delete src;
		return zs;
	}

	struct PngMemoryWriter
	{
		std::vector<uint8_t>* out;
	};

	bool EncodePNG(const SaveStateScreenshot& shot, std::vector<uint8_t>* out)
	{
		// The row loop trusts these numbers, so an empty picture or a pixel buffer shorter than
		// width times height is refused first. The product is formed in size_t so that it does not
		// wrap at 32 bits.
		if (shot.width == 0 || shot.height == 0 || shot.pixels.size() < static_cast<size_t>(shot.width) * shot.height)
			return false;
		png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
		if (!png)
			return false;
		png_infop info = png_create_info_struct(png);
		if (!info)
		{
			png_destroy_write_struct(&png, nullptr);
			return false;
		}
		// Created before setjmp(), so the vector is still alive when a libpng error jumps back,
		// and the return there frees it.
		std::vector<uint32_t> row(shot.width);
		if (setjmp(png_jmpbuf(png)))
		{
			png_destroy_write_struct(&png, &info);
			return false;
		}
		// The PNG is appended to the caller's vector piece by piece, which may leave an unfinished
		// one there after an error. The second callback is the flush, which has nothing to do for
		// memory.
		png_set_write_fn(
			png, out,
			[](png_structp p, png_bytep data, png_size_t len) {
				auto* vec = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
				vec->insert(vec->end(), data, data + len);
			},
			[](png_structp) {});
		png_set_compression_level(png, 5);
		png_set_IHDR(png, info, shot.width, shot.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
			PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
		png_write_info(png, info);
		for (uint32_t y = 0; y < shot.height; y++)
		{
			const uint32_t* src = &shot.pixels[static_cast<size_t>(y) * shot.width];
			// Alpha is the top byte of a pixel and is set to opaque in a copy, as the screenshot
			// is const. 0x00112233 becomes 0xFF112233, which little-endian memory holds as 33 22
			// 11 FF, the R, G, B, A order of the file.
			for (uint32_t x = 0; x < shot.width; x++)
				row[x] = src[x] | 0xFF000000u;
			png_write_row(png, reinterpret_cast<png_bytep>(row.data()));
		}
		png_write_end(png, nullptr);
		png_destroy_write_struct(&png, &info);
		return true;
	}

	struct PngMemoryReader
	{
		const uint8_t* data;
		size_t size;
		// Stays at or below size, so the subtraction in the read callback cannot wrap.
		size_t position;
	};

	// The decoding proper. libpng reports errors by a longjmp back to the setjmp here, which skips
	// the destructors of every frame in between: this function holds no object that owns memory
	// (the buffers belong to the caller, which frees them on every path).
	bool DecodePNGRows(png_structp png, png_infop info, PngMemoryReader* reader, uint32_t* width, uint32_t* height,
		std::vector<uint32_t>* decoded, std::vector<png_bytep>* rows)
	{
		if (setjmp(png_jmpbuf(png)))
			return false;
		png_set_read_fn(png, reader, [](png_structp p, png_bytep data, png_size_t len) {
			auto* r = static_cast<PngMemoryReader*>(png_get_io_ptr(p));
			// png_error() does not return but jumps to the setjmp above, so the copy below runs
			// only when enough bytes are left.
			if (len > r->size - r->position)
				png_error(p, "truncated");
			std::memcpy(data, r->data + r->position, len);
			r->position += len;
		});
		png_read_info(png, info);
		const uint32_t w = png_get_image_width(png, info);
		const uint32_t h = png_get_image_height(png, info);
		// Refused before anything is sized from them.
		if (w == 0 || h == 0 || w > SaveStateArchive::MAX_SCREENSHOT_DIMENSION ||
			h > SaveStateArchive::MAX_SCREENSHOT_DIMENSION)
			return false;

		// Every colour type and depth becomes 8-bit RGBA.
		const int color_type = png_get_color_type(png, info);
		// The tests use the colour type of the file, read once, while the conversions add up. A
		// palette picture without transparency becomes RGB and then gets its fourth byte from the
		// filler; one that already has alpha is not changed by the filler.
		if (color_type == PNG_COLOR_TYPE_PALETTE)
			png_set_palette_to_rgb(png);
		if (color_type == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8)
			png_set_expand_gray_1_2_4_to_8(png);
		if (png_get_valid(png, info, PNG_INFO_tRNS))
			png_set_tRNS_to_alpha(png);
		png_set_strip_16(png);
		if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA)
			png_set_gray_to_rgb(png);
		png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
		png_set_interlace_handling(png);
		// Brings info up to date with the requested conversions, so that the row size below is the
		// converted one. A width of 640 must give 2560 bytes; with any other size the rows would
		// not match the pixel buffer.
		png_read_update_info(png, info);
		if (png_get_rowbytes(png, info) != static_cast<size_t>(w) * 4)
			return false;

		decoded->resize(static_cast<size_t>(w) * h);
		rows->resize(h);
		// The row pointers lead into the pixel buffer, so it must not be resized after this.
		// libpng needs all rows at once because an interlaced picture passes over them several
		// times.
		for (uint32_t y = 0; y < h; y++)
			(*rows)[y] = reinterpret_cast<png_bytep>(&(*decoded)[static_cast<size_t>(y) * w]);
		png_read_image(png, rows->data());
		png_read_end(png, nullptr);
		*width = w;
		*height = h;
		return true;
	}

	// Owns the libpng structures and the buffers, so they are released whether or not the decoding
	// jumps out. The caller's width, height and pixels change only after success, and any
	// transparency in the file is overruled by full alpha.
	bool DecodePNG(const std::vector<uint8_t>& file, uint32_t* width, uint32_t* height, std::vector<uint32_t>* pixels)
	{
		png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
		if (!png)
			return false;
		png_infop info = png_create_info_struct(png);
		if (!info)
		{
			png_destroy_read_struct(&png, nullptr, nullptr);
			return false;
		}
		PngMemoryReader reader = {file.data(), file.size(), 0};
		std::vector<uint32_t> decoded;
		std::vector<png_bytep> rows;
		uint32_t w = 0;
		uint32_t h = 0;
		const bool ok = DecodePNGRows(png, info, &reader, &w, &h, &decoded, &rows);
		png_destroy_read_struct(&png, &info, nullptr);
		if (!ok)
			return false;

		for (uint32_t& p : decoded)
			p |= 0xFF000000u;
		*width = w;
		*height = h;
		*pixels = std::move(decoded);
		return true;
	}

	// Reads an entry's uncompressed bytes, never more than `limit`. With `whole`, the entry must fit
	// in `limit` (a larger one is refused with a log naming it) and a Zstandard entry is checked
	// against its size and CRC-32; without, only the first `limit` bytes are read.
	std::optional<std::vector<uint8_t>> ReadEntryBytes(zip_t* zip, const char* name, uint64_t limit, bool whole)
	{
		// An entry that is absent gives the same empty result as a damaged one; callers that need
		// to tell them apart ask Has() first.
		const zip_int64_t index = zip_name_locate(zip, name, 0);
		if (index < 0)
			return std::nullopt;
		zip_stat_t st;
		if (zip_stat_index(zip, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
			!(st.valid & ZIP_STAT_COMP_METHOD))
			return std::nullopt;

		auto refuse = [name, limit](uint64_t size) {
			Console::Error("(SaveState) '%s' holds %llu bytes or more, more than the %llu its component takes.", name,
				static_cast<unsigned long long>(size), static_cast<unsigned long long>(limit));
			return std::nullopt;
		};
		if (whole && st.size > limit)
			return refuse(st.size);
		// Nothing is sized from the declared sizes beyond the limit: a damaged entry may claim any.
		const uint64_t wanted = whole ? limit + 1 : limit;

		std::vector<uint8_t> data;
		if (st.comp_method != SaveStateArchive::METHOD_ZSTD)
		{
			zip_file_t* file = zip_fopen_index(zip, index, 0);
			if (!file)
				return std::nullopt;
			uint8_t chunk[65536];
			// With `whole`, one byte more than the limit is wanted, so an entry that unpacks to
			// more than it declares gives itself away: for a limit of 100, reading 101 bytes means
			// refusal. It also makes the loop of a fitting entry run until zip_fread() returns 0,
			// the point where libzip has compared the CRC-32 and would report a mismatch as a
			// negative count.
			while (data.size() < wanted)
			{
				const size_t request = static_cast<size_t>(std::min<uint64_t>(sizeof(chunk), wanted - data.size()));
				const zip_int64_t n = zip_fread(file, chunk, request);
				if (n < 0)
				{
					zip_fclose(file);
					return std::nullopt;
				}
				if (n == 0)
					break;
				data.insert(data.end(), chunk, chunk + n);
			}
			zip_fclose(file);
			if (whole && data.size() > limit)
				return refuse(data.size());
			return data;
		}

		// Zstandard: the raw bytes (read as far as the file holds them, not sized from the entry's
		// claim), decompressed here in steps and checked against the entry's own size and CRC-32.
		if (!(st.valid & ZIP_STAT_COMP_SIZE) || !(st.valid & ZIP_STAT_CRC) || st.comp_size > INT32_MAX ||
			st.size > INT32_MAX)
			return std::nullopt;
		zip_file_t* file = zip_fopen_index(zip, index, ZIP_FL_COMPRESSED);
		if (!file)
			return std::nullopt;
		std::vector<uint8_t> compressed;
		uint8_t chunk[65536];
		bool read_ok = true;
		while (compressed.size() < st.comp_size)
		{
			const size_t request = static_cast<size_t>(std::min<uint64_t>(sizeof(chunk), st.comp_size - compressed.size()));
			const zip_int64_t n = zip_fread(file, chunk, request);
			// Unlike in the loop above, 0 is an error here as well: the loop only runs while bytes
			// promised by the entry are still missing.
			if (n <= 0)
			{
				read_ok = false;
				break;
			}
			compressed.insert(compressed.end(), chunk, chunk + n);
		}
		zip_fclose(file);
		if (!read_ok)
			return std::nullopt;
		if (whole)
		{
			// A frame may carry its unpacked size, and one that contradicts the zip entry is
			// refused before any unpacking. An unknown size is allowed, as the length is compared
			// at the end anyway. The library's error value is far above INT32_MAX and so cannot
			// equal st.size, which rejects an invalid header too.
			const unsigned long long frame_size = ZSTD_getFrameContentSize(compressed.data(), compressed.size());
			if (frame_size != ZSTD_CONTENTSIZE_UNKNOWN && frame_size != st.size)
				return std::nullopt;
		}

		ZSTD_DCtx* dctx = ZSTD_createDCtx();
		if (!dctx)
			return std::nullopt;
		ZSTD_inBuffer in = {compressed.data(), compressed.size(), 0};
		bool ok = true;
		bool frame_done = false;
		// The vector grows by at most 64 KiB a step and is cut back to what really arrived, so
		// memory use follows the actual output and not a claim in the file.
		while (data.size() < wanted)
		{
			const size_t start = data.size();
			data.resize(start + static_cast<size_t>(std::min<uint64_t>(sizeof(chunk), wanted - start)));
			// Points into the vector after the resize, since growing can move it.
			ZSTD_outBuffer out = {data.data() + start, data.size() - start, 0};
			const size_t result = ZSTD_decompressStream(dctx, &out, &in);
			data.resize(start + out.pos);
			if (ZSTD_isError(result))
			{
				ok = false;
				break;
			}
			// A result of 0 means that the frame is fully decoded and flushed. Any other value
			// asks for another round.
			if (result == 0)
			{
				frame_done = true;
				break;
			}
			// No output and no input left means no further round can make progress, and without
			// this exit the loop would not end.
			if (out.pos == 0 && in.pos == in.size)
			{
				ok = false; // truncated frame
				break;
			}
		}
		ZSTD_freeDCtx(dctx);
		// A read of the first bytes cannot be checked against a size and CRC-32 that cover the
		// whole entry, so it returns what it has.
		if (!whole)
			return ok ? std::optional<std::vector<uint8_t>>(std::move(data)) : std::nullopt;
		if (data.size() > limit)
			return refuse(data.size());
		// A complete entry has to pass all three tests: the frame came to its end, the length is
		// the declared one and the CRC-32 matches.
		if (!ok || !frame_done || data.size() != st.size ||
			Crc32(data.data(), data.size()) != st.crc)
			return std::nullopt;
		return data;
	}
} // namespace

// The ratio picks a row of the level table: type 2 with ratio 2 gives Zstandard at level 10. A
// ratio above 3 gives level 0, the method's default, and an unknown type leaves the method to
// libzip. Type 0 stores the data and ignores the ratio.
SaveStateArchive::Compression SaveStateArchive::GetCompression(uint32_t type, uint32_t ratio)
{
	static constexpr uint32_t deflate_levels[4] = {1, 5, 7, 9};
	static constexpr uint32_t zstd_levels[4] = {1, 3, 10, 22};
	switch (type)
	{
		case 0:
			return {ZIP_CM_STORE, 0};
		case 1:
			return {ZIP_CM_DEFLATE, ratio < 4 ? deflate_levels[ratio] : 0};
		case 2:
			return {METHOD_ZSTD, ratio < 4 ? zstd_levels[ratio] : 0};
		default:
			return {ZIP_CM_DEFAULT, 0};
	}
}

const char* SaveStateArchive::GetReleaseTag()
{
#ifdef GSR_RELEASE_TAG
	return GSR_RELEASE_TAG;
#else
	return "Unknown";
#endif
}

bool SaveStateArchive::Write(std::unique_ptr<SaveStateEntryList> list, std::unique_ptr<SaveStateScreenshot> screenshot,
	const std::string& path, Compression compression, uint32_t version, Error* error)
{
	int zip_error = 0;
	zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zip_error);
	if (!zip)
	{
		zip_error_t ze;
		zip_error_init_with_code(&ze, zip_error);
		Error::SetStringFmt(error, "Failed to open zip file '{}' for save state: {}.", path, zip_error_strerror(&ze));
		zip_error_fini(&ze);
		return false;
	}

	// Sources copy nothing: they point into these until the archive is closed.
	uint8_t version_record[VERSION_RECORD_SIZE] = {};
	// The record holds the number in its first four bytes, in the machine's byte order, and up to
	// 31 characters of the tag after it. The zeroed array supplies the terminator, and
	// CheckVersion() reads the same layout.
	std::memcpy(version_record, &version, sizeof(version));
	std::strncpy(reinterpret_cast<char*>(version_record + 4), GetReleaseTag(), 31);
	// Declared out here and not beside EncodePNG(), because zip_close() reads it long after that
	// block has ended.
	std::vector<uint8_t> png;

	// `stored` overrides the configured method for the version record and for the PNG, which is
	// compressed already. Zstandard entries are compressed right here, the others only in
	// zip_close().
	auto add = [&](const char* name, const void* data, size_t size, bool stored, zip_flags_t flags) {
		zip_source_t* src;
		const bool zstd = !stored && compression.method == METHOD_ZSTD;
		if (zstd)
			src = CreateZstdSource(zip, static_cast<const uint8_t*>(data), size, compression.level);
		else
			src = zip_source_buffer(zip, data, size, 0);
		if (!src)
			return false;
		const zip_int64_t index = zip_file_add(zip, name, src, flags);
		if (index < 0)
		{
			// zip_file_add() takes the source over only when it succeeds, so it is freed here. For
			// a Zstandard source this reaches the callback's ZIP_SOURCE_FREE, which deletes the
			// compressed data.
			zip_source_free(src);
			return false;
		}
		// The source's stat already names the method, so none is set.
		if (zstd)
			return true;
		if (stored)
			return zip_set_file_compression(zip, index, ZIP_CM_STORE, 0) == 0;
		return zip_set_file_compression(zip, index, compression.method, compression.level) == 0;
	};

	bool ok = add(VERSION_FILENAME, version_record, sizeof(version_record), true, ZIP_FL_ENC_UTF_8);
	for (const SaveStateEntryList::Entry& entry : list->entries)
	{
		if (!ok)
			break;
		// Left out, so a later load finds the file missing instead of empty. That is how inactive
		// achievements end up without a file.
		if (entry.data_size == 0)
			continue;
		ok = add(entry.name.c_str(), list->data.data() + entry.data_offset, entry.data_size, false, ZIP_FL_ENC_UTF_8);
	}
	// A state may come without a picture, but one that was given and cannot be encoded fails the
	// save.
	if (ok && screenshot)
	{
		ok = EncodePNG(*screenshot, &png) && add(SCREENSHOT_FILENAME, png.data(), png.size(), true, 0);
	}
	if (!ok)
	{
		zip_discard(zip);
		Error::SetStringFmt(error, "Failed to save state to zip file '{}'.", path);
		return false;
	}

	// This is where libzip reads the sources and writes the file, so an error such as a full disk
	// shows up here. The handle survives a failed close, so the message is taken from it before
	// zip_discard() frees it.
	if (zip_close(zip) != 0)
	{
		Error::SetStringFmt(error, "Failed to save state to zip file '{}': {}.", path, zip_strerror(zip));
		zip_discard(zip);
		return false;
	}
	return true;
}

SaveStateArchive::Reader::~Reader()
{
	Close();
}

bool SaveStateArchive::Reader::Open(const std::string& path, Error* error)
{
	// Opening again drops the archive that was open before.
	Close();
	int zip_error = 0;
	m_zip = zip_open(path.c_str(), ZIP_RDONLY, &zip_error);
	if (m_zip)
		return true;

	// The library also answers "no such file" for an archive whose directory names data that is not
	// there: only a file that is really missing is called missing, a damaged one is inconsistent.
	const bool missing = (zip_error == ZIP_ER_NOENT) && !FileSystem::FileExists(path.c_str());
	if (zip_error == ZIP_ER_NOENT && !missing)
		zip_error = ZIP_ER_INCONS;
	zip_error_t ze;
	zip_error_init_with_code(&ze, zip_error);
	const std::string message = zip_error_strerror(&ze);
	zip_error_fini(&ze);
	Console::Error("Failed to open zip file '%s' for save state load: %s", path.c_str(), message.c_str());
	if (missing)
		Error::SetString(error, "Savestate file does not exist.");
	else
		Error::SetStringFmt(error, "Savestate zip error: {}", message);
	return false;
}

bool SaveStateArchive::Reader::CheckVersion(uint32_t current, Error* error)
{
	uint8_t record[VERSION_RECORD_SIZE] = {};
	const int64_t got = ReadEntryInto(VERSION_FILENAME, record, sizeof(record));
	// The four bytes of the number are enough to judge a state; a shorter record counts as none at
	// all.
	if (got < 4)
	{
		Error::SetString(error, "Savestate file does not contain version indicator.");
		return false;
	}
	uint32_t version;
	std::memcpy(&version, record, sizeof(version));
	std::string writer = "Unknown";
	// The tag is used only from a record of full length, otherwise the writer stays "Unknown".
	// strnlen() stops at 32 bytes in case the file's text has no terminator.
	if (got == VERSION_RECORD_SIZE)
		writer = DisplayableVersionText(reinterpret_cast<const char*>(record + 4), strnlen(reinterpret_cast<const char*>(record + 4), 32));

	// The upper 16 bits must be equal and the lower 16 may be older but not newer. With a current
	// version of 0x00050003, a state of 0x00050001 loads, while 0x00050004 and 0x00040003 are
	// refused.
	if ((version >> 16) == (current >> 16) && (version & 0xFFFF) <= (current & 0xFFFF))
		return true;

	Error::SetStringFmt(error,
		"This save state was created with KORVU version {0}. It is no longer compatible with your current KORVU "
		"version {1}.\n\nIf you have any unsaved progress on this save state, you can download the compatible "
		"version (KORVU {0}) from the KORVU web site, load the save state there, and save your progress to a "
		"memory card.",
		writer, GetReleaseTag());
	return false;
}

bool SaveStateArchive::Reader::Has(const char* name) const
{
	return m_zip && zip_name_locate(m_zip, name, 0) >= 0;
}

// A missing internal block does not end the search, so the log still covers the table. The first
// missing required file does, and the rows after it keep the false set at the start. Missing
// optional files are only logged.
bool SaveStateArchive::Reader::LocateEntries(bool (&present)[ENTRY_COUNT], Error* error) const
{
	std::fill(std::begin(present), std::end(present), false);
	bool ok = Has(INTERNAL_FILENAME);
	if (ok)
		Console::VerboseWriteLnColor(Console::Color_Green, " ... found '%s'", INTERNAL_FILENAME);
	else
		Console::WriteLnColor(Console::Color_Red, " ... not found '%s'!", INTERNAL_FILENAME);

	for (size_t i = 0; i < ENTRY_COUNT; i++)
	{
		const TableEntry& entry = ENTRY_TABLE[i];
		present[i] = Has(entry.filename);
		if (present[i])
		{
			Console::VerboseWriteLnColor(Console::Color_Green, " ... found '%s'", entry.filename);
			continue;
		}
		if (!entry.required)
		{
			Console::VerboseWriteLnColor(Console::Color_Red, " ... not found '%s'!", entry.filename);
			continue;
		}
		Console::WriteLnColor(Console::Color_Red, " ... not found '%s'!", entry.filename);
		ok = false;
		break;
	}

	if (!ok)
		Error::SetString(error, "Some required components were not found or are incomplete.");
	return ok;
}

std::optional<std::vector<uint8_t>> SaveStateArchive::Reader::ReadEntry(const char* name, uint64_t max_size) const
{
	if (!m_zip)
		return std::nullopt;
	return ReadEntryBytes(m_zip, name, max_size, true);
}

// Returns the number of bytes copied, or -1 with the destination untouched. A shorter entry is no
// error: 10 bytes read into a buffer of 20 give 10 and leave the rest as it was, so callers must
// check the count.
int64_t SaveStateArchive::Reader::ReadEntryInto(const char* name, void* dest, size_t size) const
{
	if (!m_zip)
		return -1;
	std::optional<std::vector<uint8_t>> data = ReadEntryBytes(m_zip, name, size, false);
	if (!data)
		return -1;
	const size_t n = std::min(size, data->size());
	if (n > 0)
		std::memcpy(dest, data->data(), n);
	return static_cast<int64_t>(n);
}

void SaveStateArchive::Reader::Close()
{
	if (!m_zip)
		return;
	// A failed close leaves the handle allocated, hence the discard. Clearing the pointer
	// afterwards lets Close() run again, as the destructor does after an explicit call.
	if (zip_close(m_zip) != 0)
	{
		Console::Error("Failed to close zip file: %d", zip_error_code_zip(zip_get_error(m_zip)));
		zip_discard(m_zip);
	}
	m_zip = nullptr;
}

// Uses a handle of its own and does not check the version, so the picture of a state that can no
// longer be loaded can still be shown.
bool SaveStateArchive::ReadScreenshot(const std::string& path, uint32_t* width, uint32_t* height,
	std::vector<uint32_t>* pixels)
{
	int zip_error = 0;
	zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &zip_error);
	if (!zip)
	{
		zip_error_t ze;
		zip_error_init_with_code(&ze, zip_error);
		Console::Error("Failed to open zip file '%s' for save state screenshot: %s", path.c_str(),
			zip_error_strerror(&ze));
		zip_error_fini(&ze);
		return false;
	}
	std::optional<std::vector<uint8_t>> file = ReadEntryBytes(zip, SCREENSHOT_FILENAME, MAX_SCREENSHOT_FILE_SIZE, true);
	const bool ok = file && DecodePNG(*file, width, height, pixels);
	// The picture is decoded by now, so trouble on closing is logged but does not change the
	// result.
	if (zip_close(zip) != 0)
	{
		Console::Error("Failed to close zip file: %d", zip_error_code_zip(zip_get_error(zip)));
		zip_discard(zip);
	}
	return ok;
}
