// Replacement image loaders: PNG files of every colour type, 16-bit and interlaced come back as
// 8-bit RGBA (alpha 0x80 without an alpha channel); DDS files built from hand-made headers and blocks
// give their format, pitch, mip chain and conversions, and broken headers, cut-off chains and
// short pitches are refused or cut safely; the alpha range is measured through the block decoders.

#include "core/GS/Renderers/HW/GSTextureReplacements.h"

#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"
#include "tests/core/GS/Renderers/Common/GSTestDevice.h"

#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace
{
	// ---- PNG files through libpng ----

	struct PngLayout
	{
		int color_type;
		// Only 8 and 16 occur in these tests: the row writer stores each sample in one whole byte
		// or two, so a depth below 8 would need packed rows.
		int bit_depth;
		bool interlaced;
		bool trns; // palette or grey with a transparency chunk
	};

	// A w x h image whose texel (x, y) has channel values derived from x and y; written in the layout's
	// colour type. `expected` gets the RGBA8 the loader must give.
	bool WriteTestPng(const std::string& path, const PngLayout& layout, uint32_t w, uint32_t h, std::vector<uint32_t>* expected)
	{
		std::FILE* fp = std::fopen(path.c_str(), "wb");
		if (!fp)
			return false;
		// Null error callbacks leave libpng's default handling, which ends a failing call with
		// longjmp, so the jump target below must be set before the first call that can fail.
		png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
		png_infop info = png_create_info_struct(png);
		if (setjmp(png_jmpbuf(png)))
		{
			png_destroy_write_struct(&png, &info);
			std::fclose(fp);
			return false;
		}
		png_init_io(png, fp);
		png_set_IHDR(png, info, w, h, layout.bit_depth, layout.color_type,
			layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
		png_color palette[16];
		png_byte trans[16];
		for (int i = 0; i < 16; i++)
		{
			// Entry 3 is (48, 207, 15). No product exceeds 255 for i up to 15, so the 16 entries
			// stay distinct.
			palette[i] = {static_cast<png_byte>(i * 16), static_cast<png_byte>(255 - i * 16), static_cast<png_byte>(i * 5)};
			// Steps of 17 spread the transparency over the full byte range, from 0 at entry 0 to
			// 255 at entry 15.
			trans[i] = static_cast<png_byte>(i * 17);
		}
		// The palette has to be set before png_write_info, which writes the chunks that precede
		// the image data.
		if (layout.color_type == PNG_COLOR_TYPE_PALETTE)
		{
			png_set_PLTE(png, info, palette, 16);
			if (layout.trns)
				png_set_tRNS(png, info, trans, 16, nullptr);
		}
		png_write_info(png, info);
		// PNG stores 16-bit samples with the high byte first, so libpng has to swap each pair. As
		// a write transformation this is set after png_write_info and before the first row.
		if (layout.bit_depth == 16)
			png_set_swap(png); // rows below are little-endian
		const int channels = layout.color_type == PNG_COLOR_TYPE_RGB_ALPHA ? 4 :
							 layout.color_type == PNG_COLOR_TYPE_RGB       ? 3 :
							 layout.color_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 :
																		  1;
		const int bytes = layout.bit_depth == 16 ? 2 : 1;
		std::vector<std::vector<uint8_t>> rows(h, std::vector<uint8_t>(static_cast<size_t>(w) * channels * bytes));
		// The old content is discarded, so a caller may pass the same vector for several files.
		expected->assign(static_cast<size_t>(w) * h, 0);
		for (uint32_t y = 0; y < h; y++)
		{
			for (uint32_t x = 0; x < w; x++)
			{
				// Texel (2, 1) gives red 75, green 59, blue 9 and alpha 0x80, which is packed
				// below as 0x80093B4B. Colour types without alpha keep the 0x80.
				uint32_t rgba[4] = {(x * 37 + y) & 0xff, (y * 53 + x * 3) & 0xff, (x * y + 7) & 0xff, 0x80};
				uint32_t values[4] = {};
				if (layout.color_type == PNG_COLOR_TYPE_PALETTE)
				{
					// In a 13 x 9 image x + y runs from 0 to 20, so every palette entry is used
					// and the transparent layout covers alpha 0 to 255.
					const uint32_t index = (x + y) & 15;
					values[0] = index;
					rgba[0] = palette[index].red;
					rgba[1] = palette[index].green;
					rgba[2] = palette[index].blue;
					rgba[3] = layout.trns ? trans[index] : 0x80;
				}
				else if ((layout.color_type & PNG_COLOR_MASK_COLOR) == 0)
				{
					// A grey file holds one sample per texel, and the loader must repeat it in
					// red, green and blue.
					rgba[1] = rgba[2] = rgba[0];
					values[0] = rgba[0];
					if (layout.color_type == PNG_COLOR_TYPE_GRAY_ALPHA)
						values[1] = rgba[3] = (x * 11) & 0xff;
				}
				else
				{
					values[0] = rgba[0];
					values[1] = rgba[1];
					values[2] = rgba[2];
					if (layout.color_type == PNG_COLOR_TYPE_RGB_ALPHA)
						values[3] = rgba[3] = (x * 11 + y) & 0xff;
				}
				for (int c = 0; c < channels; c++)
				{
					// Samples are interleaved. In 16-bit RGBA, channel 2 of texel 3 starts at byte
					// (3 * 4 + 2) * 2 = 28 of its row.
					uint8_t* p = &rows[y][(static_cast<size_t>(x) * channels + c) * bytes];
					if (bytes == 2)
					{
						// 16-bit samples whose high byte is the 8-bit value; the low byte is noise.
						p[0] = static_cast<uint8_t>(x * 3 + c);
						// Only this byte reaches the expected texel, so the loader must drop the
						// low byte and not rescale: the sample 200 * 256 has to load as 200, while
						// dividing by 257 and rounding would give 199.
						p[1] = static_cast<uint8_t>(values[c]);
					}
					else
					{
						p[0] = static_cast<uint8_t>(values[c]);
					}
				}
				(*expected)[static_cast<size_t>(y) * w + x] = rgba[0] | (rgba[1] << 8) | (rgba[2] << 16) | (rgba[3] << 24);
			}
		}
		// png_write_image takes one pointer per row and runs the Adam7 passes over them itself, so
		// interlaced and plain layouts share the same rows.
		std::vector<png_bytep> pointers(h);
		for (uint32_t y = 0; y < h; y++)
			pointers[y] = rows[y].data();
		png_write_image(png, pointers.data());
		png_write_end(png, nullptr);
		png_destroy_write_struct(&png, &info);
		// Buffered bytes may reach the disk only at this close, so its result decides whether the
		// file counts as written.
		return std::fclose(fp) == 0;
	}

	// Writes each layout to disk, loads it back and compares every texel. The 13 x 9 size is no
	// multiple of 8 on either side, so interlaced files have incomplete Adam7 tiles at the right
	// and bottom edges.
	TEST(TextureReplacementLoaders, PngOfEveryColourTypeLoadsAsRGBA8)
	{
		TestTempDir dir;
		struct Case
		{
			const char* what;
			PngLayout layout;
		};
		const Case cases[] = {
			{"RGB", {PNG_COLOR_TYPE_RGB, 8, false, false}},
			{"RGBA", {PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false}},
			{"grey", {PNG_COLOR_TYPE_GRAY, 8, false, false}},
			{"grey with alpha", {PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false}},
			{"palette", {PNG_COLOR_TYPE_PALETTE, 8, false, false}},
			{"palette with transparency", {PNG_COLOR_TYPE_PALETTE, 8, false, true}},
			{"16-bit RGB", {PNG_COLOR_TYPE_RGB, 16, false, false}},
			{"16-bit RGBA", {PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false}},
			{"16-bit grey", {PNG_COLOR_TYPE_GRAY, 16, false, false}},
			{"interlaced RGBA", {PNG_COLOR_TYPE_RGB_ALPHA, 8, true, false}},
			{"interlaced palette", {PNG_COLOR_TYPE_PALETTE, 8, true, true}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			// All cases share one path; opening with "wb" empties the file of the case before.
			const std::string path = dir.File("a-00000000.png");
			std::vector<uint32_t> expected;
			ASSERT_TRUE(WriteTestPng(path, c.layout, 13, 9, &expected));
			ASSERT_EQ(GSTextureReplacements::GetReplacementLoader("a-00000000.png"), &GSTextureReplacements::LoadPngReplacement);
			const std::optional<ReplacementImage> image = GSTextureReplacements::LoadReplacementFile(path, true);
			ASSERT_TRUE(image.has_value());
			EXPECT_EQ(image->width, 13u);
			EXPECT_EQ(image->height, 9u);
			EXPECT_EQ(image->format, GSTexture::Format::Color);
			// Rows must be tightly packed, 52 bytes each, since the whole buffer is compared in
			// one piece below.
			EXPECT_EQ(image->pitch, 13u * 4);
			// This has to be an assertion that stops the test: the memcpy below copies
			// image->data.size() bytes into a vector sized from the expected texels.
			ASSERT_EQ(image->data.size(), expected.size() * 4);
			std::vector<uint32_t> got(expected.size());
			std::memcpy(got.data(), image->data.data(), image->data.size());
			EXPECT_EQ(got, expected);
			// Starting from the opposite ends lets the first texel set both bounds. Layouts
			// without alpha end with 0x80 for both.
			uint32_t amin = 255, amax = 0;
			for (uint32_t v : expected)
			{
				amin = std::min(amin, v >> 24);
				amax = std::max(amax, v >> 24);
			}
			EXPECT_EQ(image->alpha_min, amin);
			EXPECT_EQ(image->alpha_max, amax);
		}
	}

	// Checks the choice of loader by file name, then the failure paths: a damaged file, a missing
	// one, and an image one texel wider than the device allows.
	TEST(TextureReplacementLoaders, LoaderChoiceAndBrokenFiles)
	{
		using GSTextureReplacements::GetReplacementLoader;
		EXPECT_EQ(GetReplacementLoader("x.PNG"), &GSTextureReplacements::LoadPngReplacement);
		EXPECT_EQ(GetReplacementLoader("x.Dds"), &GSTextureReplacements::LoadDdsReplacement);
		// A shortened extension still finds its loader, as "pn" does for "png", but one with extra
		// letters does not. Case is ignored, and a name without a dot has no loader.
		EXPECT_EQ(GetReplacementLoader("x.pn"), &GSTextureReplacements::LoadPngReplacement);
		EXPECT_EQ(GetReplacementLoader("x.d"), &GSTextureReplacements::LoadDdsReplacement);
		EXPECT_EQ(GetReplacementLoader("x.pngx"), nullptr);
		EXPECT_EQ(GetReplacementLoader("x.txt"), nullptr);
		EXPECT_EQ(GetReplacementLoader("png"), nullptr);

		TestTempDir dir;
		const std::string path = dir.File("b-00000000.png");
		{
			// The inner scope closes the stream, so the bytes are on disk before the loader opens
			// the file.
			std::ofstream out(path, std::ios::binary);
			// The eight signature bytes are correct and the text after them is no valid chunk, so
			// a check of the signature alone would not catch this file.
			out << "\x89PNG\r\n\x1a\n not really";
		}
		TestLogCapture log;
		EXPECT_FALSE(GSTextureReplacements::LoadReplacementFile(path, true).has_value());
		EXPECT_TRUE(log.Contains("Failed to load replacement texture " + path));
		EXPECT_FALSE(GSTextureReplacements::LoadReplacementFile(dir.File("missing.png"), true).has_value());

		// Larger than the device's largest texture: refused before its pixels are read.
		GSTestDevice device;
		GSTestDeviceScope scope(device);
		std::vector<uint32_t> expected;
		ASSERT_TRUE(WriteTestPng(path, {PNG_COLOR_TYPE_GRAY, 8, false, false}, 8193, 1, &expected));
		EXPECT_FALSE(GSTextureReplacements::LoadReplacementFile(path, true).has_value());
		// Together with the 8193 case this fixes the limit exactly: 8192 texels on a side are
		// still accepted.
		ASSERT_TRUE(WriteTestPng(path, {PNG_COLOR_TYPE_GRAY, 8, false, false}, 8192, 1, &expected));
		EXPECT_TRUE(GSTextureReplacements::LoadReplacementFile(path, true).has_value());
	}

	// A PNG file whose header claims w x h 8-bit RGBA and whose data is a few bytes of an image,
	// with `padding` bytes of a private ancillary chunk before them (which decoders skip).
	std::string ClaimingPng(uint32_t w, uint32_t h, size_t padding)
	{
		// The usual CRC-32 of PNG, one bit at a time: it starts from all ones, uses the reflected
		// polynomial and inverts the result.
		const auto crc32 = [](const std::string& bytes) {
			uint32_t crc = 0xFFFFFFFFu;
			for (const char c : bytes)
			{
				// The cast matters where char is signed: a byte such as 0x89 would otherwise be
				// sign-extended and flip the upper 24 bits of the sum as well.
				crc ^= static_cast<uint8_t>(c);
				for (int bit = 0; bit < 8; bit++)
					crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0u);
			}
			return ~crc;
		};
		// PNG numbers are big-endian: 8192 becomes the bytes 00 00 20 00.
		const auto be32 = [](uint32_t v) {
			return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
		};
		// The length field counts the data alone, while the checksum covers the type and the data.
		// Each chunk therefore adds 12 bytes to its data.
		const auto chunk = [&](const char* type, const std::string& data) {
			const std::string body = std::string(type, 4) + data;
			return be32(static_cast<uint32_t>(data.size())) + body + be32(crc32(body));
		};
		std::string ihdr = be32(w) + be32(h);
		// The brace list keeps the zero bytes, where a string literal would end at the first one.
		// It brings the header data to the required 13 bytes.
		ihdr += std::string{8, 6, 0, 0, 0}; // 8-bit RGBA, deflate, no filter method, not interlaced
		// A zlib stream of a few zero bytes (one stored block), far short of the image.
		const std::string idat{0x78, 0x01, 0x01, 0x04, 0x00, static_cast<char>(0xFB), static_cast<char>(0xFF), 0, 0, 0, 0};
		std::string png = "\x89PNG\r\n\x1a\n";
		png += chunk("IHDR", ihdr);
		if (padding)
			png += chunk("prVt", std::string(padding, 'p'));
		// Without padding the file has 8 + 25 + 23 + 12 = 68 bytes, the size quoted in one of the
		// expected messages; changing any chunk here changes that text.
		png += chunk("IDAT", idat) + chunk("IEND", "");
		return png;
	}

	// Each case passes the checks that come before the one it aims at, so the logged reason also
	// fixes their order. The 40000 x 1 image, for instance, must be refused for its side although
	// its 68 bytes are too few as well.
	TEST(TextureReplacementLoaders, PngSizeIsCheckedAgainstTheDataAndALimitFirst)
	{
		TestTempDir dir;
		const std::string path = dir.File("c-00000000.png");
		const struct
		{
			const char* what;
			uint32_t w, h;
			// 9000 x 9000 RGBA is 324000000 bytes, which deflate at its best ratio of about 1032
			// to 1 could hold in some 314000. The 327680 bytes of padding exceed that, so only the
			// texel limit can refuse the file. 8192 x 8192 is exactly 67108864 texels and passes
			// that limit, leaving the data size as the reason.
			size_t padding;
			// Null means that no size check may speak up: the load still fails, but without a
			// refusal message.
			const char* reason;
		} cases[] = {
			{"16384 x 16384", 16384, 16384, 0, "16384x16384 is more than the 67108864 texels a replacement may have"},
			{"8192 x 8192 in a few bytes", 8192, 8192, 0, "8192x8192 needs at least 260112 bytes of data, the file has 68"},
			{"above the texel limit with data enough", 9000, 9000, 320 * 1024,
				"9000x9000 is more than the 67108864 texels a replacement may have"},
			{"wider than a texture can be", 40000, 1, 0, "40000x1 is larger than the 32767 texels a side the device takes"},
			// Within every limit: read, and refused by the decoder for its missing rows.
			{"small and short", 64, 64, 0, nullptr},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.what);
			{
				std::ofstream out(path, std::ios::binary | std::ios::trunc);
				out << ClaimingPng(c.w, c.h, c.padding);
			}
			// The capture is made anew for each case; the last one expects no refusal text, which
			// a message kept from an earlier case would spoil.
			TestLogCapture log;
			EXPECT_FALSE(GSTextureReplacements::LoadReplacementFile(path, true).has_value());
			EXPECT_TRUE(log.Contains("Failed to load replacement texture " + path));
			if (c.reason)
				EXPECT_TRUE(log.Contains("Replacement texture " + path + " is refused: " + c.reason + ".")) << log.Text();
			else
				EXPECT_FALSE(log.Contains("is refused")) << log.Text();
		}
	}

	// ---- DDS files built by hand ----

	struct DdsFile
	{
		uint32_t flags = 0x1007; // caps, height, width, pixel format
		uint32_t width = 0, height = 0;
		// Counts only when the matching bits are set in flags; the tests set both with 0x80008.
		uint32_t pitch = 0;
		// Includes the base level, so 6 stands for a base and five smaller levels.
		uint32_t mip_count = 0;
		uint32_t pf_flags = 0x4;
		uint32_t fourcc = 0;
		uint32_t rgb_bits = 0, r = 0, g = 0, b = 0, a = 0;
		// Puts the DX10 code in place of fourcc and adds the 20-byte extension header; the next
		// three values are written only then.
		bool dx10 = false;
		uint32_t dxgi = 0, dimension = 3, array_size = 1;
		// Levels follow each other without gaps, the largest first.
		std::vector<uint8_t> data;

		std::vector<uint8_t> Bytes() const
		{
			// 4 bytes of magic and a 124-byte header, with 20 more for the extension. Zero filling
			// covers the fields that are not set below, and all offsets count from the start of
			// the file, magic included.
			std::vector<uint8_t> out(128 + (dx10 ? 20 : 0), 0);
			// Stores the low byte first whatever the host's byte order: 0x20534444 becomes the
			// letters "DDS" and a space.
			const auto put = [&out](size_t at, uint32_t v) {
				for (int i = 0; i < 4; i++)
					out[at + i] = static_cast<uint8_t>(v >> (8 * i));
			};
			put(0, 0x20534444);
			put(4, 124);
			put(8, flags);
			put(12, height);
			put(16, width);
			put(20, pitch);
			put(28, mip_count);
			put(76, 32);
			put(80, pf_flags);
			put(84, dx10 ? 0x30315844 : fourcc);
			put(88, rgb_bits);
			put(92, r);
			put(96, g);
			put(100, b);
			put(104, a);
			if (dx10)
			{
				put(128, dxgi);
				put(132, dimension);
				put(140, array_size);
			}
			out.insert(out.end(), data.begin(), data.end());
			return out;
		}
	};

	// Four-letter codes read as little-endian numbers, so the first letter is in the lowest byte:
	// 0x31545844 is "DXT1".
	constexpr uint32_t DXT1 = 0x31545844, DXT3 = 0x33545844, DXT4 = 0x34545844, DXT5 = 0x35545844;

	class TextureReplacementDdsTest : public ::testing::Test
	{
	protected:
		TextureReplacementDdsTest()
			: m_scope(m_device)
		{
			m_device.SetOptions(m_options);
			// Both compressed families start out supported, so a refusal in a test comes from the
			// file unless the test switches a feature off.
			m_device.m_features.dxt_textures = true;
			m_device.m_features.bptc_textures = true;
		}

		std::optional<ReplacementImage> Load(const DdsFile& file, bool only_base = false)
		{
			const std::string path = m_dir.File("c-00000000.dds");
			const std::vector<uint8_t> bytes = file.Bytes();
			// The temporary stream is closed at the end of this statement, before the loader reads
			// the file. Opening it also truncates what an earlier call wrote to the same path.
			std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
			return GSTextureReplacements::LoadReplacementFile(path, only_base);
		}

		// Blocks for a w x h chain of `levels` levels.
		static std::vector<uint8_t> Chain(uint32_t w, uint32_t h, uint32_t levels, uint32_t block_bytes, uint8_t fill)
		{
			// Each level is rounded up to whole 4 x 4 blocks and never falls below one. A 64 x 64
			// chain of 7 levels has 256 + 64 + 16 + 4 + 1 + 1 + 1 = 343 blocks, or 2744 bytes at 8
			// bytes each.
			size_t total = 0;
			for (uint32_t i = 0; i < levels; i++)
				total += static_cast<size_t>(std::max(1u, ((w >> i) + 3) / 4)) * std::max(1u, ((h >> i) + 3) / 4) * block_bytes;
			return std::vector<uint8_t>(total, fill);
		}

		// Members are built in this order and destroyed in reverse: the scope takes the device, so
		// it must be declared after it and goes away before it.
		KorvuConfig::GSOptions m_options;
		GSTestDevice m_device;
		GSTestDeviceScope m_scope;
		TestTempDir m_dir;
	};

	TEST_F(TextureReplacementDdsTest, BlockFormatsAndMipChains)
	{
		struct Case
		{
			const char* what;
			// A non-zero dxgi selects the extension header, and fourcc is then not written.
			uint32_t fourcc, dxgi;
			uint32_t size;
			// The header's count and the levels really stored are set apart, so that they can
			// disagree. With a count of 6 and 3 stored levels the loader keeps the two complete
			// mips; with a count of 12 on an 8 x 8 image it stops at 1 x 1, after three.
			uint32_t flags_extra, mip_count, levels_in_file;
			GSTexture::Format format;
			uint32_t block_bytes;
			// Leaves out the base level. Without the 0x20000 flag the count is ignored and no mips
			// are expected; with the flag, a count of 0 means the full chain.
			size_t mips_expected;
		};
		const Case cases[] = {
			{"DXT1 without count flag", DXT1, 0, 64, 0, 5, 7, GSTexture::Format::BC1, 8, 0},
			{"DXT1 count 0: full chain", DXT1, 0, 64, 0x20000, 0, 7, GSTexture::Format::BC1, 8, 6},
			{"DXT3", DXT3, 0, 32, 0x20000, 6, 6, GSTexture::Format::BC2, 16, 5},
			{"DXT4 read as BC3", DXT4, 0, 32, 0x20000, 0, 6, GSTexture::Format::BC3, 16, 5},
			{"DXT5 chain cut off after 3 levels", DXT5, 0, 32, 0x20000, 6, 3, GSTexture::Format::BC3, 16, 2},
			{"count beyond the chain", DXT5, 0, 8, 0x20000, 12, 4, GSTexture::Format::BC3, 16, 3},
			{"DX10 BC1", 0, 71, 16, 0, 1, 1, GSTexture::Format::BC1, 8, 0},
			{"DX10 BC7", 0, 98, 16, 0x20000, 0, 5, GSTexture::Format::BC7, 16, 4},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			DdsFile f;
			f.flags |= c.flags_extra;
			f.width = f.height = c.size;
			f.mip_count = c.mip_count;
			f.fourcc = c.fourcc;
			f.dx10 = c.dxgi != 0;
			f.dxgi = c.dxgi;
			f.data = Chain(c.size, c.size, c.levels_in_file, c.block_bytes, 0);
			std::optional<ReplacementImage> image = Load(f);
			ASSERT_TRUE(image.has_value());
			EXPECT_EQ(image->format, c.format);
			// Pitch is the bytes in one row of blocks, not of texels: 64 / 4 * 8 = 128 for BC1.
			// The plain division is enough because every size in the table is a multiple of 4.
			EXPECT_EQ(image->pitch, c.size / 4 * c.block_bytes);
			EXPECT_EQ(image->data.size(), static_cast<size_t>(c.size / 4) * image->pitch);
			ASSERT_EQ(image->mips.size(), c.mips_expected);
			for (size_t i = 0; i < image->mips.size(); i++)
			{
				// The image's mips start at level 1, hence the i + 1. The 2 x 2 and 1 x 1 levels
				// still occupy one whole block.
				const uint32_t side = std::max(1u, c.size >> (i + 1));
				EXPECT_EQ(image->mips[i].width, side);
				EXPECT_EQ(image->mips[i].pitch, std::max(1u, (side + 3) / 4) * c.block_bytes);
				EXPECT_EQ(image->mips[i].data.size(), static_cast<size_t>(std::max(1u, (side + 3) / 4)) * image->mips[i].pitch);
			}
			// Only the base level when asked.
			image = Load(f, true);
			ASSERT_TRUE(image.has_value());
			EXPECT_TRUE(image->mips.empty());
		}
	}

	TEST_F(TextureReplacementDdsTest, RefusedFiles)
	{
		DdsFile good;
		good.width = good.height = 16;
		good.fourcc = DXT5;
		good.data = Chain(16, 16, 1, 16, 0);
		// The unchanged file must load first; otherwise the refusals below would prove nothing
		// about the single change each case makes.
		ASSERT_TRUE(Load(good).has_value());

		struct Case
		{
			const char* what;
			// A lambda without captures converts to this plain function pointer, and it changes a
			// fresh copy of the good file.
			void (*change)(DdsFile&);
		};
		const Case cases[] = {
			{"volume texture", [](DdsFile& f) { f.flags |= 0x800000; }},
			{"zero width", [](DdsFile& f) { f.width = 0; }},
			{"width 32768", [](DdsFile& f) { f.width = 32768; }},
			{"unknown code", [](DdsFile& f) { f.fourcc = 0x31495441; }},
			{"BC1 in sRGB", [](DdsFile& f) { f.dx10 = true; f.dxgi = 72; }},
			{"array of two", [](DdsFile& f) { f.dx10 = true; f.dxgi = 77; f.array_size = 2; }},
			{"volume dimension", [](DdsFile& f) { f.dx10 = true; f.dxgi = 77; f.dimension = 4; }},
			{"base level cut short", [](DdsFile& f) { f.data.resize(f.data.size() - 1); }},
			{"no data", [](DdsFile& f) { f.data.clear(); }},
			// Both pitch flags with a pitch below one row of blocks (4 blocks of 16 bytes).
			{"pitch below a row", [](DdsFile& f) { f.flags |= 0x80008; f.pitch = 32; }},
			{"pitch below a block", [](DdsFile& f) { f.flags |= 0x80008; f.pitch = 8; }},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			DdsFile f = good;
			c.change(f);
			EXPECT_FALSE(Load(f).has_value());
		}

		// A padded pitch is taken as it stands.
		DdsFile padded = good;
		padded.flags |= 0x80008;
		padded.pitch = 96;
		// Four rows of blocks at 96 bytes each: 64 bytes of blocks and 32 of padding per row.
		padded.data.assign(4 * 96, 0);
		const std::optional<ReplacementImage> image = Load(padded);
		ASSERT_TRUE(image.has_value());
		EXPECT_EQ(image->pitch, 96u);

		// A device without block-compressed textures refuses them.
		m_device.m_features.dxt_textures = false;
		// The same file loaded at the start of the test, so only the device's feature can be the
		// cause.
		EXPECT_FALSE(Load(good).has_value());
	}

	TEST_F(TextureReplacementDdsTest, CompressedBaseLevelMustBeWholeBlocks)
	{
		DdsFile f;
		f.width = f.height = 30;
		f.fourcc = DXT5;
		// The data covers 30 x 30 rounded up to 8 x 8 blocks, so the refusal cannot come from
		// missing bytes.
		f.data = Chain(32, 32, 1, 16, 0);
		TestLogCapture log;
		EXPECT_FALSE(Load(f).has_value());
		EXPECT_TRUE(log.Contains("Invalid dimensions for DDS texture"));
		EXPECT_TRUE(log.Contains("must be a multiple of 4."));
		EXPECT_TRUE(log.Contains("Failed to load replacement texture"));
	}

	TEST_F(TextureReplacementDdsTest, UncompressedLayoutsAndConversions)
	{
		struct Case
		{
			const char* what;
			// The masks apply to the texel read as a little-endian number: 0xff0000 for red picks
			// the third stored byte, so the stored bytes 1, 2, 3, 4 become 3, 2, 1, 4. Flag 0x41
			// declares an alpha mask and 0x40 does not.
			uint32_t flags, bits, r, g, b, a;
			std::vector<uint8_t> texels; // as stored, width 3, height 1
			// The alpha filled in depends on the layout: 0x80 for RGBX, 255 for BGRX and 24-bit
			// BGR.
			std::vector<uint8_t> expected; // RGBA8
		};
		const Case cases[] = {
			{"BGRA", 0x41, 32, 0xff0000, 0xff00, 0xff, 0xff000000u, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
				{3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12}},
			{"BGRX", 0x40, 32, 0xff0000, 0xff00, 0xff, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
				{3, 2, 1, 255, 7, 6, 5, 255, 11, 10, 9, 255}},
			{"RGBX", 0x40, 32, 0xff, 0xff00, 0xff0000, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
				{1, 2, 3, 0x80, 5, 6, 7, 0x80, 9, 10, 11, 0x80}},
			{"BGR 24-bit", 0x40, 24, 0xff0000, 0xff00, 0xff, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9},
				{3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255}},
			{"RGBA", 0x41, 32, 0xff, 0xff00, 0xff0000, 0xff000000u, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
				{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			DdsFile f;
			// Three texels would break the whole-block rule of the compressed formats, which does
			// not hold here.
			f.width = 3;
			f.height = 1;
			f.pf_flags = c.flags;
			f.rgb_bits = c.bits;
			f.r = c.r;
			f.g = c.g;
			f.b = c.b;
			f.a = c.a;
			f.data = c.texels;
			const std::optional<ReplacementImage> image = Load(f);
			ASSERT_TRUE(image.has_value());
			EXPECT_EQ(image->format, GSTexture::Format::Color);
			// The pitch describes the converted RGBA8 row, so it is 12 even for the 24-bit file
			// with its 9 bytes per row.
			EXPECT_EQ(image->pitch, 12u);
			EXPECT_EQ(image->data, c.expected);
		}
		// A layout outside the table (16-bit) is refused.
		DdsFile f;
		f.width = 2;
		f.height = 1;
		f.pf_flags = 0x40;
		f.rgb_bits = 16;
		f.r = 0xf800;
		f.g = 0x7e0;
		f.b = 0x1f;
		// Two texels of two bytes, enough for the whole image, so the layout itself must be the
		// reason for the refusal.
		f.data.assign(4, 0);
		EXPECT_FALSE(Load(f).has_value());
	}

	TEST_F(TextureReplacementDdsTest, AlphaRangeOfCompressedImages)
	{
		// BC1: always opaque. BC7: one zero block among opaque mode-6 blocks gives minimum 0.
		DdsFile bc1;
		bc1.width = bc1.height = 8;
		bc1.fourcc = DXT1;
		// All-ones blocks have equal endpoints and index 3 in every texel, which BC1 can read as
		// transparent black; the range is still expected to be opaque.
		bc1.data = Chain(8, 8, 1, 8, 0xff);
		std::optional<ReplacementImage> image = Load(bc1);
		ASSERT_TRUE(image.has_value());
		EXPECT_EQ(image->alpha_min, 0xff);
		EXPECT_EQ(image->alpha_max, 0xff);

		DdsFile bc7;
		bc7.width = bc7.height = 8;
		bc7.dx10 = true;
		bc7.dxgi = 98;
		bc7.data = Chain(8, 8, 1, 16, 0xff); // mode 0 blocks of all-ones fields
		for (int i = 0; i < 3; i++)
		{
			uint8_t* block = bc7.data.data() + i * 16;
			std::memset(block, 0, 16);
			// The mode is the position of the lowest set bit: 0x40 has six zeros below bit 6.
			block[0] = 0x40; // mode 6, endpoint alpha 7 bits at bits 49-62: all ones
			for (int bit = 49; bit < 63; bit++)
				block[bit >> 3] |= static_cast<uint8_t>(1 << (bit & 7));
			// Each p-bit is the lowest bit of its endpoint, so seven ones and a set p-bit give
			// alpha 255; without it the maximum would be 254.
			block[7] |= 0x80; // p-bit 0 (bit 63)
			block[8] |= 0x01; // p-bit 1 (bit 64)
		}
		// Byte 48 starts the fourth and last block. With the three blocks of the loop, this
		// replaces all of the initial 0xff fill. A block without a mode bit decodes to zeros,
		// which brings the minimum to 0.
		std::memset(bc7.data.data() + 48, 0, 16); // the last block: no mode
		image = Load(bc7);
		ASSERT_TRUE(image.has_value());
		EXPECT_EQ(image->alpha_min, 0);
		EXPECT_EQ(image->alpha_max, 0xff);

		// BC3 with alpha endpoints 0x20 and 0x90 (code 0 and 1 only used).
		DdsFile bc3;
		bc3.width = bc3.height = 4;
		bc3.fourcc = DXT5;
		bc3.data.assign(16, 0);
		bc3.data[0] = 0x20;
		bc3.data[1] = 0x90;
		// Codes are 3 bits each from byte 2 on, so bit 3 is the lowest bit of texel 1. The other
		// texels keep code 0, the first endpoint. As the first endpoint is the smaller, codes 6
		// and 7 would mean 0 and 255; a range taken from possible codes instead of used ones would
		// fail here.
		bc3.data[2] = 0x08; // texel 1 code 1
		image = Load(bc3);
		ASSERT_TRUE(image.has_value());
		EXPECT_EQ(image->alpha_min, 0x20);
		EXPECT_EQ(image->alpha_max, 0x90);
	}
} // namespace
