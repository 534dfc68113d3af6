// microVU's instructions against the interpreters: every upper arithmetic form on several dest
// masks, the loads, stores and flag tests, in both units, with and without the flag hack, at each
// SIMD level; the EFU within the vector-unit tests' tolerance.
#include "tests/core/x86/MicroVUDifferential.h"

#include "core/VifRegisters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <tuple>
#include <vector>

using namespace VUTest;
using namespace MicroVUExecuteTest;

class MicroVUUpperDifferential : public MicroVUModeFixture
{
};

TEST_P(MicroVUUpperDifferential, EveryUpperFormLeavesWhatTheInterpreterLeaves)
{
	const auto [unit, flag_hack, level] = GetParam();
	uint32_t seed = 100;
	for (const Program& p : UpperPrograms())
		Differ(unit, p, seed++);
}

INSTANTIATE_TEST_SUITE_P(UnitsFlagHackAndSIMDLevels, MicroVUUpperDifferential,
	::testing::Combine(::testing::Values(0, 1), ::testing::Bool(), ::testing::Values(0, 1, 2)));

class MicroVULowerDifferential : public MicroVUModeFixture
{
};

TEST_P(MicroVULowerDifferential, LoadsStoresAndFlagTestsLeaveWhatTheInterpreterLeaves)
{
	const auto [unit, flag_hack, level] = GetParam();
	vifTop(unit) = 0x2A5;
	vifItop(unit) = 0xC7;
	uint32_t seed = 500;
	for (const Program& p : LowerPrograms())
		Differ(unit, p, seed++);
}

namespace
{
	// The cycles a random program may run on each core: the longest, with its loops, ends within a
	// few hundred.
	constexpr uint32_t RANDOM_PROGRAM_CYCLES = 20000;

	// Whether an XGKICK pair of a program carries the T or the D bit.
	bool KicksBesideAStopBit(const Program& p)
	{
		return std::any_of(p.pairs.begin(), p.pairs.end(),
			[](const Pair& pair) { return pair.lower == XGKICK(15) && (pair.upper & (TBIT | DBIT)); });
	}
} // namespace

// Runs a program on both cores within RANDOM_PROGRAM_CYCLES; why they part ("" when both reach the
// end and agree): a program that does not end within the bound is a failure, not a hang.
class MicroVURandomPrograms : public MicroVUModeFixture
{
protected:
	static std::string Compare(int unit, const Program& p, const State& start)
	{
		const auto [interp, rec] = RunBoth(unit, p, start, RANDOM_PROGRAM_CYCLES);
		const std::string bound = " within " + std::to_string(RANDOM_PROGRAM_CYCLES) + " cycles";
		if (!interp.halted || !rec.halted)
		{
			const char* where = !rec.halted ? (!interp.halted ? "on either core" : "on microVU") : "on the interpreter";
			return std::string("the program did not end ") + where + bound;
		}
		const std::vector<std::string> d = Differences(unit, interp, rec, p);
		return d.empty() ? std::string() : d.front();
	}
};

// Seeded random programs of upper and lower pairs: FMAC chains with their flags, CLIP, the flag
// tests and sets, the divider with WAITQ, the EFU with WAITP and MFP, moves, loads and stores with
// and without post-increment and pre-decrement, ILWR and ISWR, the VIF tops, XGKICK (also on a
// pair with the T or D bit), branches forward and back, B, BAL, JR and JALR, and the D, T and M
// bits. A fixed run of seeds and three new ones each time (printed); each failure names the
// program's number and seed (the start state), the first difference and the program's words.
// GSR_VU_RANDOM_PROGRAMS sets how many fixed programs each unit, flag-hack and SIMD level runs,
// GSR_FUZZ_SEED the first fixed seed (to run a failing seed again).
TEST_P(MicroVURandomPrograms, LeaveWhatTheInterpreterLeaves)
{
	const auto [unit, flag_hack, level] = GetParam();
	uint32_t count = 300;
	if (const char* env = std::getenv("GSR_VU_RANDOM_PROGRAMS"))
		count = static_cast<uint32_t>(std::strtoul(env, nullptr, 10));
	uint32_t first = 1 + 100000u * static_cast<uint32_t>(unit * 6 + (flag_hack ? 3 : 0) + level);
	if (const char* env = std::getenv("GSR_FUZZ_SEED"); env && *env)
		first = static_cast<uint32_t>(std::strtoul(env, nullptr, 0));
	std::vector<uint32_t> seeds;
	for (uint32_t i = 0; i < count; i++)
		seeds.push_back(first + i);
	std::random_device fresh;
	for (int i = 0; i < 3; i++)
	{
		seeds.push_back(fresh());
		std::printf("VU%d%s, SIMD level %d: fresh seed %u\n", unit, flag_hack ? " with vuFlagHack" : "", level,
			seeds.back());
	}
	std::fflush(stdout);

	int failures = 0;
	uint32_t kick_stops = 0;
	for (size_t n = 0; n < seeds.size() && failures < 5; n++)
	{
		const uint32_t seed = seeds[n];
		const Program p = RandomMicroProgramGenerator(unit, seed, flag_hack).Generate();
		kick_stops += KicksBesideAStopBit(p);
		const State start = RandomState(unit, seed);
		const std::string d = Compare(unit, p, start);
		if (!d.empty())
		{
			ADD_FAILURE() << "VU" << unit << (flag_hack ? " with vuFlagHack" : "") << ", program " << n << ", seed "
						  << seed << (n >= count ? " (fresh)" : "") << ": " << d << "\n" << ProgramText(p)
						  << "\nreduced: " << ProgramText(Reduce(unit, p, start));
			failures++;
		}
	}
	// The programs reach the XGKICK beside a stop bit (about one VU1 program in fifteen has one).
	if (unit == 1 && count >= 100)
	{
		EXPECT_GT(kick_stops, count / 40);
	}
}

// A program that never ends fails within the bound on each core instead of running on.
TEST_P(MicroVURandomPrograms, AProgramThatDoesNotEndFailsWithinTheBound)
{
	const auto [unit, flag_hack, level] = GetParam();
	const Program loop{"a loop without end", {NOPS, L(IADDIU(1, 1, 1)), L(B(-2)), NOPS, END, NOPS}};
	EXPECT_EQ(Compare(unit, loop, RandomState(unit, 5)),
		"the program did not end on either core within " + std::to_string(RANDOM_PROGRAM_CYCLES) + " cycles");
}

INSTANTIATE_TEST_SUITE_P(UnitsFlagHackAndSIMDLevels, MicroVURandomPrograms,
	::testing::Combine(::testing::Values(0, 1), ::testing::Bool(), ::testing::Values(0, 1, 2)));

INSTANTIATE_TEST_SUITE_P(UnitsFlagHackAndSIMDLevels, MicroVULowerDifferential,
	::testing::Combine(::testing::Values(0, 1), ::testing::Bool(), ::testing::Values(0, 1, 2)));

// XGKICK beside an upper instruction of each class, on a pair that carries the T or the D bit
// (their enables clear, so neither does anything; or the T-bit stop enabled), with a NOP and an
// IADDIU lower beside the same pairs, with the delayed and with the paced ("XgKickHack")
// transfer: the upper result reaches its register whether or not the transfer is made where the
// pair stops.
class MicroVUKickPairDifferential : public MicroVUModeFixture
{
};

TEST_P(MicroVUKickPairDifferential, XGKickWithTheTOrDBitKeepsTheUpperResult)
{
	struct UpperCase
	{
		const char* name;
		uint32_t word;
		bool flags = true; // OPMULA: the cores part on w's MAC bits (see UpperPrograms)
	};
	const UpperCase uppers[] = {
		{"NOP", UPPER_NOP},
		{"SUBq.yzw", Upper(Fn::SUBq, Y | Z | W, 0, 0, 10)},
		{"ADD", Upper(Fn::ADD, XYZW, 2, 1, 10)},
		{"MADDy.xz", Upper(Fn::MADDbc + 1, X | Z, 2, 1, 10)},
		{"MULi.w", Upper(Fn::MULi, W, 0, 3, 10)},
		{"MAX", Upper(Fn::MAX, XYZW, 2, 1, 10)},
		{"ADDA", UpperFD(0x0A, 0, XYZW, 2, 1)},
		{"MSUBAz.xy", UpperFD(0x03, 2, X | Y, 2, 1)},
		{"ABS.yw", UpperFD(0x07, 1, Y | W, 10, 3)},
		{"ITOF0", UpperFD(0x04, 0, XYZW, 10, 4)},
		{"FTOI4.xz", UpperFD(0x05, 1, X | Z, 10, 1)},
		{"CLIP", CLIPw(2, 1)},
		{"OPMULA", UpperFD(0x0B, 2, X | Y | Z, 2, 1), false},
	};
	struct Bits
	{
		const char* name;
		uint32_t bits, fbrst;
	};
	const Bits bits[] = {
		{"T, stop disabled", TBIT, 0},
		{"D, stop disabled", DBIT, 0},
		{"T and D, stops disabled", TBIT | DBIT, 0},
		{"T, stop enabled", TBIT, 0x800},
		{"no bit", 0, 0},
	};
	const uint32_t lowers[] = {XGKICK(15), LOWER_NOP, IADDIU(5, 5, 3)};
	const uint32_t tag = RandomMicroProgramGenerator::KICK_QUADWORD * 16;
	uint32_t seed = 7000;
	for (const UpperCase& u : uppers)
		for (const Bits& b : bits)
			for (const uint32_t lower : lowers)
				for (const bool later : {false, true})
				{
					const std::string name = std::string(u.name) + ", " + b.name + (lower == XGKICK(15) ? ", XGKICK" : lower == LOWER_NOP ? ", NOP" : ", IADDIU") +
						(later ? ", after a pair" : ", first pair");
					Program p{name.c_str(), {}};
					if (later)
						p.pairs.push_back({IADDIU(6, 0, 9), Upper(Fn::ADD, XYZW, 1, 2, 4)});
					p.pairs.push_back({lower, u.word | b.bits});
					p.pairs.insert(p.pairs.end(), {NOPS, END, NOPS});
					p.vi = {{15, RandomMicroProgramGenerator::KICK_QUADWORD}, {REG_Q, F(-1.0f)}, {REG_I, F(0.5f)}};
					p.vf = {{1, F(1.5f), F(-2.0f), F(0.25f), F(3.0f)}, {2, F(0.5f), F(4.0f), F(-1.0f), F(2.0f)},
						{3, F(-3.0f), F(2.0f), F(-0.5f), F(-7.0f)}, {4, 5, 0xFFFFFFFEu, 123, 0x10000}};
					p.mem = {{tag, 0x00008001u}, {tag + 4, 0x08000000u}, {tag + 8, 0}, {tag + 12, 0},
						{tag + 16, 0x11111111u}, {tag + 20, 0x22222222u}, {tag + 24, 0x33333333u},
						{tag + 28, 0x44444444u}};
					p.fbrst = b.fbrst;
					// The interpreter settles its FMAC pipe at a stop from an entry without flags.
					p.flags = b.fbrst == 0 && u.flags;
					for (const bool paced : {false, true})
					{
						SCOPED_TRACE(paced ? "XgKickHack" : "delayed transfer");
						EmuConfig.Gamefixes.XgKickHack = paced;
						Rec(1).Reset();
						Differ(1, p, seed);
					}
					seed++;
				}
}

INSTANTIATE_TEST_SUITE_P(FlagHackAndSIMDLevels, MicroVUKickPairDifferential,
	::testing::Combine(::testing::Values(1), ::testing::Bool(), ::testing::Values(0, 1, 2)));

// Each EFU instruction on operands where its series holds, then WAITP and MFP.xz: P and the
// written fields as the interpreter's within 2e-5 (relative above 1), the other fields kept.
TEST_F(MicroVUExecute, EFUResultsAreTheInterpretersWithinTheTolerance)
{
	struct Row
	{
		const char* name;
		uint32_t slot, group, destOrFsf;
		float x, y, z, w;
	};
	const Row rows[] = {
		{"ESADD", 0x1C, 0, X | Y | Z, 1.0f, 2.0f, 3.0f, 4.0f},
		{"ERSADD", 0x1C, 1, X | Y | Z, 0.5f, -2.0f, 3.0f, 4.0f},
		{"ELENG", 0x1C, 2, X | Y | Z, 3.0f, 4.0f, 12.0f, 9.0f},
		{"ERLENG", 0x1C, 3, X | Y | Z, 1.5f, 2.5f, -0.5f, 0.0f},
		{"EATANxy", 0x1D, 0, XYZW, 2.0f, 1.0f, -7.0f, 0.0f},
		{"EATANxz", 0x1D, 1, XYZW, 0.5f, -7.0f, 3.0f, 0.0f},
		{"ESUM", 0x1D, 2, XYZW, 1.0f, 2.0f, 3.0f, 4.5f},
		{"ESQRT", 0x1E, 0, 1, 9.0f, 0.0f, 0.0f, 0.0f},
		{"ERSQRT", 0x1E, 1, 2, 0.0f, 0.0f, 16.0f, 0.0f},
		{"ERCPR", 0x1E, 2, 3, 0.0f, 0.0f, 0.0f, -8.0f},
		{"ESIN", 0x1F, 0, 0, 0.5f, 0.0f, 0.0f, 0.0f},
		{"ESIN of a negative", 0x1F, 0, 1, 0.0f, -1.2f, 0.0f, 0.0f},
		{"EATAN", 0x1F, 1, 0, 3.0f, 0.0f, 0.0f, 0.0f},
		{"EATAN below one", 0x1F, 1, 0, 0.25f, 0.0f, 0.0f, 0.0f},
		{"EEXP", 0x1F, 2, 0, 0.25f, 0.0f, 0.0f, 0.0f},
	};
	uint32_t seed = 900;
	for (const Row& r : rows)
	{
		SCOPED_TRACE(r.name);
		const Program p{r.name,
			{L(EFU(r.slot, r.group, 1, r.destOrFsf)), L(LOWER_WAITP), L(MFP(X | Z, 10)), NOPS, NOPS, NOPS, NOPS, END,
				NOPS},
			0, {}, 0, 1, true, {{1, F(r.x), F(r.y), F(r.z), F(r.w)}}};
		const State start = RandomState(1, seed++);
		std::memset(VU1.microMem, 0, VUMemorySize::VU1Micro);
		Load(1, p.pairs, 0);
		microVU1Provider.Clear(0, 0);
		const State interp = RunOn(vu1Interp, 1, p, start, 100000, false);
		const State rec = RunOn(microVU1Provider, 1, p, start, 100000, true);
		auto near = [](uint32_t a, uint32_t b) {
			const double x = AsFloat(a), y = AsFloat(b);
			return std::fabs(x - y) <= 2e-5 * std::max(1.0, std::fabs(x));
		};
		EXPECT_TRUE(near(interp.VI[REG_P], rec.VI[REG_P])) << AsFloat(interp.VI[REG_P]) << " " << AsFloat(rec.VI[REG_P]);
		for (const int f : {0, 2})
			EXPECT_TRUE(near(interp.VF[10].UL[f], rec.VF[10].UL[f])) << "field " << f;
		for (const int f : {1, 3})
			EXPECT_EQ(rec.VF[10].UL[f], start.VF[10].UL[f]) << "field " << f;
		EXPECT_EQ(AsFloat(rec.VF[10].UL[0]), AsFloat(rec.VI[REG_P]));
	}
}

// Special operands (NaNs, infinities, denormals, signed zeros, fMax) where the settings make both
// cores clamp alike: operands and results clamped with their signs ("vu0ExtraOverflow",
// "vu0SignOverflow" and the VU1 twins). The registers agree; the overflow flags do not (microVU
// raises O only under "VUOverflowHack", for results of fMax or more, the interpreter for infinite
// results), and are checked on their own below.
TEST_P(MicroVUUpperDifferential, SpecialOperandsUnderTheClampsBothCoresShare)
{
	const auto [unit, flag_hack, level] = GetParam();
	auto& rec = EmuConfig.Cpu.Recompiler;
	rec.vu0ExtraOverflow = rec.vu1ExtraOverflow = true;
	rec.vu0SignOverflow = rec.vu1SignOverflow = true;
	Rec(unit).Reset();
	uint32_t seed = 3000;
	for (Program p : UpperPrograms(false))
	{
		p.overflowFlags = true;
		Differ(unit, p, seed++, 100000, true);
	}
}

// microVU's overflow flag: with "VUOverflowHack" a result of magnitude fMax or more sets that
// field's MAC overflow bit and the status O and OS bits, without it nothing does.
TEST_F(MicroVUExecute, OverflowFlagsFollowTheOverflowHack)
{
	const uint32_t minus_one = ISUBIU(15, 0, 1);
	const Program p{"fMax plus zero",
		{{minus_one, Upper(Fn::ADD, X | Z, 0, 2, 1)}, NOPS, NOPS, NOPS, {FMAND(1, 15), UPPER_NOP},
			{FSAND(2, 0xFFF), UPPER_NOP}, END, NOPS},
		0, {}, 0, 1, true, {{2, 0x7F7FFFFFu, 0, 0xFF7FFFFFu, 0}}};
	for (int unit = 0; unit < 2; unit++)
		for (const bool hack : {false, true})
		{
			SCOPED_TRACE(testing::Message() << "VU" << unit << (hack ? ", VUOverflowHack" : ""));
			EmuConfig.Gamefixes.VUOverflowHack = hack;
			std::memset(vuRegs[unit].microMem, 0, unit ? VUMemorySize::VU1Micro : VUMemorySize::VU0Micro);
			Load(unit, p.pairs, 0);
			Rec(unit).Reset();
			const State s = RunOn(Rec(unit), unit, p, RandomState(unit, 77), 100000, true);
			EXPECT_EQ(s.VF[1].UL[0], 0x7F7FFFFFu);
			EXPECT_EQ(s.VF[1].UL[2], 0xFF7FFFFFu);
			// MAC: overflow x and z (bits 15 and 13), sign z (bit 5).
			EXPECT_EQ(s.VI[1] & 0xFFFF, hack ? 0xA020u : 0x0020u);
			// Status O; OS is sticky (the random start state may hold it already).
			EXPECT_EQ(s.VI[2] & 0x8, hack ? 0x8u : 0u);
			if (hack)
			{
				EXPECT_EQ(s.VI[2] & 0x200, 0x200u);
			}
		}
}

// Programs the random tests found, fixed on the side the flag rules said was wrong; each on both
// units, with and without the flag hack.
TEST_F(MicroVUExecute, FlagProgramsTheRandomTestsFoundLeaveWhatTheInterpreterLeaves)
{
	const uint32_t minus_two = F(-2.0f);
	struct Case
	{
		Program program;
		uint32_t seed;
	};
	const Case cases[] = {
		// CLIP and FCSET in one pair: FCSET runs second, its word stands and a later FCGET reads it.
		{{"FCSET beside CLIP",
			 {{FCSET(0x3FA), CLIPw(2, 1)}, NOPS, NOPS, NOPS, NOPS, L(FCGET(1)), L(FCAND(0x3FA)), NOPS, NOPS, NOPS,
				 {FCGET(2), CLIPw(2, 1)}, END, NOPS}},
			7},
		// A negative ADDA sets S and SS; FSSET clears the sticky bits; the entries of FMEQ and MAX,
		// which produce no result, leave them cleared.
		{{"FSSET after ADDA, then FMEQ and MAX",
			 {{LOWER_NOP, UpperFD(0x0A, 0, XYZW, 2, 1)}, NOPS, NOPS, NOPS, NOPS, L(FSSET(0)), L(FMEQ(1, 2)),
				 {LOWER_NOP, Upper(Fn::MAX, XYZW, 2, 1, 3)}, NOPS, NOPS, NOPS, NOPS, L(FSAND(3, 0xFFF)), END, NOPS},
			 0, {}, 0, 1, true, {{1, minus_two, minus_two, minus_two, minus_two}, {2, F(1.0f), 0, F(1.0f), 0}}},
			9},
		// FSSET drops the status updates before it; the instances those pairs had claimed must not
		// feed the FSSET pair's update (here: I, which the SQRT cleared, came back from the start).
		{{"FSSET after dropped updates and a divide",
			 {NOPS, NOPS, {0x819503bd, 0x000002ff}, NOPS, NOPS, NOPS, {LOWER_NOP, 0x00e429de}, {LOWER_NOP, 0x00a750cc},
				 {LOWER_NOP, 0x018600e3}, NOPS, {0xb9f5af4e, UPPER_NOP | IBIT}, NOPS, NOPS, {LOWER_NOP, 0x004a2a27}, NOPS,
				 {LOWER_NOP, 0x014329bc}, NOPS, NOPS, {0x2a200455, 0x0184427e}, {0xc4b21ab2, UPPER_NOP | IBIT}, END,
				 NOPS},
			 0, {}, 0, 1, true, {{21, 0x40c00000, 0x40c00000, 0x3f400000, 0x3f400000}}},
			200289},
		// VU0 ends its program with exact flags: a block that branches towards the E bit computes
		// the status and MAC of its last update (SUBz) for the end, which reads no flag test.
		{{"a branch towards VU0's E bit",
			 {NOPS, NOPS, NOPS, NOPS, NOPS, NOPS, NOPS, NOPS, NOPS, NOPS, NOPS, {LOWER_NOP, Upper(Fn::SUBbc + 2, W, 4, 4, 2)},
				 NOPS, L(Branch(Lo::IBLTZ, 1, 6, 2)), NOPS, NOPS, NOPS, NOPS, NOPS, END, NOPS}},
			81},
	};
	for (const Case& c : cases)
		for (int unit = 0; unit < 2; unit++)
			for (const bool hack : {false, true})
			{
				SCOPED_TRACE(testing::Message() << (hack ? "vuFlagHack" : "exact flags"));
				EmuConfig.Speedhacks.vuFlagHack = hack;
				Rec(unit).Reset();
				Differ(unit, c.program, c.seed);
			}
}
