// Speed of the EE's R5900 interpreter, the baseline of a recompiler: counted loops assembled with
// the system's cross assembler (as the interpreter's tests assemble their programs) and run from
// kseg0 RAM until they store to the halt port. "guest_ips" is guest instructions per second: the
// instructions the loop executes (its body with the branch and delay slot, times the count, plus
// the set-up and the halt) over the run's wall time. The rows:
// - "integer": 64-bit and 32-bit arithmetic, logic, shifts and compares between registers;
// - "memory": word, doubleword and quadword loads and stores over a 16 KiB buffer in RAM;
// - "fpu_mmi": single-precision FPU arithmetic (the accumulator's multiply-add included) beside
//   128-bit MMI parallel arithmetic, packing and multiply-add.
// Each row runs its program repeatedly (Google Benchmark picks the count) on a freshly reset EE.
#include "tests/core/EE/R5900TestSupport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
	using namespace R5900Test;

	constexpr uint32_t LOOPS = 20000;

	struct Program
	{
		const char* name;
		const char* setup; // runs once
		const char* body; // runs LOOPS times; $8 counts down, the branch closes it
	};

	const Program PROGRAMS[] = {
		{"integer",
			R"(
 addiu $9, $0, 3
 addiu $10, $0, 5
 lui $11, 0x1234
 ori $11, $11, 0x5678
 daddu $12, $0, $0
)",
			R"(
 addu $12, $12, $9
 xor $13, $12, $11
 dsll $14, $13, 3
 daddu $15, $14, $10
 or $16, $15, $9
 subu $17, $16, $10
 slt $18, $17, $12
 sltu $19, $18, $13
 and $20, $19, $11
 dsrl32 $21, $15, 1
 nor $22, $21, $20
 addiu $9, $9, 7
)"},
		{"memory",
			R"(
 lui $4, 0x8010
 addiu $9, $0, 1
 addiu $10, $0, 0
)",
			R"(
 andi $5, $10, 0x3ff0
 addu $6, $4, $5
 sw $9, 0($6)
 lw $11, 4($6)
 sd $11, 8($6)
 ld $12, 0($6)
 sq $12, 16($6)
 lq $13, 32($6)
 lhu $14, 2($6)
 sb $14, 48($6)
 addiu $9, $9, 1
 addiu $10, $10, 16
)"},
		{"fpu_mmi",
			R"(
 lui $9, 0x3f80
 mtc1 $9, $f1
 lui $9, 0x3f00
 mtc1 $9, $f2
 mtc1 $0, $f3
 lui $9, 0x1234
 ori $9, $9, 0x5678
 pcpyld $10, $9, $9
 pcpyld $11, $10, $9
)",
			R"(
 add.s $f3, $f3, $f1
 mul.s $f4, $f3, $f2
 sub.s $f5, $f4, $f1
 mula.s $f1, $f2
 madd.s $f6, $f3, $f2
 max.s $f7, $f5, $f6
 paddw $12, $10, $11
 psubh $13, $12, $10
 pextlw $14, $12, $13
 pmaddw $15, $14, $11
 pcpyud $16, $15, $14
 pand $17, $16, $12
)"},
	};

	// The loop around a body: the count in $8, the body, the closing branch and its delay slot.
	std::string Source(const Program& p)
	{
		return std::string(p.setup) + " lui $8, " + std::to_string(LOOPS >> 16) + "\n ori $8, $8, " +
			   std::to_string(LOOPS & 0xFFFF) + "\n1:" + p.body + " addiu $8, $8, -1\n bne $8, $0, 1b\n nop\n" +
			   "\n lui $26, 0xaf00\n sw $0, 0($26)\n nop\n";
	}

	// Lines that assemble to one instruction each (labels are on lines of their own or before one).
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

	// The interpreter tests' machine: the VM's memory with the EE map, the interpreter installed, the
	// halt port and the exception vectors.
	class Machine : public InterpreterFixture
	{
	public:
		Machine() { SetUpTestSuite(); }
		~Machine() override { TearDownTestSuite(); }
		void TestBody() override {} // a machine to run on, not a test: nothing to run as one
		void Reset() { SetUp(); }
		void Finish() { TearDown(); }
		static void RunProgram(const std::vector<uint32_t>& words) { Run(words); }
	};

	void BM_Interpreter(benchmark::State& state)
	{
		const Program& program = PROGRAMS[state.range(0)];
		const std::vector<uint32_t> words = Assemble(Source(program));
		if (words.empty())
		{
			state.SkipWithError("the program did not assemble (binutils-mipsel-linux-gnu is needed)");
			return;
		}

		// set-up, the count (2), the loop (body, decrement, branch, delay slot), the halt (2).
		const uint64_t body = Instructions(program.body) + 3;
		const uint64_t executed = Instructions(program.setup) + 2 + body * LOOPS + 2;

		static Machine machine;
		uint64_t total = 0;
		for (auto _ : state)
		{
			state.PauseTiming();
			machine.Reset();
			state.ResumeTiming();
			Machine::RunProgram(words);
			state.PauseTiming();
			// The halt was reached through the whole loop: the count is down to 0.
			const bool halted = g_halt.stores == 1 && g_halt.value == 0 && cpuRegs.GPR[8].UD[0] == 0;
			machine.Finish();
			state.ResumeTiming();
			if (!halted)
			{
				state.SkipWithError("the program did not reach its halt");
				return;
			}
			total += executed;
		}
		state.counters["guest_ips"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
		state.counters["instructions"] = static_cast<double>(executed);
		state.SetLabel(program.name);
	}
} // namespace

BENCHMARK(BM_Interpreter)->Name("EEInterpreter")->DenseRange(0, 2)->UseRealTime()->Unit(benchmark::kMillisecond);
