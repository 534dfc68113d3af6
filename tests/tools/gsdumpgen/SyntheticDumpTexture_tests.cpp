// The synthetic dump's texture taken from a PNG image: its pixels are uploaded unchanged in every
// frame; images of another size or that cannot be read are refused with a message and no dump.

#include "tools/gsdumpgen/SyntheticDump.h"

#include "common/Error.h"
#include "common/RGBA8Image.h"

#include "tests/TestTempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace
{
	// How often `needle` occurs in `haystack`.
	size_t CountOccurrences(const std::vector<uint8_t>& haystack, const std::vector<uint8_t>& needle)
	{
		size_t count = 0;
		auto it = haystack.begin();
		while ((it = std::search(it, haystack.end(), needle.begin(), needle.end())) != haystack.end())
		{
			count++;
			it += static_cast<std::ptrdiff_t>(needle.size());
		}
		return count;
	}

	TEST(SyntheticDumpTexture, PngPixelsAreTheTextureOfEveryFrame)
	{
		TestTempDir dir;
		std::vector<uint32_t> pixels(64 * 64);
		for (size_t i = 0; i < pixels.size(); i++)
			pixels[i] = static_cast<uint32_t>(i * 2654435761u) | 0x80000000u;
		const std::string png = dir.File("texture.png");
		ASSERT_TRUE(RGBA8Image(64, 64, pixels).SaveToFile(png));

		SyntheticDump::Options options;
		options.path = dir.File("out.gs");
		options.frames = 20; // the generated texture would change after 16 frames
		options.texture_png = png;
		Error error;
		ASSERT_TRUE(SyntheticDump::Write(options, &error)) << error.GetDescription();

		std::ifstream in(options.path, std::ios::binary);
		const std::vector<uint8_t> dump((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		std::vector<uint8_t> texels(pixels.size() * 4);
		std::memcpy(texels.data(), pixels.data(), texels.size());
		EXPECT_EQ(CountOccurrences(dump, texels), 20u);
	}

	TEST(SyntheticDumpTexture, UnusableImagesAreRefused)
	{
		TestTempDir dir;
		const std::string small = dir.File("small.png");
		ASSERT_TRUE(RGBA8Image(32, 64, std::vector<uint32_t>(32 * 64, 0xff00ff00u)).SaveToFile(small));
		struct Case
		{
			std::string png;
			const char* message;
		};
		const Case cases[] = {
			{small, "is 32x64; it must be 64x64."},
			{dir.File("missing.png"), "Could not read the texture image"},
		};
		for (const Case& c : cases)
		{
			SyntheticDump::Options options;
			options.path = dir.File("out.gs");
			options.frames = 2;
			options.texture_png = c.png;
			Error error;
			EXPECT_FALSE(SyntheticDump::Write(options, &error));
			EXPECT_NE(error.GetDescription().find(c.message), std::string::npos) << error.GetDescription();
			EXPECT_FALSE(std::filesystem::exists(options.path));
		}
	}
} // namespace
