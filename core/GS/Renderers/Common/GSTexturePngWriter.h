// GSTexturePngWriter: writes the pixels of a read-back texture as PNG files through libpng.
#pragma once

#include <cstdint>
#include <string>

namespace GSTexturePngWriter
{
	// What is written from each source pixel.
	enum class Format : uint8_t
	{
		RGB, // 4-byte pixels: "<base>.png" with red, green and blue
		RGBAndAlpha, // 4-byte pixels: "<base>.png" as RGB and "<base>_alpha.png" with the alpha byte
		Index8, // 1-byte pixels: "<base>_R8I.png", 8-bit grey
	};

	// The base name is the path without its last four characters (its extension). A compression level
	// above 9 is written as 1. Each file is written under a temporary name and renamed into place.
	// True when every file of the format was written.
	bool Save(Format format, const std::string& path, const uint8_t* pixels, uint32_t width, uint32_t height,
		uint32_t pitch, int compression_level);
} // namespace GSTexturePngWriter
