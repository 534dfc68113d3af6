// The ROM image builder.

#include "tools/romimage/RomImage.h"

#include "common/Error.h"
#include "common/FileSystem.h"

#include <algorithm>
#include <cstring>

namespace
{
	constexpr size_t ENTRY_SIZE = 16;
	constexpr size_t NAME_SIZE = 10;

	size_t Align16(size_t n)
	{
		return (n + 15) & ~size_t{15};
	}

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
		std::memcpy(extinfo.data.data() + 16, options.extinfo.data(), options.extinfo.size());
		files.push_back(std::move(extinfo));
	}
	files.push_back({"ROMVER", std::vector<uint8_t>(options.romver.begin(), options.romver.end())});
	files.insert(files.end(), options.files.begin(), options.files.end());
	for (const File& file : files)
	{
		if (file.name.empty() || file.name.size() >= NAME_SIZE)
		{
			Error::SetString(error, "A file name has 1 to 9 characters.");
			return false;
		}
	}

	// RESET, ROMDIR, the files and the terminating entry.
	const uint32_t directory_size = static_cast<uint32_t>((files.size() + 3) * ENTRY_SIZE);
	std::vector<uint8_t> dir;
	PutEntry(dir, "RESET", options.directory_offset);
	PutEntry(dir, "ROMDIR", directory_size);
	for (const File& file : files)
		PutEntry(dir, file.name, static_cast<uint32_t>(file.data.size()));
	dir.resize(directory_size, 0);

	std::vector<uint8_t> out(options.directory_offset, 0);
	std::copy(options.reset_code.begin(), options.reset_code.end(), out.begin());
	out.insert(out.end(), dir.begin(), dir.end());
	out.resize(Align16(out.size()), 0);
	for (const File& file : files)
	{
		out.insert(out.end(), file.data.begin(), file.data.end());
		out.resize(Align16(out.size()), 0);
	}
	if (options.image_size != 0)
		out.resize(options.image_size, 0);
	*image = std::move(out);
	return true;
}

bool RomImage::Write(const std::string& path, const Options& options, Error* error)
{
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
