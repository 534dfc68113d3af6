// A small PNG reader for tests, written apart from the program's PNG writer and from libpng: it
// checks the signature and every chunk's CRC, inflates the image data with zlib and undoes the
// row filters. 8-bit RGB and RGBA images without interlacing only; anything else is refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TestPngImage
{
	uint32_t width = 0;
	uint32_t height = 0;
	std::vector<uint32_t> pixels; // RGBA, red in the low byte
};

// False with `error` set when the file is not such a PNG image. Compiled optimised in the test support
// library: the frame tests read thousands of frames.
bool TestReadPng(const std::string& path, TestPngImage* image, std::string* error);
