/*
 * Checks the texture classes' size arithmetic and state, then the route a texture takes when it is
 * saved to a PNG file. The arithmetic tests need no device: they build textures directly and
 * compare results with tables of hand-worked numbers. The save tests share a fixture that puts a
 * test device in place, fills a texture with computed pixels, saves it into a temporary folder and
 * reads the file back through libpng. They also look at the folder's contents and the device's
 * records, so stray files and leaked textures show up as failures.
 */
#include "tests/TestTempDir.h"
#include "tests/core/GS/Renderers/Common/GSDeviceTestSupport.h"
#include "tests/core/GS/Renderers/Common/GSTestDevice.h"

#include "core/Config.h"
#include "core/GS/Renderers/Common/GSTexture.h"

#include <png.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

using Format = GSTexture::Format;
using Type = GSTexture::Type;
using GSDeviceTestSupport::LogCapture;

namespace
{
	// One row of expected sizes. Tests also derive from it whether a format is compressed, so a
	// new format needs its row here to be covered.
	struct FormatCase
	{
		Format format;
		// Bytes of one block; for an uncompressed format a block is a single pixel.
		uint32_t bytes;
		// Side of a block in pixels. The tests treat exactly 4 as compressed, so a format with
		// another block side would need their conditions changed.
		uint32_t block;
	};

	constexpr FormatCase s_formats[] = {
		{Format::Invalid, 1, 1},
		{Format::Color, 4, 1},
		{Format::ColorHQ, 4, 1},
		{Format::ColorHDR, 8, 1},
		{Format::ColorClip, 8, 1},
		{Format::DepthStencil, 4, 1},
		{Format::DepthColor, 4, 1},
		{Format::UNorm8, 1, 1},
		{Format::UInt16, 2, 1},
		{Format::UInt32, 4, 1},
		{Format::PrimID, 4, 1},
		{Format::BC1, 8, 4},
		{Format::BC2, 16, 4},
		{Format::BC3, 16, 4},
		{Format::BC7, 16, 4},
	};

	// A texture of the test device, outside any pool.
	std::unique_ptr<GSTestTexture> MakeTexture(Format format, int width, int height, int levels = 1,
		Type type = Type::Texture)
	{
		return std::make_unique<GSTestTexture>(type, width, height, levels, format, nullptr);
	}

	struct PngImage
	{
		uint32_t width = 0;
		uint32_t height = 0;
		std::vector<uint8_t> pixels;
	};

	// Reads a PNG file in the given layout (PNG_FORMAT_RGB or PNG_FORMAT_GRAY).
	std::optional<PngImage> ReadPng(const std::string& path, uint32_t format)
	{
		// Zeroed first because libpng's simplified API expects the fields it does not set to start
		// at zero, with the version filled in before the first call.
		png_image image{};
		image.version = PNG_IMAGE_VERSION;
		if (!png_image_begin_read_from_file(&image, path.c_str()))
			return std::nullopt;
		// Must be set between the two read calls: it selects the layout libpng converts to, and
		// the buffer size below depends on it. A 3 x 2 image takes 18 bytes as RGB and 6 as grey.
		image.format = format;
		PngImage out;
		out.width = image.width;
		out.height = image.height;
		out.pixels.resize(PNG_IMAGE_SIZE(image));
		// A row stride of 0 means tightly packed rows, which is why callers index the pixels by
		// width and not by a pitch.
		if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr))
			return std::nullopt;
		return out;
	}

	std::vector<std::string> FilesIn(const std::filesystem::path& dir)
	{
		std::vector<std::string> names;
		for (const auto& entry : std::filesystem::directory_iterator(dir))
			names.push_back(entry.path().filename().string());
		// Directory iteration has no specified order, so the names are sorted to compare equal to
		// a fixed list.
		std::sort(names.begin(), names.end());
		return names;
	}

	// Keeps two sets of options apart: the global configuration, restored after the test, and the
	// set handed to the device. A test can change one and see which of them the save follows.
	class GSTextureSaveTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			ASSERT_TRUE(m_dir.IsValid());
			m_saved_options = EmuConfig.GS;
			// Tests edit m_options after this call and expect the device to follow, so the member
			// itself has to be changed, not a copy of it.
			m_device.SetOptions(m_options);
		}
		void TearDown() override { EmuConfig.GS = m_saved_options; }

		// A 3 x 2 Color texture whose pixel (x, y) is (10x + y, 100 + x, 200 + y, 50 + 10x + y).
		std::unique_ptr<GSTestTexture> MakeColorImage()
		{
			auto tex = MakeTexture(Format::Color, 3, 2);
			for (uint32_t y = 0; y < 2; y++)
			{
				for (uint32_t x = 0; x < 3; x++)
				{
					// Rows are stepped by the texture's pitch, which may be wider than 3 pixels of
					// 4 bytes.
					uint8_t* p = &tex->Pixels()[y * tex->Pitch() + x * 4];
					p[0] = static_cast<uint8_t>(10 * x + y);
					p[1] = static_cast<uint8_t>(100 + x);
					p[2] = static_cast<uint8_t>(200 + y);
					// Every channel differs in base value, so swapped channels or axes are
					// noticed: pixel (2, 1) is (21, 102, 201, 71).
					p[3] = static_cast<uint8_t>(50 + 10 * x + y);
				}
			}
			return tex;
		}

		TestTempDir m_dir{"gs_texture_save"};
		GSTestDevice m_device;
		// Declared after the device it refers to: members are destroyed in reverse order, so the
		// scope ends while the device still exists.
		GSTestDeviceScope m_scope{m_device};
		KorvuConfig::GSOptions m_saved_options;
		KorvuConfig::GSOptions m_options; // the device's: the GS thread's copy
	};
} // namespace

TEST(GSTextureTest, FormatSizesAndBlocks)
{
	for (const FormatCase& c : s_formats)
	{
		SCOPED_TRACE(static_cast<int>(c.format));
		EXPECT_EQ(GSTexture::GetCompressedBytesPerBlock(c.format), c.bytes);
		EXPECT_EQ(GSTexture::GetCompressedBlockSize(c.format), c.block);
		EXPECT_EQ(GSTexture::IsCompressedFormat(c.format), c.block == 4);
		EXPECT_EQ(GSTexture::IsDepthFormat(c.format), c.format == Format::DepthStencil || c.format == Format::DepthColor);
		EXPECT_EQ(GSTexture::IsReadWriteFormat(c.format), c.format == Format::Color || c.format == Format::DepthColor);
	}
}

// An unlisted value must give a usable non-zero size, since the row length arithmetic divides by
// it: 7 bytes at one byte per pixel make 7 pixels.
TEST(GSTextureTest, AnUnknownFormatIsReportedAndCountsAsOneByte)
{
	LogCapture log;
	GSDeviceTestSupport::NoTerminalInput no_tty;
	EXPECT_EQ(GSTexture::GetCompressedBytesPerBlock(static_cast<Format>(15)), 1u);
	EXPECT_EQ(GSTexture::GetCompressedBytesPerBlock(static_cast<Format>(255)), 1u);
	EXPECT_TRUE(log.Contains("Invalid texture format")) << log.Text();
	// The pitch arithmetic goes on with one byte per pixel.
	EXPECT_EQ(GSTexture::CalcUploadRowLengthFromPitch(static_cast<Format>(200), 7), 7u);
}

TEST(GSTextureTest, UploadPitchesOfEveryFormat)
{
	// Width 13: 13 pixels, or 4 blocks for the compressed formats.
	for (const FormatCase& c : s_formats)
	{
		SCOPED_TRACE(static_cast<int>(c.format));
		const auto tex = MakeTexture(c.format, 13, 9);
		// Block counts round up: 13 pixels need 4 blocks across, and 9 lines need 3 block rows.
		const uint32_t columns = (c.block == 4) ? 4 : 13;
		const uint32_t rows = (c.block == 4) ? 3 : 9;
		EXPECT_EQ(tex->CalcUploadPitch(13), c.bytes * columns);
		// The size comes from the pitch passed in, not from the texture's width: 100 x 3 = 300
		// bytes for a compressed format and 900 for the others.
		EXPECT_EQ(tex->CalcUploadSize(9, 100), 100u * rows);
		// Going back from a pitch gives whole blocks, so a compressed row of width 13 comes back
		// as 4 x 4 = 16 pixels.
		EXPECT_EQ(tex->CalcUploadRowLengthFromPitch(c.bytes * columns), columns * c.block);
	}

	EXPECT_EQ(MakeTexture(Format::BC1, 13, 4)->CalcUploadPitch(13), 32u);
	EXPECT_EQ(MakeTexture(Format::Color, 13, 4)->CalcUploadPitch(13), 52u);
	// Row lengths round a partial pixel or block up.
	EXPECT_EQ(GSTexture::CalcUploadRowLengthFromPitch(Format::BC3, 64), 16u);
	// 7 bytes are three and a half 2-byte pixels, hence 4.
	EXPECT_EQ(GSTexture::CalcUploadRowLengthFromPitch(Format::UInt16, 7), 4u);
	// 9 bytes reach into a second 8-byte block, and two blocks span 8 pixels.
	EXPECT_EQ(GSTexture::CalcUploadRowLengthFromPitch(Format::BC1, 9), 8u);
}

// Generation needs more than one level and an uncompressed format; the one-level Color and the BC7
// cases each lack one of these.
TEST(GSTextureTest, MipmapsAreGeneratedOnceAndOnlyWhereTheyCanBe)
{
	struct Case
	{
		Format format;
		int levels;
		bool generates;
	} cases[] = {
		{Format::Color, 4, true},
		{Format::Color, 1, false},
		{Format::BC7, 4, false},
		{Format::UNorm8, 2, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(static_cast<int>(c.format));
		// A new texture needs its levels made; once made, not again until asked.
		auto tex = MakeTexture(c.format, 64, 64, c.levels);
		tex->GenerateMipmapsIfNeeded();
		// The repeat must do nothing, because the first call is expected to clear the request.
		tex->GenerateMipmapsIfNeeded();
		EXPECT_EQ(tex->generate_mipmap_calls, c.generates ? 1 : 0);
		tex->SetNeedsMipmapsGenerated(true);
		tex->GenerateMipmapsIfNeeded();
		EXPECT_EQ(tex->generate_mipmap_calls, c.generates ? 2 : 0);
	}
}

TEST(GSTextureTest, ClearValueHoldsAColourOrADepth)
{
	auto tex = MakeTexture(Format::DepthStencil, 4, 4, 1, Type::DepthStencil);
	EXPECT_EQ(tex->GetState(), GSTexture::State::Dirty);
	tex->SetClearDepth(0.25f);
	EXPECT_EQ(tex->GetClearDepth(), 0.25f);
	// Reads the depth's float bits as an integer: 0.25 is 2 to the power -2, stored as exponent
	// 125 with a zero mantissa. Colour and depth share this one word, so setting either replaces
	// the other.
	EXPECT_EQ(tex->GetClearValue(), 0x3E800000u);
	tex->SetClearColor(0x80402010u);
	EXPECT_EQ(tex->GetClearColor(), 0x80402010u);
	EXPECT_TRUE(tex->IsDepthStencil());
	EXPECT_FALSE(tex->IsRenderTarget());
	EXPECT_FALSE(tex->IsReadWriteState());
	EXPECT_TRUE(MakeTexture(Format::Color, 4, 4, 1, Type::RWTexture)->IsReadWriteState());
}

// The pitch is the row's bytes rounded up to the alignment, and the size is that pitch times the
// rows of blocks. Color at width 100 has 400 bytes, rounded to 512, and 10 rows make 5120.
TEST(GSDownloadTextureTest, TransferPitchesAndBufferSizes)
{
	struct Case
	{
		Format format;
		uint32_t width, height, align;
		uint32_t pitch;
		size_t size;
	} cases[] = {
		{Format::Color, 100, 10, 256, 512, 5120},
		{Format::Color, 64, 10, 256, 256, 2560},
		{Format::UNorm8, 3, 3, 4, 4, 12},
		{Format::UInt16, 5, 1, 1, 10, 10},
		{Format::BC1, 13, 13, 16, 32, 128}, // 4 x 4 blocks of 8 bytes
		{Format::BC7, 4, 1, 64, 64, 64},
		{Format::ColorHDR, 7, 2, 32, 64, 128},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(static_cast<int>(c.format));
		GSTestDownloadTexture dl(c.width, c.height, c.format, false);
		EXPECT_EQ(dl.GetTransferPitch(c.width, c.align), c.pitch);
		EXPECT_EQ(GSDownloadTexture::GetBufferSize(c.width, c.height, c.format, c.align), c.size);
	}
}

// Offsets and lengths are in bytes, rows in blocks. For BC7 the rectangle starts one block row
// down and two blocks across, 1024 + 2 x 16, and its 8 x 8 pixels are two rows of 32 bytes.
TEST(GSDownloadTextureTest, TransferSizeOfARectangle)
{
	struct Case
	{
		Format format;
		uint32_t pitch;
		GSRect rect;
		size_t offset;
		uint32_t row_length;
		uint32_t rows;
	} cases[] = {
		{Format::BC7, 1024, {8, 4, 16, 12}, 1024 + 32, 32, 2},
		{Format::BC1, 64, {0, 0, 5, 5}, 0, 16, 2}, // partial blocks round up
		{Format::Color, 512, {3, 2, 10, 7}, 2 * 512 + 12, 28, 5},
		{Format::UNorm8, 128, {0, 1, 128, 2}, 128, 128, 1},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(static_cast<int>(c.format));
		// The test buffer's pitch is that of a width with 32-byte alignment.
		const uint32_t bytes = GSTexture::GetCompressedBytesPerBlock(c.format);
		// Works back from the wanted pitch to a width: 1024 / 16 x 4 = 256 pixels for BC7. The
		// pitches in the table are multiples of 32, so alignment leaves them unchanged.
		const uint32_t width = c.pitch / bytes * GSTexture::GetCompressedBlockSize(c.format);
		GSTestDownloadTexture dl(width, 16, c.format, false);
		// The map comes first, as the pitch and the transfer layout are read from the mapped
		// buffer.
		ASSERT_TRUE(dl.Map(c.rect));
		ASSERT_EQ(dl.GetMapPitch(), c.pitch);
		const GSDownloadTexture::TransferSize ts = dl.GetTransferSize(c.rect);
		EXPECT_EQ(ts.offset, c.offset);
		EXPECT_EQ(ts.row_length, c.row_length);
		EXPECT_EQ(ts.rows, c.rows);
	}
}

TEST_F(GSTextureSaveTest, ColourTexturesAreWrittenAsRGB)
{
	// The device follows its own options, not the configuration the CPU thread edits.
	EmuConfig.GS.SaveAlpha = true;
	auto tex = MakeColorImage();
	const std::string path = m_dir.File("rt.png");
	ASSERT_TRUE(tex->Save(path));

	const auto image = ReadPng(path, PNG_FORMAT_RGB);
	ASSERT_TRUE(image.has_value());
	ASSERT_EQ(image->width, 3u);
	ASSERT_EQ(image->height, 2u);
	for (uint32_t y = 0; y < 2; y++)
	{
		for (uint32_t x = 0; x < 3; x++)
		{
			const uint8_t* p = &image->pixels[(y * 3 + x) * 3];
			EXPECT_EQ(p[0], 10 * x + y);
			EXPECT_EQ(p[1], 100 + x);
			EXPECT_EQ(p[2], 200 + y);
		}
	}
	// Only the image is left behind: no alpha file, no temporary file, and the read-back is gone.
	EXPECT_EQ(FilesIn(m_dir.Path()), std::vector<std::string>{"rt.png"});
	// One read-back and no conversion: a Color texture is downloaded directly, unlike a depth
	// texture.
	EXPECT_EQ(m_device.calls, std::vector<std::string>{"CreateDownloadTexture"});
}

TEST_F(GSTextureSaveTest, SaveAlphaAddsAnAlphaImage)
{
	m_options.SaveAlpha = true;
	m_options.png_compression_level = 12; // out of range: written with level 1
	auto tex = MakeColorImage();
	ASSERT_TRUE(tex->Save(m_dir.File("rt.png")));

	// The suffix goes before the extension, and the colour image is still written under the
	// requested name.
	EXPECT_EQ(FilesIn(m_dir.Path()), (std::vector<std::string>{"rt.png", "rt_alpha.png"}));
	const auto alpha = ReadPng(m_dir.File("rt_alpha.png"), PNG_FORMAT_GRAY);
	ASSERT_TRUE(alpha.has_value());
	// Alpha values row by row, 50 + 10x + y: the first line gives 50, 60, 70 and the second 51,
	// 61, 71.
	EXPECT_EQ(alpha->pixels, (std::vector<uint8_t>{50, 60, 70, 51, 61, 71}));
}

TEST_F(GSTextureSaveTest, SingleChannelTexturesAreWrittenAsGrey)
{
	auto tex = MakeTexture(Format::UNorm8, 5, 3);
	// Fills the padding as well, so padding bytes copied into the image would show up as wrong
	// values.
	for (size_t i = 0; i < tex->Pixels().size(); i++)
		tex->Pixels()[i] = static_cast<uint8_t>(i * 3);
	ASSERT_TRUE(tex->Save(m_dir.File("pal.png")));

	EXPECT_EQ(FilesIn(m_dir.Path()), std::vector<std::string>{"pal_R8I.png"});
	const auto image = ReadPng(m_dir.File("pal_R8I.png"), PNG_FORMAT_GRAY);
	ASSERT_TRUE(image.has_value());
	// The read-back rows are padded to 32 bytes; the image holds only the pixels.
	ASSERT_EQ(image->pixels.size(), 15u);
	for (uint32_t y = 0; y < 3; y++)
	{
		for (uint32_t x = 0; x < 5; x++)
			EXPECT_EQ(image->pixels[y * 5 + x], static_cast<uint8_t>((y * tex->Pitch() + x) * 3));
	}
}

// Depth cannot be written as it is, so Save first stretches it into a Color target of the same
// size and reads that back.
TEST_F(GSTextureSaveTest, DepthTexturesAreConvertedThroughAPooledTarget)
{
	const GSTexturePtr owned_depth = m_device.CreateDepthStencil(4, 2, false);
	GSTexture* const depth = owned_depth.get();
	ASSERT_NE(depth, nullptr);
	m_device.calls.clear();

	ASSERT_TRUE(depth->Save(m_dir.File("depth.png")));

	ASSERT_EQ(m_device.stretches.size(), 1u);
	// The destination is inspected after Save has returned, which works because the target is kept
	// in the pool and not destroyed.
	const GSTestDevice::StretchCall& s = m_device.stretches[0];
	EXPECT_EQ(s.src, depth);
	EXPECT_EQ(s.dst->GetFormat(), Format::Color);
	EXPECT_EQ(s.dst->GetSize(), (GSSize{4, 2}));
	EXPECT_EQ(s.convert, GSConvert::Make(ShaderConvert::DEPTH32_TO_RGBA8, 0xF));
	EXPECT_FALSE(s.linear);
	EXPECT_EQ(s.dst_rect, (GSRectF{0, 0, 4, 2}));
	EXPECT_EQ(FilesIn(m_dir.Path()), std::vector<std::string>{"depth.png"});

	// The conversion target went back to the pool.
	EXPECT_EQ(m_device.GetPoolMemoryUsage(), 4u * 2 * 4);
	// The depth texture still held by this test, plus the pooled target.
	EXPECT_EQ(m_device.LiveTextures(), 2);
}

// Each case stops the save at a different step: the format check, the conversion target, the
// creation of the read-back, or its mapping.
TEST_F(GSTextureSaveTest, FailuresAreReportedAndLeaveNothingBehind)
{
	struct Case
	{
		const char* name;
		Format format;
		Type type;
		int fail_creates;
		bool fail_download_create;
		bool fail_download_map;
		const char* message;
	} cases[] = {
		{"unsupported format", Format::UInt32, Type::Texture, 0, false, false, "Format 9 not saved to image"},
		{"HDR colour", Format::ColorHDR, Type::RenderTarget, 0, false, false, "Format 3 not saved to image"},
		{"no conversion target", Format::DepthStencil, Type::DepthStencil, 2, false, false,
			"Failed to allocate 6x4 texture for depth conversion"},
		{"no read-back", Format::Color, Type::Texture, 0, true, false, "(GSTexture) DownloadTexture() failed."},
		{"read-back not mappable", Format::Color, Type::Texture, 0, false, true, "(GSTexture) DownloadTexture() failed."},
	};

	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		// A new capture per case, since the last two expect the same message and an earlier one
		// must not satisfy a later check.
		LogCapture log;
		// All three switches are assigned on every pass, so a failure set for one case does not
		// carry into the next.
		m_device.fail_creates = c.fail_creates;
		m_device.fail_download_create = c.fail_download_create;
		m_device.fail_download_map = c.fail_download_map;

		auto tex = MakeTexture(c.format, 6, 4, 1, c.type);
		EXPECT_FALSE(tex->Save(m_dir.File("out.png")));
		EXPECT_TRUE(log.Contains(c.message)) << log.Text();
		EXPECT_TRUE(FilesIn(m_dir.Path()).empty());
		// The texture under test is still alive here but was made outside the device, so it is not
		// counted; anything above zero was left by Save.
		EXPECT_EQ(m_device.LiveTextures(), 0);
	}
}

// Save is expected to fail when the folder does not exist, without creating it.
TEST_F(GSTextureSaveTest, AnUnwritablePathFails)
{
	auto tex = MakeColorImage();
	EXPECT_FALSE(tex->Save(m_dir.File("missing/rt.png")));
	EXPECT_FALSE(tex->Save("x"));
	EXPECT_TRUE(FilesIn(m_dir.Path()).empty());
}

// Uses no fixture, because that would put a device in place. The two textures fail at different
// steps: Color at the read-back, DepthColor earlier, when its conversion target is requested.
TEST(GSTextureSaveWithoutDeviceTest, FailsWithItsMessage)
{
	// Guards against a device left installed by an earlier test, which would let the saves go
	// further than intended.
	ASSERT_EQ(g_render_device, nullptr);
	TestTempDir dir("gs_texture_nodev");
	LogCapture log;
	auto tex = MakeTexture(Format::Color, 2, 2);
	EXPECT_FALSE(tex->Save(dir.File("a.png")));
	auto depth = MakeTexture(Format::DepthColor, 2, 2, 1, Type::RenderTarget);
	EXPECT_FALSE(depth->Save(dir.File("b.png")));
	EXPECT_TRUE(log.Contains("(GSTexture) DownloadTexture() failed.")) << log.Text();
	EXPECT_TRUE(log.Contains("Failed to allocate 2x2 texture for depth conversion")) << log.Text();
}
