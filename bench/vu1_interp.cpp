// Speed of the VU1 interpreter, the baseline of a recompiler: counted loops of micro instruction
// pairs, encoded as the vector units' tests encode them, run from micro memory until the E bit ends
// them. A VU instruction is a pair (the upper and lower words issue together), so "guest_ips" is
// pairs per second: the pairs the program executes (its body with the branch and delay slot, times
// the count, plus the set-up and the end) over the run's wall time. The rows:
// - "fmac": the upper unit's multiply-add arithmetic (ADD, MUL, MADD, SUB, MAX, broadcast ADD) on
//   independent registers, the lower unit idle but for the loop;
// - "lower": the lower unit's quadword and integer loads and stores over data memory and its integer
//   arithmetic, the upper unit idle.
// Each row runs its program repeatedly (Google Benchmark picks the count) with clean unit records.
#include "tests/core/VU/VUTestSupport.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
	using namespace VUTest;

	constexpr uint32_t LOOPS = 20000;

	// Loop counter VI1: set by the first pair, decremented by the body's first pair (the branch at
	// its end sees the value, two pairs later), closed by IBNE back to the body's start.
	constexpr uint32_t COUNT = LowerIADDIU(1, 0, LOOPS);
	constexpr uint32_t DECREMENT = LowerImm15(Lo::ISUBIU, 1, 1, 1);

	struct Program
	{
		const char* name;
		std::vector<Pair> body; // the first pair's lower word is replaced by the decrement
	};

	std::vector<Program> Programs()
	{
		const uint32_t LOOP_NOP = LOWER_NOP;
		return {
			{"fmac",
				{
					{LOOP_NOP, Upper(Fn::ADD, XYZW, 3, 2, 1)}, // VF1 = VF2 + VF3
					{LOOP_NOP, Upper(Fn::MUL, XYZW, 6, 5, 4)}, // VF4 = VF5 * VF6
					{LOOP_NOP, Upper(Fn::MADD, XYZW, 9, 8, 7)}, // VF7 = ACC + VF8 * VF9
					{LOOP_NOP, Upper(Fn::SUB, XYZW, 12, 11, 10)}, // VF10 = VF11 - VF12
					{LOOP_NOP, Upper(Fn::MAX, XYZW, 15, 14, 13)}, // VF13 = max(VF14, VF15)
					{LOOP_NOP, Upper(Fn::ADDbc | 0, XYZW, 18, 17, 16)}, // VF16 = VF17 + VF18.x
					{LOOP_NOP, Upper(Fn::MUL, XYZW, 21, 20, 19)}, // VF19 = VF20 * VF21
					{LOOP_NOP, Upper(Fn::ADD, XYZW, 24, 23, 22)}, // VF22 = VF23 + VF24
				}},
			{"lower",
				{
					{LOOP_NOP, UPPER_NOP},
					{LowerImm11(Lo::LQ, XYZW, 1, 2, 0), UPPER_NOP}, // LQ VF1, 0(VI2)
					{LowerImm11(Lo::SQ, XYZW, 2, 1, 1), UPPER_NOP}, // SQ VF1, 1(VI2)
					{LowerIntOp(0x30, 4, 3, 3), UPPER_NOP}, // IADD VI3, VI3, VI4
					{LowerImm11(Lo::ILW, X, 5, 2, 2), UPPER_NOP}, // ILW.x VI5, 2(VI2)
					{LowerImm11(Lo::ISW, X, 3, 2, 3), UPPER_NOP}, // ISW.x VI3, 3(VI2)
					{LowerIntOp(0x34, 5, 3, 6), UPPER_NOP}, // IAND VI6, VI3, VI5
					{LowerIADDIU(2, 2, 4), UPPER_NOP}, // VI2 += 4 (data memory wraps)
				}},
		};
	}

	// The whole program: the count, the body from index 1, the branch and its delay slot, the end.
	std::vector<Pair> Assemble(const Program& p, uint64_t* executed)
	{
		std::vector<Pair> program = {{COUNT, UPPER_NOP}};
		std::vector<Pair> body = p.body;
		body[0].lower = DECREMENT;
		program.insert(program.end(), body.begin(), body.end());
		// IBNE VI1, VI0 back to index 1: the offset counts from the pair after the branch.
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
		Machine() { SetUpTestSuite(); }
		~Machine() override { TearDownTestSuite(); }
		void TestBody() override {} // a machine to run on, not a test: nothing to run as one
		void Reset() { SetUp(); }
		using VUFixture::Load;
		using VUFixture::Running;
		using VUFixture::Start;
		using VUFixture::Unit;
	};

	void BM_Interpreter(benchmark::State& state)
	{
		const Program program = Programs()[state.range(0)];
		uint64_t executed = 0;
		const std::vector<Pair> words = Assemble(program, &executed);

		static Machine machine;
		uint64_t total = 0;
		for (auto _ : state)
		{
			state.PauseTiming();
			machine.Reset();
			Machine::Load(1, words);
			for (uint32_t r = 1; r < 32; r++)
				SetVF(Machine::Unit(1), r, 1.0f + r, 0.5f, -2.0f, 0.25f * r);
			Machine::Start(1, 0);
			state.ResumeTiming();
			vu1Interp.Execute(0xFFFFFFFFu);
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
		state.SetLabel(program.name);
	}
} // namespace

BENCHMARK(BM_Interpreter)->Name("VU1Interpreter")->DenseRange(0, 1)->UseRealTime()->Unit(benchmark::kMillisecond);
