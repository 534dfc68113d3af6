// Speed of the IOP recompiler: "run" rows take one counted integer loop (arithmetic, logic, shifts,
// word loads and stores over a 1 KB buffer in RAM, the closing branch) on the interpreter and on the
// recompiler; "guest_ips" is guest instructions per second over the run's wall time, and the
// recompiler's figure over the interpreter's is the speed-up (its runs include translating the loop's
// blocks). The "compile" row resets the recompiler and translates a straight run of 4,000
// instructions again each iteration; "guest_ips" there is instructions translated (and run once) per
// second.
#include "core/IOP/IopMem.h"
#include "core/IOP/R3000A.h"
#include "core/SysMemory.h"
#include "core/x86/iR3000A.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
	constexpr uint32_t LOOPS = 100000;
	constexpr uint32_t CODE = 0x1000;
	constexpr uint32_t STRAIGHT = 4000;

	uint32_t R(uint32_t funct, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0)
	{
		return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
	}
	uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm)
	{
		return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
	}

	const std::vector<uint32_t> BODY = {
		I(12, 10, 5, 0x3FC), R(33, 4, 5, 6), I(35, 6, 17, 0), R(33, 12, 9, 12), R(38, 12, 11, 13), R(0, 0, 13, 14, 3),
		R(3, 0, 14, 15, 5), I(43, 6, 12, 0), R(35, 17, 15, 19), R(42, 19, 12, 20), I(9, 9, 9, 7), I(9, 10, 10, 4),
		I(9, 8, 8, 0xFFFF),
	};

	// The loop, then a branch to itself where the run stops.
	std::vector<uint32_t> LoopProgram(uint32_t* end)
	{
		std::vector<uint32_t> w = {I(15, 0, 4, 0x8001), I(15, 0, 8, LOOPS >> 16), I(13, 8, 8, LOOPS), I(15, 0, 11, 0x1234)};
		const uint32_t loop = static_cast<uint32_t>(w.size());
		w.insert(w.end(), BODY.begin(), BODY.end());
		const int32_t back = static_cast<int32_t>(loop) - static_cast<int32_t>(w.size() + 1);
		w.push_back(I(5, 8, 0, static_cast<uint32_t>(back)));
		w.push_back(0);
		*end = CODE + 4 * static_cast<uint32_t>(w.size());
		w.push_back(0x1000FFFF);
		w.push_back(0);
		return w;
	}

	class Machine
	{
	public:
		Machine()
		{
			if (!SysMemory::Allocate())
				std::abort();
			iopMemAlloc();
			IopMemory::ResetLookupTables();
			psxCpuReset();
			iopRecompiler.Reserve();
			iopRecompiler.Reset();
			iopActiveCpu = &iopRecompiler;
		}
		~Machine()
		{
			iopActiveCpu = nullptr;
			iopRecompiler.Shutdown();
			IopMemory::ReleaseLookupTables();
			SysMemory::Release();
		}

		static void Load(const std::vector<uint32_t>& words)
		{
			std::memcpy(iopMem + CODE, words.data(), words.size() * 4);
		}

		static void Start()
		{
			psxCpuReset();
			iopRegs.pc = CODE;
			iopRegs.cop0[IopCop0::Status] = 0;
		}
	};

	void BM_IopRun(benchmark::State& state)
	{
		Machine machine;
		R3000Cpu& cpu = state.range(0) ? iopRecompiler : iopInterpreter;
		state.SetLabel(state.range(0) ? "recompiler" : "interpreter");
		uint32_t end = 0;
		Machine::Load(LoopProgram(&end));
		for (auto _ : state)
		{
			state.PauseTiming();
			iopRecompiler.Reset();
			Machine::Start();
			state.ResumeTiming();
			while (iopRegs.pc != end)
				cpu.RunCycles(100000);
		}
		const double per_run = 4.0 + LOOPS * (BODY.size() + 2.0);
		state.counters["guest_ips"] = benchmark::Counter(per_run * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
	}
	BENCHMARK(BM_IopRun)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

	void BM_IopCompile(benchmark::State& state)
	{
		Machine machine;
		std::vector<uint32_t> words;
		for (uint32_t i = 0; i < STRAIGHT; i++)
			words.push_back(BODY[i % (BODY.size() - 1)]);
		const uint32_t end = CODE + 4 * STRAIGHT;
		words.push_back(0x1000FFFF);
		words.push_back(0);
		Machine::Load(words);
		for (auto _ : state)
		{
			iopRecompiler.Reset();
			Machine::Start();
			iopRegs.gpr[4] = 0x80010000;
			iopRegs.nextEventCycle = 1ull << 40;
			iopRecompiler.RunCycles(1);
			benchmark::DoNotOptimize(iopRegs.pc == end);
		}
		state.counters["guest_ips"] = benchmark::Counter(static_cast<double>(STRAIGHT) * static_cast<double>(state.iterations()),
			benchmark::Counter::kIsRate);
	}
	BENCHMARK(BM_IopCompile)->Unit(benchmark::kMillisecond);
} // namespace
