// VU0 as the EE's coprocessor 2: the control-register table of CTC2 and CFC2, the 128-bit moves
// with their interlocks, the BC2 branches on VU1's running bit, the micro-program calls and the
// FBRST actions, each run from a hand-set EE register file and an assembled instruction word (hand
// encoded only where no instruction has the word: the unassigned rows).

#include "tests/core/VU/VUTestSupport.h"
#include "tests/TestLogCapture.h"

#include "core/VU/COP2.h"
#include "core/VU/VUprogram.h"
#include "core/VifRegisters.h"

#include <string>
#include <vector>

using namespace VUTest;

namespace
{
	constexpr uint32_t COP2 = 0x12u << 26;

	class COP2Test : public VUFixture
	{
	protected:
		void SetUp() override
		{
			VUFixture::SetUp();
			vu0Provider = &vu0Interp;
			vu1Provider = &vu1Interp;
			std::memset(cpuRegs.GPR, 0, sizeof(cpuRegs.GPR));
			cpuRegs.pc = 0x1000;
			cop2SetBranchHandler(nullptr);
		}

		void TearDown() override
		{
			cop2SetBranchHandler(nullptr);
			vu0Provider = nullptr;
			vu1Provider = nullptr;
		}

		// Decodes and runs one COP2 word as the EE interpreter's opcode 0x12 row does.
		static void Run(uint32_t word)
		{
			cpuRegs.code = word;
			cop2Table[(word >> 21) & 0x1F]();
		}

		static std::vector<uint32_t> s_branches;
		static void RecordBranch(uint32_t target) { s_branches.push_back(target); }
	};
	std::vector<uint32_t> COP2Test::s_branches;
} // namespace

// CTC2 writes each VU0 register as the control-register table says, CFC2 reads it back into the
// low doubleword (sign-extended; R as its 23 fraction bits) and leaves the upper doubleword.
TEST_F(COP2Test, CTC2AndCFC2FollowTheRegisterTable)
{
	struct Case
	{
		uint32_t fs;
		uint32_t before;
		uint32_t written;
		uint32_t stored;
		uint64_t read;
	};
	const Case cases[] = {
		{0, 0, 0x1234, 0, 0},
		{5, 0, 0x80000000, 0x80000000, 0xFFFFFFFF80000000ull},
		{15, 0, 0x7FFF, 0x7FFF, 0x7FFF},
		{16, 0x41, 0xFFF, 0xFFF, 0xFFF},
		{17, 0x55, 0x1234, 0x55, 0x55}, // MAC flag: read only
		{18, 0, 0xABCDEF, 0xABCDEF, 0xABCDEF},
		{19, 0, 0x99, 0x99, 0x99},
		{20, 0, 0xFFFFFFFF, 0x3FFFFFFF, 0x7FFFFF},
		{21, 0, 0x40490FDB, 0x40490FDB, 0x40490FDB},
		{22, 0, 0xBF800000, 0xBF800000, 0xFFFFFFFFBF800000ull},
		{26, 0x33, 0x1234, 0x33, 0x33}, // TPC
		{27, 0, 0x1234, 0x1234, 0x1234},
		{29, 0x2, 0x1234, 0x2, 0x2}, // VPU-STAT
		{30, 0, 0x5, 0x5, 0x5},
	};
	std::vector<std::string> lines;
	for (const Case& c : cases)
	{
		lines.push_back("ctc2 $3, $vi" + std::to_string(c.fs));
		lines.push_back("cfc2 $4, $vi" + std::to_string(c.fs));
	}
	lines.push_back("cfc2 $0, $vi5");
	const std::vector<uint32_t> words = AssembleEE(lines);
	ASSERT_EQ(words.size(), lines.size());
	size_t next = 0;
	for (const Case& c : cases)
	{
		const std::string name = "fs " + std::to_string(c.fs);
		VU0.VI[c.fs].UL = c.before;
		cpuRegs.GPR[3].UD[0] = 0xDEAD000000000000ull | c.written;
		Run(words[next++]);
		EXPECT_EQ(VU0.VI[c.fs].UL, c.stored) << name;
		if (c.fs == 18)
		{
			EXPECT_EQ(VU0.clipFlag, c.stored) << name;
		}

		cpuRegs.GPR[4].UD[0] = 0x1111111111111111ull;
		cpuRegs.GPR[4].UD[1] = 0x2222222222222222ull;
		Run(words[next++]);
		EXPECT_EQ(cpuRegs.GPR[4].UD[0], c.read) << name;
		EXPECT_EQ(cpuRegs.GPR[4].UD[1], 0x2222222222222222ull) << name;
	}
	// CFC2 to r0 writes nothing.
	Run(words[next]);
	EXPECT_EQ(cpuRegs.GPR[0].UD[0], 0u);
}

// FBRST keeps bits 0xC0C; its reset bits clear the unit's halves of VPU-STAT and FBRST and the
// VIF's wait-for-VU bit; the force breaks are only reported.
TEST_F(COP2Test, CTC2ToFBRSTStoresTheEnablesAndResetsTheUnits)
{
	struct Case
	{
		uint32_t written;
		uint32_t fbrst;
		uint32_t vpu_stat;
		bool vif0_wait;
		bool vif1_wait;
		const char* message;
	};
	const Case cases[] = {
		{0x0C0C, 0xC0C, 0x0505, true, true, nullptr},
		{0x000E, 0x000, 0x0500, false, true, nullptr},
		{0x0E00, 0x000, 0x0005, true, false, nullptr},
		{0x0001, 0x000, 0x0505, true, true, "fixme: VU0 Force Break"},
		{0x0100, 0x000, 0x0505, true, true, "fixme: VU1 Force Break"},
	};
	const std::vector<uint32_t> words = AssembleEE({"ctc2 $7, $vi28"});
	ASSERT_EQ(words.size(), 1u);
	for (const Case& c : cases)
	{
		TestLogCapture log;
		VpuStat() = 0x0505;
		vifStat(0) = VifReg::STAT_VEW;
		vifStat(1) = VifReg::STAT_VEW;
		Fbrst() = 0;
		cpuRegs.GPR[7].UD[0] = c.written;
		Run(words[0]);
		const std::string name = std::to_string(c.written);
		EXPECT_EQ(Fbrst(), c.fbrst) << name;
		EXPECT_EQ(VpuStat(), c.vpu_stat) << name;
		EXPECT_EQ((vifStat(0) & VifReg::STAT_VEW) != 0, c.vif0_wait) << name;
		EXPECT_EQ((vifStat(1) & VifReg::STAT_VEW) != 0, c.vif1_wait) << name;
		if (c.message)
		{
			EXPECT_NE(log.Text().find(c.message), std::string::npos) << name;
		}
	}
}

// QMFC2 and QMTC2 move all 128 bits; r0 and VF0 stay as they are; the interlocked QMFC2 runs VU0's
// program to its end first, the plain one reads what is there now.
TEST_F(COP2Test, QuadwordMovesAndTheirInterlock)
{
	const std::vector<uint32_t> words = AssembleEE(
		{"qmfc2 $9, $vf5", "qmfc2 $0, $vf5", "qmtc2 $10, $vf6", "qmtc2 $10, $vf0", "qmfc2 $4, $vf1", "qmfc2.i $4, $vf1"});
	ASSERT_EQ(words.size(), 6u);
	SetVFBits(VU0, 5, 1, 2, 3, 4);
	Run(words[0]);
	EXPECT_EQ(cpuRegs.GPR[9].UL[0], 1u);
	EXPECT_EQ(cpuRegs.GPR[9].UL[3], 4u);
	Run(words[1]);
	EXPECT_EQ(cpuRegs.GPR[0].UD[0] | cpuRegs.GPR[0].UD[1], 0u);

	cpuRegs.GPR[10].UD[0] = 0x0123456789ABCDEFull;
	cpuRegs.GPR[10].UD[1] = 0xFEDCBA9876543210ull;
	Run(words[2]);
	EXPECT_EQ(VU0.VF[6].UD[0], 0x0123456789ABCDEFull);
	EXPECT_EQ(VU0.VF[6].UD[1], 0xFEDCBA9876543210ull);
	Run(words[3]);
	EXPECT_EQ(VU0.VF[0].F[3], 1.0f);
	EXPECT_EQ(VU0.VF[0].UL[0], 0u);

	// A program that writes VF1 = VF2 + VF3 after 40 pairs.
	for (const bool interlock : {false, true})
	{
		std::vector<Pair> program(40, NOPS);
		program.push_back({LOWER_NOP, Upper(Fn::ADD, XYZW, 3, 2, 1)});
		program.push_back(END);
		program.push_back(NOPS);
		SetUp();
		Load(0, program);
		SetVF(VU0, 2, 1.0f, 2.0f, 3.0f, 4.0f);
		SetVF(VU0, 3, 10.0f, 20.0f, 30.0f, 40.0f);
		cpuRegs.cycle = 100;
		vu0ExecMicro(0);
		ASSERT_TRUE(Running(0));
		Run(words[interlock ? 5 : 4]);
		EXPECT_EQ(Running(0), !interlock) << interlock;
		EXPECT_EQ(AsFloat(cpuRegs.GPR[4].UL[0]), interlock ? 11.0f : 0.0f) << interlock;
		// The EE waited for VU0 when it finished it.
		if (interlock)
		{
			EXPECT_GE(cpuRegs.cycle, 140u);
		}
	}
}

// BC2T and BC2TL branch while VU1 runs, BC2F and BC2FL while it does not; a likely branch not taken
// skips its delay slot; a taken one goes through the EE's branch to PC + offset * 4 and is logged.
TEST_F(COP2Test, BC2BranchesOnVU1Running)
{
	struct Case
	{
		uint32_t rt; // 0 F, 1 T, 2 FL, 3 TL
		uint32_t vpu_stat;
		bool taken;
		uint32_t pc_after;
	};
	const Case cases[] = {
		{0, 0x000, true, 0x1000}, {0, 0x100, false, 0x1000}, {0, 0x001, true, 0x1000},
		{1, 0x100, true, 0x1000}, {1, 0x001, false, 0x1000},
		{2, 0x000, true, 0x1000}, {2, 0x100, false, 0x1004},
		{3, 0x100, true, 0x1000}, {3, 0x000, false, 0x1004},
	};
	// Offset -2 in each: the branch's own address - 4.
	const std::vector<uint32_t> words = AssembleEE({"bc2f .-4", "bc2t .-4", "bc2fl .-4", "bc2tl .-4"});
	ASSERT_EQ(words.size(), 4u);
	cop2SetBranchHandler(&RecordBranch);
	for (const Case& c : cases)
	{
		TestLogCapture log;
		s_branches.clear();
		cpuRegs.pc = 0x1000;
		VpuStat() = c.vpu_stat;
		Run(words[c.rt]);
		const std::string name = "rt " + std::to_string(c.rt) + " stat " + std::to_string(c.vpu_stat);
		EXPECT_EQ(cpuRegs.pc, c.pc_after) << name;
		if (c.taken)
		{
			ASSERT_EQ(s_branches.size(), 1u) << name;
			EXPECT_EQ(s_branches[0], 0x0FF8u) << name;
			const std::string text = log.Text();
			const size_t first = text.find("VU0 Macro Branch");
			EXPECT_NE(first, std::string::npos) << name;
			EXPECT_EQ(text.find("VU0 Macro Branch", first + 1), std::string::npos) << name;
		}
		else
		{
			EXPECT_TRUE(s_branches.empty()) << name;
		}
	}
	// rt 4-31 (no instruction has them) do nothing.
	s_branches.clear();
	cpuRegs.pc = 0x1000;
	Run(COP2 | (8u << 21) | (4u << 16) | 0x10);
	EXPECT_TRUE(s_branches.empty());
	EXPECT_EQ(cpuRegs.pc, 0x1000u);
}

// VCALLMS starts VU0 at its immediate's low 9 bits, VCALLMSR at CMSAR0's; CTC2 to CMSAR1 starts VU1
// at the value's low 11 bits and leaves VI31.
TEST_F(COP2Test, MicroProgramCalls)
{
	// VCALLMS takes the byte address: 0x3FFF8 is the immediate 0x7FFF.
	const std::vector<uint32_t> words = AssembleEE({"vcallms 0x3fff8", "vcallmsr $vi27", "ctc2 $2, $vi31"});
	ASSERT_EQ(words.size(), 3u);
	EmuConfig.Speedhacks.vu1Instant = false;
	Run(words[0]);
	EXPECT_EQ(VU0.startPC, 0x1FFu * 8);
	EXPECT_TRUE(Running(0));

	SetUp();
	VU0.VI[REG_CMSAR0].UL = 0x1234;
	Run(words[1]);
	EXPECT_EQ(VU0.startPC, 0x34u * 8);

	SetUp();
	EmuConfig.Speedhacks.vu1Instant = false;
	VU1.VI[REG_CMSAR1].UL = 0x77;
	VU0.VI[REG_CMSAR1].UL = 0x66;
	cpuRegs.GPR[2].UD[0] = 0x1234;
	Run(words[2]);
	EXPECT_EQ(VU1.startPC, 0x234u * 8);
	EXPECT_TRUE(Running(1));
	EXPECT_EQ(VU0.VI[REG_CMSAR1].UL, 0x66u);
	EXPECT_EQ(VU1.VI[REG_CMSAR1].UL, 0x77u);
}

// Unassigned rows of the decode table do nothing.
TEST_F(COP2Test, UnassignedRowsDoNothing)
{
	SetVFBits(VU0, 1, 1, 2, 3, 4);
	VU0.VI[3].UL = 9;
	cpuRegs.GPR[1].UD[0] = 5;
	for (const uint32_t rs : {0u, 3u, 4u, 7u, 9u, 15u})
		Run(COP2 | (rs << 21) | (1u << 16) | (1u << 11));
	EXPECT_EQ(cpuRegs.GPR[1].UD[0], 5u);
	EXPECT_EQ(VU0.VF[1].UL[0], 1u);
	EXPECT_EQ(VU0.VI[1].UL, 0u);
}
