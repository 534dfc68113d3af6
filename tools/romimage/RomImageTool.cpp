// romimage: writes a ROM image for tests from an assembled reset program.
//
//   romimage -reset CODE.bin [-romver TEXT] [-extinfo TEXT] [-diroffset N] [-size N] [-file NAME=PATH]... OUTPUT
//
// CODE.bin holds the raw instruction words (for example objcopy -O binary of an assembled program).
#include "tools/romimage/RomImage.h"

#include "common/Error.h"
#include "common/FileSystem.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>

namespace
{
	void PrintUsage()
	{
		std::fprintf(stderr,
			"Usage: romimage -reset CODE.bin [-romver TEXT] [-extinfo TEXT] [-diroffset N] [-size N] [-file NAME=PATH]... OUTPUT\n"
			"  -reset F      raw code placed at the start of the ROM (required)\n"
			"  -romver T     the 14-character version record (default 0160EC20010704)\n"
			"  -extinfo T    the serial text of an EXTINFO file (none by default)\n"
			"  -diroffset N  where the ROM directory starts, a multiple of 16 (default 0x2700)\n"
			"  -size N       the image's length in bytes, 0 for the content's own (default 0x400000)\n"
			"  -file N=P     adds the file P under the directory name N\n");
	}

	// Takes decimal, or hexadecimal after 0x: "0x2700" gives 9984. Signs, overflow and trailing
	// characters are refused, and *value is then left as it was.
	bool ParseNumber(std::string_view text, uint64_t* value)
	{
		int base = 10;
		if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
		{
			text.remove_prefix(2);
			base = 16;
		}
		uint64_t v = 0;
		const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
		// from_chars stops at the first character that is not a digit without reporting an error,
		// so "12k" is caught only by comparing the end pointer.
		if (text.empty() || ec != std::errc() || end != text.data() + text.size())
			return false;
		*value = v;
		return true;
	}

	// Prints its own message on failure, so callers only have to return the exit code.
	bool ReadFile(const std::string& path, std::vector<uint8_t>* data)
	{
		std::optional<std::vector<uint8_t>> bytes = FileSystem::ReadBinaryFile(path);
		if (!bytes.has_value())
		{
			std::fprintf(stderr, "romimage: cannot read '%s'\n", path.c_str());
			return false;
		}
		*data = std::move(bytes.value());
		return true;
	}
} // namespace

int main(int argc, char* argv[])
{
	RomImage::Options options;
	std::string reset_path, output;
	for (int i = 1; i < argc; i++)
	{
		// An option with a missing or unacceptable value matches no branch. Its leading dash also
		// keeps it from being taken as the output, so it ends at the usage text, as does a second
		// output name.
		const std::string_view arg = argv[i];
		const bool has_value = i + 1 < argc;
		uint64_t number = 0;
		if (arg == "-reset" && has_value)
			reset_path = argv[++i];
		else if (arg == "-romver" && has_value)
			options.romver = argv[++i];
		else if (arg == "-extinfo" && has_value)
			options.extinfo = argv[++i];
		else if (arg == "-diroffset" && has_value && ParseNumber(argv[i + 1], &number) && number <= UINT32_MAX)
		{
			options.directory_offset = static_cast<uint32_t>(number);
			// The condition only peeked at the value, so it is skipped here, once accepted.
			i++;
		}
		else if (arg == "-size" && has_value && ParseNumber(argv[i + 1], &number) && number <= (1ull << 32))
		{
			options.image_size = number;
			i++;
		}
		else if (arg == "-file" && has_value)
		{
			const std::string spec = argv[++i];
			// Split at the first equals sign, so the path may contain more of them: "A=b=c" reads
			// b=c into file A. An empty name passes here and is refused by RomImage::Build.
			const size_t equals = spec.find('=');
			if (equals == std::string::npos)
			{
				PrintUsage();
				return 1;
			}
			RomImage::File file{spec.substr(0, equals), {}};
			if (!ReadFile(spec.substr(equals + 1), &file.data))
				return 1;
			// The order of the -file arguments becomes the order in the directory.
			options.files.push_back(std::move(file));
		}
		else if (!arg.empty() && arg[0] != '-' && output.empty())
			output = argv[i];
		else
		{
			PrintUsage();
			return 1;
		}
	}
	// Tested after the loop because the arguments may come in any order.
	if (reset_path.empty() || output.empty())
	{
		PrintUsage();
		return 1;
	}
	if (!ReadFile(reset_path, &options.reset_code))
		return 1;

	Error error;
	// The length of the version record, the directory's alignment and the fit into the image are
	// checked in here, not while parsing.
	if (!RomImage::Write(output, options, &error))
	{
		std::fprintf(stderr, "romimage: %s\n", error.GetDescription().c_str());
		return 1;
	}
	return 0;
}
