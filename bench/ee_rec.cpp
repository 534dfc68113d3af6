// Speed of the EE recompiler beside the interpreter on counted loops, assembled with the system's
// cross assembler and run from kseg0 RAM until they store to the halt port (fast memory on, the
// default):
// - the integer loop: arithmetic, logic, shifts, word and doubleword loads and stores over a small
//   buffer in RAM, and the closing branch;
// - the FPU loop: additions, subtractions, products, the accumulator forms, a division and a root,
//   a compare, the sign operations, a conversion, the moves between the register files and a
//   load and a store, on values that stay normal all through;
// - the MMI loop: parallel additions, subtractions, extremes, logic, shifts, compares, packs and
//   quadword moves, and a quadword store and load.
// "EEIntegerLoop" runs the integer loop on each provider in turn ("interpreter" and "recompiler"
// rows); "guest_ips" is guest instructions per second over the run's wall time. The "Paired" rows run
// a loop on both providers in every iteration, the interpreter first, so that both see the same load
// on the host: "speedup" is the interpreter's time over the recompiler's, summed over the
// iterations. The recompiler's runs include translating the loop's blocks, not the reset of its
// tables.
#include "core/x86/iR5900.h"
#include "tests/core/EE/R5900TestSupport.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace
{
	using namespace R5900Test;

	constexpr uint32_t LOOPS = 200000;

	const char* const SETUP = R"(
 lui $4, 0x8010
 addiu $9, $0, 3
 addiu $10, $0, 0
 lui $11, 0x1234
 ori $11, $11, 0x5678
 daddu $12, $0, $0
)";

	const char* const BODY = R"(
 andi $5, $10, 0x3f8
 addu $6, $4, $5
 addu $12, $12, $9
 xor $13, $12, $11
 dsll $14, $13, 3
 sra $15, $14, 5
 daddu $16, $15, $10
 sw $12, 0($6)
 lw $17, 0x400($6)
 sd $16, 8($6)
 ld $18, 0x408($6)
 subu $19, $17, $18
 slt $20, $19, $12
 or $21, $20, $13
 addiu $9, $9, 7
 addiu $10, $10, 8
)";

	// 1.5, 0.75, 0.5 and 2.0 in f1-f4, 10.0 in the buffer; f20 converges on 2 x f8 and f21 stays
	// below 1, so that no value becomes special or denormal.
	const char* const FPU_SETUP = R"(
 lui $4, 0x8010
 lui $5, 0x3fc0
 mtc1 $5, $f1
 lui $5, 0x3f40
 mtc1 $5, $f2
 lui $5, 0x3f00
 mtc1 $5, $f3
 lui $5, 0x4000
 mtc1 $5, $f4
 lui $5, 0x4120
 sw $5, 0($4)
 mtc1 $0, $f20
 mtc1 $0, $f21
 daddu $12, $0, $0
)";

	const char* const FPU_BODY = R"(
 lwc1 $f5, 0($4)
 add.s $f6, $f5, $f1
 mul.s $f7, $f6, $f2
 sub.s $f8, $f7, $f3
 mul.s $f20, $f20, $f3
 add.s $f20, $f20, $f8
 mula.s $f2, $f3
 madd.s $f9, $f20, $f3
 msub.s $f21, $f3, $f3
 div.s $f10, $f9, $f4
 sqrt.s $f11, $f10
 c.lt.s $f11, $f10
 abs.s $f12, $f8
 neg.s $f13, $f11
 max.s $f14, $f13, $f12
 min.s $f15, $f14, $f9
 trunc.w.s $f16, $f15
 mfc1 $11, $f16
 cvt.s.w $f17, $f16
 adda.s $f17, $f21
 madda.s $f1, $f3
 mov.s $f18, $f17
 addu $12, $12, $11
 swc1 $f18, 4($4)
)";

	// Two quadword patterns in $10 and $11; the accumulators stay in registers.
	const char* const MMI_SETUP = R"(
 lui $4, 0x8010
 lui $9, 0x1234
 ori $9, $9, 0x5678
 pcpyld $10, $9, $9
 dsll32 $9, $9, 3
 pcpyld $11, $9, $10
 pxor $20, $20, $20
 daddu $12, $0, $0
)";

	const char* const MMI_BODY = R"(
 paddw $13, $10, $11
 psubh $14, $13, $10
 pmaxw $15, $14, $11
 pminh $16, $15, $13
 pand $17, $16, $11
 por $18, $17, $14
 pextlw $19, $18, $13
 pcpyud $21, $19, $18
 psllh $22, $21, 3
 psraw $23, $22, 2
 pceqw $24, $23, $19
 paddb $20, $20, $24
 sq $20, 0($4)
 lq $25, 0($4)
 pcpyh $11, $25
 paddw $10, $10, $21
)";

	struct Kernel
	{
		const char* setup;
		const char* body;
	};

	const Kernel INTEGER{SETUP, BODY};
	const Kernel FPU{FPU_SETUP, FPU_BODY};
	const Kernel MMI{MMI_SETUP, MMI_BODY};

	// The halt's branch to itself ends the last block (and is where the run stops).
	std::string Source(const Kernel& k)
	{
		return std::string(k.setup) + " lui $8, " + std::to_string(LOOPS >> 16) + "\n ori $8, $8, " +
			   std::to_string(LOOPS & 0xFFFF) + "\n1:" + k.body + " addiu $8, $8, -1\n bne $8, $0, 1b\n nop\n" +
			   "\n lui $26, 0xaf00\n sw $0, 0($26)\n2: b 2b\n nop\n";
	}

	size_t Instructions(const char* text)
	{
		size_t n = 0;
		for (const char* p = text; *p; p++)
		{
			if (*p == '\n' && p[1] != '\0' && p[1] != '\n')
				n++;
		}
		return n;
	}

	// The interpreter tests' machine (the VM's memory with the EE map, the halt port, the exception
	// vectors), with the recompiler's code area reserved beside it.
	class Machine : public InterpreterFixture
	{
	public:
		Machine()
		{
			SetUpTestSuite();
			recReserve();
		}
		~Machine() override
		{
			recShutdownEE();
			TearDownTestSuite();
		}
		void TestBody() override {} // a machine to run on, not a test: nothing to run as one
		// As the tests' machine, with fast memory as the VM's configuration has it by default.
		void Reset()
		{
			SetUp();
			Rebuild(true, false);
			intInstall();
			cpuReset();
			const vtlbHandler id = vtlb_CreateHandler(
				nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, HaltWrite32, nullptr, nullptr);
			vtlb_MapHandlerRange(id, HALT_PHYS, VTLB::PAGE_SIZE);
			vtlb_MapVirtualRange(HALT_ADDRESS, HALT_PHYS, VTLB::PAGE_SIZE);
			cpuRegs.CP0.Status = 0;
			g_halt = {};
		}
		void Finish() { TearDown(); }

		// The provider reset (the recompiler clears its tables) is not part of the run.
		static void Prepare(R5900Cpu* cpu, const std::vector<uint32_t>& words)
		{
			EmuConfig.Cpu.Recompiler.EnableEE = cpu == &eeRecompilerCpu;
			Load(words);
			eeActiveCpu = cpu;
			cpu->Reset();
			if (cpu == &eeRecompilerCpu)
				recResetEE();
			intExitRequested = false;
			recExitPending = false;
		}
	};

	// set-up, the count (2), the loop (body, decrement, branch, delay slot), the halt (2).
	uint64_t Executed(const Kernel& k) { return Instructions(k.setup) + 2 + (Instructions(k.body) + 3) * LOOPS + 2; }

	Machine& TheMachine()
	{
		static Machine machine;
		return machine;
	}

	// The loop's words, or none (and the benchmark skipped) when it does not assemble.
	std::vector<uint32_t> Words(benchmark::State& state, const Kernel& k)
	{
		std::vector<uint32_t> words = Assemble(Source(k));
		if (words.empty())
			state.SkipWithError("the program did not assemble (binutils-mipsel-linux-gnu is needed)");
		return words;
	}

	// What the run left: the loop counted down to its halt, and the registers (the recompiler's must
	// be the interpreter's).
	struct Outcome
	{
		bool halted = false;
		uint32_t fpr[32] = {};
		uint64_t gpr[32][2] = {};
		bool operator==(const Outcome&) const = default;
	};

	// One run of the loop on one provider; its wall time in seconds, not counting the set-up.
	double RunOnce(R5900Cpu* cpu, const std::vector<uint32_t>& words, Outcome& out)
	{
		Machine& machine = TheMachine();
		machine.Reset();
		Machine::Prepare(cpu, words);
		// Both providers compute under the FPU control word, as on the VM's CPU thread.
		const uint32_t saved = _mm_getcsr();
		_mm_setcsr(EmuConfig.Cpu.FPUFPCR.bitmask);
		const auto start = std::chrono::steady_clock::now();
		cpu->Execute();
		const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		_mm_setcsr(saved);
		out.halted = g_halt.stores == 1 && g_halt.value == 0 && cpuRegs.GPR[8].UD[0] == 0;
		std::memcpy(out.fpr, eeFpuRegs.FPR, sizeof(out.fpr));
		for (int r = 0; r < 32; r++)
		{
			out.gpr[r][0] = cpuRegs.GPR[r].UD[0];
			out.gpr[r][1] = cpuRegs.GPR[r].UD[1];
		}
		machine.Finish();
		return seconds;
	}

	void BM_Provider(benchmark::State& state)
	{
		R5900Cpu* const cpu = state.range(0) ? &eeRecompilerCpu : &eeInterpreterCpu;
		const std::vector<uint32_t> words = Words(state, INTEGER);
		if (words.empty())
			return;
		const uint64_t executed = Executed(INTEGER);
		uint64_t total = 0;
		for (auto _ : state)
		{
			Outcome out;
			state.SetIterationTime(RunOnce(cpu, words, out));
			if (!out.halted)
			{
				state.SkipWithError("the program did not reach its halt");
				return;
			}
			total += executed;
		}
		state.counters["guest_ips"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
		state.SetLabel(state.range(0) ? "recompiler" : "interpreter");
	}

	// Both providers on the same loop in every iteration; the iteration's time is both runs'.
	void BM_Paired(benchmark::State& state, const Kernel& k)
	{
		const std::vector<uint32_t> words = Words(state, k);
		if (words.empty())
			return;
		double interpreter = 0, recompiler = 0;
		for (auto _ : state)
		{
			Outcome a, b;
			const double ta = RunOnce(&eeInterpreterCpu, words, a);
			const double tb = RunOnce(&eeRecompilerCpu, words, b);
			if (!a.halted || !b.halted)
			{
				state.SkipWithError("the program did not reach its halt");
				return;
			}
			if (!(a == b))
			{
				state.SkipWithError("the recompiler's registers differ from the interpreter's");
				return;
			}
			interpreter += ta;
			recompiler += tb;
			state.SetIterationTime(ta + tb);
		}
		const double executed = static_cast<double>(Executed(k)) * static_cast<double>(state.iterations());
		state.counters["speedup"] = interpreter / recompiler;
		state.counters["interpreter_ips"] = executed / interpreter;
		state.counters["recompiler_ips"] = executed / recompiler;
	}
} // namespace

BENCHMARK(BM_Provider)->Name("EEIntegerLoop")->DenseRange(0, 1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Paired, integer, INTEGER)->Name("EEIntegerLoopPaired")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Paired, fpu, FPU)->Name("EEFpuLoopPaired")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Paired, mmi, MMI)->Name("EEMmiLoopPaired")->UseManualTime()->Unit(benchmark::kMillisecond);
