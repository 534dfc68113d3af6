// The gsrunner command line.

#include "runner/CommandLine.h"
#include "runner/RunnerGamepad.h"
#include "runner/RunnerState.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/HostSys.h"
#include "common/INISettingsInterface.h"
#include "common/MemorySettingsInterface.h"
#include "common/Path.h"
#include "common/StringUtil.h"
#include "core/Config.h"
#include "core/EmuFolders.h"
#include "core/LiveRing.h"
#include "core/VM/GSDumpReplayer.h"
#include "core/LogSink.h"
#include "core/VM/VMManager.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <type_traits>
#include <unistd.h>

namespace
{
	// Turns the arguments and environment variables into plain option data first, and acts on that
	// data in a second phase. CommandLine::Parse only checks the text and queues settings in
	// argument order; CommandLine::Apply later creates folders, opens the live source, writes the
	// queue into the settings layer and fills the runner state and boot parameters.
	// ParseCommandLineArgs and ApplyCommandLineArgs wrap the two phases, print their errors and
	// must be called in that order. Because the settings are replayed in order, the later of two
	// options that set the same key wins, and this includes keys that come from an "-ini" file.
	constexpr const char* GS_SECTION = "DovOvad/GS";
	constexpr const char* WEB_ADDRESS = "https://gsrunner.invalid/";

	// Old live boot dumps are deleted once they are this old.
	constexpr int64_t LIVE_BOOT_DUMP_MAX_AGE_SECONDS = 3600;

	// Pairs a piece of text looked for in an option's value with the boolean setting it turns on.
	struct NamedKey
	{
		const char* token;
		const char* key;
	};

	// "-dump" letters; each is searched anywhere in the value.
	constexpr NamedKey DUMP_TOKENS[] = {
		{"rt", "SaveRT"},
		{"f", "SaveFrame"},
		{"tex", "SaveTexture"},
		{"z", "SaveDepth"},
		{"a", "SaveAlpha"},
		{"i", "SaveInfo"},
		{"tr", "SaveTransferImages"},
		{"ds", "SaveDrawStats"},
		{"fs", "SaveFrameStats"},
		{"hw", "SaveHWConfig"},
	};

	// Like NamedKey, but with the type of the setting, since some of these keys hold a level and
	// not a switch.
	struct RenderHackToken
	{
		const char* token;
		const char* key;
		bool is_int; // written as the integer 1, else as true
	};

	// The tokens are found by substring search, so the separator is free: "af,dds" and "af dds"
	// both set the auto flush level to 1 and disable depth support. A new token must not occur
	// inside another one, or the longer one would set both keys.
	constexpr RenderHackToken RENDER_HACK_TOKENS[] = {
		{"af", "UserHacks_AutoFlushLevel", true},
		{"cpufb", "UserHacks_CPU_FB_Conversion", false},
		{"dds", "UserHacks_DisableDepthSupport", false},
		{"dpi", "UserHacks_DisablePartialInvalidation", false},
		{"dsf", "UserHacks_Disable_Safe_Features", false},
		{"tinrt", "UserHacks_TextureInsideRt", true},
		{"plf", "preload_frame_with_gs_data", false},
	};

	// Keeps names that cannot be used here in the table as well, so that "-renderer dx11" is
	// answered with "not available" and not with "Unknown renderer".
	struct RendererName
	{
		const char* name;
		GSRendererType type;
		bool available; // false: the name is known, but its back end is not built on this platform
	};

	constexpr RendererName RENDERER_NAMES[] = {
		{"Auto", GSRendererType::Auto, true},
		{"dx11", GSRendererType::DX11, false},
		{"dx12", GSRendererType::DX12, false},
		{"gl", GSRendererType::OGL, true},
		{"vulkan", GSRendererType::VK, true},
		{"sw", GSRendererType::SW, true},
	};

	// Only queues the setting; nothing reaches a settings layer until Apply walks the list. The
	// type held by the variant decides which setter ApplySetting calls, so the value has to be
	// passed in the type the key is read as.
	void AddSetting(CommandLineOptions* options, const char* section, std::string key,
		std::variant<bool, int32_t, float, std::string> value)
	{
		options->settings.push_back(CommandLineSetting{section, std::move(key), std::move(value)});
	}

	// A whole argument as a decimal integer (surrounding white space allowed, nothing else).
	std::optional<int32_t> ParseWholeInt(std::string_view text)
	{
		text = StringUtil::StripWhitespace(text);
		// The unparsed tail has to be empty, so " 12 " gives 12 while "12x" and "1 2" give no
		// value.
		std::string_view rest;
		const std::optional<int32_t> value = StringUtil::FromChars<int32_t>(text, 10, &rest);
		if (!value.has_value() || !rest.empty())
			return std::nullopt;
		return value;
	}

	// "N[,L,B]": start, count and step, empty fields dropped; the step is at least 1.
	bool ParseRange(std::string_view value, int32_t* start, int32_t* count, int32_t* step)
	{
		// Empty fields are dropped before they are numbered, so a gap does not keep its place:
		// "5,,2" becomes the fields 5 and 2, which means start 5, count 2, step 1. An empty value
		// leaves all three defaults.
		const std::vector<std::string_view> fields = StringUtil::SplitString(value, ',', true);
		int32_t result[3] = {0, -1, 1};
		// Fields after the third are ignored without being parsed. The outputs are written only
		// after the loop, so a bad field leaves the caller's variables untouched.
		for (size_t i = 0; i < fields.size() && i < 3; i++)
		{
			const std::optional<int32_t> number = ParseWholeInt(fields[i]);
			if (!number.has_value())
				return false;
			result[i] = *number;
		}
		*start = result[0];
		*count = result[1];
		*step = std::max(result[2], 1);
		return true;
	}

	// Shared by "-dumprange" and "-dumprangef", which differ only in their keys. All three keys
	// are queued even when the value names just the start, so "-dumprange 10" also queues a count
	// of -1 and a step of 1, replacing what an earlier option or file set.
	bool ParseRangeOption(CommandLineOptions* options, std::string_view value, const char* start_key,
		const char* count_key, const char* step_key, Error* error)
	{
		int32_t start, count, step;
		if (!ParseRange(value, &start, &count, &step))
		{
			Error::SetStringFmt(error, "Invalid dump range '{}'", value);
			return false;
		}
		AddSetting(options, GS_SECTION, start_key, start);
		AddSetting(options, GS_SECTION, count_key, count);
		AddSetting(options, GS_SECTION, step_key, step);
		return true;
	}

	// Copies the keys of the file's GS section into the queue at the point where "-ini" stands.
	// Options after it override the file, and the file overrides options before it. Other sections
	// are not taken over.
	bool LoadIniOptions(CommandLineOptions* options, std::string_view value, Error* error)
	{
		const std::string path(StringUtil::StripWhitespace(value));
		if (!FileSystem::FileExists(path))
		{
			Error::SetStringFmt(error, "INI file {} does not exit.", path);
			return false;
		}

		INISettingsInterface ini(path);
		Error load_error;
		if (!ini.Load(&load_error))
		{
			Error::SetStringFmt(error, "Unable to load INI settings from {}: {}", path, load_error.GetDescription());
			return false;
		}

		// An empty file, or one that is no settings file (binary data), sets nothing: say so rather
		// than play as if it had been taken.
		auto entries = ini.GetKeyValueList(GS_SECTION);
		if (entries.empty())
			Console::WarningFmt("The settings file '{}' has no key in a [{}] section: it changes nothing.", path, GS_SECTION);
		// The values are queued as text and written back as text, so no type has to be known for a
		// key here.
		for (auto& [key, key_value] : entries)
			AddSetting(options, GS_SECTION, std::move(key), std::move(key_value));

		// Set only after a successful load. With several "-ini" options the settings of all files
		// are queued, but only the last path is kept.
		options->ini_path = path;
		return true;
	}

	// Writes one queued setting with the setter that matches the type in the variant.
	void ApplySetting(SettingsInterface& si, const CommandLineSetting& setting)
	{
		std::visit(
			[&si, &setting](const auto& value) {
				using T = std::decay_t<decltype(value)>;
				// The branches are chosen at compile time for each type in the variant. The last
				// one takes std::string, and a further type added to the variant would land there
				// too unless it gets its own branch.
				if constexpr (std::is_same_v<T, bool>)
					si.SetBoolValue(setting.section, setting.key.c_str(), value);
				else if constexpr (std::is_same_v<T, int32_t>)
					si.SetIntValue(setting.section, setting.key.c_str(), value);
				else if constexpr (std::is_same_v<T, float>)
					si.SetFloatValue(setting.section, setting.key.c_str(), value);
				else
					si.SetStringValue(setting.section, setting.key.c_str(), value.c_str());
			},
			setting.value);
	}

	// Deletes live boot dumps of earlier runs that are more than an hour old; errors are ignored.
	void DeleteOldLiveBootDumps()
	{
		// The pattern has to keep matching the name PerformLiveBoot builds, or old dumps would
		// pile up in the data root.
		std::vector<FindFileEntry> files;
		FileSystem::FindFiles(EmuFolders::DataRoot, "tessaloom_live*.gs", FILESYSTEM_FIND_FILES, &files);
		const int64_t now = static_cast<int64_t>(std::time(nullptr));
		for (const FindFileEntry& file : files)
		{
			// A time of 0 is not taken as an age, so such a file is kept. With now at 10000, a
			// file from 6399 is deleted and one from 6400 stays. The age limit spares the recent
			// dumps of other runs that may still be using them.
			if (file.modification_time != 0 && file.modification_time < now - LIVE_BOOT_DUMP_MAX_AGE_SECONDS)
				FileSystem::DeleteFile(file.file_name);
		}
	}

	// Opens the live source and writes the dump that stands in for a dump file.
	bool PerformLiveBoot(std::string* file_name, Error* error)
	{
		// Errors are collected here first so that the text handed to the caller can carry the
		// "Live mode:" prefix.
		Error live_error;
		if (!GSDumpReplayer::OpenLiveSource(&live_error))
		{
			Error::SetStringFmt(error, "Live mode: {}", live_error.GetDescription());
			return false;
		}

		// Runs only once the live source is open, so a failed attempt to go live deletes nothing.
		DeleteOldLiveBootDumps();

		// The process id keeps runs that share a data root from writing to the same file. The name
		// ends in ".gs" like a dump given by the user, and GetDumpTitle later takes the frame dump
		// title from it.
		std::string path = Path::Combine(EmuFolders::DataRoot, fmt::format("tessaloom_live_{}.gs", static_cast<long>(getpid())));
		if (!GSDumpReplayer::WriteLiveBootDump(path, &live_error))
		{
			Error::SetStringFmt(error, "Live mode: {}", live_error.GetDescription());
			return false;
		}

		*file_name = std::move(path);
		return true;
	}

	// A variable's text; null when it is unset or empty.
	const char* ReplayerVariableText(const char* name)
	{
		// Treats a variable set to nothing like one that is not set, which lets callers test a
		// single pointer. "0" is text and is returned.
		const char* value = HostSys::GetEnvironmentValue(name);
		return (value && value[0] != '\0') ? value : nullptr;
	}

	// A switch variable is on when its text begins with "1".
	bool IsReplayerSwitchOn(const char* name)
	{
		const char* value = ReplayerVariableText(name);
		// "1" and "10" switch it on; "0", "true" and an unset variable do not.
		return value && value[0] == '1';
	}

	// The file name without its dump extensions (".gs", ".gs.xz", ".gs.zst").
	std::string GetDumpTitle(std::string_view file_name)
	{
		// Strips one extension, then a second one if ".gs" is what remains: "game.gs.xz" becomes
		// "game.gs" and then "game", while "game.gs" is done after the first step. The comparison
		// ignores case, so "GAME.GS.ZST" gives "GAME".
		std::string_view title = Path::GetFileTitle(file_name);
		if (title.size() >= 3 && StringUtil::EqualNoCase(title.substr(title.size() - 3), ".gs"))
			title = Path::GetFileTitle(title);
		return std::string(StringUtil::StripWhitespace(title));
	}
} // namespace

std::string CommandLine::GetUsageText(std::string_view program)
{
	// Only the lines with placeholders go through fmt::format. The rest is appended as plain text,
	// where braces need no escaping.
	std::string text = fmt::format("KORVU GS Runner Version {}\n{}\n\n", GSR_VERSION, WEB_ADDRESS);
	text += fmt::format("Usage: {} [parameters] [--] [filename]\n", program);
	text += "\n"
			"  -help: Displays this information and exits.\n"
			"  -version: Displays version information and exits.\n"
			"  -dumpdir <dir>: Frame dump directory (will be dumped as filename_frameN.png).\n"
			"  -dump [rt|tex|z|f|a|i|tr|ds|fs|hw]: Enabling dumping of render target, texture, z buffer, frame, "
			"alphas, and info (context, vertices, list of transfers), transfers images, draw stats, frame stats, "
			"HW config, respectively, per draw. Generates lots of data.\n"
			"  -dumprange N[,L,B]: Start dumping from draw N (base 0), stops after L draws, and only those draws that "
			"are multiples of B (intersection of -dumprange and -dumprangef used).Defaults to 0,-1,1 (all draws). "
			"Only used if -dump used.\n"
			"  -dumprangef NF[,LF,BF]: Start dumping from frame NF (base 0), stops after LF frames, and only those "
			"frames that are multiples of BF (intersection of -dumprange and -dumprangef used).\n"
			"Defaults to 0,-1,1 (all frames). Only used if -dump is used.\n"
			"  -loop <count>: Loops dump playback N times. Defaults to 1. 0 will loop infinitely.\n"
			"  -renderer <renderer>: Sets the graphics renderer. Defaults to Auto.\n"
			"  -swthreads <threads>: Sets the number of threads for the software renderer.\n"
			"  -window: Forces a window to be displayed.\n"
			"  -surfaceless: Disables showing a window.\n"
			"  -logfile <filename>: Writes emu log to filename.\n"
			"  -noshadercache: Disables the shader cache (useful for parallel runs).\n"
			"  -perf: Enable frame timing performance stats.\n"
			"  --: Signals that no more arguments will follow and the remaining\n"
			"    parameters make up the filename. Use when the filename contains\n"
			"    spaces or starts with a dash.\n"
			"\n";
	return text;
}

std::string CommandLine::GetVersionText()
{
	return fmt::format("KORVU GS Runner Version {}\n{}\n\n", GSR_VERSION, WEB_ADDRESS);
}

// Walks the arguments once, from index 1, and stops at the first error. It resets the options on
// entry, so anything the caller stored in them before the call is lost. On failure the options may
// be partly filled and should not be applied.
bool CommandLine::Parse(int argc, const char* const* argv, CommandLineOptions* options, Error* error)
{
	*options = CommandLineOptions();

	bool no_more_args = false;
	// Joins the parts of an unquoted name with single spaces: the arguments "my" and "dump.gs"
	// give "my dump.gs". The parts need not be adjacent, as options between them are taken out.
	auto add_file_name_part = [options](std::string_view part) {
		if (!options->file_name.empty())
			options->file_name += ' ';
		options->file_name += part;
	};

	for (int i = 1; i < argc; i++)
	{
		const std::string_view arg = argv[i];
		// Tested before any option name, so that after "--" even "-help" or a second "--" is part
		// of the file name.
		if (no_more_args)
		{
			add_file_name_part(arg);
			continue;
		}

		// An option with a value is only recognised when the value is there.
		const bool has_value = (i + 1 < argc);
		// An option whose value is missing matches no branch and ends as an unknown parameter: a
		// final "-loop" gives "Unknown parameter: '-loop'". Each branch guarded by this must
		// advance i exactly once, or the value would be parsed again as an argument. The next
		// argument is taken whatever it looks like, so "-loop -window" fails on the loop count
		// "-window".
		auto is_value_option = [&](std::string_view name) { return has_value && arg == name; };

		// Help and version return at once, before the file name check, so they need no dump.
		// Arguments after them are not looked at, but an error in an earlier one still wins.
		if (arg == "-help")
		{
			options->action = CommandLineOptions::Action::Help;
			return true;
		}
		else if (arg == "-version")
		{
			options->action = CommandLineOptions::Action::Version;
			return true;
		}
		else if (is_value_option("-dumpdir"))
		{
			const std::string_view dir = StringUtil::StripWhitespace(argv[++i]);
			if (dir.empty())
			{
				Error::SetString(error, "Invalid dump directory specified.");
				return false;
			}
			options->dump_dir = dir;
		}
		else if (is_value_option("-dump"))
		{
			const std::string_view value = argv[++i];
			// Queued even if no token matches, so the option alone turns per-draw dumping on.
			// Apply looks at this key to decide between per-draw dumps and per-frame PNGs.
			AddSetting(options, GS_SECTION, "DumpGSData", true);
			for (const NamedKey& token : DUMP_TOKENS)
			{
				// Short tokens also match inside longer ones: "fs" sets SaveFrameStats and,
				// through its "f", SaveFrame.
				if (value.find(token.token) != std::string_view::npos)
					AddSetting(options, GS_SECTION, token.key, true);
			}
		}
		else if (is_value_option("-dumprange"))
		{
			if (!ParseRangeOption(options, argv[++i], "SaveDrawStart", "SaveDrawCount", "SaveDrawBy", error))
				return false;
		}
		else if (is_value_option("-dumprangef"))
		{
			if (!ParseRangeOption(options, argv[++i], "SaveFrameStart", "SaveFrameCount", "SaveFrameBy", error))
				return false;
		}
		else if (is_value_option("-dumpdirhw"))
		{
			AddSetting(options, GS_SECTION, "HWDumpDirectory", std::string(argv[++i]));
		}
		else if (is_value_option("-dumpdirsw"))
		{
			AddSetting(options, GS_SECTION, "SWDumpDirectory", std::string(argv[++i]));
		}
		else if (is_value_option("-loop"))
		{
			const std::string_view value = argv[++i];
			const std::optional<int32_t> count = ParseWholeInt(value);
			// 0 is let through because it stands for endless playback; only negative counts and
			// text that is no integer are refused.
			if (!count.has_value() || *count < 0)
			{
				Error::SetStringFmt(error, "Invalid loop count '{}'", value);
				return false;
			}
			options->loop_count = *count;
			Console::WriteLn("Looping dump playback %d times.", *count);
		}
		else if (is_value_option("-renderer"))
		{
			const std::string_view name = argv[++i];
			const RendererName* found = nullptr;
			for (const RendererName& renderer : RENDERER_NAMES)
			{
				if (StringUtil::EqualNoCase(name, renderer.name))
				{
					found = &renderer;
					break;
				}
			}
			// Two checks give two messages: "foo" is not in the table at all, while "dx12" is
			// found but marked as not available. Case does not matter, so "VULKAN" works.
			if (!found)
			{
				Error::SetStringFmt(error, "Unknown renderer '{}'", name);
				return false;
			}
			if (!found->available)
			{
				Error::SetStringFmt(error, "{} is not available on this platform.",
					KorvuConfig::GSOptions::GetRendererName(found->type));
				return false;
			}
			Console::WriteLn("Using %s renderer.", KorvuConfig::GSOptions::GetRendererName(found->type));
			// Stored as the number of the enum value, not as the name typed by the user.
			AddSetting(options, GS_SECTION, "Renderer", static_cast<int32_t>(found->type));
		}
		else if (is_value_option("-swthreads"))
		{
			const std::optional<int32_t> count = ParseWholeInt(argv[++i]);
			if (!count.has_value() || *count < 0 || *count > KorvuConfig::GSOptions::MAX_EXTRA_THREADS)
			{
				Error::SetString(error, "Invalid number of software threads");
				return false;
			}
			// The key the software renderer reads its extra worker count from. The count is logged
			// when it is applied, over the machine's default.
			options->sw_threads = *count;
			AddSetting(options, GS_SECTION, "extrathreads", *count);
		}
		else if (is_value_option("-renderhacks"))
		{
			const std::string_view value = argv[++i];
			// The master key is queued along with the single hacks, and also when no token is
			// recognised.
			AddSetting(options, GS_SECTION, "UserHacks", true);
			for (const RenderHackToken& token : RENDER_HACK_TOKENS)
			{
				if (value.find(token.token) == std::string_view::npos)
					continue;
				if (token.is_int)
					AddSetting(options, GS_SECTION, token.key, int32_t{1});
				else
					AddSetting(options, GS_SECTION, token.key, true);
			}
		}
		else if (is_value_option("-ini"))
		{
			if (!LoadIniOptions(options, argv[++i], error))
				return false;
		}
		else if (is_value_option("-upscale"))
		{
			// Text after the number is ignored; no number at all counts as 0.
			const float factor = StringUtil::FromChars<float>(argv[++i]).value_or(0.0f);
			// The lower bound is written as a negated >= so that it also fails for a value that is
			// not a number, for which any ordered comparison is false. "2x" is read as 2 and then
			// checked like a plain 2.
			if (!std::isfinite(factor) || !(factor >= KorvuConfig::GSOptions::MIN_UPSCALE_MULTIPLIER) ||
				factor > KorvuConfig::GSOptions::MAX_UPSCALE_MULTIPLIER)
			{
				Error::SetString(error, "Invalid upscale multiplier");
				return false;
			}
			Console::WriteLnFmt("Setting upscale multiplier to {}", factor);
			AddSetting(options, GS_SECTION, "upscale_multiplier", factor);
		}
		else if (is_value_option("-logfile"))
		{
			const std::string_view path = argv[++i];
			// An empty value is accepted and leaves file logging as it was.
			if (!path.empty())
			{
				options->log_file = path;
				AddSetting(options, "Logging", "EnableFileLogging", true);
				AddSetting(options, "Logging", "EnableTimestamps", false);
			}
		}
		else if (arg == "-noshadercache")
		{
			Console::WriteLn("Disabling shader cache");
			AddSetting(options, GS_SECTION, "DisableShaderCache", true);
		}
		else if (arg == "-live")
		{
			options->live_mode = true;
		}
		else if (arg == "-window")
		{
			Console::WriteLn("Creating window");
			// The request has three states: shown, surfaceless, or not set. The last of "-window",
			// "-fullscreen" and "-surfaceless" decides it, and Apply fills in a default for a live
			// boot only while it is not set.
			options->window_request = true;
		}
		else if (is_value_option("-livering"))
		{
			// The name becomes part of shared object names.
			const std::string_view name = argv[++i];
			if (!LiveRingNames::IsValidSuffix(name))
			{
				Error::SetStringFmt(error, "Invalid live ring name '{}': only letters, digits, '_' and '-' are allowed.", name);
				return false;
			}
			options->live_ring_name = name;
		}
		else if (arg == "-fullscreen")
		{
			options->window_request = true;
			options->start_fullscreen = true;
		}
		else if (arg == "-surfaceless")
		{
			Console::WriteLn("Running surfaceless");
			options->window_request = false;
		}
		else if (arg == "-perf")
		{
			Console::WriteLn("Enable performance stats");
			options->performance_stats = true;
		}
		else if (arg == "-debugdevice")
		{
			Console::WriteLn("Enable debug device");
			AddSetting(options, GS_SECTION, "UseDebugDevice", true);
		}
		else if (arg == "--")
		{
			// The "--" itself is dropped; from the next argument on everything is file name.
			no_more_args = true;
		}
		else if (arg.empty() || arg.front() != '-')
		{
			// A bare argument is a piece of the file name wherever it stands. The empty test comes
			// first because front() must not be called on an empty view.
			add_file_name_part(arg);
		}
		else
		{
			Error::SetStringFmt(error, "Unknown parameter: '{}'", arg);
			return false;
		}
	}

	// In live mode without a file the live boot supplies one when the options are applied.
	if (options->file_name.empty())
	{
		// The name check below is skipped here, as there is no name yet. A name that is given is
		// checked in live mode too.
		if (!options->live_mode)
		{
			Error::SetString(error, "No dump filename provided.");
			return false;
		}
	}
	else if (!VMManager::IsGSDumpFileName(options->file_name))
	{
		Error::SetString(error, "Provided filename is not a GS dump.");
		return false;
	}

	return true;
}

// Reads the replay variables without acting on them; Apply hands the result to the replayer. Unset
// and empty variables leave the live playback and record fields at their defaults.
GSDumpReplayer::Options CommandLine::ReadEnvironment()
{
	GSDumpReplayer::Options replayer;
	if (const char* playback = ReplayerVariableText("OXLE_LIVE_PLAYBACK"))
		replayer.live_playback = playback;
	if (const char* record = ReplayerVariableText("OXLE_LIVE_RECORD"))
		replayer.live_record = record;
	replayer.gif_path3 = IsReplayerSwitchOn("OXLE_HOST_GIF_PATH3");
	replayer.raw_path3 = IsReplayerSwitchOn("OXLE_HOST_RAW_PATH3");
	replayer.fps_log = IsReplayerSwitchOn("OXLE_FPS_LOG");
	replayer.vu1_interpreter = IsReplayerSwitchOn("OXLE_HOST_VU_INTERP");
	return replayer;
}

RunnerEnvironment CommandLine::ReadHostEnvironment()
{
	RunnerEnvironment environment;
	// Unlike ReplayerVariableText, this keeps a variable that is set but empty apart from one that
	// is not set. The optional fields carry that difference on; the plain string fields below drop
	// it, as unset becomes an empty string.
	const auto text = [](const char* name) -> std::optional<std::string> {
		const char* value = HostSys::GetEnvironmentValue(name);
		return value ? std::optional<std::string>(value) : std::nullopt;
	};
	environment.no_console = text("KORVU_NOCONSOLE");
	environment.host_window = text("OXLE_HOST_WINDOW");
	const std::optional<std::string> no_activate = text("OXLE_HOST_NOACTIVATE");
	environment.host_no_activate = no_activate.has_value() && no_activate->starts_with('1');
	environment.no_gamepad = RunnerGamepad::IsIgnoredBy(HostSys::GetEnvironmentValue("OXLE_NO_GAMEPAD"));
	environment.test_t0 = text("OXLE_TEST_T0").value_or(std::string());
	environment.shot_times = text("OXLE_SHOT_TIMES").value_or(std::string());
	environment.shot_dir = text("OXLE_SHOT_DIR").value_or(std::string());
	return environment;
}

// Carries out parsed options. The order matters: the dump folder comes before the live boot, the
// queued settings before the code that reads them back, and the draw dump folders after their keys
// are final. A false return can come after the settings layer, state and boot parameters were
// already changed, so the caller must not start a run with them.
bool CommandLine::Apply(const CommandLineOptions& options, SettingsInterface& base_layer, RunnerState& state,
	VMBootParameters& boot_params, Error* error)
{
	// The steps that can fail come first, and undo what they made when a later one fails.
	bool created_dump_dir = false;
	// Set to true only if this call made the folder. The cleanup on later errors depends on it, so
	// a folder that existed before is not deleted.
	if (!options.dump_dir.empty() && !FileSystem::DirectoryExists(options.dump_dir))
	{
		Error create_error;
		if (!FileSystem::CreateDirectoryPath(options.dump_dir, false, &create_error))
		{
			Error::SetStringFmt(error, "Failed to create output directory\n'{}': {}", options.dump_dir,
				create_error.GetDescription());
			return false;
		}
		created_dump_dir = true;
	}
	// Checked for an existing folder as well as for a new one, so that a folder that cannot be
	// written to ends the run here and not at the first dumped frame.
	if (!options.dump_dir.empty())
	{
		Error probe_error;
		if (!FileSystem::CanCreateFilesIn(options.dump_dir, &probe_error))
		{
			Error::SetStringFmt(error, "Cannot use the dump directory '{}': {}", options.dump_dir,
				probe_error.GetDescription());
			if (created_dump_dir)
				FileSystem::DeleteDirectory(options.dump_dir);
			return false;
		}
	}

	// The replayer options and the ring name have to be in place before the live boot below opens
	// its source.
	GSDumpReplayer::SetOptions(options.replayer);
	if (options.live_ring_name.has_value())
		GSDumpReplayer::SetLiveRingName(*options.live_ring_name);

	// Local copies, because the options are const and a live boot supplies a file name and perhaps
	// a window request of its own.
	std::string file_name = options.file_name;
	std::optional<bool> window_request = options.window_request;
	if (options.live_mode && file_name.empty())
	{
		if (!PerformLiveBoot(&file_name, error))
		{
			if (created_dump_dir)
				FileSystem::DeleteDirectory(options.dump_dir);
			return false;
		}
		// Only an open request is filled in, so "-live -surfaceless" stays without a window.
		// "-live" with a dump file does not come here and keeps the request as it was parsed.
		if (!window_request.has_value())
			window_request = true;
	}

	// Read before the queue is applied, because "-swthreads" overwrites this very key and the
	// message below names the old value.
	int32_t default_sw_threads = 0;
	const bool have_default_sw_threads = base_layer.GetIntValue(GS_SECTION, "extrathreads", &default_sw_threads);
	// Applied in argument order, which is what makes the later option win.
	for (const CommandLineSetting& setting : options.settings)
		ApplySetting(base_layer, setting);
	if (options.sw_threads.has_value())
	{
		// What is used, once: the count from the command line, unless a later "-ini" file set another.
		std::string used;
		// Read back as text and compared with the number as text, since an "-ini" value is stored
		// as a string. With "-swthreads 4" followed by a file holding extrathreads = 2, used is
		// "2" and the first message is printed; with the file first, used is "4".
		base_layer.GetStringValue(GS_SECTION, "extrathreads", &used);
		if (used != std::to_string(*options.sw_threads))
			Console::WriteLnFmt("Setting number of software threads to {} from -swthreads, which the later -ini file "
								"replaces with extrathreads = {}.",
				*options.sw_threads, used);
		else if (have_default_sw_threads)
			Console::WriteLnFmt("Setting number of software threads to {} (from -swthreads, in place of the default {} "
								"for this machine's processors).",
				*options.sw_threads, default_sw_threads);
		else
			Console::WriteLnFmt("Setting number of software threads to {}", *options.sw_threads);
	}

	if (!options.log_file.empty())
	{
		Console::WriteLn("Logging to %s...", options.log_file.c_str());
		LogSink::SetLogFileFromCommandLine(options.log_file);
	}

	state.window_request = window_request;
	state.start_fullscreen = options.start_fullscreen;
	state.live_mode = options.live_mode;
	state.performance_stats = options.performance_stats;
	// The optional values are copied only when they were given, so otherwise the state keeps the
	// loop count and options path it already has.
	if (options.loop_count.has_value())
		state.loop_count = *options.loop_count;
	if (options.ini_path.has_value())
		state.options_file_path = *options.ini_path;
	boot_params.boot_path = file_name;

	// Per-draw dumps go into the dump directory, and replace the per-frame PNGs.
	std::string frame_dump_prefix = options.dump_dir;
	bool dump_gs_data = false;
	// Asks the settings layer and not the options, since the key can come from "-dump", from an
	// "-ini" file or from the layer itself.
	if (!options.dump_dir.empty() && base_layer.GetBoolValue(GS_SECTION, "DumpGSData", &dump_gs_data) && dump_gs_data)
	{
		// The settings take a relative folder against the data root; this one was made against the
		// working directory.
		const std::string draw_dump_dir = Path::IsAbsolute(options.dump_dir) ?
			options.dump_dir :
			Path::Combine(FileSystem::GetWorkingDirectory(), options.dump_dir);
		// Fills only the keys that are still empty, so "-dumpdirhw" and "-dumpdirsw" take
		// precedence over "-dumpdir". With "-dumpdir out" started in /work, an unset key becomes
		// /work/out.
		for (const char* key : {"HWDumpDirectory", "SWDumpDirectory"})
		{
			std::string dir;
			if (!base_layer.GetStringValue(GS_SECTION, key, &dir) || dir.empty())
				base_layer.SetStringValue(GS_SECTION, key, draw_dump_dir.c_str());
		}
		// An empty prefix skips the title step at the end and is what the state receives.
		frame_dump_prefix.clear();
	}

	// The per-draw dump folders (from "-dumpdirhw", "-dumpdirsw", an "-ini" file or "-dumpdir") are
	// made as "-dumpdir" is, where the dumps go: a relative one against the data root.
	if (base_layer.GetBoolValue(GS_SECTION, "DumpGSData", &dump_gs_data) && dump_gs_data)
	{
		// Per-draw dumping needs both folders; one named alone serves both renderers.
		std::string hw_dir, sw_dir;
		// Read after "-dumpdir" has filled the gaps, so one empty and one set folder can remain
		// only when no "-dumpdir" was given.
		base_layer.GetStringValue(GS_SECTION, "HWDumpDirectory", &hw_dir);
		base_layer.GetStringValue(GS_SECTION, "SWDumpDirectory", &sw_dir);
		// True when exactly one of the two is empty. If both are empty there is nothing to copy,
		// and the loop below skips both keys.
		if (hw_dir.empty() != sw_dir.empty())
		{
			const bool hw_given = !hw_dir.empty();
			const std::string& dir = hw_given ? hw_dir : sw_dir;
			base_layer.SetStringValue(GS_SECTION, hw_given ? "SWDumpDirectory" : "HWDumpDirectory", dir.c_str());
			Console::WriteLnFmt("Only {} was given: the {} renderer's per-draw dumps go to '{}' as well.",
				hw_given ? "-dumpdirhw" : "-dumpdirsw", hw_given ? "software" : "hardware", dir);
		}

		for (const char* key : {"HWDumpDirectory", "SWDumpDirectory"})
		{
			std::string dir;
			if (!base_layer.GetStringValue(GS_SECTION, key, &dir) || dir.empty())
				continue;
			// Only the local copy is made absolute, for the checks that follow; the setting keeps
			// its relative text. A setting of "hw" is thus created and tested as the "hw" folder
			// in the data root.
			if (!Path::IsAbsolute(dir))
				dir = Path::Combine(EmuFolders::DataRoot, dir);
			Error dir_error;
			// Creation is tried only for a missing folder, and its failure takes the first branch.
			// A folder that exists or was just made goes on to the write test, and passing that
			// continues with the next key. When both keys name one folder, the second pass finds
			// it already there.
			if (!FileSystem::DirectoryExists(dir) && !FileSystem::CreateDirectoryPath(dir, false, &dir_error))
			{
				Error::SetStringFmt(error, "Failed to create the draw dump directory ({})\n'{}': {}", key, dir,
					dir_error.GetDescription());
			}
			else if (!FileSystem::CanCreateFilesIn(dir, &dir_error))
			{
				Error::SetStringFmt(error, "Cannot use the draw dump directory ({}) '{}': {}", key, dir,
					dir_error.GetDescription());
			}
			else
			{
				continue;
			}
			// Reached only from the two error branches above. It takes back the "-dumpdir" folder
			// if this call made it.
			if (created_dump_dir)
				FileSystem::DeleteDirectory(options.dump_dir);
			return false;
		}
	}

	if (!frame_dump_prefix.empty())
	{
		// A dump named only by its extensions (".gs") has no title: its frames are still written
		// inside the folder, as "_frameN.png".
		const std::string title = GetDumpTitle(file_name);
		frame_dump_prefix = title.empty() ? Path::Combine(options.dump_dir, "") + "/" : Path::Combine(options.dump_dir, title);
		Console::WriteLnFmt("Saving dumps as {}_frameN.png", frame_dump_prefix);
	}
	state.frame_dump_prefix = std::move(frame_dump_prefix);

	return true;
}

// Returns true only if a run should follow. False covers a parse error, which is printed, and a
// request for help or version text, which is printed too; in the latter case options->action tells
// which one it was.
bool ParseCommandLineArgs(int argc, const char* const* argv, CommandLineOptions* options)
{
	Error error;
	if (!CommandLine::Parse(argc, argv, options, &error))
	{
		Console::Error("%s", error.GetDescription().c_str());
		return false;
	}
	// Has to come after Parse, which resets the whole options object and would wipe these values.
	options->replayer = CommandLine::ReadEnvironment();

	switch (options->action)
	{
		case CommandLineOptions::Action::Help:
			// argv[0] can be missing or null, so the usage line falls back to a fixed program
			// name.
			std::fputs(CommandLine::GetUsageText((argc > 0 && argv[0]) ? argv[0] : "gsrunner").c_str(), stderr);
			return false;

		case CommandLineOptions::Action::Version:
			std::fputs(CommandLine::GetVersionText().c_str(), stderr);
			return false;

		case CommandLineOptions::Action::Run:
		default:
			return true;
	}
}

// Runs Apply on the runner's global state and base settings layer. Call it only after
// ParseCommandLineArgs returned true; if this returns false the error has been printed and the run
// must not start.
bool ApplyCommandLineArgs(const CommandLineOptions& options)
{
	RunnerState& state = Runner::GetState();
	Error error;
	if (!CommandLine::Apply(options, Runner::GetBaseSettingsLayer(), state, state.boot_params, &error))
	{
		Console::Error("%s", error.GetDescription().c_str());
		return false;
	}
	return true;
}
