// Read speed of the disc-image readers: sequential sectors of a plain image and of the same image
// compressed as a gzip stream, through the threaded reader's cache and read-ahead. The reading and
// decoding run on the reader's own thread, so the rates are taken over real time, not over the
// benchmark thread's processor time (which counts only the wait for the sectors).
#include "common/MemorySettingsInterface.h"
#include "core/CDVD/FlatFileReader.h"
#include "core/CDVD/GzippedFileReader.h"
#include "core/Host.h"
#include "tests/TestTempDir.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <fstream>
#include <memory>
#include <vector>

namespace
{
	constexpr uint32_t SECTORS = 16384; // 32 MiB

	const TestTempDir& Dir()
	{
		static TestTempDir dir("bench_disc");
		return dir;
	}

	std::vector<uint8_t> ImageBytes()
	{
		std::vector<uint8_t> bytes(static_cast<size_t>(SECTORS) * 2048);
		uint32_t x = 1;
		for (size_t i = 0; i < bytes.size(); i += 16)
		{
			x = x * 1664525u + 1013904223u;
			std::fill_n(bytes.begin() + i, 16, static_cast<uint8_t>(x >> 24));
		}
		return bytes;
	}

	const std::string& PlainImage()
	{
		static const std::string path = []() {
			const std::string p = Dir().File("image.iso");
			const std::vector<uint8_t> bytes = ImageBytes();
			std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
			return p;
		}();
		return path;
	}

	const std::string& GzipImage()
	{
		static const std::string path = []() {
			static MemorySettingsInterface base;
			if (!Host::Internal::GetBaseSettingsLayer())
				Host::Internal::SetBaseSettingsLayer(&base);
			const std::string p = Dir().File("image.gz");
			const std::vector<uint8_t> bytes = ImageBytes();
			gzFile gz = gzopen(p.c_str(), "wb6");
			gzwrite(gz, bytes.data(), static_cast<unsigned>(bytes.size()));
			gzclose(gz);
			return p;
		}();
		return path;
	}

	template <typename Reader>
	void ReadSequentially(benchmark::State& state, const std::string& path)
	{
		Reader reader;
		if (!reader.Open(path, nullptr))
		{
			state.SkipWithError("the image did not open");
			return;
		}
		std::vector<uint8_t> sector(2048);
		uint32_t lsn = 0;
		for (auto _ : state)
		{
			benchmark::DoNotOptimize(reader.ReadBlocksNow(sector.data(), lsn, 1));
			lsn = (lsn + 1) % SECTORS;
		}
		state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2048);
		reader.Close();
	}
} // namespace

static void BM_PlainImageSequential(benchmark::State& state)
{
	ReadSequentially<FlatFileReader>(state, PlainImage());
}
BENCHMARK(BM_PlainImageSequential)->UseRealTime();

static void BM_GzipImageSequential(benchmark::State& state)
{
	ReadSequentially<GzippedFileReader>(state, GzipImage());
}
BENCHMARK(BM_GzipImageSequential)->UseRealTime();
