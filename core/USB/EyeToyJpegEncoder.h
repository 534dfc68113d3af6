// The camera's JPEG frame encoder: baseline JPEG with 2 x 1 luminance sampling through libjpeg.
#pragma once

#include <cstdint>
#include <vector>

namespace usb_eyetoy
{
	// Encodes width x height R, G, B pixels at the given quality (1-100). `out` is written from its
	// start, grown as needed and cut to the encoded size; false (logged) when libjpeg refused.
	bool EncodeJpeg(std::vector<uint8_t>* out, const uint8_t* pixels, int width, int height, int quality);
} // namespace usb_eyetoy
