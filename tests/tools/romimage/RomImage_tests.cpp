// The ROM image builder refuses content that does not fit the image instead of cutting it.

#include "tools/romimage/RomImage.h"

#include "common/Error.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
	// Builds small ROM images and checks the outcome against exact byte offsets and messages.
	// SmallImage gives both tests their starting options, with the directory at 0x100. One test
	// varies image size, directory offset and an extra file around the point where content stops
	// fitting; the other passes size 0, so the content sets the length.
	RomImage::Options SmallImage(uint64_t size)
	{
		RomImage::Options options;
		options.reset_code = {0x11, 0x22, 0x33, 0x44};
		options.directory_offset = 0x100;
		options.image_size = size;
		return options;
	}

	TEST(RomImageBuild, ContentThatDoesNotFitTheImageIsRefused)
	{
		// The directory holds RESET, ROMDIR, ROMVER and the end entry: 0x100 to 0x140; ROMVER's 14
		// bytes follow at 0x140.
		const struct
		{
			const char* what;
			uint64_t size;
			uint32_t directory_offset;
			size_t extra_file;
			const char* message; // empty: built
		} cases[] = {
			{"a 1-byte image", 1, 0x100, 0, "The directory (bytes 256 to 320) does not fit the image of 1 bytes."},
			{"directory past the end", 0x200, 0x200, 0, "The directory (bytes 512 to 576) does not fit the image of 512 bytes."},
			{"directory cut", 0x120, 0x100, 0, "The directory (bytes 256 to 320) does not fit the image of 288 bytes."},
			{"version record cut", 0x148, 0x100, 0, "The file 'ROMVER' (bytes 320 to 334) does not fit the image of 328 bytes."},
			{"last file cut", 0x200, 0x100, 0x100, "The file 'DATA' (bytes 352 to 608) does not fit the image of 512 bytes."},
			{"exactly full", 0x14E, 0x100, 0, ""},
			{"file ends at the end", 0x260, 0x100, 0x100, ""},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.what);
			RomImage::Options options = SmallImage(c.size);
			options.directory_offset = c.directory_offset;
			if (c.extra_file)
				options.files.push_back({"DATA", std::vector<uint8_t>(c.extra_file, 0xAB)});
			// Filled beforehand so that a refused build that cleared or partly wrote the output
			// would show.
			std::vector<uint8_t> image = {1, 2, 3};
			Error error;
			const bool built = RomImage::Build(options, &image, &error);
			if (*c.message)
			{
				EXPECT_FALSE(built);
				EXPECT_EQ(error.GetDescription(), c.message);
				EXPECT_EQ(image, (std::vector<uint8_t>{1, 2, 3})) << "a refused image leaves the output alone";
			}
			else
			{
				ASSERT_TRUE(built) << error.GetDescription();
				ASSERT_EQ(image.size(), c.size);
				// A fifth directory entry of 16 bytes moves ROMVER from 0x140 to 0x150.
				EXPECT_EQ(std::memcmp(&image[c.extra_file ? 0x150 : 0x140], "0160EC20010704", 14), 0);
				if (c.extra_file)
				{
					EXPECT_EQ(image.back(), 0xAB);
				}
			}
		}
	}

	TEST(RomImageBuild, ContentLengthImagePadsOnlyToSixteenBytes)
	{
		RomImage::Options options = SmallImage(0);
		options.files.push_back({"ODD", std::vector<uint8_t>(3, 0xCD)});
		std::vector<uint8_t> image;
		Error error;
		ASSERT_TRUE(RomImage::Build(options, &image, &error)) << error.GetDescription();
		// Directory 0x100-0x150 (five entries), ROMVER at 0x150, ODD at 0x160.
		ASSERT_EQ(image.size(), 0x170u);
		// ODD covers 0x160 to 0x162, so this is its last byte and the next one is the first of the
		// zero padding up to 0x170.
		EXPECT_EQ(image[0x162], 0xCD);
		EXPECT_EQ(image[0x163], 0);
	}
} // namespace
