// The EE counters as the VM manager installs them: frames cut from EE time reach the GS thread,
// and the VM manager's frame rate and its reaction to a frame-rate setting are the counters'.
#include "VMManagerTestSupport.h"
#include "core/EE/R5900EventTest.h"
#include "tests/support/GSCommandSeam.h"

#include "core/EE/counters/Counters.h"
#include "core/GS/GSPrivRegs.h"
#include "core/GS/MTGS.h"
#include "core/EE/HwRegisters.h"
#include "core/R5900.h"
#include "core/EE/R5900Events.h"

#include <atomic>

namespace
{
	class EECountersVMTest : public VMManagerTestSupport::VMManagerTest
	{
	protected:
		void SetUp() override
		{
			VMManagerTest::SetUp();
			EmuConfig.GS.Renderer = GSRendererType::Null;
			GSCommandSeam::SetObserver([this](const GSCommandSeam::Command& command) {
				if (command.type == MTGS::RingCommandType::Vsync)
					m_vsyncs.fetch_add(1);
			});
			ASSERT_TRUE(MTGS::StartThread());
			cpuReset();
			hwResetRegisters();
			// Counters as a boot starts them, not where an earlier VM of the process left them.
			countersInit();
			// No IOP: an earlier VM of the process may have left its processor's hooks installed.
			m_saved_hooks = eeEventHooks;
			const EEEventHooks none;
			eeEventHooks.iop_give_back_budget = none.iop_give_back_budget;
			eeEventHooks.iop_run_ee_cycles = none.iop_run_ee_cycles;
			eeEventHooks.iop_event_test = none.iop_event_test;
			eeEventHooks.iop_cycles_to_next_event = none.iop_cycles_to_next_event;
			// NTSC, interlaced, as the BIOS sets it up.
			gsIsInterlaced = true;
			gsPrivRegs.Set64(0x060, 1);
			gsPrivRegs.Set64(GSPrivRegSet::SMODE1_OFFSET, 2u << 13);
			gsSetVideoMode(EE_VIDEO_NTSC);
		}

		void TearDown() override
		{
			MTGS::CloseGS();
			GSCommandSeam::SetObserver(nullptr);
			eeEventHooks = m_saved_hooks;
			VMManagerTest::TearDown();
		}

		std::atomic<int> m_vsyncs{0};
		EEEventHooks m_saved_hooks;
	};
} // namespace

TEST_F(EECountersVMTest, EachFrameOfEETimePostsOneVsyncToTheGSThread)
{
	MTGS::WaitGS(false);
	const int before = m_vsyncs.load();
	const uint64_t first_vblank = vsyncCounter.phaseStart + vsyncCounter.phaseLength;
	const uint64_t frame = vSyncInfo.render + vSyncInfo.blank;
	const uint64_t end = first_vblank + 4 * frame - 1;
	// As the recompiler does: the event test whenever it is due.
	while (cpuRegs.nextEventTest <= end)
	{
		cpuRegs.cycle = std::max(cpuRegs.cycle, cpuRegs.nextEventTest);
		cpuRunEventTest();
	}
	MTGS::WaitGS(false);
	EXPECT_EQ(m_vsyncs.load() - before, 4);
	EXPECT_EQ(eeFrameCount, 4u);
}

TEST_F(EECountersVMTest, FrameRateAndVsyncRateComeFromTheCounters)
{
	EXPECT_EQ(VMManager::GetFrameRate(), 59.94f);
	// A changed frame-rate setting, with the GS open: the counters take the new rate.
	const KorvuConfig old_config(EmuConfig);
	EmuConfig.GS.FramerateNTSC = 50.0f;
	VMManager::CheckForConfigChanges(old_config);
	EXPECT_EQ(vSyncInfo.frameRate, 25.0);
	EXPECT_EQ(VMManager::GetFrameRate(), 50.0f);

	// Before the firmware picks a mode the rate is 60 Hz.
	gsSetVideoMode(EE_VIDEO_NOT_SET);
	EXPECT_EQ(VMManager::GetFrameRate(), 60.0f);
}
