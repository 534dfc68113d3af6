/*
 * Drives the VM manager through boot, run, pause, limiter and shutdown calls, and checks each
 * outcome by the state word, the log text and the list of steps that the calls recorded. The
 * manager's state and EmuConfig are global, so what one line sets is still in force for the lines
 * after it, and a test has to boot, shut down or restore the state in a fitting order. Where
 * recorded steps matter, a test clears the list just before the call it examines, so that earlier
 * calls don't count. The file name tests at the end need no VM and so use no fixture.
 */
#include "VMManagerTestSupport.h"

#include "common/Error.h"

namespace
{
	using VMManagerTestSupport::VMManagerTest;

	class VMLifecycleTest : public VMManagerTest
	{
	protected:
		// Fills in the path alone and leaves the other parameters at their defaults. The path is
		// not checked here, so the failure tests can pass an empty or missing one.
		VMBootParameters ParamsFor(const std::string& path)
		{
			VMBootParameters params;
			params.boot_path = path;
			return params;
		}
	};

	TEST_F(VMLifecycleTest, StateWordThroughARun)
	{
		EXPECT_EQ(VMManager::GetState(), VMState::Shutdown);
		EXPECT_FALSE(VMManager::HasValidVM());

		BootVM();
		EXPECT_TRUE(VMManager::HasValidVM());
		EXPECT_TRUE(LogContains("VM subsystems initialized in "));

		// Nothing runs until the caller sets Running.
		VMManager::SetState(VMState::Running);
		EXPECT_EQ(VMManager::GetState(), VMState::Running);
		EXPECT_FALSE(VMManager::Internal::IsExecutionInterrupted());

		// The stand-in execute step has nothing to run: it stops the VM, asking the EE to leave
		// its loop because it was running.
		ClearReached();
		VMManager::Execute();
		EXPECT_EQ(VMManager::GetState(), VMState::Stopping);
		EXPECT_TRUE(WasReached("RequestEEExitExecution"));
		EXPECT_TRUE(VMManager::Internal::IsExecutionInterrupted());
		EXPECT_FALSE(VMManager::HasValidVM());

		// Execute only got as far as Stopping; it takes this call to bring the state to Shutdown,
		// from which the boot below starts.
		VMManager::Shutdown(false);
		EXPECT_EQ(VMManager::GetState(), VMState::Shutdown);

		// A new boot after the shut-down works.
		BootVM();
	}

	TEST_F(VMLifecycleTest, ValidStates)
	{
		// SetState writes the state without a boot, so HasValidVM can be checked against each
		// value by itself.
		const struct
		{
			VMState state;
			bool valid;
		} cases[] = {
			{VMState::Shutdown, false},
			{VMState::Initializing, false},
			{VMState::Running, true},
			{VMState::Paused, true},
			{VMState::Resetting, true},
			{VMState::Stopping, false},
		};
		for (const auto& c : cases)
		{
			VMManager::SetState(c.state);
			EXPECT_EQ(VMManager::GetState(), c.state);
			EXPECT_EQ(VMManager::HasValidVM(), c.valid) << static_cast<int>(c.state);
		}
		// The loop ends on Stopping with no VM behind it, so the state is put back by hand.
		VMManager::SetState(VMState::Shutdown);
	}

	TEST_F(VMLifecycleTest, StoppingOnlyAsksARunningEEToExit)
	{
		BootVM();
		ClearReached();
		// A booted VM is valid but not yet Running, so there is no EE loop to leave. Execute in
		// StateWordThroughARun shows the opposite case, where the stop begins from Running.
		VMManager::SetState(VMState::Stopping);
		EXPECT_FALSE(WasReached("RequestEEExitExecution"));
		EXPECT_EQ(VMManager::GetState(), VMState::Stopping);
	}

	TEST_F(VMLifecycleTest, PausingDrainsTheGSThread)
	{
		BootVM();
		VMManager::SetState(VMState::Running);
		// Cleared after the move to Running, so the steps checked below can only come from the
		// pause.
		ClearReached();
		VMManager::SetState(VMState::Paused);
		EXPECT_TRUE(WasReached("WaitForGSThread"));
		EXPECT_TRUE(WasReached("StopPadVibration"));
		EXPECT_TRUE(WasReached("SetAudioOutputPaused"));

		// Running to Resetting involves no pause: no side effects.
		VMManager::SetState(VMState::Running);
		// Without this the steps recorded by the pause above would still be listed and the empty
		// check would fail.
		ClearReached();
		VMManager::SetState(VMState::Resetting);
		EXPECT_TRUE(Reached().empty());
	}

	TEST_F(VMLifecycleTest, FrameAdvanceRunsThatManyVsyncs)
	{
		// With no VM the request is dropped: the state must not become Running.
		VMManager::FrameAdvance(1);
		EXPECT_EQ(VMManager::GetState(), VMState::Shutdown);

		BootVM();
		// The countdown starts at 2 and the VM runs. The first vsync leaves 1 and the state stays
		// Running; the second reaches 0 and pauses.
		VMManager::FrameAdvance(2);
		EXPECT_EQ(VMManager::GetState(), VMState::Running);
		VMManager::Internal::VSyncOnCPUThread();
		EXPECT_EQ(VMManager::GetState(), VMState::Running);
		VMManager::Internal::VSyncOnCPUThread();
		EXPECT_EQ(VMManager::GetState(), VMState::Paused);

		// Without a countdown a vsync leaves the state alone.
		VMManager::SetState(VMState::Running);
		VMManager::Internal::VSyncOnCPUThread();
		EXPECT_EQ(VMManager::GetState(), VMState::Running);
	}

	TEST_F(VMLifecycleTest, SetPausedOnlyWithAVM)
	{
		// These are the three states for which HasValidVM is false. SetPaused must neither change
		// them nor log anything.
		for (VMState state : {VMState::Shutdown, VMState::Initializing, VMState::Stopping})
		{
			VMManager::SetState(state);
			ClearLog();
			VMManager::SetPaused(true);
			EXPECT_EQ(VMManager::GetState(), state);
			EXPECT_FALSE(LogContains("Pausing")) << static_cast<int>(state);
		}
		VMManager::SetState(VMState::Shutdown);

		BootVM();
		VMManager::SetPaused(false);
		EXPECT_EQ(VMManager::GetState(), VMState::Running);
		EXPECT_TRUE(LogHasLine("(VMManager) Resuming..."));
		VMManager::SetPaused(true);
		EXPECT_EQ(VMManager::GetState(), VMState::Paused);
		EXPECT_TRUE(LogHasLine("(VMManager) Pausing..."));
	}

	TEST_F(VMLifecycleTest, BootFailuresLeaveTheVMShutDown)
	{
		// The folder has a dump's suffix, so its name alone looks bootable. It must still be
		// refused, with the same message as a missing file.
		std::filesystem::create_directories(File("a folder.gs"));
		const struct
		{
			const char* name;
			VMBootParameters params;
			std::string message;
		} cases[] = {
			{"missing file", ParamsFor(File("missing.gs")),
				fmt::format("Requested filename '{}' does not exist.", File("missing.gs"))},
			{"folder", ParamsFor(File("a folder.gs")),
				fmt::format("Requested filename '{}' does not exist.", File("a folder.gs"))},
			{"no file", ParamsFor(""), "No file to boot was given."},
			{"slot without a boot file",
				[] {
					VMBootParameters p;
					// The path stays empty here too, yet the message differs from the "no file"
					// row: a slot without a path has its own error.
					p.save_state_slot = 1;
					return p;
				}(),
				"Cannot load an indexed save state without a boot filename."},
		};
		for (const auto& c : cases)
		{
			Error error;
			EXPECT_EQ(VMManager::Initialize(c.params, &error), VMBootResult::Failure) << c.name;
			EXPECT_EQ(error.GetDescription(), c.message) << c.name;
			// The next Initialize depends on this: a state left over from the failed boot could
			// get it refused as already running, hiding the error under test.
			EXPECT_EQ(VMManager::GetState(), VMState::Shutdown) << c.name;

			// A null error object is allowed.
			EXPECT_EQ(VMManager::Initialize(c.params, nullptr), VMBootResult::Failure) << c.name;
		}
	}

	TEST_F(VMLifecycleTest, SecondBootIsRefusedAndChangesNothing)
	{
		BootVM();
		VMManager::SetState(VMState::Running);
		Error error;
		EXPECT_EQ(VMManager::Initialize(ParamsFor(File("boot.gs")), &error), VMBootResult::Failure);
		// The text shows that the check for a running VM gave the answer, not one of the checks on
		// the boot path.
		EXPECT_EQ(error.GetDescription(), "The virtual machine is already running.");
		EXPECT_EQ(VMManager::GetState(), VMState::Running);
	}

	TEST_F(VMLifecycleTest, PendingProviderResetIsConsumedByTheNextStep)
	{
		BootVM();
		VMManager::SetState(VMState::Running);
		// The pending flag alone counts as an interruption, although the state is still Running.
		VMManager::Internal::SetCPUProviderResetPending(true);
		EXPECT_TRUE(VMManager::Internal::IsExecutionInterrupted());

		ClearReached();
		VMManager::Execute();
		const std::vector<std::string> reached = Reached();
		// At least three, because Execute goes on to stop the VM and may record more. The assert
		// also ends the test before a shorter list is indexed.
		ASSERT_GE(reached.size(), 3u);
		EXPECT_EQ(reached[0], "SelectProviders");
		EXPECT_EQ(reached[1], "ResetProviders");
		EXPECT_EQ(reached[2], "ResetFastmem");
		EXPECT_FALSE(VMManager::Internal::IsCPUProviderResetPending());
	}

	TEST_F(VMLifecycleTest, BootChoosesTheLimiterMode)
	{
		const std::string path = File("boot.gs");
		WriteFile(path, "dump");

		// An unset initial mode gives Nominal. An unlimited_speed of true overrides the initial
		// mode, so Slomo becomes Unlimited with speed 0; false forces nothing, and Slomo keeps its
		// 0.5.
		const struct
		{
			const char* name;
			std::optional<LimiterModeType> initial;
			std::optional<bool> unlimited;
			LimiterModeType mode;
			float speed;
		} cases[] = {
			{"default", std::nullopt, std::nullopt, LimiterModeType::Nominal, 1.0f},
			{"turbo", LimiterModeType::Turbo, std::nullopt, LimiterModeType::Turbo, 2.0f},
			{"unlimited wins", LimiterModeType::Slomo, true, LimiterModeType::Unlimited, 0.0f},
			{"unlimited false", LimiterModeType::Slomo, false, LimiterModeType::Slomo, 0.5f},
		};
		for (const auto& c : cases)
		{
			VMBootParameters params = ParamsFor(path);
			params.initial_limiter_mode = c.initial;
			params.unlimited_speed = c.unlimited;
			ASSERT_EQ(VMManager::Initialize(params, nullptr), VMBootResult::Success) << c.name;
			EXPECT_EQ(VMManager::GetLimiterMode(), c.mode) << c.name;
			// Exact comparison works because 0, 0.5, 1 and 2 have exact float values.
			EXPECT_EQ(VMManager::GetTargetSpeed(), c.speed) << c.name;
			// Each row needs its own boot, and Initialize refuses while a VM is running.
			VMManager::Shutdown(false);
		}
	}

	TEST_F(VMLifecycleTest, SettingTheSameLimiterModeRecomputesNothing)
	{
		BootVM();
		ClearReached();
		// A default boot already chose Nominal, so this call changes nothing and must record no
		// step.
		VMManager::SetLimiterMode(LimiterModeType::Nominal);
		EXPECT_TRUE(Reached().empty());

		VMManager::SetLimiterMode(LimiterModeType::Slomo);
		EXPECT_EQ(VMManager::GetLimiterMode(), LimiterModeType::Slomo);
		EXPECT_EQ(VMManager::GetTargetSpeed(), 0.5f);
		EXPECT_TRUE(WasReached("OnTargetSpeedChanged"));
		EXPECT_TRUE(WasReached("SendVSyncModeToGS"));

		ClearReached();
		VMManager::SetLimiterMode(LimiterModeType::Unlimited);
		EXPECT_EQ(VMManager::GetTargetSpeed(), 0.0f);
		// Unlimited never waits.
		VMManager::Internal::Throttle();
	}

	TEST_F(VMLifecycleTest, LimiterBeforeThePacingIsComputed)
	{
		// The boot sets the target speed without computing the frame length; a limiter call
		// before the first computation must not divide by a zero frame length. (Run alone, as
		// the test runner does, this starts with no frame length computed.)
		BootVM();
		VMManager::SetState(VMState::Running);
		// A target of 1.0 makes the limiter calls below meaningful: with Unlimited the target
		// would be 0 and Throttle would not wait at all.
		EXPECT_EQ(VMManager::GetTargetSpeed(), 1.0f);
		VMManager::Internal::Throttle();
		VMManager::Internal::FrameLimitWait();
		EXPECT_EQ(VMManager::GetState(), VMState::Running);
	}

	TEST_F(VMLifecycleTest, PresentationFollowsStateAndSettings)
	{
		// The mode follows EmuConfig at the time of the call; no apply step is needed between a
		// change and the check.
		EmuConfig.GS.VsyncEnable = false;
		EXPECT_EQ(static_cast<int>(VMManager::GetEffectiveVSyncMode()), 0);

		EmuConfig.GS.VsyncEnable = true;
		EmuConfig.EmulationSpeed.SyncToHostRefreshRate = false;
		EXPECT_EQ(static_cast<int>(VMManager::GetEffectiveVSyncMode()), 2);
		EmuConfig.EmulationSpeed.SyncToHostRefreshRate = true;
		EXPECT_EQ(static_cast<int>(VMManager::GetEffectiveVSyncMode()), 1);
		EmuConfig.GS.DisableMailboxPresentation = true;
		EXPECT_EQ(static_cast<int>(VMManager::GetEffectiveVSyncMode()), 1);

		// No VM exists yet, and throttling is allowed. Once booted, the answer depends on the
		// limiter mode: yes in Turbo, no in Nominal under the settings left from above.
		EXPECT_TRUE(VMManager::ShouldAllowPresentThrottle());
		BootVM();
		VMManager::SetLimiterMode(LimiterModeType::Nominal);
		VMManager::SetLimiterMode(LimiterModeType::Turbo);
		EXPECT_TRUE(VMManager::ShouldAllowPresentThrottle());
		VMManager::SetLimiterMode(LimiterModeType::Nominal);
		EXPECT_FALSE(VMManager::ShouldAllowPresentThrottle());
	}

	TEST(VMFileNamesTest, SuffixClasses)
	{
		// Case is ignored and the end of the name decides, so "game.elf.bak" has no class. A dump
		// may carry a second suffix, but only .xz and .zst appear here as such: "frame.gs.gz"
		// counts as a disc because of its .gz. The dot is required, so ".gs" is a dump and "gs" is
		// not. No row belongs to more than one class.
		const struct
		{
			const char* name;
			bool dump;
			bool elf;
			bool disc;
		} cases[] = {
			{"frame.gs", true, false, false},
			{"FRAME.GS", true, false, false},
			{"a/b/frame.gs.xz", true, false, false},
			{"frame.Gs.ZsT", true, false, false},
			{".gs", true, false, false},
			{"frame.gsz", false, false, false},
			{"frame.gs.gz", false, false, true},
			{"gs", false, false, false},
			{"", false, false, false},
			{"game.ELF", false, true, false},
			{"game.elf.bak", false, false, false},
			{"disc.ISO", false, false, true},
			{"disc.GZ", false, false, true},
			{"disc.bin", false, false, true},
			{"disc.img", false, false, true},
			{"disc.mdf", false, false, true},
			{"disc.cso", false, false, true},
			{"disc.zso", false, false, true},
			{"disc.chd", false, false, true},
			{"disc.cue", false, false, false},
		};
		for (const auto& c : cases)
		{
			EXPECT_EQ(VMManager::IsGSDumpFileName(c.name), c.dump) << c.name;
			EXPECT_EQ(VMManager::IsElfFileName(c.name), c.elf) << c.name;
			EXPECT_EQ(VMManager::IsDiscFileName(c.name), c.disc) << c.name;
		}
	}

	TEST_F(VMLifecycleTest, HostChecksAndCPUThread)
	{
		// The build requires SSE4.1, so the host has it; the message pointer is left alone.
		const char* message = "untouched";
		EXPECT_TRUE(VMManager::CheckRequiredCPUFeatures(&message));
		EXPECT_STREQ(message, "untouched");
		EXPECT_TRUE(VMManager::CheckRequiredCPUFeatures(nullptr));

		// Written before CPUThreadInitialize, which loads the settings; the log line and
		// EnablePatches below show that both values arrived.
		Base().SetBoolValue("UI", "ShowAdvancedSettings", true);
		Base().SetBoolValue("DovOvad", "EnablePatches", false);
		ASSERT_TRUE(VMManager::Internal::CPUThreadInitialize());
		// 0x1F80 is bits 7 to 12 of MXCSR: all six floating-point exceptions masked, rounding to
		// nearest, flush-to-zero and denormals-are-zero off, and no exception flag raised.
		EXPECT_EQ(_mm_getcsr() & 0xFFFFu, 0x1F80u);
		EXPECT_TRUE(LogHasLine("KORVU " GSR_VERSION));
		EXPECT_TRUE(LogHasLine("Host Machine Init:"));
		EXPECT_TRUE(LogHasLine("CPU Extensions Detected:"));
		EXPECT_TRUE(LogHasLine("Savestate version: 0x9a590000"));
		EXPECT_TRUE(LogContains("Settings: Advanced Settings are enabled"));
		// The settings were loaded.
		EXPECT_FALSE(EmuConfig.EnablePatches);

		VMManager::Internal::CPUThreadShutdown();
		// The log file is closed.
		EXPECT_FALSE(Console::IsFileOutputEnabled());
	}
} // namespace
