// Speed of the GS local memory transfers: block-aligned host-to-local writes and local-to-host reads
// per format, against a plain memcpy of the same bytes, at two working-set sizes: 64 KiB moved
// between one host buffer and the local memory (inside the caches), and 2 MiB transfers rotated
// over 32 host buffers (64 MiB, well outside them) and the two halves of the local memory. The
// memcpy baseline copies the same host buffers to and from the two halves of a 4 MiB buffer.
//
// Each row measures its memcpy baseline and its transfer in separate loops of the same process
// (the two are never interleaved, so neither evicts the other's data), each the median of 15
// passes after a warm-up pass. The counters give both bandwidths, their ratio, and the transfer's
// slowest and fastest pass. The "Memcpy" rows state the machine's copy bandwidth on its own. Each
// transfer runs with the SSE4.1 block conversions and, on a host with AVX2, with the AVX2 ones.
#include "bench/BenchSupport.h"
#include "core/GS/GSLocalMemory.h"
#include "core/Host.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

// The GS library this program links can report errors to the host; a benchmark prints them.
void Host::ReportErrorAsync(std::string_view title, std::string_view message)
{
	std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(title.size()), title.data(), static_cast<int>(message.size()),
		message.data());
}

namespace
{
	constexpr int REPS = 15;

	struct Format
	{
		uint32_t psm;
		const char* name;
		int bits;
	};

	constexpr Format FORMATS[] = {
		{PSMCT32, "PSMCT32", 32},
		{PSMCT16, "PSMCT16", 16},
		{PSMT8, "PSMT8", 8},
		{PSMT4, "PSMT4", 4},
	};

	struct WorkingSet
	{
		const char* name;
		int bytes; // per transfer
		int sets; // host buffers rotated through, each to or from one half of the memory in turn
		int passes; // transfers over all sets per measured pass
	};

	constexpr WorkingSet SETS[] = {
		{"64KiB (cached)", 64 * 1024, 1, 64},
		{"64MiB (memory)", 2 * 1024 * 1024, 32, 1},
	};

	GSLocalMemory& Memory()
	{
		static GSLocalMemory mem;
		return mem;
	}

	// Base block of transfer i: the two halves of the memory in turn.
	uint32_t BaseBlock(int i)
	{
		return (i & 1) ? GSLocalMemory::MAX_BLOCKS / 2 : 0;
	}

	std::vector<std::vector<uint8_t>> Buffers(int count, int bytes, uint32_t seed)
	{
		std::vector<std::vector<uint8_t>> buffers(static_cast<size_t>(count));
		for (auto& b : buffers)
		{
			b.resize(static_cast<size_t>(bytes));
			for (size_t i = 0; i < b.size(); i++)
				b[i] = static_cast<uint8_t>((i * 31 + seed) ^ (i >> 9));
			seed += 17;
		}
		return buffers;
	}

	// A rectangle of `bytes` bytes whose width is a multiple of the format's page width.
	void Rectangle(const Format& f, int bytes, GIFRegBITBLTBUF* bitbltbuf, GIFRegTRXREG* trxreg)
	{
		const int pixels = bytes * 8 / f.bits;
		const int width = (pixels >= 1024 * 1024) ? 1024 : (pixels >= 256 * 256 ? 512 : 256);
		bitbltbuf->DBP = bitbltbuf->SBP = 0;
		bitbltbuf->DBW = bitbltbuf->SBW = static_cast<uint32_t>(width / 64);
		bitbltbuf->DPSM = bitbltbuf->SPSM = f.psm;
		trxreg->RRW = static_cast<uint32_t>(width);
		trxreg->RRH = static_cast<uint32_t>(pixels / width);
	}

	void Report(benchmark::State& state, double bytes, const BenchSupport::Timing& work, const BenchSupport::Timing& copy)
	{
		state.SetIterationTime(work.median);
		state.counters["GBps"] = BenchSupport::GBps(bytes, work.median);
		state.counters["GBps_min"] = BenchSupport::GBps(bytes, work.max);
		state.counters["GBps_max"] = BenchSupport::GBps(bytes, work.min);
		state.counters["memcpy_GBps"] = BenchSupport::GBps(bytes, copy.median);
		state.counters["ratio"] = copy.median / work.median;
	}

	template <bool Write>
	void BM_Transfer(benchmark::State& state)
	{
		const Format& f = FORMATS[state.range(0)];
		const WorkingSet& ws = SETS[state.range(1)];
		const int level = static_cast<int>(state.range(2));
		if (level >= 2 && !__builtin_cpu_supports("avx2"))
		{
			state.SkipWithError("the host has no AVX2");
			return;
		}

		GIFRegBITBLTBUF bitbltbuf;
		GIFRegTRXPOS trxpos;
		GIFRegTRXREG trxreg;
		Rectangle(f, ws.bytes, &bitbltbuf, &trxreg);

		std::vector<std::vector<uint8_t>> host = Buffers(ws.sets, ws.bytes, 7);
		std::vector<uint8_t> copy(GSLocalMemory::MEMORY_SIZE);
		GSLocalMemory& mem = Memory();
		const GSLocalMemory::WriteImageFn writeImage = GSLocalMemory::s_psmInfo[f.psm].writeImage;

		auto transfers = [&]() {
			for (int p = 0; p < ws.passes; p++)
			{
				for (int i = 0; i < ws.sets; i++)
				{
					int tx = 0, ty = 0;
					bitbltbuf.DBP = bitbltbuf.SBP = BaseBlock(i);
					if constexpr (Write)
						writeImage(mem, tx, ty, host[i].data(), ws.bytes, bitbltbuf, trxpos, trxreg);
					else
						GSLocalMemory::ReadImage(mem, tx, ty, host[i].data(), ws.bytes, bitbltbuf, trxpos, trxreg);
				}
			}
			benchmark::ClobberMemory();
		};
		auto copies = [&]() {
			for (int p = 0; p < ws.passes; p++)
			{
				for (int i = 0; i < ws.sets; i++)
				{
					uint8_t* const half = copy.data() + BaseBlock(i) * GSLocalMemory::BLOCK_SIZE;
					if constexpr (Write)
						std::memcpy(half, host[i].data(), host[i].size());
					else
						std::memcpy(host[i].data(), half, host[i].size());
				}
			}
			benchmark::ClobberMemory();
		};

		GSLocalMemory::SetTransferVectorLevel(level);
		for (auto _ : state)
		{
			const BenchSupport::Timing base = BenchSupport::Measure(REPS, copies);
			const BenchSupport::Timing work = BenchSupport::Measure(REPS, transfers);
			Report(state, static_cast<double>(ws.bytes) * ws.sets * ws.passes, work, base);
		}
		state.SetLabel(std::string(f.name) + ", " + ws.name + (level >= 2 ? ", AVX2" : ", SSE4.1"));
	}

	void BM_Memcpy(benchmark::State& state)
	{
		const WorkingSet& ws = SETS[state.range(0)];
		std::vector<std::vector<uint8_t>> src = Buffers(ws.sets, ws.bytes, 7);
		std::vector<uint8_t> dst(GSLocalMemory::MEMORY_SIZE);
		for (auto _ : state)
		{
			const BenchSupport::Timing t = BenchSupport::Measure(REPS, [&]() {
				for (int p = 0; p < ws.passes; p++)
				{
					for (int i = 0; i < ws.sets; i++)
						std::memcpy(dst.data() + BaseBlock(i) * GSLocalMemory::BLOCK_SIZE, src[i].data(), src[i].size());
				}
				benchmark::ClobberMemory();
			});
			const double bytes = static_cast<double>(ws.bytes) * ws.sets * ws.passes;
			state.SetIterationTime(t.median);
			state.counters["GBps"] = BenchSupport::GBps(bytes, t.median);
			state.counters["GBps_min"] = BenchSupport::GBps(bytes, t.max);
			state.counters["GBps_max"] = BenchSupport::GBps(bytes, t.min);
		}
		state.SetLabel(ws.name);
	}
} // namespace

BENCHMARK(BM_Memcpy)->Name("Memcpy")->DenseRange(0, 1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Transfer, true)
	->Name("BlockWrite")
	->ArgsProduct({{0, 1, 2, 3}, {0, 1}, {0, 2}})
	->Iterations(1)
	->UseManualTime()
	->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Transfer, false)
	->Name("BlockRead")
	->ArgsProduct({{0, 1, 2, 3}, {0, 1}, {0, 2}})
	->Iterations(1)
	->UseManualTime()
	->Unit(benchmark::kMicrosecond);
