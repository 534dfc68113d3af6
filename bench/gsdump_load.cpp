// Loading a large compressed GS dump (open, decompress, split into packets) next to the standard
// command-line decompressor on the same file, decompressing to /dev/null. Both are measured in
// their own loops, each the median of 7 runs after a warm-up run; "ratio" is our load time over the
// command's. "cli_MBps" states the decompressor's speed in decompressed bytes, and "peak_MiB" the
// peak resident memory of a process that only loads the dump, beside the decompressed size
// ("dump_MiB"). The targets: 1.5 for ".gs.zst", 1.2 for ".gs.xz", and peak memory within a few
// percent of the decompressed size.
//
// The dumps (at least 200 MiB uncompressed) are written once into a temporary folder by the
// synthetic dump writer and removed when the program ends.
#include "bench/BenchSupport.h"
#include "common/Error.h"
#include "core/GSDumpFile.h"
#include "tools/gsdumpgen/SyntheticDump.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

		// Path of the dump with this ending, written on first use; empty on failure.
		const std::string& Get(const std::string& ending)
		{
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
		uint64_t m_uncompressed_size = 0;
	};

	DumpFiles s_files;

	// Runs the command with its output sent to /dev/null; true when it exits with status 0.
	bool RunToNull(const std::vector<std::string>& args)
	{
		std::vector<char*> argv;
		for (const std::string& a : args)
			argv.push_back(const_cast<char*>(a.c_str()));
		argv.push_back(nullptr);

		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
		pid_t pid;
		const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
		posix_spawn_file_actions_destroy(&actions);
		int status = 0;
		return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
	}

	constexpr int REPS = 7;

	// Peak resident memory of a child process that loads the dump and exits; 0 on failure.
	double LoadPeakMiB(const std::string& path)
	{
		const pid_t pid = fork();
		if (pid == 0)
		{
			std::unique_ptr<GSDumpFile> dump = GSDumpFile::OpenGSDump(path, nullptr);
			_exit((dump && dump->ReadFile(nullptr)) ? 0 : 1);
		}
		int status = 0;
		struct rusage usage = {};
		if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
			return 0;
		return BenchSupport::PeakRssMiB(usage);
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
			size_t packets = 0;
			std::string message;
			const BenchSupport::Timing cli = BenchSupport::Measure(REPS, [&]() {
				failed |= !RunToNull({command, "-d", "-c", "-q", path});
			});
			// Loading ends with the packets ready; releasing the dump is not part of it.
			std::unique_ptr<GSDumpFile> dump;
			const BenchSupport::Timing load = BenchSupport::Measure(REPS, [&]() {
				dump.reset();
				Error error;
				dump = GSDumpFile::OpenGSDump(path, &error);
				if (!dump || !dump->ReadFile(&error))
				{
					failed = true;
					message = error.GetDescription();
					return;
				}
				packets = dump->GetPackets().size();
			});
			dump.reset();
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
			state.counters["ratio"] = load.median / cli.median;
			state.counters["dump_MiB"] = bytes / (1024.0 * 1024.0);
			state.counters["peak_MiB"] = LoadPeakMiB(path);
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
