// Speed of the GS local memory transfers: block-aligned host-to-local writes and local-to-host reads
// per format, against a plain memcpy of the same bytes, at two working-set sizes: 256 KiB moved
// between one host buffer and the local memory (inside the caches), and 2 MiB transfers rotated
// over 8 host buffers (16 MiB) and the two halves of the local memory (outside the caches that
// matter). The memcpy baseline copies the same host buffers to and from the two halves of a 4 MiB
// buffer aligned as the local memory is (to a page).
//
// Each row times its memcpy baseline and its transfer in turn, one pair per repetition (15 pairs
// after a warm-up of each): "ratio" is the median of the pairs' memcpy time over transfer time,
// the transfer's speed as a share of memcpy's. The counters also give both bandwidths (each side's
// own median) and the transfer's slowest and fastest pass. The "Memcpy" rows state the machine's
// copy bandwidth on its own. Each transfer runs with the SSE4.1 block conversions and, on a host
// with AVX2, with the AVX2 ones.
//
// The "BlockCopyWrite" and "BlockCopyRead" rows are the control: the same bytes moved between the
// same host rows and the same swizzled blocks, block band by block band in the transfers' order,
// but with plain loads and stores and no shuffle (a block's rows stored one after the other). They
// show what the access pattern alone costs on this host; the gap between a transfer row and its
// control row is what the conversions add. At the SSE4.1 level every access is 16 bytes; at the
// AVX2 level host rows are 32-byte accesses (two 8- or 4-bit blocks side by side, as the AVX2
// transfers take them), 32-bit or 16-bit block rows are 32-byte accesses too, and 8- or 4-bit
// blocks are written 32 bytes (two rows) at a time, as the AVX2 transfers write them; only lane
// moves join the halves of two host rows there.
#include "bench/BenchSupport.h"
#include "core/GS/GSLocalMemory.h"
#include "core/Host.h"
#include "core/HostHooks.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <immintrin.h>
#include <vector>

// The GS library this program links can report errors to the host; a benchmark prints them.
void Host::ReportErrorAsync(std::string_view title, std::string_view message)
{
	std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(title.size()), title.data(), static_cast<int>(message.size()),
		message.data());
}

// ... and ask for the VM to stop, which a benchmark has none of.
void Host::RequestVMShutdown(bool, bool, bool)
{
	// No VM to stop.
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
		{"256KiB (cached)", 256 * 1024, 1, 16},
		{"16MiB (memory)", 2 * 1024 * 1024, 8, 1},
	};

	// The memcpy baseline's local-memory stand-in, aligned as the local memory is.
	class CopyBuffer
	{
	public:
		CopyBuffer() : m_data(static_cast<uint8_t*>(std::aligned_alloc(4096, GSLocalMemory::MEMORY_SIZE)))
		{
			if (m_data)
				std::memset(m_data, 0, GSLocalMemory::MEMORY_SIZE);
		}
		~CopyBuffer() { std::free(m_data); }
		CopyBuffer(const CopyBuffer&) = delete;
		CopyBuffer& operator=(const CopyBuffer&) = delete;
		uint8_t* data() { return m_data; }

	private:
		uint8_t* m_data;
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

	// A host buffer at a fixed offset from a 64-byte boundary, so that no figure depends on where the
	// allocator happened to put it. The offset is 16 bytes by default: GIF data is only sure to be
	// 16-byte aligned, and a 32-byte access to such rows crosses a cache line every other time.
	// GSR_SWIZZLE_HOST_OFFSET (0-63) measures another alignment.
	class HostBuffer
	{
	public:
		explicit HostBuffer(int bytes) : m_storage(static_cast<size_t>(bytes) + 128), m_size(static_cast<size_t>(bytes))
		{
			const uintptr_t base = reinterpret_cast<uintptr_t>(m_storage.data());
			m_data = m_storage.data() + (((base + 63) & ~uintptr_t{63}) - base) + HostOffset();
		}
		uint8_t* data() { return m_data; }
		size_t size() const { return m_size; }

		static size_t HostOffset()
		{
			static const size_t offset = [] {
				const char* e = std::getenv("GSR_SWIZZLE_HOST_OFFSET");
				return e ? static_cast<size_t>(std::strtoul(e, nullptr, 10) & 63) : size_t{16};
			}();
			return offset;
		}

	private:
		std::vector<uint8_t> m_storage;
		uint8_t* m_data;
		size_t m_size;
	};

	std::vector<HostBuffer> Buffers(int count, int bytes, uint32_t seed)
	{
		std::vector<HostBuffer> buffers;
		buffers.reserve(static_cast<size_t>(count));
		for (int n = 0; n < count; n++)
		{
			HostBuffer& b = buffers.emplace_back(bytes);
			for (size_t i = 0; i < b.size(); i++)
				b.data()[i] = static_cast<uint8_t>((i * 31 + seed) ^ (i >> 9));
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

	// The baseline of a row: the same bytes moved between the same host rows and a linear copy of
	// local memory at the same block offsets, with memcpy.
	template <bool Write>
	void CopyRows(const WorkingSet& ws, std::vector<HostBuffer>& host, CopyBuffer& copy)
	{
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
	}

	void Report(benchmark::State& state, double bytes, const BenchSupport::PairTiming& pairs)
	{
		const BenchSupport::Timing& work = pairs.measured;
		state.SetIterationTime(work.median);
		state.counters["GBps"] = BenchSupport::GBps(bytes, work.median);
		state.counters["GBps_min"] = BenchSupport::GBps(bytes, work.max);
		state.counters["GBps_max"] = BenchSupport::GBps(bytes, work.min);
		state.counters["memcpy_GBps"] = BenchSupport::GBps(bytes, pairs.reference.median);
		state.counters["ratio"] = pairs.inverse_ratio;
	}

	// --- Control: the transfers' access pattern without the conversions ---------------------------

	struct BlockShape
	{
		int bw, bh; // block size in pixels
		int rowBytes; // host bytes of one block row
	};

	BlockShape Shape(const Format& f)
	{
		switch (f.bits)
		{
			case 32: return {8, 8, 32};
			case 16: return {16, 8, 32};
			case 8: return {16, 16, 16};
			default: return {32, 16, 16};
		}
	}

	// Byte offsets of the blocks of a `rows`-row rectangle in the order a transfer visits them (band
	// by band, left to right), for a rectangle at base block `bp`. (The row count is passed on its
	// own: TRXREG's 12-bit field cannot hold the 4096 rows of the large PSMT4 rectangle, which the
	// transfers, driven by the byte count, still move whole.)
	std::vector<uint32_t> BlockOrder(const Format& f, uint32_t bp, const GIFRegBITBLTBUF& bitbltbuf, const GIFRegTRXREG& trxreg, int rows)
	{
		const BlockShape s = Shape(f);
		const GSOffset off = GSLocalMemory::GetOffset(bp, bitbltbuf.DBW, f.psm);
		std::vector<uint32_t> order;
		for (int y = 0; y < rows; y += s.bh)
		{
			for (int x = 0; x < static_cast<int>(trxreg.RRW); x += s.bw)
				order.push_back(off.BlockNumber(x, y) * GSLocalMemory::BLOCK_SIZE);
		}
		return order;
	}

	// One block band: `blocks` blocks whose host rows start at host + i * rowBytes.
	template <bool Write, int RowBytes, int Rows>
	void CopyBandSSE(uint8_t* vm, const uint32_t* blocks, int count, uint8_t* host, int pitch)
	{
		for (int i = 0; i < count; i++, host += RowBytes)
		{
			uint8_t* const blk = vm + blocks[i];
			for (int r = 0; r < Rows; r++)
			{
				for (int o = 0; o < RowBytes; o += 16)
				{
					__m128i* const b = reinterpret_cast<__m128i*>(blk + r * RowBytes + o);
					__m128i* const h = reinterpret_cast<__m128i*>(host + r * pitch + o);
					if constexpr (Write)
						_mm_store_si128(b, _mm_loadu_si128(h));
					else
						_mm_storeu_si128(h, _mm_load_si128(b));
				}
			}
		}
	}

	template <bool Write, int RowBytes, int Rows>
	__attribute__((target("avx2"))) void CopyBandAVX2(uint8_t* vm, const uint32_t* blocks, int count, uint8_t* host, int pitch)
	{
		if constexpr (RowBytes == 32)
		{
			for (int i = 0; i < count; i++, host += RowBytes)
			{
				uint8_t* const blk = vm + blocks[i];
				for (int r = 0; r < Rows; r++)
				{
					__m256i* const b = reinterpret_cast<__m256i*>(blk + r * 32);
					__m256i* const h = reinterpret_cast<__m256i*>(host + r * pitch);
					if constexpr (Write)
						_mm256_store_si256(b, _mm256_loadu_si256(h));
					else
						_mm256_storeu_si256(h, _mm256_load_si256(b));
				}
			}
		}
		else
		{
			// Two blocks side by side: one 32-byte host access per row, 16 bytes to each block. Writes
			// store 32 bytes (two rows) of each block at a time, as the transfers do, the two rows'
			// halves gathered with a lane permutation.
			int i = 0;
			for (; i + 2 <= count; i += 2, host += 2 * RowBytes)
			{
				uint8_t* const a = vm + blocks[i];
				uint8_t* const b = vm + blocks[i + 1];
				if constexpr (Write)
				{
					for (int r = 0; r < Rows; r += 2)
					{
						const __m256i h0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(host + r * pitch));
						const __m256i h1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(host + (r + 1) * pitch));
						_mm256_store_si256(reinterpret_cast<__m256i*>(a + r * 16), _mm256_permute2x128_si256(h0, h1, 0x20));
						_mm256_store_si256(reinterpret_cast<__m256i*>(b + r * 16), _mm256_permute2x128_si256(h0, h1, 0x31));
					}
				}
				else
				{
					for (int r = 0; r < Rows; r++)
					{
						const __m128i* const pa = reinterpret_cast<const __m128i*>(a + r * 16);
						const __m128i* const pb = reinterpret_cast<const __m128i*>(b + r * 16);
						_mm256_storeu_si256(reinterpret_cast<__m256i*>(host + r * pitch),
							_mm256_inserti128_si256(_mm256_castsi128_si256(_mm_load_si128(pa)), _mm_load_si128(pb), 1));
					}
				}
			}
			if (i < count)
				CopyBandSSE<Write, RowBytes, Rows>(vm, blocks + i, count - i, host, pitch);
		}
	}

	template <bool Write, int RowBytes, int Rows>
	void CopyBlocks(uint8_t* vm, const std::vector<uint32_t>& blocks, int perBand, uint8_t* host, int pitch, bool avx2)
	{
		const int bands = static_cast<int>(blocks.size()) / perBand;
		for (int b = 0; b < bands; b++, host += static_cast<size_t>(pitch) * Rows)
		{
			if (avx2)
				CopyBandAVX2<Write, RowBytes, Rows>(vm, blocks.data() + b * perBand, perBand, host, pitch);
			else
				CopyBandSSE<Write, RowBytes, Rows>(vm, blocks.data() + b * perBand, perBand, host, pitch);
		}
	}

	template <bool Write>
	void BM_BlockCopy(benchmark::State& state)
	{
		const Format& f = FORMATS[state.range(0)];
		const WorkingSet& ws = SETS[state.range(1)];
		const bool avx2 = state.range(2) >= 2;
		if (avx2 && !__builtin_cpu_supports("avx2"))
		{
			state.SkipWithError("the host has no AVX2");
			return;
		}

		GIFRegBITBLTBUF bitbltbuf;
		GIFRegTRXREG trxreg;
		Rectangle(f, ws.bytes, &bitbltbuf, &trxreg);
		const BlockShape s = Shape(f);
		const int perBand = static_cast<int>(trxreg.RRW) / s.bw;
		const int pitch = static_cast<int>(trxreg.RRW) * f.bits / 8;
		const int rows = ws.bytes / pitch;
		const std::vector<uint32_t> order[2] = {
			BlockOrder(f, BaseBlock(0), bitbltbuf, trxreg, rows), BlockOrder(f, BaseBlock(1), bitbltbuf, trxreg, rows)};

		std::vector<HostBuffer> host = Buffers(ws.sets, ws.bytes, 7);
		CopyBuffer copy;
		uint8_t* const vm = Memory().GetStorage();

		auto move = [&](uint8_t* h, const std::vector<uint32_t>& blocks) {
			if (s.rowBytes == 32)
				CopyBlocks<Write, 32, 8>(vm, blocks, perBand, h, pitch, avx2);
			else
				CopyBlocks<Write, 16, 16>(vm, blocks, perBand, h, pitch, avx2);
		};
		auto controls = [&]() {
			for (int p = 0; p < ws.passes; p++)
			{
				for (int i = 0; i < ws.sets; i++)
					move(host[i].data(), order[i & 1]);
			}
			benchmark::ClobberMemory();
		};
		auto copies = [&]() { CopyRows<Write>(ws, host, copy); };

		for (auto _ : state)
			Report(state, static_cast<double>(ws.bytes) * ws.sets * ws.passes, BenchSupport::MeasurePairs(REPS, copies, controls));
		state.SetLabel(std::string(f.name) + ", " + ws.name + (avx2 ? ", AVX2" : ", SSE4.1") + ", no shuffle");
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

		std::vector<HostBuffer> host = Buffers(ws.sets, ws.bytes, 7);
		CopyBuffer copy;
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
		auto copies = [&]() { CopyRows<Write>(ws, host, copy); };

		GSLocalMemory::SetTransferVectorLevel(level);
		for (auto _ : state)
			Report(state, static_cast<double>(ws.bytes) * ws.sets * ws.passes, BenchSupport::MeasurePairs(REPS, copies, transfers));
		state.SetLabel(std::string(f.name) + ", " + ws.name + (level >= 2 ? ", AVX2" : ", SSE4.1"));
	}

	void BM_Memcpy(benchmark::State& state)
	{
		const WorkingSet& ws = SETS[state.range(0)];
		std::vector<HostBuffer> src = Buffers(ws.sets, ws.bytes, 7);
		CopyBuffer dst;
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
BENCHMARK_TEMPLATE(BM_BlockCopy, true)
	->Name("BlockCopyWrite")
	->ArgsProduct({{0, 1, 2, 3}, {0, 1}, {0, 2}})
	->Iterations(1)
	->UseManualTime()
	->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_BlockCopy, false)
	->Name("BlockCopyRead")
	->ArgsProduct({{0, 1, 2, 3}, {0, 1}, {0, 2}})
	->Iterations(1)
	->UseManualTime()
	->Unit(benchmark::kMicrosecond);
