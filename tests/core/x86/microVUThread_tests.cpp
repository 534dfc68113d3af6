// microVU1 on the VU thread: programs are compiled and run there, with VU1's register file as the
// base of the generated code, and leave what the interpreter leaves on the same thread.
#include "core/x86/microVU.h"

#include "common/CPUInfo.h"
#include "core/GIF/GifUnit.h"
#include "tests/core/x86/MicroVUDifferential.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace VUTest;
using namespace MicroVUExecuteTest;

namespace
{
	class MicroVUThread : public MicroVUExecute
	{
	protected:
		void SetUp() override
		{
			MicroVUExecute::SetUp();
			ASSERT_TRUE(mtvuThread.WaitUntilIdle());
			mtvuThread.Reset();
			mtvuGSEvents.flags.store(0);
			mtvuPacketSema.Reset();
			mtvuThread.Open();
			std::memset(m_priv, 0, sizeof(m_priv));
			GifGSThreadHooks hooks;
			hooks.priv_regs = m_priv;
			GifSetGSThreadHooks(hooks);
			gifUnit.Reset();
			cpuRegs.pendingEvents = 0;
			EmuConfig.Cpu.Recompiler.EnableVU1 = true;
			EmuConfig.Speedhacks.vuThread = true;
			// Generated again for the thread: VU1's register file is the base.
			microVU1Provider.Reset();
		}

		void TearDown() override
		{
			mtvuThread.WaitUntilIdle();
			mtvuThread.Reset();
			gifUnit.Reset();
			GifSetGSThreadHooks({});
			vu1Provider = nullptr;
			EmuConfig = KorvuConfig{};
			microVU1Provider.Reset();
			MicroVUExecute::TearDown();
		}

		// Runs a program of VU1 on the VU thread with a core; what it leaves.
		static State RunOnThread(BaseVUmicroCPU& core, const Program& p, const State& start)
		{
			EXPECT_TRUE(mtvuThread.WaitUntilIdle());
			Apply(1, start);
			for (const auto& [reg, value] : p.vi)
				VU1.VI[reg].UL = value;
			for (const auto& v : p.vf)
				SetVFBits(VU1, v[0], v[1], v[2], v[3], v[4]);
			VU1.statusFlag = VU1.VI[REG_STATUS_FLAG].UL;
			core.Clear(0, 0);
			vu1Provider = &core;
			VpuStat() = 0;
			mtvuThread.ExecuteVU(p.at, 0, 0, p.fbrst);
			EXPECT_TRUE(mtvuThread.WaitUntilIdle());
			mtvuThread.ApplyGSEvents();
			return Capture(1);
		}

		uint8_t m_priv[0x2000] = {};
	};
} // namespace

TEST_F(MicroVUThread, ProgramsLeaveWhatTheInterpreterLeavesOnTheThread)
{
	uint32_t seed = 100;
	for (const bool flag_hack : {false, true})
	{
		for (int level = 0; level <= 2; level++)
		{
			if (level > 0 && !(level == 1 ? CPUInfo::Get().has_avx : CPUInfo::Get().has_avx2))
				continue;
			SCOPED_TRACE(testing::Message() << "vuFlagHack " << flag_hack << ", SIMD level " << level);
			HostAVXLevel = level;
			EmuConfig.Speedhacks.vuFlagHack = flag_hack;
			ASSERT_TRUE(mtvuThread.WaitUntilIdle());
			microVU1Provider.Reset();
			for (const Program& p : Programs(1))
			{
				if (p.runs != 1 || p.fbrst != 0)
					continue; // the thread runs each program once; T-bit stops are reported as events
				const State start = RandomState(1, seed++);
				std::memset(VU1.microMem, 0, VUMemorySize::VU1Micro);
				for (size_t i = 0; i < p.pairs.size(); i++)
					Load(1, {p.pairs[i]}, (p.at + static_cast<uint32_t>(i)) & 0x7FF);
				const State interp = RunOnThread(vu1Interp, p, start);
				const State rec = RunOnThread(microVU1Provider, p, start);
				// VPU-STAT is the thread's own while it runs VU1.
				State r = rec;
				r.VI[REG_VPU_STAT] = interp.VI[REG_VPU_STAT];
				ExpectSame(1, interp, r, std::string(p.name) + " on the VU thread", p);
			}
		}
	}
}

TEST_F(MicroVUThread, AnEBitEndIsReportedToTheCPUThread)
{
	std::memset(VU1.microMem, 0, VUMemorySize::VU1Micro);
	Load(1, {L(IADDIU(1, 0, 4)), END, NOPS});
	Apply(1, RandomState(1, 7));
	microVU1Provider.Clear(0, 0);
	vu1Provider = &microVU1Provider;
	mtvuGSEvents.flags.store(0);
	VpuStat() = 0;
	mtvuThread.ExecuteVU(0, 0, 0, 0);
	ASSERT_TRUE(mtvuThread.WaitUntilIdle());
	EXPECT_EQ(VU1.VI[1].UL & 0xFFFF, 4u);
	// The thread reports the end as an event; the CPU thread clears its own VPU-STAT from it.
	mtvuThread.ApplyGSEvents();
	EXPECT_EQ(VpuStat() & 0x100, 0u);
}

// VU0's quadwords 0x400-0x43F are VU1's registers: a VU0 program on microVU0 that reads and
// writes them while VU1 runs on the thread waits for that program to end first.
TEST_F(MicroVUThread, VU0ReachesVU1sRegistersAfterTheThreadsProgram)
{
	std::memset(VU1.microMem, 0, VUMemorySize::VU1Micro);
	// VU1: a counted loop, then VI5 = 0x1234 into VF5 and VF6.
	Load(1, {L(IADDIU(1, 0, 0x7FFF)), L(ISUBIU(1, 1, 1)), NOPS, L(Branch(Lo::IBNE, 0, 1, -3)), NOPS,
				L(IADDIU(5, 0, 0x1234)), L(MFIR(XYZW, 5, 5)), L(MFIR(XYZW, 6, 5)), END, NOPS});
	Apply(1, RandomState(1, 11));
	microVU1Provider.Clear(0, 0);
	vu1Provider = &microVU1Provider;
	// VU0: VF1 = VU1's VF5, VI2 = VU1's VI5, VU1's VF6 = VF2.
	std::memset(VU0.microMem, 0, VUMemorySize::VU0Micro);
	Load(0, {L(IADDIU(3, 0, 0x400)), NOPS, L(LQ(XYZW, 1, 3, 5)), L(ILW(X, 2, 3, 0x25)), L(SQ(XYZW, 2, 3, 6)), END,
				NOPS});
	Apply(0, RandomState(0, 12));
	microVU0Provider.Reset();
	const VECTOR vf2 = VU0.VF[2];

	VpuStat() = 0;
	mtvuThread.ExecuteVU(0, 0, 0, 0);
	microVU0Provider.SetStartPC(0);
	Start(0, 0);
	WithControlWord(EmuConfig.Cpu.FPUFPCR.bitmask, [] { microVU0Provider.Execute(100000); });
	ASSERT_TRUE(mtvuThread.WaitUntilIdle());
	mtvuThread.ApplyGSEvents();

	for (int f = 0; f < 4; f++)
	{
		EXPECT_EQ(VU0.VF[1].UL[f], 0x1234u) << "field " << f;
		EXPECT_EQ(VU1.VF[6].UL[f], vf2.UL[f]) << "field " << f;
	}
	EXPECT_EQ(VU0.VI[2].UL & 0xFFFF, 0x1234u);
	EXPECT_EQ(VU1.VI[1].UL & 0xFFFF, 0u);
}
