// microVU's upper instructions against the interpreters: every arithmetic form on several dest
// masks, in both units, with and without the flag hack, at each SIMD level.
#include "tests/core/x86/MicroVUDifferential.h"

#include <gtest/gtest.h>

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
	uint32_t seed = 500;
	for (Program p : LowerPrograms())
	{
		p.flags = p.flags && unit == 0 && !flag_hack;
		Differ(unit, p, seed++);
	}
}

INSTANTIATE_TEST_SUITE_P(UnitsFlagHackAndSIMDLevels, MicroVULowerDifferential,
	::testing::Combine(::testing::Values(0, 1), ::testing::Bool(), ::testing::Values(0, 1, 2)));
