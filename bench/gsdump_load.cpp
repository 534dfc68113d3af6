// Loading a large compressed GS dump (open, decompress, split into packets) next to the standard
// command-line decompressor on the same file, decompressing to /dev/null: a ".gs.zst" and a
// ".gs.xz" from our writer (whose xz blocks are a few tens of MiB each, decoded side by side), and
// the same dump as one xz block, as the xz command writes it by default. The command and the load
// run in turn, 7 pairs after a warm-up of each; "ratio" is the median of the pairs' load time over
// the command's, "threaded" 1 where the load decoded on several threads. "cli_MBps" states the
// decompressor's speed in decompressed bytes, and "peak_MiB" the
// peak resident memory of a process that only loads the dump, beside the decompressed size
// ("dump_MiB"). That process starts with "base_MiB" (the program and its libraries); the load
// itself adds "peak_over_base_MiB" at its peak, of which "held_MiB" stays with the loaded dump
// and "transient_MiB" is gone by the end of the load. The targets: 1.5 for ".gs.zst", 1.0 for a
// ".gs.xz" of several blocks and 1.3 for one of a single block (the command decodes on one
// thread), and the load's peak within a few percent of the decompressed size.
//
// The dumps (at least 200 MiB uncompressed) are written once into a temporary folder by the
// synthetic dump writer and removed when the program ends.
#include "bench/BenchSupport.h"
#include "common/Error.h"
#include "core/GSDumpFile.h"
#include "tools/gsdumpgen/SyntheticDump.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
	constexpr uint64_t DUMP_SIZE = 200ull * 1024 * 1024;

	// Runs the command with its output sent to the file; true when it exits with status 0.
	bool RunToFile(const std::vector<std::string>& args, const std::string& out)
	{
		std::vector<char*> argv;
		for (const std::string& a : args)
			argv.push_back(const_cast<char*>(a.c_str()));
		argv.push_back(nullptr);

		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		pid_t pid;
		const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
		posix_spawn_file_actions_destroy(&actions);
		int status = 0;
		return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
	}

	bool RunToNull(const std::vector<std::string>& args) { return RunToFile(args, "/dev/null"); }

	class DumpFiles
	{
	public:
		~DumpFiles()
		{
			if (!m_dir.empty())
			{
				std::error_code ec;
				std::filesystem::remove_all(m_dir, ec);
			}
		}

		// Path of the dump with this ending, written on first use; empty on failure. The ending
		// ".single.gs.xz" gives our xz dump compressed again as one block by the xz command.
		const std::string& Get(const std::string& ending)
		{
			if (ending == ".single.gs.xz")
				return GetSingleBlock();
			std::string& path = (ending == ".gs.xz") ? m_xz : m_zst;
			if (!path.empty() || !MakeDir())
				return path;

			SyntheticDump::Options options;
			options.path = m_dir + "/bench" + ending;
			options.min_size = DUMP_SIZE;
			options.strip_vertices = 512;
			Error error;
			uint64_t size = 0;
			std::fprintf(stderr, "Writing %s...\n", options.path.c_str());
			if (!SyntheticDump::Write(options, &error, &size))
				std::fprintf(stderr, "Failed to write %s: %s\n", options.path.c_str(), error.GetDescription().c_str());
			else
				path = options.path, m_uncompressed_size = size;
			return path;
		}

		uint64_t GetUncompressedSize() const { return m_uncompressed_size; }

	private:
		const std::string& GetSingleBlock()
		{
			if (!m_single.empty())
				return m_single;
			const std::string& xz = Get(".gs.xz");
			if (xz.empty())
				return m_single;
			const std::string raw = m_dir + "/bench.gs";
			const std::string single = m_dir + "/bench.single.gs.xz";
			std::fprintf(stderr, "Writing %s...\n", single.c_str());
			if (RunToFile({"xz", "-d", "-c", "-q", xz}, raw) && RunToFile({"xz", "-T1", "-c", "-q", raw}, single))
				m_single = single;
			else
				std::fprintf(stderr, "Failed to write %s\n", single.c_str());
			std::remove(raw.c_str());
			return m_single;
		}

		bool MakeDir()
		{
			if (!m_dir.empty())
				return true;
			std::string templ = (std::filesystem::temp_directory_path() / "gsdump_bench_XXXXXX").string();
			if (!mkdtemp(templ.data()))
				return false;
			m_dir = templ;
			return true;
		}

		std::string m_dir;
		std::string m_xz;
		std::string m_zst;
		std::string m_single;
		uint64_t m_uncompressed_size = 0;
	};

	DumpFiles s_files;

	constexpr int REPS = 7;

	// Resident memory of this process from /proc/self/status ("VmRSS", "VmHWM", ...), in KiB; 0
	// when the field is missing.
	uint64_t StatusKiB(const char* field)
	{
		std::FILE* fp = std::fopen("/proc/self/status", "r");
		if (!fp)
			return 0;
		char line[256];
		uint64_t value = 0;
		const size_t len = std::strlen(field);
		while (std::fgets(line, sizeof(line), fp))
		{
			if (std::strncmp(line, field, len) == 0 && line[len] == ':')
			{
				value = std::strtoull(line + len + 1, nullptr, 10);
				break;
			}
		}
		std::fclose(fp);
		return value;
	}

	// Where the memory of a load goes, in MiB, measured in a fresh process (this program started
	// again with LOAD_ONLY_ARG) that only loads the dump: a child forked from the benchmark would
	// start with, and reuse, whatever the benchmark left resident (the xz encoder that wrote the
	// dump leaves tens of MiB of freed heap behind). The fields: what the process holds before
	// opening the dump, after opening it, at its peak, with the dump loaded, and once the dump is
	// released again.
	struct LoadMemory
	{
		double base = 0;
		double opened = 0;
		double peak = 0;
		double loaded = 0;
		double released = 0;
	};

	constexpr const char* LOAD_ONLY_ARG = "--load-only-to-fd";
	constexpr int LOAD_MEMORY_FIELDS = 5;

	// The load-only process: loads the dump and writes the five figures in KiB to the descriptor.
	int LoadOnly(const char* path, int fd)
	{
		uint64_t kib[LOAD_MEMORY_FIELDS] = {};
		kib[0] = StatusKiB("VmRSS");
		std::unique_ptr<GSDumpFile> dump = GSDumpFile::OpenGSDump(path, nullptr);
		kib[1] = StatusKiB("VmRSS");
		const bool ok = dump && dump->ReadFile(nullptr);
		kib[2] = StatusKiB("VmHWM");
		kib[3] = StatusKiB("VmRSS");
		dump.reset();
		kib[4] = StatusKiB("VmRSS");
		const bool sent = write(fd, kib, sizeof(kib)) == static_cast<ssize_t>(sizeof(kib));
		return (ok && sent) ? 0 : 1;
	}

	// False on failure.
	bool MeasureLoadMemory(const std::string& path, LoadMemory* out)
	{
		int fds[2];
		if (pipe(fds) != 0)
			return false;
		const std::string fd_arg = std::to_string(fds[1]);
		char* argv[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>(LOAD_ONLY_ARG),
			const_cast<char*>(path.c_str()), const_cast<char*>(fd_arg.c_str()), nullptr};
		pid_t pid;
		const int rc = posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ);
		close(fds[1]);
		uint64_t kib[LOAD_MEMORY_FIELDS] = {};
		const bool got = rc == 0 && read(fds[0], kib, sizeof(kib)) == static_cast<ssize_t>(sizeof(kib));
		close(fds[0]);
		int status = 0;
		if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !got)
			return false;
		out->base = kib[0] / 1024.0;
		out->opened = kib[1] / 1024.0;
		// Not the child's rusage: a spawned child runs in this process's memory until it starts the
		// program, and its maximum resident size includes this process's.
		out->peak = kib[2] / 1024.0;
		out->loaded = kib[3] / 1024.0;
		out->released = kib[4] / 1024.0;
		return true;
	}

	void BM_LoadDump(benchmark::State& state, const std::string& ending, const std::string& command)
	{
		const std::string& path = s_files.Get(ending);
		if (path.empty())
		{
			state.SkipWithError("could not write the dump");
			return;
		}

		for (auto _ : state)
		{
			bool failed = false;
			bool threaded = false;
			size_t packets = 0;
			std::string message;
			// Loading ends with the packets ready; releasing the dump is not part of it.
			std::unique_ptr<GSDumpFile> dump;
			const BenchSupport::PairTiming pairs = BenchSupport::MeasurePairs(
				REPS, [&]() { failed |= !RunToNull({command, "-d", "-c", "-q", path}); },
				[&]() {
					Error error;
					dump = GSDumpFile::OpenGSDump(path, &error);
					if (!dump || !dump->ReadFile(&error))
					{
						failed = true;
						message = error.GetDescription();
						return;
					}
					packets = dump->GetPackets().size();
					threaded = dump->GetLoadInfo().threaded;
				},
				[&]() { dump.reset(); });
			const BenchSupport::Timing& cli = pairs.reference;
			const BenchSupport::Timing& load = pairs.measured;
			if (failed)
			{
				state.SkipWithError(message.empty() ? "the command-line decompressor failed" : message.c_str());
				return;
			}

			const double bytes = static_cast<double>(s_files.GetUncompressedSize());
			state.SetIterationTime(load.median);
			state.counters["packets"] = static_cast<double>(packets);
			state.counters["load_ms"] = load.median * 1000.0;
			state.counters["load_ms_min"] = load.min * 1000.0;
			state.counters["load_ms_max"] = load.max * 1000.0;
			state.counters["cli_ms"] = cli.median * 1000.0;
			state.counters["cli_ms_min"] = cli.min * 1000.0;
			state.counters["cli_ms_max"] = cli.max * 1000.0;
			state.counters["cli_MBps"] = bytes / cli.median / 1e6;
			state.counters["ratio"] = pairs.ratio;
			state.counters["ratio_min"] = pairs.ratio_min;
			state.counters["ratio_max"] = pairs.ratio_max;
			state.counters["threaded"] = threaded ? 1 : 0;
			state.counters["dump_MiB"] = bytes / (1024.0 * 1024.0);
			LoadMemory memory;
			if (MeasureLoadMemory(path, &memory))
			{
				state.counters["peak_MiB"] = memory.peak;
				state.counters["base_MiB"] = memory.base;
				state.counters["peak_over_base_MiB"] = memory.peak - memory.base;
				state.counters["open_MiB"] = memory.opened - memory.base;
				state.counters["held_MiB"] = memory.loaded - memory.released;
				state.counters["transient_MiB"] = memory.peak - memory.loaded;
			}
		}
	}
} // namespace

BENCHMARK_CAPTURE(BM_LoadDump, zst, std::string(".gs.zst"), std::string("zstd"))
	->Iterations(1)
	->UseManualTime()
	->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadDump, xz, std::string(".gs.xz"), std::string("xz"))
	->Iterations(1)
	->UseManualTime()
	->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadDump, xz_single_block, std::string(".single.gs.xz"), std::string("xz"))
	->Iterations(1)
	->UseManualTime()
	->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
	if (argc == 4 && std::strcmp(argv[1], LOAD_ONLY_ARG) == 0)
		return LoadOnly(argv[2], std::atoi(argv[3]));

	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
