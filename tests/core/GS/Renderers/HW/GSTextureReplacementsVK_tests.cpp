// Compressed replacement textures on the Vulkan device (software driver): DDS files of BC1, BC2,
// BC3 and BC7 blocks (every BC7 mode) are loaded, uploaded with their mip levels and sampled by the
// GPU; what it draws equals what our block decoders give, so the alpha range measured through them
// is that of the texture drawn.

#include "core/GS/Renderers/HW/GSTextureBCDecoders.h"
#include "core/GS/Renderers/HW/GSTextureReplacements.h"
#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"

#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"
#include "tests/core/GS/Renderers/Vulkan/GSDeviceVKTestFixture.h"
#include "tests/support/TestDeviceHost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace
{
	// Builds random compressed blocks, writes them to a DDS file, loads and uploads that file, and
	// compares the GPU's drawing with the CPU decoders byte by byte. The test drives the fixture's
	// helpers in one chain per format: WriteDds makes the file, Sampled draws and reads back the
	// uploaded texture, and Decoded turns the same blocks into the expected RGBA8 texels. The
	// helpers share the suite's device, and a log capture lasting from SetUp to TearDown supplies
	// the text shown when the validation layer has counted errors.
	class TextureReplacementVKTest : public VKTest::GSDeviceVKSuite<TextureReplacementVKTest>
	{
	protected:
		static void SetUpTestSuite() { StartSharedDevice("gsr_repl_cache"); }

		void SetUp() override
		{
			VKTest::GSDeviceVKSuite<TextureReplacementVKTest>::SetUp();
			if (!SuiteReady())
				return;
			m_log.emplace(Console::LogLevel::Info);
		}

		void TearDown() override
		{
			if (!s_device)
				return;
			// Submits what the test recorded and waits for it, so that errors raised by this last
			// work are counted below.
			s_device->ExecuteCommandBuffer(GSDeviceVK::CompletionWait::Sleep);
			EXPECT_EQ(TestDeviceHost::GetDebugErrorCount(), 0u) << "the validation layer reported errors:\n" << m_log->Text();
			m_log.reset();
		}

		// A DDS file of `blocks` (w x h texels, one level, then `mips` further levels of zero blocks).
		std::string WriteDds(uint32_t fourcc, uint32_t dxgi, uint32_t w, uint32_t h, const std::vector<uint8_t>& blocks,
			const std::vector<uint8_t>& mips)
		{
			// A nonzero `dxgi` selects the longer header with 20 extra bytes, and `fourcc` is then
			// ignored.
			std::vector<uint8_t> out(dxgi ? 148 : 128, 0);
			// Stores the value low byte first whatever the host's byte order: 124 becomes 7C 00 00
			// 00.
			const auto put = [&out](size_t at, uint32_t v) {
				for (int i = 0; i < 4; i++)
					out[at + i] = static_cast<uint8_t>(v >> (8 * i));
			};
			put(0, 0x20534444);
			put(4, 124);
			put(8, 0x1007 | (mips.empty() ? 0 : 0x20000));
			put(12, h);
			put(16, w);
			put(76, 32);
			put(80, 4);
			put(84, dxgi ? 0x30315844 : fourcc);
			if (dxgi)
			{
				put(128, dxgi);
				put(132, 3);
				put(140, 1);
			}
			out.insert(out.end(), blocks.begin(), blocks.end());
			out.insert(out.end(), mips.begin(), mips.end());
			const std::string path = m_dir.File("t-00000000.dds");
			// The stream is a temporary, so the file is flushed and closed at the end of this
			// statement, before the caller opens it. Each call overwrites the previous file.
			std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), out.size());
			return path;
		}

		// The texture's level 0 as the GPU samples it (nearest, texel centres), RGBA8.
		std::vector<uint8_t> Sampled(GSTexture* tex, int w, int h)
		{
			GSTexturePtr rt = s_device->CreateRenderTarget(w, h, GSTexture::Format::Color, true, false);
			if (!rt)
				return {};
			// Source and target have the same size, so each target pixel centre falls on one texel
			// centre and nothing is blended.
			s_device->StretchRect(tex, GSRectF{0, 0, 1, 1}, rt.get(), GSRectF{0, 0, static_cast<float>(w), static_cast<float>(h)},
				GSConvert::Make(ShaderConvert::COPY), false);
			std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
			std::unique_ptr<GSDownloadTexture> dl = s_device->CreateDownloadTexture(w, h, GSTexture::Format::Color);
			if (!dl)
				return {};
			dl->CopyFromTexture(GSRect{0, 0, w, h}, rt.get(), GSRect{0, 0, w, h}, 0, true);
			dl->Flush();
			if (!dl->Map(GSRect{0, 0, w, h}))
				return {};
			// Copied row by row because the mapped pitch may be larger than the w * 4 bytes of a
			// packed row.
			for (int y = 0; y < h; y++)
				std::memcpy(&out[static_cast<size_t>(y) * w * 4], dl->GetMapPointer() + static_cast<size_t>(y) * dl->GetMapPitch(),
					static_cast<size_t>(w) * 4);
			dl->Unmap();
			return out;
		}

		// Our decoding of w x h texels of blocks, RGBA8.
		static std::vector<uint8_t> Decoded(GSTexture::Format format, const std::vector<uint8_t>& blocks, int w, int h)
		{
			const size_t block_bytes = format == GSTexture::Format::BC1 ? 8 : 16;
			std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
			for (int by = 0; by < h / 4; by++)
			{
				for (int bx = 0; bx < w / 4; bx++)
				{
					// Both sizes must be multiples of 4. With w = 32 and 16-byte blocks, block (1,
					// 1) is read at (8 + 1) * 16 = 144 and written at (128 + 4) * 4 = 528.
					const uint8_t* block = blocks.data() + (static_cast<size_t>(by) * (w / 4) + bx) * block_bytes;
					uint8_t* dst = &out[(static_cast<size_t>(by) * 4 * w + bx * 4) * 4];
					switch (format)
					{
						case GSTexture::Format::BC1: DecodeBC1Block(dst, w * 4, block); break;
						case GSTexture::Format::BC2: DecodeBC2Block(dst, w * 4, block); break;
						case GSTexture::Format::BC3: DecodeBC3Block(dst, w * 4, block); break;
						default: DecodeBC7Block(dst, w * 4, block); break;
					}
				}
			}
			return out;
		}

		std::optional<TestLogCapture> m_log;
		TestTempDir m_dir;
	};

	TEST_F(TextureReplacementVKTest, BlockFormatsDrawAsOurDecodersDecode)
	{
		ASSERT_TRUE(s_device->Features().dxt_textures);
		ASSERT_TRUE(s_device->Features().bptc_textures);
		constexpr int W = 32, H = 32; // 64 blocks
		struct Case
		{
			const char* what;
			uint32_t fourcc, dxgi;
			GSTexture::Format format;
			int bc7_mode; // -1: not BC7
			// Largest difference allowed per channel, in steps of 0 to 255. BC1 to BC3 leave
			// devices some freedom in rounding interpolated colours, while BC7 decoding is exact.
			int tolerance;
		};
		const Case cases[] = {
			{"BC1", 0x31545844, 0, GSTexture::Format::BC1, -1, 1},
			{"BC2", 0x33545844, 0, GSTexture::Format::BC2, -1, 1},
			{"BC3", 0x35545844, 0, GSTexture::Format::BC3, -1, 1},
			{"BC7 mode 0", 0, 98, GSTexture::Format::BC7, 0, 0},
			{"BC7 mode 1", 0, 98, GSTexture::Format::BC7, 1, 0},
			{"BC7 mode 2", 0, 98, GSTexture::Format::BC7, 2, 0},
			{"BC7 mode 3", 0, 98, GSTexture::Format::BC7, 3, 0},
			{"BC7 mode 4", 0, 98, GSTexture::Format::BC7, 4, 0},
			{"BC7 mode 5", 0, 98, GSTexture::Format::BC7, 5, 0},
			{"BC7 mode 6", 0, 98, GSTexture::Format::BC7, 6, 0},
			{"BC7 mode 7", 0, 98, GSTexture::Format::BC7, 7, 0},
		};
		// The fixed seed repeats the same blocks on every run. One generator serves all cases, so
		// adding or moving a case changes the blocks of those after it.
		std::mt19937 rng(1234);
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			const size_t block_bytes = c.format == GSTexture::Format::BC1 ? 8 : 16;
			std::vector<uint8_t> blocks((W / 4) * (H / 4) * block_bytes);
			for (uint8_t& b : blocks)
				b = static_cast<uint8_t>(rng());
			for (size_t i = 0; i < blocks.size(); i += block_bytes)
			{
				uint8_t* block = &blocks[i];
				if (c.bc7_mode >= 0)
				{
					// A BC7 mode is the number of zero bits below the lowest set bit. For mode 3,
					// 0xB6 loses its low four bits and gains bit 3, giving 0xB8; the higher bits
					// stay random.
					block[0] = static_cast<uint8_t>((block[0] & ~((2u << c.bc7_mode) - 1)) | (1u << c.bc7_mode));
				}
				else
				{
					// Colour block in its four-colour form: the GPU's three-colour mode of BC1 makes
					// code 3 transparent, which our BC1 decoding keeps opaque on purpose.
					uint8_t* colour = block + (block_bytes - 8);
					uint16_t c0 = static_cast<uint16_t>(colour[0] | (colour[1] << 8));
					uint16_t c1 = static_cast<uint16_t>(colour[2] | (colour[3] << 8));
					// Equal endpoints would also select the three-colour form, so one gets its top
					// bit flipped: 0x1234 twice becomes 0x9234 and 0x1234. The swap below then
					// covers the opposite order.
					if (c0 == c1)
						c0 = static_cast<uint16_t>(c1 ^ 0x8000);
					if (c0 < c1)
						std::swap(c0, c1);
					colour[0] = static_cast<uint8_t>(c0);
					colour[1] = static_cast<uint8_t>(c0 >> 8);
					colour[2] = static_cast<uint8_t>(c1);
					colour[3] = static_cast<uint8_t>(c1 >> 8);
				}
			}
			// Levels 16, 8, 4, 2 and 1 follow the base.
			std::vector<uint8_t> mips;
			// Levels under 4 texels still take a whole block, so the counts are 16, 4, 1, 1 and 1:
			// 23 blocks, or 184 bytes for BC1.
			for (int side = W / 2; side >= 1; side /= 2)
				mips.resize(mips.size() + static_cast<size_t>(std::max(1, side / 4)) * std::max(1, side / 4) * block_bytes, 0);

			const std::string path = WriteDds(c.fourcc, c.dxgi, W, H, blocks, mips);
			const std::optional<ReplacementImage> image = GSTextureReplacements::LoadReplacementFile(path, false);
			ASSERT_TRUE(image.has_value());
			EXPECT_EQ(image->format, c.format);
			EXPECT_EQ(image->mips.size(), 5u);
			GSTexturePtr tex = GSTextureReplacements::CreateReplacementGPUTexture(*image, false);
			ASSERT_TRUE(tex);
			// The image lists its 5 further levels apart from the base, while the texture's count
			// includes the base.
			EXPECT_EQ(tex->GetMipmapLevels(), 6);

			const std::vector<uint8_t> gpu = Sampled(tex.get(), W, H);
			const std::vector<uint8_t> ours = Decoded(c.format, blocks, W, H);
			// Sampled returns an empty vector on failure; stopping here keeps the loop from
			// reading past its end.
			ASSERT_EQ(gpu.size(), ours.size());
			int worst = 0;
			size_t worst_at = 0;
			uint8_t amin = 255, amax = 0;
			for (size_t i = 0; i < ours.size(); i++)
			{
				const int d = std::abs(static_cast<int>(gpu[i]) - static_cast<int>(ours[i]));
				if (d > worst)
				{
					worst = d;
					worst_at = i;
				}
				// Every fourth byte is alpha. The expected range comes from our decoding of the
				// base level alone.
				if ((i & 3) == 3)
				{
					amin = std::min(amin, ours[i]);
					amax = std::max(amax, ours[i]);
				}
			}
			// Byte 1027, for example, is reported as texel 256, channel 3: the alpha at x 0, y 8.
			EXPECT_LE(worst, c.tolerance) << "texel " << worst_at / 4 << " channel " << worst_at % 4 << ": GPU "
										  << int(gpu[worst_at]) << ", ours " << int(ours[worst_at]);
			EXPECT_EQ(image->alpha_min, amin);
			EXPECT_EQ(image->alpha_max, amax);
		}
	}
} // namespace
