// The utility pipelines, copies, stretches, samplers and presents of GSDeviceVK: the conversion
// table and sampler records on their own, and the draws on a surfaceless device on the software
// driver, checked by reading the results back.

#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"
#include "core/GS/Renderers/Vulkan/GSTextureVK.h"
#include "core/GS/Renderers/Vulkan/VKShaderCache.h"

#include "core/Config.h"
#include "tests/core/GS/Renderers/Vulkan/GSDeviceVKTestFixture.h"
#include "tests/core/GS/Renderers/Vulkan/VKCommandWatch.h"
#include "tests/support/TestDeviceHost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
	using Format = GSTexture::Format;
	using Type = GSTexture::Type;

	// --- Conversion table -------------------------------------------------------------------------

	struct ConvertIndexCase
	{
		// The conversion word packs the shader number in bits 0 to 7, the channel mask in bits 8
		// to 11, a depth-stencil destination in bit 16 and a filtered source in bit 17. 0x30F13 is
		// thus shader 0x13 with mask 0xF, both flags set.
		uint32_t word;
		// Position in the pipeline table, or NO_CONVERT_PIPELINE for a word that has no pipeline.
		uint32_t index;
	};

	// Pins the word-to-index mapping with literal numbers on both sides, so renumbering a shader
	// or moving a block of pipelines shows up here. The masked shaders take sixteen slots in a
	// row, indexed by the mask: COPY starts at 40, so mask 0x5 gives 45, and RTA_CORRECTION starts
	// at 56, so mask 0xF gives 71.
	TEST(GSDeviceVKConvertTable, ConvertWordsSelectTheirPipelines)
	{
		const ConvertIndexCase cases[] = {
			{0x0F00, 55}, // COPY, all channels
			{0x0700, 47}, // COPY, red green blue
			{0x0500, 45}, // COPY, red and blue
			{0x0009, 56}, // RTA_CORRECTION, no channels
			{0x0F09, 71}, // RTA_CORRECTION, all channels
			{0x10001, 1}, // DEPTH_COPY into a depth-stencil
			{0x0F01, 0}, // DEPTH_COPY into a colour target
			{0x20F11, 18}, // RGBA8_TO_DEPTH32, filtered, colour target
			{0x30F13, 27}, // RGBA8_TO_DEPTH16, filtered, depth-stencil
			{0x0F0F, 14}, // DEPTH32_TO_RGB8 whatever mask is asked for
			{0x10F15, 33}, // DEPTH32_TO_DEPTH24 into a depth-stencil
			{0x0F1B, 39}, // YUV
			{0xFF00, 55}, // COPY: mask bits above the four channels are ignored
			{0x10F00, GSDeviceVK::NO_CONVERT_PIPELINE}, // COPY has no depth variant
			{0x20F0E, GSDeviceVK::NO_CONVERT_PIPELINE}, // DEPTH32_TO_RGBA8 has no filtered variant
			{0x0FFF, GSDeviceVK::NO_CONVERT_PIPELINE}, // no conversion
			{0x0F1C, GSDeviceVK::NO_CONVERT_PIPELINE}, // past the last shader
		};
		for (const ConvertIndexCase& c : cases)
			EXPECT_EQ(GSDeviceVK::GetConvertPipelineIndex(c.word), c.index) << "word 0x" << std::hex << c.word;
	}

	// Walks the table from the other side: index to word and back to the same index. Two pipelines
	// sharing a word would fail here, because a word can lead back to one index at most.
	TEST(GSDeviceVKConvertTable, EveryPipelineIsFoundByItsOwnWord)
	{
		for (uint32_t i = 0; i < GSDeviceVK::NUM_CONVERT_PIPELINES; i++)
		{
			const uint32_t word = GSDeviceVK::GetConvertPipelineWord(i);
			EXPECT_EQ(GSDeviceVK::GetConvertPipelineIndex(word), i) << "pipeline " << i;
			// Only the listed depth-destination variants write depth.
			const bool depth = (i == 1) || (i >= 16 && i <= 31 && (i % 2) == 1) || i == 33;
			// In the block from 16 to 31 the odd entries are the depth-stencil variants and the
			// even ones their colour-target twins. With 1 and 33 added, ten pipelines write depth.
			EXPECT_EQ(GSConvert::IsDepthTarget(word), depth) << "pipeline " << i;
		}
		EXPECT_EQ(GSConvert::Mask(GSDeviceVK::GetConvertPipelineWord(14)), 0x7u); // DEPTH32_TO_RGB8 keeps alpha

		// The attachment format follows from the shader: conversions to depth use the float colour
		// format when the destination is a colour target, and the integer outputs need integer
		// targets of matching width.
		EXPECT_EQ(GSDeviceVK::GetConvertRenderTargetFormat(ShaderConvert::COPY), Format::Color);
		EXPECT_EQ(GSDeviceVK::GetConvertRenderTargetFormat(ShaderConvert::RGBA8_TO_DEPTH24), Format::DepthColor);
		EXPECT_EQ(GSDeviceVK::GetConvertRenderTargetFormat(ShaderConvert::DEPTH32_TO_16_BITS), Format::UInt16);
		EXPECT_EQ(GSDeviceVK::GetConvertRenderTargetFormat(ShaderConvert::DEPTH32_TO_32_BITS), Format::UInt32);
		EXPECT_EQ(GSDeviceVK::GetConvertRenderTargetFormat(ShaderConvert::COLCLIP_INIT), Format::ColorClip);
		EXPECT_EQ(GSDeviceVK::GetConvertRenderTargetFormat(ShaderConvert::COLCLIP_RESOLVE), Format::Color);
	}

	// --- Sampler records --------------------------------------------------------------------------

	struct SamplerCase
	{
		// Goes into the failure trace, since the rows differ in just a few fields.
		const char* name;
		// Selector inputs: repeat in U, repeat in V, and linear magnification.
		bool tau, tav, biln;
		// Minification mode. 0 and 1 follow the magnification filter and stay on the base level; 2
		// to 5 name the minification and mip filters themselves and open up the mip chain.
		uint8_t triln;
		// Holds sampling at the base level even when triln asks for mips; the mip filter in the
		// record stays as triln chose it.
		bool lodclamp;
		VkFilter mag, min;
		VkSamplerMipmapMode mip;
		VkSamplerAddressMode u, v;
		// 0.25 keeps a sampler on the base level while leaving the level of detail room to rise
		// above 0, where Vulkan switches from the magnification to the minification filter. 1000
		// is Vulkan's value for no clamp.
		float max_lod;
	};

	// Checks the selector translation without a device, as GetSamplerCreateInfo is static and just
	// fills in a record. The rows cover triln 0 to 5, and the last checks in the loop hold for
	// each row whatever its selector.
	TEST(GSDeviceVKSamplers, SelectorsGiveTheirCreationRecords)
	{
		constexpr VkFilter N = VK_FILTER_NEAREST;
		constexpr VkFilter L = VK_FILTER_LINEAR;
		constexpr VkSamplerMipmapMode MN = VK_SAMPLER_MIPMAP_MODE_NEAREST;
		constexpr VkSamplerMipmapMode ML = VK_SAMPLER_MIPMAP_MODE_LINEAR;
		constexpr VkSamplerAddressMode R = VK_SAMPLER_ADDRESS_MODE_REPEAT;
		constexpr VkSamplerAddressMode C = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
		// Columns follow SamplerCase: the five selector inputs, then the expected magnification,
		// minification and mip filters, the U and V address modes and the highest level of detail.
		const SamplerCase cases[] = {
			{"point", false, false, false, 0, false, N, N, MN, C, C, 0.25f},
			{"bilinear", false, false, true, 0, false, L, L, MN, C, C, 0.25f},
			{"bilinear, trilinear 5, repeat U", true, false, true, 5, false, L, L, ML, R, C, 1000.0f},
			{"the same with lodclamp", true, false, true, 5, true, L, L, ML, R, C, 0.25f},
			{"trilinear 1 follows magnification", false, true, true, 1, false, L, L, MN, C, R, 0.25f},
			{"trilinear 2 nearest", false, false, true, 2, false, L, N, MN, C, C, 1000.0f},
			{"trilinear 3 nearest, linear mips", false, false, false, 3, false, N, N, ML, C, C, 1000.0f},
			{"trilinear 4 linear", false, false, false, 4, false, N, L, MN, C, C, 1000.0f},
		};
		for (const SamplerCase& c : cases)
		{
			SCOPED_TRACE(c.name);
			GSHWDrawConfig::SamplerSelector sel = {};
			sel.tau = c.tau;
			sel.tav = c.tav;
			sel.biln = c.biln;
			sel.triln = c.triln;
			sel.lodclamp = c.lodclamp;
			const VkSamplerCreateInfo ci = GSDeviceVK::GetSamplerCreateInfo(sel);
			EXPECT_EQ(ci.magFilter, c.mag);
			EXPECT_EQ(ci.minFilter, c.min);
			EXPECT_EQ(ci.mipmapMode, c.mip);
			EXPECT_EQ(ci.addressModeU, c.u);
			EXPECT_EQ(ci.addressModeV, c.v);
			EXPECT_EQ(ci.addressModeW, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);
			EXPECT_EQ(ci.maxLod, c.max_lod);
			EXPECT_EQ(ci.minLod, 0.0f);
			EXPECT_EQ(ci.anisotropyEnable, VK_FALSE);
			EXPECT_EQ(ci.compareEnable, VK_FALSE);
			EXPECT_EQ(ci.borderColor, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK);
		}
	}

	// --- A device on the software driver ------------------------------------------------------------

	// One surfaceless device for the whole suite: building every utility pipeline takes a while.
	class GSDeviceVKUtilityTest : public ::testing::Test
	{
	protected:
		// The suite's device runs under the validation layer (where installed), on the shader cache the test
		// runs share.
		static void SetUpTestSuite()
		{
			// Two outcomes are kept apart: a reason to skip, when the setup cannot start here, and
			// a failed creation, which is a real failure. Both are only stored, and SetUp turns
			// them into a skip or a failure for each test.
			s_create_failed = false;
			s_skip_reason = s_setup.Start({.cache_folder = "gsr_vkutil_cache", .validation = true, .shared_cache = true});
			if (!s_skip_reason.empty())
				return;
			if (!VKTest::CreateGSDevice(&s_device, s_setup.DeviceOptions()))
			{
				s_create_failed = true;
				// Drops whatever a failed creation left behind. SetUp stops on s_create_failed
				// before a test body could touch the device.
				VKTest::DestroyGSDevice(&s_device);
			}
		}

		static void TearDownTestSuite()
		{
			// The device goes first, because it was created from the options that s_setup
			// supplied.
			VKTest::DestroyGSDevice(&s_device);
			s_setup.Stop();
		}

		void SetUp() override
		{
			if (!s_skip_reason.empty())
				GTEST_SKIP() << s_skip_reason;
			// Fails each test of the suite with the collected errors, rather than letting the
			// first use of the device crash.
			if (s_create_failed)
				FAIL() << "GSDeviceVK::Create failed on the software driver:\n" << VKTest::ReportedErrors();
			ASSERT_NE(s_device, nullptr);
			// The count is shared by the whole process, so it starts from zero here and TearDown
			// charges a test with its own errors alone.
			TestDeviceHost::ResetDebugErrorCount();
		}

		void TearDown() override
		{
			// Textures go before the submit and before the error count is read, so an error raised
			// while releasing them still counts against this test. GoogleTest calls TearDown after
			// a skipped or failed SetUp too, which is why the device is checked for null below.
			m_textures.clear();
			// Finish the test's work so that nothing of it is left for the next test.
			if (s_device)
				s_device->ExecuteCommandBuffer(GSDeviceVK::CompletionWait::Sleep);
			if (s_device && s_setup.Validation())
			{
				EXPECT_EQ(TestDeviceHost::GetDebugErrorCount(), 0u) << "the validation layer reported errors (see the log)";
			}
		}

		GSDeviceVK* Dev() { return s_device.get(); }

		// Returns a plain pointer that stays good until TearDown; m_textures owns the texture, and
		// growth of the vector moves the owners but not the textures. A failed creation is
		// reported without stopping the test and gives null, so callers assert on the pointer
		// before using it.
		GSTexture* MakeTexture(Type type, Format format, int w, int h)
		{
			m_textures.push_back(Dev()->CreateSurface(type, w, h, 1, format));
			EXPECT_NE(m_textures.back(), nullptr);
			return m_textures.back().get();
		}

		GSTexture* MakeTarget(int w, int h, Format format = Format::Color)
		{
			return MakeTexture(Type::RenderTarget, format, w, h);
		}

		// Uploads a whole texture from a function of the pixel position. It assumes 4-byte pixels
		// with red in the lowest byte. The assertion returns from this function only, so after a
		// failed upload the caller carries on with the failure already recorded.
		static void Fill(GSTexture* tex, const std::function<uint32_t(int, int)>& pixel)
		{
			std::vector<uint32_t> data(static_cast<size_t>(tex->GetWidth()) * tex->GetHeight());
			for (int y = 0; y < tex->GetHeight(); y++)
				for (int x = 0; x < tex->GetWidth(); x++)
					data[static_cast<size_t>(y) * tex->GetWidth() + x] = pixel(x, y);
			ASSERT_TRUE(tex->Update(tex->GetRect(), data.data(), tex->GetWidth() * 4));
		}

		// Every pixel of a texture with 4-byte pixels, rows packed.
		std::vector<uint32_t> ReadBack(GSTexture* tex)
		{
			const GSRect rc = tex->GetRect();
			// The download texture takes the source's own size and format, so the same rectangle
			// serves for the copy, the map and the loop over the rows.
			std::unique_ptr<GSDownloadTexture> dl =
				Dev()->CreateDownloadTexture(tex->GetWidth(), tex->GetHeight(), tex->GetFormat());
			EXPECT_NE(dl, nullptr);
			// A function that returns a value cannot use the ASSERT macros, so failures are
			// recorded with EXPECT and an empty vector comes back. Callers that index the result
			// check its size first.
			if (!dl)
				return {};
			dl->CopyFromTexture(rc, tex, rc, 0, true);
			// The copy is flushed before the map, since the loop below reads whatever the mapped
			// memory holds at that moment.
			dl->Flush();
			std::vector<uint32_t> out(static_cast<size_t>(rc.Width()) * rc.Height());
			EXPECT_TRUE(dl->Map(rc));
			if (!dl->IsMapped())
				return {};
			// Goes row by row because the pitch of the mapped memory may be larger than width * 4;
			// the result has no gaps between rows.
			for (int y = 0; y < rc.Height(); y++)
				std::memcpy(&out[static_cast<size_t>(y) * rc.Width()],
					dl->GetMapPointer() + static_cast<size_t>(y) * dl->GetMapPitch(), rc.Width() * 4u);
			dl->Unmap();
			return out;
		}

		// Static and inline, so one setup and one device serve all tests of the suite; the members
		// are filled in by SetUpTestSuite.
		static inline VKTest::GSDeviceVKSetup s_setup;
		static inline std::unique_ptr<GSDeviceVK> s_device;
		static inline bool s_create_failed = false;
		// Empty means that the device may be used.
		static inline std::string s_skip_reason;

		// Textures made by the running test. The fixture object is new for each test, so nothing
		// carries over.
		std::vector<std::unique_ptr<GSTexture>> m_textures;
	};

	// The same byte of `a` where `mask` has the channel's bit, else of `b`.
	uint32_t MergeChannels(uint32_t a, uint32_t b, uint32_t mask)
	{
		// Bit i of the mask decides byte i, red being bit 0 and the lowest byte. With a =
		// 0x80402010, b = 0x5A6B7C8D and mask 0x5, bytes 0 and 2 come from a and bytes 1 and 3
		// from b, which gives 0x5A407C10.
		uint32_t out = 0;
		for (int i = 0; i < 4; i++)
			out |= (((mask >> i) & 1) ? a : b) & (0xFFu << (8 * i));
		return out;
	}

	// A source pattern with a different value in every pixel and channel.
	uint32_t SourcePixel(int x, int y)
	{
		// Pixel (0, 0) is 0x80402010 and pixel (1, 1) is 0x8C50362A. The products are worked out
		// in signed int before the cast, so the coordinates must stay small: y = 11 still fits, y
		// = 12 would overflow.
		return 0x80402010u + static_cast<uint32_t>(x * 0x01030507 + y * 0x0B0D1113);
	}

	// 2 x 2 blocks whose channels average to whole values: v, v + 2, v + 4, v + 6 per block.
	uint32_t DownsampleSourcePixel(int x, int y)
	{
		// Gives 0, 2, 4 and 6 for the four pixels of a block. Their average is 3, a whole number,
		// so a correct downsample has no rounding to hide behind.
		const uint32_t step = static_cast<uint32_t>((x & 1) + 2 * (y & 1)) * 2;
		// The base changes from block to block, so a result taken from the wrong block is noticed.
		// Block (1, 1) of a 4 x 4 image starts at 0x28384858, and no channel gets large enough to
		// carry into the next.
		const uint32_t base = 0x10203040u + static_cast<uint32_t>((x / 2) * 0x08080808 + (y / 2) * 0x10101010);
		return base + step * 0x01010101u;
	}

	// Every destination of the pixel cases is filled with this before the operation, so a pixel
	// that should be left alone has a known value to be compared with.
	constexpr uint32_t DST_FILL = 0x5A6B7C8Du;

	// One operation on a fresh source and destination, with the expected destination given as a
	// function of the pixel position. The test loop makes, fills and reads back the textures, so a
	// case holds just the call and the result.
	struct PixelCase
	{
		const char* name;
		GSSize src_size;
		GSSize dst_size;
		std::function<uint32_t(int, int)> src_pixel; // null: the source is cleared to SRC_CLEAR
		// Called with the device, the source and the destination.
		std::function<void(GSDeviceVK*, GSTexture*, GSTexture*)> run;
		std::function<uint32_t(int, int)> expected;
	};

	// Also what the cleared-source cases expect in the copied area.
	constexpr uint32_t SRC_CLEAR = 0x11223344u;

	GSRectF Full()
	{
		// Source rectangles of stretches, merges and presents are in fractions of the texture,
		// while destination rectangles are in pixels. CopyRect differs: it takes whole pixels on
		// both sides.
		return GSRectF{0.0f, 0.0f, 1.0f, 1.0f};
	}

	std::vector<PixelCase> MakePixelCases()
	{
		std::vector<PixelCase> cases;

		// A masked copy writes only its channels; every mask, over the whole target.
		for (uint32_t mask : {0x0u, 0x1u, 0x2u, 0x4u, 0x8u, 0x5u, 0xAu, 0x7u, 0xFu})
		{
			// The lambdas capture the mask by value, because they run long after the loop variable
			// is gone. Mask 0 expects the fill colour everywhere, and mask 0xF a plain copy.
			cases.push_back({"masked copy", {4, 4}, {4, 4}, SourcePixel,
				[mask](GSDeviceVK* dev, GSTexture* s, GSTexture* d) {
					dev->StretchRect(s, Full(), d, GSRectF{0, 0, 4, 4}, GSConvert::Make(ShaderConvert::COPY, mask), false);
				},
				[mask](int x, int y) { return MergeChannels(SourcePixel(x, y), DST_FILL, mask); }});
		}

		// A copy of all channels into part of the target leaves the rest alone.
		cases.push_back({"copy into the left half", {4, 4}, {4, 4}, SourcePixel,
			[](GSDeviceVK* dev, GSTexture* s, GSTexture* d) {
				// Half the width in source fractions is two of the four columns, so columns 0 and
				// 1 are copied at their own size and columns 2 and 3 keep the fill.
				dev->StretchRect(s, GSRectF{0, 0, 0.5f, 1}, d, GSRectF{0, 0, 2, 4}, GSConvert::Make(ShaderConvert::COPY),
					false);
			},
			[](int x, int y) { return x < 2 ? SourcePixel(x, y) : DST_FILL; }});

		// Each source pixel covers a 2 x 2 block: destination pixel (5, 3) shows source pixel (2,
		// 1).
		cases.push_back({"point stretch 2x", {4, 4}, {8, 8}, SourcePixel,
			[](GSDeviceVK* dev, GSTexture* s, GSTexture* d) {
				dev->StretchRect(s, Full(), d, GSRectF{0, 0, 8, 8}, GSConvert::Make(ShaderConvert::COPY), false);
			},
			[](int x, int y) { return SourcePixel(x / 2, y / 2); }});

		// Takes the lower right quarter, source pixels (2, 2) to (3, 3), and puts it at (1, 0)
		// without scaling. Destination (1, 0) therefore shows source (2, 2), hence x + 1 and y +
		// 2.
		cases.push_back({"stretch of a sub-rectangle", {4, 4}, {4, 4}, SourcePixel,
			[](GSDeviceVK* dev, GSTexture* s, GSTexture* d) {
				dev->StretchRect(s, GSRectF{0.5f, 0.5f, 1, 1}, d, GSRectF{1, 0, 3, 2},
					GSConvert::Make(ShaderConvert::COPY), false);
			},
			[](int x, int y) { return (x >= 1 && x < 3 && y < 2) ? SourcePixel(x + 1, y + 2) : DST_FILL; }});

		// The rectangle names the source area, and the last two arguments give the destination's
		// top left corner: source (1, 1) lands on (2, 0).
		cases.push_back({"copy rectangle with offset", {4, 4}, {4, 4}, SourcePixel,
			[](GSDeviceVK* dev, GSTexture* s, GSTexture* d) { dev->CopyRect(s, d, GSRect{1, 1, 3, 3}, 2, 0); },
			[](int x, int y) { return (x >= 2 && y < 2) ? SourcePixel(x - 1, y + 1) : DST_FILL; }});

		// The source area (2, 1) to (6, 5) is first cut to 2 x 3 pixels by the source's edges.
		// Placed at (1, 2) it would reach row 4, so the destination cuts it to 2 x 2. Both corners
		// must stay paired through the cuts: destination (1, 2) still shows source (2, 1).
		cases.push_back({"copy reaching past both textures is cut to them", {4, 4}, {4, 4}, SourcePixel,
			[](GSDeviceVK* dev, GSTexture* s, GSTexture* d) { dev->CopyRect(s, d, GSRect{2, 1, 6, 5}, 1, 2); },
			[](int x, int y) { return (x >= 1 && x < 3 && y >= 2) ? SourcePixel(x + 1, y - 1) : DST_FILL; }});

		cases.push_back({"whole copy", {4, 4}, {4, 4}, SourcePixel,
			[](GSDeviceVK* dev, GSTexture* s, GSTexture* d) { dev->CopyRect(s, d, GSRect{0, 0, 4, 4}, 0, 0); },
			SourcePixel});

		// The source holds nothing but a clear here. A partial copy must bring out that colour in
		// the copied 2 x 2 area and keep the pixels around it.
		cases.push_back({"part of a cleared source", {4, 4}, {4, 4}, nullptr,
			[](GSDeviceVK* dev, GSTexture* s, GSTexture* d) { dev->CopyRect(s, d, GSRect{0, 0, 2, 2}, 1, 1); },
			[](int x, int y) { return (x >= 1 && x < 3 && y >= 1 && y < 3) ? SRC_CLEAR : DST_FILL; }});

		cases.push_back({"whole of a cleared source", {4, 4}, {4, 4}, nullptr,
			[](GSDeviceVK* dev, GSTexture* s, GSTexture* d) { dev->CopyRect(s, d, GSRect{0, 0, 4, 4}, 0, 0); },
			[](int, int) { return SRC_CLEAR; }});

		// The expected value takes the first pixel of the block and adds 3 to each channel, the
		// average of 0, 2, 4 and 6. Block (0, 0) has 0x40, 0x42, 0x44 and 0x46 in red and must
		// give 0x43.
		cases.push_back({"filtered downsample 2x", {4, 4}, {2, 2}, DownsampleSourcePixel,
			[](GSDeviceVK* dev, GSTexture* s, GSTexture* d) {
				dev->FilteredDownsampleTexture(s, d, 2, {0, 0}, GSRectF{0, 0, 2, 2});
			},
			[](int x, int y) { return DownsampleSourcePixel(2 * x, 2 * y) + 0x03030303u; }});

		// The quad's upload finds the vertex buffer full and submits first: the shader constants must
		// still reach the draw in the new command buffer.
		cases.push_back({"filtered downsample after the vertex buffer filled up", {4, 4}, {2, 2}, DownsampleSourcePixel,
			[](GSDeviceVK* dev, GSTexture* s, GSTexture* d) {
				VKStreamBuffer& vb = dev->GetVertexStreamBuffer();
				// Uses up the buffer in steps of 1 MiB, 4 KiB and 64 bytes, moving to the next
				// size when a reservation fails. It ends with no room for another 64 bytes at
				// 32-byte alignment, and the falling sizes keep the number of calls low.
				for (uint32_t chunk : {1u << 20, 1u << 12, 64u})
				{
					while (vb.ReserveMemory(chunk, 32))
						vb.Commit(chunk);
				}
				dev->FilteredDownsampleTexture(s, d, 2, {0, 0}, GSRectF{0, 0, 2, 2});
			},
			[](int x, int y) { return DownsampleSourcePixel(2 * x, 2 * y) + 0x03030303u; }});

		// The destination is a texture, so this path works without a swap chain. The image goes to
		// the right half, and the left half must keep its fill.
		cases.push_back({"present copy into a texture", {4, 4}, {8, 4}, SourcePixel,
			[](GSDeviceVK* dev, GSTexture* s, GSTexture* d) {
				dev->PresentRect(s, Full(), d, GSRectF{4, 0, 8, 4}, DisplayShader::COPY, 0.0f, false);
			},
			[](int x, int y) { return x >= 4 ? SourcePixel(x - 4, y) : DST_FILL; }});

		// Two runs: the first two rectangles share source, filter and mask; the third masks to red.
		cases.push_back({"batched stretches", {4, 4}, {4, 4}, SourcePixel,
			[](GSDeviceVK* dev, GSTexture* s, GSTexture* d) {
				GSDevice::MultiStretchRect rects[3];
				rects[0] = {GSRectF{0, 0, 0.5f, 0.5f}, GSRectF{0, 0, 2, 2}, s, false, 0xF};
				rects[1] = {GSRectF{0.5f, 0.5f, 1, 1}, GSRectF{2, 2, 4, 4}, s, false, 0xF};
				// Same source and filter as the two before it, but mask 0x1, so it needs a
				// different pipeline and thus its own draw. The top right quarter is in no
				// rectangle and keeps the fill.
				rects[2] = {GSRectF{0, 0.5f, 0.5f, 1}, GSRectF{0, 2, 2, 4}, s, false, 0x1};
				dev->DrawMultiStretchRects(rects, 3, d, GSConvert::Make(ShaderConvert::COPY));
			},
			[](int x, int y) {
				if (x < 2 && y < 2)
					return SourcePixel(x, y);
				if (x >= 2 && y >= 2)
					return SourcePixel(x, y);
				if (x < 2 && y >= 2)
					return MergeChannels(SourcePixel(x, y), DST_FILL, 0x1);
				return DST_FILL;
			}});

		// A 16-entry palette laid out as two rows of eight.
		cases.push_back({"palette of 16 entries", {8, 2}, {16, 1}, SourcePixel,
			[](GSDeviceVK* dev, GSTexture* s, GSTexture* d) { dev->UpdateCLUTTexture(s, 1.0f, 0, 0, d, 0, 16); },
			[](int x, int) { return SourcePixel(x & 7, x >> 3); }});

		// Display-chain passes. PMODE: EN1 bit 0, MMOD bit 5 (constant alpha), ALP bits 8-15; the
		// background colour carries ALP in its top byte.
		constexpr uint64_t PMODE_EN1_CONSTANT_ALPHA = 0x1 | (1 << 5);
		// ALP is 0xFF, so circuit 1 covers the background 0xFF102030 completely. The colour comes
		// from the source and the alpha is 0xFF instead of the source's own: pixel (0, 0) goes
		// from 0x80402010 to 0xFF402010.
		cases.push_back({"merge: circuit 1 opaque over the background", {4, 4}, {4, 4}, SourcePixel,
			[=](GSDeviceVK* dev, GSTexture* s, GSTexture* d) {
				dev->DoMerge({s, nullptr, nullptr}, {Full(), Full(), Full()}, d,
					{GSRectF{0, 0, 4, 4}, GSRectF{0, 0, 4, 4}, GSRectF{0, 0, 4, 4}}, PMODE_EN1_CONSTANT_ALPHA | 0xFF00, 0,
					0xFF102030u, false);
			},
			[](int x, int y) { return (SourcePixel(x, y) & 0x00FFFFFFu) | 0xFF000000u; }});
		// With ALP at 0 the circuit adds nothing, and the background must come through exactly,
		// its zero alpha included.
		cases.push_back({"merge: transparent circuit 1 leaves the background", {4, 4}, {4, 4}, SourcePixel,
			[=](GSDeviceVK* dev, GSTexture* s, GSTexture* d) {
				dev->DoMerge({s, nullptr, nullptr}, {Full(), Full(), Full()}, d,
					{GSRectF{0, 0, 4, 4}, GSRectF{0, 0, 4, 4}, GSRectF{0, 0, 4, 4}}, PMODE_EN1_CONSTANT_ALPHA, 0,
					0x00405060u, false);
			},
			[](int, int) { return 0x00405060u; }});
		// A source is passed to the case but not to the merge. With both circuits missing, the
		// target must still be written, or the fill colour would remain.
		cases.push_back({"merge: no circuits fill the background", {4, 4}, {4, 4}, SourcePixel,
			[](GSDeviceVK* dev, GSTexture*, GSTexture* d) {
				dev->DoMerge({nullptr, nullptr, nullptr}, {Full(), Full(), Full()}, d,
					{GSRectF{0, 0, 4, 4}, GSRectF{0, 0, 4, 4}, GSRectF{0, 0, 4, 4}}, 0, 0, 0x80405060u, false);
			},
			[](int, int) { return 0x80405060u; }});
		// The feedback write (EXTBUF.FBIN 0) places the merged image by the feedback buffer's size.
		cases.push_back({"merge: feedback write into a wider buffer", {4, 4}, {8, 4}, SourcePixel,
			[=](GSDeviceVK* dev, GSTexture* s, GSTexture* d) {
				// The merge needs a target of its own, because the texture that is checked stands
				// in the third slot and is written as the feedback buffer. The merged texture is
				// released when the lambda ends, before the result is read back.
				const std::unique_ptr<GSTexture> merged = dev->CreateSurface(Type::RenderTarget, 4, 4, 1, Format::Color);
				ASSERT_NE(merged, nullptr);
				dev->DoMerge({s, nullptr, d}, {Full(), Full(), Full()}, merged.get(),
					{GSRectF{0, 0, 4, 4}, GSRectF{0, 0, 4, 4}, GSRectF{4, 0, 8, 4}}, PMODE_EN1_CONSTANT_ALPHA | 0xFF00,
					0, 0xFF000000u, false);
			},
			[](int x, int y) { return x >= 4 ? ((SourcePixel(x - 4, y) & 0x00FFFFFFu) | 0xFF000000u) : DST_FILL; }});
		cases.push_back({"interlace: bob copies the field", {4, 4}, {4, 4}, SourcePixel,
			[](GSDeviceVK* dev, GSTexture* s, GSTexture* d) {
				dev->DoInterlace(s, Full(), d, GSRectF{0, 0, 4, 4}, 1, false, {0.0f, 0.25f, 4.0f, 0.08f});
			},
			SourcePixel});
		cases.push_back({"interlace: weave writes only its field's lines", {4, 4}, {4, 4}, SourcePixel,
			[](GSDeviceVK* dev, GSTexture* s, GSTexture* d) {
				dev->DoInterlace(s, Full(), d, GSRectF{0, 0, 4, 4}, 0, false, {1.0f, 0.25f, 4.0f, 0.08f});
			},
			[](int x, int y) { return (y & 1) ? SourcePixel(x, y) : DST_FILL; }});
		// With the four parameters at 1 the pass must give back its input unchanged, alpha
		// included.
		cases.push_back({"shade boost with neutral parameters", {4, 4}, {4, 4}, SourcePixel,
			[](GSDeviceVK* dev, GSTexture* s, GSTexture* d) { dev->DoShadeBoost(s, d, {1.0f, 1.0f, 1.0f, 1.0f}); },
			SourcePixel});

		return cases;
	}

	// Runs the cases one after another on the suite's device, so a case also meets the state that
	// the earlier ones left behind. Wrong pixels do not stop the loop, whereas a missing texture
	// or a read of the wrong size ends the test.
	TEST_F(GSDeviceVKUtilityTest, DrawsAndCopiesProduceTheExpectedPixels)
	{
		for (const PixelCase& c : MakePixelCases())
		{
			SCOPED_TRACE(c.name);
			GSTexture* src = MakeTarget(c.src_size.width, c.src_size.height);
			GSTexture* dst = MakeTarget(c.dst_size.width, c.dst_size.height);
			ASSERT_TRUE(src && dst);
			// An empty function converts to false, which selects the cleared source.
			if (c.src_pixel)
				Fill(src, c.src_pixel);
			else
				Dev()->ClearRenderTarget(src, SRC_CLEAR);
			Fill(dst, [](int, int) { return DST_FILL; });

			c.run(Dev(), src, dst);

			const std::vector<uint32_t> pixels = ReadBack(dst);
			ASSERT_EQ(pixels.size(), static_cast<size_t>(c.dst_size.width) * c.dst_size.height);
			int mismatches = 0;
			for (int y = 0; y < c.dst_size.height; y++)
			{
				// The limit is tested in the inner loop, so after four wrong pixels the remaining
				// rows pass without further reports. A fully wrong image then gives four messages
				// rather than one per pixel.
				for (int x = 0; x < c.dst_size.width && mismatches < 4; x++)
				{
					const uint32_t got = pixels[static_cast<size_t>(y) * c.dst_size.width + x];
					const uint32_t want = c.expected(x, y);
					if (got != want)
					{
						mismatches++;
						ADD_FAILURE() << "pixel (" << x << ", " << y << "): 0x" << std::hex << got << ", expected 0x"
									  << want;
					}
				}
			}
		}
	}

	// --- Lazy clears through copies ------------------------------------------------------------------

	// Counts the commands that would mean GPU work for a copy.
	struct CommandCounts
	{
		// Static, because Vulkan's command signatures have no place for a user pointer; they keep
		// their values between tests and must be reset before use.
		static inline int copies = 0;
		static inline int clears = 0;
		static inline int passes = 0;
		static inline int barriers = 0;

		// The replacements count and return without calling the real command, so work recorded
		// while they are hooked in does not reach the command buffer. Signature and calling
		// convention have to match the Vulkan entry point exactly.
		static VKAPI_ATTR void VKAPI_CALL CopyImage(VkCommandBuffer, VkImage, VkImageLayout, VkImage, VkImageLayout,
			uint32_t, const VkImageCopy*)
		{
			copies++;
		}
		static VKAPI_ATTR void VKAPI_CALL ClearAttachments(VkCommandBuffer, uint32_t, const VkClearAttachment*,
			uint32_t, const VkClearRect*)
		{
			clears++;
		}
		static VKAPI_ATTR void VKAPI_CALL ClearColorImage(VkCommandBuffer, VkImage, VkImageLayout,
			const VkClearColorValue*, uint32_t, const VkImageSubresourceRange*)
		{
			clears++;
		}
		static VKAPI_ATTR void VKAPI_CALL BeginRenderPass(VkCommandBuffer, const VkRenderPassBeginInfo*,
			VkSubpassContents)
		{
			passes++;
		}
		static VKAPI_ATTR void VKAPI_CALL PipelineBarrier(VkCommandBuffer, VkPipelineStageFlags, VkPipelineStageFlags,
			VkDependencyFlags, uint32_t, const VkMemoryBarrier*, uint32_t, const VkBufferMemoryBarrier*, uint32_t,
			const VkImageMemoryBarrier*)
		{
			barriers++;
		}
	};

	// Copying a whole source that holds just a pending clear should cost no GPU work: the
	// destination takes over the clear colour and the state. The test checks this by counting
	// commands, and then reads the pixels to show that the clear is really carried out later.
	TEST_F(GSDeviceVKUtilityTest, WholeCopyOfAClearedSourceOnlyPassesTheClearOn)
	{
		GSTexture* src = MakeTarget(8, 8);
		GSTexture* dst = MakeTarget(8, 8);
		ASSERT_TRUE(src && dst);
		Fill(dst, [](int, int) { return DST_FILL; });
		// Submits the upload from Fill before the hooks go in, so that its commands cannot be
		// mistaken for work done by the copy.
		Dev()->ExecuteCommandBuffer(GSDeviceVK::CompletionWait::Sleep);
		Dev()->ClearRenderTarget(src, 0xCAFEF00Du);

		// Kept for comparison, since a layout transition would also be visible as a change of the
		// tracked layout.
		const auto src_layout = static_cast<GSTextureVK*>(src)->GetLayout();
		const auto dst_layout = static_cast<GSTextureVK*>(dst)->GetLayout();
		CommandCounts::copies = CommandCounts::clears = CommandCounts::passes = CommandCounts::barriers = 0;
		{
			// The hooks live in a scope of their own, so the read back below runs with the real
			// commands again.
			VKTest::ScopedVulkanHook h1(vkCmdCopyImage, &CommandCounts::CopyImage);
			VKTest::ScopedVulkanHook h2(vkCmdClearAttachments, &CommandCounts::ClearAttachments);
			VKTest::ScopedVulkanHook h3(vkCmdClearColorImage, &CommandCounts::ClearColorImage);
			VKTest::ScopedVulkanHook h4(vkCmdBeginRenderPass, &CommandCounts::BeginRenderPass);
			VKTest::ScopedVulkanHook h5(vkCmdPipelineBarrier, &CommandCounts::PipelineBarrier);
			Dev()->CopyRect(src, dst, GSRect{0, 0, 8, 8}, 0, 0);
		}
		EXPECT_EQ(CommandCounts::copies + CommandCounts::clears + CommandCounts::passes + CommandCounts::barriers, 0);
		EXPECT_FALSE(Dev()->IsRenderPassOpen());
		EXPECT_EQ(static_cast<GSTextureVK*>(src)->GetLayout(), src_layout);
		EXPECT_EQ(static_cast<GSTextureVK*>(dst)->GetLayout(), dst_layout);
		// The source keeps its clear pending too; passing it on must not use it up.
		EXPECT_EQ(src->GetState(), GSTexture::State::Cleared);
		EXPECT_EQ(dst->GetState(), GSTexture::State::Cleared);
		EXPECT_EQ(dst->GetClearColor(), 0xCAFEF00Du);

		// The destination takes the clear when it is next used.
		const std::vector<uint32_t> pixels = ReadBack(dst);
		ASSERT_EQ(pixels.size(), 64u);
		for (uint32_t p : pixels)
			ASSERT_EQ(p, 0xCAFEF00Du);
	}

	// A partial copy of a cleared source into a destination with a different clear still pending:
	// the copied area takes the source's clear, everything else the destination's own.
	TEST_F(GSDeviceVKUtilityTest, PartialCopyOfAClearedSourceKeepsTheDestinationsClearAround)
	{
		GSTexture* src = MakeTarget(8, 8);
		GSTexture* dst = MakeTarget(8, 8);
		ASSERT_TRUE(src && dst);
		Dev()->ClearRenderTarget(src, 0xCAFEF00Du);
		Dev()->ClearRenderTarget(dst, 0x11223344u);
		// Moves the 4 x 4 area at the source's origin to (2, 2). Sixteen pixels take the source's
		// clear, and the other 48 show whether the destination's own clear was carried out before
		// the area was written.
		Dev()->CopyRect(src, dst, GSRect{0, 0, 4, 4}, 2, 2);

		const std::vector<uint32_t> pixels = ReadBack(dst);
		ASSERT_EQ(pixels.size(), 64u);
		for (int y = 0; y < 8; y++)
		{
			for (int x = 0; x < 8; x++)
			{
				const bool copied = x >= 2 && x < 6 && y >= 2 && y < 6;
				ASSERT_EQ(pixels[y * 8 + x], copied ? 0xCAFEF00Du : 0x11223344u) << x << "," << y;
			}
		}
	}

	// --- Depth and colour ----------------------------------------------------------------------------

	// A depth value that is an exact 24-bit Z (depth = Z / 2^32).
	float DepthOfZ(uint32_t z)
	{
		// Exact for z below 2^24: such a number fits a float's 24 significant bits, and
		// multiplying by a power of two changes just the exponent. 0x00A1B2C3 is 10597059 and
		// gives about 0.002467.
		return static_cast<float>(z) * (1.0f / 4294967296.0f);
	}

	struct DepthToColourCase
	{
		const char* name;
		Type src_type;
		Format src_format;
		uint32_t convert;
	};

	// Conversions of 24-bit depth have to replace red, green and blue and leave the target's alpha
	// standing, from a real depth buffer as well as from depth kept in a float colour target.
	TEST_F(GSDeviceVKUtilityTest, DepthToColourConversionsLeaveAlphaAlone)
	{
		const DepthToColourCase cases[] = {
			{"depth-stencil, mask 7", Type::DepthStencil, Format::DepthStencil,
				GSConvert::Make(ShaderConvert::DEPTH32_TO_RGB8, 0x7)},
			{"float colour, mask 7", Type::RenderTarget, Format::DepthColor,
				GSConvert::Make(ShaderConvert::DEPTH32_TO_RGB8, 0x7)},
			// The 24-bit conversion never writes alpha, whatever mask the caller put in the word.
			{"depth-stencil, mask 15 asked", Type::DepthStencil, Format::DepthStencil,
				GSConvert::Make(ShaderConvert::DEPTH32_TO_RGB8, 0xF)},
		};
		// Its three bytes differ, so swapped channels would show. Merged with the fill's alpha the
		// expected pixel is 0x7FA1B2C3.
		constexpr uint32_t z = 0x00A1B2C3u;
		for (const DepthToColourCase& c : cases)
		{
			SCOPED_TRACE(c.name);
			GSTexture* src = MakeTexture(c.src_type, c.src_format, 4, 4);
			GSTexture* dst = MakeTarget(4, 4);
			ASSERT_TRUE(src && dst);
			// ClearDepth is used for the float colour source as well, so both kinds of source hold
			// the same depth.
			Dev()->ClearDepth(src, DepthOfZ(z));
			Fill(dst, [](int, int) { return 0x7F000000u; });

			Dev()->StretchRect(src, Full(), dst, GSRectF{0, 0, 4, 4}, c.convert, false);

			for (uint32_t p : ReadBack(dst))
				ASSERT_EQ(p, 0x7F000000u | z) << std::hex << p;
		}
	}

	struct RoundTripCase
	{
		const char* name;
		Type depth_type;
		Format depth_format;
		// The two conversions, run in this order: colour into depth, then depth back into colour.
		ShaderConvert to_depth;
		ShaderConvert to_colour;
		uint32_t colour_mask; // the channels that make the round trip
	};

	// Colour bits are stored as a depth and read back, and must return unchanged to the last bit.
	// An error in either shader's scaling, or a rounding step between them, would alter low bits
	// here.
	TEST_F(GSDeviceVKUtilityTest, ColourToDepthToColourRoundTripsAreExact)
	{
		const RoundTripCase cases[] = {
			{"24-bit through a depth-stencil", Type::DepthStencil, Format::DepthStencil, ShaderConvert::RGBA8_TO_DEPTH24,
				ShaderConvert::DEPTH32_TO_RGB8, 0x7},
			{"24-bit through a float target", Type::RenderTarget, Format::DepthColor, ShaderConvert::RGBA8_TO_DEPTH24,
				ShaderConvert::DEPTH32_TO_RGB8, 0x7},
			{"32-bit through a depth-stencil", Type::DepthStencil, Format::DepthStencil,
				ShaderConvert::RGBA8_TO_DEPTH32, ShaderConvert::DEPTH32_TO_RGBA8, 0xF},
			{"32-bit through a float target", Type::RenderTarget, Format::DepthColor, ShaderConvert::RGBA8_TO_DEPTH32,
				ShaderConvert::DEPTH32_TO_RGBA8, 0xF},
		};
		// A float depth holds 24 significant bits, so the 32-bit cases keep the lowest byte (red) 0.
		auto pixel = [](int x, int y) { return (SourcePixel(x, y) ^ static_cast<uint32_t>(y << 29)) & 0xFFFFFF00u; };
		// The unsigned product wraps, and because the factor is odd, different source values stay
		// different, even in their low 24 bits. This gives patterns that reach into all three
		// colour bytes.
		auto pixel24 = [](int x, int y) { return SourcePixel(x, y) * 0x9E3779B1u; };
		// The 24-bit cases must leave this alpha alone; the 32-bit cases overwrite it.
		constexpr uint32_t ALPHA_FILL = 0x3C000000u;

		for (const RoundTripCase& c : cases)
		{
			SCOPED_TRACE(c.name);
			const bool is24 = c.colour_mask == 0x7;
			GSTexture* src = MakeTarget(4, 4);
			GSTexture* depth = MakeTexture(c.depth_type, c.depth_format, 4, 4);
			GSTexture* back = MakeTarget(4, 4);
			ASSERT_TRUE(src && depth && back);
			// The two lambdas have unrelated types, so both are wrapped in std::function to give
			// the conditional one common type.
			Fill(src, is24 ? std::function<uint32_t(int, int)>(pixel24) : std::function<uint32_t(int, int)>(pixel));
			Fill(back, [](int, int) { return ALPHA_FILL; });

			// The word has to match the kind of destination, because the variant for a
			// depth-stencil writes depth and the other writes a float colour.
			const bool ds = c.depth_type == Type::DepthStencil;
			Dev()->StretchRect(src, Full(), depth, GSRectF{0, 0, 4, 4}, GSConvert::Make(c.to_depth, 0xF, ds), false);
			Dev()->StretchRect(depth, Full(), back, GSRectF{0, 0, 4, 4}, GSConvert::Make(c.to_colour, c.colour_mask),
				false);

			const std::vector<uint32_t> pixels = ReadBack(back);
			ASSERT_EQ(pixels.size(), 16u);
			for (int i = 0; i < 16; i++)
			{
				const uint32_t s = is24 ? pixel24(i % 4, i / 4) : pixel(i % 4, i / 4);
				const uint32_t want = is24 ? ((s & 0x00FFFFFFu) | ALPHA_FILL) : s;
				ASSERT_EQ(pixels[i], want) << "pixel " << i << std::hex << ": 0x" << pixels[i] << " from 0x" << s;
			}
		}
	}

	// --- Batched stretches -------------------------------------------------------------------------------

	struct IndexedDraws
	{
		// One entry per draw, in order of recording. The hook does not pass the draws on, so the
		// target's contents mean nothing in this test.
		static inline std::vector<uint32_t> index_counts;
		static VKAPI_ATTR void VKAPI_CALL DrawIndexed(VkCommandBuffer, uint32_t index_count, uint32_t, uint32_t,
			int32_t, uint32_t)
		{
			index_counts.push_back(index_count);
		}
	};

	// Neighbouring rectangles with the same source, filter and mask go out as one indexed draw.
	// One rectangle takes 5 indices and a second in the same run adds 6, so {11, 5} means a pair
	// and a single, where {5, 5, 5} would mean that nothing was joined.
	TEST_F(GSDeviceVKUtilityTest, BatchedStretchesDrawOneStripPerRun)
	{
		GSTexture* a = MakeTarget(4, 4);
		GSTexture* b = MakeTarget(4, 4);
		GSTexture* dst = MakeTarget(8, 8);
		ASSERT_TRUE(a && b && dst);

		struct RunCase
		{
			const char* name;
			std::vector<GSDevice::MultiStretchRect> rects;
			std::vector<uint32_t> index_counts;
		};
		// The first case splits on the source texture. In the second, the filter changes after the
		// first rectangle and the mask after the second, which leaves the last two to share a
		// draw.
		const RunCase cases[] = {
			{"first two share a run",
				{{Full(), GSRectF{0, 0, 4, 4}, a, false, 0xF}, {Full(), GSRectF{4, 0, 8, 4}, a, false, 0xF},
					{Full(), GSRectF{0, 4, 4, 8}, b, false, 0xF}},
				{11, 5}},
			{"filter and mask split runs",
				{{Full(), GSRectF{0, 0, 4, 4}, a, false, 0xF}, {Full(), GSRectF{4, 0, 8, 4}, a, true, 0xF},
					{Full(), GSRectF{0, 4, 4, 8}, a, true, 0x7}, {Full(), GSRectF{4, 4, 8, 8}, a, true, 0x7}},
				{5, 5, 11}},
			{"one rectangle", {{Full(), GSRectF{0, 0, 8, 8}, b, false, 0xF}}, {5}},
		};
		for (const RunCase& c : cases)
		{
			SCOPED_TRACE(c.name);
			// The list is static and would otherwise still hold the previous case's draws.
			IndexedDraws::index_counts.clear();
			{
				VKTest::ScopedVulkanHook hook(vkCmdDrawIndexed, &IndexedDraws::DrawIndexed);
				Dev()->DrawMultiStretchRects(c.rects.data(), static_cast<uint32_t>(c.rects.size()), dst,
					GSConvert::Make(ShaderConvert::COPY));
			}
			EXPECT_EQ(IndexedDraws::index_counts, c.index_counts);
		}
	}

	// The conversion word is made without the depth flag, although the target is a depth-stencil.
	// The batch has to arrive at the depth-writing variant from the target itself.
	TEST_F(GSDeviceVKUtilityTest, BatchedDepthCopyIntoADepthStencilWritesDepth)
	{
		constexpr uint32_t z = 0x00123456u;
		GSTexture* src = MakeTarget(4, 4, Format::DepthColor);
		GSTexture* ds = MakeTexture(Type::DepthStencil, Format::DepthStencil, 4, 4);
		GSTexture* back = MakeTarget(4, 4);
		ASSERT_TRUE(src && ds && back);
		Dev()->ClearDepth(src, DepthOfZ(z));
		// Starts from a different depth, so finding z afterwards proves that the batch wrote it.
		Dev()->ClearDepth(ds, 0.0f);

		const GSDevice::MultiStretchRect rect = {Full(), GSRectF{0, 0, 4, 4}, src, false, 0xF};
		Dev()->DrawMultiStretchRects(&rect, 1, ds, GSConvert::Make(ShaderConvert::DEPTH_COPY));
		// Turns the depth back into a colour that can be read. z is below 2^24, so the conversion
		// is exact and the top byte comes back as 0.
		Dev()->StretchRect(ds, Full(), back, GSRectF{0, 0, 4, 4}, GSConvert::Make(ShaderConvert::DEPTH32_TO_RGBA8),
			false);

		for (uint32_t p : ReadBack(back))
			ASSERT_EQ(p, z) << std::hex << p;
	}

	// --- Pipelines and samplers -------------------------------------------------------------------------

	TEST_F(GSDeviceVKUtilityTest, CreateBuildsEveryUtilityPipeline)
	{
		// Create is expected to have built these up front, so a null handle here means that a draw
		// would later have nothing to bind.
		for (uint32_t i = 0; i < GSDeviceVK::NUM_CONVERT_PIPELINES; i++)
			EXPECT_NE(Dev()->GetConvertPipeline(i), VK_NULL_HANDLE) << "conversion " << i;
		for (uint32_t resolve = 0; resolve < 2; resolve++)
			for (uint32_t i = 0; i < 4; i++)
				EXPECT_NE(Dev()->GetColorClipPipeline(resolve, i), VK_NULL_HANDLE);
		for (uint32_t depth = 0; depth < 2; depth++)
		{
			for (uint32_t v = 0; v < 4; v++)
				EXPECT_NE(Dev()->GetPrimIDPipeline(depth != 0, v), VK_NULL_HANDLE);
			EXPECT_NE(Dev()->GetPrimIDRenderPass(depth != 0, false), VK_NULL_HANDLE);
			EXPECT_NE(Dev()->GetPrimIDRenderPass(depth != 0, true), VK_NULL_HANDLE);
		}
		// The depth-clearing primitive-ID pass is a pass of its own.
		EXPECT_NE(Dev()->GetPrimIDRenderPass(true, true), Dev()->GetPrimIDRenderPass(true, false));
		// Every display shader draws with a pipeline of its own. (The widget pipeline is made by
		// Create or Create fails; the device tests of every back end draw the widgets through it.)
		GSTexture* src = MakeTarget(4, 4);
		GSTexture* display = MakeTarget(4, 4);
		ASSERT_TRUE(src && display);
		std::set<VkPipeline> present_pipelines;
		for (uint32_t i = 0; i < static_cast<uint32_t>(DisplayShader::Count); i++)
		{
			// A new watch for each shader, so the list holds the binds of this present alone and
			// its last entry is the pipeline the draw used.
			VKTest::VKCommandWatch watch;
			Dev()->PresentRect(src, Full(), display, GSRectF{0, 0, 4, 4}, static_cast<DisplayShader>(i), 0.0f, false);
			const std::vector<VkPipeline>& bound = watch.Seen().pipelines;
			ASSERT_FALSE(bound.empty()) << "display shader " << i;
			EXPECT_NE(bound.back(), VK_NULL_HANDLE) << "display shader " << i;
			present_pipelines.insert(bound.back());
		}
		// A set drops duplicates, so its size equals the shader count only if no two display
		// shaders share a pipeline.
		EXPECT_EQ(present_pipelines.size(), static_cast<size_t>(DisplayShader::Count));
		// Ends the pass of the last present, so that the remaining checks and TearDown do not
		// start inside it.
		Dev()->EndRenderPass();
		// Surfaceless: the present pass is the RGBA8 one.
		EXPECT_EQ(Dev()->GetSwapChainRenderPass(),
			Dev()->LookupRenderPass(VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_UNDEFINED, VK_ATTACHMENT_LOAD_OP_LOAD,
				VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE,
				VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE));
		EXPECT_TRUE(Dev()->Features().cas_sharpening);
	}

	struct FailingCreate
	{
		static inline int calls = 0;
		static VKAPI_ATTR VkResult VKAPI_CALL CreateSampler(VkDevice, const VkSamplerCreateInfo*,
			const VkAllocationCallbacks*, VkSampler*)
		{
			// The output handle is left untouched, as the error return is what the caller must go
			// by.
			calls++;
			return VK_ERROR_OUT_OF_DEVICE_MEMORY;
		}
	};

	// Follows a sampler through its life: cached on the first request, replaced when the cache is
	// cleared, and kept as null when creation fails. The order matters, since the later steps run
	// on the samplers remade after the clear.
	TEST_F(GSDeviceVKUtilityTest, SamplersAreCachedAndRecreatedByAClear)
	{
		GSHWDrawConfig::SamplerSelector sel = {};
		sel.biln = 1;
		sel.tau = 1;
		const VkSampler first = Dev()->GetSampler(sel);
		ASSERT_NE(first, VK_NULL_HANDLE);
		// Asking twice must give the same handle, and the default selector must lead to the
		// device's point sampler rather than to a second copy of it.
		EXPECT_EQ(Dev()->GetSampler(sel), first);
		EXPECT_EQ(Dev()->GetSampler(GSHWDrawConfig::SamplerSelector{}), Dev()->GetPointSampler());

		// The samplers in use go with the cache: the next draws sample with the new point sampler.
		Dev()->SetUtilityTexture(nullptr, Dev()->GetLinearSampler());
		// Puts one cached sampler in the utility state and another in the TFX state. Clearing the
		// cache destroys both, so the device must not go on pushing the old handles.
		Dev()->PSSetSampler(sel);
		Dev()->ClearSamplerCache();
		EXPECT_NE(Dev()->GetPointSampler(), VK_NULL_HANDLE);
		EXPECT_NE(Dev()->GetLinearSampler(), VK_NULL_HANDLE);
		{
			VKTest::VKCommandWatch watch;
			// Applying the states pushes the descriptors without a draw, which is enough to see
			// the sampler handles. The first push belongs to the utility state and the second to
			// the TFX state.
			ASSERT_TRUE(Dev()->ApplyUtilityDrawState());
			ASSERT_TRUE(Dev()->ApplyTFXDrawState());
			const std::vector<VKTest::WatchedPush>& pushes = watch.Seen().pushes;
			ASSERT_EQ(pushes.size(), 2u);
			ASSERT_EQ(pushes[0].writes.size(), 1u);
			EXPECT_EQ(pushes[0].writes[0].sampler, Dev()->GetPointSampler());
			const VKTest::WatchedDescriptor* texture = pushes[1].Binding(GSDeviceVK::TFX_TEXTURE_TEXTURE);
			ASSERT_NE(texture, nullptr);
			EXPECT_EQ(texture->sampler, Dev()->GetPointSampler());
		}
		Dev()->ExecuteCommandBuffer(GSDeviceVK::CompletionWait::None);
		EXPECT_NE(Dev()->GetSampler(sel), VK_NULL_HANDLE);

		// A sampler that cannot be made is remembered as null and not asked for again.
		FailingCreate::calls = 0;
		GSHWDrawConfig::SamplerSelector failing = {};
		// A selector that this test has not requested before, so the first lookup has to go
		// through the hooked creation function.
		failing.triln = 5;
		failing.tav = 1;
		{
			VKTest::ScopedVulkanHook hook(vkCreateSampler, &FailingCreate::CreateSampler);
			EXPECT_EQ(Dev()->GetSampler(failing), VK_NULL_HANDLE);
			EXPECT_EQ(Dev()->GetSampler(failing), VK_NULL_HANDLE);
		}
		// Two lookups and one creation call: the null result was cached, so a failing driver is
		// not asked again for each draw.
		EXPECT_EQ(FailingCreate::calls, 1);

		// Draws still work on the new samplers.
		GSTexture* src = MakeTarget(2, 2);
		GSTexture* dst = MakeTarget(2, 2);
		ASSERT_TRUE(src && dst);
		Fill(src, SourcePixel);
		// Asks for filtering at a scale of one to one. Samples then fall on pixel centres, where
		// linear filtering returns the pixel itself, so an exact comparison is possible.
		Dev()->StretchRect(src, Full(), dst, GSRectF{0, 0, 2, 2}, GSConvert::Make(ShaderConvert::COPY), true);
		const std::vector<uint32_t> pixels = ReadBack(dst);
		ASSERT_EQ(pixels.size(), 4u);
		EXPECT_EQ(pixels[3], SourcePixel(1, 1));
	}

	// In a flat image a pixel has no contrast with its neighbours, so sharpening must return the
	// same colour. The result can then be known exactly without repeating the filter here.
	TEST_F(GSDeviceVKUtilityTest, SharpeningAFlatImageKeepsItsColour)
	{
		// Neither side is a multiple of 16: the image takes 2 x 2 groups, of which the right ones
		// cover 4 columns and the lower ones 2 rows. Rounding the group count down would leave
		// those edges unwritten.
		GSTexture* src = MakeTarget(20, 18);
		GSTexture* dst = MakeTexture(Type::RWTexture, Format::Color, 20, 18);
		ASSERT_TRUE(src && dst);
		Fill(src, [](int, int) { return 0x20406080u; });

		// Sharpen only (no scaling), s = -0.125: const1.x holds its float bits.
		GSDevice::CASConstants constants = {};
		const float s = -0.125f;
		// The constants are stored as integers, so the float is copied in bit by bit; assigning it
		// would convert the value. Element 4 is the first of the second group of four.
		std::memcpy(&constants[4], &s, sizeof(s));
		ASSERT_TRUE(Dev()->DoCAS(src, dst, true, constants));
		// The pass writes a storage image, but it must hand the texture back ready to be sampled.
		EXPECT_EQ(static_cast<GSTextureVK*>(dst)->GetLayout(), GSTextureVK::Layout::ShaderRead);

		// Every pixel, the edges of the partial 16 x 16 groups included, is written opaque.
		const std::vector<uint32_t> pixels = ReadBack(dst);
		ASSERT_EQ(pixels.size(), 20u * 18u);
		for (uint32_t p : pixels)
			ASSERT_EQ(p, 0xFF406080u) << std::hex << p;
	}

	TEST_F(GSDeviceVKUtilityTest, PresentWithoutASwapChainDrawsNothing)
	{
		GSTexture* src = MakeTarget(4, 4);
		ASSERT_NE(src, nullptr);
		Fill(src, SourcePixel);
		// The test depends on this; with a surface, a null destination would have something to
		// draw to.
		ASSERT_FALSE(Dev()->HasSurface());
		Dev()->DoStretchRect(src, Full(), GSRectF{0, 0, 4, 4}, DisplayShader::COPY, false);
		// A null destination stands for the swap chain. Both calls must return without opening a
		// render pass, which would have no image behind it.
		Dev()->PresentRect(src, Full(), nullptr, GSRectF{0, 0, 4, 4}, DisplayShader::SCANLINE, 1.0f, true);
		EXPECT_FALSE(Dev()->IsRenderPassOpen());
	}
} // namespace
