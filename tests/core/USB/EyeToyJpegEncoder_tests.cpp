// The camera's JPEG frame encoder, checked with djpeg: baseline frames of the asked size with 2 x 1
// luminance sampling that decode close to the source; the buffer grows from empty; a picture the
// library refuses fails with its message.

#include "core/USB/EyeToyJpegEncoder.h"

#include "tests/TestLogCapture.h"
#include "tests/TestPcap.h"
#include "tests/TestTempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace
{
	// Round-trips synthetic pictures through the encoder and an independent decoder.
	// JpegTestGradient makes an RGB source, EncodeJpeg compresses it, and JpegTestDecode passes
	// the bytes to djpeg through files and returns its marker report together with the decoded
	// pixels. The report shows how the frame was coded, the pixels how close it came to the
	// source. The other tests need no decoder: they compare output buffers or read the captured
	// log.
	struct JpegTestDecoded
	{
		std::string trace; // djpeg's verbose report of the markers
		int width = 0;
		int height = 0;
		std::vector<uint8_t> rgb;
	};

	// Writes the frame, lets djpeg decode it to a PPM and reads that back.
	JpegTestDecoded JpegTestDecode(const TestTempDir& dir, const std::vector<uint8_t>& jpeg)
	{
		JpegTestDecoded d;
		const std::string in = dir.File("frame.jpg");
		const std::string out = dir.File("frame.ppm");
		// The temporary stream is destroyed at the end of this statement, which flushes and closes
		// the file before djpeg opens it.
		std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
		d.trace = TestPcap::RunCommand("djpeg -verbose -pnm -outfile '" + out + "' '" + in + "' 2>&1");

		std::ifstream ppm(out, std::ios::binary);
		std::string magic;
		int maxval = 0;
		ppm >> magic >> d.width >> d.height >> maxval;
		// Exactly one whitespace byte separates the header from the binary samples; left unread,
		// it would shift every sample by one.
		ppm.get();
		// If djpeg wrote no usable picture, rgb stays empty and the caller's size checks fail,
		// with the trace still there to explain why.
		if (magic != "P6" || maxval != 255)
			return d;
		d.rgb.resize(static_cast<size_t>(d.width) * d.height * 3);
		ppm.read(reinterpret_cast<char*>(d.rgb.data()), static_cast<std::streamsize>(d.rgb.size()));
		return d;
	}

	std::vector<uint8_t> JpegTestGradient(int width, int height)
	{
		std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
		for (int y = 0; y < height; y++)
		{
			for (int x = 0; x < width; x++)
			{
				uint8_t* p = rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
				// Smooth ramps lose little in JPEG, which permits tight error limits. Row 120 of
				// 240 gives red 127 and blue 128.
				p[0] = static_cast<uint8_t>(y * 255 / height);
				p[1] = static_cast<uint8_t>(x * 255 / width);
				p[2] = static_cast<uint8_t>(255 - y * 255 / height);
			}
		}
		return rgb;
	}
} // namespace

TEST(EyeToyJpegEncoder, FramesAreBaselineWithTwoByOneLuminanceAndCloseToTheSource)
{
	TestTempDir dir("eyetoy_jpeg");
	ASSERT_TRUE(dir.IsValid());
	// With 2 x 1 sampling a coding unit covers 16 x 8 pixels. 50 x 30 is a multiple in neither
	// direction (3 * 16 + 2, 3 * 8 + 6), so it tests the padded edges.
	for (const auto& [w, h] : {std::pair{320, 240}, std::pair{640, 480}, std::pair{50, 30}})
	{
		const std::vector<uint8_t> rgb = JpegTestGradient(w, h);
		std::vector<uint8_t> jpeg;
		ASSERT_TRUE(usb_eyetoy::EncodeJpeg(&jpeg, rgb.data(), w, h, 80)) << w << "x" << h;
		ASSERT_GE(jpeg.size(), 4u);
		// A complete stream starts with the SOI marker FF D8 and ends with EOI, FF D9; stray bytes
		// after the frame would break the second pair.
		EXPECT_EQ(jpeg[0], 0xFF);
		EXPECT_EQ(jpeg[1], 0xD8);
		EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
		EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);

		const JpegTestDecoded d = JpegTestDecode(dir, jpeg);
		const std::string sof = "Start Of Frame 0xc0: width=" + std::to_string(w) + ", height=" + std::to_string(h) +
								", components=3";
		EXPECT_NE(d.trace.find(sof), std::string::npos) << d.trace;
		EXPECT_NE(d.trace.find("Component 1: 2hx1v"), std::string::npos) << d.trace;
		EXPECT_NE(d.trace.find("Component 2: 1hx1v"), std::string::npos) << d.trace;
		EXPECT_NE(d.trace.find("Component 3: 1hx1v"), std::string::npos) << d.trace;
		ASSERT_EQ(d.width, w);
		ASSERT_EQ(d.height, h);
		ASSERT_EQ(d.rgb.size(), rgb.size());
		long total = 0;
		int worst = 0;
		for (size_t i = 0; i < rgb.size(); i++)
		{
			const int diff = std::abs(static_cast<int>(rgb[i]) - d.rgb[i]);
			total += diff;
			worst = std::max(worst, diff);
		}
		EXPECT_LE(static_cast<double>(total) / rgb.size(), 2.0) << w << "x" << h;
		EXPECT_LE(worst, 24) << w << "x" << h;
	}
}

TEST(EyeToyJpegEncoder, TheBufferGrowsFromAnySizeAndIsCutToTheFrame)
{
	const std::vector<uint8_t> rgb = JpegTestGradient(320, 240);
	std::vector<uint8_t> reference;
	ASSERT_TRUE(usb_eyetoy::EncodeJpeg(&reference, rgb.data(), 320, 240, 80));
	for (const size_t start : {size_t{0}, size_t{1}, size_t{100}, size_t{1} << 20})
	{
		// The filler makes leftovers visible: a start size of 1 << 20 matches the reference only
		// if the buffer is cut down to the frame.
		std::vector<uint8_t> out(start, 0x55);
		ASSERT_TRUE(usb_eyetoy::EncodeJpeg(&out, rgb.data(), 320, 240, 80)) << start;
		EXPECT_EQ(out, reference) << start;
	}
}

TEST(EyeToyJpegEncoder, APictureTheLibraryRefusesFailsWithItsMessage)
{
	TestLogCapture log;
	const uint8_t pixel[3] = {1, 2, 3};
	// Starts non-empty so that the check below proves a failed call empties the buffer.
	std::vector<uint8_t> out(16, 0x55);
	EXPECT_FALSE(usb_eyetoy::EncodeJpeg(&out, pixel, 0, 0, 80));
	EXPECT_TRUE(out.empty());
	EXPECT_TRUE(log.Contains("libjpeg fatal error: ")) << log.Text();
	// The encoder works again afterwards.
	EXPECT_TRUE(usb_eyetoy::EncodeJpeg(&out, pixel, 1, 1, 80));
}
