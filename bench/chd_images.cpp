// Read speed of CHD images: sequential sectors of an image chdman compressed with zlib and with lzma,
// through the threaded reader's cache and read-ahead (one hunk decoded per 8 sectors). The hunks are
// decoded on the reader's own thread, so the rates are taken over real time, not over the benchmark
// thread's processor time (which counts only the wait for the sectors).
#include "core/CDVD/ChdFileReader.h"
#include "tests/TestTempDir.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace
{
	constexpr uint32_t CHD_SECTORS = 8192; // 16 MiB

	const TestTempDir& ChdDir()
	{
		static TestTempDir dir("bench_chd");
		return dir;
	}

	// An image of text-like sectors, compressed by chdman with the codec; empty when chdman failed.
	std::string ChdImage(const std::string& codec)
	{
		const std::string raw = ChdDir().File("image.iso");
		if (!std::ifstream(raw).good())
		{
			std::vector<uint8_t> bytes(static_cast<size_t>(CHD_SECTORS) * 2048);
			uint32_t x = 1;
			for (size_t i = 0; i < bytes.size(); i++)
			{
				x = x * 1664525u + 1013904223u;
				bytes[i] = static_cast<uint8_t>('a' + ((x >> 24) % 8));
			}
			std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
		}
		const std::string path = ChdDir().File("image-" + codec + ".chd");
		const std::string command = "timeout 300 chdman createraw -np 1 -f -i " + raw + " -o " + path + " -hs 16384 -us 2048 -c " + codec + " >/dev/null 2>&1";
		return std::system(command.c_str()) == 0 ? path : std::string();
	}

	void ReadChdSequentially(benchmark::State& state, const std::string& codec)
	{
		const std::string path = ChdImage(codec);
		ChdFileReader reader;
		if (path.empty() || !reader.Open(path, nullptr))
		{
			state.SkipWithError("chdman (mame-tools) failed or the image did not open");
			return;
		}
		std::vector<uint8_t> sector(2048);
		uint32_t lsn = 0;
		for (auto _ : state)
		{
			benchmark::DoNotOptimize(reader.ReadBlocksNow(sector.data(), lsn, 1));
			lsn = (lsn + 1) % CHD_SECTORS;
		}
		state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2048);
		reader.Close();
	}
} // namespace

static void BM_ChdZlibImageSequential(benchmark::State& state)
{
	ReadChdSequentially(state, "zlib");
}
BENCHMARK(BM_ChdZlibImageSequential)->UseRealTime();

static void BM_ChdLzmaImageSequential(benchmark::State& state)
{
	ReadChdSequentially(state, "lzma");
}
BENCHMARK(BM_ChdLzmaImageSequential)->UseRealTime();
