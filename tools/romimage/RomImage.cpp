// The ROM image builder.

#include "tools/romimage/RomImage.h"

#include "common/Error.h"
#include "common/FileSystem.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace
{
	// An entry keeps the name in bytes 0 to 8, a zero in byte 9, zeros in bytes 10 and 11, and the
	// 32-bit size in bytes 12 to 15.
	constexpr size_t ENTRY_SIZE = 16;
	constexpr size_t NAME_SIZE = 10;

	uint64_t Align16(uint64_t n)
	{
		// Adding 15 and clearing the low four bits rounds up: 33 becomes 48, while 32 stays 32.
		return (n + 15) & ~uint64_t{15};
	}

	// No offset is stored, so a file's place follows only from the order and the rounded sizes of
	// the entries before it. Build must therefore append the entries in the order in which it lays
	// out the data.
	void PutEntry(std::vector<uint8_t>& dir, const std::string& name, uint32_t size)
	{
		uint8_t entry[ENTRY_SIZE] = {};
		std::memcpy(entry, name.data(), std::min(name.size(), NAME_SIZE - 1));
		std::memcpy(entry + 12, &size, sizeof(size));
		dir.insert(dir.end(), entry, entry + ENTRY_SIZE);
	}
} // namespace

bool RomImage::Build(const Options& options, std::vector<uint8_t>* image, Error* error)
{
	if (options.directory_offset % 16 != 0 || options.directory_offset < options.reset_code.size())
	{
		Error::SetString(error, "The reset code must end before the directory, which starts on a 16-byte boundary.");
		return false;
	}
	if (options.romver.size() != 14)
	{
		Error::SetString(error, "The version record has 14 characters.");
		return false;
	}
	if (options.extinfo.size() > 15)
	{
		Error::SetString(error, "The EXTINFO text has at most 15 characters.");
		return false;
	}

	std::vector<File> files;
	if (!options.extinfo.empty())
	{
		// The serial text lies at bytes 16-30 of the EXTINFO file.
		File extinfo{"EXTINFO", std::vector<uint8_t>(32, 0)};
		// The limit of 15 characters leaves byte 31 zero, so the text stays terminated.
		std::memcpy(extinfo.data.data() + 16, options.extinfo.data(), options.extinfo.size());
		files.push_back(std::move(extinfo));
	}
	files.push_back({"ROMVER", std::vector<uint8_t>(options.romver.begin(), options.romver.end())});
	files.insert(files.end(), options.files.begin(), options.files.end());
	// Checked here because PutEntry would silently cut a longer name to 9 characters.
	for (const File& file : files)
	{
		if (file.name.empty() || file.name.size() >= NAME_SIZE)
		{
			Error::SetString(error, "A file name has 1 to 9 characters.");
			return false;
		}
	}

	// RESET, ROMDIR, the files and the terminating entry. Everything must lie inside the image (or
	// the 32-bit ROM addresses, which also bound the directory's 32-bit sizes): the directory and
	// files are never cut.
	const uint64_t directory_size64 = (static_cast<uint64_t>(files.size()) + 3) * ENTRY_SIZE;
	// With one file the directory takes (1 + 3) * 16 = 64 bytes, so at offset 0x2700 it ends at
	// 0x2740, where the first file starts.
	const uint64_t directory_end = static_cast<uint64_t>(options.directory_offset) + directory_size64;
	const uint64_t limit = (options.image_size != 0) ? options.image_size : (uint64_t{1} << 32);
	const char* const limit_what = (options.image_size != 0) ? "the image" : "the 4 GiB address space";
	const auto past_end = [&](const std::string& what, uint64_t start, uint64_t end) {
		Error::SetString(error, what + " (bytes " + std::to_string(start) + " to " + std::to_string(end) +
									") does not fit " + limit_what + " of " + std::to_string(limit) + " bytes.");
		return false;
	};
	if (directory_end > limit)
		return past_end("The directory", options.directory_offset, directory_end);
	uint64_t content_end = Align16(directory_end);
	for (const File& file : files)
	{
		const uint64_t start = content_end;
		// The next start is rounded up, but the check below uses the unpadded end. A 14-byte file
		// at 0x2740 thus fits an image of 0x274E bytes, and the final resize drops its two padding
		// bytes.
		content_end = Align16(start + file.data.size());
		if (start + file.data.size() > limit)
			return past_end("The file '" + file.name + "'", start, start + file.data.size());
	}
	const uint32_t directory_size = static_cast<uint32_t>(directory_size64);
	std::vector<uint8_t> dir;
	// RESET's size is the directory offset, not the code's length, so that the sizes add up to
	// where ROMDIR starts.
	PutEntry(dir, "RESET", options.directory_offset);
	PutEntry(dir, "ROMDIR", directory_size);
	for (const File& file : files)
		PutEntry(dir, file.name, static_cast<uint32_t>(file.data.size()));
	// The entries fill all but the last 16 bytes; the zeros added here are the terminating entry.
	dir.resize(directory_size, 0);

	std::vector<uint8_t> out(options.directory_offset, 0);
	std::copy(options.reset_code.begin(), options.reset_code.end(), out.begin());
	out.insert(out.end(), dir.begin(), dir.end());
	out.resize(Align16(out.size()), 0);
	for (const File& file : files)
	{
		out.insert(out.end(), file.data.begin(), file.data.end());
		// The same rounding as in the size check, so each file lands at the start computed there.
		out.resize(Align16(out.size()), 0);
	}
	// Only padding: the checks above keep the content inside the image.
	if (options.image_size != 0)
		out.resize(options.image_size, 0);
	*image = std::move(out);
	return true;
}

bool RomImage::Write(const std::string& path, const Options& options, Error* error)
{
	// Built fully in memory first, so refused options never reach the write to path.
	std::vector<uint8_t> image;
	if (!Build(options, &image, error))
		return false;
	if (!FileSystem::WriteBinaryFile(path, image.data(), image.size()))
	{
		Error::SetString(error, "Could not write '" + path + "'.");
		return false;
	}
	return true;
}
