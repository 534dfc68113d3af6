#include "tests/support/TestHostVM.h"

#include <atomic>
#include <fstream>
#include <utility>
#include <unistd.h>
#include "tests/core/GSDumpTestSupport.h"
#include "tests/support/ComponentCalls.h"
#include "VMManagerTestSupport.h"

#include "common/Error.h"
#include "common/emitter/x86emitter.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/CDVD/CdvdNvram.h"
#include "core/DEV9/ATA/ATA.h"
#include "core/DEV9/DEV9.h"
#include "core/EE/memory/Fastmem.h"
#include "core/EE/memory/HwSystem.h"
#include "tests/core/EE/memory/FastmemHostViews.h"
#include "core/EE/memory/vtlb.h"
#include "core/EE/bios/BiosImage.h"
#include "core/GS/GSCpuFeatures.h"
#include "core/GS/MTGS.h"
#include "core/VIF/VifUnpack.h"
#include "core/VM/GSDumpReplayer.h"
#include "core/IOP/IopConsole.h"
#include "core/IOP/IopHostPath.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/R3000A.h"
#include "core/EE/HwRegisters.h"
#include "core/R5900.h"
#include "core/SysMemory.h"
#include "core/TraceLog.h"
#include "core/VU/VU.h"
#include "core/VU/VUmicro.h"
#include "core/x86/iR3000A.h"
#include "core/x86/iR5900.h"
#include "core/x86/microVU.h"
#include "tests/support/TestVMGameInfo.h"
#include "tests/TestLogCapture.h"

namespace
{
	// As the program does first thing: the vector level (and its override) is settled before any VM
	// starts, so every CPU thread here generates code as the program would on this host.
	[[maybe_unused]] const bool s_cpu_features_ready = (CpuFeatures::InitializeForProcess(), true);

	using VMManagerTestSupport::VMManagerTest;

	// Stands in for the EE provider the VM picked, counting the requests to leave its loop (the
	// provider's own handler still runs); the VM's provider is back when this goes.
	class EEExitCounter
	{
	public:
		EEExitCounter()
			: m_picked(eeActiveCpu)
		{
			s_forwarded_exit = m_picked->ExitExecution;
			s_counting = *m_picked;
			s_counting.ExitExecution = []() {
				s_exits.fetch_add(1, std::memory_order_relaxed);
				s_forwarded_exit();
			};
			s_exits.store(0, std::memory_order_relaxed);
			eeActiveCpu = &s_counting;
		}
		~EEExitCounter() { eeActiveCpu = m_picked; }

		int Exits() const { return s_exits.load(std::memory_order_relaxed); }

	private:
		R5900Cpu* m_picked;
		static inline R5900Cpu s_counting{};
		static inline void (*s_forwarded_exit)() = nullptr;
		static inline std::atomic<int> s_exits{0};
	};

	class VMLifecycleTest : public VMManagerTest
	{
	protected:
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

		// The EE recompiler was never set up (the CPU thread's start-up did not run), so the execute
		// step has nothing to run: it stops the VM, asking the EE to leave its loop because it was
		// running.
		{
			const EEExitCounter counter;
			VMManager::Execute();
			EXPECT_EQ(counter.Exits(), 1);
		}
		EXPECT_EQ(VMManager::GetState(), VMState::Stopping);
		EXPECT_TRUE(VMManager::Internal::IsExecutionInterrupted());
		EXPECT_FALSE(VMManager::HasValidVM());

		VMManager::Shutdown(false);
		EXPECT_EQ(VMManager::GetState(), VMState::Shutdown);

		// A new boot after the shut-down works.
		BootVM();
	}

	TEST_F(VMLifecycleTest, ValidStates)
	{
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
		VMManager::SetState(VMState::Shutdown);
	}

	TEST_F(VMLifecycleTest, StoppingOnlyAsksARunningEEToExit)
	{
		BootVM();
		const EEExitCounter counter;
		VMManager::SetState(VMState::Stopping);
		EXPECT_EQ(counter.Exits(), 0);
		EXPECT_EQ(VMManager::GetState(), VMState::Stopping);
	}

	TEST_F(VMLifecycleTest, PausingDrainsTheGSThread)
	{
		BootVM();
		VMManager::SetState(VMState::Running);
		TestComponentCalls::Log calls;
		VMManager::SetState(VMState::Paused);
		// The GS thread's ring is drained before the pads and the sound stop.
		EXPECT_EQ(calls.Only({"MTGS::WaitGS", "MTGS::WaitGS(copy)", "InputManager::PauseVibration", "SPU2::SetOutputPaused"}),
			(std::vector<std::string>{"MTGS::WaitGS", "InputManager::PauseVibration", "SPU2::SetOutputPaused"}));

		// Running to Resetting involves no pause: no side effects.
		VMManager::SetState(VMState::Running);
		calls.Clear();
		VMManager::SetState(VMState::Resetting);
		EXPECT_TRUE(calls.Calls().empty());
	}

	TEST_F(VMLifecycleTest, FrameAdvanceRunsThatManyVsyncs)
	{
		VMManager::FrameAdvance(1);
		EXPECT_EQ(VMManager::GetState(), VMState::Shutdown);

		BootVM();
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
		std::filesystem::create_directories(File("a folder.gs"));
		WriteFile(File("not a dump.gs"), "dump");
		WriteFile(File("disc.iso"), "disc");
		const auto with = [this](const char* path, auto&& change) {
			VMBootParameters p = ParamsFor(path[0] ? File(path) : std::string());
			change(p);
			return p;
		};
		const struct
		{
			const char* name;
			VMBootParameters params;
			std::string message;
			// The message only begins with the text above.
			bool prefix = false;
		} cases[] = {
			{"missing file", ParamsFor(File("missing.gs")),
				fmt::format("Requested filename '{}' does not exist.", File("missing.gs"))},
			{"folder", ParamsFor(File("a folder.gs")),
				fmt::format("Requested filename '{}' is not a file.", File("a folder.gs"))},
			{"unreadable dump", ParamsFor(File("not a dump.gs")),
				"Failed to open or read 'not a dump.gs': Failed to read header."},
			// Without a dump the machine needs a BIOS, which cannot be loaded yet.
			{"no file", ParamsFor(""), "KORVU requires a PlayStation 2 BIOS in order to run.\n\n", true},
			{"disc image", ParamsFor(File("disc.iso")), "KORVU requires a PlayStation 2 BIOS in order to run.", true},
			{"forced image source, missing file",
				with("missing.iso", [](VMBootParameters& p) { p.disc_source = static_cast<CdvdSourceType>(0); }),
				fmt::format("Requested filename '{}' does not exist.", File("missing.iso"))},
			{"forced image source, folder",
				with("a folder.gs", [](VMBootParameters& p) { p.disc_source = static_cast<CdvdSourceType>(0); }),
				fmt::format("Requested filename '{}' is not a file.", File("a folder.gs"))},
			{"slot without a boot file", with("", [](VMBootParameters& p) { p.save_state_slot = 1; }),
				"Cannot load an indexed save state without a boot filename."},
			// The slot's file name comes from the game list, which this program does not install.
			{"slot of an unknown boot file", with("disc.iso", [](VMBootParameters& p) { p.save_state_slot = 1; }),
				"Could not resolve path for indexed save state load."},
		};
		for (const auto& c : cases)
		{
			Error error;
			EXPECT_EQ(VMManager::Initialize(c.params, &error), VMBootResult::Failure) << c.name;
			if (c.prefix)
			{
				EXPECT_TRUE(error.GetDescription().starts_with(c.message)) << c.name << ": " << error.GetDescription();
			}
			else
			{
				EXPECT_EQ(error.GetDescription(), c.message) << c.name;
			}
			EXPECT_FALSE(GSDumpReplayer::IsReplayingDump()) << c.name;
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
		EXPECT_EQ(error.GetDescription(), "The virtual machine is already running.");
		EXPECT_EQ(VMManager::GetState(), VMState::Running);
	}

	// The disc system is held for the life of a VM. A disc image that cannot be opened (here one too
	// small to hold a volume) fails the boot with the reason, and the next boot takes the system
	// again.
	TEST_F(VMLifecycleTest, TheDiscSystemThroughBoots)
	{
		ASSERT_TRUE(cdvdLockSystem(nullptr));
		Error error;
		EXPECT_EQ(VMManager::Initialize(ParamsFor(""), &error), VMBootResult::Failure);
		EXPECT_EQ(error.GetDescription(), "The CDVD system is currently in use.");
		cdvdUnlockSystem();

		WriteFile(File("disc.iso"), "disc");
		WriteBios();
		EXPECT_EQ(VMManager::Initialize(ParamsFor(File("disc.iso")), &error), VMBootResult::Failure);
		EXPECT_EQ(error.GetDescription(), "Failed to open CDVD 'disc.iso': Unable to identify the ISO image type for 'disc.iso'.");
		EXPECT_EQ(VMManager::GetState(), VMState::Shutdown);
		EXPECT_EQ(cdvdGetSourcePath(CdvdSourceType::IsoImage), "");

		BootVM();
		EXPECT_EQ(cdvdGetSourceType(), CdvdSourceType::NoDisc);
		EXPECT_EQ(cdvdDetectDisc(), CdvdDiscType::NoDisc);
		EXPECT_FALSE(cdvdLockSystem(nullptr));
		VMManager::Shutdown(false);
		EXPECT_TRUE(cdvdLockSystem(nullptr));
		cdvdUnlockSystem();
	}

	// Notes the resets of the EE interpreter and recompiler in the call log (the providers' own resets
	// still run); the providers' tables are as they were when this goes.
	class EEResetNotes
	{
	public:
		explicit EEResetNotes(TestComponentCalls::Log& log)
		{
			s_log = &log;
			s_interpreter_reset = std::exchange(eeInterpreterCpu.Reset, []() {
				s_log->Note("EE interpreter reset");
				s_interpreter_reset();
			});
			s_recompiler_reset = std::exchange(eeRecompilerCpu.Reset, []() {
				s_log->Note("EE recompiler reset");
				s_recompiler_reset();
			});
		}
		~EEResetNotes()
		{
			eeInterpreterCpu.Reset = s_interpreter_reset;
			eeRecompilerCpu.Reset = s_recompiler_reset;
			s_log = nullptr;
		}

	private:
		static inline TestComponentCalls::Log* s_log = nullptr;
		static inline void (*s_interpreter_reset)() = nullptr;
		static inline void (*s_recompiler_reset)() = nullptr;
	};

	// The step picks the providers again before it resets them, then resets the fast-memory views.
	TEST_F(VMLifecycleTest, PendingProviderResetIsConsumedByTheNextStep)
	{
		BootVM();
		VMManager::SetState(VMState::Running);
		// The settings pick the recompiler; the interpreter stands in until the step picks again.
		ASSERT_EQ(eeActiveCpu, &eeRecompilerCpu);
		eeActiveCpu = &eeInterpreterCpu;
		VMManager::Internal::SetCPUProviderResetPending(true);
		EXPECT_TRUE(VMManager::Internal::IsExecutionInterrupted());

		TestComponentCalls::Log calls;
		{
			const EEResetNotes notes(calls);
			VMManager::Execute();
		}
		EXPECT_EQ(eeActiveCpu, &eeRecompilerCpu);
		EXPECT_EQ(calls.Only({"EE interpreter reset", "EE recompiler reset", "vifDynarecReset(0)", "vifDynarecReset(1)",
					  "vtlb_ResetFastmem"}),
			(std::vector<std::string>{"EE recompiler reset", "vifDynarecReset(0)", "vifDynarecReset(1)", "vtlb_ResetFastmem"}));
		EXPECT_FALSE(VMManager::Internal::IsCPUProviderResetPending());
	}

	TEST_F(VMLifecycleTest, BootChoosesTheLimiterMode)
	{
		const std::string path = File("boot.gs");
		WriteEmptyDump(path);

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
			EXPECT_EQ(VMManager::GetTargetSpeed(), c.speed) << c.name;
			VMManager::Shutdown(false);
		}
	}

	TEST_F(VMLifecycleTest, SettingTheSameLimiterModeRecomputesNothing)
	{
		BootVM();
		TestComponentCalls::Log calls;
		VMManager::SetLimiterMode(LimiterModeType::Nominal);
		EXPECT_TRUE(calls.Calls().empty());

		VMManager::SetLimiterMode(LimiterModeType::Slomo);
		EXPECT_EQ(VMManager::GetLimiterMode(), LimiterModeType::Slomo);
		EXPECT_EQ(VMManager::GetTargetSpeed(), 0.5f);
		EXPECT_TRUE(calls.Called("SPU2::OnTargetSpeedChanged"));
		EXPECT_TRUE(calls.Called("MTGS::SetVSyncMode"));

		calls.Clear();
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
		EXPECT_EQ(VMManager::GetTargetSpeed(), 1.0f);
		VMManager::Internal::Throttle();
		VMManager::Internal::FrameLimitWait();
		EXPECT_EQ(VMManager::GetState(), VMState::Running);
	}

	TEST_F(VMLifecycleTest, PresentationFollowsStateAndSettings)
	{
		EmuConfig.GS.VsyncEnable = false;
		EXPECT_EQ(static_cast<int>(VMManager::GetEffectiveVSyncMode()), 0);

		EmuConfig.GS.VsyncEnable = true;
		EmuConfig.EmulationSpeed.SyncToHostRefreshRate = false;
		EXPECT_EQ(static_cast<int>(VMManager::GetEffectiveVSyncMode()), 2);
		EmuConfig.EmulationSpeed.SyncToHostRefreshRate = true;
		EXPECT_EQ(static_cast<int>(VMManager::GetEffectiveVSyncMode()), 1);
		EmuConfig.GS.DisableMailboxPresentation = true;
		EXPECT_EQ(static_cast<int>(VMManager::GetEffectiveVSyncMode()), 1);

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

		Base().SetBoolValue("UI", "ShowAdvancedSettings", true);
		Base().SetBoolValue("DovOvad", "EnablePatches", false);
		// The emitter's VEX switch follows the vector level: on from AVX up, off at level 0 (also
		// when OVERRIDE_VECTOR_ISA names SSE4 on an AVX host, a run of its own).
		const bool vex = g_cpu_features.vector_isa >= 1;
		x86Emitter::SetUseVEX(!vex);
		ASSERT_TRUE(VMManager::Internal::CPUThreadInitialize());
		EXPECT_EQ(x86Emitter::GetUseVEX(), vex);
		if (const char* isa = std::getenv("OVERRIDE_VECTOR_ISA"); isa && std::string_view(isa) == "sse4")
		{
			EXPECT_FALSE(x86Emitter::GetUseVEX());
		}
		EXPECT_EQ(_mm_getcsr() & 0xFFFFu, 0x1F80u);
		EXPECT_TRUE(LogHasLine("KORVU " GSR_VERSION));
		EXPECT_TRUE(LogHasLine("Host Machine Init:"));
		EXPECT_TRUE(LogHasLine("CPU Extensions Detected:"));
		EXPECT_TRUE(LogHasLine("Savestate version: 0x9a590000"));
		EXPECT_TRUE(LogContains("Settings: Advanced Settings are enabled"));
		// The settings were loaded.
		EXPECT_FALSE(EmuConfig.EnablePatches);
		// The vector units took their memories from the VU block of the reservation.
		ASSERT_NE(VUmem, nullptr);
		EXPECT_EQ(VU0.microMem, VUmem);
		EXPECT_EQ(VU1.dataMem, VUmem + 0x6000);
		// The unpack loops' functions were generated: V4-32 has one, the invalid format 3 none.
		EXPECT_NE(vifGeneratedUnpacks[1][12 * 4], nullptr);
		EXPECT_EQ(vifGeneratedUnpacks[1][3 * 4], nullptr);

		VMManager::Internal::CPUThreadShutdown();
		EXPECT_EQ(VU0.microMem, nullptr);
		EXPECT_EQ(VU1.dataMem, nullptr);
		// The log file is closed.
		EXPECT_FALSE(Console::IsFileOutputEnabled());
	}

	// A boot after the CPU thread released the VM's resources (and did not reserve them again) finds
	// no translated code to enter: the execute step stops the VM instead of entering the released
	// code area through the stubs of the earlier boot.
	TEST_F(VMLifecycleTest, ExecuteAfterTheResourcesWereReleasedRunsNothing)
	{
		ASSERT_TRUE(VMManager::Internal::CPUThreadInitialize());
		EmuConfig.Cpu.Recompiler.EnableEE = true;
		BootVM();
		ASSERT_EQ(eeActiveCpu, &eeRecompilerCpu);
		EXPECT_NE(recEnterCode, nullptr);
		VMManager::Shutdown(false);
		VMManager::Internal::CPUThreadShutdown();
		EXPECT_EQ(recEnterCode, nullptr);

		ClearLog();
		BootVM();
		ASSERT_EQ(eeActiveCpu, &eeRecompilerCpu);
		VMManager::SetState(VMState::Running);
		VMManager::Execute();
		EXPECT_EQ(VMManager::GetState(), VMState::Stopping);
		EXPECT_TRUE(LogContains("The EE recompiler was not reset"));
	}
} // namespace

// --- Life cycle with the dump replayer ------------------------------------------------------------

namespace
{
	class VMDumpLifecycleTest : public VMManagerTestSupport::VMManagerTest
	{
	protected:
		void SetUp() override
		{
			VMManagerTest::SetUp();
			TestHost::Reset();
		}

		void TearDown() override
		{
			VMManagerTest::TearDown();
			MTGS::CloseGS();
			TestHost::Reset();
		}

		// A dump of two frames, each a GIF transfer and a vertical sync.
		std::string WriteDump(const char* name)
		{
			GSDumpTestSupport::DumpBuilder dump;
			dump.Header("SLES-00001", 0x1234u, {}, GSDumpTestSupport::Noise(8192, 1));
			for (uint32_t i = 0; i < 2; i++)
				dump.Transfer(3, GSDumpTestSupport::Noise(32, i)).VSync(0);
			const std::string path = File(name);
			GSDumpTestSupport::WriteWholeFile(path, dump.bytes());
			return path;
		}

		VMBootResult BootDump(const std::string& path, Error* error = nullptr)
		{
			VMBootParameters params;
			params.boot_path = path;
			params.unlimited_speed = true;
			return VMManager::Initialize(params, error);
		}
	};

	TEST_F(VMDumpLifecycleTest, DumpBootsPlaysAndShutsDown)
	{
		// The suffix test ignores case.
		const std::string path = WriteDump("CAPS.GS");
		// A 'host:' root left from an earlier game.
		R3000A::ioman::SetHostRoot(File("earlier/boot.elf"));
		// Console lines an earlier machine left: the IOP's unfinished, the EE's ended by a CR.
		const bool iop_console = IOPout.IsEnabled();
		const bool ee_console = TraceLog::EEConsole.IsEnabled();
		IOPout.SetEnabled(true);
		TraceLog::EEConsole.SetEnabled(true);
		iopHwPageWrite<uint8_t>(0x1F80380C, 'Z');
		for (const uint8_t c : {'W', '\r'})
			eeSioConsoleByte(c);
		TestComponentCalls::Log calls;
		Error error;
		ASSERT_EQ(BootDump(path, &error), VMBootResult::Success) << error.GetDescription();
		{
			// The new machine's lines start afresh: the IOP's holds no 'Z', and the EE's first LF
			// is a line of its own, not the end of the earlier CR.
			IOPout.SetEnabled(true);
			TraceLog::EEConsole.SetEnabled(true);
			const size_t before = LogText().size();
			for (const uint8_t c : {'A', '\n'})
				iopHwPageWrite<uint8_t>(0x1F80380C, c);
			for (const uint8_t c : {'\n', 'Y', '\n'})
				eeSioConsoleByte(c);
			EXPECT_EQ(LogText().substr(before), "A\n\nY\n");
			IOPout.SetEnabled(iop_console);
			TraceLog::EEConsole.SetEnabled(ee_console);
		}

		EXPECT_EQ(VMManager::GetState(), VMState::Paused);
		EXPECT_TRUE(GSDumpReplayer::IsReplayingDump());
		EXPECT_TRUE(MTGS::IsOpen());
		EXPECT_EQ(eeActiveCpu, GSDumpReplayer::GetCpuProvider());
		EXPECT_EQ(iopActiveCpu, &iopNullCpu);
		EXPECT_EQ(vu0Provider, &vu0Interp);
		EXPECT_EQ(vu1Provider, &vu1Interp);
		// A dump needs neither a BIOS nor a disc, and never runs in hardcore mode.
		EXPECT_FALSE(calls.Called("LoadBIOSImage"));
		EXPECT_TRUE(biosPath.empty());
		EXPECT_TRUE(VMManager::GetDiscPath().empty());
		EXPECT_TRUE(calls.Called("Achievements::DisableHardcoreMode"));
		{
			// A path the root would serve is refused, and the refusal names the (empty) root.
			const bool host_fs = EmuConfig.HostFs;
			EmuConfig.HostFs = true;
			EXPECT_EQ(R3000A::ioman::ResolveHostPath("probe", false), "");
			EmuConfig.HostFs = host_fs;
			EXPECT_TRUE(LogContains("ELF directory: ''")) << "the earlier game's root was cleared";
		}
		for (const char* line : {"Opening CDVD...", "Opening GS...", "Opening SPU2...", "Initializing Pad...",
				 "Initializing SIO2...", "Initializing SIO0...", "Opening DEV9...", "Opening USB...", "Opening FW..."})
		{
			EXPECT_TRUE(LogHasLine(line)) << line;
		}
		EXPECT_FALSE(LogContains("Loading BIOS..."));
		EXPECT_TRUE(LogContains("VM subsystems initialized in "));

		GSDumpReplayer::SetLoopCount(1);
		VMManager::SetState(VMState::Running);
		VMManager::Execute();
		EXPECT_EQ(VMManager::GetState(), VMState::Stopping);
		EXPECT_EQ(TestHostVM::GetPresentedFrames(), 2);
		// The IOP executed no instruction while the dump played.
		EXPECT_EQ(iopRegs.cycle, 0u);
		EXPECT_EQ(iopRegs.pc, 0xBFC00000u);

		calls.Clear();
		VMManager::Shutdown(true);
		EXPECT_EQ(VMManager::GetState(), VMState::Shutdown);
		EXPECT_FALSE(GSDumpReplayer::IsReplayingDump());
		EXPECT_FALSE(MTGS::IsOpen());
		EXPECT_EQ(eeActiveCpu, nullptr);
		EXPECT_TRUE(LogHasLine("(GSDumpReplayer) Shutting down."));
		// No resume state, play time or NVRAM for a dump.
		for (const auto& entry : std::filesystem::recursive_directory_iterator(File("")))
		{
			EXPECT_NE(entry.path().extension(), ".nvm") << entry.path();
			EXPECT_NE(entry.path().extension(), ".p2s") << entry.path();
		}

		// The input recording is looked at (and stopped if one runs) first; the GS goes after the
		// units that talk to it, and the disc system is given back last.
		const std::vector<std::string> order = calls.After("MTGS::WaitGS(copy)",
			{"InputRecording::isActive", "cdvdClearSourcePaths", "Achievements::GameChanged", "Patch::UnloadAllPatches",
				"R3000A::ioman::ResetHandles", "vtlb_ClearFastmem", "USB::Close", "SPU2::DestroyOutputStream",
				"Pad::Shutdown", "MemcardBusy::ClearBusy", "DEV9close", "cdvdCloseSource", "FireWire::Close",
				"FileMcd_EmuClose", "MTGS::CloseGS", "DEV9shutdown", "cdvdUnlockSystem", "FullscreenUI::OnVMDestroyed"});
		const std::vector<std::string> expected = {"InputRecording::isActive", "cdvdClearSourcePaths",
			"Achievements::GameChanged", "Patch::UnloadAllPatches", "R3000A::ioman::ResetHandles", "vtlb_ClearFastmem",
			"USB::Close", "SPU2::DestroyOutputStream", "Pad::Shutdown", "MemcardBusy::ClearBusy", "DEV9close",
			"cdvdCloseSource", "FireWire::Close", "FileMcd_EmuClose", "MTGS::CloseGS", "DEV9shutdown", "cdvdUnlockSystem",
			"FullscreenUI::OnVMDestroyed"};
		EXPECT_EQ(order, expected);

		// A second VM boots after the first.
		ASSERT_EQ(BootDump(path), VMBootResult::Success);
	}

	// The bay opens the disk image with the VM and closes it with the VM; an image that cannot be
	// opened turns the disk off for the run.
	TEST_F(VMDumpLifecycleTest, TheExpansionBayOpensAndClosesWithTheVM)
	{
		const std::string dump = WriteDump("bay.gs");
		const std::string image = File("bay.raw");
		GSDumpTestSupport::WriteWholeFile(image, std::vector<uint8_t>(64 * 512, 0));
		for (const bool present : {true, false})
		{
			SCOPED_TRACE(present);
			Base().SetBoolValue("DEV9/Hdd", "HddEnable", true);
			Base().SetStringValue("DEV9/Hdd", "HddFile", present ? image.c_str() : File("none.raw").c_str());
			ASSERT_EQ(BootDump(dump), VMBootResult::Success);
			ASSERT_NE(dev9.ata, nullptr);
			EXPECT_EQ(dev9.ata->IsOpen(), present);
			EXPECT_EQ(EmuConfig.DEV9.HddEnable, present);
			EXPECT_EQ(DEV9read16(ATA_R_STATUS), present ? 0x50 : 0);
			VMManager::Shutdown(false);
			EXPECT_EQ(dev9.ata, nullptr);
		}
	}

	TEST_F(VMDumpLifecycleTest, ADumpVMRunsOnTheSharedMemoryAndTheResetMachineState)
	{
		// The CPU thread's start-up reserves the memory; this fixture stands for that thread.
		ASSERT_TRUE(SysMemory::Allocate());
		EEmem[0x100] = 0x77; // left over from an earlier VM: the boot's reset clears it
		VU1.VF[3].F[0] = 5.0f; // so are the vector units' register files
		VU0.VF[0].UL[3] = 0;
		const std::string path = WriteDump("memory.gs");
		ASSERT_EQ(BootDump(path), VMBootResult::Success);

		std::ifstream maps("/proc/self/maps");
		const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
		EXPECT_NE(text.find("korvu_" + std::to_string(getpid())), std::string::npos);
		ASSERT_NE(EEmem, nullptr);
		EXPECT_EQ(EEmem[0x100], 0);
		EXPECT_EQ(SysMemory::GetEEMemoryBlock()->ROM[0], 0);
		EXPECT_EQ(cpuRegs.pc, 0xBFC00000u);
		EXPECT_EQ(cpuRegs.CP0.Status, 0x70400004u);
		EXPECT_EQ(psHu32(HwReg::D_ENABLER), 0x1201u);
		EXPECT_EQ(VU1.VF[3].UL[0], 0u);
		EXPECT_EQ(VU0.VF[0].UL[3], 0x3F800000u);

		// The reset built the EE memory map, with fast-memory views of the direct pages.
		EXPECT_EQ(vtlb_GetPhysPtr(0x1FC00000), SysMemory::GetEEMemoryBlock()->ROM);
		EEmem[0x104] = 0x5A;
		EXPECT_EQ(vtlb_Read8(0xA0000104), 0x5A);
		EXPECT_EQ(FastmemHostViews().PageOffset(0x80000000), 0u);
		const uint8_t* const fastmem_base = vtlb_GetFastmemBase();

		GSDumpReplayer::SetLoopCount(1);
		VMManager::SetState(VMState::Running);
		VMManager::Execute();
		EXPECT_EQ(TestHostVM::GetPresentedFrames(), 2);
		VMManager::Shutdown(true);
		EXPECT_EQ(FastmemHostViews(fastmem_base).PageOffset(0x80000000), FastmemHostViews::NO_VIEW)
			<< "the views go with the VM";
		SysMemory::Release();
	}

	TEST_F(VMDumpLifecycleTest, BootFailureUndoesTheStepsInReverse)
	{
		const std::string dump = WriteDump("undo.gs");
		WriteFile(File("unreadable.iso"), "disc");
		const std::vector<std::string> from_dev9 = {"DEV9close", "DEV9shutdown", "Pad::Shutdown",
			"SPU2::DestroyOutputStream", "MTGS::CloseGS", "FileMcd_EmuClose", "cdvdCloseSource", "cdvdClearSourcePaths",
			"cdvdUnlockSystem", "Achievements::GameChanged"};
		const auto tail = [&from_dev9](size_t skip) { return std::vector<std::string>(from_dev9.begin() + skip, from_dev9.end()); };
		std::vector<std::string> from_usb = {"USB::Close"};
		from_usb.insert(from_usb.end(), from_dev9.begin(), from_dev9.end());

		// The first steps fail for a real reason: the disc system held elsewhere, no BIOS in the
		// folder, a disc image that cannot be identified. The units' own steps are made to fail
		// where the VM calls them (they do not fail on this host).
		enum class Cause
		{
			DiscSystemHeld,
			NoBios,
			UnreadableDisc,
			StepFails,
		};
		const struct
		{
			const char* failing;
			Cause cause;
			const char* message; // null: not checked
			std::vector<std::string> undo;
		} cases[] = {
			{"cdvdLockSystem", Cause::DiscSystemHeld, "The CDVD system is currently in use.", {"Achievements::GameChanged"}},
			{"LoadBIOSImage", Cause::NoBios, nullptr, tail(7)},
			// A source that failed to open is closed at once.
			{"cdvdOpenSource", Cause::UnreadableDisc,
				"Failed to open CDVD 'unreadable.iso': Unable to identify the ISO image type for 'unreadable.iso'.", tail(6)},
			{"MTGS::StartThread", Cause::StepFails, "Failed to initialize GS.", tail(5)},
			{"SPU2::Open", Cause::StepFails, "Failed to initialize SPU2.", tail(4)},
			{"Sio0::FullReset", Cause::StepFails, "Failed to initialize SIO0.", tail(2)},
			{"DEV9init", Cause::StepFails, "Failed to initialize DEV9.", tail(2)},
			{"DEV9open", Cause::StepFails, "Failed to initialize DEV9.", tail(2)},
			{"USB::Open", Cause::StepFails, "Failed to initialize USB.", tail(0)},
			{"FireWire::Open", Cause::StepFails, "Failed to initialize FW.", from_usb},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.failing);
			TestComponentCalls::Log calls;
			std::filesystem::remove_all(EmuFolders::Bios);

			Error error;
			VMBootParameters params;
			switch (c.cause)
			{
				case Cause::DiscSystemHeld:
					ASSERT_TRUE(cdvdLockSystem(nullptr));
					params.boot_path = dump;
					break;
				case Cause::NoBios:
					break;
				case Cause::UnreadableDisc:
					WriteBios();
					params.boot_path = File("unreadable.iso");
					break;
				case Cause::StepFails:
					calls.FailNext(c.failing);
					params.boot_path = dump;
					break;
			}
			ASSERT_EQ(VMManager::Initialize(params, &error), VMBootResult::Failure);
			const std::vector<std::string> undone = calls.After(c.failing,
				{"USB::Close", "DEV9close", "DEV9shutdown", "Pad::Shutdown", "SPU2::DestroyOutputStream", "MTGS::CloseGS",
					"FileMcd_EmuClose", "cdvdCloseSource", "cdvdClearSourcePaths", "cdvdUnlockSystem",
					"Achievements::GameChanged"});
			if (c.cause == Cause::DiscSystemHeld)
				cdvdUnlockSystem();
			if (c.message)
			{
				EXPECT_EQ(error.GetDescription(), c.message);
			}
			else
			{
				EXPECT_FALSE(error.GetDescription().empty());
			}

			EXPECT_EQ(VMManager::GetState(), VMState::Shutdown);
			EXPECT_FALSE(GSDumpReplayer::IsReplayingDump());
			EXPECT_FALSE(MTGS::IsOpen());
			EXPECT_EQ(undone, c.undo);
		}

		// After all that, a boot still works.
		ASSERT_EQ(BootDump(dump), VMBootResult::Success);
	}

	// With "SyncToHostRefreshRate" the pacing asks the GS for its window's refresh rate and runs the
	// guest at the host's rate when the two are within 5 %; without the setting it does not ask.
	TEST_F(VMDumpLifecycleTest, PacingFollowsTheHostRefreshRate)
	{
		ASSERT_EQ(BootDump(WriteDump("sync.gs")), VMBootResult::Success);
		ASSERT_TRUE(MTGS::IsOpen());
		const float guest = VMManager::GetFrameRate();
		const auto pace_with_window_rate = [](float rate) {
			WindowInfo wi;
			wi.surface_refresh_rate = rate;
			TestHost::SetWindow(wi);
			MTGS::UpdateDisplayWindow();
			MTGS::WaitGS(false);
			VMManager::SetLimiterMode(LimiterModeType::Turbo);
			VMManager::SetLimiterMode(LimiterModeType::Nominal);
		};

		EmuConfig.EmulationSpeed.SyncToHostRefreshRate = true;
		pace_with_window_rate(guest * 1.02f);
		EXPECT_TRUE(VMManager::IsTargetSpeedAdjustedToHost());
		EXPECT_FLOAT_EQ(VMManager::GetTargetSpeed(), 1.02f);

		pace_with_window_rate(guest * 2.0f);
		EXPECT_FALSE(VMManager::IsTargetSpeedAdjustedToHost());
		EXPECT_EQ(VMManager::GetTargetSpeed(), 1.0f);

		// A window that reports no rate leaves the pacing on the guest's.
		pace_with_window_rate(0.0f);
		EXPECT_FALSE(VMManager::IsTargetSpeedAdjustedToHost());

		// Switched off, a window close to the guest's rate leaves the pace alone.
		EmuConfig.EmulationSpeed.SyncToHostRefreshRate = false;
		pace_with_window_rate(guest * 1.02f);
		EXPECT_FALSE(VMManager::IsTargetSpeedAdjustedToHost());
		EXPECT_EQ(VMManager::GetTargetSpeed(), 1.0f);
		TestHost::SetWindow(WindowInfo());
	}

	TEST_F(VMDumpLifecycleTest, GSOpenBeforeTheBootIsResetNotClosed)
	{
		ASSERT_TRUE(MTGS::StartThread());
		TestComponentCalls::Log calls;
		ASSERT_EQ(BootDump(WriteDump("open.gs")), VMBootResult::Success);
		EXPECT_FALSE(calls.Called("MTGS::StartThread"));
		calls.Clear();
		VMManager::Shutdown(false);
		EXPECT_TRUE(MTGS::IsOpen());
		EXPECT_FALSE(calls.Called("MTGS::CloseGS"));
		EXPECT_EQ(calls.After("FileMcd_EmuClose", {"MTGS::WaitGS", "MTGS::ResetGS", "MTGS::GameChanged", "DEV9shutdown"}),
			(std::vector<std::string>{"MTGS::WaitGS", "MTGS::ResetGS", "MTGS::GameChanged", "DEV9shutdown"}));
	}

	TEST_F(VMDumpLifecycleTest, ResetWhileRunningIsDeferredAndRestartsTheDump)
	{
		ASSERT_EQ(BootDump(WriteDump("reset.gs")), VMBootResult::Success);
		VMManager::SetState(VMState::Running);
		GSDumpReplayer::ReplayerStep();
		GSDumpReplayer::ReplayerStep();
		EXPECT_EQ(GSDumpReplayer::GetPacketIndex(), 2u);
		EXPECT_EQ(GSDumpReplayer::GetFrameNumber(), 1u);

		TestComponentCalls::Log calls;
		VMManager::Reset();
		EXPECT_EQ(VMManager::GetState(), VMState::Resetting);
		EXPECT_TRUE(VMManager::Internal::IsExecutionInterrupted());
		EXPECT_FALSE(calls.Called("Achievements::ConfirmSystemReset"));
		EXPECT_FALSE(calls.Called("vifDynarecReset(0)"));
		EXPECT_EQ(GSDumpReplayer::GetPacketIndex(), 2u);

		EXPECT_TRUE(VMManager::RequestReset());
		EXPECT_EQ(VMManager::GetState(), VMState::Running);
		EXPECT_EQ(GSDumpReplayer::GetPacketIndex(), 0u);
		EXPECT_EQ(GSDumpReplayer::GetFrameNumber(), 0u);
		// The VU1 thread and the GS thread are settled before the machine is reset; the providers
		// (the VIF unpackers' code last) before the hardware registers.
		EXPECT_EQ(calls.FirstAfter("Achievements::ConfirmSystemReset",
					  {"VU_Thread::WaitUntilIdle", "VU_Thread::Reset", "MTGS::WaitGS(copy)", "Achievements::ResetClient",
						  "vtlb_ResetCodePageProtection", "vifDynarecReset(1)", "hwResetRegisters"}),
			(std::vector<std::string>{"VU_Thread::WaitUntilIdle", "VU_Thread::Reset", "MTGS::WaitGS(copy)",
				"Achievements::ResetClient", "vtlb_ResetCodePageProtection", "vifDynarecReset(1)", "hwResetRegisters"}));

		// A refused confirmation (the achievements' leave-game question answered no) leaves a paused
		// VM alone: the dump keeps its place and nothing is reset.
		GSDumpReplayer::ReplayerStep();
		GSDumpReplayer::ReplayerStep();
		ASSERT_EQ(GSDumpReplayer::GetPacketIndex(), 2u);
		VMManager::SetState(VMState::Paused);
		calls.Clear();
		calls.FailNext("Achievements::ConfirmSystemReset");
		VMManager::Reset();
		EXPECT_EQ(calls.Calls(), (std::vector<std::string>{"Achievements::ConfirmSystemReset"}));
		EXPECT_EQ(VMManager::GetState(), VMState::Paused);
		EXPECT_EQ(GSDumpReplayer::GetPacketIndex(), 2u);
		EXPECT_EQ(GSDumpReplayer::GetFrameNumber(), 1u);
	}

	TEST_F(VMDumpLifecycleTest, ProvidersFollowTheRecompilerSwitches)
	{
		const struct
		{
			bool ee, iop, vu0, vu1;
		} cases[] = {{true, true, true, true}, {false, false, false, false}, {true, false, false, true}};
		const std::string saved_states_folder = EmuFolders::Savestates;
		EmuFolders::Savestates = File("sstates");
		std::filesystem::create_directories(EmuFolders::Savestates);
		for (const auto& c : cases)
		{
			SCOPED_TRACE(testing::Message() << c.ee << c.iop << c.vu0 << c.vu1);
			Base().SetBoolValue("DovOvad/CPU/Recompiler", "EnableEE", c.ee);
			Base().SetBoolValue("DovOvad/CPU/Recompiler", "EnableIOP", c.iop);
			Base().SetBoolValue("DovOvad/CPU/Recompiler", "EnableVU0", c.vu0);
			Base().SetBoolValue("DovOvad/CPU/Recompiler", "EnableVU1", c.vu1);
			VMManager::ApplySettings();
			TestComponentCalls::Log calls;
			BootVM();
			EXPECT_EQ(eeActiveCpu, c.ee ? &eeRecompilerCpu : &eeInterpreterCpu);
			EXPECT_EQ(iopActiveCpu, c.iop ? &iopRecompiler : &iopInterpreter);
			EXPECT_EQ(vu0Provider, c.vu0 ? static_cast<BaseVUmicroCPU*>(&microVU0Provider) : &vu0Interp);
			EXPECT_EQ(vu1Provider, c.vu1 ? static_cast<BaseVUmicroCPU*>(&microVU1Provider) : &vu1Interp);
			// microVU0 is reset for the EE recompiler's COP2 code when VU0 is interpreted (as VU0's
			// provider it is reset anyway).
			if (!c.vu0)
			{
				EXPECT_EQ(calls.Called("recMicroVU0::Reset"), c.ee);
			}
			// The NVRAM is read from beside the BIOS and written back there at shut-down.
			const std::string nvram = Path::Combine(EmuFolders::Bios, "idle.nvm");
			EXPECT_EQ(cdvdGetNvramFilePath("nvm"), nvram);
			// A game's VM saves its resume state at shut-down when asked to. The machine's memory was
			// never reserved here (no CPU thread start-up), so the save fails, and says so on screen.
			TestVMGameInfo::SetDiscDetails("SLUS-00001", {}, {}, {}, 0x1234);
			ClearLog();
			VMManager::Shutdown(true);
			VMManager::WaitForSaveStateFlush();
			EXPECT_TRUE(LogContains("OSD [SaveResumeState]: Failed to save resume state: ")) << LogText();
			EXPECT_TRUE(FileSystem::FileExists(nvram.c_str()));
		}
		EmuFolders::Savestates = saved_states_folder;
	}

	TEST_F(VMDumpLifecycleTest, AsynchronousBootReportsItsResult)
	{
		std::optional<VMBootResult> result;
		std::string message;
		VMBootParameters params;
		params.boot_path = File("missing.gs");
		VMManager::InitializeAsync(
			params, [](std::string, std::function<void()>) { FAIL() << "no prompt expected"; },
			[&](VMBootResult r, const Error& e) {
				result = r;
				message = e.GetDescription();
			});
		EXPECT_EQ(result, VMBootResult::Failure);
		EXPECT_EQ(message, fmt::format("Requested filename '{}' does not exist.", File("missing.gs")));

		params.boot_path = WriteDump("async.gs");
		VMManager::InitializeAsync(params, [](std::string, std::function<void()>) { FAIL(); },
			[&](VMBootResult r, const Error&) { result = r; });
		EXPECT_EQ(result, VMBootResult::Success);
	}

	// --- Thread pinning ----------------------------------------------------------------------------

	TEST(VMThreadPinningTest, ProcessorsOrderedFastestFirstOnePerCore)
	{
		using P = CPUInfo::Processor;
		// os index, SMT id, frequency, cluster: two slow cores and two fast ones, two threads each.
		const P processors[] = {{0, 0, 2000, 1}, {1, 1, 2000, 1}, {2, 0, 3000, 0}, {3, 1, 3000, 0}, {4, 0, 2000, 1},
			{5, 1, 2000, 1}, {6, 0, 3000, 0}, {7, 1, 3000, 0}};
		EXPECT_EQ(VMManager::Internal::OrderProcessors(processors), (std::vector<uint32_t>{2, 6, 0, 4}));
		EXPECT_TRUE(VMManager::Internal::OrderProcessors({}).empty());
	}

	TEST(VMThreadPinningTest, PlacesTheBusyThreads)
	{
		using P = CPUInfo::Processor;
		const P two_cores[] = {{0, 0, 3000, 0}, {1, 0, 3000, 0}};
		const std::vector<uint32_t> two = {0, 1};

		VMManager::Internal::ThreadPinningPlan plan = VMManager::Internal::PlanThreadPinning(two, two_cores, false);
		ASSERT_TRUE(plan.sufficient);
		EXPECT_EQ(plan.ee, 0u);
		EXPECT_EQ(plan.vu, 1u);
		EXPECT_EQ(plan.gs, 1u);
		EXPECT_TRUE(plan.sw_processors.empty());

		// With the VU1 thread, two cores are too few.
		EXPECT_FALSE(VMManager::Internal::PlanThreadPinning(two, two_cores, true).sufficient);

		// Six cores in two clusters: the software renderer gets the rest of the GS core's cluster.
		const P six_cores[] = {{0, 0, 3000, 0}, {1, 0, 3000, 0}, {2, 0, 3000, 0}, {3, 0, 3000, 0}, {4, 0, 2000, 1},
			{5, 0, 2000, 1}};
		const std::vector<uint32_t> six = VMManager::Internal::OrderProcessors(six_cores);
		plan = VMManager::Internal::PlanThreadPinning(six, six_cores, true);
		ASSERT_TRUE(plan.sufficient);
		EXPECT_EQ(plan.gs, 2u);
		EXPECT_EQ(plan.sw_processors, (std::vector<uint32_t>{3}));
		ASSERT_TRUE(plan.sw_stop_processor.has_value());
		EXPECT_EQ(plan.sw_stop_processor.value(), 4u);
		EXPECT_EQ(plan.sw_stop_cluster, 1u);
		EXPECT_EQ(plan.gs_cluster, 0u);
	}
} // namespace

namespace
{
	// --- Frame limiter ------------------------------------------------------------------------------

	TEST(VMFrameLimiterTest, FrameLengthFollowsTheTargetFrameRate)
	{
		constexpr uint64_t FREQ = 1000000000;
		const struct
		{
			float rate;
			uint64_t ticks;
		} cases[] = {
			{59.94f, static_cast<uint64_t>(1e9 / static_cast<double>(59.94f))},
			{29.97f, static_cast<uint64_t>(1e9 / static_cast<double>(29.97f))},
			{120.0f, 8333333},
			{0.5f, FREQ}, // below one frame per second: one per second
			{0.0f, FREQ},
		};
		for (const auto& c : cases)
			EXPECT_EQ(VMManager::Internal::GetTicksPerFrame(c.rate, FREQ), c.ticks) << c.rate;
	}

	TEST(VMFrameLimiterTest, SleepsThenSpinsAndDropsMissedFrames)
	{
		constexpr uint64_t MS = 1000000;
		constexpr uint64_t FREQ = 1000 * MS;
		constexpr uint64_t FRAME = 16 * MS;
		const uint64_t start = 100 * MS;
		const uint64_t end = start + FRAME;
		const struct
		{
			const char* name;
			uint64_t now;
			uint32_t sleep_ms;
			uint64_t spin_until;
			uint64_t next;
		} cases[] = {
			{"frame just started", start, 15, end, end},
			{"1.5 ms early: spin only", end - 3 * MS / 2, 0, end, end},
			{"2.5 ms early", end - 5 * MS / 2, 1, end, end},
			{"a little late: no wait", end + MS, 0, end, end},
			{"exactly one frame late: skip one", end + FRAME, 0, end + FRAME, start + FRAME},
			{"three and a half frames late", end + 7 * FRAME / 2, 0, end + 7 * FRAME / 2, start + 3 * FRAME},
		};
		for (const auto& c : cases)
		{
			const VMManager::Internal::ThrottlePlan plan = VMManager::Internal::PlanThrottle(start, FRAME, c.now, FREQ);
			EXPECT_EQ(plan.sleep_ms, c.sleep_ms) << c.name;
			EXPECT_EQ(plan.spin_until, c.spin_until) << c.name;
			EXPECT_EQ(plan.next_frame_time, c.next) << c.name;
		}
	}
} // namespace
