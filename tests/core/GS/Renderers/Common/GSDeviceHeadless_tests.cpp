// The headless CPU device: pixels survive uploads, maps, copies and read-backs; stretches sample as
// a GPU does; deinterlacing and shade boost compute what they should. (The display merge's cases
// run on every device at once, in tests/core/GS/Renderers/AllDevices.)

#include "core/GS/Renderers/Common/GSDeviceHeadless.h"
#include "tests/support/TestDeviceHost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{
	constexpr uint32_t Pixel(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
	{
		return r | (g << 8) | (b << 16) | (a << 24);
	}

	constexpr uint32_t R(uint32_t c) { return c & 0xFF; }
	constexpr uint32_t G(uint32_t c) { return (c >> 8) & 0xFF; }
	constexpr uint32_t B(uint32_t c) { return (c >> 16) & 0xFF; }
	constexpr uint32_t A(uint32_t c) { return c >> 24; }

	std::vector<uint32_t> Pattern(int w, int h, uint32_t seed)
	{
		std::vector<uint32_t> px(static_cast<size_t>(w) * h);
		uint32_t x = seed * 2654435761u + 1;
		for (uint32_t& p : px)
		{
			x ^= x << 13;
			x ^= x >> 17;
			x ^= x << 5;
			p = x;
		}
		return px;
	}

	class GSDeviceHeadlessTest : public ::testing::Test
	{
	protected:
		GSTexture* Make(int w, int h, GSTexture::Format format = GSTexture::Format::Color,
			GSTexture::Type type = GSTexture::Type::RenderTarget)
		{
			m_textures.push_back(m_device.CreateSurface(type, w, h, 1, format));
			return m_textures.back().get();
		}

		GSTexture* MakeFilled(int w, int h, const std::vector<uint32_t>& px)
		{
			GSTexture* t = Make(w, h);
			EXPECT_TRUE(t->Update(t->GetRect(), px.data(), w * 4, 0));
			return t;
		}

		GSTexture* MakeSolid(int w, int h, uint32_t color)
		{
			return MakeFilled(w, h, std::vector<uint32_t>(static_cast<size_t>(w) * h, color));
		}

		// The whole texture read back through a download texture (32-bit formats).
		std::vector<uint32_t> ReadBack(GSTexture* t)
		{
			const GSRect rect = t->GetRect();
			std::unique_ptr<GSDownloadTexture> dl =
				m_device.CreateDownloadTexture(static_cast<uint32_t>(rect.Width()), static_cast<uint32_t>(rect.Height()),
					t->GetFormat());
			EXPECT_NE(dl, nullptr);
			if (!dl)
				return {};
			dl->CopyFromTexture(rect, t, rect, 0, true);
			EXPECT_TRUE(dl->NeedsFlush());
			dl->Flush();
			EXPECT_TRUE(dl->Map(rect));
			std::vector<uint32_t> px(static_cast<size_t>(rect.Width()) * rect.Height());
			for (int y = 0; y < rect.Height(); y++)
			{
				std::memcpy(&px[static_cast<size_t>(y) * rect.Width()], dl->GetMapPointer() + static_cast<size_t>(y) * dl->GetMapPitch(),
					static_cast<size_t>(rect.Width()) * 4);
			}
			dl->Unmap();
			return px;
		}

		uint32_t At(GSTexture* t, int x, int y) { return ReadBack(t)[static_cast<size_t>(y) * t->GetWidth() + x]; }

		GSDeviceHeadless m_device;

		TestDeviceHost::HostOf m_device_host{m_device};
		std::vector<std::unique_ptr<GSTexture>> m_textures;
	};
} // namespace

TEST_F(GSDeviceHeadlessTest, PixelsRoundTripThroughUpdateMapAndReadBack)
{
	const std::vector<uint32_t> px = Pattern(13, 7, 1);
	GSTexture* t = MakeFilled(13, 7, px);
	EXPECT_EQ(ReadBack(t), px);

	// A mapped rectangle writes where it says, with the texture's pitch.
	void* map = nullptr;
	int pitch = 0;
	const GSRect sub{2, 3, 5, 5};
	ASSERT_TRUE(t->Map(&map, &pitch, &sub, 0));
	EXPECT_EQ(pitch, 13 * 4);
	for (int y = 0; y < 2; y++)
	{
		for (int x = 0; x < 3; x++)
			std::memcpy(static_cast<uint8_t*>(map) + y * pitch + x * 4, &px[0], 4);
	}
	t->Unmap();
	std::vector<uint32_t> expected = px;
	for (int y = 3; y < 5; y++)
	{
		for (int x = 2; x < 5; x++)
			expected[static_cast<size_t>(y) * 13 + x] = px[0];
	}
	EXPECT_EQ(ReadBack(t), expected);

	// A read-back of a part keeps the transfer pitch of that part.
	std::unique_ptr<GSDownloadTexture> dl = m_device.CreateDownloadTexture(13, 7, GSTexture::Format::Color);
	const GSRect part{4, 1, 9, 6};
	dl->CopyFromTexture(part, t, part, 0, true);
	dl->Flush();
	ASSERT_TRUE(dl->Map(part));
	const GSDownloadTexture::TransferSize ts = dl->GetTransferSize(part);
	for (uint32_t y = 0; y < ts.rows; y++)
	{
		uint32_t value;
		std::memcpy(&value, dl->GetMapPointer() + ts.offset + y * dl->GetMapPitch(), 4);
		EXPECT_EQ(value, expected[(1 + y) * 13 + 4]) << y;
	}

	// Other formats keep their bytes as well.
	for (const GSTexture::Format format : {GSTexture::Format::UNorm8, GSTexture::Format::UInt16,
			 GSTexture::Format::DepthColor, GSTexture::Format::ColorClip})
	{
		GSTexture* f = Make(5, 3, format, GSTexture::Type::Texture);
		const uint32_t bpp = f->GetCompressedBytesPerBlock();
		std::vector<uint8_t> bytes(5 * 3 * bpp);
		for (size_t i = 0; i < bytes.size(); i++)
			bytes[i] = static_cast<uint8_t>(i * 7 + 3);
		ASSERT_TRUE(f->Update(f->GetRect(), bytes.data(), static_cast<int>(5 * bpp), 0));
		std::unique_ptr<GSDownloadTexture> fdl = m_device.CreateDownloadTexture(5, 3, format);
		fdl->CopyFromTexture(f->GetRect(), f, f->GetRect(), 0, false);
		fdl->Flush();
		ASSERT_TRUE(fdl->Map(f->GetRect()));
		for (int y = 0; y < 3; y++)
		{
			EXPECT_EQ(std::memcmp(fdl->GetMapPointer() + y * fdl->GetMapPitch(), &bytes[y * 5 * bpp], 5 * bpp), 0)
				<< static_cast<int>(format) << " row " << y;
		}
	}
}

TEST_F(GSDeviceHeadlessTest, UploadsOutsideTheTextureAreRefused)
{
	GSTexture* t = MakeSolid(8, 8, Pixel(1, 2, 3, 4));
	const std::vector<uint32_t> px(64, Pixel(9, 9, 9, 9));
	void* map = nullptr;
	int pitch = 0;
	const GSRect outside{4, 4, 9, 8};
	EXPECT_FALSE(t->Update(outside, px.data(), 32, 0));
	EXPECT_FALSE(t->Update(GSRect{-1, 0, 2, 2}, px.data(), 32, 0));
	EXPECT_FALSE(t->Update(GSRect{0, 0, 8, 8}, px.data(), 31, 0)); // pitch shorter than a row
	EXPECT_FALSE(t->Update(GSRect{0, 0, 1, 1}, px.data(), 32, 1)); // no such level
	EXPECT_FALSE(t->Map(&map, &pitch, &outside, 0));
	EXPECT_EQ(ReadBack(t), std::vector<uint32_t>(64, Pixel(1, 2, 3, 4)));
}

TEST_F(GSDeviceHeadlessTest, PendingClearsAreAppliedWhereTheContentsAreUsed)
{
	// A partial upload into a cleared target keeps the clear colour around it.
	GSTexture* t = Make(4, 4);
	m_device.ClearRenderTarget(t, Pixel(10, 20, 30, 40));
	const uint32_t one = Pixel(1, 1, 1, 1);
	ASSERT_TRUE(t->Update(GSRect{1, 1, 2, 2}, &one, 4, 0));
	std::vector<uint32_t> expected(16, Pixel(10, 20, 30, 40));
	expected[5] = one;
	EXPECT_EQ(ReadBack(t), expected);

	// A cleared source copied whole onto a target only hands its clear on.
	GSTexture* src = Make(4, 4);
	GSTexture* dst = MakeSolid(4, 4, Pixel(7, 7, 7, 7));
	m_device.ClearRenderTarget(src, Pixel(50, 60, 70, 80));
	m_device.CopyRect(src, dst, GSRect{0, 0, 4, 4}, 0, 0);
	EXPECT_EQ(dst->GetState(), GSTexture::State::Cleared);
	EXPECT_EQ(dst->GetClearColor(), Pixel(50, 60, 70, 80));
	EXPECT_EQ(ReadBack(dst), std::vector<uint32_t>(16, Pixel(50, 60, 70, 80)));

	// Copied in part, the clear colour fills just that area.
	GSTexture* dst2 = MakeSolid(4, 4, Pixel(7, 7, 7, 7));
	m_device.CopyRect(src, dst2, GSRect{0, 0, 2, 1}, 2, 3);
	std::vector<uint32_t> partial(16, Pixel(7, 7, 7, 7));
	partial[14] = partial[15] = Pixel(50, 60, 70, 80);
	EXPECT_EQ(ReadBack(dst2), partial);
}

TEST_F(GSDeviceHeadlessTest, CopyRectMovesPixelsAndClipsToBothTextures)
{
	const std::vector<uint32_t> px = Pattern(6, 5, 2);
	GSTexture* src = MakeFilled(6, 5, px);
	GSTexture* dst = MakeSolid(4, 4, 0);
	// (3, 1)-(6, 5) lands at (2, 2): only 2 x 2 pixels fit.
	m_device.CopyRect(src, dst, GSRect{3, 1, 6, 5}, 2, 2);
	std::vector<uint32_t> expected(16, 0);
	expected[2 * 4 + 2] = px[1 * 6 + 3];
	expected[2 * 4 + 3] = px[1 * 6 + 4];
	expected[3 * 4 + 2] = px[2 * 6 + 3];
	expected[3 * 4 + 3] = px[2 * 6 + 4];
	EXPECT_EQ(ReadBack(dst), expected);

	// Within one texture, overlapping areas copy what was there before.
	GSTexture* same = MakeFilled(6, 5, px);
	m_device.CopyRect(same, same, GSRect{0, 0, 4, 4}, 1, 1);
	const std::vector<uint32_t> after = ReadBack(same);
	for (int y = 0; y < 4; y++)
	{
		for (int x = 0; x < 4; x++)
			EXPECT_EQ(after[static_cast<size_t>(y + 1) * 6 + x + 1], px[static_cast<size_t>(y) * 6 + x]) << x << "," << y;
	}
}

TEST_F(GSDeviceHeadlessTest, StretchOneToOneIsExactWithEitherFilter)
{
	const std::vector<uint32_t> px = Pattern(17, 11, 3);
	GSTexture* src = MakeFilled(17, 11, px);
	for (const bool linear : {false, true})
	{
		GSTexture* dst = Make(17, 11);
		m_device.StretchRect(src, GSRectF{0.0f, 0.0f, 1.0f, 1.0f}, dst, GSRectF{0.0f, 0.0f, 17.0f, 11.0f},
			GSConvert::Make(ShaderConvert::COPY), linear);
		EXPECT_EQ(ReadBack(dst), px) << "linear " << linear;
	}

	// A part of the source into a part of the target, the rest untouched.
	GSTexture* dst = MakeSolid(8, 8, Pixel(1, 1, 1, 1));
	m_device.StretchRect(src, GSRectF{2.0f / 17.0f, 3.0f / 11.0f, 5.0f / 17.0f, 5.0f / 11.0f}, dst,
		GSRectF{4.0f, 4.0f, 7.0f, 6.0f}, GSConvert::Make(ShaderConvert::COPY), false);
	const std::vector<uint32_t> out = ReadBack(dst);
	for (int y = 0; y < 8; y++)
	{
		for (int x = 0; x < 8; x++)
		{
			const bool inside = x >= 4 && x < 7 && y >= 4 && y < 6;
			const uint32_t want = inside ? px[static_cast<size_t>(y - 4 + 3) * 17 + (x - 4 + 2)] : Pixel(1, 1, 1, 1);
			EXPECT_EQ(out[static_cast<size_t>(y) * 8 + x], want) << x << "," << y;
		}
	}
}

TEST_F(GSDeviceHeadlessTest, HalvingAveragesWithBilinearAndPicksWithNearest)
{
	// 2 x 2 blocks whose four values average exactly.
	std::vector<uint32_t> px(16);
	for (int y = 0; y < 4; y++)
	{
		for (int x = 0; x < 4; x++)
		{
			const uint32_t v = static_cast<uint32_t>((x & 1) * 40 + (y & 1) * 80 + (x >> 1) * 4 + (y >> 1) * 8);
			px[static_cast<size_t>(y) * 4 + x] = Pixel(v, 200 - v, v / 2 * 2, 255 - v);
		}
	}
	GSTexture* src = MakeFilled(4, 4, px);
	const GSRectF full{0.0f, 0.0f, 1.0f, 1.0f};

	GSTexture* linear = Make(2, 2);
	m_device.StretchRect(src, full, linear, GSRectF{0.0f, 0.0f, 2.0f, 2.0f}, GSConvert::Make(ShaderConvert::COPY), true);
	GSTexture* nearest = Make(2, 2);
	m_device.StretchRect(src, full, nearest, GSRectF{0.0f, 0.0f, 2.0f, 2.0f}, GSConvert::Make(ShaderConvert::COPY), false);
	const std::vector<uint32_t> l = ReadBack(linear);
	const std::vector<uint32_t> n = ReadBack(nearest);
	for (int by = 0; by < 2; by++)
	{
		for (int bx = 0; bx < 2; bx++)
		{
			uint32_t sum[4] = {};
			for (int y = 0; y < 2; y++)
			{
				for (int x = 0; x < 2; x++)
				{
					const uint32_t c = px[static_cast<size_t>(by * 2 + y) * 4 + bx * 2 + x];
					sum[0] += R(c);
					sum[1] += G(c);
					sum[2] += B(c);
					sum[3] += A(c);
				}
			}
			const uint32_t got = l[static_cast<size_t>(by) * 2 + bx];
			EXPECT_EQ(got, Pixel(sum[0] / 4, sum[1] / 4, sum[2] / 4, sum[3] / 4)) << bx << "," << by;
			// The centre of a halved pixel lies on the corner of four texels: nearest takes the
			// lower right one.
			EXPECT_EQ(n[static_cast<size_t>(by) * 2 + bx], px[static_cast<size_t>(by * 2 + 1) * 4 + bx * 2 + 1]);
		}
	}
}

TEST_F(GSDeviceHeadlessTest, ConversionShadersAndChannelMasks)
{
	GSTexture* src = MakeSolid(2, 2, Pixel(10, 20, 30, 0x10));
	const GSRectF full{0.0f, 0.0f, 1.0f, 1.0f};
	const GSRectF target{0.0f, 0.0f, 2.0f, 2.0f};

	// The transparency filter makes the picture opaque.
	GSTexture* opaque = Make(2, 2);
	m_device.StretchRect(src, full, opaque, target, GSConvert::Make(ShaderConvert::TRANSPARENCY_FILTER), true);
	EXPECT_EQ(At(opaque, 1, 1), Pixel(10, 20, 30, 255));

	// Only the channels of the mask are written.
	GSTexture* masked = MakeSolid(2, 2, Pixel(1, 2, 3, 4));
	m_device.StretchRect(src, full, masked, target, GSConvert::Make(ShaderConvert::COPY, 1 | 4), false);
	EXPECT_EQ(At(masked, 0, 0), Pixel(10, 2, 30, 4));
	m_device.ConvertStretchRectMasked(src, full, masked, target, false, true, false, true, 32, 32);
	EXPECT_EQ(At(masked, 1, 0), Pixel(10, 20, 30, 0x10));

	// Depth written as colour, as texture dumps of depth buffers do.
	GSTexture* depth = Make(2, 2, GSTexture::Format::DepthColor);
	const float d[4] = {0.5f, 0.25f, 0.0f, 1.0f};
	ASSERT_TRUE(depth->Update(depth->GetRect(), d, 8, 0));
	GSTexture* color = Make(2, 2);
	m_device.ConvertStretchRectFull(depth, color, false, 32, 32);
	EXPECT_EQ(At(color, 0, 0), Pixel(0, 0, 0, 0x80));
	EXPECT_EQ(At(color, 1, 0), Pixel(0, 0, 0, 0x40));
	EXPECT_EQ(At(color, 0, 1), 0u);
	EXPECT_EQ(At(color, 1, 1), 0xFFFFFFFFu);

	// A shader this device does not have leaves the target alone.
	GSTexture* untouched = MakeSolid(2, 2, Pixel(5, 5, 5, 5));
	m_device.StretchRect(src, full, untouched, target, GSConvert::Make(ShaderConvert::CLUT_8), false);
	EXPECT_EQ(At(untouched, 0, 0), Pixel(5, 5, 5, 5));
}

TEST_F(GSDeviceHeadlessTest, DeinterlaceShaders)
{
	// Rows 0..3 of the field source: 0, 40, 80, 120 in red.
	std::vector<uint32_t> px;
	for (uint32_t y = 0; y < 4; y++)
		px.insert(px.end(), 2, Pixel(y * 40, 0, 0, 255));
	GSTexture* src = MakeFilled(2, 4, px);
	const GSRectF full{0.0f, 0.0f, 1.0f, 1.0f};
	const GSRectF frame{0.0f, 0.0f, 2.0f, 4.0f};

	// Weave writes this field's rows only.
	for (const int field : {0, 1})
	{
		GSTexture* dst = MakeSolid(2, 4, Pixel(7, 7, 7, 7));
		m_device.DoInterlace(src, full, dst, frame, 0, false, {static_cast<float>(field), 0.25f, 4.0f, 0.08f});
		for (int y = 0; y < 4; y++)
			EXPECT_EQ(At(dst, 1, y), ((y & 1) == field) ? px[static_cast<size_t>(y) * 2] : Pixel(7, 7, 7, 7)) << field << " " << y;
	}

	// Bob stretches the whole source; blend mixes each row 1:2:1 with its neighbours.
	GSTexture* bob = Make(2, 4);
	m_device.DoInterlace(src, full, bob, frame, 1, false, {0.0f, 0.25f, 4.0f, 0.08f});
	EXPECT_EQ(ReadBack(bob), px);
	GSTexture* blend = Make(2, 4);
	m_device.DoInterlace(src, full, blend, frame, 2, false, {0.0f, 0.25f, 4.0f, 0.08f});
	EXPECT_EQ(R(At(blend, 0, 0)), 10u); // (0 + 0 + 0 + 40) / 4, the top row repeated
	EXPECT_EQ(R(At(blend, 0, 1)), 40u); // (0 + 80 + 80) / 4
	EXPECT_EQ(R(At(blend, 0, 2)), 80u);
	EXPECT_EQ(R(At(blend, 0, 3)), 110u); // (80 + 240 + 120) / 4, the bottom row repeated

	// Adaptive: rows of the other field are woven where nothing moved and interpolated from this
	// field's rows where they did. The current frame is the upper half of the history.
	auto current = [](int y) { return Pixel((y == 1) ? 200 : 40 * y, 0, 0, 255); };
	std::vector<uint32_t> history(2 * 8);
	for (int y = 0; y < 4; y++)
	{
		history[static_cast<size_t>(y) * 2] = current(y);
		history[static_cast<size_t>(y) * 2 + 1] = current(y);
		history[static_cast<size_t>(4 + y) * 2] = current(y); // column 0 stood still
		history[static_cast<size_t>(4 + y) * 2 + 1] = Pixel(0, 0, 0, 255); // column 1 moved
	}
	GSTexture* hist = MakeFilled(2, 8, history);
	GSTexture* adaptive = Make(2, 4);
	m_device.DoInterlace(hist, full, adaptive, frame, 4, false, {0.0f, 0.125f, 8.0f, 0.08f});
	EXPECT_EQ(R(At(adaptive, 0, 1)), 200u); // woven
	EXPECT_EQ(R(At(adaptive, 1, 1)), 40u); // (0 + 80) / 2
	EXPECT_EQ(R(At(adaptive, 1, 2)), 80u); // this field's own row
}

TEST_F(GSDeviceHeadlessTest, ShadeBoostAndTheUndonePasses)
{
	GSTexture* src = MakeSolid(2, 2, Pixel(100, 50, 200, 77));
	GSTexture* dst = Make(2, 2);
	m_device.DoShadeBoost(src, dst, {1.0f, 1.0f, 1.0f, 1.0f});
	EXPECT_EQ(At(dst, 0, 0), Pixel(100, 50, 200, 77)); // neutral settings

	m_device.DoShadeBoost(src, dst, {2.0f, 1.0f, 1.0f, 1.0f});
	EXPECT_EQ(At(dst, 0, 0), Pixel(200, 100, 255, 77)); // brightness doubles, clamped

	m_device.DoShadeBoost(src, dst, {1.0f, 1.0f, 0.0f, 1.0f});
	const uint32_t grey = At(dst, 1, 1);
	EXPECT_EQ(R(grey), G(grey)); // no saturation: the luminance
	EXPECT_EQ(G(grey), B(grey));
	EXPECT_EQ(R(grey), 71u); // 0.2125 * 100 + 0.7154 * 50 + 0.0721 * 200 = 71.44

	// FXAA passes the frame on unchanged; sharpening reports that it cannot run.
	GSTexture* fxaa = Make(2, 2);
	m_device.DoFXAA(src, fxaa);
	EXPECT_EQ(At(fxaa, 1, 0), Pixel(100, 50, 200, 77));
	EXPECT_FALSE(m_device.DoCAS(src, dst, true, {}));
}
