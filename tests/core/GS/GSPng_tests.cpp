// The PNG writer and the local-memory PNG dump, checked by decoding the files again: the chunk
// structure and checksums by hand, the pixels through libpng's reader.

#include "GSTransferTestState.h"

#include "../../TestTempDir.h"

#include "core/GS/GSPng.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace
{
	// Saves small known images, reads the files back and compares the pixels with the source
	// buffer or with the values written to local memory. ReadPng drives the check: it loads the
	// file, hands the bytes to ChunksValid, and only if that succeeds opens the file again for
	// DecodeRows, which fills in a Decoded. While ok is false there are no pixels, so the tests
	// assert ok before they index them. Each test makes its own TestTempDir, so none depends on
	// files from another.
	struct Decoded
	{
		bool ok = false;
		uint32_t width = 0, height = 0;
		int bit_depth = 0, color_type = 0;
		size_t row_bytes = 0;
		std::vector<uint8_t> pixels; // rows, 16-bit samples little-endian
		int zlib_level = -1; // FLEVEL of the compressed stream
	};

	// Only plain data lives across setjmp.
	bool DecodeRows(std::FILE* fp, png_structp png, png_infop info, uint8_t* out, size_t capacity, Decoded* d)
	{
		// The read struct is made without an error callback, so a libpng error jumps back here and
		// becomes a plain false. The buffer and the Decoded belong to ReadPng, so the jump skips
		// no destructor.
		if (setjmp(png_jmpbuf(png)))
			return false;
		png_init_io(png, fp);
		png_read_info(png, info);
		png_uint_32 w, h;
		int depth, type, interlace, compression, filter;
		png_get_IHDR(png, info, &w, &h, &depth, &type, &interlace, &compression, &filter);
		// PNG stores 16-bit samples high byte first; the swap gives the byte order of the source.
		// It must be requested before png_read_update_info, which applies the transforms to the
		// row size.
		if (depth == 16)
			png_set_swap(png);
		png_read_update_info(png, info);
		const size_t row_bytes = png_get_rowbytes(png, info);
		if (row_bytes * h > capacity)
			return false;
		for (png_uint_32 y = 0; y < h; y++)
			png_read_row(png, out + y * row_bytes, nullptr);
		png_read_end(png, nullptr);
		d->width = w;
		d->height = h;
		d->bit_depth = depth;
		d->color_type = type;
		d->row_bytes = row_bytes;
		return true;
	}

	uint32_t BigEndian(const uint8_t* p)
	{
		// The first byte is widened before its shift, because 0x80 << 24 does not fit a signed
		// int; the other three shifts do.
		return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
	}

	// The signature, every chunk's CRC, IHDR first and IEND last, checked without libpng.
	bool ChunksValid(const std::vector<uint8_t>& file, int* zlib_level)
	{
		static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
		if (file.size() < 8 || std::memcmp(file.data(), signature, 8) != 0)
			return false;
		size_t at = 8;
		bool first = true;
		// A chunk takes 12 bytes besides its data: length, type and CRC, 4 bytes each.
		while (at + 12 <= file.size())
		{
			const uint32_t length = BigEndian(&file[at]);
			if (at + 12 + static_cast<size_t>(length) > file.size())
				return false;
			const uint8_t* type = &file[at + 4];
			// The CRC covers the type and the data but not the length field, hence length + 4
			// bytes starting at the type.
			const uint32_t crc = static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), type, length + 4));
			if (crc != BigEndian(&file[at + 8 + length]))
				return false;
			if (first && std::memcmp(type, "IHDR", 4) != 0)
				return false;
			// Only the first IDAT counts, since the level is no longer negative afterwards. Its
			// data starts at + 8 with the two-byte zlib header, and the top two bits of the second
			// byte are FLEVEL: 0x9C >> 6 = 2.
			if (std::memcmp(type, "IDAT", 4) == 0 && *zlib_level < 0 && length >= 2)
				*zlib_level = file[at + 9] >> 6;
			first = false;
			at += 12 + length;
			// The position is already past the chunk here, so bytes trailing IEND make the file
			// invalid.
			if (std::memcmp(type, "IEND", 4) == 0)
				return at == file.size();
		}
		return false;
	}

	Decoded ReadPng(const std::string& path)
	{
		Decoded d;
		std::ifstream in(path, std::ios::binary);
		const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		// A missing file reads as an empty vector and fails here on its size, so callers see ok ==
		// false.
		if (!ChunksValid(file, &d.zlib_level))
			return d;

		std::FILE* fp = std::fopen(path.c_str(), "rb");
		if (!fp)
			return d;
		png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
		png_infop info = png ? png_create_info_struct(png) : nullptr;
		std::vector<uint8_t> buffer(1 << 20);
		if (png && info)
			d.ok = DecodeRows(fp, png, info, buffer.data(), buffer.size(), &d);
		png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr);
		std::fclose(fp);
		if (d.ok)
			d.pixels.assign(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(d.row_bytes * d.height));
		return d;
	}

	// A 3 x 2 image of 4-byte pixels with padding between rows: byte k of pixel (x, y) is
	// 16 * (4 * (3 * y + x) + k) + 1.
	constexpr int W = 3, H = 2, PITCH = 20;
	std::vector<uint8_t> Source()
	{
		// A row uses 12 of its 20 bytes; the other 8 keep 0xEE. Pixel bytes all end in hex digit
		// 1, so padding that leaks into a file cannot match. Values wrap at 256: pixel (1, 1)
		// starts with 16 * 16 + 1 = 257, stored as 1, like pixel (0, 0).
		std::vector<uint8_t> s(PITCH * H, 0xEE);
		for (int y = 0; y < H; y++)
			for (int x = 0; x < W; x++)
				for (int k = 0; k < 4; k++)
					s[y * PITCH + x * 4 + k] = static_cast<uint8_t>(16 * (4 * (3 * y + x) + k) + 1);
		return s;
	}

	uint8_t SourceByte(const std::vector<uint8_t>& src, int x, int y, int k)
	{
		return src[y * PITCH + x * 4 + k];
	}
} // namespace

TEST(GSPngTest, FormatsWriteTheirFiles)
{
	TestTempDir dir;
	ASSERT_TRUE(dir.IsValid());
	const std::vector<uint8_t> src = Source();

	struct File
	{
		const char* suffix;
		int color_type;
		int bit_depth;
		int source_bytes; // bytes per source pixel
		int first_byte; // first source byte taken
		int bytes; // bytes taken per pixel
	};
	struct Case
	{
		GSPng::Format format;
		std::vector<File> files;
	};
	// Alpha alone is expected from byte 0 of each 4-byte pixel, while the alpha file of
	// RGBAndAlpha comes from byte 3.
	const Case cases[] = {
		{GSPng::Format::RGBA, {{"_full.png", PNG_COLOR_TYPE_RGB_ALPHA, 8, 4, 0, 4}}},
		{GSPng::Format::RGB, {{".png", PNG_COLOR_TYPE_RGB, 8, 4, 0, 3}}},
		{GSPng::Format::RGBAndAlpha, {{".png", PNG_COLOR_TYPE_RGB, 8, 4, 0, 3}, {"_alpha.png", PNG_COLOR_TYPE_GRAY, 8, 4, 3, 1}}},
		{GSPng::Format::Alpha, {{"_alpha.png", PNG_COLOR_TYPE_GRAY, 8, 4, 0, 1}}},
		{GSPng::Format::Index8, {{"_R8I.png", PNG_COLOR_TYPE_GRAY, 8, 1, 0, 1}}},
		{GSPng::Format::Index16, {{"_R16I.png", PNG_COLOR_TYPE_GRAY, 16, 2, 0, 2}}},
		{GSPng::Format::Index32Split,
			{{"_R32I_lsb.png", PNG_COLOR_TYPE_GRAY, 16, 4, 0, 2}, {"_R32I_msb.png", PNG_COLOR_TYPE_GRAY, 16, 4, 2, 2}}},
	};

	int n = 0;
	for (const Case& c : cases)
	{
		// A fresh base name per case keeps apart formats that share a suffix, such as the ".png"
		// of RGB and RGBAndAlpha.
		const std::string base = dir.File("image" + std::to_string(n++));
		ASSERT_TRUE(GSPng::Save(c.format, base + ".bmp", src.data(), W, H, PITCH, 6)) << static_cast<int>(c.format);
		for (const File& f : c.files)
		{
			const Decoded d = ReadPng(base + f.suffix);
			ASSERT_TRUE(d.ok) << base + f.suffix;
			EXPECT_EQ(d.width, static_cast<uint32_t>(W));
			EXPECT_EQ(d.height, static_cast<uint32_t>(H));
			EXPECT_EQ(d.color_type, f.color_type) << f.suffix;
			EXPECT_EQ(d.bit_depth, f.bit_depth) << f.suffix;
			for (int y = 0; y < H; y++)
			{
				for (int x = 0; x < W; x++)
				{
					for (int k = 0; k < f.bytes; k++)
					{
						// For "_R32I_msb.png", pixel (1, 0), byte 0: source index 1 * 4 + 2 = 6
						// holds 16 * 6 + 1 = 97, expected at index 1 * 2 = 2 of the decoded row.
						const uint8_t expected = src[y * PITCH + x * f.source_bytes + f.first_byte + k];
						ASSERT_EQ(d.pixels[y * d.row_bytes + x * f.bytes + k], expected)
							<< f.suffix << " pixel " << x << "," << y << " byte " << k;
					}
				}
			}
		}
		// The suffix replaces the extension passed in, so nothing may appear under the requested
		// name.
		EXPECT_FALSE(std::filesystem::exists(base + ".bmp"));
	}

	// Red and blue swapped.
	ASSERT_TRUE(GSPng::Save(GSPng::Format::RGB, dir.File("bgr.png"), src.data(), W, H, PITCH, 1, true));
	const Decoded bgr = ReadPng(dir.File("bgr.png"));
	ASSERT_TRUE(bgr.ok);
	EXPECT_EQ(bgr.pixels[0], SourceByte(src, 0, 0, 2));
	EXPECT_EQ(bgr.pixels[2], SourceByte(src, 0, 0, 0));

	// No temporary file is left behind.
	for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
		EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

TEST(GSPngTest, NamesLevelsAndFailures)
{
	TestTempDir dir;
	ASSERT_TRUE(dir.IsValid());
	const std::vector<uint8_t> src = Source();

	// The last four characters go whatever they are.
	ASSERT_TRUE(GSPng::Save(GSPng::Format::RGB, dir.File("name_abcd"), src.data(), W, H, PITCH, 1));
	EXPECT_TRUE(std::filesystem::exists(dir.File("name_.png")));

	// Levels of 10 and more are written as 1 (zlib's fastest class), lower ones as given.
	struct Level
	{
		int level;
		int flevel;
	};
	// zlib records FLEVEL 0 for levels 0 and 1, 2 for level 6 and 3 for levels 7 to 9, so 12
	// written as 1 gives 0.
	for (const Level& l : {Level{12, 0}, Level{0, 0}, Level{9, 3}, Level{6, 2}})
	{
		const std::string path = dir.File("level" + std::to_string(l.level) + ".png");
		ASSERT_TRUE(GSPng::Save(GSPng::Format::RGB, path, src.data(), W, H, PITCH, l.level));
		const Decoded d = ReadPng(path);
		ASSERT_TRUE(d.ok);
		EXPECT_EQ(d.zlib_level, l.flevel) << "level " << l.level;
	}

	// A file that cannot be created: false, and no second file is tried.
	const std::string missing = dir.File("no/such/folder/x.png");
	EXPECT_FALSE(GSPng::Save(GSPng::Format::RGBAndAlpha, missing, src.data(), W, H, PITCH, 1));
	// The missing parent folders must not be created either.
	EXPECT_FALSE(std::filesystem::exists(dir.File("no")));
	EXPECT_FALSE(GSPng::Save(GSPng::Format::RGB, dir.File("empty.png"), src.data(), 0, H, PITCH, 1));
	EXPECT_FALSE(std::filesystem::exists(dir.File("empty.png")));
}

TEST(GSPngTest, MemoryRectangleDump)
{
	TestTempDir dir;
	ASSERT_TRUE(dir.IsValid());
	KorvuConfig::GSOptions options;
	GSTransferTestState gs(options);

	// Raw 16-bit values: the colour file shows them as red (low byte) and green (high byte).
	for (int y = 0; y < 4; y++)
		for (int x = 0; x < 5; x++)
			GSLocalMemory::WritePixel16(gs.m_mem, 10 + x, 20 + y, 0x1234 + 0x101 * (y * 5 + x), 0x80, 2);
	// This pixel touches the left edge, so a dump starting one column early would show 0xFF bytes.
	GSLocalMemory::WritePixel16(gs.m_mem, 9, 20, 0xFFFF, 0x80, 2); // outside the rectangle

	// Base 0x4080 and width 0x42 must reach the pixels written with 0x80 and 2: the extra bits
	// 0x4000 and 0x40 have to drop out.
	gs.m_mem.SaveRectToPng(dir.File("rect.png"), 0x4080, 0x42, PSMCT16, 5, 4, 10, 20, 1, true);
	const Decoded colour = ReadPng(dir.File("rect.png"));
	const Decoded alpha = ReadPng(dir.File("rect_alpha.png"));
	ASSERT_TRUE(colour.ok);
	ASSERT_TRUE(alpha.ok);
	ASSERT_EQ(colour.width, 5u);
	ASSERT_EQ(colour.height, 4u);
	for (int y = 0; y < 4; y++)
	{
		for (int x = 0; x < 5; x++)
		{
			// The step 0x101 raises both bytes by one per pixel without a carry. The last pixel,
			// (4, 3), is 0x1234 + 19 * 0x101 = 0x2547: red 0x47, green 0x25.
			const uint32_t v = 0x1234 + 0x101 * (y * 5 + x);
			const uint8_t* p = &colour.pixels[y * colour.row_bytes + x * 3];
			EXPECT_EQ(p[0], v & 0xFF);
			EXPECT_EQ(p[1], v >> 8);
			EXPECT_EQ(p[2], 0);
			EXPECT_EQ(alpha.pixels[y * alpha.row_bytes + x], 0);
		}
	}

	// The same rectangle with the plain base and width; the final false asks for no alpha file.
	gs.m_mem.SaveRectToPng(dir.File("plain.png"), 0x80, 2, PSMCT16, 5, 4, 10, 20, 1, false);
	EXPECT_TRUE(ReadPng(dir.File("plain.png")).ok);
	EXPECT_FALSE(std::filesystem::exists(dir.File("plain_alpha.png")));
}
