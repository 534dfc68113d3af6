// microVU1 against the VU1 interpreter on the same counted loop: the upper unit's multiply-add
// arithmetic beside the lower unit's quadword loads and stores, closed by a conditional branch, run
// from micro memory until the E bit ends it. "guest_ips" is instruction pairs per second, as in
// bench_vu1_interp. The rows: "interpreter" and "microVU1" (compiled once, on the first run; every
// later run finds the program in the cache, as a game's repeated program does).
#include "core/x86/microVU.h"
#include "tests/core/VU/VUTestSupport.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
	using namespace VUTest;

	constexpr uint32_t LOOPS = 20000;
	// More than the loop takes on either core: the E bit ends the run.
	constexpr uint32_t RUN_CYCLES = 100000000;

	// VI1 counts the loop down (the branch at its end sees the value two pairs later); VI2 walks
	// over data memory.
	std::vector<Pair> Program(uint64_t* executed)
	{
		const std::vector<Pair> body = {
			{LowerImm15(Lo::ISUBIU, 1, 1, 1), Upper(Fn::ADD, XYZW, 3, 2, 1)}, // VF1 = VF2 + VF3
			{LowerImm11(Lo::LQ, XYZW, 5, 2, 0), Upper(Fn::MUL, XYZW, 6, 5, 4)}, // LQ VF5, 0(VI2)
			{LowerImm11(Lo::SQ, XYZW, 2, 1, 1), Upper(Fn::MADD, XYZW, 9, 8, 7)}, // SQ VF1, 1(VI2)
			{LowerImm11(Lo::LQ, X | Y, 11, 2, 2), Upper(Fn::SUB, XYZW, 12, 11, 10)},
			{LowerIADDIU(2, 2, 4), Upper(Fn::MAX, XYZW, 15, 14, 13)}, // VI2 += 4 (data memory wraps)
			{LowerImm11(Lo::SQ, Z | W, 4, 2, 3), Upper(Fn::ADDbc | 0, XYZW, 18, 17, 16)},
			{LOWER_NOP, Upper(Fn::MUL, XYZW, 21, 20, 19)},
			{LOWER_NOP, Upper(Fn::ADD, XYZW, 24, 23, 22)},
		};
		std::vector<Pair> program = {{LowerIADDIU(1, 0, LOOPS), UPPER_NOP}};
		program.insert(program.end(), body.begin(), body.end());
		// IBNE VI1, VI0 back to the body's start: the offset counts from the pair after the branch.
		const int32_t branch_index = static_cast<int32_t>(program.size());
		program.push_back({LowerImm11(Lo::IBNE, 0, 0, 1, 1 - (branch_index + 1)), UPPER_NOP});
		program.push_back(NOPS); // delay slot
		program.push_back(END);
		program.push_back(NOPS);
		*executed = 1 + (body.size() + 2) * LOOPS + 2;
		return program;
	}

	class Machine : public VUFixture
	{
	public:
		Machine()
		{
			SetUpTestSuite();
			mVUInitVU1();
			microVU1Provider.Reset();
		}
		~Machine() override
		{
			microVU1.Close();
			TearDownTestSuite();
		}
		void TestBody() override {} // a machine to run on, not a test: nothing to run as one
		void Reset() { SetUp(); }
		using VUFixture::Load;
		using VUFixture::Running;
		using VUFixture::Start;
		using VUFixture::Unit;
	};

	void BM_VU1(benchmark::State& state)
	{
		const bool recompiled = state.range(0) == 1;
		uint64_t executed = 0;
		const std::vector<Pair> words = Program(&executed);

		static Machine machine;
		BaseVUmicroCPU& core = recompiled ? static_cast<BaseVUmicroCPU&>(microVU1Provider) : vu1Interp;
		uint64_t total = 0;
		for (auto _ : state)
		{
			state.PauseTiming();
			machine.Reset();
			Machine::Load(1, words);
			for (uint32_t r = 1; r < 32; r++)
				SetVF(Machine::Unit(1), r, 1.0f + r, 0.5f, -2.0f, 0.25f * r);
			Machine::Start(1, 0);
			core.SetStartPC(0);
			state.ResumeTiming();
			core.Execute(RUN_CYCLES);
			state.PauseTiming();
			const bool ended = !Machine::Running(1) && Machine::Unit(1).VI[1].UL == 0;
			state.ResumeTiming();
			if (!ended)
			{
				state.SkipWithError("the program did not end after its loop");
				return;
			}
			total += executed;
		}
		state.counters["guest_ips"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
		state.counters["pairs"] = static_cast<double>(executed);
		state.SetLabel(recompiled ? "microVU1" : "interpreter");
	}
} // namespace

BENCHMARK(BM_VU1)->Name("VU1Loop")->DenseRange(0, 1)->UseRealTime()->Unit(benchmark::kMillisecond);
