// The conversions every GPU device makes with its conversion shaders, read back and held against the
// GS rules: masked copies, the colour and depth round trips of every depth width (into real depth
// targets, read back as one float a pixel), depth into integer targets, the indexed conversion
// that reads a target as GS memory, and the palette layouts. The OpenGL device runs them with and
// without framebuffer fetch (which changes its depth format).

#include "core/GS/GSSwizzle.h"
#include "tests/core/GS/Renderers/AllDevices/DeviceUnderTest.h"
#include "tests/core/GS/Renderers/Common/GSDownloadPixels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

using namespace AllDevices;

namespace
{
	uint32_t Bytes(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
	{
		return uint32_t{r} | (uint32_t{g} << 8) | (uint32_t{b} << 16) | (uint32_t{a} << 24);
	}

	// The depth a Z value is stored as.
	float DepthOf(uint64_t z)
	{
		return static_cast<float>(static_cast<double>(z) / 4294967296.0);
	}

	// Byte address in GS memory of pixel (x, y) of a buffer in `layout` whose rows hold
	// `pages_per_row` pages, in units of the layout's pixel.
	uint32_t PixelAddress(const GSSwizzleLayout& layout, uint32_t x, uint32_t y, uint32_t pages_per_row)
	{
		const uint32_t page_pixels = 1u << (layout.pageShift[0] + layout.pageShift[1]);
		return (y >> layout.pageShift[1]) * pages_per_row * page_pixels + layout.rowOffset[y & layout.pageMask[1]] +
			   layout.columnOffset[y & layout.columnSelectMask][x & 2047];
	}

	std::vector<uint32_t> DepthBits(const std::vector<float>& depths)
	{
		std::vector<uint32_t> bits;
		for (float d : depths)
			bits.push_back(std::bit_cast<uint32_t>(d));
		return bits;
	}

	class GSDeviceConversions : public DeviceTest<Setup>
	{
	protected:
		// A colour texture holding `texels` (w x h).
		std::unique_ptr<GSTexture> ColourTexture(int w, int h, const std::vector<uint32_t>& texels)
		{
			std::unique_ptr<GSTexture> tex = Dev()->CreateSurface(GSTexture::Type::Texture, w, h, 1, GSTexture::Format::Color);
			EXPECT_TRUE(tex->Update(GSRect{0, 0, w, h}, texels.data(), w * 4));
			return tex;
		}

		// A target of `format` whose pixels are `fill` (the bytes of a colour, or a depth).
		std::unique_ptr<GSTexture> Target(GSTexture::Format format, int w, int h, uint32_t fill = 0)
		{
			const bool depth = format == GSTexture::Format::DepthStencil;
			std::unique_ptr<GSTexture> rt = Dev()->CreateSurface(
				depth ? GSTexture::Type::DepthStencil : GSTexture::Type::RenderTarget, w, h, 1, format);
			if (depth)
				Dev()->ClearDepth(rt.get(), std::bit_cast<float>(fill));
			else if (format == GSTexture::Format::UInt16 || format == GSTexture::Format::UInt32)
			{
				rt->SetClearValue(fill);
				rt->SetState(GSTexture::State::Cleared);
			}
			else
				Dev()->ClearRenderTarget(rt.get(), fill);
			return rt;
		}

		void Convert(GSTexture* src, GSTexture* dst, ShaderConvert shader, uint32_t mask = 0xF, bool filtered = false)
		{
			const GSSize size = dst->GetSize();
			Dev()->StretchRect(src, GSRectF{0, 0, 1, 1}, dst,
				GSRectF{0, 0, static_cast<float>(size.width), static_cast<float>(size.height)},
				GSConvert::Make(shader, mask, dst->IsDepthStencil(), filtered), false);
		}

		// Each pixel's four bytes (a depth target's float), or two when `two`, through a download
		// buffer.
		std::vector<uint32_t> ReadBack(GSTexture* tex, bool two = false)
		{
			const GSSize size = tex->GetSize();
			std::unique_ptr<GSDownloadTexture> dl = Dev()->CreateDownloadTexture(size.width, size.height, tex->GetFormat());
			return GSDownloadPixels::Read(dl.get(), tex, two);
		}
	};

	TEST_P(GSDeviceConversions, MaskedCopyWritesOnlyTheMaskedChannels)
	{
		const std::vector<uint32_t> texels = {Bytes(10, 20, 30, 40), Bytes(50, 60, 70, 80)};
		auto src = ColourTexture(2, 1, texels);
		auto dst = Target(GSTexture::Format::Color, 2, 1, Bytes(1, 2, 3, 4));
		Convert(src.get(), dst.get(), ShaderConvert::COPY, 0x1 | 0x4);
		EXPECT_EQ(ReadBack(dst.get()), (std::vector<uint32_t>{Bytes(10, 2, 30, 4), Bytes(50, 2, 70, 4)}));
	}

	// Colour bytes into a depth target give the Z they spell, exactly, filtered or not; the depth
	// back into colour gives the bytes again.
	TEST_P(GSDeviceConversions, Depth32RoundTripIsExact)
	{
		const std::vector<uint32_t> zs = {0, 1, 0xFF, 0x1234, 0xABCDEF, 0xFFFFFF, 0x12345600, 0xFFFFFF00, 0x80000000,
			0x00FEDC80, 0x7F000000};
		const int n = static_cast<int>(zs.size());
		std::vector<float> depths;
		for (uint32_t z : zs)
			depths.push_back(DepthOf(z));
		auto colour = ColourTexture(n, 1, zs);
		for (bool filtered : {false, true})
		{
			SCOPED_TRACE(filtered ? "filtered" : "point");
			auto depth = Target(GSTexture::Format::DepthStencil, n, 1, std::bit_cast<uint32_t>(0.5f));
			Convert(colour.get(), depth.get(), ShaderConvert::RGBA8_TO_DEPTH32, 0xF, filtered);
			EXPECT_EQ(ReadBack(depth.get()), DepthBits(depths));

			auto back = Target(GSTexture::Format::Color, n, 1);
			Convert(depth.get(), back.get(), ShaderConvert::DEPTH32_TO_RGBA8);
			EXPECT_EQ(ReadBack(back.get()), zs);
		}

		// The full depth 1.0 reads back as all ones.
		auto one = Target(GSTexture::Format::DepthStencil, 2, 1, std::bit_cast<uint32_t>(1.0f));
		auto ones = Target(GSTexture::Format::Color, 2, 1);
		Convert(one.get(), ones.get(), ShaderConvert::DEPTH32_TO_RGBA8);
		EXPECT_EQ(ReadBack(ones.get()), (std::vector<uint32_t>(2, 0xFFFFFFFFu)));
	}

	TEST_P(GSDeviceConversions, DepthIntoIntegerTargetsGivesTheZ)
	{
		const std::vector<uint32_t> zs = {0, 0x1234, 0xFFFF, 0xABCDEF, 0xFFFFFF00, 0x8001};
		auto depth = Target(GSTexture::Format::DepthStencil, 6, 1);
		Convert(ColourTexture(6, 1, zs).get(), depth.get(), ShaderConvert::RGBA8_TO_DEPTH32);

		auto u32 = Target(GSTexture::Format::UInt32, 6, 1, 7);
		Convert(depth.get(), u32.get(), ShaderConvert::DEPTH32_TO_32_BITS);
		EXPECT_EQ(ReadBack(u32.get()), zs);

		auto u16 = Target(GSTexture::Format::UInt16, 6, 1, 7);
		Convert(depth.get(), u16.get(), ShaderConvert::DEPTH32_TO_16_BITS);
		std::vector<uint32_t> low;
		for (uint32_t z : zs)
			low.push_back(std::min<uint32_t>(z, 0xFFFF));
		EXPECT_EQ(ReadBack(u16.get(), true), low);

		// The full depth 1.0 gives all ones.
		auto one = Target(GSTexture::Format::DepthStencil, 1, 1, std::bit_cast<uint32_t>(1.0f));
		auto full = Target(GSTexture::Format::UInt32, 1, 1, 7);
		Convert(one.get(), full.get(), ShaderConvert::DEPTH32_TO_32_BITS);
		EXPECT_EQ(ReadBack(full.get()), (std::vector<uint32_t>{0xFFFFFFFFu}));
	}

	TEST_P(GSDeviceConversions, Depth24RoundTripLeavesAlphaAlone)
	{
		std::mt19937 rng(24);
		std::vector<uint32_t> texels(16);
		for (uint32_t& t : texels)
			t = rng();
		texels[0] = Bytes(0xFF, 0xFF, 0xFF, 0x00);
		texels[1] = Bytes(0, 0, 0, 0xFF);
		auto colour = ColourTexture(4, 4, texels);

		auto depth = Target(GSTexture::Format::DepthStencil, 4, 4, std::bit_cast<uint32_t>(0.5f));
		Convert(colour.get(), depth.get(), ShaderConvert::RGBA8_TO_DEPTH24);
		std::vector<float> expect;
		for (uint32_t t : texels)
			expect.push_back(DepthOf(t & 0xFFFFFF));
		EXPECT_EQ(ReadBack(depth.get()), DepthBits(expect));

		// Back through the 24-bit conversion with alpha masked out: RGB restored, alpha kept.
		auto back = Target(GSTexture::Format::Color, 4, 4, Bytes(9, 9, 9, 0x5A));
		Convert(depth.get(), back.get(), ShaderConvert::DEPTH32_TO_RGB8, 0x7);
		const std::vector<uint32_t> result = ReadBack(back.get());
		ASSERT_EQ(result.size(), texels.size());
		for (size_t i = 0; i < texels.size(); i++)
			EXPECT_EQ(result[i], (texels[i] & 0xFFFFFF) | 0x5A000000u) << i;

		// A 32-bit depth cut to 24 bits keeps the low three bytes.
		const std::vector<uint32_t> deep = {0x12345600, 0xFFFFFF00, 0x00ABCDEF, 0x7F000000};
		auto d32 = Target(GSTexture::Format::DepthStencil, 4, 1);
		Convert(ColourTexture(4, 1, deep).get(), d32.get(), ShaderConvert::RGBA8_TO_DEPTH32);
		auto d24 = Target(GSTexture::Format::DepthStencil, 4, 1);
		Convert(d32.get(), d24.get(), ShaderConvert::DEPTH32_TO_DEPTH24);
		EXPECT_EQ(ReadBack(d24.get()),
			DepthBits({DepthOf(0x345600), DepthOf(0xFFFF00), DepthOf(0xABCDEF), DepthOf(0)}));
		// The full depth 1.0 cut to 24 bits is the largest 24-bit Z.
		auto full = Target(GSTexture::Format::DepthStencil, 1, 1, std::bit_cast<uint32_t>(1.0f));
		auto full24 = Target(GSTexture::Format::DepthStencil, 1, 1);
		Convert(full.get(), full24.get(), ShaderConvert::DEPTH32_TO_DEPTH24);
		EXPECT_EQ(ReadBack(full24.get()), DepthBits({DepthOf(0xFFFFFF)}));
	}

	TEST_P(GSDeviceConversions, SixteenBitConversionsRoundTrip)
	{
		// RGB5A1 texels: five bits at the top of each channel, alpha 0 or 0x80.
		std::mt19937 rng(16);
		std::vector<uint32_t> texels(16);
		std::vector<uint32_t> packed(16);
		for (size_t i = 0; i < texels.size(); i++)
		{
			const uint16_t v = static_cast<uint16_t>(rng());
			packed[i] = v;
			texels[i] = Bytes(static_cast<uint8_t>((v & 0x1F) << 3), static_cast<uint8_t>(((v >> 5) & 0x1F) << 3),
				static_cast<uint8_t>(((v >> 10) & 0x1F) << 3), (v & 0x8000) ? 0x80 : 0);
		}
		auto colour = ColourTexture(4, 4, texels);

		auto depth = Target(GSTexture::Format::DepthStencil, 4, 4);
		Convert(colour.get(), depth.get(), ShaderConvert::RGB5A1_TO_DEPTH16);
		std::vector<float> expect;
		for (uint32_t v : packed)
			expect.push_back(DepthOf(v));
		EXPECT_EQ(ReadBack(depth.get()), DepthBits(expect));

		auto back = Target(GSTexture::Format::Color, 4, 4, 0xFFFFFFFFu);
		Convert(depth.get(), back.get(), ShaderConvert::DEPTH16_TO_RGB5A1);
		EXPECT_EQ(ReadBack(back.get()), texels);

		auto u16 = Target(GSTexture::Format::UInt16, 4, 4);
		Convert(colour.get(), u16.get(), ShaderConvert::RGB5A1_TO_16_BITS);
		EXPECT_EQ(ReadBack(u16.get(), true), packed);

		// RGBA8 to 16-bit depth takes red and green as the low and high byte.
		auto d16 = Target(GSTexture::Format::DepthStencil, 4, 4);
		Convert(colour.get(), d16.get(), ShaderConvert::RGBA8_TO_DEPTH16);
		expect.clear();
		for (uint32_t t : texels)
			expect.push_back(DepthOf(t & 0xFFFF));
		EXPECT_EQ(ReadBack(d16.get()), DepthBits(expect));
	}

	// A target written to GS memory and read back as an 8-bit indexed texture: each texel of the
	// result is the byte the memory model puts there, for 32-bit and both 16-bit layouts.
	TEST_P(GSDeviceConversions, IndexedConversionReadsTheTargetAsGSMemory)
	{
		std::mt19937 rng(8);
		constexpr uint32_t DBW = 4; // 256 texels wide: two 8-bit pages per row
		constexpr uint32_t MEMORY = 4 * 8192; // four pages
		const uint32_t dst_w = DBW * 64, dst_h = MEMORY / dst_w;

		const struct
		{
			const char* name;
			uint32_t psm;
			const GSSwizzleLayout* layout;
			uint32_t width, height; // two pages by two
			uint32_t bytes_per_pixel;
		} cases[] = {
			{"PSMCT32", 0x00, &GSSwizzle::layout32, 128, 64, 4},
			{"PSMCT16", 0x02, &GSSwizzle::layout16, 128, 128, 2},
			{"PSMCT16S", 0x0A, &GSSwizzle::layout16S, 128, 128, 2},
		};

		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.name);
			std::vector<uint32_t> texels(size_t{c.width} * c.height);
			std::vector<uint8_t> memory(MEMORY, 0);
			for (uint32_t y = 0; y < c.height; y++)
			{
				for (uint32_t x = 0; x < c.width; x++)
				{
					uint32_t t = rng();
					const uint32_t addr = PixelAddress(*c.layout, x, y, c.width / 64) * c.bytes_per_pixel;
					if (c.bytes_per_pixel == 4)
					{
						std::memcpy(&memory[addr], &t, 4);
					}
					else
					{
						t &= 0x80F8F8F8u; // an RGB5A1 texel
						const uint32_t v = ((t & 0xFF) >> 3) | (((t >> 8) & 0xFF) >> 3) << 5 |
										   (((t >> 16) & 0xFF) >> 3) << 10 | ((t >> 31) << 15);
						memory[addr] = static_cast<uint8_t>(v);
						memory[addr + 1] = static_cast<uint8_t>(v >> 8);
					}
					texels[size_t{y} * c.width + x] = t;
				}
			}

			auto src = ColourTexture(static_cast<int>(c.width), static_cast<int>(c.height), texels);
			auto dst = Target(GSTexture::Format::Color, static_cast<int>(dst_w), static_cast<int>(dst_h));
			Dev()->ConvertToIndexedTexture(src.get(), 1.0f, 0, 0, c.width / 64, c.psm, dst.get(), DBW, 0x13);

			const std::vector<uint32_t> result = ReadBack(dst.get());
			ASSERT_EQ(result.size(), size_t{dst_w} * dst_h);
			uint32_t mismatches = 0;
			for (uint32_t y = 0; y < dst_h; y++)
			{
				for (uint32_t x = 0; x < dst_w; x++)
				{
					const uint32_t index = memory[PixelAddress(GSSwizzle::layout8, x, y, DBW / 2)];
					const uint32_t got = result[size_t{y} * dst_w + x];
					if (got != index * 0x01010101u && mismatches++ < 5)
						ADD_FAILURE() << "texel (" << x << ", " << y << "): " << std::hex << got << ", expected index " << index;
				}
			}
			EXPECT_EQ(mismatches, 0u);
		}
	}

	// Palettes read from a 16 x 16 target whose texel (x, y) is unique: 256 entries in groups of 32
	// over two rows, 16 entries as two rows of eight; the destination offset starts further in.
	TEST_P(GSDeviceConversions, PaletteConversionsFollowTheClutLayout)
	{
		std::vector<uint32_t> texels(256);
		for (uint32_t y = 0; y < 16; y++)
			for (uint32_t x = 0; x < 16; x++)
				texels[y * 16 + x] = Bytes(static_cast<uint8_t>(x), static_cast<uint8_t>(y), 0x55, 0xFF);
		auto src = ColourTexture(16, 16, texels);

		auto clut8 = Target(GSTexture::Format::Color, 256, 1);
		Dev()->UpdateCLUTTexture(src.get(), 1.0f, 0, 0, clut8.get(), 0, 256);
		const std::vector<uint32_t> p8 = ReadBack(clut8.get());
		ASSERT_EQ(p8.size(), 256u);
		const struct
		{
			uint32_t entry, x, y;
		} spots[] = {{0, 0, 0}, {7, 7, 0}, {8, 0, 1}, {15, 7, 1}, {16, 8, 0}, {23, 15, 0}, {24, 8, 1}, {31, 15, 1},
			{32, 0, 2}, {255, 15, 15}};
		for (const auto& s : spots)
			EXPECT_EQ(p8[s.entry], texels[s.y * 16 + s.x]) << "entry " << s.entry;

		auto clut4 = Target(GSTexture::Format::Color, 16, 1);
		Dev()->UpdateCLUTTexture(src.get(), 1.0f, 0, 0, clut4.get(), 0, 16);
		const std::vector<uint32_t> p4 = ReadBack(clut4.get());
		ASSERT_EQ(p4.size(), 16u);
		for (uint32_t i = 0; i < 16; i++)
			EXPECT_EQ(p4[i], texels[(i / 8) * 16 + (i % 8)]) << "entry " << i;

		// Offset 8: the first entry written is entry 8 (second row), the last ones repeat entry 15.
		auto shifted = Target(GSTexture::Format::Color, 16, 1);
		Dev()->UpdateCLUTTexture(src.get(), 1.0f, 0, 0, shifted.get(), 8, 16);
		const std::vector<uint32_t> ps = ReadBack(shifted.get());
		ASSERT_EQ(ps.size(), 16u);
		EXPECT_EQ(ps[0], texels[16 + 0]);
		EXPECT_EQ(ps[7], texels[16 + 7]);
		EXPECT_EQ(ps[15], texels[16 + 7]);
	}

#if GSR_HAVE_VULKAN
	INSTANTIATE_TEST_SUITE_P(Vulkan, GSDeviceConversions, ::testing::Values(Setup{Backend::Vulkan, Variant::Default}));
#endif
#if GSR_HAVE_OPENGL
	INSTANTIATE_TEST_SUITE_P(OpenGL, GSDeviceConversions, ::testing::Values(Setup{Backend::OpenGL, Variant::Default}));
	INSTANTIATE_TEST_SUITE_P(OpenGL_DisableFramebufferFetch, GSDeviceConversions,
		::testing::Values(Setup{Backend::OpenGL, Variant::NoFramebufferFetch}));
#endif
	GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(GSDeviceConversions);
} // namespace
