#include "tests/core/VU/VUTestSupport.h"
#include "tests/TestLogCapture.h"

#include "core/VU/VUprogram.h"
#include "core/VifRegisters.h"

#include <string>

using namespace VUTest;

namespace
{

	// `count` one-cycle pairs, then the end (two pairs) from index `at`.
	std::vector<Pair> Straight(uint32_t count)
	{
		std::vector<Pair> program(count, NOPS);
		program.push_back(END);
		program.push_back(NOPS);
		return program;
	}

	class VUProgramTest : public VUFixture
	{
	protected:
		void SetUp() override
		{
			VUFixture::SetUp();
			vu0Provider = &vu0Interp;
			vu1Provider = &vu1Interp;
		}

		void TearDown() override
		{
			vu0Provider = nullptr;
			vu1Provider = nullptr;
		}

		static void ExecMicro(int n, uint32_t address)
		{
			if (n)
				vu1ExecMicro(address);
			else
				vu0ExecMicro(address);
		}
	};
} // namespace

// A start masks the address to micro memory (or resumes), levels the unit with the EE and runs
// the first 16 cycles at once.
TEST_F(VUProgramTest, StartMasksTheAddressAndRunsTheFirstSlice)
{
	struct Case
	{
		int unit;
		uint32_t address;
		uint32_t tpc_before;
		uint32_t start; // expected start index
	};
	const Case cases[] = {
		{0, 0x200, 7, 0}, {0, 0x3C0, 7, 0x1C0}, {0, VUProgram::RESUME, 7, 7},
		{1, 0x800, 7, 0}, {1, 0xFC0, 7, 0x7C0}, {1, VUProgram::RESUME, 9, 9},
	};
	for (const Case& c : cases)
	{
		SetUp();
		EmuConfig.Speedhacks.vu1Instant = false;
		Load(c.unit, Straight(40), c.start);
		Unit(c.unit).VI[REG_TPC].UL = c.tpc_before;
		Unit(c.unit).cycle = 5;
		cpuRegs.cycle = 1000;
		VpuStat() = 0xFFFF & ~0x0101u;

		ExecMicro(c.unit, c.address);

		const std::string name = "VU" + std::to_string(c.unit) + " address " + std::to_string(c.address);
		EXPECT_TRUE(Running(c.unit)) << name;
		EXPECT_EQ(Unit(c.unit).cycle, 1016u) << name;
		EXPECT_EQ(Unit(c.unit).VI[REG_TPC].UL, c.start + 16) << name;
		EXPECT_EQ(Unit(c.unit).startPC, c.start * 8) << name;
		// Starting clears the unit's other VPU-STAT bits and leaves the other unit's.
		EXPECT_EQ(VpuStat(), c.unit ? 0x01FEu : 0xFE01u) << name;
		EXPECT_EQ(cpuRegs.cycle, 1000u) << name;
	}

	// "vu1Instant" runs the whole VU1 program at once.
	SetUp();
	EmuConfig.Speedhacks.vu1Instant = true;
	Load(1, Straight(40));
	vu1ExecMicro(0);
	EXPECT_FALSE(Running(1));
	EXPECT_EQ(VU1.cycle, 42u);
}

// VU0's start copies the flag registers into the working words and the four flag instances.
TEST_F(VUProgramTest, VU0StartLoadsTheFlagInstances)
{
	Load(0, Straight(40));
	VU0.VI[REG_STATUS_FLAG].UL = 0xFFF;
	VU0.VI[REG_MAC_FLAG].UL = 0x1234;
	VU0.VI[REG_CLIP_FLAG].UL = 0xABCDEF;
	vu0ExecMicro(0);
	EXPECT_EQ(VU0.statusFlag, 0xFFFu);
	EXPECT_EQ(VU0.macFlag, 0x1234u);
	EXPECT_EQ(VU0.clipFlag, 0xABCDEFu);
	for (int i = 0; i < 4; i++)
	{
		EXPECT_EQ(VU0.microStatusFlags[i], 0x3CF1818u) << i;
		EXPECT_EQ(VU0.microMacFlags[i], 0x1234u) << i;
		EXPECT_EQ(VU0.microClipFlags[i], 0xABCDEFu) << i;
	}

	// Single bits: sticky Z (6) to 3, Z (0) to 11, U (2) to 16, sticky D (11) to 25.
	for (const auto& [status, packed] : {std::pair{0x040u, 0x8u}, std::pair{0x001u, 0x800u}, std::pair{0x004u, 0x10000u},
			 std::pair{0x800u, 0x2000000u}})
	{
		SetUp();
		Load(0, Straight(40));
		VU0.VI[REG_STATUS_FLAG].UL = status;
		vu0ExecMicro(0);
		EXPECT_EQ(VU0.microStatusFlags[3], packed) << std::hex << status;
	}
}

TEST_F(VUProgramTest, StartingVU0WhileItRunsFinishesTheOldProgramFirst)
{
	Load(0, Straight(40));
	Load(0, Straight(100), 100);
	cpuRegs.cycle = 500;
	vu0ExecMicro(100);
	ASSERT_TRUE(Running(0));
	TestLogCapture log(Console::LogLevel::Verbose);
	cpuRegs.cycle = 520;
	vu0ExecMicro(0);
	EXPECT_TRUE(log.Contains("vu0ExecMicro > Stalling for previous microprogram to finish"));
	EXPECT_EQ(cpuRegs.cycle, 520u) << "the wait is not charged";
	EXPECT_EQ(VU0.cycle, 536u);
	EXPECT_EQ(VU0.VI[REG_TPC].UL, 16u);
	EXPECT_TRUE(Running(0));
}

// The catch-up at the EE's event tests: nothing when level or ahead, the minimum slice for a
// small lag, the lag itself beyond it.
TEST_F(VUProgramTest, RunBlockRunsTheLag)
{
	struct Case
	{
		int64_t lag;
		uint64_t ran;
	};
	const Case cases[] = {{0, 0}, {-20, 0}, {5, 16}, {16, 16}, {17, 17}, {1000, 1000}};
	for (int n = 0; n < 2; n++)
	{
		for (const Case& c : cases)
		{
			SetUp();
			Load(n, Straight(3000));
			Start(n, 0);
			Unit(n).cycle = 10000;
			cpuRegs.cycle = static_cast<uint64_t>(10000 + c.lag);
			Core(n).RunBlock(false);
			EXPECT_EQ(Unit(n).cycle - 10000, c.ran) << "VU" << n << " lag " << c.lag;
		}
		// A stopped unit runs nothing.
		SetUp();
		cpuRegs.cycle = 5000;
		Core(n).RunBlock(false);
		Core(n).RunBlock(true);
		EXPECT_EQ(Unit(n).cycle, 0u);
	}
}

TEST_F(VUProgramTest, RunElapsedAndCatchUp)
{
	struct Case
	{
		const char* name;
		int64_t lag;
		bool interlocked;
		uint64_t ran;
	};
	const Case cases[] = {
		{"interlocked runs exactly the lag", 5, true, 5},
		{"otherwise at least the slice", 5, false, 16},
		{"a long lag", 40, false, 40},
		{"ahead", -3, true, 0},
	};
	for (const Case& c : cases)
	{
		SetUp();
		Load(0, Straight(3000));
		Start(0, 0);
		VU0.cycle = 100;
		cpuRegs.cycle = static_cast<uint64_t>(100 + c.lag);
		vu0RunElapsed(vu0Provider, c.interlocked);
		EXPECT_EQ(VU0.cycle - 100, c.ran) << c.name;
	}

	// vu0CatchUp runs the lag once, charging nothing.
	SetUp();
	Load(0, Straight(3000));
	Start(0, 0);
	VU0.cycle = 100;
	cpuRegs.cycle = 107;
	vu0CatchUp();
	EXPECT_EQ(VU0.cycle, 107u);
	EXPECT_EQ(cpuRegs.cycle, 107u);
	vu0CatchUp();
	EXPECT_EQ(VU0.cycle, 107u);
}

// The finishes run the program to its end; the EE clock moves up to where VU0 ended, never back.
TEST_F(VUProgramTest, FinishesMoveTheEEClockOnlyForward)
{
	struct Case
	{
		const char* name;
		void (*finish)();
		uint64_t vu0_cycle, ee_cycle;
		uint64_t ee_after;
	};
	// The program ends 100 cycles after it resumes.
	const Case cases[] = {
		{"vu0Finish, VU0 behind the EE: the EE keeps its cycle", vu0Finish, 1000, 1300, 1300},
		{"vu0Finish, VU0 ending ahead of the EE", vu0Finish, 1000, 1050, 1100},
		{"vu0WaitMicro never charges", vu0WaitMicro, 1000, 1050, 1050},
		{"vu0WaitInterlock, VU0 behind the EE", vu0WaitInterlock, 1000, 1300, 1300},
		{"vu0WaitInterlock, VU0 ending ahead", vu0WaitInterlock, 1000, 1050, 1100},
	};
	for (const Case& c : cases)
	{
		SetUp();
		Load(0, Straight(98));
		Start(0, 0);
		VU0.cycle = c.vu0_cycle;
		cpuRegs.cycle = c.ee_cycle;
		c.finish();
		EXPECT_FALSE(Running(0)) << c.name;
		EXPECT_EQ(VU0.cycle, c.vu0_cycle + 100) << c.name;
		EXPECT_EQ(cpuRegs.cycle, c.ee_after) << c.name;
	}

	// vu0WaitInterlock with the M bit already passed and VU0 ahead: the EE jumps to VU0's cycle
	// and VU0 does not run.
	SetUp();
	Load(0, Straight(98));
	Start(0, 0);
	VU0.flags = 2;
	VU0.cycle = 2000;
	cpuRegs.cycle = 1900;
	vu0WaitInterlock();
	EXPECT_TRUE(Running(0));
	EXPECT_EQ(VU0.cycle, 2000u);
	EXPECT_EQ(cpuRegs.cycle, 2000u);

	// It stops at an M-bit pair while the program goes on.
	SetUp();
	std::vector<Pair> program = Straight(98);
	program[20].upper |= MBIT;
	Load(0, program);
	Start(0, 0);
	VU0.cycle = 1000;
	cpuRegs.cycle = 1050;
	vu0WaitInterlock();
	EXPECT_TRUE(Running(0));
	EXPECT_EQ(VU0.cycle, 1021u);
	EXPECT_EQ(cpuRegs.cycle, 1050u);

	// vu0Finish catches VU1 up afterwards.
	SetUp();
	Load(0, Straight(98));
	Load(1, Straight(3000));
	Start(0, 0);
	Start(1, 0);
	cpuRegs.cycle = 50;
	vu0Finish();
	EXPECT_EQ(cpuRegs.cycle, 100u);
	EXPECT_EQ(VU1.cycle, 100u);
}

// An endless VU0 program is stopped by a finish after the run limit, with a message.
TEST_F(VUProgramTest, EndlessVU0ProgramIsStoppedByAFinish)
{
	for (void (*finish)() : {vu0Finish, vu0WaitMicro, vu0WaitInterlock})
	{
		SetUp();
		// Zeroed micro memory: no end, the fetch wraps for ever.
		Start(0, 0);
		VU0.cycle = 10;
		cpuRegs.cycle = 10;
		TestLogCapture log(Console::LogLevel::Verbose);
		finish();
		EXPECT_FALSE(Running(0));
		EXPECT_TRUE(log.Contains("Force Stopping VU0, ran for too long"));
		EXPECT_GE(VU0.cycle, 10u + VUProgram::RUN_LIMIT);
	}

	// The same with an M bit in every pair: each run returns after one pair.
	SetUp();
	Load(0, {{LOWER_NOP, UPPER_NOP | MBIT}});
	for (uint32_t i = 1; i < 512; i++)
		Load(0, {{LOWER_NOP, UPPER_NOP | MBIT}}, i);
	Start(0, 0);
	vu0WaitMicro();
	EXPECT_FALSE(Running(0));
}

TEST_F(VUProgramTest, VU1FinishChargesTheEEOnlyWhenAsked)
{
	for (const bool add : {true, false})
	{
		SetUp();
		Load(1, Straight(98));
		Start(1, 0);
		VU1.cycle = 1000;
		cpuRegs.cycle = 900;
		vu1Finish(add);
		EXPECT_FALSE(Running(1));
		EXPECT_EQ(VU1.cycle, 1100u);
		EXPECT_EQ(cpuRegs.cycle, add ? 1000u : 900u) << add;
	}

	// A program longer than the limit is stopped with a message; so is one that a new start finds
	// still running, and the new program starts.
	SetUp();
	Start(1, 0);
	{
		TestLogCapture log(Console::LogLevel::Verbose);
		vu1Finish(true);
		EXPECT_FALSE(Running(1));
		EXPECT_TRUE(log.Contains("Force Stopping VU1, ran for too long"));
		EXPECT_EQ(cpuRegs.cycle, VUProgram::RUN_LIMIT);
	}
	SetUp();
	EmuConfig.Speedhacks.vu1Instant = false;
	// B to itself at index 0: the loop never reaches the new program.
	Load(1, {{LowerImm11(0x20, 0, 0, 0, -1), UPPER_NOP}, NOPS});
	Start(1, 0);
	Load(1, Straight(40), 0x400);
	{
		TestLogCapture log(Console::LogLevel::Verbose);
		cpuRegs.cycle = 77;
		vu1ExecMicro(0x400);
		EXPECT_TRUE(log.Contains("Force Stopping VU1, ran for too long"));
		EXPECT_TRUE(Running(1));
		EXPECT_EQ(VU1.cycle, 77u + 16);
		EXPECT_EQ(VU1.VI[REG_TPC].UL, 0x410u);
		EXPECT_EQ(cpuRegs.cycle, 77u);
	}
}

TEST_F(VUProgramTest, ClearingTheRunState)
{
	VpuStat() = 0xFFFF;
	Fbrst() = 0xFFFF;
	vifStat(0) = vifStat(1) = VifReg::STAT_VEW | VifReg::STAT_VGW;
	vu0ClearRunState();
	EXPECT_EQ(VpuStat(), 0xFF00u);
	EXPECT_EQ(Fbrst(), 0xFF00u);
	EXPECT_EQ(vifStat(0), VifReg::STAT_VGW);
	EXPECT_EQ(vifStat(1), VifReg::STAT_VEW | VifReg::STAT_VGW);
	vu1ClearBusy();
	EXPECT_EQ(VpuStat(), 0u);
	EXPECT_EQ(Fbrst(), 0xFF00u);
}

// With the EE interpreted, its pending instruction cost becomes EE cycles before VU0 is measured
// against the EE clock; the recompiler has none.
TEST_F(VUProgramTest, VU0FinishesSettleTheInterpreterCyclesFirst)
{
	struct Case
	{
		const char* name;
		void (*finish)();
		bool interpreted;
		uint64_t vu0_after; // the program ends 100 cycles after it resumes at 1000
		uint64_t ee_after;
	};
	const Case cases[] = {
		{"vu0Finish, interpreted", vu0Finish, true, 1100, 1100},
		{"vu0Finish, recompiled", vu0Finish, false, 1100, 1100},
		{"vu0WaitMicro, interpreted", vu0WaitMicro, true, 1100, 1010},
		{"vu0WaitMicro, recompiled", vu0WaitMicro, false, 1100, 1000},
		// The catch-up runs VU0 exactly up to the (settled) EE clock.
		{"vu0CatchUp, interpreted", vu0CatchUp, true, 1010, 1010},
		{"vu0CatchUp, recompiled", vu0CatchUp, false, 1000, 1000},
	};
	for (const Case& c : cases)
	{
		SetUp();
		EmuConfig.Cpu.Recompiler.EnableEE = !c.interpreted;
		Load(0, Straight(98));
		Start(0, 0);
		VU0.cycle = 1000;
		cpuRegs.cycle = 1000;
		intBlockCycles = 80; // ten cycles
		c.finish();
		EXPECT_EQ(VU0.cycle, c.vu0_after) << c.name;
		EXPECT_EQ(cpuRegs.cycle, c.ee_after) << c.name;
		EXPECT_EQ(intBlockCycles, c.interpreted ? 0u : 80u) << c.name;
	}
	intBlockCycles = 0;
}

// What the EE's event test (a library above this one) does with the vector units' part of it: the
// VU1-busy slot's handler (vu1ClearBusy) when the slot is due, then the catch-up (vuRunBlocks).
static void RunVUEventStep(TestEEBus& bus)
{
	const uint32_t busy = 1u << VU_MTVU_BUSY;
	if ((bus.pending & busy) &&
		static_cast<int32_t>(static_cast<uint32_t>(cpuRegs.cycle - bus.start[VU_MTVU_BUSY])) >= bus.delay[VU_MTVU_BUSY])
	{
		bus.pending &= ~busy;
		vu1ClearBusy();
	}
	vuRunBlocks();
}

// The event test's step runs both units for the cycles they lag behind, after the event slots; the
// VU1-busy slot clears VU1's half of VPU-STAT.
TEST_F(VUProgramTest, EventTestCatchesTheUnitsUp)
{
	cpuReset();
	Load(0, std::vector<Pair>(512, NOPS)); // no end: VU0's whole micro memory
	Load(1, Straight(3000));
	Start(0, 0);
	Start(1, 0);
	VU0.cycle = 100;
	VU1.cycle = 130;
	cpuRegs.cycle = 1000;
	RunVUEventStep(m_bus);
	EXPECT_EQ(VU0.cycle, 1000u);
	EXPECT_EQ(VU1.cycle, 1000u);
	cpuRegs.cycle = 1005;
	RunVUEventStep(m_bus);
	EXPECT_EQ(VU0.cycle, 1016u) << "the minimum slice";
	EXPECT_EQ(VU1.cycle, 1016u);

	// Slot 20 due: VU1's bits fall (and VU1 is then not caught up); VU0's stay.
	VpuStat() |= 0x0600;
	m_bus.Hu32(HwReg::D_CTRL) = 1;
	m_bus.ScheduleInterrupt(VU_MTVU_BUSY, 10);
	cpuRegs.cycle = 1100;
	RunVUEventStep(m_bus);
	EXPECT_EQ(VpuStat() & 0xFF00, 0u);
	EXPECT_TRUE(Running(0));
	EXPECT_EQ(VU0.cycle, 1100u);
	EXPECT_EQ(VU1.cycle, 1016u);

	// Without cores nothing is run.
	vu0Provider = nullptr;
	vu1Provider = nullptr;
	cpuRegs.cycle = 2000;
	RunVUEventStep(m_bus);
	EXPECT_EQ(VU0.cycle, 1100u);
}
