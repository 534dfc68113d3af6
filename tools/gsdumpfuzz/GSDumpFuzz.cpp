// gsdumpfuzz: plays mutants of our own dumps through gsrunner and keeps what breaks it.
//
//   gsdumpfuzz [-seed N] [-runs N] [-time SECONDS] [-timeout SECONDS] [-renderers LIST] [-runner PATH] [-out DIR]
//
// The seeds are the bundled sample's frames and every feature scene, written by the dump writer
// into DIR/seeds. Run i takes a seed and a mutation from (seed number, i) alone, so a seed number
// gives the same mutants in the same order, and plays the mutant once with `gsrunner -surfaceless`
// on the renderers in turn (sw, vulkan, gl, null by default), in a home folder of its own below DIR.
// A run that ends by a signal, with an exit code other than 0 or 1, with a sanitizer report in its
// output, or that is still running after the time limit (then killed), is a finding: the mutant,
// its command line and its output are kept in DIR/findings/run-N-RENDERER. The fuzzer stops after
// -runs runs or once -time seconds have passed, whichever comes first (0: no limit), prints
// "N passed, M failed" and exits with 1 when anything was found.
#include "tools/gsdumpfuzz/DumpMutator.h"
#include "tools/gsdumpgen/SyntheticDump.h"

#include "common/Error.h"

#include <cerrno>
#include <chrono>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
	struct Seed
	{
		std::string name;
		SyntheticDump::Options options;
		std::vector<uint8_t> data;
	};

	struct RunOutcome
	{
		bool finding = false;
		std::string reason;
		int exit_code = -1;
		double seconds = 0;
	};

	// Texts that only a sanitizer's report prints.
	constexpr const char* SANITIZER_MARKS[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
		"UndefinedBehaviorSanitizer", "runtime error:", "WARNING: ThreadSanitizer"};

	void PrintUsage()
	{
		std::fprintf(stderr,
			"Usage: gsdumpfuzz [-seed N] [-runs N] [-time SECONDS] [-timeout SECONDS] [-renderers LIST] [-runner PATH] [-out DIR]\n"
			"  -seed N        the mutants' seed number (default 1): the same number plays the same mutants\n"
			"  -runs N        runs at most (default 0: no limit)\n"
			"  -time S        seconds at most, seeds included; no run is started after them (default 60; 0: no limit)\n"
			"  -timeout S     a run still going after S seconds is killed and kept as a hang (default 120)\n"
			"  -renderers L   renderers played in turn, separated by commas (default sw,vulkan,gl,null)\n"
			"  -runner PATH   the program to play them with (default: gsrunner beside this program)\n"
			"  -out DIR       seeds, the runs' home folder and the findings (default gsdumpfuzz-out)\n");
	}

	bool ParseNumber(std::string_view text, uint64_t* value)
	{
		const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
		return !text.empty() && ec == std::errc() && end == text.data() + text.size();
	}

	bool ReadWholeFile(const fs::path& path, std::vector<uint8_t>* data)
	{
		std::ifstream in(path, std::ios::binary);
		if (!in)
			return false;
		data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
		return !in.bad();
	}

	bool WriteWholeFile(const fs::path& path, const void* data, size_t size)
	{
		std::ofstream out(path, std::ios::binary | std::ios::trunc);
		out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
		out.close();
		return !out.fail();
	}

	// The seed dumps, each written when a run first picks it (a short session needs only a few).
	std::vector<Seed> ListSeeds(const fs::path& folder)
	{
		std::vector<Seed> seeds;
		SyntheticDump::Options sample;
		sample.frames = 4;
		sample.indexed = true;
		sample.path = (folder / "sample.gs").string();
		seeds.push_back({"sample", sample, {}});
		for (const std::string& scene : SyntheticDump::SceneNames())
		{
			SyntheticDump::Options o;
			o.scene = scene;
			o.frames = 2;
			o.path = (folder / (scene + ".gs")).string();
			seeds.push_back({scene, o, {}});
		}
		return seeds;
	}

	bool LoadSeed(Seed* seed)
	{
		if (!seed->data.empty())
			return true;
		Error error;
		if (!SyntheticDump::Write(seed->options, &error) || !ReadWholeFile(seed->options.path, &seed->data) || seed->data.empty())
		{
			std::fprintf(stderr, "gsdumpfuzz: cannot write the seed %s: %s\n", seed->options.path.c_str(),
				error.GetDescription().c_str());
			return false;
		}
		return true;
	}

	// A copy of the shared shader caches in the home's data root, when the test build names one,
	// so that a GPU run does not compile every shader first.
	void PrefillShaderCache(const fs::path& home)
	{
		const char* shared = std::getenv("GSR_TEST_SHADER_CACHE");
		std::error_code ec;
		if (!shared || !*shared || !fs::is_directory(shared, ec))
			return;
		const fs::path target = home / "Documents" / "KORVU" / "cache";
		fs::create_directories(target, ec);
		fs::copy(shared, target, fs::copy_options::recursive | fs::copy_options::skip_existing, ec);
	}

	// Plays one mutant; its output (both streams) goes to `log`.
	RunOutcome Play(const std::vector<std::string>& argv, const fs::path& home, const fs::path& log, uint64_t timeout_s)
	{
		RunOutcome outcome;
		const auto start = std::chrono::steady_clock::now();
		const pid_t pid = fork();
		if (pid < 0)
		{
			outcome.finding = true;
			outcome.reason = std::string("fork failed: ") + std::strerror(errno);
			return outcome;
		}
		if (pid == 0)
		{
			// Its own process group, so that a hang is killed with every process it started.
			setpgid(0, 0);
			const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
			if (fd < 0)
				_exit(127);
			dup2(fd, STDOUT_FILENO);
			dup2(fd, STDERR_FILENO);
			const int devnull = open("/dev/null", O_RDONLY);
			if (devnull >= 0)
				dup2(devnull, STDIN_FILENO);
			setenv("HOME", home.c_str(), 1);
			setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
			unsetenv("KORVU_NOCONSOLE");
			unsetenv("OXLE_HOST_WINDOW");
			unsetenv("OXLE_HOST_NOACTIVATE");
			setenv("LP_NUM_THREADS", "2", 0);
			setenv("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1", 0);
			setenv("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1", 0);
			std::vector<char*> args;
			for (const std::string& a : argv)
				args.push_back(const_cast<char*>(a.c_str()));
			args.push_back(nullptr);
			execv(args[0], args.data());
			std::fprintf(stderr, "gsdumpfuzz: cannot start %s: %s\n", args[0], std::strerror(errno));
			_exit(127);
		}
		setpgid(pid, pid);

		int status = 0;
		bool hung = false;
		for (;;)
		{
			const pid_t done = waitpid(pid, &status, WNOHANG);
			if (done == pid)
				break;
			if (done < 0 && errno != EINTR)
			{
				outcome.finding = true;
				outcome.reason = std::string("waitpid failed: ") + std::strerror(errno);
				return outcome;
			}
			if (timeout_s && std::chrono::steady_clock::now() - start > std::chrono::seconds(timeout_s))
			{
				hung = true;
				kill(-pid, SIGKILL);
				waitpid(pid, &status, 0);
				break;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
		}
		outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		// Whatever it left running in its group goes with it.
		kill(-pid, SIGKILL);

		std::vector<uint8_t> text;
		ReadWholeFile(log, &text);
		const std::string_view output(reinterpret_cast<const char*>(text.data()), text.size());
		if (WIFEXITED(status))
			outcome.exit_code = WEXITSTATUS(status);
		if (hung)
			outcome.reason = "hang: still running after " + std::to_string(timeout_s) + " s";
		else if (WIFSIGNALED(status))
			outcome.reason = std::string("killed by signal ") + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
		else if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
			outcome.reason = "the program could not be started";
		else if (WIFEXITED(status) && WEXITSTATUS(status) > 1)
			outcome.reason = "exit code " + std::to_string(WEXITSTATUS(status));
		for (const char* mark : SANITIZER_MARKS)
		{
			if (output.find(mark) != std::string_view::npos)
			{
				outcome.reason += std::string(outcome.reason.empty() ? "" : ", ") + "sanitizer report (" + mark + ")";
				break;
			}
		}
		outcome.finding = !outcome.reason.empty();
		return outcome;
	}
} // namespace

int main(int argc, char* argv[])
{
	uint64_t seed_number = 1, max_runs = 0, max_time = 60, timeout = 120;
	std::vector<std::string> renderers = {"sw", "vulkan", "gl", "null"};
	std::string runner, out = "gsdumpfuzz-out";
	for (int i = 1; i < argc; i++)
	{
		const std::string_view arg = argv[i];
		const bool has_value = i + 1 < argc;
		if (arg == "-seed" && has_value && ParseNumber(argv[i + 1], &seed_number))
			i++;
		else if (arg == "-runs" && has_value && ParseNumber(argv[i + 1], &max_runs))
			i++;
		else if (arg == "-time" && has_value && ParseNumber(argv[i + 1], &max_time))
			i++;
		else if (arg == "-timeout" && has_value && ParseNumber(argv[i + 1], &timeout) && timeout > 0)
			i++;
		else if (arg == "-runner" && has_value)
			runner = argv[++i];
		else if (arg == "-out" && has_value)
			out = argv[++i];
		else if (arg == "-renderers" && has_value)
		{
			renderers.clear();
			std::string_view list = argv[++i];
			while (!list.empty())
			{
				const size_t comma = list.find(',');
				const std::string_view name = list.substr(0, comma);
				if (name != "sw" && name != "vulkan" && name != "gl" && name != "null")
				{
					std::fprintf(stderr, "gsdumpfuzz: unknown renderer '%.*s'\n", static_cast<int>(name.size()), name.data());
					return 2;
				}
				renderers.emplace_back(name);
				list = (comma == std::string_view::npos) ? std::string_view() : list.substr(comma + 1);
			}
			if (renderers.empty())
			{
				PrintUsage();
				return 2;
			}
		}
		else
		{
			PrintUsage();
			return 2;
		}
	}

	std::error_code ec;
	if (runner.empty())
		runner = (fs::read_symlink("/proc/self/exe", ec).parent_path() / "gsrunner").string();
	runner = fs::absolute(runner, ec).string();
	if (access(runner.c_str(), X_OK) != 0)
	{
		std::fprintf(stderr, "gsdumpfuzz: cannot run %s: %s\n", runner.c_str(), std::strerror(errno));
		return 2;
	}

	const fs::path out_dir = fs::absolute(out, ec);
	const fs::path seeds_dir = out_dir / "seeds", work = out_dir / "work", home = work / "home", findings = out_dir / "findings";
	// Every session starts from a fresh home folder; findings of earlier sessions stay.
	fs::remove_all(work, ec);
	for (const fs::path& dir : {seeds_dir, home, findings})
	{
		if (!fs::create_directories(dir, ec) && ec)
		{
			std::fprintf(stderr, "gsdumpfuzz: cannot make the folder %s: %s\n", dir.c_str(), ec.message().c_str());
			return 2;
		}
	}
	// The time limit counts the seeds' writing too.
	const auto start = std::chrono::steady_clock::now();
	std::vector<Seed> seeds = ListSeeds(seeds_dir);
	PrefillShaderCache(home);
	// The null renderer is picked through the settings.
	const fs::path null_ini = work / "null.ini";
	const char null_settings[] = "[DovOvad/GS]\nRenderer = 11\n";
	if (!WriteWholeFile(null_ini, null_settings, sizeof(null_settings) - 1))
	{
		std::fprintf(stderr, "gsdumpfuzz: cannot write %s\n", null_ini.c_str());
		return 2;
	}

	std::printf("gsdumpfuzz: seed %llu, %zu seed dumps, renderers", static_cast<unsigned long long>(seed_number), seeds.size());
	for (const std::string& r : renderers)
		std::printf(" %s", r.c_str());
	std::printf(", at most %llu runs and %llu s\n", static_cast<unsigned long long>(max_runs), static_cast<unsigned long long>(max_time));
	std::fflush(stdout);

	uint64_t passed = 0, failed = 0;
	for (uint64_t run = 0; max_runs == 0 || run < max_runs; run++)
	{
		if (max_time && std::chrono::steady_clock::now() - start >= std::chrono::seconds(max_time))
			break;

		// Everything about run `run` comes from the seed number and the run number.
		DumpMutator::Random pick(seed_number * 0x100000001B3ull ^ (run + 1) * 0x9E3779B97F4A7C15ull);
		Seed& seed = seeds[pick.Below(seeds.size())];
		if (!LoadSeed(&seed))
			return 2;
		const std::string& renderer = renderers[run % renderers.size()];
		std::string what;
		const std::vector<uint8_t> mutant = DumpMutator::Mutate(seed.data, pick.Next(), &what);

		const fs::path mutant_path = work / "mutant.gs";
		const fs::path log_path = work / "log.txt";
		if (!WriteWholeFile(mutant_path, mutant.data(), mutant.size()))
		{
			std::fprintf(stderr, "gsdumpfuzz: cannot write %s\n", mutant_path.c_str());
			return 2;
		}
		std::vector<std::string> args = {runner, "-surfaceless"};
		if (renderer == "null")
			args.insert(args.end(), {"-ini", null_ini.string()});
		else
			args.insert(args.end(), {"-renderer", renderer});
		args.push_back(mutant_path.string());

		const RunOutcome outcome = Play(args, home, log_path, timeout);
		const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		if (!outcome.finding)
		{
			passed++;
			std::printf("run %llu [%s] %s: %s: ok, exit code %d (%.1f s); %llu runs, %llu findings, %.0f s\n",
				static_cast<unsigned long long>(run), renderer.c_str(), seed.name.c_str(), what.c_str(), outcome.exit_code, outcome.seconds,
				static_cast<unsigned long long>(passed + failed), static_cast<unsigned long long>(failed), elapsed);
			std::fflush(stdout);
			continue;
		}

		failed++;
		const fs::path keep = findings / ("run-" + std::to_string(run) + "-" + renderer);
		fs::create_directories(keep, ec);
		fs::copy_file(mutant_path, keep / "mutant.gs", fs::copy_options::overwrite_existing, ec);
		fs::copy_file(log_path, keep / "log.txt", fs::copy_options::overwrite_existing, ec);
		std::string command;
		for (const std::string& a : args)
			command += (a == mutant_path.string() ? (keep / "mutant.gs").string() : a) + " ";
		const std::string about = "seed number " + std::to_string(seed_number) + ", run " + std::to_string(run) +
								  "\nseed dump: " + seed.name + "\nchanges: " + what + "\nresult: " + outcome.reason +
								  "\ncommand: " + command + "\n";
		WriteWholeFile(keep / "finding.txt", about.data(), about.size());
		std::printf("run %llu [%s] %s: %s: FINDING: %s (kept in %s)\n", static_cast<unsigned long long>(run),
			renderer.c_str(), seed.name.c_str(), what.c_str(), outcome.reason.c_str(), keep.c_str());
		std::fflush(stdout);
	}

	std::printf("gsdumpfuzz: %.0f s\n%llu passed, %llu failed\n",
		std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
		static_cast<unsigned long long>(passed), static_cast<unsigned long long>(failed));
	if (passed + failed == 0)
	{
		std::fprintf(stderr, "gsdumpfuzz: no run was made\n");
		return 1;
	}
	return failed ? 1 : 0;
}
