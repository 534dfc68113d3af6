// The external integration library's bridge with nothing attached: every entry point answers with
// its default, and the two host callbacks pause or resume a VM that exists (on the CPU thread).

#include "core/Achievements/RAIntegration.h"
#include "core/HostHooks.h"
#include "core/VMHooks.h"
#include "tests/support/TestHost.h"

#include <gtest/gtest.h>

#include <vector>

namespace RAIntegrationTests
{
	namespace RA = Achievements::RAIntegration;

	TEST(RAIntegrationBridge, EveryEntryPointTakesItsDefault)
	{
		uint8_t buffer[16] = {0xAA};
		struct IntCase
		{
			const char* name;
			int result;
			int expected;
		};
		const IntCase cases[] = {
			{"IdentifyGameHash", static_cast<int>(RA::IdentifyGameHash("0123456789abcdef0123456789abcdef")), 0},
			{"IdentifyGameHash (empty)", static_cast<int>(RA::IdentifyGameHash("")), 0},
			{"ConfirmLeaveGame (quitting)", RA::ConfirmLeaveGame(true), 1},
			{"ConfirmLeaveGame (reset)", RA::ConfirmLeaveGame(false), 1},
			{"CaptureState (size)", RA::CaptureState(nullptr, 0), 0},
			{"CaptureState (buffer)", RA::CaptureState(buffer, sizeof(buffer)), 0},
			{"IsHardcoreActive", RA::IsHardcoreActive(), 0},
		};
		for (const IntCase& c : cases)
			EXPECT_EQ(c.result, c.expected) << c.name;
		EXPECT_EQ(buffer[0], 0xAA) << "the capture wrote into the buffer";

		// The entry points without a result do nothing (and do not crash on their arguments).
		RA::ActivateGame(55);
		RA::ActivateGame(0);
		RA::SetPaused(true);
		RA::SetPaused(false);
		RA::RestoreState(buffer);
		RA::OnReset();
		RA::DoFrame();
		RA::DisableHardcore(0);
		EXPECT_EQ(RA::IsHardcoreActive(), 0);
	}

	// A VM behind the hooks whose state changes are recorded.
	struct RecordingVM
	{
		static inline bool valid = false;
		static inline std::vector<VMState> states;

		static void Install(bool is_valid)
		{
			valid = is_valid;
			states.clear();
			VMHooks::Table table;
			table.has_valid_vm = []() { return valid; };
			table.set_state = [](VMState state) { states.push_back(state); };
			VMHooks::Install(table);
		}
	};

	TEST(RAIntegrationBridge, HostCallbacksPauseAndResumeAValidVMOnTheCPUThread)
	{
		TestHost::SetCPUThreadCalls(TestHost::CPUThreadCalls::Run);

		RecordingVM::Install(true);
		RA::RACallbackCausePause();
		RA::RACallbackCauseUnpause();
		EXPECT_EQ(RecordingVM::states, (std::vector<VMState>{VMState::Paused, VMState::Running}));

		// Without a VM by the time the task runs, nothing changes.
		RecordingVM::Install(false);
		RA::RACallbackCausePause();
		RA::RACallbackCauseUnpause();
		EXPECT_TRUE(RecordingVM::states.empty());

		// The work is a task for the CPU thread, not done on the caller's thread.
		TestHost::SetCPUThreadCalls(TestHost::CPUThreadCalls::Queue);
		RecordingVM::Install(true);
		RA::RACallbackCausePause();
		EXPECT_TRUE(RecordingVM::states.empty());
		EXPECT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
		EXPECT_EQ(RecordingVM::states, std::vector<VMState>{VMState::Paused});

		VMHooks::Clear();
		TestHost::SetCPUThreadCalls(TestHost::CPUThreadCalls::Drop);
	}
} // namespace RAIntegrationTests
