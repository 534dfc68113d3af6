// The program end to end: gsrunner plays a long synthetic dump (600 frames, several MB of GS packets
// per second of play at 60 frames per second) without the frame limiter and without a window, on
// the null renderer, the software renderer with 0 and 3 extra threads, and the hardware renderer on
// Vulkan. Each row is the median of five runs of the whole program, start-up and dump loading
// included, as a user would see it; it gives frames per second, packet MB/s (the dump's packet
// bytes over the run time), the program's peak resident memory and its system time as a share of
// the run ("sys_share", the kernel's work for the program: page faults, wake-ups).
//
// "PlayVsZstd" plays a 200 MiB ".gs.zst" dump on the null renderer against the zstd command
// decompressing the same file to /dev/null: the command and the program run in turn, five pairs
// after a warm-up of each, and "ratio" is the median of the pairs' play time over the command's.
//
// The dumps are written once into a temporary folder and removed when the program ends.
#include "bench/BenchSupport.h"
#include "common/Error.h"
#include "core/GSDumpFile.h"
#include "tools/gsdumpgen/SyntheticDump.h"

#include <benchmark/benchmark.h>

#include <algorithm>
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
#include <vector>

extern char** environ;

namespace
{
	constexpr uint32_t FRAMES = 600;
	constexpr uint32_t STRIP_VERTICES = 2048;
	constexpr int RUNS = 5;
	constexpr uint64_t LARGE_DUMP_SIZE = 200ull * 1024 * 1024;

	class Dump
	{
	public:
		~Dump()
		{
			if (!m_dir.empty())
			{
				std::error_code ec;
				std::filesystem::remove_all(m_dir, ec);
			}
		}

		// Writes the dump and the null renderer's settings file on first use; false on failure.
		bool Prepare()
		{
			if (!m_path.empty())
				return true;
			std::string templ = (std::filesystem::temp_directory_path() / "gsrunner_bench_XXXXXX").string();
			if (!mkdtemp(templ.data()))
				return false;
			m_dir = templ;

			SyntheticDump::Options options;
			options.path = m_dir + "/e2e.gs";
			options.frames = FRAMES;
			options.strip_vertices = STRIP_VERTICES;
			Error error;
			std::fprintf(stderr, "Writing %s...\n", options.path.c_str());
			if (!SyntheticDump::Write(options, &error))
			{
				std::fprintf(stderr, "Failed to write %s: %s\n", options.path.c_str(), error.GetDescription().c_str());
				return false;
			}

			// The packet bytes the replayer hands to the GS.
			std::unique_ptr<GSDumpFile> dump = GSDumpFile::OpenGSDump(options.path, &error);
			if (!dump || !dump->ReadFile(&error))
				return false;
			for (size_t i = 0; i < dump->GetPackets().size(); i++)
				m_packet_bytes += dump->GetPackets()[i].length;

			m_null_ini = m_dir + "/null.ini";
			if (std::FILE* fp = std::fopen(m_null_ini.c_str(), "w"))
			{
				std::fputs("[DovOvad/GS]\nRenderer = 11\n", fp);
				std::fclose(fp);
			}
			m_path = options.path;
			return true;
		}

		// Writes the 200 MiB Zstandard dump on first use; false on failure.
		bool PrepareLarge()
		{
			if (!m_large_path.empty())
				return true;
			if (!Prepare())
				return false;
			SyntheticDump::Options options;
			options.path = m_dir + "/large.gs.zst";
			options.min_size = LARGE_DUMP_SIZE;
			options.strip_vertices = 512;
			Error error;
			uint64_t size = 0;
			std::fprintf(stderr, "Writing %s...\n", options.path.c_str());
			if (!SyntheticDump::Write(options, &error, &size))
			{
				std::fprintf(stderr, "Failed to write %s: %s\n", options.path.c_str(), error.GetDescription().c_str());
				return false;
			}
			m_large_path = options.path;
			m_large_size = size;
			return true;
		}

		const std::string& GetPath() const { return m_path; }
		const std::string& GetLargePath() const { return m_large_path; }
		double GetLargeSize() const { return static_cast<double>(m_large_size); }
		const std::string& GetNullIni() const { return m_null_ini; }
		double GetPacketBytes() const { return static_cast<double>(m_packet_bytes); }

	private:
		std::string m_dir;
		std::string m_path;
		std::string m_null_ini;
		uint64_t m_packet_bytes = 0;
		std::string m_large_path;
		uint64_t m_large_size = 0;
	};

	Dump s_dump;

	double MedianOf(std::vector<double> v)
	{
		if (v.empty())
			return 0.0;
		std::sort(v.begin(), v.end());
		return v[v.size() / 2];
	}

	struct Run
	{
		bool ok = false;
		double seconds = 0;
		double peak_rss_mib = 0;
		double system_seconds = 0;
	};

	// Runs the program (a path, or a name looked up on PATH) with its output sent to /dev/null and
	// waits for it.
	Run RunProgram(const std::vector<std::string>& args)
	{
		std::vector<char*> argv;
		for (const std::string& a : args)
			argv.push_back(const_cast<char*>(a.c_str()));
		argv.push_back(nullptr);

		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
		posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
		Run run;
		const auto t0 = std::chrono::steady_clock::now();
		pid_t pid;
		const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
		posix_spawn_file_actions_destroy(&actions);
		if (rc != 0)
			return run;
		int status = 0;
		struct rusage usage = {};
		const bool waited = wait4(pid, &status, 0, &usage) == pid;
		run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
		run.ok = waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
		run.peak_rss_mib = BenchSupport::PeakRssMiB(usage);
		run.system_seconds = static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) * 1e-6;
		return run;
	}

	enum Renderer
	{
		Null,
		Software0,
		Software3,
		Hardware,
	};

	void BM_Play(benchmark::State& state)
	{
		const Renderer renderer = static_cast<Renderer>(state.range(0));
		if (!s_dump.Prepare())
		{
			state.SkipWithError("could not write the dump");
			return;
		}

		std::vector<std::string> args = {GSR_RUNNER_PATH, "-surfaceless", "-perf"};
		switch (renderer)
		{
			case Null: args.insert(args.end(), {"-ini", s_dump.GetNullIni()}); break;
			case Software0: args.insert(args.end(), {"-renderer", "sw", "-swthreads", "0"}); break;
			case Software3: args.insert(args.end(), {"-renderer", "sw", "-swthreads", "3"}); break;
			case Hardware: args.insert(args.end(), {"-renderer", "vulkan"}); break;
		}
		args.push_back(s_dump.GetPath());

		for (auto _ : state)
		{
			std::vector<double> times, sys_shares;
			double peak = 0;
			for (int i = 0; i < RUNS; i++)
			{
				const Run run = RunProgram(args);
				if (!run.ok)
				{
					state.SkipWithError("the program failed");
					return;
				}
				times.push_back(run.seconds);
				sys_shares.push_back(run.system_seconds / run.seconds);
				peak = std::max(peak, run.peak_rss_mib);
			}
			std::sort(times.begin(), times.end());
			const double median = times[times.size() / 2];
			state.SetIterationTime(median);
			state.counters["fps"] = FRAMES / median;
			state.counters["fps_min"] = FRAMES / times.back();
			state.counters["fps_max"] = FRAMES / times.front();
			state.counters["packet_MBps"] = s_dump.GetPacketBytes() / median / 1e6;
			state.counters["peak_rss_MiB"] = peak;
			state.counters["sys_share"] = MedianOf(sys_shares);
		}
		static const char* const names[] = {"null renderer", "software, 0 extra threads", "software, 3 extra threads",
			"hardware (Vulkan)"};
		state.SetLabel(names[renderer]);
	}

	void BM_PlayVsZstd(benchmark::State& state)
	{
		if (!s_dump.PrepareLarge())
		{
			state.SkipWithError("could not write the dump");
			return;
		}
		const std::vector<std::string> play = {GSR_RUNNER_PATH, "-surfaceless", "-perf", "-ini", s_dump.GetNullIni(), s_dump.GetLargePath()};
		const std::vector<std::string> zstd = {"zstd", "-d", "-c", "-q", s_dump.GetLargePath()};

		for (auto _ : state)
		{
			bool failed = false;
			std::vector<double> sys_shares;
			double peak = 0;
			const BenchSupport::PairTiming pairs = BenchSupport::MeasurePairs(
				RUNS, [&]() { failed |= !RunProgram(zstd).ok; },
				[&]() {
					const Run run = RunProgram(play);
					failed |= !run.ok;
					if (run.seconds > 0)
						sys_shares.push_back(run.system_seconds / run.seconds);
					peak = std::max(peak, run.peak_rss_mib);
				});
			if (failed)
			{
				state.SkipWithError("the program or the zstd command failed");
				return;
			}
			state.SetIterationTime(pairs.measured.median);
			state.counters["ratio"] = pairs.ratio;
			state.counters["ratio_min"] = pairs.ratio_min;
			state.counters["ratio_max"] = pairs.ratio_max;
			state.counters["play_ms"] = pairs.measured.median * 1000.0;
			state.counters["zstd_ms"] = pairs.reference.median * 1000.0;
			state.counters["dump_MiB"] = s_dump.GetLargeSize() / (1024.0 * 1024.0);
			state.counters["sys_share"] = MedianOf(sys_shares);
			state.counters["peak_rss_MiB"] = peak;
		}
		state.SetLabel("null renderer, 200 MiB .gs.zst, against zstd -d");
	}
} // namespace

BENCHMARK(BM_Play)->Name("PlayDump")->DenseRange(Null, Hardware)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlayVsZstd)->Name("PlayVsZstd")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
