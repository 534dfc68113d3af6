// Loading a large compressed GS dump (open, decompress, split into packets) next to the standard
// command-line decompressor on the same file, decompressing to /dev/null. The counter "ratio" is
// our load time over the command's time; it should stay at or below 1.2.
//
// The dumps (at least 200 MiB uncompressed) are written once into a temporary folder by the
// synthetic dump writer and removed when the program ends.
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
#include <sys/wait.h>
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

	void BM_LoadDump(benchmark::State& state, const std::string& ending, const std::string& command)
	{
		const std::string& path = s_files.Get(ending);
		if (path.empty())
		{
			state.SkipWithError("could not write the dump");
			return;
		}

		double load_seconds = 0.0;
		double command_seconds = 0.0;
		size_t packets = 0;
		for (auto _ : state)
		{
			// Loading ends with the packets ready; releasing the dump is not part of it.
			const auto t0 = std::chrono::steady_clock::now();
			Error error;
			std::unique_ptr<GSDumpFile> dump = GSDumpFile::OpenGSDump(path, &error);
			if (!dump || !dump->ReadFile(&error))
			{
				state.SkipWithError(error.GetDescription().c_str());
				return;
			}
			const auto t1 = std::chrono::steady_clock::now();
			packets = dump->GetPackets().size();
			dump.reset();

			const auto t2 = std::chrono::steady_clock::now();
			if (!RunToNull({command, "-d", "-c", "-q", path}))
			{
				state.SkipWithError("the command-line decompressor failed");
				return;
			}
			const auto t3 = std::chrono::steady_clock::now();

			const double load = std::chrono::duration<double>(t1 - t0).count();
			load_seconds += load;
			command_seconds += std::chrono::duration<double>(t3 - t2).count();
			state.SetIterationTime(load);
		}

		state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s_files.GetUncompressedSize()));
		state.counters["packets"] = static_cast<double>(packets);
		state.counters["load_ms"] = benchmark::Counter(load_seconds * 1000.0, benchmark::Counter::kAvgIterations);
		state.counters["cli_ms"] = benchmark::Counter(command_seconds * 1000.0, benchmark::Counter::kAvgIterations);
		state.counters["ratio"] = (command_seconds > 0.0) ? (load_seconds / command_seconds) : 0.0;
	}
} // namespace

BENCHMARK_CAPTURE(BM_LoadDump, zst, std::string(".gs.zst"), std::string("zstd"))
	->UseManualTime()
	->Unit(benchmark::kMillisecond)
	->MinTime(2.0);
BENCHMARK_CAPTURE(BM_LoadDump, xz, std::string(".gs.xz"), std::string("xz"))
	->UseManualTime()
	->Unit(benchmark::kMillisecond)
	->MinTime(2.0);
