// Speed of the EE recompiler beside the interpreter on one counted integer loop: arithmetic, logic,
// shifts, word and doubleword loads and stores over a small buffer in RAM, and the closing branch.
// The program is assembled with the system's cross assembler and run from kseg0 RAM until it stores
// to the halt port, on each provider in turn ("interpreter" and "recompiler" rows). "guest_ips" is
// guest instructions per second over the run's wall time (fast memory on, the default); the recompiler's figure over the
// interpreter's is the speed-up. The recompiler's runs include translating the loop's blocks, not the
// reset of its tables.
#include "core/x86/iR5900.h"
#include "tests/core/EE/R5900TestSupport.h"

#include <benchmark/benchmark.h>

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

	// The halt's branch to itself ends the last block (and is where the run stops).
	std::string Source()
	{
		return std::string(SETUP) + " lui $8, " + std::to_string(LOOPS >> 16) + "\n ori $8, $8, " + std::to_string(LOOPS & 0xFFFF) +
			   "\n1:" + BODY + " addiu $8, $8, -1\n bne $8, $0, 1b\n nop\n" + "\n lui $26, 0xaf00\n sw $0, 0($26)\n2: b 2b\n nop\n";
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

	void BM_Provider(benchmark::State& state)
	{
		R5900Cpu* const cpu = state.range(0) ? &eeRecompilerCpu : &eeInterpreterCpu;
		const std::vector<uint32_t> words = Assemble(Source());
		if (words.empty())
		{
			state.SkipWithError("the program did not assemble (binutils-mipsel-linux-gnu is needed)");
			return;
		}
		// set-up, the count (2), the loop (body, decrement, branch, delay slot), the halt (2).
		const uint64_t executed = Instructions(SETUP) + 2 + (Instructions(BODY) + 3) * LOOPS + 2;

		static Machine machine;
		uint64_t total = 0;
		for (auto _ : state)
		{
			state.PauseTiming();
			machine.Reset();
			Machine::Prepare(cpu, words);
			state.ResumeTiming();
			cpu->Execute();
			state.PauseTiming();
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
		state.SetLabel(state.range(0) ? "recompiler" : "interpreter");
	}
} // namespace

BENCHMARK(BM_Provider)->Name("EEIntegerLoop")->DenseRange(0, 1)->UseRealTime()->Unit(benchmark::kMillisecond);
