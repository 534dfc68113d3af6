// The gsrunner command line: options become settings in the base layer, runner state and the
// boot file name. Parsing has no side effects; applying the result creates the dump directory,
// performs the live boot and writes the settings, so a bad command line leaves nothing behind.
#pragma once

#include "core/VM/GSDumpReplayer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct RunnerEnvironment;

class Error;
class SettingsInterface;
struct RunnerState;
struct VMBootParameters;

// One settings write requested by an option, kept with its type so that the store formats it.
struct CommandLineSetting
{
	const char* section;
	std::string key;
	std::variant<bool, int32_t, float, std::string> value;
};

struct CommandLineOptions
{
	enum class Action
	{
		Run,
		Help,
		Version,
	};

	Action action = Action::Run;
	// In command-line order; later writes of the same key win.
	std::vector<CommandLineSetting> settings;
	std::optional<bool> window_request;
	bool start_fullscreen = false;
	bool live_mode = false;
	bool performance_stats = false;
	std::optional<int32_t> loop_count;
	// "-swthreads": the software renderer's extra threads (also among the settings).
	std::optional<int32_t> sw_threads;
	// "-dumpdir", white space stripped.
	std::string dump_dir;
	// "-ini": the options file.
	std::optional<std::string> ini_path;
	// "-logfile"; empty for none.
	std::string log_file;
	std::optional<std::string> live_ring_name;
	// The file-name parts joined with single spaces.
	std::string file_name;
	// The replayer's options, read from the environment (ReadEnvironment), not from the arguments.
	GSDumpReplayer::Options replayer;
};

namespace CommandLine
{
	// The text "-help" prints; program is argument 0.
	std::string GetUsageText(std::string_view program);
	// The text "-version" prints: the first two lines of the usage text and an empty line.
	std::string GetVersionText();

	// Reads the arguments (element 0 is the program). Informational lines go to the console; a bad
	// argument gives false with its message in error. "-help" and "-version" stop the scan with
	// their action.
	bool Parse(int argc, const char* const* argv, CommandLineOptions* options, Error* error);

	// Reads the replayer's environment variables (GSDumpReplayer::Options): the program's one read
	// of them, at start-up after the arguments were parsed.
	GSDumpReplayer::Options ReadEnvironment();

	// Reads the runner's own environment variables (RunnerEnvironment): the program's one read of
	// them, first thing at start-up.
	RunnerEnvironment ReadHostEnvironment();

	// Carries out a parsed command line: hands the replayer its options, creates the dump directory,
	// performs the live boot when live mode has no file, writes the settings into the base layer and
	// fills the runner state and the boot parameters. False with the message in error; nothing is
	// left created then.
	bool Apply(const CommandLineOptions& options, SettingsInterface& base_layer, RunnerState& state,
		VMBootParameters& boot_params, Error* error);
} // namespace CommandLine

// Parses the process's arguments, reads the replayer's environment variables and prints what the
// user asked for or what went wrong. False when the program is to exit with code 1 (including after
// "-help" and "-version").
bool ParseCommandLineArgs(int argc, const char* const* argv, CommandLineOptions* options);

// Applies the parsed options to the runner's base layer and state; prints the failure. False when
// the program is to exit with code 1.
bool ApplyCommandLineArgs(const CommandLineOptions& options);
