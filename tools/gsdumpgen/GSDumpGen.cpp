// gsdumpgen: writes a synthetic GS dump.
//
//   gsdumpgen [-frames N] [-size BYTES[K|M|G]] [-strip N] [-serial TEXT] [-texture PNG] [-scene NAME] [-live] [-vu1] OUTPUT
//
// -live writes the frames as a live stream (handshake and live packets) instead of a dump; -vu1
// also draws the sample VU1 program's triangles over every frame (in a live stream as VIF1 data
// that runs the program, in a dump as the packet it builds, on PATH1).
// -scene draws one feature scene instead of the default frames (-scenes lists their names), or several
// in turn, one per frame.
// The ending of OUTPUT (".gs", ".gs.xz" or ".gs.zst") picks the container. With -size, whole
// frames are recorded until the uncompressed dump holds at least that many bytes.
#include "tools/gsdumpgen/LiveStream.h"
#include "tools/gsdumpgen/SyntheticDump.h"

#include "common/Error.h"

#include <charconv>
#include <cstdio>
#include <string_view>

namespace
{
	void PrintUsage()
	{
		std::fprintf(stderr,
			"Usage: gsdumpgen [-frames N] [-size BYTES[K|M|G]] [-strip N] [-indexed] [-t8h] [-serial TEXT] [-texture PNG] [-scene NAME] [-live] [-vu1] OUTPUT\n"
			"       gsdumpgen -scenes\n"
			"  OUTPUT ends in .gs, .gs.xz or .gs.zst, which picks the container.\n"
			"  -frames N   vertical syncs to record (default 60)\n"
			"  -size S     record frames until the uncompressed dump holds at least S bytes\n"
			"  -strip N    vertices of the triangle strip drawn every frame (default 48)\n"
			"  -indexed    also sprites textured in PSMT8 and PSMT4 with CLUTs and in PSMCT16\n"
			"  -t8h        as -indexed, and a sprite textured in PSMT8H\n"
			"  -serial S   the serial stored in the header\n"
			"  -texture F  the 64x64 PNG image F is the uploaded texture, unchanged in every frame\n"
			"  -scene NAME draw the named feature scene instead of the default frames\n"
			"              (\"all\" or names separated by commas: those scenes in turn, one per frame)\n"
			"  -scenes     list the scene names\n"
			"  -live       write a live stream (OUTPUT may have any name)\n"
			"  -vu1        also draw the sample VU1 program's triangles in every frame (live: as VIF1 data)\n");
	}

	bool ParseNumber(std::string_view text, uint64_t* value, bool allow_suffix)
	{
		uint64_t scale = 1;
		if (allow_suffix && !text.empty())
		{
			switch (text.back())
			{
				case 'K': case 'k': scale = 1ull << 10; break;
				case 'M': case 'm': scale = 1ull << 20; break;
				case 'G': case 'g': scale = 1ull << 30; break;
				default: break;
			}
			if (scale != 1)
				text.remove_suffix(1);
		}
		uint64_t v = 0;
		const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
		if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v > UINT64_MAX / scale)
			return false;
		*value = v * scale;
		return true;
	}
} // namespace

int main(int argc, char* argv[])
{
	SyntheticDump::Options options;
	bool live = false;
	bool vu1 = false;
	for (int i = 1; i < argc; i++)
	{
		const std::string_view arg = argv[i];
		const bool has_value = (i + 1 < argc);
		uint64_t value = 0;
		if (arg == "-frames" && has_value && ParseNumber(argv[i + 1], &value, false) && value <= UINT32_MAX)
			options.frames = static_cast<uint32_t>(value), i++;
		else if (arg == "-size" && has_value && ParseNumber(argv[i + 1], &value, true))
			options.min_size = value, i++;
		else if (arg == "-strip" && has_value && ParseNumber(argv[i + 1], &value, false) && value <= 0x7FFF)
			options.strip_vertices = static_cast<uint32_t>(value), i++;
		else if (arg == "-indexed")
			options.indexed = true;
		else if (arg == "-t8h")
			options.indexed = options.alpha_indexed = true;
		else if (arg == "-texture" && has_value)
			options.texture_png = argv[++i];
		else if (arg == "-serial" && has_value)
			options.serial = argv[++i];
		else if (arg == "-scene" && has_value)
			options.scene = argv[++i];
		else if (arg == "-live")
			live = true;
		else if (arg == "-vu1")
			vu1 = true;
		else if (arg == "-scenes" && argc == 2)
		{
			for (const std::string& name : SyntheticDump::SceneNames())
				std::printf("%s\n", name.c_str());
			return 0;
		}
		else if (!arg.empty() && arg[0] != '-' && options.path.empty())
			options.path = arg;
		else
		{
			PrintUsage();
			return 1;
		}
	}

	if (options.path.empty())
	{
		PrintUsage();
		return 1;
	}

	Error error;
	uint64_t size = 0;
	if (live || vu1)
	{
		// The frames are made as a dump first, then rewritten.
		const std::string output = options.path;
		options.path = output + ".frames.gs";
		const bool ok = SyntheticDump::Write(options, &error, &size) &&
						LiveStream::Convert(options.path, output,
							live ? LiveStream::Output::LiveStream : LiveStream::Output::Dump, vu1, &error);
		std::remove(options.path.c_str());
		options.path = output;
		if (!ok)
		{
			std::fprintf(stderr, "gsdumpgen: %s\n", error.GetDescription().c_str());
			return 1;
		}
	}
	else if (!SyntheticDump::Write(options, &error, &size))
	{
		std::fprintf(stderr, "gsdumpgen: %s\n", error.GetDescription().c_str());
		return 1;
	}

	std::printf("gsdumpgen: wrote %s (%llu bytes uncompressed)\n", options.path.c_str(), static_cast<unsigned long long>(size));
	return 0;
}
