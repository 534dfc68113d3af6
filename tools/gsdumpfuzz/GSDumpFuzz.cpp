// gsdumpfuzz: plays mutants of our own dumps, or random dumps, through gsrunner and keeps what breaks it.
//
//   gsdumpfuzz -write SEED FILE
//   gsdumpfuzz [-generate [-plain]] [-seed N] [-fresh N] [-runs N] [-time SECONDS] [-timeout SECONDS]
//              [-jobs N] [-mindraws N] [-renderers LIST] [-runner PATH] [-out DIR]
//
// Mutants: the seeds are the bundled sample's frames and every feature scene, written by the dump
// writer into DIR/seeds. Run i takes a seed and a mutation from (seed number, i) alone, so a seed
// number gives the same mutants in the same order, and plays the mutant once with
// `gsrunner -surfaceless` on the renderers in turn (sw, vulkan, gl, null by default).
//
// Random dumps (-generate): run i writes the random dump whose seed comes from (seed number, i)
// and plays it on every renderer of the list (sw, vulkan, gl by default): the hardware renderers
// with their debug layer on and the upscale and render fixes the dump's seed picks. Each play
// counts the draws it drew (gsrunner's per-draw statistics); a play that ends with another exit
// code than 0 or prints a message of the debug layer is a finding too, and the session fails when
// a renderer's dumps drew fewer than -mindraws draws on average: the dumps no longer reach the
// draw path.
//
// Plain random dumps (-generate -plain): dumps the hardware renderers must draw as the software
// renderer does (RandomDump::Write), played without upscaling or render fixes. The last frame each
// GPU renderer shows is held against the software renderer's, which plays first: a frame with more
// than FrameCompare::MAX_SHARE of its pixels more than FrameCompare::LEVELS levels off is a
// finding, kept with both frames. The draws are then the GPU renderers' draw calls (gsrunner's
// statistics; frames and per-draw files do not go together), the software renderer's not counted.
//
// -jobs plays run at once, each in a home folder of its own below DIR. A play that ends by
// a signal, with an exit code other than 0 or 1, with a sanitizer report in its output, or that
// is still running after the time limit (then killed), is a finding: the dump, its command line
// and its output are kept in DIR/findings/run-N-RENDERER. With -fresh, N more runs follow from a
// seed number taken from the clock, which is printed (`-seed` with it and `-runs N` plays them
// again; their findings go to DIR/findings/fresh-SEEDNUMBER-run-N-RENDERER), and
// `gsdumpfuzz -write SEED FILE` writes the random dump of a seed a run printed. The fuzzer stops
// after -runs runs (per seed number) or once -time seconds have passed, whichever comes first
// (0: no limit), prints "N passed, M failed" (every play of a renderer whose dumps stopped drawing
// counted as failed) and exits with 1 when anything was found.
#include "tools/gsdumpfuzz/DumpMutator.h"
#include "tools/gsdumpfuzz/FrameCompare.h"
#include "tools/gsdumpfuzz/RandomDump.h"
#include "tools/gsdumpgen/SyntheticDump.h"

#include "common/Error.h"
#include "common/RGBA8Image.h"

#include <algorithm>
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
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
	using Clock = std::chrono::steady_clock;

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
		// The first line of the output that made it a finding, when one did.
		std::string line;
		int exit_code = -1;
		double seconds = 0;
		uint64_t draws = 0;
		uint64_t max_rss_kib = 0;
		// A plain dump's last frame (a GPU renderer's held against the software renderer's).
		std::string frame;
	};

	// Texts that only a sanitizer's report prints.
	constexpr const char* SANITIZER_MARKS[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
		"UndefinedBehaviorSanitizer", "runtime error:", "WARNING: ThreadSanitizer"};
	// What the debug layers print that is a finding: every message of the Vulkan validation layer
	// but its informational ones (the loader's search and the layer's own greeting), and every error
	// message of OpenGL's debug output.
	constexpr std::string_view VULKAN_REPORT = "VK: debug report: (";
	constexpr std::string_view VULKAN_IGNORED[] = {"(Loader Message)", "Validation Information:"};
	constexpr std::string_view GL_ERROR = "T:Error\t";

	// Where the first finding of the debug layer of `renderer` starts in `output`, if there is one.
	size_t FindDebugMessage(std::string_view output, const std::string& renderer)
	{
		if (renderer == "gl")
			return output.find(GL_ERROR);
		if (renderer != "vulkan")
			return std::string_view::npos;
		for (size_t at = output.find(VULKAN_REPORT); at != std::string_view::npos; at = output.find(VULKAN_REPORT, at + 1))
		{
			const std::string_view line = output.substr(at, output.find('\n', at) - at);
			bool ignored = false;
			for (const std::string_view text : VULKAN_IGNORED)
				ignored |= line.find(text) != std::string_view::npos;
			if (!ignored)
				return at;
		}
		return std::string_view::npos;
	}

	// The per-draw statistics files gsrunner writes with `-dump ds`, one a draw.
	constexpr std::string_view DRAW_STATS_SUFFIX = "_draw_stats.txt";

	void PrintUsage()
	{
		std::fprintf(stderr,
			"Usage: gsdumpfuzz -write SEED FILE\n"
			"       gsdumpfuzz [-generate [-plain]] [-seed N] [-fresh N] [-runs N] [-time SECONDS] [-timeout SECONDS]\n"
			"                         [-jobs N] [-mindraws N] [-renderers LIST] [-runner PATH] [-out DIR]\n"
			"  -generate      random dumps instead of mutants of our own, each played on every renderer\n"
			"  -plain         with -generate: plain dumps, the GPU renderers' last frames held against the software renderer's\n"
			"  -write S FILE  writes the random dump of seed S (hexadecimal, as the runs print it) to FILE (.gs) and exits\n"
			"  -seed N        the seed number (default 1): the same number plays the same dumps\n"
			"  -fresh N       N more runs from a seed number taken from the clock (default 0)\n"
			"  -runs N        runs at most per seed number (default 0: no limit)\n"
			"  -time S        seconds at most, seeds included; no run is started after them (default 60; 0: no limit)\n"
			"  -timeout S     a play still going after S seconds is killed and kept as a hang (default 120)\n"
			"  -jobs N        plays at once (default 1)\n"
			"  -mindraws N    with -generate: fail when a renderer drew fewer draws a dump on average (default 0)\n"
			"  -renderers L   renderers, separated by commas (default sw,vulkan,gl,null; with -generate sw,vulkan,gl)\n"
			"  -runner PATH   the program to play them with (default: gsrunner beside this program)\n"
			"  -out DIR       seeds, the plays' home folders and the findings (default gsdumpfuzz-out)\n");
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

	std::string Hex(uint64_t value)
	{
		char text[24];
		std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(value));
		return text;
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

	// Starts one play in its own process group; its output (both streams) goes to `log`.
	pid_t StartPlay(const std::vector<std::string>& argv, const fs::path& home, const fs::path& log)
	{
		const pid_t pid = fork();
		if (pid != 0)
		{
			if (pid > 0)
				setpgid(pid, pid);
			return pid;
		}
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

	// The draws a play drew: its per-draw statistics files, which are then removed.
	uint64_t CountDraws(const fs::path& folder)
	{
		uint64_t draws = 0;
		std::error_code ec;
		for (const fs::directory_entry& e : fs::directory_iterator(folder, ec))
		{
			const std::string name = e.path().filename().string();
			if (name.size() > DRAW_STATS_SUFFIX.size() && name.ends_with(DRAW_STATS_SUFFIX))
				draws++;
		}
		fs::remove_all(folder, ec);
		return draws;
	}

	// The draw calls of a hardware renderer's play, from the statistics it prints at its end
	// ("@HWSTAT@ Draw Calls: 16 (avg 16)"); 0 when it printed none.
	uint64_t CountDrawCalls(const fs::path& log)
	{
		std::vector<uint8_t> text;
		ReadWholeFile(log, &text);
		const std::string_view output(reinterpret_cast<const char*>(text.data()), text.size());
		constexpr std::string_view label = "@HWSTAT@ Draw Calls: ";
		const size_t at = output.rfind(label);
		uint64_t calls = 0;
		if (at != std::string_view::npos)
		{
			const std::string_view rest = output.substr(at + label.size());
			std::from_chars(rest.data(), rest.data() + rest.size(), calls);
		}
		return calls;
	}

	// The last frame a play wrote into `folder` ("..._frameNNNNN.png", numbered in order), or an
	// empty path when it wrote none.
	fs::path LastFrame(const fs::path& folder)
	{
		fs::path last;
		std::error_code ec;
		for (const fs::directory_entry& e : fs::directory_iterator(folder, ec))
		{
			const std::string name = e.path().filename().string();
			if (name.ends_with(".png") && name.find("_frame") != std::string::npos && (last.empty() || e.path() > last))
				last = e.path();
		}
		return last;
	}

	// What a finished play tells: `strict` (random dumps) also takes any exit code but 0 and the
	// debug layers' messages of `renderer` as findings.
	void Judge(RunOutcome* outcome, int status, bool hung, uint64_t timeout_s, const fs::path& log, bool strict,
		const std::string& renderer)
	{
		std::vector<uint8_t> text;
		ReadWholeFile(log, &text);
		const std::string_view output(reinterpret_cast<const char*>(text.data()), text.size());
		auto line_at = [&](size_t at) {
			const size_t begin = output.rfind('\n', at);
			const size_t from = begin == std::string_view::npos ? 0 : begin + 1;
			return std::string(output.substr(from, std::min<size_t>(output.find('\n', at) - from, 400)));
		};
		std::string& reason = outcome->reason;
		if (WIFEXITED(status))
			outcome->exit_code = WEXITSTATUS(status);
		if (hung)
			reason = "hang: still running after " + std::to_string(timeout_s) + " s";
		else if (WIFSIGNALED(status))
			reason = std::string("killed by signal ") + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
		else if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
			reason = "the program could not be started";
		else if (WIFEXITED(status) && WEXITSTATUS(status) > (strict ? 0 : 1))
			reason = "exit code " + std::to_string(WEXITSTATUS(status));
		auto add = [&](const std::string& what, size_t at) {
			reason += (reason.empty() ? "" : ", ") + what;
			if (outcome->line.empty())
				outcome->line = line_at(at);
		};
		for (const char* mark : SANITIZER_MARKS)
		{
			if (const size_t at = output.find(mark); at != std::string_view::npos)
			{
				add(std::string("sanitizer report (") + mark + ")", at);
				break;
			}
		}
		if (strict)
		{
			if (const size_t at = FindDebugMessage(output, renderer); at != std::string_view::npos)
				add(renderer == "gl" ? "OpenGL debug error message" : "Vulkan validation message", at);
		}
		outcome->finding = !reason.empty();
	}

	constexpr std::string_view FRAME_DIFFERS = "last frame differs from the software renderer's";

	// What a finding is counted under in the summary: its sanitizer report when it made one, else
	// the first part of its reason (hangs all alike).
	std::string Cause(const std::string& reason)
	{
		if (const size_t at = reason.find("sanitizer report"); at != std::string::npos)
			return reason.substr(at, reason.find(')', at) + 1 - at);
		if (reason.starts_with("hang"))
			return "hang";
		if (reason.starts_with(FRAME_DIFFERS))
			return std::string(FRAME_DIFFERS);
		return reason.substr(0, reason.find(", "));
	}

	struct RendererStats
	{
		uint64_t plays = 0, draws = 0, without_draws = 0, failed = 0, max_rss_kib = 0;
		std::map<std::string, uint64_t> causes;
	};

	// One run: a mutant played on one renderer, or a random dump played on each renderer in turn.
	struct Task
	{
		uint64_t run = 0;
		uint64_t seed_number = 0;
		std::string label; // the seed dump, or the random dump's seed
		std::string what; // the mutation, or the random dump's contents
		uint64_t dump_seed = 0;
		std::vector<std::string> renderers;
		size_t next = 0;
	};

	struct Slot
	{
		fs::path dir, home, dump, log, draws;
		// A plain dump's last frame on the software renderer, which the GPU renderers' are held against.
		fs::path sw_frame;
		bool busy = false;
		Task task;
		std::string renderer;
		std::vector<std::string> args;
		pid_t pid = -1;
		Clock::time_point started;
	};
} // namespace

int main(int argc, char* argv[])
{
	uint64_t seed_number = 1, fresh = 0, max_runs = 0, max_time = 60, timeout = 120, jobs = 1, min_draws = 0;
	bool generate = false, renderers_given = false, plain = false;
	std::optional<uint64_t> write_seed;
	std::string write_path;
	std::vector<std::string> renderers = {"sw", "vulkan", "gl", "null"};
	std::string runner, out = "gsdumpfuzz-out";
	for (int i = 1; i < argc; i++)
	{
		const std::string_view arg = argv[i];
		const bool has_value = i + 1 < argc;
		if (arg == "-generate")
			generate = true;
		else if (arg == "-plain")
			plain = true;
		else if (arg == "-write" && i + 2 < argc)
		{
			uint64_t value = 0;
			const std::string_view text = argv[i + 1];
			const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
			if (text.empty() || ec != std::errc() || end != text.data() + text.size())
			{
				PrintUsage();
				return 2;
			}
			write_seed = value;
			write_path = argv[i + 2];
			i += 2;
		}
		else if (arg == "-seed" && has_value && ParseNumber(argv[i + 1], &seed_number))
			i++;
		else if (arg == "-fresh" && has_value && ParseNumber(argv[i + 1], &fresh))
			i++;
		else if (arg == "-runs" && has_value && ParseNumber(argv[i + 1], &max_runs))
			i++;
		else if (arg == "-time" && has_value && ParseNumber(argv[i + 1], &max_time))
			i++;
		else if (arg == "-timeout" && has_value && ParseNumber(argv[i + 1], &timeout) && timeout > 0)
			i++;
		else if (arg == "-jobs" && has_value && ParseNumber(argv[i + 1], &jobs) && jobs > 0 && jobs <= 64)
			i++;
		else if (arg == "-mindraws" && has_value && ParseNumber(argv[i + 1], &min_draws))
			i++;
		else if (arg == "-runner" && has_value)
			runner = argv[++i];
		else if (arg == "-out" && has_value)
			out = argv[++i];
		else if (arg == "-renderers" && has_value)
		{
			renderers.clear();
			renderers_given = true;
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
	if (generate && !renderers_given)
		renderers = {"sw", "vulkan", "gl"};
	// The GPU renderers' frames are held against the software renderer's, which must come first.
	if (plain && (!generate || renderers.empty() || renderers[0] != "sw"))
	{
		std::fprintf(stderr, "gsdumpfuzz: -plain needs -generate and the software renderer first in the list\n");
		return 2;
	}
	if (write_seed)
	{
		Error error;
		RandomDump::Summary summary;
		if (!RandomDump::Write(*write_seed, write_path, &error, &summary))
		{
			std::fprintf(stderr, "gsdumpfuzz: cannot write %s: %s\n", write_path.c_str(), error.GetDescription().c_str());
			return 2;
		}
		std::printf("gsdumpfuzz: wrote the random dump of seed %s to %s: %u frames, %u transfers, %u FIFO reads, %u vertices\n",
			Hex(*write_seed).c_str(), write_path.c_str(), summary.frames, summary.transfers, summary.fifo_reads, summary.vertices);
		return 0;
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
	const fs::path seeds_dir = out_dir / "seeds", work = out_dir / "work", findings = out_dir / "findings";
	// Every session starts from fresh home folders; findings of earlier sessions stay.
	fs::remove_all(work, ec);
	std::vector<Slot> slots(jobs);
	for (uint64_t j = 0; j < jobs; j++)
	{
		Slot& slot = slots[j];
		slot.dir = work / ("slot-" + std::to_string(j));
		slot.home = slot.dir / "home";
		slot.dump = slot.dir / (generate ? "random.gs" : "mutant.gs");
		slot.log = slot.dir / "log.txt";
		slot.draws = slot.dir / "draws";
	}
	for (const fs::path& dir : {seeds_dir, findings})
	{
		if (!fs::create_directories(dir, ec) && ec)
		{
			std::fprintf(stderr, "gsdumpfuzz: cannot make the folder %s: %s\n", dir.c_str(), ec.message().c_str());
			return 2;
		}
	}
	for (const Slot& slot : slots)
	{
		if (!fs::create_directories(slot.home, ec) && ec)
		{
			std::fprintf(stderr, "gsdumpfuzz: cannot make the folder %s: %s\n", slot.home.c_str(), ec.message().c_str());
			return 2;
		}
	}
	// The time limit counts the seeds' writing too.
	const auto start = Clock::now();
	std::vector<Seed> seeds = ListSeeds(seeds_dir);
	for (const Slot& slot : slots)
		PrefillShaderCache(slot.home);
	// The null renderer is picked through the settings.
	const fs::path null_ini = work / "null.ini";
	const char null_settings[] = "[DovOvad/GS]\nRenderer = 11\n";
	if (!WriteWholeFile(null_ini, null_settings, sizeof(null_settings) - 1))
	{
		std::fprintf(stderr, "gsdumpfuzz: cannot write %s\n", null_ini.c_str());
		return 2;
	}

	// The fresh runs' seed number: the clock's, printed so that they can be played again.
	const uint64_t fresh_seed_number = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
	std::printf("gsdumpfuzz: %s, seed number %llu", plain ? "plain random dumps" : generate ? "random dumps" : "mutants",
		static_cast<unsigned long long>(seed_number));
	if (fresh)
		std::printf(" and %llu fresh runs of seed number %llu", static_cast<unsigned long long>(fresh),
			static_cast<unsigned long long>(fresh_seed_number));
	if (!generate)
		std::printf(", %zu seed dumps", seeds.size());
	std::printf(", renderers");
	for (const std::string& r : renderers)
		std::printf(" %s", r.c_str());
	std::printf(", at most %llu runs and %llu s, %llu at once\n", static_cast<unsigned long long>(max_runs),
		static_cast<unsigned long long>(max_time), static_cast<unsigned long long>(jobs));
	std::fflush(stdout);

	uint64_t passed = 0, failed = 0, started_runs = 0, next_run = 0, next_fresh = 0;
	std::map<std::string, RendererStats> stats;
	bool out_of_time = false, broken = false;

	// The next run of the session, if one is left.
	auto next_task = [&]() -> std::optional<Task> {
		if (broken)
			return std::nullopt;
		if (max_time && Clock::now() - start >= std::chrono::seconds(max_time))
		{
			out_of_time = true;
			return std::nullopt;
		}
		Task task;
		if (max_runs == 0 || next_run < max_runs)
		{
			task.seed_number = seed_number;
			task.run = next_run++;
		}
		else if (next_fresh < fresh)
		{
			task.seed_number = fresh_seed_number;
			task.run = next_fresh++;
		}
		else
			return std::nullopt;
		return task;
	};

	// Writes the run's dump into the slot and starts its first play.
	auto start_play = [&](Slot& slot) -> bool {
		slot.renderer = slot.task.renderers[slot.task.next++];
		slot.args = {runner, "-surfaceless"};
		if (slot.renderer == "null")
			slot.args.insert(slot.args.end(), {"-ini", null_ini.string()});
		else
			slot.args.insert(slot.args.end(), {"-renderer", slot.renderer});
		if (generate)
		{
			if (slot.renderer == "vulkan" || slot.renderer == "gl")
			{
				slot.args.push_back("-debugdevice");
				if (!plain)
				{
					const std::vector<std::string> hw = RandomDump::HardwareOptions(slot.task.dump_seed);
					slot.args.insert(slot.args.end(), hw.begin(), hw.end());
				}
			}
			fs::remove_all(slot.draws, ec);
			// A plain dump's frames go into the folder instead of the per-draw statistics.
			if (plain)
				slot.args.insert(slot.args.end(), {"-dumpdir", slot.draws.string()});
			else
				slot.args.insert(slot.args.end(), {"-dump", "ds", "-dumpdir", slot.draws.string()});
		}
		slot.args.push_back(slot.dump.string());
		slot.started = Clock::now();
		slot.pid = StartPlay(slot.args, slot.home, slot.log);
		return slot.pid > 0;
	};

	auto begin_task = [&](Slot& slot, Task task) -> bool {
		// Everything about a run comes from its seed number and run number.
		DumpMutator::Random pick(task.seed_number * 0x100000001B3ull ^ (task.run + 1) * 0x9E3779B97F4A7C15ull);
		if (generate)
		{
			task.dump_seed = pick.Next();
			task.label = "dump seed " + Hex(task.dump_seed);
			RandomDump::Summary summary;
			Error error;
			if (!RandomDump::Write(task.dump_seed, slot.dump.string(), &error, &summary, plain))
			{
				std::fprintf(stderr, "gsdumpfuzz: cannot write %s: %s\n", slot.dump.c_str(), error.GetDescription().c_str());
				return false;
			}
			task.what = std::to_string(summary.frames) + " frames, " + std::to_string(summary.transfers) + " transfers, " +
						std::to_string(summary.fifo_reads) + " FIFO reads, " + std::to_string(summary.vertices) + " vertices";
			task.renderers = renderers;
		}
		else
		{
			Seed& seed = seeds[pick.Below(seeds.size())];
			if (!LoadSeed(&seed))
				return false;
			task.label = seed.name;
			const std::vector<uint8_t> mutant = DumpMutator::Mutate(seed.data, pick.Next(), &task.what);
			if (!WriteWholeFile(slot.dump, mutant.data(), mutant.size()))
			{
				std::fprintf(stderr, "gsdumpfuzz: cannot write %s\n", slot.dump.c_str());
				return false;
			}
			task.renderers = {renderers[started_runs % renderers.size()]};
		}
		started_runs++;
		slot.task = std::move(task);
		slot.busy = true;
		return true;
	};

	// A plain dump's play: the software renderer's last frame is kept for the run; a GPU renderer's
	// is held against it.
	auto compare_plain_frame = [&](Slot& slot, RunOutcome* outcome) {
		const fs::path last = LastFrame(slot.draws);
		auto finding = [&](const std::string& what) {
			outcome->reason += (outcome->reason.empty() ? "" : ", ") + what;
			outcome->finding = true;
		};
		if (slot.renderer == "sw")
		{
			slot.sw_frame.clear();
			const fs::path kept = slot.dir / "frame-sw.png";
			if (!last.empty() && fs::copy_file(last, kept, fs::copy_options::overwrite_existing, ec))
				slot.sw_frame = kept;
			else if (!outcome->finding)
				finding("no frame written");
			return;
		}
		const fs::path kept = slot.dir / "frame.png";
		fs::remove(kept, ec);
		if (last.empty() || !fs::copy_file(last, kept, fs::copy_options::overwrite_existing, ec))
		{
			if (!outcome->finding)
				finding("no frame written");
			return;
		}
		RGBA8Image reference, frame;
		if (slot.sw_frame.empty() || !reference.LoadFromFile(slot.sw_frame.string()))
		{
			outcome->frame = "no frame of the software renderer to compare with";
			return;
		}
		if (!frame.LoadFromFile(kept.string()))
		{
			finding("frame not readable");
			return;
		}
		if (frame.GetWidth() != reference.GetWidth() || frame.GetHeight() != reference.GetHeight())
		{
			finding("frame of " + std::to_string(frame.GetWidth()) + "x" + std::to_string(frame.GetHeight()) +
					", the software renderer's " + std::to_string(reference.GetWidth()) + "x" +
					std::to_string(reference.GetHeight()));
			return;
		}
		const FrameCompare::Result result = FrameCompare::Compare(reference, frame);
		outcome->frame = result.Describe();
		if (!result.Passes())
			finding(std::string(FRAME_DIFFERS) + ": " + outcome->frame);
	};

	// A finished play: counted, printed, and kept when it is a finding.
	auto finish_play = [&](Slot& slot, const RunOutcome& outcome) {
		const Task& task = slot.task;
		RendererStats& st = stats[slot.renderer];
		st.plays++;
		st.draws += outcome.draws;
		st.max_rss_kib = std::max(st.max_rss_kib, outcome.max_rss_kib);
		if (outcome.draws == 0)
			st.without_draws++;
		const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
		const std::string run_name = (task.seed_number == seed_number ? "" : "fresh ") + std::string("run ") + std::to_string(task.run);
		const std::string drawn = !generate ? std::string() :
								  (plain && slot.renderer == "sw") ? std::string(", draws not counted") :
								  ", " + std::to_string(outcome.draws) + (plain ? " draw calls" : " draws");
		const std::string frame = outcome.frame.empty() ? std::string() : "; frame: " + outcome.frame;
		if (!outcome.finding)
		{
			passed++;
			std::printf("%s [%s] %s: %s: ok, exit code %d%s%s (%.1f s); %llu plays, %llu findings, %.0f s\n", run_name.c_str(),
				slot.renderer.c_str(), task.label.c_str(), task.what.c_str(), outcome.exit_code, drawn.c_str(), frame.c_str(), outcome.seconds,
				static_cast<unsigned long long>(passed + failed), static_cast<unsigned long long>(failed), elapsed);
			std::fflush(stdout);
			return;
		}

		failed++;
		st.failed++;
		st.causes[Cause(outcome.reason)]++;
		const std::string folder = (task.seed_number == seed_number ? "run-" : "fresh-" + std::to_string(task.seed_number) + "-run-") +
								   std::to_string(task.run) + "-" + slot.renderer;
		const fs::path keep = findings / folder;
		fs::create_directories(keep, ec);
		const std::string kept_dump = (keep / slot.dump.filename()).string();
		fs::copy_file(slot.dump, kept_dump, fs::copy_options::overwrite_existing, ec);
		fs::copy_file(slot.log, keep / "log.txt", fs::copy_options::overwrite_existing, ec);
		// A frame that differs is kept beside the software renderer's.
		if (plain && slot.renderer != "sw")
		{
			fs::copy_file(slot.sw_frame, keep / "frame-sw.png", fs::copy_options::overwrite_existing, ec);
			fs::copy_file(slot.dir / "frame.png", keep / ("frame-" + slot.renderer + ".png"), fs::copy_options::overwrite_existing, ec);
		}
		std::string command;
		for (const std::string& a : slot.args)
			command += (a == slot.dump.string() ? kept_dump : a) + " ";
		std::string about = "seed number " + std::to_string(task.seed_number) + ", run " + std::to_string(task.run) + "\n" +
							(generate ? task.label + "\ncontents: " : "seed dump: " + task.label + "\nchanges: ") + task.what +
							"\nresult: " + outcome.reason + "\n";
		if (!outcome.line.empty())
			about += "output: " + outcome.line + "\n";
		about += "command: " + command + "\n";
		WriteWholeFile(keep / "finding.txt", about.data(), about.size());
		std::printf("%s [%s] %s: %s: FINDING: %s%s (kept in %s)\n", run_name.c_str(), slot.renderer.c_str(), task.label.c_str(),
			task.what.c_str(), outcome.reason.c_str(), drawn.c_str(), keep.c_str());
		if (!outcome.line.empty())
			std::printf("    %s\n", outcome.line.c_str());
		std::fflush(stdout);
	};

	for (;;)
	{
		// Every free slot takes the next run.
		for (Slot& slot : slots)
		{
			if (slot.busy || out_of_time || broken)
				continue;
			std::optional<Task> task = next_task();
			if (!task)
				break;
			if (!begin_task(slot, std::move(*task)) || !start_play(slot))
			{
				broken = true;
				slot.busy = slot.pid > 0;
			}
		}
		bool any = false;
		for (Slot& slot : slots)
			any |= slot.busy;
		if (!any)
			break;

		bool reaped = false;
		for (Slot& slot : slots)
		{
			if (!slot.busy)
				continue;
			int status = 0;
			struct rusage usage = {};
			bool hung = false;
			pid_t done = wait4(slot.pid, &status, WNOHANG, &usage);
			if (done == 0 && Clock::now() - slot.started > std::chrono::seconds(timeout))
			{
				hung = true;
				kill(-slot.pid, SIGKILL);
				done = wait4(slot.pid, &status, 0, &usage);
			}
			if (done == 0 || (done < 0 && errno == EINTR))
				continue;
			reaped = true;
			// Whatever it left running in its group goes with it.
			kill(-slot.pid, SIGKILL);
			RunOutcome outcome;
			outcome.seconds = std::chrono::duration<double>(Clock::now() - slot.started).count();
			outcome.max_rss_kib = static_cast<uint64_t>(usage.ru_maxrss);
			if (done < 0)
			{
				outcome.finding = true;
				outcome.reason = std::string("wait4 failed: ") + std::strerror(errno);
			}
			else
				Judge(&outcome, status, hung, timeout, slot.log, generate, slot.renderer);
			if (plain)
			{
				if (slot.renderer != "sw")
					outcome.draws = CountDrawCalls(slot.log);
				compare_plain_frame(slot, &outcome);
				CountDraws(slot.draws);
			}
			else if (generate)
				outcome.draws = CountDraws(slot.draws);
			finish_play(slot, outcome);
			slot.pid = -1;
			if (slot.task.next < slot.task.renderers.size() && !broken)
			{
				if (!start_play(slot))
					broken = true;
				else
					continue;
			}
			slot.busy = false;
		}
		if (!reaped)
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	if (broken)
		return 2;

	std::printf("gsdumpfuzz: %.0f s\n", std::chrono::duration<double>(Clock::now() - start).count());
	bool too_few_draws = false;
	for (const std::string& r : renderers)
	{
		const auto it = stats.find(r);
		if (it == stats.end())
			continue;
		const RendererStats& st = it->second;
		std::printf("%s: %llu plays", r.c_str(), static_cast<unsigned long long>(st.plays));
		// A plain dump's draws are counted on the GPU renderers only.
		const bool counted = generate && !(plain && r == "sw");
		if (counted)
			std::printf(", %llu %s (%.1f a dump), %llu without a draw", static_cast<unsigned long long>(st.draws),
				plain ? "draw calls" : "draws", static_cast<double>(st.draws) / static_cast<double>(st.plays),
				static_cast<unsigned long long>(st.without_draws));
		std::printf(", %llu failed", static_cast<unsigned long long>(st.failed));
		for (const auto& [cause, count] : st.causes)
			std::printf(", %s: %llu", cause.c_str(), static_cast<unsigned long long>(count));
		std::printf(", peak memory %llu MiB\n", static_cast<unsigned long long>(st.max_rss_kib / 1024));
		if (counted && r != "null" && st.draws < min_draws * st.plays)
		{
			std::printf("gsdumpfuzz: the dumps stopped drawing on %s: %.1f draws a dump on average, fewer than %llu\n", r.c_str(),
				static_cast<double>(st.draws) / static_cast<double>(st.plays), static_cast<unsigned long long>(min_draws));
			too_few_draws = true;
			// None of this renderer's plays passed then: the closing count says so.
			const uint64_t passed_here = st.plays - st.failed;
			passed -= passed_here;
			failed += passed_here;
		}
	}
	std::printf("%llu passed, %llu failed\n", static_cast<unsigned long long>(passed), static_cast<unsigned long long>(failed));
	if (passed + failed == 0)
	{
		std::fprintf(stderr, "gsdumpfuzz: no run was made\n");
		return 1;
	}
	return (failed || too_few_draws) ? 1 : 0;
}
