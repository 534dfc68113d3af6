// The camera's MPEG frame encoder: the exact streams of an empty and a uniform grey picture, and
// streams decoded by the IPU's IDEC back to pictures close to the source (uniform colours,
// gradients, edges, sizes that are not multiples of 16); mirroring, flipping and the byte order as
// the same stream of a rearranged picture; a stream that does not fit the buffer.

#include "core/USB/EyeToyIpuEncoder.h"

#include "core/IPU/IpuTables.h"
#include "tests/core/IPU/IpuTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>


namespace
{
	// A picture of three bytes per pixel, rows from the top with no padding between them. It holds
	// both the sources and the decoded pictures, whose width can be larger than the source's.
	struct IpuEncPicture
	{
		int width = 0;
		int height = 0;
		std::vector<uint8_t> rgb;

		// Does no range check, so callers keep x and y inside the picture. In a picture 48 wide,
		// pixel (2, 1) starts at byte (1 * 48 + 2) * 3 = 150.
		uint8_t* At(int x, int y) { return rgb.data() + (static_cast<size_t>(y) * width + x) * 3; }
	};

	// Builds a picture by calling pixel(x, y, px) once per pixel, row by row. The callback fills
	// the three bytes at px and is not kept, so it may capture locals by reference.
	template <typename F>
	IpuEncPicture IpuEncMake(int width, int height, F pixel)
	{
		IpuEncPicture p;
		p.width = width;
		p.height = height;
		p.rgb.resize(static_cast<size_t>(width) * height * 3);
		for (int y = 0; y < height; y++)
		{
			for (int x = 0; x < width; x++)
			{
				uint8_t* px = p.At(x, y);
				pixel(x, y, px);
			}
		}
		return p;
	}

	std::vector<uint8_t> IpuEncEncode(const IpuEncPicture& p, usb_eyetoy::IpuPixelLayout layout = usb_eyetoy::IpuPixelLayout::RGB,
		bool mirror = false, bool flip = false)
	{
		// Twice the picture's bytes plus 4096. The fixed part matters for tiny pictures: a 1 x 1
		// picture has 3 bytes, but its stream still carries a header and a whole macroblock.
		std::vector<uint8_t> out(p.rgb.size() * 2 + 4096);
		size_t written = 0;
		EXPECT_TRUE(usb_eyetoy::EncodeIpuStream(out.data(), out.size(), p.rgb.data(), p.width, p.height, layout, mirror, flip, &written));
		// Cut to the bytes written, so streams can be compared with == and the decoder is not fed
		// the unused rest.
		out.resize(written);
		return out;
	}

	// The default intra matrix (natural order), which a game loads with SETIQ in scan order.
	constexpr uint8_t s_ipu_enc_test_matrix[64] = {
		8, 16, 19, 22, 26, 27, 29, 34,
		16, 16, 22, 24, 27, 29, 34, 37,
		19, 22, 26, 27, 29, 34, 34, 38,
		22, 22, 26, 27, 29, 34, 37, 40,
		22, 26, 27, 29, 32, 35, 40, 48,
		26, 27, 29, 32, 35, 40, 48, 58,
		26, 27, 29, 34, 38, 46, 56, 69,
		27, 29, 35, 38, 46, 56, 69, 83,
	};

	// Gives the tests an IPU to decode with. The matrix is loaded once per test, before any
	// Decode.
	class EyeToyIpuEncoderTest : public IpuTest::IpuFixture
	{
	protected:
		void SetUp() override
		{
			IpuTest::IpuFixture::SetUp();
			const uint8_t* scan = IpuTables::NaturalScan(0);
			uint8_t matrix[64];
			// Entry i of the scan table is the natural position of the i-th value in scan order,
			// so this reorders the matrix into the order in which it is loaded.
			for (int i = 0; i < 64; i++)
				matrix[i] = s_ipu_enc_test_matrix[scan[i]];
			SetIq(false, matrix);
		}

		// Decodes a stream with IDEC as the console's driver does (the data from byte 16, its zero
		// byte skipped) and returns the decoded R, G, B of the picture's pixels and of the edge
		// macroblocks' padding (the whole macroblock grid).
		IpuEncPicture Decode(const std::vector<uint8_t>& stream, int width, int height)
		{
			// Tests call Decode several times on one fixture. Leftover input would be decoded as
			// part of this stream, and leftover output would shift the macroblock offsets below.
			ClearInput();
			Output().clear();
			std::vector<uint8_t> data(stream.begin() + 16, stream.end());
			// Rounds up to whole 16-byte quadwords and adds two quadwords of zeros behind the end
			// code. The 10 bytes left of the uniform grey stream become 16 + 32 = 48.
			data.resize((data.size() + 15) / 16 * 16 + 32, 0);
			Queue(data);
			// The low 8 is the number of bits to skip, which is the zero byte. The 8 at bit 16 is
			// the quantiser scale code, the same one that the grey stream below carries in its
			// macroblock.
			EXPECT_TRUE(Run(IpuTest::Cmd(IpuCommand::IDEC, (8u << 16) | 8u))) << State();

			// Rounded up, since a partly covered macroblock is coded whole: 23 x 17 pixels give 2
			// columns and 2 rows.
			const int columns = (width + 15) / 16;
			const int rows = (height + 15) / 16;
			// A decoded macroblock is 16 * 16 pixels of 4 bytes, 1024 bytes.
			EXPECT_EQ(Output().size(), static_cast<size_t>(columns) * rows * 1024);
			IpuEncPicture p;
			p.width = columns * 16;
			p.height = rows * 16;
			p.rgb.assign(static_cast<size_t>(p.width) * p.height * 3, 0);
			// Macroblocks come row by row: with 2 columns, number 3 lands at x 16, y 16. The
			// second condition stops at the end of a short output, where the EXPECT above has
			// failed but the test goes on.
			for (int mb = 0; mb < columns * rows && static_cast<size_t>(mb + 1) * 1024 <= Output().size(); mb++)
			{
				for (int i = 0; i < 256; i++)
				{
					const uint8_t* src = Output().data() + mb * 1024 + i * 4;
					// Takes the first three bytes of each pixel and leaves the fourth out.
					std::copy(src, src + 3, p.At((mb % columns) * 16 + i % 16, (mb / columns) * 16 + i / 16));
				}
			}
			return p;
		}
	};

	struct IpuEncError
	{
		// The mean takes absolute differences over all three channels, the bias keeps their sign.
		// Errors of +3 and -3 give a mean of 3 but a bias of 0, so only the bias shows a shift of
		// the whole picture.
		double mean = 0;
		int max = 0;
		double bias[3] = {}; // mean signed difference per channel
	};

	// Differences between the source and the decoded picture over the source's pixels.
	IpuEncError IpuEncCompare(IpuEncPicture& source, IpuEncPicture& decoded)
	{
		IpuEncError e;
		long total = 0;
		long signed_total[3] = {};
		// Runs over the source's size. The decoded picture may be larger, and At uses each
		// picture's own width, so the same x and y name the same pixel in both.
		for (int y = 0; y < source.height; y++)
		{
			for (int x = 0; x < source.width; x++)
			{
				for (int c = 0; c < 3; c++)
				{
					const int d = decoded.At(x, y)[c] - source.At(x, y)[c];
					total += std::abs(d);
					signed_total[c] += d;
					e.max = std::max(e.max, std::abs(d));
				}
			}
		}
		// At least 1, so an empty picture does not divide by zero.
		const int pixels = std::max(1, source.width * source.height);
		e.mean = static_cast<double>(total) / (pixels * 3);
		for (int c = 0; c < 3; c++)
			e.bias[c] = static_cast<double>(signed_total[c]) / pixels;
		return e;
	}
} // namespace

TEST(EyeToyIpuEncoder, EmptyPicturesAreTheHeaderAndTheEndCode)
{
	// A picture without pixels is passed as a null pointer. The width 320 also checks the byte
	// order of the size fields: 0x140 is stored as 0x40, 0x01.
	for (const auto& [w, h] : {std::pair{0, 0}, std::pair{0, 48}, std::pair{320, 0}})
	{
		uint8_t out[64];
		// The fill shows how far the encoder writes: the stream is 17 + 4 = 21 bytes, so out[21]
		// must still be 0xAA.
		std::fill(std::begin(out), std::end(out), uint8_t{0xAA});
		size_t written = 0;
		ASSERT_TRUE(usb_eyetoy::EncodeIpuStream(out, sizeof(out), nullptr, w, h, usb_eyetoy::IpuPixelLayout::RGB, false, false, &written));
		const std::vector<uint8_t> expected = {'i', 'p', 'u', 'm', 0, 0, 0, 0, static_cast<uint8_t>(w),
			static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8), 1, 0, 0, 0, 0, 0x00, 0x00, 0x01,
			0xB0};
		EXPECT_EQ(std::vector<uint8_t>(out, out + written), expected) << w << "x" << h;
		EXPECT_EQ(out[21], 0xAA);
	}
}

TEST(EyeToyIpuEncoder, UniformGreyIsOneMacroblockWithDcOnly)
{
	const IpuEncPicture grey = IpuEncMake(16, 16, [](int, int, uint8_t* px) { px[0] = px[1] = px[2] = 128; });
	IpuTest::BitWriter w;
	w.Code("01 01000"); // intra with quantiser, scale code 8
	// Grey 128 becomes luma 16 + 128 * 219 / 255, about 126. A negative difference is stored with
	// 2^size - 1 added, so -2 in two bits is -2 + 3 = 1, written 01.
	w.Code("01 01 10"); // Y0: DC size 2, difference -2 (126 against 128), end of block
	for (int b = 1; b < 4; b++)
		w.Code("100 10"); // Y1-Y3: no difference
	// Each chroma block is DC size 0 and an end of block. The macroblock has 7 + 6 + 3 * 5 + 8 =
	// 36 bits.
	w.Code("00 10 00 10"); // Cb, Cr at 128
	// The end code starts on a byte boundary, so four zero bits come before it.
	w.Align().Put(0x000001B0, 32);
	std::vector<uint8_t> expected = {'i', 'p', 'u', 'm', 0, 0, 0, 0, 16, 0, 16, 0, 1, 0, 0, 0, 0};
	const std::vector<uint8_t> bits = w.Quadwords(0);
	// 36 bits of macroblock in 5 bytes, then 00 00 01 B0 (the writer pads further, to quadwords).
	const size_t length = 5 + 4;
	expected.insert(expected.end(), bits.begin(), bits.begin() + length);
	EXPECT_EQ(IpuEncEncode(grey), expected);
}

TEST_F(EyeToyIpuEncoderTest, UniformColoursDecodeToThemselves)
{
	const uint8_t colours[][3] = {{0, 0, 0}, {255, 255, 255}, {128, 128, 128}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255},
		{200, 120, 40}};
	for (const auto& c : colours)
	{
		// Three by two macroblocks, so the colour must also hold from one macroblock to the next,
		// not just in the first.
		IpuEncPicture p = IpuEncMake(48, 32, [&](int, int, uint8_t* px) { std::copy(c, c + 3, px); });
		IpuEncPicture d = Decode(IpuEncEncode(p), p.width, p.height);
		const IpuEncError e = IpuEncCompare(p, d);
		// A uniform colour loses nothing to shared chroma samples, so the small limit only has to
		// cover rounding.
		EXPECT_LE(e.max, 4) << int{c[0]} << "," << int{c[1]} << "," << int{c[2]};
	}
}

TEST_F(EyeToyIpuEncoderTest, GradientsAndEdgesDecodeCloseToTheSource)
{
	struct Case
	{
		const char* name;
		int width, height;
		// Limits for this picture, as the error depends on its content: smooth ramps come back
		// closely, hard edges do not.
		double mean;
		int max;
		void (*pixel)(int x, int y, uint8_t* px);
	};
	const Case cases[] = {
		{"horizontal ramp", 64, 48, 2.0, 10,
			[](int x, int, uint8_t* px) { px[0] = px[1] = px[2] = static_cast<uint8_t>(x * 4); }},
		{"colour gradient", 80, 64, 3.0, 12,
			[](int x, int y, uint8_t* px) {
				// The ramps stay within a byte and do not wrap: 63 * 255 / 64 = 251 here, and 255
				// - 63 * 3 = 66 for the third channel. A wrap would put a hard edge into a picture
				// with tight limits.
				px[0] = static_cast<uint8_t>(y * 255 / 64);
				px[1] = static_cast<uint8_t>(x * 255 / 80);
				px[2] = static_cast<uint8_t>(255 - y * 3);
			}},
		{"hard edges", 64, 32, 8.0, 96,
			[](int x, int y, uint8_t* px) { px[0] = px[1] = px[2] = ((x / 12 + y / 10) & 1) ? 240 : 16; }},
	};
	for (const Case& c : cases)
	{
		IpuEncPicture p = IpuEncMake(c.width, c.height, c.pixel);
		IpuEncPicture d = Decode(IpuEncEncode(p), p.width, p.height);
		const IpuEncError e = IpuEncCompare(p, d);
		EXPECT_LE(e.mean, c.mean) << c.name;
		EXPECT_LE(e.max, c.max) << c.name;
		// No colour drifts as a whole.
		for (int ch = 0; ch < 3; ch++)
			EXPECT_LE(std::abs(e.bias[ch]), 2.5) << c.name << " channel " << ch;
	}
}

TEST_F(EyeToyIpuEncoderTest, EdgeMacroblocksRepeatTheLastColumnAndRow)
{
	// The sizes pad to 32 x 32, 48 x 16, 16 x 16 and 32 x 48, so the right edge, the bottom edge
	// and a single pixel are covered.
	for (const auto& [w, h] : {std::pair{23, 17}, std::pair{40, 9}, std::pair{1, 1}, std::pair{17, 33}})
	{
		IpuEncPicture p = IpuEncMake(w, h, [](int x, int y, uint8_t* px) {
			// The largest x is 39 and the largest y is 32, so the values reach 40 + 195 = 235 and
			// 200 - 128 = 72 without wrapping.
			px[0] = static_cast<uint8_t>(40 + x * 5);
			px[1] = static_cast<uint8_t>(200 - y * 4);
			px[2] = 90;
		});
		IpuEncPicture d = Decode(IpuEncEncode(p), w, h);
		const IpuEncError e = IpuEncCompare(p, d);
		EXPECT_LE(e.mean, 3.0) << w << "x" << h;
		EXPECT_LE(e.max, 12) << w << "x" << h;
		for (int ch = 0; ch < 3; ch++)
			EXPECT_LE(std::abs(e.bias[ch]), 2.5) << w << "x" << h << " channel " << ch;
		// The padding continues the picture's last column and row.
		for (int y = 0; y < d.height; y++)
		{
			for (int x = 0; x < d.width; x++)
			{
				// Clamped to the last column and row: in the 23 wide picture, x = 30 is compared
				// with column 22.
				const uint8_t* expected = p.At(std::min(x, w - 1), std::min(y, h - 1));
				for (int c = 0; c < 3; c++)
					ASSERT_LE(std::abs(d.At(x, y)[c] - expected[c]), 12) << w << "x" << h << " at " << x << "," << y;
			}
		}
	}
}

TEST(EyeToyIpuEncoder, MirrorFlipAndByteOrderReadThePictureRearranged)
{
	// An odd size that is no multiple of 16. The mirrored and flipped streams match only if the
	// encoder turns the picture itself and pads afterwards.
	IpuEncPicture p = IpuEncMake(37, 21, [](int x, int y, uint8_t* px) {
		px[0] = static_cast<uint8_t>(x * 7 + y);
		px[1] = static_cast<uint8_t>(y * 11);
		px[2] = static_cast<uint8_t>((x * y) & 0xFF);
	});
	IpuEncPicture mirrored = IpuEncMake(37, 21, [&](int x, int y, uint8_t* px) { std::copy_n(p.At(36 - x, y), 3, px); });
	IpuEncPicture flipped = IpuEncMake(37, 21, [&](int x, int y, uint8_t* px) { std::copy_n(p.At(x, 20 - y), 3, px); });
	IpuEncPicture both = IpuEncMake(37, 21, [&](int x, int y, uint8_t* px) { std::copy_n(p.At(36 - x, 20 - y), 3, px); });
	IpuEncPicture bgr = IpuEncMake(37, 21, [&](int x, int y, uint8_t* px) {
		const uint8_t* s = p.At(x, y);
		px[0] = s[2];
		px[1] = s[1];
		px[2] = s[0];
	});

	const std::vector<uint8_t> plain = IpuEncEncode(p);
	// The picture must not be its own mirror image, or the mirror check below would also pass with
	// mirroring ignored.
	EXPECT_NE(IpuEncEncode(mirrored), plain);
	EXPECT_EQ(IpuEncEncode(p, usb_eyetoy::IpuPixelLayout::RGB, true, false), IpuEncEncode(mirrored));
	EXPECT_EQ(IpuEncEncode(p, usb_eyetoy::IpuPixelLayout::RGB, false, true), IpuEncEncode(flipped));
	EXPECT_EQ(IpuEncEncode(p, usb_eyetoy::IpuPixelLayout::RGB, true, true), IpuEncEncode(both));
	// Red and blue are swapped in the bytes and swapped back by the layout, so the stream is that
	// of the plain picture.
	EXPECT_EQ(IpuEncEncode(bgr, usb_eyetoy::IpuPixelLayout::BGR), plain);
}

TEST(EyeToyIpuEncoder, AStreamLargerThanTheBufferIsRefusedWithoutWritingPastIt)
{
	// Noise makes the stream larger than the picture's bytes.
	IpuEncPicture p = IpuEncMake(16, 16, [](int x, int y, uint8_t* px) {
		// Unsigned arithmetic, so the products wrap in a defined way and the noise is the same on
		// every run.
		const uint32_t v = static_cast<uint32_t>(x * 2654435761u ^ y * 40503u);
		px[0] = static_cast<uint8_t>(v);
		px[1] = static_cast<uint8_t>(v >> 8);
		px[2] = static_cast<uint8_t>(v >> 16);
	});
	std::vector<uint8_t> big(4096);
	size_t full = 0;
	ASSERT_TRUE(usb_eyetoy::EncodeIpuStream(big.data(), big.size(), p.rgb.data(), 16, 16, usb_eyetoy::IpuPixelLayout::RGB, false, false, &full));
	// Keeps the fixed sizes 20 and 40 below the stream's length, so each capacity in the loop is
	// too small.
	ASSERT_GT(full, 40u);

	// The last size is one byte short, the closest miss.
	for (const size_t capacity : {size_t{20}, size_t{40}, full - 1})
	{
		// 64 marked bytes follow the capacity given to the encoder, so a write past it shows up as
		// a changed byte.
		std::vector<uint8_t> out(capacity + 64, 0xAA);
		// Starts at a value other than 0, so the check below proves that the encoder resets it on
		// failure.
		size_t written = 123;
		EXPECT_FALSE(usb_eyetoy::EncodeIpuStream(out.data(), capacity, p.rgb.data(), 16, 16, usb_eyetoy::IpuPixelLayout::RGB, false, false, &written))
			<< capacity;
		EXPECT_EQ(written, 0u);
		EXPECT_TRUE(std::all_of(out.begin() + capacity, out.end(), [](uint8_t b) { return b == 0xAA; })) << capacity;
	}
	// A buffer of exactly the stream's length is enough, the other side of the full - 1 case.
	std::vector<uint8_t> exact(full);
	size_t written = 0;
	EXPECT_TRUE(usb_eyetoy::EncodeIpuStream(exact.data(), full, p.rgb.data(), 16, 16, usb_eyetoy::IpuPixelLayout::RGB, false, false, &written));
	EXPECT_EQ(written, full);
}
