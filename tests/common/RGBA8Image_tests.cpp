/*
 * Tests image loading and saving through files and memory buffers, with the format chosen by the
 * name's extension. Lossless formats must return the exact pixels, lossy ones must stay within a
 * tolerance, and a failed load must leave the previous image untouched. The codec's own BMP output
 * has a fixed layout, so its bytes are checked directly. For loading, small builders assemble BMP
 * files byte by byte, and the malformed cases each damage one known good file and expect a
 * particular log message.
 */
#include "common/RGBA8Image.h"

#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace
{
	// Packs red into the lowest byte and alpha into the highest: RGBA(1, 2, 3, 4) is 0x04030201.
	// Arguments must be at most 255, or they spill into the next channel.
	constexpr uint32_t RGBA(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
	{
		return r | (g << 8) | (b << 16) | (a << 24);
	}

	// A smooth gradient with varying alpha: lossy codecs keep it close.
	RGBA8Image MakeGradient(uint32_t width, uint32_t height)
	{
		// Both sizes must be at least 2, because the gradient divides by width - 1 and height - 1.
		std::vector<uint32_t> pixels(width * height);
		// The multiplication binds tighter than the mask, so alpha rises by 4 per step and wraps
		// to 0 when x + y reaches 64. That happens in the 64 x 48 image but not in the 37 x 21
		// one.
		for (uint32_t y = 0; y < height; y++)
			for (uint32_t x = 0; x < width; x++)
				pixels[y * width + x] = RGBA(x * 255 / (width - 1), y * 255 / (height - 1), 128, (x + y) * 4 & 0xFF);
		return RGBA8Image(width, height, std::move(pixels));
	}

	// Returns the largest difference in any single channel, not a sum: 0x0510 against 0x0312 gives
	// 2. Each channel is made signed before subtracting, since an unsigned difference would wrap.
	int MaxChannelDifference(uint32_t a, uint32_t b, bool with_alpha)
	{
		int worst = 0;
		for (int c = 0; c < (with_alpha ? 4 : 3); c++)
			worst = std::max(worst, std::abs(static_cast<int>((a >> (8 * c)) & 0xFF) - static_cast<int>((b >> (8 * c)) & 0xFF)));
		return worst;
	}

	// --- BMP writer for the load tests ---------------------------------------------------------

	void Put16(std::vector<uint8_t>& v, size_t at, uint32_t value)
	{
		// Stores the low byte first whatever the host's byte order. The vector must already reach
		// past at + 1; nothing is appended.
		v[at] = static_cast<uint8_t>(value);
		v[at + 1] = static_cast<uint8_t>(value >> 8);
	}

	void Put32(std::vector<uint8_t>& v, size_t at, uint32_t value)
	{
		for (int i = 0; i < 4; i++)
			v[at + i] = static_cast<uint8_t>(value >> (8 * i));
	}

	// The tables below fill this by position, so the order of the fields matters. A new field
	// belongs at the end, where existing rows can leave it out and take its default.
	struct BmpSpec
	{
		int32_t width;
		int32_t height;
		uint16_t bits;
		uint32_t compression = 0;
		uint32_t header_size = 40;
		uint32_t colors_used = 0;
		std::vector<uint32_t> palette; // BGRX as stored
		std::vector<uint32_t> masks; // after the header (40-byte) or inside it (V4)
		std::vector<uint8_t> pixel_data;
		uint32_t image_size = 0;
	};

	// Lays out the 14-byte file header, the info header, any masks, the palette and then the
	// pixels. It expects a header of at least 40 bytes and pixel rows that the caller has already
	// padded. With a 40-byte header and three palette entries the pixels start at 14 + 40 + 12 =
	// 66.
	std::vector<uint8_t> BuildBmp(const BmpSpec& spec)
	{
		const size_t header_end = 14 + spec.header_size;
		// After a 40-byte header the masks take space of their own and push the palette back. A
		// larger header has room for them inside, at offset 54, so they add nothing to the file
		// size.
		const size_t extra_masks = (spec.header_size == 40) ? spec.masks.size() * 4 : 0;
		const size_t palette_at = header_end + extra_masks;
		const size_t data_at = palette_at + spec.palette.size() * 4;
		// Zero filling covers the header fields that are not written below.
		std::vector<uint8_t> v(data_at + spec.pixel_data.size(), 0);
		v[0] = 'B';
		v[1] = 'M';
		Put32(v, 2, static_cast<uint32_t>(v.size()));
		Put32(v, 10, static_cast<uint32_t>(data_at));
		Put32(v, 14, spec.header_size);
		// Signed sizes are stored as their two's complement bits: a height of -2 becomes
		// 0xFFFFFFFE, which marks a top-down image.
		Put32(v, 18, static_cast<uint32_t>(spec.width));
		Put32(v, 22, static_cast<uint32_t>(spec.height));
		Put16(v, 26, 1);
		Put16(v, 28, spec.bits);
		Put32(v, 30, spec.compression);
		Put32(v, 34, spec.image_size);
		Put32(v, 46, spec.colors_used);
		for (size_t i = 0; i < spec.masks.size(); i++)
			Put32(v, (spec.header_size == 40 ? header_end : 54) + i * 4, spec.masks[i]);
		for (size_t i = 0; i < spec.palette.size(); i++)
			Put32(v, palette_at + i * 4, spec.palette[i]);
		std::memcpy(v.data() + data_at, spec.pixel_data.data(), spec.pixel_data.size());
		return v;
	}
} // namespace

TEST(RGBA8Image, LosslessFormatsRoundTripThroughFilesAndBuffers)
{
	TestTempDir dir("rgba8image");
	const RGBA8Image source = MakeGradient(37, 21); // odd width: BMP row padding

	// Covers an upper-case extension and a name with no extension at all, which must still save
	// and load.
	for (const char* name : {"shot.png", "shot.PNG", "shot.bmp", "shot"})
	{
		SCOPED_TRACE(name);
		const std::string path = dir.File(name);
		ASSERT_TRUE(source.SaveToFile(path, 85));
		RGBA8Image loaded;
		ASSERT_TRUE(loaded.LoadFromFile(path));
		ASSERT_EQ(loaded.GetWidth(), 37u);
		ASSERT_EQ(loaded.GetHeight(), 21u);
		// The name without an extension falls on this side too, so whatever format it gets has to
		// keep alpha.
		const bool keeps_alpha = std::string(name).find("bmp") == std::string::npos;
		for (uint32_t y = 0; y < 21; y++)
		{
			for (uint32_t x = 0; x < 37; x++)
			{
				// The 24-bit BMP has nowhere to store alpha, so it loads back as fully opaque.
				const uint32_t expected = keeps_alpha ? source.GetRow(y)[x] : (source.GetRow(y)[x] | 0xFF000000u);
				ASSERT_EQ(loaded.GetRow(y)[x], expected) << x << "," << y;
			}
		}

		std::vector<uint8_t> buffer;
		ASSERT_TRUE(source.SaveToBuffer(name, &buffer));
		RGBA8Image from_buffer;
		ASSERT_TRUE(from_buffer.LoadFromBuffer(name, buffer.data(), buffer.size()));
		// File and buffer must decode to the same pixels, even though the buffer was saved with
		// the default quality.
		EXPECT_EQ(from_buffer.GetPixels(), loaded.GetPixels());
	}
}

TEST(RGBA8Image, LossyFormatsRoundTripWithinTolerance)
{
	TestTempDir dir("rgba8image");
	const RGBA8Image source = MakeGradient(64, 48);
	struct Case
	{
		const char* name;
		bool keeps_alpha;
	};
	for (const Case& c : {Case{"shot.jpg", false}, Case{"shot.jpeg", false}, Case{"shot.webp", true}})
	{
		SCOPED_TRACE(c.name);
		const std::string path = dir.File(c.name);
		ASSERT_TRUE(source.SaveToFile(path, 95));
		RGBA8Image loaded;
		ASSERT_TRUE(loaded.LoadFromFile(path));
		ASSERT_EQ(loaded.GetWidth(), 64u);
		ASSERT_EQ(loaded.GetHeight(), 48u);
		int worst = 0;
		for (uint32_t y = 0; y < 48; y++)
		{
			for (uint32_t x = 0; x < 64; x++)
			{
				// Alpha is left out of the tolerance. It jumps from 252 to 0 inside this image,
				// and JPEG drops it altogether.
				worst = std::max(worst, MaxChannelDifference(loaded.GetRow(y)[x], source.GetRow(y)[x], false));
				if (!c.keeps_alpha)
				{
					ASSERT_EQ(loaded.GetRow(y)[x] >> 24, 0xFFu); // JPEG drops alpha
				}
			}
		}
		// The worst value over the whole image is checked once, so a poor encode gives one failure
		// instead of thousands.
		EXPECT_LE(worst, 24);

		std::vector<uint8_t> buffer;
		ASSERT_TRUE(source.SaveToBuffer(c.name, &buffer, 95));
		RGBA8Image from_buffer;
		ASSERT_TRUE(from_buffer.LoadFromBuffer(c.name, buffer.data(), buffer.size()));
		EXPECT_EQ(from_buffer.GetWidth(), 64u);
	}
}

TEST(RGBA8Image, UnknownExtensionsAndBrokenFilesFailWithoutChangingTheImage)
{
	TestTempDir dir("rgba8image");
	TestLogCapture log;
	const RGBA8Image source = MakeGradient(8, 8);
	// An extension that is present but unknown is an error, whereas a missing one is accepted in
	// the round-trip test above.
	EXPECT_FALSE(source.SaveToFile(dir.File("shot.tga")));
	EXPECT_TRUE(log.Contains("Unknown extension 'tga'"));
	EXPECT_FALSE(std::ifstream(dir.File("shot.tga")).good()) << "failed save leaves no file";

	RGBA8Image image = MakeGradient(4, 4);
	// A copy, so it still holds the old pixels if a failed load were to alter the image.
	const std::vector<uint32_t> before = image.GetPixels();
	// The remaining 61 bytes are zero. The start matches none of the four formats' signatures.
	const uint8_t garbage[64] = {1, 2, 3};
	for (const char* name : {"x.png", "x.jpg", "x.webp", "x.bmp"})
	{
		SCOPED_TRACE(name);
		EXPECT_FALSE(image.LoadFromBuffer(name, garbage, sizeof(garbage)));
		EXPECT_EQ(image.GetWidth(), 4u);
		EXPECT_EQ(image.GetPixels(), before);
	}

	// A truncated PNG fails instead of decoding bytes it never read.
	std::vector<uint8_t> png;
	ASSERT_TRUE(source.SaveToBuffer("a.png", &png));
	EXPECT_FALSE(image.LoadFromBuffer("a.png", png.data(), png.size() / 2));
	EXPECT_FALSE(image.LoadFromFile(dir.File("missing.png")));
	EXPECT_EQ(image.GetPixels(), before);

	// An empty image cannot be saved in any format.
	std::vector<uint8_t> out;
	// A default-constructed image has no pixels, and each encoder has to refuse it.
	for (const char* name : {"e.png", "e.jpg", "e.webp", "e.bmp"})
		EXPECT_FALSE(RGBA8Image().SaveToBuffer(name, &out)) << name;
}

TEST(RGBA8Image, SavedBmpHasTheDocumentedLayout)
{
	std::vector<uint32_t> pixels = {RGBA(1, 2, 3, 4), RGBA(5, 6, 7, 8), RGBA(9, 10, 11, 12), //
		RGBA(13, 14, 15, 16), RGBA(17, 18, 19, 20), RGBA(21, 22, 23, 24)};
	const RGBA8Image image(3, 2, pixels);
	std::vector<uint8_t> bmp;
	ASSERT_TRUE(image.SaveToBuffer("a.bmp", &bmp));
	// 54 bytes of headers, then two rows: 3 pixels of 3 bytes make 9, padded to a multiple of
	// four, which is 12.
	ASSERT_EQ(bmp.size(), 54u + 12u * 2);
	EXPECT_EQ(bmp[0], 'B');
	EXPECT_EQ(bmp[28], 24); // bits
	// The low byte of the pixel data offset, which equals the header size because a 24-bit file
	// has no palette.
	EXPECT_EQ(bmp[10], 54);
	// Bottom row first, B G R, then three bytes of padding.
	const std::vector<uint8_t> first_row(bmp.begin() + 54, bmp.begin() + 66);
	EXPECT_EQ(first_row, (std::vector<uint8_t>{15, 14, 13, 19, 18, 17, 23, 22, 21, 0, 0, 0}));
}

// Two widening rules show up in the table. Bit fields are stretched to the full range, so a 5-bit
// 31 becomes 255, and in pixel 0x0F21 the 4-bit fields F, 2 and 1 become 0xFF, 0x22 and 0x11.
// Plain 5-5-5 is only shifted, so 31 becomes 0xF8.
TEST(RGBA8Image, BmpVariantsDecode)
{
	TestLogCapture log;
	struct Case
	{
		const char* what;
		BmpSpec spec;
		std::vector<uint32_t> expected; // top row first
	};
	// In the 1-bit row 0xA0 is 10100000, and a set bit means black. The RLE8 bytes read as: 2,1 a
	// run of two of index 1; 0,3 three literal indices 0, 1 and 20, plus a padding byte; 0,1 the
	// end of the bitmap. Index 20 is outside the two-entry palette and gives 0, and the sixth
	// pixel is never written, so it is 0 as well. In the RLE4 row the byte 0x01 supplies indices 0
	// and 1 in turn for four pixels.
	const std::vector<Case> cases = {
		{"24-bit bottom-up", {2, 2, 24, 0, 40, 0, {}, {}, {0, 0, 255, 0, 255, 0, 0, 0, /**/ 255, 0, 0, 9, 9, 9, 0, 0}},
			{RGBA(0, 0, 255, 255), RGBA(9, 9, 9, 255), RGBA(255, 0, 0, 255), RGBA(0, 255, 0, 255)}},
		{"24-bit top-down", {2, -2, 24, 0, 40, 0, {}, {}, {0, 0, 255, 0, 255, 0, 0, 0, /**/ 255, 0, 0, 9, 9, 9, 0, 0}},
			{RGBA(255, 0, 0, 255), RGBA(0, 255, 0, 255), RGBA(0, 0, 255, 255), RGBA(9, 9, 9, 255)}},
		{"32-bit, 40-byte header: alpha 255", {1, 1, 32, 0, 40, 0, {}, {}, {1, 2, 3, 4}}, {RGBA(3, 2, 1, 255)}},
		{"32-bit V4 with alpha mask keeps alpha",
			{1, 1, 32, 0, 108, 0, {}, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, {1, 2, 3, 4}},
			{RGBA(3, 2, 1, 4)}},
		{"16-bit 5-6-5 bit fields", {2, 1, 16, 3, 40, 0, {}, {0xF800, 0x07E0, 0x001F}, {0xFF, 0xFF, 0x00, 0x00}},
			{RGBA(255, 255, 255, 255), RGBA(0, 0, 0, 255)}},
		{"16-bit 5-5-5", {1, 1, 16, 0, 40, 0, {}, {}, {0x1F, 0x7C, 0, 0}}, {RGBA(0xF8, 0, 0xF8, 255)}},
		{"32-bit bit fields widen short fields",
			{1, 1, 32, 3, 40, 0, {}, {0x00000F00, 0x000000F0, 0x0000000F}, {0x21, 0x0F, 0, 0}},
			{RGBA(0xFF, 0x22, 0x11, 255)}},
		{"1-bit uses the fixed palette", {8, 1, 1, 0, 40, 0, {}, {}, {0xA0, 0, 0, 0}},
			{0xFF000000, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
		{"4-bit high nibble first", {2, 1, 4, 0, 40, 2, {0x00FF0000, 0x0000FF00}, {}, {0x10, 0, 0, 0}},
			{RGBA(0, 255, 0, 255), RGBA(255, 0, 0, 255)}},
		{"RLE8: run, absolute run, out-of-palette index is transparent",
			{6, 1, 8, 1, 40, 2, {0x00FF0000, 0x0000FF00}, {}, {2, 1, 0, 3, 0, 1, 20, 0, 0, 1}},
			{RGBA(0, 255, 0, 255), RGBA(0, 255, 0, 255), RGBA(255, 0, 0, 255), RGBA(0, 255, 0, 255), 0, 0}},
		{"RLE4 alternates nibbles", {4, 1, 4, 2, 40, 2, {0x00FF0000, 0x0000FF00}, {}, {4, 0x01, 0, 1}},
			{RGBA(255, 0, 0, 255), RGBA(0, 255, 0, 255), RGBA(255, 0, 0, 255), RGBA(0, 255, 0, 255)}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		const std::vector<uint8_t> file = BuildBmp(c.spec);
		RGBA8Image image;
		ASSERT_TRUE(image.LoadFromBuffer("t.bmp", file.data(), file.size()));
		EXPECT_EQ(image.GetPixels(), c.expected);
	}
}

// Bitmaps with the 12-byte core header (16-bit sizes, 3-byte palette entries), as the photo printer
// writes them; a file too short for its rows is refused.
TEST(RGBA8Image, BmpCoreHeaderDecodes)
{
	TestLogCapture log;
	// The pixels start at 14 + 12 = 26 plus the palette. Width and height are 16-bit here, which
	// moves the plane count to 22 and the bit depth to 24, four bytes earlier than in the 40-byte
	// header, so BuildBmp cannot be used.
	auto core_bmp = [](uint16_t width, uint16_t height, uint16_t bits, const std::vector<uint8_t>& palette,
						const std::vector<uint8_t>& pixels) {
		std::vector<uint8_t> v(26 + palette.size() + pixels.size(), 0);
		v[0] = 'B';
		v[1] = 'M';
		Put32(v, 2, static_cast<uint32_t>(v.size()));
		Put32(v, 10, static_cast<uint32_t>(26 + palette.size()));
		Put32(v, 14, 12);
		Put16(v, 18, width);
		Put16(v, 20, height);
		Put16(v, 22, 1);
		Put16(v, 24, bits);
		std::copy(palette.begin(), palette.end(), v.begin() + 26);
		std::copy(pixels.begin(), pixels.end(), v.begin() + 26 + static_cast<std::ptrdiff_t>(palette.size()));
		return v;
	};

	// 3 x 2 at 24 bits: rows of 12 bytes, bottom row first, B G R.
	const std::vector<uint8_t> rgb = core_bmp(3, 2, 24, {},
		{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, /**/ 10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0, 0});
	RGBA8Image image;
	ASSERT_TRUE(image.LoadFromBuffer("print.bmp", rgb.data(), rgb.size()));
	EXPECT_EQ(image.GetWidth(), 3u);
	EXPECT_EQ(image.GetHeight(), 2u);
	// The second stored row comes out on top, and bytes 10, 11, 12 are blue, green, red, hence
	// RGBA(12, 11, 10, 255).
	EXPECT_EQ(image.GetPixels(), (std::vector<uint32_t>{RGBA(12, 11, 10, 255), RGBA(15, 14, 13, 255),
									 RGBA(18, 17, 16, 255), RGBA(3, 2, 1, 255), RGBA(6, 5, 4, 255), RGBA(9, 8, 7, 255)}));
	EXPECT_FALSE(log.Contains("Unknown BMP header size"));

	// 8 bits with a two-entry palette of 3-byte entries.
	const std::vector<uint8_t> indexed = core_bmp(2, 1, 8, {0, 0, 255, 0, 255, 0}, {1, 0, 0, 0});
	// Palette bytes 0, 0, 255 are red and 0, 255, 0 are green, so indices 1, 0 give green and then
	// red. The same image object is reused, so this load must also replace the 3 x 2 pixels.
	ASSERT_TRUE(image.LoadFromBuffer("print.bmp", indexed.data(), indexed.size()));
	EXPECT_EQ(image.GetPixels(), (std::vector<uint32_t>{RGBA(0, 255, 0, 255), RGBA(255, 0, 0, 255)}));

	std::vector<uint8_t> short_file = rgb;
	// The missing byte is only row padding, yet the file is still refused: the last row must be
	// there in full.
	short_file.resize(short_file.size() - 1);
	EXPECT_FALSE(image.LoadFromBuffer("print.bmp", short_file.data(), short_file.size()));
	EXPECT_TRUE(log.Contains("BMP file data incomplete"));
	std::vector<uint8_t> header_only = rgb;
	// One byte less than the 26 that both headers need.
	header_only.resize(25);
	EXPECT_FALSE(image.LoadFromBuffer("print.bmp", header_only.data(), header_only.size()));
	EXPECT_TRUE(log.Contains("BMP file too small"));
}

// Malformed headers: every one fails with its message and leaves the image alone, and no read
// goes outside the data (the sanitizer build checks that).
TEST(RGBA8Image, BmpHeaderFuzzCasesFail)
{
	// 8 bytes of pixel data that decode both as two uncompressed 8-bit rows and as RLE8.
	const BmpSpec good{2, 2, 8, 0, 40, 3, {0x000000FF, 0x0000FF00, 0x00FF0000}, {}, {2, 1, 0, 0, 2, 0, 0, 0}};
	struct Case
	{
		const char* what;
		// Takes the file by value, so each case damages its own copy and the shared base stays
		// intact. The lambdas capture nothing, which lets them convert to a plain function
		// pointer.
		std::vector<uint8_t> (*mutate)(std::vector<uint8_t>);
		const char* message;
	};
	// Offsets patched below: 10 data offset, 14 header size, 18 width, 22 height, 28 bit depth, 30
	// compression, 34 image size, 46 palette length. In the message "0x2" means width 0 by height
	// 2, not a hexadecimal number. Height 0x80000000 has no positive counterpart in 32 bits, so it
	// cannot simply be negated. Palette index 20 fails here in an uncompressed file, although RLE8
	// treats such an index as transparent.
	const Case cases[] = {
		{"too small", [](std::vector<uint8_t> v) { v.resize(53); return v; }, "BMP file too small"},
		{"signature", [](std::vector<uint8_t> v) { v[1] = 'X'; return v; }, "Invalid BMP signature"},
		{"zero width", [](std::vector<uint8_t> v) { Put32(v, 18, 0); return v; }, "Invalid BMP dimensions: 0x2"},
		{"huge height", [](std::vector<uint8_t> v) { Put32(v, 22, 70000); return v; }, "BMP dimensions too large"},
		{"most negative height", [](std::vector<uint8_t> v) { Put32(v, 22, 0x80000000u); return v; }, "BMP dimensions too large"},
		{"bad depth", [](std::vector<uint8_t> v) { Put16(v, 28, 7); return v; }, "Unsupported BMP format: compression=0, bit_count=7"},
		{"RLE8 at 24 bits", [](std::vector<uint8_t> v) { Put16(v, 28, 24); Put32(v, 30, 1); return v; }, "Unsupported BMP format"},
		{"rows past the end", [](std::vector<uint8_t> v) { Put32(v, 22, 400); return v; }, "BMP file data incomplete"},
		{"offset past the end", [](std::vector<uint8_t> v) { Put32(v, 10, 0xFFFFFFF0u); return v; }, "BMP file data incomplete"},
		{"palette too long", [](std::vector<uint8_t> v) { Put32(v, 46, 300); return v; }, "Invalid palette size: 300"},
		{"palette past the end", [](std::vector<uint8_t> v) { Put32(v, 14, 0x7FFFFFF0u); return v; }, "Failed to load BMP palette"},
		{"palette index beyond the palette", [](std::vector<uint8_t> v) { v[v.size() - 3] = 20; return v; }, "Invalid palette index: 20 (palette size: 3)"},
		// RLE8: the 8 bytes of pixel data read as a run of 2, end of row, a run of 2, end of row.
		{"RLE8 runs out of data", [](std::vector<uint8_t> v) { Put32(v, 30, 1); v.resize(v.size() - 2); return v; }, "Failed to load compressed BMP data"},
		{"RLE8 image size past the end", [](std::vector<uint8_t> v) { Put32(v, 30, 1); Put32(v, 34, 1000); return v; }, "BMP file data incomplete"},
		{"RLE8 move outside", [](std::vector<uint8_t> v) {
			Put32(v, 30, 1);
			const size_t at = v.size() - 4;
			// Replaces the last run with the escape 0, 2, which moves the write position: 9 pixels
			// right and 0 rows up, outside an image 2 pixels wide.
			v[at] = 0; v[at + 1] = 2; v[at + 2] = 9; v[at + 3] = 0;
			return v; }, "Failed to load compressed BMP data"},
	};
	const std::vector<uint8_t> base = BuildBmp(good);
	{
		// The undamaged file must load first; otherwise the cases below could fail because of the
		// base and not because of their own change.
		RGBA8Image image;
		ASSERT_TRUE(image.LoadFromBuffer("ok.bmp", base.data(), base.size()));
	}
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		TestLogCapture log;
		const std::vector<uint8_t> file = c.mutate(base);
		// A 3 x 3 image differs in size from the 2 x 2 file, so even a partly applied load would
		// show in the pixel comparison.
		RGBA8Image image = MakeGradient(3, 3);
		const std::vector<uint32_t> before = image.GetPixels();
		EXPECT_FALSE(image.LoadFromBuffer("bad.bmp", file.data(), file.size()));
		EXPECT_TRUE(log.Contains(c.message)) << log.Text();
		EXPECT_EQ(image.GetPixels(), before);
	}
}
