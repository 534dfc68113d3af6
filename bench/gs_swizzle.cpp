// Speed of the GS local memory transfers: block-aligned host-to-local writes and local-to-host reads
// per format, each timed against a plain memcpy of the same number of bytes in the same run. The
// reported time is the transfer's; the counters give both throughputs and their ratio.
#include "core/GS/GSLocalMemory.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace
{
	struct Format
	{
		uint32_t psm;
		int width; // pixels; every format moves the same number of bytes
		int height;
		int bits;
	};

	// 256 KB of host data each.
	constexpr Format FORMATS[] = {
		{PSMCT32, 256, 256, 32},
		{PSMCT16, 512, 256, 16},
		{PSMT8, 512, 512, 8},
		{PSMT4, 1024, 512, 4},
	};

	GSLocalMemory& Memory()
	{
		static GSLocalMemory mem;
		return mem;
	}

	template <bool Write>
	void BM_Transfer(benchmark::State& state)
	{
		const Format& f = FORMATS[state.range(0)];
		const int bytes = f.width * f.height * f.bits / 8;

		GIFRegBITBLTBUF bitbltbuf;
		bitbltbuf.DBP = bitbltbuf.SBP = 0;
		bitbltbuf.DBW = bitbltbuf.SBW = static_cast<uint32_t>(f.width / 64);
		bitbltbuf.DPSM = bitbltbuf.SPSM = f.psm;
		GIFRegTRXPOS trxpos;
		GIFRegTRXREG trxreg;
		trxreg.RRW = static_cast<uint32_t>(f.width);
		trxreg.RRH = static_cast<uint32_t>(f.height);

		GSLocalMemory& mem = Memory();
		std::vector<uint8_t> host(static_cast<size_t>(bytes));
		std::vector<uint8_t> copy(static_cast<size_t>(bytes));
		for (size_t i = 0; i < host.size(); i++)
			host[i] = static_cast<uint8_t>(i * 31 + 7);
		const GSLocalMemory::WriteImageFn writeImage = GSLocalMemory::s_psmInfo[f.psm].writeImage;

		using Clock = std::chrono::steady_clock;
		double transferSeconds = 0, memcpySeconds = 0;
		for (auto _ : state)
		{
			const auto t0 = Clock::now();
			std::memcpy(copy.data(), host.data(), host.size());
			benchmark::ClobberMemory();
			const auto t1 = Clock::now();
			int tx = 0, ty = 0;
			if constexpr (Write)
				writeImage(mem, tx, ty, host.data(), bytes, bitbltbuf, trxpos, trxreg);
			else
				GSLocalMemory::ReadImage(mem, tx, ty, host.data(), bytes, bitbltbuf, trxpos, trxreg);
			benchmark::ClobberMemory();
			const auto t2 = Clock::now();

			const double transfer = std::chrono::duration<double>(t2 - t1).count();
			memcpySeconds += std::chrono::duration<double>(t1 - t0).count();
			transferSeconds += transfer;
			state.SetIterationTime(transfer);
		}

		const double total = static_cast<double>(bytes) * static_cast<double>(state.iterations());
		state.SetBytesProcessed(static_cast<int64_t>(total));
		state.counters["transfer_GBps"] = total / transferSeconds / 1e9;
		state.counters["memcpy_GBps"] = total / memcpySeconds / 1e9;
		state.counters["ratio_to_memcpy"] = memcpySeconds / transferSeconds;
		state.SetLabel(f.psm == PSMCT32 ? "PSMCT32" : f.psm == PSMCT16 ? "PSMCT16" : f.psm == PSMT8 ? "PSMT8" : "PSMT4");
	}
} // namespace

BENCHMARK_TEMPLATE(BM_Transfer, true)->Name("BlockWrite")->DenseRange(0, 3)->UseManualTime();
BENCHMARK_TEMPLATE(BM_Transfer, false)->Name("BlockRead")->DenseRange(0, 3)->UseManualTime();
