// The camera's frame converter and frame store through a test picture source: the placeholder of
// each format, frames taken once, the greyscale blocks, mirroring, pictures of another size, and
// pictures or frames that must be dropped; separate stores for separate devices.

#include "tests/core/USB/EyeToyTestSource.h"

#include "core/USB/EyeToyIpuEncoder.h"
#include "core/USB/EyeToyJpegEncoder.h"
#include "tests/TestLogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
	// Drives the frame path of VideoDevice from Open through StorePicture to TakeFrame and
	// compares the result with frames built directly by the encoders. Open puts a placeholder into
	// the store, so most tests take that frame first and only then store a picture of their own.
	// VideoTestTake returns an empty vector when nothing new is waiting, which is how the tests
	// see that a frame was used up or dropped. VideoTestIpu and EncodeJpeg supply the expected
	// bytes, while grey frames are checked sample by sample.
	std::vector<uint8_t> VideoTestTake(usb_eyetoy::VideoDevice& dev)
	{
		std::vector<uint8_t> frame(usb_eyetoy::FRAME_STORE_SIZE);
		frame.resize(static_cast<size_t>(dev.TakeFrame(frame.data(), frame.size())));
		return frame;
	}

	// Encodes with the same function the expected frames rely on, into a buffer of the raw
	// picture's size, then cuts it to the bytes reported as written.
	std::vector<uint8_t> VideoTestIpu(const std::vector<uint8_t>& rgb, int w, int h, bool mirror)
	{
		std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3);
		size_t written = 0;
		EXPECT_TRUE(usb_eyetoy::EncodeIpuStream(out.data(), out.size(), rgb.data(), w, h, usb_eyetoy::IpuPixelLayout::RGB, mirror, false, &written));
		out.resize(written);
		return out;
	}

	std::vector<uint8_t> VideoTestPicture(int w, int h, uint32_t seed)
	{
		std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
		// i / 3 is the pixel index, so the value mixes column, row, channel and seed, modulo 256.
		// For w = 160, seed 7 and i = 483 (pixel 161, red) it is 1 * 3 + 1 * 2 + 0 + 7 = 12.
		// Neighbouring columns differ, so a mirrored or shifted frame cannot match.
		for (size_t i = 0; i < rgb.size(); i++)
			rgb[i] = static_cast<uint8_t>((i / 3 % w) * 3 + (i / 3 / w) * 2 + (i % 3) * 50 + seed);
		return rgb;
	}
} // namespace

TEST(EyeToyVideoDevice, OpenStoresThePlaceholderOfItsFormatOnce)
{
	EyeToyTestSource dev;
	// Colour test picture: red and blue follow the row, green the column.
	const std::vector<uint8_t> test_picture = usb_eyetoy::MakeColourTestPicture(320, 240);
	for (const auto& [x, y] : {std::pair{0, 0}, std::pair{319, 0}, std::pair{100, 239}})
	{
		const uint8_t* p = test_picture.data() + (static_cast<size_t>(y) * 320 + x) * 3;
		EXPECT_EQ(p[0], y * 255 / 240);
		EXPECT_EQ(p[1], x * 255 / 320);
		EXPECT_EQ(p[2], y * 255 / 240);
	}

	ASSERT_EQ(dev.Open(320, 240, usb_eyetoy::format_mpeg, 1), 0);
	// The placeholder is never mirrored.
	EXPECT_EQ(VideoTestTake(dev), VideoTestIpu(test_picture, 320, 240, false));
	// Taking a frame empties the store, so a second take without a new picture gives no bytes.
	EXPECT_TRUE(VideoTestTake(dev).empty());

	ASSERT_EQ(dev.Open(320, 240, usb_eyetoy::format_jpeg, 0), 0);
	std::vector<uint8_t> jpeg;
	ASSERT_TRUE(usb_eyetoy::EncodeJpeg(&jpeg, test_picture.data(), 320, 240, usb_eyetoy::FRAME_JPEG_QUALITY));
	EXPECT_EQ(VideoTestTake(dev), jpeg);

	ASSERT_EQ(dev.Open(320, 240, usb_eyetoy::format_grey_blocks, 0), 0);
	const std::vector<uint8_t> ramp = VideoTestTake(dev);
	ASSERT_EQ(ramp.size(), usb_eyetoy::GREY_BLOCK_FRAME_SIZE);
	// The expected values follow row * 255 / 80 in whole numbers, with 0 raised to 1: row 1 gives
	// 3, row 40 gives 127 and row 63 gives 200.
	for (const auto& [row, value] : {std::pair{0, 1}, std::pair{1, 3}, std::pair{40, 127}, std::pair{63, 200}})
	{
		for (int column = 0; column < 80; column++)
			ASSERT_EQ(ramp[row * 80 + column], value) << row;
	}
	EXPECT_TRUE(VideoTestTake(dev).empty());
}

TEST(EyeToyVideoDevice, PicturesAreEncodedInTheOpenedFormatAndTakenOnce)
{
	EyeToyTestSource dev;
	const std::vector<uint8_t> rgb = VideoTestPicture(160, 120, 7);

	ASSERT_EQ(dev.Open(160, 120, usb_eyetoy::format_mpeg, 0), 0);
	// Discards the placeholder, so that the next take can only return the picture stored below.
	VideoTestTake(dev);
	dev.StorePicture(rgb.data(), rgb.size(), 160, 120);
	EXPECT_EQ(VideoTestTake(dev), VideoTestIpu(rgb, 160, 120, false));
	EXPECT_TRUE(VideoTestTake(dev).empty());

	// Mirroring applies to MPEG frames from the next picture on, never to JPEG frames.
	dev.SetMirrored(true);
	dev.StorePicture(rgb.data(), rgb.size(), 160, 120);
	EXPECT_EQ(VideoTestTake(dev), VideoTestIpu(rgb, 160, 120, true));

	// Opened with mirroring on, yet the expected JPEG below is encoded from the unmirrored
	// picture.
	ASSERT_EQ(dev.Open(160, 120, usb_eyetoy::format_jpeg, 1), 0);
	VideoTestTake(dev);
	dev.StorePicture(rgb.data(), rgb.size(), 160, 120);
	std::vector<uint8_t> jpeg;
	ASSERT_TRUE(usb_eyetoy::EncodeJpeg(&jpeg, rgb.data(), 160, 120, usb_eyetoy::FRAME_JPEG_QUALITY));
	EXPECT_EQ(VideoTestTake(dev), jpeg);

	// Only the newest frame is kept; a short destination takes the first bytes.
	dev.StorePicture(rgb.data(), rgb.size(), 160, 120);
	dev.StorePicture(rgb.data(), rgb.size(), 160, 120);
	std::vector<uint8_t> part(10);
	// A short take still uses up the whole frame: the bytes beyond the tenth are not kept for the
	// next call.
	EXPECT_EQ(dev.TakeFrame(part.data(), part.size()), 10);
	EXPECT_EQ(part, std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 10));
	EXPECT_TRUE(VideoTestTake(dev).empty());
}

TEST(EyeToyVideoDevice, GreyBlocksSampleEveryFourthPixelOfTheTopLeft)
{
	struct Case
	{
		int width, height;
	};
	// The grid covers 320 x 256 source pixels. 320 x 240 runs out of rows for the last four sample
	// rows, 160 x 120 fills only 40 x 30 samples, and the two larger pictures reach past the grid
	// on both sides.
	for (const Case c : {Case{320, 240}, Case{640, 480}, Case{160, 120}, Case{352, 288}})
	{
		// Grey levels that name the sampled position.
		std::vector<uint8_t> rgb(static_cast<size_t>(c.width) * c.height * 3);
		for (int y = 0; y < c.height; y++)
		{
			for (int x = 0; x < c.width; x++)
			{
				uint8_t* p = rgb.data() + (static_cast<size_t>(y) * c.width + x) * 3;
				// Grey is constant within a 4 x 4 cell and changes by one between neighbouring
				// cells, so a sample taken from the wrong cell usually shows.
				p[0] = p[1] = p[2] = static_cast<uint8_t>((x / 4 + y / 4) & 0xFF);
			}
		}
		EyeToyTestSource dev;
		ASSERT_EQ(dev.Open(c.width, c.height, usb_eyetoy::format_grey_blocks, 0), 0);
		VideoTestTake(dev);
		dev.StorePicture(rgb.data(), rgb.size(), c.width, c.height);
		const std::vector<uint8_t> frame = VideoTestTake(dev);
		ASSERT_EQ(frame.size(), usb_eyetoy::GREY_BLOCK_FRAME_SIZE) << c.width;
		for (int m = 0; m < 8; m++)
		{
			for (int n = 0; n < 10; n++)
			{
				for (int y = 0; y < 8; y++)
				{
					for (int x = 0; x < 8; x++)
					{
						// Block m, n holds 8 x 8 samples spaced four pixels apart; the furthest is
						// row 252, column 316.
						const int row = 4 * (8 * m + y);
						const int column = 4 * (8 * n + x);
						// Positions outside the picture must hold 1, the same floor that dark
						// samples get.
						int expected = 1;
						if (row < c.height && column < c.width)
						{
							// R = G = B = v gives v (0.114 + 0.299 + 0.587 = 1) or just below it.
							const int v = (column / 4 + row / 4) & 0xFF;
							expected = std::max(v - 1, 1);
						}
						// Blocks are stored one after another, 64 bytes each and ten to a block
						// row. For m = 1, n = 2, y = 3, x = 4 the index is ((10 + 2) * 8 + 3) * 8
						// + 4 = 796.
						const int got = frame[((m * 10 + n) * 8 + y) * 8 + x];
						ASSERT_GE(got, expected) << c.width << " " << m << " " << n << " " << y << " " << x;
						ASSERT_LE(got, std::max((row < c.height && column < c.width) ? ((column / 4 + row / 4) & 0xFF) : 1, 1))
							<< c.width << " " << m << " " << n << " " << y << " " << x;
					}
				}
			}
		}
	}
}

TEST(EyeToyVideoDevice, DarkSamplesAreRaisedToOne)
{
	EyeToyTestSource dev;
	ASSERT_EQ(dev.Open(320, 240, usb_eyetoy::format_grey_blocks, 0), 0);
	VideoTestTake(dev);
	// The second number is the lowest accepted sample; the highest is the level itself, or 1 for
	// black. Levels 0 and 1 must therefore give exactly 1, while 3 may give 2 or 3.
	for (const auto& [level, expected] : {std::pair{0, 1}, std::pair{1, 1}, std::pair{3, 2}, std::pair{255, 254}})
	{
		std::vector<uint8_t> rgb(320 * 240 * 3, static_cast<uint8_t>(level));
		dev.StorePicture(rgb.data(), rgb.size(), 320, 240);
		const std::vector<uint8_t> frame = VideoTestTake(dev);
		ASSERT_EQ(frame.size(), usb_eyetoy::GREY_BLOCK_FRAME_SIZE);
		EXPECT_GE(frame[0], expected) << level;
		EXPECT_LE(frame[0], std::max(level, 1)) << level;
	}
}

TEST(EyeToyVideoDevice, PicturesOfAnotherSizeAreScaledToTheOpenedOne)
{
	EyeToyTestSource dev;
	ASSERT_EQ(dev.Open(160, 120, usb_eyetoy::format_mpeg, 0), 0);
	VideoTestTake(dev);
	// Each pixel of the 160 x 120 picture doubled both ways.
	const std::vector<uint8_t> small = VideoTestPicture(160, 120, 3);
	// Every 2 x 2 block has one colour, so scaling by half has to give back the small picture
	// exactly, whichever pixel of a block is used.
	std::vector<uint8_t> big(320 * 240 * 3);
	for (int y = 0; y < 240; y++)
		for (int x = 0; x < 320; x++)
			std::memcpy(&big[(y * 320 + x) * 3], &small[((y / 2) * 160 + x / 2) * 3], 3);
	dev.StorePicture(big.data(), big.size(), 320, 240);
	EXPECT_EQ(VideoTestTake(dev), VideoTestIpu(small, 160, 120, false));
}

TEST(EyeToyVideoDevice, ShortPicturesAndOversizeFramesAreDroppedWithOneMessage)
{
	TestLogCapture log;
	EyeToyTestSource dev;
	ASSERT_EQ(dev.Open(320, 240, usb_eyetoy::format_grey_blocks, 0), 0);
	VideoTestTake(dev);
	// One byte less than 320 * 240 * 3 = 230400, the smallest possible shortfall; the message must
	// name 230399.
	std::vector<uint8_t> rgb(320 * 240 * 3 - 1, 100);
	dev.StorePicture(rgb.data(), rgb.size(), 320, 240);
	dev.StorePicture(rgb.data(), rgb.size(), 320, 240);
	EXPECT_TRUE(VideoTestTake(dev).empty());
	const std::string text = log.Text();
	const std::string message = "Camera: a captured picture of 230399 bytes is shorter than 320x240x3, dropped";
	EXPECT_NE(text.find(message), std::string::npos) << text;
	// The first and last match coincide only if the message appears once, although two short
	// pictures were stored.
	EXPECT_EQ(text.find(message), text.rfind(message)) << text;

	// Noise at 1024 x 768 makes a JPEG frame larger than the store.
	ASSERT_EQ(dev.Open(1024, 768, usb_eyetoy::format_jpeg, 0), 0);
	VideoTestTake(dev);
	std::vector<uint8_t> noise(1024 * 768 * 3);
	// A fixed start value gives the same noise on every run. The top byte is used because the low
	// bits of such a generator repeat after short periods.
	uint32_t state = 12345;
	for (uint8_t& b : noise)
	{
		state = state * 1664525u + 1013904223u;
		b = static_cast<uint8_t>(state >> 24);
	}
	dev.StorePicture(noise.data(), noise.size(), 1024, 768);
	// The placeholder was taken before, so an empty result means the oversize frame was dropped
	// and not stored in part.
	EXPECT_TRUE(VideoTestTake(dev).empty());
	EXPECT_TRUE(log.Contains("-byte frame store, dropped")) << log.Text();

	// A picture that fits is stored again afterwards.
	const std::vector<uint8_t> fine = VideoTestPicture(1024, 768, 1);
	dev.StorePicture(fine.data(), fine.size(), 1024, 768);
	EXPECT_FALSE(VideoTestTake(dev).empty());
}

TEST(EyeToyVideoDevice, EachDeviceHasItsOwnFrameStore)
{
	EyeToyTestSource a;
	EyeToyTestSource b;
	ASSERT_EQ(a.Open(320, 240, usb_eyetoy::format_grey_blocks, 0), 0);
	ASSERT_EQ(b.Open(320, 240, usb_eyetoy::format_grey_blocks, 0), 0);
	VideoTestTake(a);
	VideoTestTake(b);
	std::vector<uint8_t> rgb(320 * 240 * 3, 90);
	a.StorePicture(rgb.data(), rgb.size(), 320, 240);
	EXPECT_TRUE(VideoTestTake(b).empty());
	{
		// Opening and destroying a third device while a's frame is still waiting must not disturb
		// that frame, which the last check takes.
		EyeToyTestSource c;
		ASSERT_EQ(c.Open(320, 240, usb_eyetoy::format_grey_blocks, 0), 0);
	}
	EXPECT_EQ(VideoTestTake(a).size(), usb_eyetoy::GREY_BLOCK_FRAME_SIZE);
}

TEST(EyeToyVideoDevice, KeepsItsDeviceName)
{
	EyeToyTestSource dev;
	EXPECT_EQ(dev.GetDeviceName(), "");
	dev.SetDeviceName("Front Camera");
	EXPECT_EQ(dev.GetDeviceName(), "Front Camera");
	EXPECT_EQ(dev.Reset(), 0);
}
