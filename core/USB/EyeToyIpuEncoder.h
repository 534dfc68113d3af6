// The camera's MPEG frame encoder: a picture becomes an "ipum" stream of intra-coded MPEG
// macroblocks that the console decodes with its IPU (IDEC). No state is kept between frames.
#pragma once

#include <cstddef>
#include <cstdint>

namespace usb_eyetoy
{
	// Byte order of the encoder's input pixels.
	enum class IpuPixelLayout : int32_t
	{
		RGB = 1,
		BGR = 2,
	};

	// The 16-byte header, the zero byte and the closing start code of an empty picture.
	inline constexpr size_t IPU_STREAM_MIN_SIZE = 21;

	// Encodes width x height packed 8-bit pixels (rows in memory order) into `out`. `mirror` reads
	// each row right to left, `flip` reads the rows bottom to top. Returns false, with *written
	// set to 0, when the stream does not fit in `capacity` bytes; nothing past them is written.
	bool EncodeIpuStream(uint8_t* out, size_t capacity, const uint8_t* pixels, int width, int height,
		IpuPixelLayout layout, bool mirror, bool flip, size_t* written);
} // namespace usb_eyetoy
