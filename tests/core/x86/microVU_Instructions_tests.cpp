// microVU's instructions against the interpreters: every upper arithmetic form on several dest
// masks, the loads, stores and flag tests, in both units, with and without the flag hack, at each
// SIMD level; the EFU within the vector-unit tests' tolerance.
#include "tests/core/x86/MicroVUDifferential.h"

#include "core/VIF/Vif.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>

using namespace VUTest;
using namespace MicroVUExecuteTest;

class MicroVUUpperDifferential : public MicroVUExecute, public ::testing::WithParamInterface<std::tuple<int, bool, int>>
{
};

TEST_P(MicroVUUpperDifferential, EveryUpperFormLeavesWhatTheInterpreterLeaves)
{
	const auto [unit, flag_hack, level] = GetParam();
	if (level > 0 && !(level == 1 ? CPUInfo::Get().has_avx : CPUInfo::Get().has_avx2))
		GTEST_SKIP() << "the host lacks AVX level " << level;
	HostAVXLevel = level;
	EmuConfig.Speedhacks.vuFlagHack = flag_hack;
	Rec(unit).Reset();
	uint32_t seed = 100;
	for (Program p : UpperPrograms())
	{
		// VU1's E-bit end and the flag hack leave the flag registers as fast as they can, not
		// exact: there the flags are compared as the programs' flag tests read them.
		p.flags = p.flags && unit == 0 && !flag_hack;
		Differ(unit, p, seed++);
	}
}

INSTANTIATE_TEST_SUITE_P(UnitsFlagHackAndSIMDLevels, MicroVUUpperDifferential,
	::testing::Combine(::testing::Values(0, 1), ::testing::Bool(), ::testing::Values(0, 1, 2)));

class MicroVULowerDifferential : public MicroVUExecute, public ::testing::WithParamInterface<std::tuple<int, bool, int>>
{
};

TEST_P(MicroVULowerDifferential, LoadsStoresAndFlagTestsLeaveWhatTheInterpreterLeaves)
{
	const auto [unit, flag_hack, level] = GetParam();
	if (level > 0 && !(level == 1 ? CPUInfo::Get().has_avx : CPUInfo::Get().has_avx2))
		GTEST_SKIP() << "the host lacks AVX level " << level;
	HostAVXLevel = level;
	EmuConfig.Speedhacks.vuFlagHack = flag_hack;
	Rec(unit).Reset();
	vifTop(unit) = 0x2A5;
	vifItop(unit) = 0xC7;
	uint32_t seed = 500;
	for (Program p : LowerPrograms())
	{
		p.flags = p.flags && unit == 0 && !flag_hack;
		Differ(unit, p, seed++);
	}
}

INSTANTIATE_TEST_SUITE_P(UnitsFlagHackAndSIMDLevels, MicroVULowerDifferential,
	::testing::Combine(::testing::Values(0, 1), ::testing::Bool(), ::testing::Values(0, 1, 2)));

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
	if (level > 0 && !(level == 1 ? CPUInfo::Get().has_avx : CPUInfo::Get().has_avx2))
		GTEST_SKIP() << "the host lacks AVX level " << level;
	HostAVXLevel = level;
	EmuConfig.Speedhacks.vuFlagHack = flag_hack;
	auto& rec = EmuConfig.Cpu.Recompiler;
	rec.vu0ExtraOverflow = rec.vu1ExtraOverflow = true;
	rec.vu0SignOverflow = rec.vu1SignOverflow = true;
	Rec(unit).Reset();
	uint32_t seed = 3000;
	for (Program p : UpperPrograms(false))
	{
		p.flags = false;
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
