/*
 * Checks the two stages between the runner's arguments and its start-up state. CommandLine::Parse
 * turns an argument list into a CommandLineOptions value or an error text, and CommandLine::Apply
 * then writes that value into a settings layer, a RunnerState and the VM boot parameters. The
 * tests reach Parse through one helper and look either at the options themselves or at what Apply
 * left behind, failure cases included. Many cases sit in tables, so a new rule often needs just a
 * new row. The working directory, the environment variables and the replayer's options belong to
 * the whole process, so the tests that change them put them back or reset them at the end.
 */
#include "tests/TestTempDir.h"
#include "runner/CommandLine.h"
#include "runner/RunnerState.h"

#include "common/Error.h"
#include "common/MemorySettingsInterface.h"
#include "core/VM/VMManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
	// Everything one Parse call produced, so that a test can look at the options and the message
	// after the argument strings are gone.
	struct ParseResult
	{
		bool ok;
		CommandLineOptions options;
		std::string error;
	};

	// Takes the arguments without the program name, by value, because the list is changed before
	// it is parsed.
	ParseResult ParseArgs(std::vector<std::string> args)
	{
		// Parse gets a main-style array, so a program name has to fill slot 0. It must go in
		// before the pointers are collected, since an insertion can move the strings.
		args.insert(args.begin(), "gsrunner");
		std::vector<const char*> argv;
		// The loop variable is a reference on purpose: c_str() must point into the strings held by
		// args, which live until this function returns. A copy per round would leave dangling
		// pointers.
		for (const std::string& arg : args)
			argv.push_back(arg.c_str());

		ParseResult result;
		Error error;
		result.ok = CommandLine::Parse(static_cast<int>(argv.size()), argv.data(), &result.options, &error);
		// The description is copied out on success as well, so a test can stream it into a failure
		// message without checking first.
		result.error = error.GetDescription();
		return result;
	}

	// The settings an option list writes, as stored in a fresh in-memory layer.
	MemorySettingsInterface SettingsOf(const CommandLineOptions& options)
	{
		MemorySettingsInterface si;
		RunnerState state;
		VMBootParameters boot;
		Error error;
		// ASSERT_TRUE cannot be used here, because it returns without a value and this function
		// returns one. EXPECT_TRUE records the failure and the layer is returned as it stands.
		EXPECT_TRUE(CommandLine::Apply(options, si, state, boot, &error)) << error.GetDescription();
		return si;
	}

} // namespace

TEST(CommandLine, UsageAndVersionTextsAreExact)
{
	// GSR_VERSION is joined with its neighbours by the compiler, so it has to be a string literal
	// macro.
	const std::string expected_head = "KORVU GS Runner Version " GSR_VERSION "\n"
									  "https://gsrunner.invalid/\n"
									  "\n";
	// The version text is exactly the head that the usage text begins with; both are compared as
	// whole strings, so a changed space or line break fails.
	EXPECT_EQ(CommandLine::GetVersionText(), expected_head);

	const std::string expected_usage =
		expected_head +
		"Usage: ./gsr [parameters] [--] [filename]\n"
		"\n"
		"  -help: Displays this information and exits.\n"
		"  -version: Displays version information and exits.\n"
		"  -dumpdir <dir>: Frame dump directory (will be dumped as filename_frameN.png).\n"
		"  -dump [rt|tex|z|f|a|i|tr|ds|fs|hw]: Enabling dumping of render target, texture, z buffer, frame, alphas, and "
		"info (context, vertices, list of transfers), transfers images, draw stats, frame stats, HW config, respectively, "
		"per draw. Generates lots of data.\n"
		"  -dumprange N[,L,B]: Start dumping from draw N (base 0), stops after L draws, and only those draws that are "
		"multiples of B (intersection of -dumprange and -dumprangef used).Defaults to 0,-1,1 (all draws). Only used if "
		"-dump used.\n"
		"  -dumprangef NF[,LF,BF]: Start dumping from frame NF (base 0), stops after LF frames, and only those frames "
		"that are multiples of BF (intersection of -dumprange and -dumprangef used).\n"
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
	// The program name passed in appears unchanged in the "Usage:" line.
	EXPECT_EQ(CommandLine::GetUsageText("./gsr"), expected_usage);
}

TEST(CommandLine, HelpAndVersionStopTheScan)
{
	// The scan ends at "-help", so the unknown "-bogus" behind it is not reported, and the absence
	// of a dump name is no error either.
	ParseResult help = ParseArgs({"-help", "-bogus"});
	ASSERT_TRUE(help.ok);
	EXPECT_EQ(help.options.action, CommandLineOptions::Action::Help);

	// A file name in front of "-version" does not prevent it from taking effect.
	ParseResult version = ParseArgs({"a.gs", "-version"});
	ASSERT_TRUE(version.ok);
	EXPECT_EQ(version.options.action, CommandLineOptions::Action::Version);

	// Order decides: here the unknown option is met first and the scan fails before it gets to
	// "-help".
	ParseResult bad_first = ParseArgs({"-bogus", "-help"});
	EXPECT_FALSE(bad_first.ok);
}

// Runs each row through Parse and Apply and compares the stored text, so a row covers both the
// choice of key and the way its value is written.
TEST(CommandLine, OptionsWriteTheirSettings)
{
	struct Expect
	{
		const char* section;
		const char* key;
		const char* value; // as the in-memory store keeps it; null: key absent
	};
	// One argument list, without a dump name, and the keys to look at afterwards. Keys that a row
	// does not mention are not checked.
	struct Case
	{
		std::vector<std::string> args;
		std::vector<Expect> expects;
	};

	// Some rows show rules that are easy to miss. "5,10,0" stores a step of 1, so a step of 0 does
	// not survive. In ",,3" the lone 3 becomes the start, while count and step keep -1 and 1. "2,
	// 4 ,3" shows that spaces around the numbers are ignored. Renderer names match in any case,
	// and the render hack list may be split by commas or by spaces. The rows with a null value
	// guard against a neighbouring key being written by mistake.
	const Case cases[] = {
		{{"-dump", "fs"},
			{{"DovOvad/GS", "DumpGSData", "1"}, {"DovOvad/GS", "SaveFrame", "1"}, {"DovOvad/GS", "SaveFrameStats", "1"},
				{"DovOvad/GS", "SaveRT", nullptr}, {"DovOvad/GS", "SaveDrawStats", nullptr}}},
		{{"-dump", "rt,tex,z,a,i,tr,ds,hw"},
			{{"DovOvad/GS", "SaveRT", "1"}, {"DovOvad/GS", "SaveTexture", "1"}, {"DovOvad/GS", "SaveDepth", "1"},
				{"DovOvad/GS", "SaveAlpha", "1"}, {"DovOvad/GS", "SaveInfo", "1"},
				{"DovOvad/GS", "SaveTransferImages", "1"}, {"DovOvad/GS", "SaveDrawStats", "1"},
				{"DovOvad/GS", "SaveHWConfig", "1"}, {"DovOvad/GS", "SaveFrame", nullptr}}},
		{{"-dumprange", "5"},
			{{"DovOvad/GS", "SaveDrawStart", "5"}, {"DovOvad/GS", "SaveDrawCount", "-1"}, {"DovOvad/GS", "SaveDrawBy", "1"}}},
		{{"-dumprange", "5,10,0"},
			{{"DovOvad/GS", "SaveDrawStart", "5"}, {"DovOvad/GS", "SaveDrawCount", "10"}, {"DovOvad/GS", "SaveDrawBy", "1"}}},
		{{"-dumprange", ",,3"},
			{{"DovOvad/GS", "SaveDrawStart", "3"}, {"DovOvad/GS", "SaveDrawCount", "-1"}, {"DovOvad/GS", "SaveDrawBy", "1"}}},
		{{"-dumprangef", "2, 4 ,3"},
			{{"DovOvad/GS", "SaveFrameStart", "2"}, {"DovOvad/GS", "SaveFrameCount", "4"},
				{"DovOvad/GS", "SaveFrameBy", "3"}, {"DovOvad/GS", "SaveDrawStart", nullptr}}},
		{{"-dumpdirhw", " hw dir"}, {{"DovOvad/GS", "HWDumpDirectory", " hw dir"}}},
		{{"-dumpdirsw", "sw"}, {{"DovOvad/GS", "SWDumpDirectory", "sw"}}},
		{{"-renderer", "VULKAN"}, {{"DovOvad/GS", "Renderer", "14"}}},
		{{"-renderer", "Gl"}, {{"DovOvad/GS", "Renderer", "12"}}},
		{{"-renderer", "sw"}, {{"DovOvad/GS", "Renderer", "13"}}},
		{{"-renderer", "auto"}, {{"DovOvad/GS", "Renderer", "-1"}}},
		// The software renderer reads "extrathreads"; nothing else may be written.
		{{"-swthreads", "4"}, {{"DovOvad/GS", "extrathreads", "4"}, {"DovOvad/GS", "SWExtraThreads", nullptr}}},
		{{"-swthreads", "0"}, {{"DovOvad/GS", "extrathreads", "0"}}},
		{{"-swthreads", "255"}, {{"DovOvad/GS", "extrathreads", "255"}}},
		{{"-renderhacks", "af,tinrt,plf"},
			{{"DovOvad/GS", "UserHacks", "1"}, {"DovOvad/GS", "UserHacks_AutoFlushLevel", "1"},
				{"DovOvad/GS", "UserHacks_TextureInsideRt", "1"}, {"DovOvad/GS", "preload_frame_with_gs_data", "1"},
				{"DovOvad/GS", "UserHacks_CPU_FB_Conversion", nullptr}}},
		{{"-renderhacks", "cpufb dds dpi dsf"},
			{{"DovOvad/GS", "UserHacks_CPU_FB_Conversion", "1"}, {"DovOvad/GS", "UserHacks_DisableDepthSupport", "1"},
				{"DovOvad/GS", "UserHacks_DisablePartialInvalidation", "1"},
				{"DovOvad/GS", "UserHacks_Disable_Safe_Features", "1"}, {"DovOvad/GS", "UserHacks_AutoFlushLevel", nullptr}}},
		{{"-upscale", "2x"}, {{"DovOvad/GS", "upscale_multiplier", "2.000000"}}},
		{{"-upscale", "0.5"}, {{"DovOvad/GS", "upscale_multiplier", "0.500000"}}},
		{{"-upscale", "25"}, {{"DovOvad/GS", "upscale_multiplier", "25.000000"}}},
		{{"-noshadercache"}, {{"DovOvad/GS", "DisableShaderCache", "1"}}},
		{{"-debugdevice"}, {{"DovOvad/GS", "UseDebugDevice", "1"}}},
		{{"-logfile", ""}, {{"Logging", "EnableFileLogging", nullptr}}},
		// A later option wins over an earlier one for the same key.
		{{"-renderer", "gl", "-renderer", "sw"}, {{"DovOvad/GS", "Renderer", "13"}}},
	};

	for (const Case& c : cases)
	{
		// The row is const, so the dump name is added to a copy; without a name Parse would refuse
		// the list. The messages below use the row itself, so c.args.back() is the last option
		// text and not "dump.gs".
		std::vector<std::string> args = c.args;
		args.push_back("dump.gs");
		const ParseResult result = ParseArgs(args);
		// A failed parse ends the whole test, since the settings of a refused list would say
		// nothing about the rows' expectations.
		ASSERT_TRUE(result.ok) << c.args[0] << ": " << result.error;
		MemorySettingsInterface si = SettingsOf(result.options);
		for (const Expect& e : c.expects)
		{
			std::string value;
			const bool present = si.GetStringValue(e.section, e.key, &value);
			// A null value asks for the key to be absent, which is different from a key stored
			// with an empty text.
			if (e.value)
			{
				EXPECT_TRUE(present) << c.args[0] << " " << c.args.back() << ": " << e.key;
				EXPECT_EQ(value, e.value) << c.args[0] << " " << c.args.back() << ": " << e.key;
			}
			else
			{
				// Prints the value that was found, which helps to tell which option wrote the key.
				EXPECT_FALSE(present) << c.args[0] << " " << c.args.back() << ": " << e.key << " = " << value;
			}
		}
	}
}

TEST(CommandLine, LogFileSwitchesFileLoggingOnWithoutTimestamps)
{
	const ParseResult result = ParseArgs({"-logfile", "run.log", "a.gs"});
	ASSERT_TRUE(result.ok);
	// The name itself travels in its own field; the settings list carries just the two logging
	// switches.
	EXPECT_EQ(result.options.log_file, "run.log");
	for (const CommandLineSetting& s : result.options.settings)
		EXPECT_STREQ(s.section, "Logging");
	// The size is asserted before the entries are indexed, because reading past the end of the
	// vector would be undefined. It also proves that no third setting is written.
	ASSERT_EQ(result.options.settings.size(), 2u);
	EXPECT_EQ(result.options.settings[0].key, "EnableFileLogging");
	// std::get throws when the variant holds another type, so this line checks that the value is
	// stored as a bool as well as that it is true.
	EXPECT_EQ(std::get<bool>(result.options.settings[0].value), true);
	EXPECT_EQ(result.options.settings[1].key, "EnableTimestamps");
	EXPECT_EQ(std::get<bool>(result.options.settings[1].value), false);
}

// Covers the options that end in fields of CommandLineOptions and not in the settings list.
TEST(CommandLine, RunnerStateOptions)
{
	ParseResult r = ParseArgs({"-loop", "3", "-perf", "-live", "-livering", "1234", "a.gs"});
	ASSERT_TRUE(r.ok) << r.error;
	EXPECT_EQ(r.options.loop_count, 3);
	EXPECT_TRUE(r.options.performance_stats);
	EXPECT_TRUE(r.options.live_mode);
	EXPECT_EQ(r.options.live_ring_name, "1234");
	// The window request has three states: unset when no option spoke about a window, true for a
	// forced window and false for none.
	EXPECT_FALSE(r.options.window_request.has_value());

	// 0 is a valid count, which the usage text describes as looping without end, so it must not be
	// refused like a negative one.
	r = ParseArgs({"-loop", "0", "a.gs"});
	ASSERT_TRUE(r.ok);
	EXPECT_EQ(r.options.loop_count, 0);

	r = ParseArgs({"-window", "a.gs"});
	// An empty optional compares unequal to true, so this also fails when the request was never
	// set.
	EXPECT_EQ(r.options.window_request, true);
	EXPECT_FALSE(r.options.start_fullscreen);

	// "-fullscreen" asks for a window by itself; "-window" is not needed beside it.
	r = ParseArgs({"-fullscreen", "a.gs"});
	EXPECT_EQ(r.options.window_request, true);
	EXPECT_TRUE(r.options.start_fullscreen);

	// The later of two contradicting options wins, so the request ends as false and does not go
	// back to unset.
	r = ParseArgs({"-window", "-surfaceless", "a.gs"});
	EXPECT_EQ(r.options.window_request, false);
}

// The words that are not options are joined with single spaces into one name, so a name with
// spaces works without quotes.
TEST(CommandLine, FileNameParts)
{
	struct Case
	{
		std::vector<std::string> args;
		const char* file_name;
	};
	// After "--" words are no longer read as options: "a", "--", "-help", "b.gs.zst" gives "a
	// -help b.gs.zst", and the action stays Run. The last row shows that the extension check
	// ignores case.
	const Case cases[] = {
		{{"my", "dump.gs"}, "my dump.gs"},
		{{"--", "-odd name.gs"}, "-odd name.gs"},
		{{"a", "--", "-help", "b.gs.zst"}, "a -help b.gs.zst"},
		{{"DUMP.GS.XZ"}, "DUMP.GS.XZ"},
	};
	for (const Case& c : cases)
	{
		const ParseResult r = ParseArgs(c.args);
		ASSERT_TRUE(r.ok) << r.error;
		EXPECT_EQ(r.options.file_name, c.file_name);
		EXPECT_EQ(r.options.action, CommandLineOptions::Action::Run);
	}
}

// Compares whole messages, because they are what the user sees; a changed wording has to be
// changed here too.
TEST(CommandLine, BadArgumentsFailWithTheirMessage)
{
	struct Case
	{
		std::vector<std::string> args;
		const char* message;
	};
	// Several rows sit right beside a limit that the settings test accepts: 256 threads against
	// 255, an upscale of 0.4 against 0.5, and 25.5 against 25. "2x" is a fine upscale but no
	// thread count. Option names are matched with their case, as "-Help" shows, unlike renderer
	// names. A dump directory made of blanks counts as empty. A good "-renderer" in front does not
	// rescue a bad one behind it.
	const Case cases[] = {
		{{}, "No dump filename provided."},
		{{"-surfaceless"}, "No dump filename provided."},
		{{"dump.iso"}, "Provided filename is not a GS dump."},
		{{"dump.gs.gz"}, "Provided filename is not a GS dump."},
		// An option without its value is not recognised.
		{{"a.gs", "-dumpdir"}, "Unknown parameter: '-dumpdir'"},
		{{"a.gs", "-loop"}, "Unknown parameter: '-loop'"},
		{{"a.gs", "-ini"}, "Unknown parameter: '-ini'"},
		{{"-bogus", "a.gs"}, "Unknown parameter: '-bogus'"},
		{{"-Help"}, "Unknown parameter: '-Help'"},
		{{"-dumpdir", " \t", "a.gs"}, "Invalid dump directory specified."},
		{{"-renderer", "metal", "a.gs"}, "Unknown renderer 'metal'"},
		// Known names whose back ends are not built here.
		{{"-renderer", "dx11", "a.gs"}, "Direct3D 11 is not available on this platform."},
		{{"-renderer", "DX11", "a.gs"}, "Direct3D 11 is not available on this platform."},
		{{"-renderer", "Dx12", "a.gs"}, "Direct3D 12 is not available on this platform."},
		{{"-renderer", "vulkan", "-renderer", "dx12", "a.gs"}, "Direct3D 12 is not available on this platform."},
		{{"-swthreads", "-1", "a.gs"}, "Invalid number of software threads"},
		{{"-swthreads", "two", "a.gs"}, "Invalid number of software threads"},
		{{"-swthreads", "2x", "a.gs"}, "Invalid number of software threads"},
		// More workers than the software renderer can number, or than the setting can hold.
		{{"-swthreads", "256", "a.gs"}, "Invalid number of software threads"},
		{{"-swthreads", "65536", "a.gs"}, "Invalid number of software threads"},
		{{"-swthreads", "99999999999", "a.gs"}, "Invalid number of software threads"},
		{{"-loop", "-2", "a.gs"}, "Invalid loop count '-2'"},
		{{"-loop", "many", "a.gs"}, "Invalid loop count 'many'"},
		{{"-loop", "99999999999", "a.gs"}, "Invalid loop count '99999999999'"},
		{{"-upscale", "0.4", "a.gs"}, "Invalid upscale multiplier"},
		{{"-upscale", "big", "a.gs"}, "Invalid upscale multiplier"},
		{{"-upscale", "-3", "a.gs"}, "Invalid upscale multiplier"},
		{{"-upscale", "nan", "a.gs"}, "Invalid upscale multiplier"},
		{{"-upscale", "inf", "a.gs"}, "Invalid upscale multiplier"},
		{{"-upscale", "26", "a.gs"}, "Invalid upscale multiplier"},
		{{"-upscale", "25.5", "a.gs"}, "Invalid upscale multiplier"},
		{{"-upscale", "1000", "a.gs"}, "Invalid upscale multiplier"},
		{{"-dumprange", "x,1", "a.gs"}, "Invalid dump range 'x,1'"},
		{{"-dumprangef", "1,2,y", "a.gs"}, "Invalid dump range '1,2,y'"},
		{{"-ini", "/nonexistent/dir/options.ini", "a.gs"}, "INI file /nonexistent/dir/options.ini does not exit."},
		// The ring name becomes part of shared object names: no path separators, dots or spaces.
		{{"-livering", "../x", "a.gs"}, "Invalid live ring name '../x': only letters, digits, '_' and '-' are allowed."},
		{{"-livering", "a/b", "-live"}, "Invalid live ring name 'a/b': only letters, digits, '_' and '-' are allowed."},
		{{"-livering", "a b", "a.gs"}, "Invalid live ring name 'a b': only letters, digits, '_' and '-' are allowed."},
		{{"-livering", "x.1", "a.gs"}, "Invalid live ring name 'x.1': only letters, digits, '_' and '-' are allowed."},
	};
	for (const Case& c : cases)
	{
		const ParseResult r = ParseArgs(c.args);
		// The first row has no arguments at all, so args[0] may be read only after the check for
		// an empty list.
		EXPECT_FALSE(r.ok) << (c.args.empty() ? "(none)" : c.args[0]);
		EXPECT_EQ(r.error, c.message);
	}
}

TEST(CommandLine, IniFileCopiesOnlyItsGSSection)
{
	TestTempDir dir("gsr_cmdline");
	const std::string ini = (dir.Path() / "opts.ini").string();
	{
		// The stream lives in its own block, so it is flushed and closed before Parse opens the
		// file. Without the block the file could still be empty at that point.
		std::ofstream f(ini);
		f << "[DovOvad/GS]\nupscale_multiplier = 3\nOsdShowFPS = true\n[Logging]\nEnableVerbose = false\n";
	}

	// The blanks around the path are there to be trimmed; the stored path below must be free of
	// them.
	const ParseResult r = ParseArgs({"-ini", " " + ini + " ", "a.gs"});
	ASSERT_TRUE(r.ok) << r.error;
	EXPECT_EQ(r.options.ini_path, ini);

	MemorySettingsInterface si;
	RunnerState state;
	VMBootParameters boot;
	Error error;
	ASSERT_TRUE(CommandLine::Apply(r.options, si, state, boot, &error));
	std::string value;
	EXPECT_TRUE(si.GetStringValue("DovOvad/GS", "upscale_multiplier", &value));
	// Values from the file are carried over as text: "3" stays "3", whereas "-upscale 3" would be
	// stored in the form "3.000000".
	EXPECT_EQ(value, "3");
	EXPECT_TRUE(si.GetStringValue("DovOvad/GS", "OsdShowFPS", &value));
	// The same holds for switches: the file's "true" is kept and not turned into the "1" that an
	// option writes.
	EXPECT_EQ(value, "true");
	// The [Logging] section of the same file must leave no trace in the layer.
	EXPECT_FALSE(si.ContainsValue("Logging", "EnableVerbose"));
	// The file named by "-ini" also becomes the state's options file, in place of the default
	// name.
	EXPECT_EQ(state.options_file_path, ini);

	// A folder is not an INI file.
	const ParseResult folder = ParseArgs({"-ini", dir.Path().string(), "a.gs"});
	// The folder does exist, yet it gets the same message as a missing file.
	EXPECT_FALSE(folder.ok);
	EXPECT_EQ(folder.error, "INI file " + dir.Path().string() + " does not exit.");
}

// These files exist but cannot be read as settings; the message then has to carry the path and the
// reason, not the text used for a missing file.
TEST(CommandLine, IniFileThatCannotBeLoadedNamesTheReason)
{
	TestTempDir dir("gsr_cmdline");
	struct Case
	{
		std::string path;
		const char* reason;
	};
	// A vector and not a fixed array, because the second case is added only for some users.
	std::vector<Case> cases;

	// A FIFO would wait for a writer forever; it is refused at once.
	const std::string fifo = dir.File("fifo.ini");
	// Asserted, since without the FIFO the case would report a missing file and test something
	// else.
	ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
	cases.push_back({fifo, "Not a regular file."});

	// Root reads a file without read permission, so that case needs another user.
	if (geteuid() != 0)
	{
		const std::string locked = dir.File("locked.ini");
		// The unnamed stream is destroyed at the end of this statement, so the text is on disk and
		// the file is closed before its permissions are taken away.
		std::ofstream(locked) << "[DovOvad/GS]\nRenderer = 13\n";
		std::filesystem::permissions(locked, std::filesystem::perms::none);
		// errno 13 is EACCES on Linux; both the number and the system's text are part of the
		// expected message.
		cases.push_back({locked, "errno 13: Permission denied"});
	}

	for (const Case& c : cases)
	{
		const ParseResult r = ParseArgs({"-ini", c.path, "a.gs"});
		EXPECT_FALSE(r.ok) << c.path;
		EXPECT_EQ(r.error, "Unable to load INI settings from " + c.path + ": " + c.reason);
		// A file that fails to load must not leave some of its settings in the options.
		EXPECT_TRUE(r.options.settings.empty()) << c.path;
	}
}

TEST(CommandLine, ApplyFillsStateAndBootFile)
{
	const ParseResult r = ParseArgs({"-loop", "4", "-perf", "-fullscreen", "my dump.gs"});
	ASSERT_TRUE(r.ok);
	MemorySettingsInterface si;
	RunnerState state;
	VMBootParameters boot;
	Error error;
	ASSERT_TRUE(CommandLine::Apply(r.options, si, state, boot, &error));
	EXPECT_EQ(state.loop_count, 4);
	EXPECT_TRUE(state.performance_stats);
	EXPECT_EQ(state.window_request, true);
	EXPECT_TRUE(state.start_fullscreen);
	// Without "-ini" the state gets this fixed name for its options file.
	EXPECT_EQ(state.options_file_path, "qel_varnet.ini");
	// No "-dumpdir" was given, so there is no place for frame images and the prefix stays empty.
	EXPECT_TRUE(state.frame_dump_prefix.empty());
	EXPECT_EQ(boot.boot_path, "my dump.gs");

	// Without "-loop" the loop count keeps its default.
	RunnerState state2;
	// The layer and the boot parameters are reused from above; only the fresh state matters for
	// this check.
	ASSERT_TRUE(CommandLine::Apply(ParseArgs({"a.gs"}).options, si, state2, boot, &error));
	EXPECT_EQ(state2.loop_count, 1);
}

TEST(CommandLine, DumpDirectoryGivesFramePrefixOrPerDrawFolders)
{
	TestTempDir dir("gsr_cmdline");
	const std::string out = (dir.Path() / "frames").string();

	// Per-frame PNGs: the prefix loses every dump extension.
	{
		// The trailing blank after the folder must be trimmed. The prefix is then the folder, a
		// slash and the dump's bare name: "/x/Game Name.gs.zst" loses its own folder, ".zst" and
		// ".gs", leaving "Game Name".
		const ParseResult r = ParseArgs({"-dumpdir", out + " ", "/x/Game Name.gs.zst"});
		ASSERT_TRUE(r.ok);
		MemorySettingsInterface si;
		RunnerState state;
		VMBootParameters boot;
		Error error;
		ASSERT_TRUE(CommandLine::Apply(r.options, si, state, boot, &error)) << error.GetDescription();
		// Apply creates the folder itself; the test did not make it beforehand.
		EXPECT_TRUE(std::filesystem::is_directory(out));
		EXPECT_EQ(state.frame_dump_prefix, out + "/Game Name");
		// Without "-dump" the folder serves the frame images alone, so no per-draw key is written.
		EXPECT_FALSE(si.ContainsValue("DovOvad/GS", "HWDumpDirectory"));
	}

	// The folder is left over from the block above, so these rounds also show that an existing
	// folder is accepted.
	for (const char* name : {"b.GS", "c.gs.xz"})
	{
		const ParseResult r = ParseArgs({"-dumpdir", out, name});
		MemorySettingsInterface si;
		RunnerState state;
		VMBootParameters boot;
		// The error pointer may be null when the caller does not want the message.
		ASSERT_TRUE(CommandLine::Apply(r.options, si, state, boot, nullptr));
		// Both names have a single letter before the extension, so one character is what has to
		// remain: "b.GS" gives "b" and "c.gs.xz" gives "c".
		EXPECT_EQ(state.frame_dump_prefix, out + "/" + std::string(name).substr(0, 1));
	}

	// Per-draw dumps go to the dump directory unless a folder of their own was named.
	{
		const ParseResult r = ParseArgs({"-dump", "rt", "-dumpdirhw", "/elsewhere", "-dumpdir", out, "a.gs"});
		ASSERT_TRUE(r.ok);
		MemorySettingsInterface si;
		RunnerState state;
		VMBootParameters boot;
		ASSERT_TRUE(CommandLine::Apply(r.options, si, state, boot, nullptr));
		std::string value;
		si.GetStringValue("DovOvad/GS", "HWDumpDirectory", &value);
		EXPECT_EQ(value, "/elsewhere");
		si.GetStringValue("DovOvad/GS", "SWDumpDirectory", &value);
		EXPECT_EQ(value, out);
		// With "-dump" the folder is used for the per-draw images, and the frame prefix stays
		// empty.
		EXPECT_TRUE(state.frame_dump_prefix.empty());
	}
}

TEST(CommandLine, RelativeDumpDirectoryIsTakenFromTheWorkingDirectory)
{
	// The per-draw folders are read later, when a relative folder would be taken against the data
	// folder; the frame dumps and the folder made here use the working directory.
	TestTempDir dir("gsr_cmdline");
	// The working directory is shared by the whole process, so it is remembered here and restored
	// before anything can end the test.
	const std::filesystem::path saved = std::filesystem::current_path();
	std::filesystem::current_path(dir.Path());
	// Read back instead of taking dir.Path(), because the system reports the path with symbolic
	// links resolved and the two texts may differ.
	const std::filesystem::path base = std::filesystem::current_path();

	const ParseResult r = ParseArgs({"-dump", "i", "-dumpdirsw", "own", "-dumpdir", "out/draws", "a.gs"});
	// Only the last folder of a dump path is created by Apply, so "out" has to exist for
	// "out/draws" to be made.
	std::filesystem::create_directory("out");
	MemorySettingsInterface si;
	RunnerState state;
	VMBootParameters boot;
	Error error;
	// The result is kept in a variable and not asserted on the spot: a failing ASSERT would return
	// with the process still inside the temporary folder. The && skips Apply when the parse
	// already failed.
	const bool applied = r.ok && CommandLine::Apply(r.options, si, state, boot, &error);
	std::filesystem::current_path(saved);
	// Only one of the two texts is of interest, depending on which stage failed, so both are
	// printed.
	ASSERT_TRUE(applied) << r.error << error.GetDescription();

	// The working directory is restored by now, so the folder has to be looked up from the
	// temporary directory.
	EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "out" / "draws"));
	std::string value;
	EXPECT_TRUE(si.GetStringValue("DovOvad/GS", "HWDumpDirectory", &value));
	// The relative "out/draws" was stored as an absolute path, so it means the same folder whoever
	// reads it later.
	EXPECT_EQ(value, (base / "out" / "draws").string());
	// A folder named for the per-draw dumps themselves is kept as given.
	EXPECT_TRUE(si.GetStringValue("DovOvad/GS", "SWDumpDirectory", &value));
	EXPECT_EQ(value, "own");
}

TEST(CommandLine, UncreatableDumpDirectoryFailsAndCreatesNothing)
{
	TestTempDir dir("gsr_cmdline");
	// Two levels are missing, and only the last one would be created, so making this folder has to
	// fail.
	const std::string out = (dir.Path() / "missing" / "frames").string();
	const ParseResult r = ParseArgs({"-dumpdir", out, "a.gs"});
	ASSERT_TRUE(r.ok);
	MemorySettingsInterface si;
	RunnerState state;
	VMBootParameters boot;
	Error error;
	EXPECT_FALSE(CommandLine::Apply(r.options, si, state, boot, &error));
	// rfind with position 0 can match only at the very start, which makes this a prefix test. The
	// rest of the message is left open.
	EXPECT_EQ(error.GetDescription().rfind("Failed to create output directory", 0), 0u) << error.GetDescription();
	// The missing parent must not be created on the way to the failure.
	EXPECT_FALSE(std::filesystem::exists(dir.Path() / "missing"));
	// A refused start leaves no dump file to boot.
	EXPECT_TRUE(boot.boot_path.empty());
}

TEST(CommandLine, DumpDirectoryThatTakesNoFilesFails)
{
	TestTempDir dir("gsr_cmdline");
	// The process-information folder exists but takes no new files, even from root; a folder
	// without write permission does the same for other users.
	std::vector<std::string> folders = {"/proc"};
	if (geteuid() != 0)
	{
		const std::string locked = dir.File("locked");
		std::filesystem::create_directory(locked);
		// The owner can still list and enter the folder; only creating files in it is denied.
		std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
		folders.push_back(locked);
	}

	for (const std::string& folder : folders)
	{
		// Both uses of the folder are tried: an empty text stands for frame images without
		// "-dump", and "rt" for per-draw dumps.
		for (const char* dump : {"", "rt"})
		{
			std::vector<std::string> args = {"-dumpdir", folder, "a.gs"};
			// The first character of an empty text is the terminating zero, so "-dump" is added in
			// the second round only.
			if (dump[0])
				args.insert(args.begin(), {"-dump", dump});
			const ParseResult r = ParseArgs(args);
			ASSERT_TRUE(r.ok) << r.error;
			MemorySettingsInterface si;
			RunnerState state;
			VMBootParameters boot;
			Error error;
			EXPECT_FALSE(CommandLine::Apply(r.options, si, state, boot, &error)) << folder;
			// The comparison stops after "errno " because the number that follows can differ from
			// one folder to the other.
			EXPECT_EQ(error.GetDescription().rfind("Cannot use the dump directory '" + folder + "': errno ", 0), 0u)
				<< error.GetDescription();
			// Neither output may be filled on failure, or a caller could go on with a folder that
			// takes no files.
			EXPECT_TRUE(state.frame_dump_prefix.empty());
			EXPECT_TRUE(boot.boot_path.empty());
		}
	}
}

TEST(CommandLine, LiveModeWithoutRingFailsAndUndoesTheDumpDirectory)
{
	TestTempDir dir("gsr_cmdline");
	const std::string out = (dir.Path() / "frames").string();
	// With "-live" a dump name is not required, so parsing succeeds and the lack of a ring shows
	// up only in Apply.
	const ParseResult r = ParseArgs({"-live", "-dumpdir", out});
	ASSERT_TRUE(r.ok) << r.error;
	MemorySettingsInterface si;
	RunnerState state;
	VMBootParameters boot;
	Error error;
	EXPECT_FALSE(CommandLine::Apply(r.options, si, state, boot, &error));
	EXPECT_EQ(error.GetDescription().rfind("Live mode: ", 0), 0u) << error.GetDescription();
	// Some reason has to follow the fixed start of the message; its wording is not fixed here.
	EXPECT_GT(error.GetDescription().size(), std::string("Live mode: ").size());
	// The folder made for this run is removed again when the start fails.
	EXPECT_FALSE(std::filesystem::exists(out));

	// With a file, live mode plays that file and needs no ring.
	const ParseResult with_file = ParseArgs({"-live", "rec.gs"});
	ASSERT_TRUE(with_file.ok);
	RunnerState live_state;
	ASSERT_TRUE(CommandLine::Apply(with_file.options, si, live_state, boot, &error));
	EXPECT_TRUE(live_state.live_mode);
	EXPECT_EQ(boot.boot_path, "rec.gs");
	// Live mode by itself says nothing about a window, so the request stays unset.
	EXPECT_FALSE(live_state.window_request.has_value());
}

// The runner's own variables are read in one pass into the state's environment: texts as they
// stand (null when unset), the switches by their first character.
TEST(CommandLine, HostVariablesAreReadIntoTheRunnerEnvironment)
{
	const char* const names[] = {"KORVU_NOCONSOLE", "OXLE_HOST_WINDOW", "OXLE_HOST_NOACTIVATE", "OXLE_NO_GAMEPAD",
		"OXLE_TEST_T0", "OXLE_SHOT_TIMES", "OXLE_SHOT_DIR"};
	// An optional keeps "not set" apart from "set to an empty text", which the restoring loop at
	// the end needs in order to choose between unsetenv and setenv.
	std::vector<std::optional<std::string>> saved;
	for (const char* name : names)
	{
		const char* value = std::getenv(name);
		// The text is copied at once, since the pointer from getenv need not stay valid after the
		// environment changes.
		saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
		unsetenv(name);
	}

	const RunnerEnvironment unset = CommandLine::ReadHostEnvironment();
	// These two are optionals and tell an unset variable from an empty one; the three texts below
	// are plain strings and are simply empty when unset.
	EXPECT_FALSE(unset.no_console.has_value());
	EXPECT_FALSE(unset.host_window.has_value());
	EXPECT_FALSE(unset.host_no_activate);
	EXPECT_FALSE(unset.no_gamepad);
	EXPECT_TRUE(unset.test_t0.empty() && unset.shot_times.empty() && unset.shot_dir.empty());

	struct Case
	{
		const char* value;
		bool no_activate;
		bool no_gamepad;
	};
	// The two switches read the same text differently. The first needs a leading "1", so "yes" and
	// " 1" leave it off. The second is on for these texts unless they are empty or start with "0",
	// so "yes" and " 1" turn it on. "10" counts as "1" for both, because only the first character
	// matters.
	const Case switches[] = {{"1", true, true}, {"10", true, true}, {"0", false, false}, {"yes", false, true},
		{"", false, false}, {" 1", false, true}};
	for (const Case& c : switches)
	{
		SCOPED_TRACE(c.value);
		setenv("OXLE_HOST_NOACTIVATE", c.value, 1);
		setenv("OXLE_NO_GAMEPAD", c.value, 1);
		const RunnerEnvironment environment = CommandLine::ReadHostEnvironment();
		EXPECT_EQ(environment.host_no_activate, c.no_activate);
		EXPECT_EQ(environment.no_gamepad, c.no_gamepad);
	}

	// Set but empty is a case of its own here: the result has to be an optional that holds an
	// empty text, not an empty optional.
	setenv("KORVU_NOCONSOLE", "", 1);
	setenv("OXLE_HOST_WINDOW", "800x600", 1);
	setenv("OXLE_TEST_T0", "1500", 1);
	setenv("OXLE_SHOT_TIMES", "1,2.5", 1);
	setenv("OXLE_SHOT_DIR", "shots dir", 1);
	const RunnerEnvironment set = CommandLine::ReadHostEnvironment();
	EXPECT_EQ(set.no_console, std::optional<std::string>(""));
	EXPECT_EQ(set.host_window, std::optional<std::string>("800x600"));
	EXPECT_EQ(set.test_t0, "1500");
	EXPECT_EQ(set.shot_times, "1,2.5");
	EXPECT_EQ(set.shot_dir, "shots dir");

	// The checks above are EXPECT ones, which carry on after a failure, so the old values are put
	// back even then. Position i in saved belongs to position i in names.
	for (size_t i = 0; i < std::size(names); i++)
	{
		if (saved[i])
			setenv(names[i], saved[i]->c_str(), 1);
		else
			unsetenv(names[i]);
	}
}

// The replayer's variables: a text is taken when it is not empty, a switch is on when its text begins
// with "1"; Apply hands the options to the replayer.
TEST(CommandLine, ReplayerVariablesAreReadOnceAndHandedToTheReplayer)
{
	// The order matters: the first two variables are texts and the rest are switches, which the
	// loop below sets by starting at index 2.
	const char* const names[] = {"OXLE_LIVE_PLAYBACK", "OXLE_LIVE_RECORD", "OXLE_HOST_GIF_PATH3", "OXLE_HOST_RAW_PATH3",
		"OXLE_FPS_LOG", "OXLE_HOST_VU_INTERP"};
	std::vector<std::optional<std::string>> saved;
	for (const char* name : names)
	{
		const char* value = std::getenv(name);
		saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
		unsetenv(name);
	}

	const GSDumpReplayer::Options unset = CommandLine::ReadEnvironment();
	EXPECT_TRUE(unset.live_playback.empty());
	EXPECT_TRUE(unset.live_record.empty());
	EXPECT_FALSE(unset.gif_path3 || unset.raw_path3 || unset.fps_log || unset.vu1_interpreter);

	struct Case
	{
		const char* value;
		bool on;
	};
	// All four switches follow one rule, so they are set together and compared with the same
	// answer. A text that merely begins with "1" is enough, but a leading space already turns the
	// switch off.
	const Case switches[] = {{"1", true}, {"10", true}, {"1 please", true}, {"0", false}, {"", false}, {"yes", false},
		{" 1", false}};
	for (const Case& c : switches)
	{
		SCOPED_TRACE(c.value);
		for (size_t i = 2; i < std::size(names); i++)
			setenv(names[i], c.value, 1);
		const GSDumpReplayer::Options options = CommandLine::ReadEnvironment();
		EXPECT_EQ(options.gif_path3, c.on);
		EXPECT_EQ(options.raw_path3, c.on);
		EXPECT_EQ(options.fps_log, c.on);
		EXPECT_EQ(options.vu1_interpreter, c.on);
	}

	// For these two an empty variable gives the same result as an unset one.
	setenv("OXLE_LIVE_PLAYBACK", "", 1);
	setenv("OXLE_LIVE_RECORD", "", 1);
	EXPECT_TRUE(CommandLine::ReadEnvironment().live_playback.empty());
	EXPECT_TRUE(CommandLine::ReadEnvironment().live_record.empty());
	setenv("OXLE_LIVE_PLAYBACK", "in.live", 1);
	setenv("OXLE_LIVE_RECORD", "out dir/rec.live", 1);
	setenv("OXLE_FPS_LOG", "1", 1);
	ParseResult r = ParseArgs({"a.gs"});
	ASSERT_TRUE(r.ok) << r.error;
	// The environment is read separately from the arguments and put into the options here, before
	// Apply gets to see them.
	r.options.replayer = CommandLine::ReadEnvironment();

	// Read once: a later change of the environment does not reach the replayer.
	unsetenv("OXLE_LIVE_PLAYBACK");
	MemorySettingsInterface si;
	RunnerState state;
	VMBootParameters boot;
	Error error;
	ASSERT_TRUE(CommandLine::Apply(r.options, si, state, boot, &error)) << error.GetDescription();
	// The replayer holds its options for the whole process, so they are read back from there and
	// not from the state.
	const GSDumpReplayer::Options& handed = GSDumpReplayer::GetOptions();
	EXPECT_EQ(handed.live_playback, "in.live");
	EXPECT_EQ(handed.live_record, "out dir/rec.live");
	EXPECT_TRUE(handed.fps_log);
	EXPECT_FALSE(handed.gif_path3);
	// Resets the replayer, or the next test in this process would start with these paths and the
	// fps switch.
	GSDumpReplayer::SetOptions({});

	for (size_t i = 0; i < std::size(names); i++)
	{
		if (saved[i])
			setenv(names[i], saved[i]->c_str(), 1);
		else
			unsetenv(names[i]);
	}
}

TEST(CommandLine, OneDrawDumpFolderServesBothRenderers)
{
	// Per-draw dumping needs a folder for each renderer; the one named alone is taken for both.
	TestTempDir dir("gsr_cmdline");
	const std::string own = (dir.Path() / "own").string();
	// Both directions are tried. In the second round the folder already exists from the first one
	// and has to be accepted.
	for (const char* option : {"-dumpdirhw", "-dumpdirsw"})
	{
		SCOPED_TRACE(option);
		const ParseResult r = ParseArgs({"-dump", "i", option, own, "a.gs"});
		ASSERT_TRUE(r.ok) << r.error;
		MemorySettingsInterface si;
		RunnerState state;
		VMBootParameters boot;
		Error error;
		ASSERT_TRUE(CommandLine::Apply(r.options, si, state, boot, &error)) << error.GetDescription();
		// Whichever option named the folder, both keys have to end up with it.
		for (const char* key : {"HWDumpDirectory", "SWDumpDirectory"})
		{
			std::string value;
			EXPECT_TRUE(si.GetStringValue("DovOvad/GS", key, &value)) << key;
			EXPECT_EQ(value, own) << key;
		}
		EXPECT_TRUE(std::filesystem::is_directory(own));
	}
}

TEST(CommandLine, DrawDumpFoldersAreCreatedOrFailTheStart)
{
	TestTempDir dir("gsr_cmdline");
	const std::string made = (dir.Path() / "sw-draws").string();
	// Two missing levels make this folder impossible to create, since its parent is not made for
	// it.
	const std::string unmakeable = (dir.Path() / "no-parent" / "hw-draws").string();
	const std::string unused = (dir.Path() / "unused").string();
	const std::string frames = (dir.Path() / "frames").string();
	struct Case
	{
		std::vector<std::string> args;
		bool applied;
		const char* error; // the start of the message, when not applied
		std::vector<std::string> made; // folders that exist afterwards
		// Folders that must not exist afterwards. A folder in neither list is left open: the
		// second row does not say whether its good folder was made before the other one failed.
		std::vector<std::string> absent;
	};
	// In the first row both renderers name the same folder, so the second request finds it already
	// there and still succeeds. The key in brackets in a message tells which of the two folders
	// failed.
	const Case cases[] = {
		// A folder that does not exist is made (its parent must exist, as for -dumpdir).
		{{"-dump", "i", "-dumpdirsw", made, "-dumpdirhw", made, "a.gs"}, true, nullptr, {made}, {}},
		{{"-dump", "i", "-dumpdirhw", unmakeable, "-dumpdirsw", made, "a.gs"}, false,
			"Failed to create the draw dump directory (HWDumpDirectory)", {}, {unmakeable}},
		// The -dumpdir folder made for the same run is taken back when a draw folder fails.
		{{"-dump", "i", "-dumpdirsw", unmakeable, "-dumpdir", frames, "a.gs"}, false,
			"Failed to create the draw dump directory (SWDumpDirectory)", {}, {unmakeable, frames}},
		// Without per-draw dumps nothing is made.
		{{"-dumpdirsw", unused, "a.gs"}, true, nullptr, {}, {unused}},
	};
	for (const Case& c : cases)
	{
		// The entry before the dump name is the last option's value, which here is a folder and
		// identifies the row. It needs at least two arguments in each row.
		SCOPED_TRACE(c.args[c.args.size() - 2]);
		// The first row creates this folder; removing it lets each row start without it, so a
		// folder found afterwards was made by that row.
		std::filesystem::remove_all(made);
		const ParseResult r = ParseArgs(c.args);
		ASSERT_TRUE(r.ok) << r.error;
		MemorySettingsInterface si;
		RunnerState state;
		VMBootParameters boot;
		Error error;
		// Expected failures are part of the table, so the result is compared with the row and the
		// folder checks below run in both cases.
		EXPECT_EQ(CommandLine::Apply(r.options, si, state, boot, &error), c.applied);
		if (c.error)
		{
			EXPECT_EQ(error.GetDescription().rfind(c.error, 0), 0u) << error.GetDescription();
		}
		for (const std::string& folder : c.made)
			EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
		for (const std::string& folder : c.absent)
			EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
	}
}
