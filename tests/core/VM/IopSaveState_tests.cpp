// A state saved while the IOP runs a program of a synthetic ROM loads back, and the IOP continues to
// the same registers and counters as a run that was never interrupted.

#include "SaveStateTestSupport.h"

#include "core/IOP/IopCounters.h"
#include "core/IOP/R3000A.h"

#include <cstring>

namespace
{
	using namespace SaveStateTestSupport;

	// The EE idles; the IOP starts counter 4 with prescale 8 and loops counting in s0, sampling the
	// counter into s1 and summing the samples in s2.
	std::string IopLoopResetSource()
	{
		return RomBootTestSupport::IopProgramPrologue() +
			   " lui $t0, 0x1f80\n"
			   " li $t1, 0x2000\n"
			   " sw $t1, 0x1494($t0)\n" // counter 4: prescale 8
			   "loop:\n"
			   " addiu $s0, $s0, 1\n"
			   " lw $s1, 0x1490($t0)\n"
			   " b loop\n"
			   " addu $s2, $s2, $s1\n";
	}

	struct IopSnapshot
	{
		IopRegisters regs;
		IopCounter counters[8];
	};

	IopSnapshot SnapshotIop()
	{
		IopSnapshot s;
		std::memcpy(&s.regs, &iopRegs, sizeof(iopRegs));
		std::memcpy(s.counters, iopCounters, sizeof(iopCounters));
		return s;
	}

	class IopSaveStateTest : public SaveStateVMTest
	{
	};

	TEST_F(IopSaveStateTest, StateSavedMidProgramContinuesLikeAnUninterruptedRun)
	{
		BootRom(AssembleResetCode(IopLoopResetSource()));
		if (HasFatalFailure())
			return;
		for (int i = 0; i < 3; i++)
			RunFrame();
		ASSERT_GT(iopRegs.gpr[16], 0u) << "the IOP runs its loop";
		const std::string path = SaveArchive("iop.p2s");
		ASSERT_FALSE(path.empty());

		for (int i = 0; i < 3; i++)
			RunFrame();
		const IopSnapshot uninterrupted = SnapshotIop();

		Error error;
		ASSERT_TRUE(VMManager::LoadState(path.c_str(), &error)) << error.GetDescription();
		EXPECT_LT(iopRegs.cycle, uninterrupted.regs.cycle);
		for (int i = 0; i < 3; i++)
			RunFrame();
		const IopSnapshot resumed = SnapshotIop();
		VMManager::Shutdown(false);

		EXPECT_EQ(resumed.regs.cycle, uninterrupted.regs.cycle);
		EXPECT_EQ(resumed.regs.pc, uninterrupted.regs.pc);
		for (int r = 0; r < 34; r++)
			EXPECT_EQ(resumed.regs.gpr[r], uninterrupted.regs.gpr[r]) << "r" << r;
		EXPECT_EQ(std::memcmp(resumed.counters, uninterrupted.counters, sizeof(resumed.counters)), 0);
		EXPECT_GT(resumed.counters[4].count, 0u);
	}
} // namespace
