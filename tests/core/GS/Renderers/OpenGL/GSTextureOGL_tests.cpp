/*
 * Drives a debug OpenGL device and its textures through uploads, mapping, pending clears, copies,
 * stretches and downloads, then checks the resulting bytes on the CPU. The fixture creates one
 * device for the suite and shares it through static members, so the tests differ only in the
 * surfaces they make. Data typically goes in through Update, Map or a clear, passes through a
 * device operation, and comes back through ReadBack as tightly packed rows. A captured log runs
 * alongside: SetUp notes where it stands, and TearDown searches what was added since for GL
 * errors.
 */
#include "core/GS/GSPerformanceCounters.h"
#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"
#include "core/GS/Renderers/OpenGL/GSTextureOGL.h"
#include "tests/TestLogCapture.h"
#include "tests/core/GS/Renderers/OpenGL/GLTestSupport.h"
#include "tests/support/TestDeviceHost.h"
#include "tests/support/TestGLBindings.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>
#include <vector>

using namespace GLTestSupport;

namespace
{
	// One surfaceless device for the suite, the process's current device while it runs.
	class GSTextureOGLTest : public ::testing::Test
	{
	protected:
		static void SetUpTestSuite()
		{
			s_folders = std::make_unique<ScopedFolders>();
			// Capture starts before the device exists, so the messages of its creation are in the
			// log that s_create_log keeps.
			s_log = std::make_unique<TestLogCapture>(Console::LogLevel::Verbose);
			g_window = WindowInfo();
			s_options = std::make_unique<KorvuConfig::GSOptions>();
			// TearDown can only find GL errors in the log if the driver's debug messages are
			// reported, so the debug device is part of what the tests check.
			s_options->UseDebugDevice = true;
			s_device = std::make_unique<GSDeviceOGL>();
			s_device->SetHost(TestDeviceHost::Get());
			s_device->SetOptions(*s_options);
			// A failure is only recorded here; SetUp turns it into a failed assertion for the test
			// about to run, with the creation log as its message.
			s_created = s_device->Create(GSVSyncMode::FIFO, false, nullptr);
			s_create_log = s_log->Text();
			g_render_device = s_device.get();
		}

		// Undoes the set-up with the global pointer first, so that it never points at a destroyed
		// device. The log, folders and options go after the device, which was created with them in
		// place.
		static void TearDownTestSuite()
		{
			g_render_device = nullptr;
			if (s_device)
				s_device->Destroy();
			s_device.reset();
			s_log.reset();
			s_folders.reset();
			s_options.reset();
		}

		void SetUp() override
		{
			// A fatal failure here makes gtest skip the test body, so no test uses a device that
			// was not created.
			ASSERT_TRUE(s_created) << s_create_log;
			m_log_start = s_log->Text().size();
		}

		void TearDown() override
		{
			// The debug output is on: no test may raise a GL error.
			const std::string log = s_log->Text().substr(m_log_start);
			// Only text added since SetUp is searched, so an error is charged to the test that
			// raised it and not to those that follow.
			EXPECT_EQ(log.find("T:Error"), std::string::npos) << log;
		}

		// Takes the format before the level count, the reverse of CreateSurface, so that the count
		// can default to 1.
		static std::unique_ptr<GSTexture> Make(GSTexture::Type type, int w, int h, GSTexture::Format format, int levels = 1)
		{
			return s_device->CreateSurface(type, w, h, levels, format);
		}

		// The texture's pixels, tightly packed rows.
		static std::vector<uint8_t> ReadBack(GSTexture* tex, uint32_t bpp)
		{
			// Reads level 0 at its full size through a download texture of the same format. bpp is
			// in bytes and must match that format, since it sizes both the result and the row
			// copies.
			const GSSize size = tex->GetSize();
			std::unique_ptr<GSDownloadTexture> dl = s_device->CreateDownloadTexture(size.width, size.height, tex->GetFormat());
			EXPECT_NE(dl, nullptr);
			// The expectation above does not end the function, and gtest's fatal assertions need a
			// void function, so the null case has to return by itself.
			if (!dl)
				return {};
			const GSRect rc{0, 0, size.width, size.height};
			dl->CopyFromTexture(rc, tex, rc, 0, true);
			// The copy has to be finished before its memory is read, so the flush comes before the
			// map.
			dl->Flush();
			EXPECT_TRUE(dl->Map(rc));
			std::vector<uint8_t> out(static_cast<size_t>(size.width) * size.height * bpp);
			// Rows are copied one at a time because the mapped pitch may be larger than a row; the
			// padding is dropped, which lets callers index by width alone.
			for (int y = 0; y < size.height; y++)
				std::memcpy(&out[static_cast<size_t>(y) * size.width * bpp], dl->GetMapPointer() + static_cast<size_t>(y) * dl->GetMapPitch(),
					static_cast<size_t>(size.width) * bpp);
			return out;
		}

		static inline std::unique_ptr<ScopedFolders> s_folders;
		static inline std::unique_ptr<TestLogCapture> s_log;
		static inline std::unique_ptr<KorvuConfig::GSOptions> s_options;
		static inline std::unique_ptr<GSDeviceOGL> s_device;
		static inline bool s_created = false;
		static inline std::string s_create_log;
		// Stays 0 when SetUp stops at its assertion; gtest still runs TearDown, which then
		// searches the whole log.
		size_t m_log_start = 0;
	};
} // namespace

TEST_F(GSTextureOGLTest, TargetsTakeOneLevelAndEmptySizesBecomeOnePixel)
{
	// Both surfaces ask for four levels: the render target must come back with one, while the
	// plain texture keeps all four.
	auto rt = Make(GSTexture::Type::RenderTarget, 16, 16, GSTexture::Format::Color, 4);
	auto tex = Make(GSTexture::Type::Texture, 16, 16, GSTexture::Format::Color, 4);
	auto empty = Make(GSTexture::Type::Texture, 0, 0, GSTexture::Format::Color);
	EXPECT_EQ(rt->GetMipmapLevels(), 1);
	EXPECT_EQ(tex->GetMipmapLevels(), 4);
	EXPECT_EQ(empty->GetSize(), (GSSize{1, 1}));
	EXPECT_NE(static_cast<GSTextureOGL*>(tex.get())->GetID(), 0u);

	// The depth format follows the device's framebuffer fetch.
	const bool fetch = s_device->Features().framebuffer_fetch;
	EXPECT_EQ(GSTextureOGL::GetGLFormat(GSTexture::Format::DepthStencil, fetch).internal_format,
		static_cast<GLenum>(fetch ? GL_DEPTH_COMPONENT32F : GL_DEPTH32F_STENCIL8));
}

TEST_F(GSTextureOGLTest, UploadsAndReadBacksRoundTripExactlyForEveryFormat)
{
	struct Case
	{
		GSTexture::Format format;
		uint32_t bpp;
	};
	const Case cases[] = {{GSTexture::Format::Color, 4}, {GSTexture::Format::ColorHQ, 4}, {GSTexture::Format::ColorHDR, 8},
		{GSTexture::Format::ColorClip, 8}, {GSTexture::Format::DepthColor, 4}, {GSTexture::Format::UNorm8, 1},
		{GSTexture::Format::UInt16, 2}, {GSTexture::Format::UInt32, 4}};
	// An odd width gives rows that are not multiples of four bytes, such as 19 bytes for UNorm8
	// and 38 for UInt16, so a wrong row alignment would shift the rows after the first.
	constexpr int W = 19, H = 7;
	for (const Case& c : cases)
	{
		// 40 divides by every bpp in the table, so the longer pitch is still a whole number of
		// texels: a ColorHDR row of 152 bytes becomes 192, or 24 texels.
		for (const int extra_pitch : {0, 40})
		{
			SCOPED_TRACE(testing::Message() << "format " << static_cast<int>(c.format) << " extra pitch " << extra_pitch);
			auto tex = Make(GSTexture::Type::RenderTarget, W, H, c.format);
			const int row = W * static_cast<int>(c.bpp);
			const int pitch = row + extra_pitch;
			// The padding gets a filler byte, and expect has no padding at all, so an upload that
			// ignores the pitch shifts the rows and fails the comparison.
			std::vector<uint8_t> src(static_cast<size_t>(pitch) * H, 0xEE);
			std::vector<uint8_t> expect(static_cast<size_t>(row) * H);
			for (int y = 0; y < H; y++)
			{
				for (int x = 0; x < row; x++)
				{
					// Varies along and across rows, wrapping at 256, so that shifted or swapped
					// rows show: x 1, y 2 gives 7 + 62 + 3 = 72.
					uint8_t v = static_cast<uint8_t>(x * 7 + y * 31 + 3);
					// Float texels stay finite values: keep their exponent byte away from all ones.
					if (c.format == GSTexture::Format::DepthColor && (x % 4) == 3)
						v = 0x3F;
					// The odd byte is the high half of a little-endian 16-bit channel; 0x3C there
					// makes a half float from 1 to just under 2, whatever the low byte is.
					if (c.format == GSTexture::Format::ColorHDR && (x % 2) == 1)
						v = 0x3C;
					src[static_cast<size_t>(y) * pitch + x] = v;
					expect[static_cast<size_t>(y) * row + x] = v;
				}
			}
			ASSERT_TRUE(tex->Update(GSRect{0, 0, W, H}, src.data(), pitch));
			EXPECT_EQ(ReadBack(tex.get(), c.bpp), expect);
		}
	}
}

TEST_F(GSTextureOGLTest, UpdateOfALevelTheTextureLacksIsRefused)
{
	auto tex = Make(GSTexture::Type::Texture, 8, 8, GSTexture::Format::Color, 2);
	std::vector<uint32_t> data(64, 0x11223344u);
	// The rectangle is in the level's own texels: level 1 of an 8 x 8 texture is 4 x 4, with 16
	// bytes a row. Two levels make 0 and 1 the valid indices, so 2 and -1 are refused below.
	EXPECT_TRUE(tex->Update(GSRect{0, 0, 4, 4}, data.data(), 16, 1));
	EXPECT_FALSE(tex->Update(GSRect{0, 0, 4, 4}, data.data(), 16, 2));
	EXPECT_FALSE(tex->Update(GSRect{0, 0, 4, 4}, data.data(), 16, -1));
}

TEST_F(GSTextureOGLTest, LazyClearsWriteTheirValuesByFormat)
{
	{
		auto rt = Make(GSTexture::Type::RenderTarget, 4, 4, GSTexture::Format::Color);
		rt->SetClearColor(0x80FF0000u);
		// Setting the colour and the state only records a clear; the read-back has to carry it out
		// first, which the state turning Dirty confirms.
		rt->SetState(GSTexture::State::Cleared);
		const std::vector<uint8_t> px = ReadBack(rt.get(), 4);
		EXPECT_EQ(rt->GetState(), GSTexture::State::Dirty);
		// The colour holds alpha in its top byte and red in its lowest, so 0x80FF0000 lies in
		// memory as 00 00 FF 80: blue full, alpha 0x80.
		EXPECT_EQ(px[0], 0x00);
		EXPECT_EQ(px[1], 0x00);
		EXPECT_EQ(px[2], 0xFF);
		EXPECT_EQ(px[3], 0x80);
	}
	{
		auto rt = Make(GSTexture::Type::RenderTarget, 4, 4, GSTexture::Format::DepthColor);
		rt->SetClearDepth(1.0f);
		rt->SetState(GSTexture::State::Cleared);
		const std::vector<uint8_t> px = ReadBack(rt.get(), 4);
		float v;
		std::memcpy(&v, px.data(), 4);
		EXPECT_EQ(v, 1.0f);
	}
	// Integer targets take the clear value itself.
	{
		auto rt = Make(GSTexture::Type::RenderTarget, 4, 4, GSTexture::Format::UInt32);
		rt->SetClearValue(0x12345678u);
		rt->SetState(GSTexture::State::Cleared);
		const std::vector<uint8_t> px = ReadBack(rt.get(), 4);
		uint32_t v;
		// Pixel 5 is column 1 of row 1, so the check also shows that the clear reached past the
		// first row.
		std::memcpy(&v, &px[4 * 5], 4);
		EXPECT_EQ(v, 0x12345678u);
	}
	{
		auto rt = Make(GSTexture::Type::RenderTarget, 4, 4, GSTexture::Format::UInt16);
		rt->SetClearValue(0xBEEFu);
		rt->SetState(GSTexture::State::Cleared);
		const std::vector<uint8_t> px = ReadBack(rt.get(), 2);
		uint16_t v;
		// Pixel 15 is the last of the 4 x 4 target.
		std::memcpy(&v, &px[2 * 15], 2);
		EXPECT_EQ(v, 0xBEEFu);
	}
	{
		auto ds = Make(GSTexture::Type::DepthStencil, 4, 4, GSTexture::Format::DepthStencil);
		ds->SetClearDepth(0.25f);
		ds->SetState(GSTexture::State::Cleared);
		// One float a pixel, with or without a stencil in the format.
		const std::vector<uint8_t> px = ReadBack(ds.get(), 4);
		float v;
		std::memcpy(&v, px.data(), 4);
		// 0.25 is a power of two and exact as a float, so equality needs no tolerance.
		EXPECT_EQ(v, 0.25f);
	}
}

TEST_F(GSTextureOGLTest, MappingUploadsTheRectangleAndRefusesDepthAfterItsClear)
{
	auto tex = Make(GSTexture::Type::Texture, 8, 8, GSTexture::Format::Color);
	std::vector<uint32_t> zero(64, 0);
	// Gives the texels outside the mapped rectangle a known value, so the neighbour checks below
	// can tell whether the upload spilled over.
	ASSERT_TRUE(tex->Update(GSRect{0, 0, 8, 8}, zero.data(), 32));
	void* data = nullptr;
	int pitch = 0;
	// Right and bottom are exclusive: this covers columns 2 to 4 and rows 3 to 5, nine texels.
	const GSRect rc{2, 3, 5, 6};
	ASSERT_TRUE(tex->Map(&data, &pitch, &rc));
	// Three texels need only 12 bytes, so the writer must step by the returned pitch and not by
	// the rectangle's width.
	EXPECT_EQ(pitch, 64);
	for (int y = 0; y < 3; y++)
	{
		// The mapped pointer starts at the rectangle's corner, so x and y count from there: x 2, y
		// 2 writes 0xA0000202, which lands at texel (4, 5).
		for (int x = 0; x < 3; x++)
			reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(data) + y * pitch)[x] = 0xA0000000u | (y << 8) | x;
	}
	// The writes are expected in the texture only after the unmap, so it has to come before the
	// read-back.
	tex->Unmap();
	const std::vector<uint8_t> px = ReadBack(tex.get(), 4);
	const auto at = [&](int x, int y) {
		uint32_t v;
		std::memcpy(&v, &px[(static_cast<size_t>(y) * 8 + x) * 4], 4);
		return v;
	};
	EXPECT_EQ(at(2, 3), 0xA0000000u);
	EXPECT_EQ(at(4, 5), 0xA0000202u);
	EXPECT_EQ(at(1, 3), 0u);
	EXPECT_EQ(at(5, 5), 0u);

	auto ds = Make(GSTexture::Type::DepthStencil, 4, 4, GSTexture::Format::DepthStencil);
	ds->SetClearDepth(1.0f);
	ds->SetState(GSTexture::State::Cleared);
	// The map is refused, yet the pending clear is still carried out: the state goes from Cleared
	// to Dirty.
	EXPECT_FALSE(ds->Map(&data, &pitch));
	EXPECT_EQ(ds->GetState(), GSTexture::State::Dirty);

	auto bc = Make(GSTexture::Type::Texture, 8, 8, GSTexture::Format::BC1);
	EXPECT_FALSE(bc->Map(&data, &pitch));
	// The texture has one level, so level 1 does not exist and cannot be mapped.
	EXPECT_FALSE(tex->Map(&data, &pitch, nullptr, 1));
}

TEST_F(GSTextureOGLTest, DownloadWaitsForItsFenceOnce)
{
	// Declared ahead of the copy, so that the fence made by it is counted.
	TestGLBindings::FenceCalls fences;
	auto rt = Make(GSTexture::Type::RenderTarget, 4, 4, GSTexture::Format::Color);
	rt->SetClearColor(0xFF00FF00u);
	rt->SetState(GSTexture::State::Cleared);
	std::unique_ptr<GSDownloadTexture> dl = s_device->CreateDownloadTexture(4, 4, GSTexture::Format::Color);
	ASSERT_NE(dl, nullptr);
	const GSRect rc{0, 0, 4, 4};
	dl->CopyFromTexture(rc, rt.get(), rc, 0, true);
	// Only a copy into the pixel buffer waits for a flush, on the fence made after it.
	EXPECT_TRUE(dl->NeedsFlush());
	EXPECT_EQ(TestGLBindings::FenceCalls::s_made, 1);
	EXPECT_EQ(TestGLBindings::FenceCalls::s_deleted, 0);
	dl->Flush();
	EXPECT_FALSE(dl->NeedsFlush());
	EXPECT_EQ(TestGLBindings::FenceCalls::s_waited, 1);
	EXPECT_EQ(TestGLBindings::FenceCalls::s_deleted, 1);
	// A second flush finds no fence pending, so the wait count has to stay at 1.
	dl->Flush();
	EXPECT_EQ(TestGLBindings::FenceCalls::s_waited, 1);
	uint32_t v;
	std::memcpy(&v, dl->GetMapPointer(), 4);
	EXPECT_EQ(v, 0xFF00FF00u);
	// The fence went with the flush: nothing is left to delete.
	dl.reset();
	EXPECT_EQ(TestGLBindings::FenceCalls::s_deleted, 1);
}

// --- Utility draws on the same device -------------------------------------------------------------

namespace
{
	uint32_t PixelAt(const std::vector<uint8_t>& px, int width, int x, int y)
	{
		// Copies the four bytes instead of casting the pointer, which avoids alignment and
		// aliasing trouble. width is in pixels, and x and y must lie inside the image, as nothing
		// checks them.
		uint32_t v;
		std::memcpy(&v, &px[(static_cast<size_t>(y) * width + x) * 4], 4);
		return v;
	}
} // namespace

TEST_F(GSTextureOGLTest, StretchKeepsTheFirstRowAtRowZeroAndHonoursTheColourMask)
{
	constexpr int W = 4, H = 4;
	std::vector<uint32_t> src_px(W * H, 0xFFFF0000u); // blue
	for (int x = 0; x < W; x++)
		src_px[x] = 0xFF0000FFu; // row 0 red
	auto src = Make(GSTexture::Type::Texture, W, H, GSTexture::Format::Color);
	ASSERT_TRUE(src->Update(GSRect{0, 0, W, H}, src_px.data(), W * 4));

	auto dst = Make(GSTexture::Type::RenderTarget, W, H, GSTexture::Format::Color);
	s_device->ClearRenderTarget(dst.get(), 0);
	// The source rectangle is given in fractions of the texture and the destination in pixels, so
	// this draws the whole image at its own size.
	s_device->StretchRect(src.get(), GSRectF{0, 0, 1, 1}, dst.get(), GSRectF{0, 0, W, H},
		GSConvert::Make(ShaderConvert::COPY), false);
	std::vector<uint8_t> px = ReadBack(dst.get(), 4);
	// Red in row 0 and blue in row 3 show that the draw did not flip the image vertically.
	EXPECT_EQ(PixelAt(px, W, 1, 0), 0xFF0000FFu);
	EXPECT_EQ(PixelAt(px, W, 2, 3), 0xFFFF0000u);

	// Only red written: the rest keeps the cleared bytes.
	s_device->ClearRenderTarget(dst.get(), 0x11223344u);
	s_device->StretchRect(src.get(), GSRectF{0, 0, 1, 1}, dst.get(), GSRectF{0, 0, W, H},
		GSConvert::Make(ShaderConvert::COPY, 0x1), false);
	px = ReadBack(dst.get(), 4);
	// Red is the lowest byte, so only that changes: 0x11223344 becomes 0x112233FF where the source
	// is red, and 0x11223300 where it is blue and its red is 0.
	EXPECT_EQ(PixelAt(px, W, 0, 0), 0x112233FFu);
	EXPECT_EQ(PixelAt(px, W, 3, 3), 0x11223300u);
}

TEST_F(GSTextureOGLTest, CopiesTakeOverWholeClearsAndCommitTheDestinationsClearForAPart)
{
	auto src = Make(GSTexture::Type::RenderTarget, 4, 4, GSTexture::Format::Color);
	auto dst = Make(GSTexture::Type::RenderTarget, 4, 4, GSTexture::Format::Color);
	s_device->ClearRenderTarget(src.get(), 0x80112233u);
	s_device->CopyRect(src.get(), dst.get(), GSRect{0, 0, 4, 4}, 0, 0);
	// The destination inherits the clear instead of a copy.
	EXPECT_EQ(dst->GetState(), GSTexture::State::Cleared);
	EXPECT_EQ(dst->GetClearColor(), 0x80112233u);

	std::vector<uint32_t> data(16, 0xFF00FF00u);
	ASSERT_TRUE(src->Update(GSRect{0, 0, 4, 4}, data.data(), 16));
	// Leaves a new clear pending, so the partial copy has to write it out first; otherwise the
	// pixels around the copied part would not have this colour.
	s_device->ClearRenderTarget(dst.get(), 0xFFABCDEFu);
	// Takes a 2 x 2 block to (1, 1), covering (1, 1) to (2, 2); the corners (0, 0) and (3, 3) stay
	// outside and keep the clear.
	s_device->CopyRect(src.get(), dst.get(), GSRect{0, 0, 2, 2}, 1, 1);
	EXPECT_EQ(dst->GetState(), GSTexture::State::Dirty);
	const std::vector<uint8_t> px = ReadBack(dst.get(), 4);
	EXPECT_EQ(PixelAt(px, 4, 0, 0), 0xFFABCDEFu);
	EXPECT_EQ(PixelAt(px, 4, 1, 1), 0xFF00FF00u);
	EXPECT_EQ(PixelAt(px, 4, 2, 2), 0xFF00FF00u);
	EXPECT_EQ(PixelAt(px, 4, 3, 3), 0xFFABCDEFu);

	// Empty and inverted rectangles are ignored.
	s_device->CopyRect(src.get(), dst.get(), GSRect{2, 2, 2, 3}, 0, 0);
	s_device->CopyRect(src.get(), dst.get(), GSRect{3, 3, 1, 1}, 0, 0);
	EXPECT_EQ(ReadBack(dst.get(), 4), px);
}

TEST_F(GSTextureOGLTest, MultiStretchDrawsRunsOfEqualSourcesAndSamplesClearedSourcesAfterTheirClear)
{
	auto a = Make(GSTexture::Type::RenderTarget, 2, 2, GSTexture::Format::Color);
	auto b = Make(GSTexture::Type::Texture, 2, 2, GSTexture::Format::Color);
	s_device->ClearRenderTarget(a.get(), 0xFF0000FFu); // pending, never drawn
	std::vector<uint32_t> green(4, 0xFF00FF00u);
	ASSERT_TRUE(b->Update(GSRect{0, 0, 2, 2}, green.data(), 8));

	auto dst = Make(GSTexture::Type::RenderTarget, 8, 2, GSTexture::Format::Color);
	s_device->ClearRenderTarget(dst.get(), 0);
	GSDevice::MultiStretchRect rects[4];
	GSTexture* const sources[4] = {a.get(), a.get(), b.get(), a.get()};
	for (int i = 0; i < 4; i++)
	{
		rects[i].src = sources[i];
		rects[i].src_rect = GSRectF{0, 0, 1, 1};
		// Each rectangle is two pixels wide and they lie side by side: i = 2, the only one reading
		// b, covers columns 4 and 5.
		rects[i].dst_rect = GSRectF{static_cast<float>(i * 2), 0, static_cast<float>(i * 2 + 2), 2};
	}
	// One draw per run of equal sources: a, b, a.
	const double draws = g_perfmon.GetTotal(GSPerfMon::DrawCalls);
	s_device->DrawMultiStretchRects(rects, 4, dst.get(), GSConvert::Make(ShaderConvert::COPY));
	EXPECT_EQ(g_perfmon.GetTotal(GSPerfMon::DrawCalls) - draws, 3.0);
	// Sampling forced the pending clear to be carried out, so the source is no longer marked
	// Cleared.
	EXPECT_EQ(a->GetState(), GSTexture::State::Dirty);

	const std::vector<uint8_t> px = ReadBack(dst.get(), 4);
	for (int x = 0; x < 8; x++)
		EXPECT_EQ(PixelAt(px, 8, x, 1), (x / 2 == 2) ? 0xFF00FF00u : 0xFF0000FFu) << x;
}

TEST_F(GSTextureOGLTest, ColourAndDepthConversionsRoundTrip)
{
	// Colour -> depth (32-bit) -> colour gives back the colour bytes.
	constexpr int W = 4, H = 2;
	std::vector<uint32_t> colours(W * H);
	// The top byte stays 0: the last colour, i = 7, is 0x070E15 + 0x102030 = 0x172E45. Values
	// below 2^24 fit a 32-bit float exactly, so going through depth need not lose bits.
	for (int i = 0; i < W * H; i++)
		colours[i] = 0x00000000u | static_cast<uint32_t>(i * 0x010203 + 0x102030);
	auto src = Make(GSTexture::Type::Texture, W, H, GSTexture::Format::Color);
	ASSERT_TRUE(src->Update(GSRect{0, 0, W, H}, colours.data(), W * 4));
	auto ds = Make(GSTexture::Type::DepthStencil, W, H, GSTexture::Format::DepthStencil);
	s_device->ClearDepth(ds.get(), 0.0f);
	s_device->StretchRect(src.get(), GSRectF{0, 0, 1, 1}, ds.get(), GSRectF{0, 0, W, H},
		GSConvert::Make(ShaderConvert::RGBA8_TO_DEPTH32, 0xF, true), false);
	auto back = Make(GSTexture::Type::RenderTarget, W, H, GSTexture::Format::Color);
	s_device->StretchRect(ds.get(), GSRectF{0, 0, 1, 1}, back.get(), GSRectF{0, 0, W, H},
		GSConvert::Make(ShaderConvert::DEPTH32_TO_RGBA8), false);
	const std::vector<uint8_t> px = ReadBack(back.get(), 4);
	// Alpha is masked off, so only the three colour bytes have to survive the trip.
	for (int i = 0; i < W * H; i++)
		EXPECT_EQ(PixelAt(px, W, i % W, i / W) & 0x00FFFFFFu, colours[i] & 0x00FFFFFFu) << i;
}

TEST_F(GSTextureOGLTest, PaletteUpdateReadsTwoRowsOfEightFromTheOffset)
{
	// Ten columns are the offset of 2 plus the 8 that are read, so each read ends exactly at the
	// row's edge and the two rows are not adjacent in src_px.
	constexpr int W = 10, H = 2;
	std::vector<uint32_t> src_px(W * H);
	// The steps never carry into alpha, as 19 * 0x0B0703 is 0xD18539, and all twenty colours
	// differ, so a wrong column or row shows.
	for (int i = 0; i < W * H; i++)
		src_px[i] = 0xFF000000u | static_cast<uint32_t>(i * 0x0B0703);
	auto src = Make(GSTexture::Type::Texture, W, H, GSTexture::Format::Color);
	ASSERT_TRUE(src->Update(GSRect{0, 0, W, H}, src_px.data(), W * 4));
	auto clut = Make(GSTexture::Type::RenderTarget, 16, 1, GSTexture::Format::Color);
	s_device->ClearRenderTarget(clut.get(), 0);
	s_device->UpdateCLUTTexture(src.get(), 1.0f, 2, 0, clut.get(), 0, 16);
	const std::vector<uint8_t> px = ReadBack(clut.get(), 4);
	// i >> 3 picks the row and i & 7 the column after the offset: entry 11 comes from row 1,
	// column 5, which is src_px[15].
	for (int i = 0; i < 16; i++)
		EXPECT_EQ(PixelAt(px, 16, i, 0), src_px[(i >> 3) * W + 2 + (i & 7)]) << i;
}
