// GSPng: writes a block of pixels as one or two PNG files, for the debugging dumps (local-memory
// rectangles, textures and render targets). Besides colour images it splits a pixel into a colour
// file and an alpha file, and stores 8-, 16- and 32-bit index or depth values as grey images (the
// 32-bit case as two 16-bit files).
#pragma once

#include <cstdint>
#include <string>

class Error;

namespace GSPng
{
	// What is written from each source pixel (file suffixes in brackets):
	enum class Format : uint8_t
	{
		RGBA = 0, // 4-byte pixels as colour with alpha ["_full.png"]
		RGB = 1, // 4-byte pixels, their first three bytes as colour [".png"]
		RGBAndAlpha = 2, // as RGB, and the fourth byte as grey ["_alpha.png"]
		Alpha = 3, // 4-byte pixels, their first byte as grey ["_alpha.png"]
		Index8 = 4, // 1-byte pixels as 8-bit grey ["_R8I.png"]
		Index16 = 5, // 2-byte little-endian pixels as 16-bit grey ["_R16I.png"]
		Index32Split = 6, // 4-byte pixels: low half ["_R32I_lsb.png"] and high half ["_R32I_msb.png"] as 16-bit grey
	};

	// Writes the files of `format`. Their names are `path` without its last four characters (its
	// extension, whatever it is) followed by the suffixes. `pitch` is the byte distance between
	// source rows; a compression level of 10 or more is written as 1; with `rb_swapped` the colour
	// files take the source bytes as B, G, R. Each file is written under a temporary name and renamed
	// into place. True when every file of the format was written; a failed first file means no second.
	// A file that could not be written is named in `error` with the system's reason.
	bool Save(Format format, const std::string& path, const uint8_t* pixels, int width, int height, int pitch,
		int compression, bool rb_swapped = false, Error* error = nullptr);
} // namespace GSPng
