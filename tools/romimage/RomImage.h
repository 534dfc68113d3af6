// Builds ROM images of our own for tests: the reset code at offset 0 with the ROM directory inside it,
// then the directory's files (the directory itself, EXTINFO, ROMVER and any others) back to back, each
// aligned to 16 bytes. No firmware goes in: the reset code is a program the caller assembled.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Error;

namespace RomImage
{
	struct File
	{
		std::string name; // at most 9 characters
		std::vector<uint8_t> data;
	};

	struct Options
	{
		// The code the CPU runs from the start of the ROM; it must end before the directory.
		std::vector<uint8_t> reset_code;
		// Where the directory starts (a multiple of 16); the RESET file covers everything before it.
		uint32_t directory_offset = 0x2700;
		// The 14 characters of the version record (major, minor, region, kind, year, month, day).
		std::string romver = "0160EC20010704";
		// The serial text stored in EXTINFO (at most 15 characters); empty: no EXTINFO file.
		std::string extinfo;
		// Further files, after ROMVER.
		std::vector<File> files;
		// The image's length: the content is padded with zeros to it (content that does not fit is
		// refused); 0 keeps the content's own length.
		uint64_t image_size = 0x400000;
	};

	// The image bytes; false with a reason when the options cannot form an image.
	bool Build(const Options& options, std::vector<uint8_t>* image, Error* error);

	// Builds the image and writes it to path (through a temporary name).
	bool Write(const std::string& path, const Options& options, Error* error);
} // namespace RomImage
