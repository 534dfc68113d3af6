// The VM manager's hotkeys, each seen through what it changes: the VM's state, limiter mode and
// target speed, the sound output's volume and mute, the messages on screen (on a context of the
// test's own, with a manual clock), the host's requests, the full-screen UI's windows and the
// save-state selector asked for; on a VM booted from our own ROM, a frame advanced, save states
// written to and loaded from their slots, the memory cards swapped and the input recording's mode.

#include "SaveStateTestSupport.h"

#include "common/StringUtil.h"
#include "common/Timer.h"
#include "core/Achievements/Achievements.h"
#include "core/Config.h"
#include "core/EE/counters/Counters.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/SaveStateSelectorUI.h"
#include "core/Input/InputManager.h"
#include "core/Recording/InputRecording.h"
#include "core/Recording/InputRecordingControls.h"
#include "core/SIO/MemcardSlots.h"
#include "core/SPU2/Spu2.h"
#include "core/VM/GSHotkeys.h"
#include "core/VM/VMHotkeys.h"
#include "core/VMHooks.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TestFullscreenUIHooks.h"
#include "tests/support/TestHost.h"
#include "tests/support/TestOSDMessages.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace VMHotkeysTests
{
	void Send(const char* name, int32_t pressed)
	{
		const HotkeyInfo* hotkey = VMHotkeys::Find(name);
		ASSERT_NE(hotkey, nullptr) << name;
		hotkey->handler(pressed);
	}

	void Release(const char* name)
	{
		Send(name, 0);
	}

	size_t CountOf(const std::vector<std::string>& list, std::string_view item)
	{
		return static_cast<size_t>(std::count(list.begin(), list.end(), item));
	}

	// The save-state selector as the hotkeys reach it through its entry points: the slot it has
	// selected (1 to 10, wrapping) and what it was asked, as "next", "previous (open)", "save 3",
	// "load 3", "load backup 3".
	struct SelectorStandIn
	{
		static SelectorStandIn& Get()
		{
			static SelectorStandIn s_stand_in;
			return s_stand_in;
		}

		static const SaveStateSelectorUI::Hooks& Table()
		{
			static const SaveStateSelectorUI::Hooks s_table = {
				.is_open = [] { return false; },
				.close = [] {},
				.draw = [] {},
				.clear = [] {},
				.destroy_textures = [] {},
				.select_next_slot =
					[](bool open) {
						Get().slot = Get().slot % 10 + 1;
						Get().requests.push_back(open ? "next (open)" : "next");
					},
				.select_previous_slot =
					[](bool open) {
						Get().slot = (Get().slot + 8) % 10 + 1;
						Get().requests.push_back(open ? "previous (open)" : "previous");
					},
				.load_current_slot = [] { Get().requests.push_back(fmt::format("load {}", Get().slot)); },
				.load_current_backup_slot = [] { Get().requests.push_back(fmt::format("load backup {}", Get().slot)); },
				.save_current_slot = [] { Get().requests.push_back(fmt::format("save {}", Get().slot)); },
			};
			return s_table;
		}

		int32_t slot = 1;
		std::vector<std::string> requests;
	};

	// No booted VM: the VM manager's state is set as each test needs it. The menus and the selector
	// are the recording ones, the CPU thread's calls wait until the test runs them, the sound goes
	// to a null output, and the messages are shown on a 640 x 480 context of the test's thread.
	class VMHotkeysTest : public VMManagerTestSupport::VMManagerTest
	{
	protected:
		void SetUp() override
		{
			VMManagerTest::SetUp();
			TestHost::Reset();
			TestHost::SetCPUThreadCalls(TestHost::CPUThreadCalls::Queue);
			// An hour after anything earlier, so that no earlier pause holds this test's back.
			ManualClock::Set(Timer::GetCurrentValue() + Timer::ConvertSecondsToValue(3600.0));
			TestOSD::ClearHere();
			ASSERT_TRUE(ImGuiManager::Initialize(m_gs_options, 640, 480, 1.0f));
			SelectorStandIn::Get() = SelectorStandIn();
			SaveStateSelectorUI::SetHooks(&SelectorStandIn::Table());
			EmuConfig.SPU2.Backend = AudioBackend::Null;
			ASSERT_TRUE(SPU2::CreateOutputStream());
			VMHotkeys::ResetHotkeyState();
			VMManager::SetLimiterMode(LimiterModeType::Nominal);
			VMManager::SetState(VMState::Running);
		}

		void TearDown() override
		{
			VMHotkeys::ResetHotkeyState();
			VMManager::SetLimiterMode(LimiterModeType::Nominal);
			VMManager::SetState(VMState::Shutdown);
			Achievements::SetHardcoreMode(false, false);
			MemcardBusy::ClearBusy();
			if (!InputRecording::getControls().isReplaying())
				InputRecording::getControls().setReplayMode(false);
			SPU2::DestroyOutputStream();
			SaveStateSelectorUI::SetHooks(nullptr);
			ImGuiManager::Shutdown(true);
			TestOSD::ClearHere();
			ManualClock::Release();
			TestHost::SetCPUThreadCalls(TestHost::CPUThreadCalls::Run);
			TestHost::Reset();
			VMManagerTest::TearDown();
		}

		static std::string MessageLine(std::string_view key, std::string_view text)
		{
			return fmt::format("OSD [{}]: {}", key, text);
		}

		// A message posted under its key, on screen with its icon (none: 0), for `seconds` and no
		// longer. The clock is put back afterwards (the messages it outlived are gone).
		void ExpectMessage(std::string_view key, std::string_view text, char32_t icon, float seconds)
		{
			SCOPED_TRACE(text);
			EXPECT_TRUE(LogContains(MessageLine(key, text)));
			std::string shown;
			if (icon != 0)
			{
				StringUtil::EncodeAndAppendUTF8(shown, icon);
				shown += "  ";
			}
			shown += text;
			EXPECT_TRUE(IsShownWithIcon(shown)) << "not shown with its icon";

			const Timer::Value now = Timer::GetCurrentValue();
			ManualClock::Set(now + Timer::ConvertSecondsToValue(seconds - 0.05));
			EXPECT_TRUE(TestOSD::IsShown(text)) << "gone before its time";
			ManualClock::Set(now + Timer::ConvertSecondsToValue(seconds + 0.05));
			EXPECT_FALSE(TestOSD::IsShown(text)) << "shown after its time";
			ManualClock::Set(now);
		}

		static bool IsShownWithIcon(const std::string& text)
		{
			TestOSD::Shown();
			const std::vector<std::string> raw = TestOSD::Active();
			return std::find(raw.begin(), raw.end(), text) != raw.end();
		}

		// Time passes with frames drawn.
		static void Advance(double seconds)
		{
			ManualClock::Advance(Timer::ConvertSecondsToValue(seconds));
			TestOSD::Shown();
		}

		KorvuConfig::GSOptions m_gs_options;
		TestFullscreenUI::RecordingFullscreenUIHooks m_menus;
	};

	TEST_F(VMHotkeysTest, TableHoldsTheFortyEightVMHotkeysInOrder)
	{
		struct Row
		{
			const char* name;
			const char* category;
			const char* display_name;
		};
		std::vector<Row> expected = {
			{"ToggleFullscreen", "Navigation", "Toggle Fullscreen"},
			{"OpenPauseMenu", "Navigation", "Open Pause Menu"},
			{"OpenAchievementsList", "Navigation", "Open Achievements List"},
			{"OpenLeaderboardsList", "Navigation", "Open Leaderboards List"},
			{"TogglePause", "Speed", "Toggle Pause"},
			{"FrameAdvance", "Speed", "Frame Advance"},
			{"ToggleFrameLimit", "Speed", "Toggle Frame Limit"},
			{"ToggleTurbo", "Speed", "Toggle Turbo / Fast Forward"},
			{"HoldTurbo", "Speed", "Turbo / Fast Forward (Hold)"},
			{"ToggleSlowMotion", "Speed", "Toggle Slow Motion"},
			{"IncreaseSpeed", "Speed", "Increase Target Speed"},
			{"DecreaseSpeed", "Speed", "Decrease Target Speed"},
			{"ShutdownVM", "System", "Shut Down Virtual Machine"},
			{"ResetVM", "System", "Reset Virtual Machine"},
			{"ReloadPatches", "System", "Reload Patches"},
			{"SwapMemCards", "System", "Swap Memory Cards"},
			{"InputRecToggleMode", "System", "Toggle Input Recording Mode"},
			{"PreviousSaveStateSlot", "Save States", "Select Previous Save Slot"},
			{"NextSaveStateSlot", "Save States", "Select Next Save Slot"},
			{"SaveStateToSlot", "Save States", "Save State To Selected Slot"},
			{"LoadStateFromSlot", "Save States", "Load State From Selected Slot"},
			{"LoadBackupStateFromSlot", "Save States", "Load Backup State From Selected Slot"},
			{"SaveStateAndSelectNextSlot", "Save States", "Save State and Select Next Slot"},
			{"SelectNextSlotAndSaveState", "Save States", "Select Next Slot and Save State"},
		};
		// Slot N saves and loads, N = 1 to 10; the texts live as long as the rows.
		std::vector<std::string> slot_texts;
		for (int slot = 1; slot <= 10; slot++)
		{
			slot_texts.push_back(fmt::format("SaveStateToSlot{}", slot));
			slot_texts.push_back(fmt::format("Save State To Slot {}", slot));
			slot_texts.push_back(fmt::format("LoadStateFromSlot{}", slot));
			slot_texts.push_back(fmt::format("Load State From Slot {}", slot));
		}
		for (size_t i = 0; i < slot_texts.size(); i += 2)
			expected.push_back({slot_texts[i].c_str(), "Save States", slot_texts[i + 1].c_str()});
		expected.push_back({"Mute", "Audio", "Toggle Mute"});
		expected.push_back({"IncreaseVolume", "Audio", "Increase Volume"});
		expected.push_back({"DecreaseVolume", "Audio", "Decrease Volume"});
		expected.push_back({"ToggleMouseLock", "System", "Toggle Mouse Lock"});
		ASSERT_EQ(expected.size(), VMHotkeys::COUNT);

		for (size_t i = 0; i < expected.size(); i++)
		{
			const HotkeyInfo& h = g_vm_manager_hotkeys[i];
			ASSERT_NE(h.name, nullptr) << i;
			EXPECT_STREQ(h.name, expected[i].name) << i;
			EXPECT_STREQ(h.category, expected[i].category) << i;
			EXPECT_STREQ(h.display_name, expected[i].display_name) << i;
			EXPECT_NE(h.handler, nullptr) << i;
		}
		const HotkeyInfo& end = g_vm_manager_hotkeys[VMHotkeys::COUNT];
		EXPECT_EQ(end.name, nullptr);
		EXPECT_EQ(end.category, nullptr);
		EXPECT_EQ(end.display_name, nullptr);
		EXPECT_EQ(end.handler, nullptr);

		// The input manager's list: the VM table, then the GS table; names are unique across both.
		const std::vector<const HotkeyInfo*> list = VMHotkeys::GetHotkeyList();
		ASSERT_EQ(list.size(), VMHotkeys::COUNT + 16);
		EXPECT_EQ(list.front(), &g_vm_manager_hotkeys[0]);
		EXPECT_EQ(list[VMHotkeys::COUNT], &g_gs_hotkeys[0]);
		std::set<std::string> names;
		for (const HotkeyInfo* h : list)
			EXPECT_TRUE(names.insert(h->name).second) << h->name;
		EXPECT_EQ(GSHotkeys::Find("Screenshot"), &g_gs_hotkeys[0]);
		EXPECT_EQ(VMHotkeys::Find("LoadStateFromSlot10"), &g_vm_manager_hotkeys[43]);
		EXPECT_EQ(VMHotkeys::Find("Screenshot"), nullptr);
		EXPECT_EQ(GSHotkeys::Find("LoadStateFromSlot10"), nullptr);
		EXPECT_EQ(VMHotkeys::Find("NoSuchHotkey"), nullptr);
		EXPECT_EQ(GSHotkeys::Find("NoSuchHotkey"), nullptr);
	}

	TEST_F(VMHotkeysTest, HandlersActOnReleaseAndOnlyWithAValidVM)
	{
		const auto selector_asked = [](const char* request) {
			return [request] { return CountOf(SelectorStandIn::Get().requests, request); };
		};
		const auto logged = [this](std::string_view key, std::string_view text) {
			return [this, line = MessageLine(key, text)] { return LogCount(line); };
		};
		struct Case
		{
			const char* name;
			// How often what the release does with a valid VM has happened so far.
			std::function<size_t()> effect;
			bool needs_vm;
			// Hardcore mode makes a frame advance show its refusal; a busy card, a reset.
			bool hardcore = false;
			bool card_busy = false;
		};
		const Case cases[] = {
			{"ToggleFullscreen", [] { return CountOf(TestHost::GetHostRequests(), "SetFullscreen:1"); }, false},
			{"OpenPauseMenu", [this] { return CountOf(m_menus.OpenRequests(), "PauseMenu"); }, true},
			{"OpenAchievementsList", [this] { return CountOf(m_menus.OpenRequests(), "Achievements"); }, false},
			{"OpenLeaderboardsList", [this] { return CountOf(m_menus.OpenRequests(), "Leaderboards"); }, false},
			{"FrameAdvance",
				logged("FrameAdvanceHardcoreBlocked", "Cannot frame advance while RetroAchievements Hardcore Mode is active."),
				true, true},
			{"ShutdownVM", [] { return static_cast<size_t>(TestHost::GetShutdownRequests()); }, true},
			{"ResetVM",
				logged("RequestReset", "The memory card is busy, so the reset operation has been cancelled to prevent data loss."),
				true, false, true},
			{"ReloadPatches",
				logged("LoadPatches", "No cheats or patches (widescreen, compatibility or others) are found / enabled."), true},
			{"SwapMemCards", logged("MemoryCard_EmptySlot", "Both slots must have a card selected to swap."), true},
			{"InputRecToggleMode", [this] { return LogCount("OSD [input_rec_log]: "); }, true},
			{"PreviousSaveStateSlot", selector_asked("previous (open)"), true},
			{"NextSaveStateSlot", selector_asked("next (open)"), true},
			{"SaveStateToSlot", selector_asked("save 1"), true},
			{"LoadStateFromSlot", selector_asked("load 1"), true},
			{"LoadBackupStateFromSlot", selector_asked("load backup 1"), true},
			// No serial names the file of the slot.
			{"SaveStateToSlot7", logged("SaveState", "Failed to save state to slot 7: Cannot generate filename for save state."),
				false},
		};
		// Runs what the handler queued for the CPU thread, and the input recording's switches that
		// wait for the next frame.
		const auto settle = [] {
			TestHost::RunQueuedOnCPUThread();
			InputRecording::getControls().processControlQueue();
		};
		for (const Case& c : cases)
		{
			Achievements::SetHardcoreMode(c.hardcore, false);
			if (c.card_busy)
				MemcardBusy::SetBusy();
			for (const VMState state : {VMState::Running, VMState::Paused, VMState::Resetting, VMState::Shutdown,
					 VMState::Initializing, VMState::Stopping})
			{
				SCOPED_TRACE(testing::Message() << c.name << " in state " << static_cast<int>(state));
				VMManager::SetState(VMState::Shutdown);
				VMManager::SetState(state);
				SelectorStandIn::Get().slot = 1;
				const size_t before = c.effect();
				Send(c.name, 1);
				Send(c.name, -1);
				settle();
				EXPECT_EQ(c.effect(), before) << "acted on a press";
				Release(c.name);
				settle();
				const bool valid = state == VMState::Running || state == VMState::Paused || state == VMState::Resetting;
				EXPECT_EQ(c.effect(), before + ((valid || !c.needs_vm) ? 1 : 0));
			}
			MemcardBusy::ClearBusy();
		}
		Achievements::SetHardcoreMode(false, false);
		VMManager::SetState(VMState::Shutdown);
		VMManager::SetState(VMState::Running);

		// The shutdown allows a confirmation and a save, preselected as the settings say; the host
		// stops the VM.
		EXPECT_EQ(TestHost::GetShutdownRequestFlags(), std::vector<std::string>(3, "110"));
		EmuConfig.SaveStateOnShutdown = true;
		Release("ShutdownVM");
		EXPECT_EQ(TestHost::GetShutdownRequestFlags(), (std::vector<std::string>{"110", "110", "110", "111"}));
		EXPECT_EQ(VMManager::GetState(), VMState::Stopping);
		VMManager::SetState(VMState::Shutdown);
		VMManager::SetState(VMState::Running);

		// Saving then selecting, and the other way round, without opening the selector.
		SelectorStandIn::Get() = SelectorStandIn();
		Release("SaveStateAndSelectNextSlot");
		Release("SelectNextSlotAndSaveState");
		EXPECT_EQ(SelectorStandIn::Get().requests, (std::vector<std::string>{"save 1", "next", "next", "save 3"}));
		// Without "UseSavestateSelector" the slot hotkeys leave the selector closed.
		EmuConfig.UseSavestateSelector = false;
		Release("PreviousSaveStateSlot");
		Release("NextSaveStateSlot");
		EXPECT_EQ(SelectorStandIn::Get().slot, 3);
		EXPECT_EQ(SelectorStandIn::Get().requests.back(), "next");

		// The patch reload is queued on the CPU thread; its message comes first, then the patches'.
		ClearLog();
		TestOSD::Clear();
		Release("ReloadPatches");
		EXPECT_EQ(TestHost::GetQueuedCount(), 1u);
		EXPECT_FALSE(LogContains("Reloading Patches..."));
		ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
		const std::string log = LogText();
		EXPECT_LT(log.find(MessageLine("ReloadPatchHotkey", "Reloading Patches...")), log.find(MessageLine("LoadPatches", "No cheats")));
		ExpectMessage("ReloadPatchHotkey", "Reloading Patches...", 0, 2.0f);

		// The runner is never full screen: the toggle asks first, then asks for full screen. It has
		// no mouse lock: that toggle asks nothing of the host.
		TestHost::Reset();
		Release("ToggleFullscreen");
		EXPECT_EQ(TestHost::GetHostRequests(), (std::vector<std::string>{"IsFullscreen", "SetFullscreen:1"}));
		TestHost::Reset();
		Send("ToggleMouseLock", 1);
		Release("ToggleMouseLock");
		EXPECT_TRUE(TestHost::GetHostRequests().empty());
		EXPECT_EQ(TestHost::GetQueuedCount(), 0u);
	}

	TEST_F(VMHotkeysTest, PauseInHardcoreModeHasAThreeSecondCooldown)
	{
		Achievements::SetHardcoreMode(true, false);
		Release("TogglePause");
		EXPECT_EQ(VMManager::GetState(), VMState::Paused);
		Advance(1.0);
		Release("TogglePause"); // paused: resuming is always allowed
		EXPECT_EQ(VMManager::GetState(), VMState::Running);
		Advance(0.5);
		Release("TogglePause");
		EXPECT_EQ(VMManager::GetState(), VMState::Running);
		ExpectMessage("PauseCooldown", "You cannot pause until another 2 second(s) have passed.", U'\xF017', 2.5f);

		// The pause menu shares the cooldown; 2.9 s after the pause one second is left.
		Advance(1.4);
		Release("OpenPauseMenu");
		EXPECT_TRUE(TestOSD::IsShown("You cannot pause until another 1 second(s) have passed."));
		EXPECT_TRUE(m_menus.OpenRequests().empty());

		// Three seconds after it the pause is allowed, and the refusal leaves the screen before its time.
		Advance(0.1);
		Release("TogglePause");
		EXPECT_EQ(VMManager::GetState(), VMState::Paused);
		EXPECT_TRUE(TestOSD::ShownStartingWith("You cannot pause").empty());

		// Outside hardcore mode nothing holds a pause back.
		Achievements::SetHardcoreMode(false, false);
		const size_t refusals = LogCount("OSD [PauseCooldown]");
		for (int i = 0; i < 4; i++)
			Release("TogglePause");
		EXPECT_EQ(VMManager::GetState(), VMState::Paused);
		EXPECT_EQ(LogCount("OSD [PauseCooldown]"), refusals);
	}

	TEST_F(VMHotkeysTest, LimiterTogglesAndHoldTurbo)
	{
		using L = LimiterModeType;
		struct Case
		{
			const char* name;
			L from;
			L to;
		};
		const Case cases[] = {
			{"ToggleFrameLimit", L::Nominal, L::Unlimited},
			{"ToggleFrameLimit", L::Unlimited, L::Nominal},
			{"ToggleFrameLimit", L::Turbo, L::Unlimited},
			{"ToggleTurbo", L::Nominal, L::Turbo},
			{"ToggleTurbo", L::Turbo, L::Nominal},
			{"ToggleTurbo", L::Slomo, L::Turbo},
			{"ToggleSlowMotion", L::Nominal, L::Slomo},
			{"ToggleSlowMotion", L::Slomo, L::Nominal},
		};
		for (const Case& c : cases)
		{
			VMManager::SetLimiterMode(c.from);
			Release(c.name);
			EXPECT_EQ(VMManager::GetLimiterMode(), c.to) << c.name << " from " << static_cast<int>(c.from);
		}

		// Held from nominal: turbo while held.
		VMManager::SetLimiterMode(L::Nominal);
		Send("HoldTurbo", 1);
		EXPECT_EQ(VMManager::GetLimiterMode(), L::Turbo);
		Send("HoldTurbo", -1);
		EXPECT_EQ(VMManager::GetLimiterMode(), L::Turbo);
		Release("HoldTurbo");
		EXPECT_EQ(VMManager::GetLimiterMode(), L::Nominal);

		// Held while turbo is already on: nominal while held, turbo again on release.
		VMManager::SetLimiterMode(L::Turbo);
		Send("HoldTurbo", 1);
		EXPECT_EQ(VMManager::GetLimiterMode(), L::Nominal);
		Release("HoldTurbo");
		EXPECT_EQ(VMManager::GetLimiterMode(), L::Turbo);

		// A second press ends the hold; the release after it changes nothing.
		VMManager::SetLimiterMode(L::Slomo);
		Send("HoldTurbo", 1);
		Send("HoldTurbo", 1);
		EXPECT_EQ(VMManager::GetLimiterMode(), L::Slomo);
		Release("HoldTurbo");
		EXPECT_EQ(VMManager::GetLimiterMode(), L::Slomo);

		// A new VM forgets a hold in progress.
		VMManager::SetLimiterMode(L::Nominal);
		Send("HoldTurbo", 1);
		VMHotkeys::ResetHotkeyState();
		Release("HoldTurbo");
		EXPECT_EQ(VMManager::GetLimiterMode(), L::Turbo);

		// Without a VM nothing changes.
		VMManager::SetState(VMState::Shutdown);
		VMManager::SetLimiterMode(L::Nominal);
		Send("HoldTurbo", 1);
		Release("ToggleTurbo");
		Release("ToggleSlowMotion");
		Release("ToggleFrameLimit");
		EXPECT_EQ(VMManager::GetLimiterMode(), L::Nominal);
	}

	TEST_F(VMHotkeysTest, TargetSpeedSteps)
	{
		struct Case
		{
			const char* name;
			float scalar;
			bool hardcore;
			LimiterModeType limiter;
			float expected;
			const char* text;
		};
		const Case cases[] = {
			{"DecreaseSpeed", 0.15f, false, LimiterModeType::Nominal, 0.1f, "Target speed set to 10%."},
			{"DecreaseSpeed", 0.1f, false, LimiterModeType::Nominal, 0.1f, "Target speed set to 10%."},
			{"DecreaseSpeed", 1.0f, true, LimiterModeType::Nominal, 1.0f, "Target speed set to 100%."},
			{"DecreaseSpeed", 1.5f, true, LimiterModeType::Nominal, 1.4f, "Target speed set to 140%."},
			{"IncreaseSpeed", 1.0f, false, LimiterModeType::Turbo, 1.1f, "Target speed set to 110%."},
			{"IncreaseSpeed", 9.95f, false, LimiterModeType::Nominal, 10.05f, "Target speed set to 1005%."}, // no upper bound
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << c.name << " at " << c.scalar);
			EmuConfig.EmulationSpeed.NominalScalar = c.scalar;
			VMManager::SetLimiterMode(c.limiter);
			VMManager::UpdateTargetSpeed();
			Achievements::SetHardcoreMode(c.hardcore, false);
			Release(c.name);
			EXPECT_NEAR(EmuConfig.EmulationSpeed.NominalScalar, c.expected, 1e-5f);
			EXPECT_EQ(VMManager::GetLimiterMode(), LimiterModeType::Nominal);
			// The speed in force follows, whether leaving another mode recomputed it or the step did.
			EXPECT_NEAR(VMManager::GetTargetSpeed(), c.expected, 1e-5f);
			ExpectMessage("SpeedChanged", c.text, U'\xF017', 2.5f);
		}
	}

	TEST_F(VMHotkeysTest, VolumeStepsAndMute)
	{
		struct Case
		{
			const char* name;
			uint32_t volume;
			bool muted;
			bool muted_in_settings;
			uint32_t expected_volume;
			bool expected_muted;
			const char* text;
			char32_t icon;
		};
		const Case cases[] = {
			{"IncreaseVolume", 198, false, false, 200, false, "Volume: Maximum 200% Reached", U'\xF028'},
			{"IncreaseVolume", 200, false, false, 200, false, "Volume: Maximum 200% Reached", U'\xF028'},
			{"DecreaseVolume", 3, false, false, 0, false, "Volume: Minimum 0% Reached", U'\xF026'},
			{"DecreaseVolume", 100, false, false, 95, false, "Volume: Decreased to 95%", U'\xF027'},
			{"IncreaseVolume", 95, false, false, 100, false, "Volume: Increased to 100%", U'\xF028'},
			{"IncreaseVolume", 50, true, false, 55, false, "Volume: Increased to 55%", U'\xF027'}, // unmutes first
			{"IncreaseVolume", 50, false, true, 50, true, "Volume: Muted in Settings", U'\xF6A9'},
			{"Mute", 80, false, false, 80, true, "Volume: Muted", U'\xF6A9'},
			{"Mute", 80, true, false, 80, false, "Volume: Unmuted to 80%", U'\xF027'},
			{"Mute", 100, true, false, 100, false, "Volume: Unmuted to 100%", U'\xF028'},
			{"Mute", 0, true, false, 0, false, "Volume: Unmuted to 0%", U'\xF026'},
			{"Mute", 80, false, true, 80, true, "Volume: Muted in Settings", U'\xF6A9'},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << c.name << " at " << c.volume << " muted " << c.muted << "/" << c.muted_in_settings);
			EmuConfig.SPU2.OutputMuted = false;
			ASSERT_TRUE(SPU2::SetOutputMuted(false));
			SPU2::SetOutputVolume(c.volume);
			ASSERT_TRUE(SPU2::SetOutputMuted(c.muted));
			EmuConfig.SPU2.OutputMuted = c.muted_in_settings;
			ClearLog();
			Release(c.name);

			// A volume stays as it is while muted; it is what comes back at the unmute.
			const bool muted = EmuConfig.SPU2.OutputMuted || SPU2::IsOutputMuted();
			EXPECT_EQ(muted, c.expected_muted);
			EmuConfig.SPU2.OutputMuted = false;
			ASSERT_TRUE(SPU2::SetOutputMuted(false));
			EXPECT_EQ(SPU2::GetOutputVolume(), c.expected_volume);
			// One message for each press.
			EXPECT_EQ(LogCount("OSD ["), 1u);
			ExpectMessage("VolumeChanged", c.text, c.icon, 2.0f);
		}

		// Without a VM the volume hotkeys do nothing.
		VMManager::SetState(VMState::Shutdown);
		SPU2::SetOutputVolume(100);
		ClearLog();
		for (const char* name : {"Mute", "IncreaseVolume", "DecreaseVolume"})
			Release(name);
		EXPECT_EQ(SPU2::GetOutputVolume(), 100u);
		EXPECT_FALSE(SPU2::IsOutputMuted());
		EXPECT_EQ(LogCount("OSD ["), 0u);
	}

	TEST_F(VMHotkeysTest, NumberedSlotLoadsCheckTheSlotFirst)
	{
		// No file for slot 3: a message, nothing loaded. Numbered slots do not ask for a valid VM; the
		// check waits for the CPU thread.
		VMManager::SetState(VMState::Shutdown);
		Release("LoadStateFromSlot3");
		EXPECT_FALSE(LogContains("slot 3"));
		ASSERT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
		ExpectMessage("LoadStateFromSlot", "No save state found in slot 3.", U'\xF071', 5.0f);
		EXPECT_FALSE(LogContains("Failed to load state"));
	}

	// On a VM booted from our own ROM (Paused after the boot, with the test's serial and CRC); the CPU
	// thread's calls run at once.
	class VMHotkeysVMTest : public SaveStateTestSupport::SaveStateVMTest
	{
	protected:
		void SetUp() override
		{
			SaveStateVMTest::SetUp();
			TestOSD::Clear();
		}

		static std::string SlotFile(int32_t slot)
		{
			return VMManager::GetSaveStateFileName(SaveStateTestSupport::SERIAL, SaveStateTestSupport::DISC_CRC, slot, false);
		}
	};

	TEST_F(VMHotkeysVMTest, FrameAdvanceAndNumberedSlotsOnTheRunningGame)
	{
		using namespace SaveStateTestSupport;
		BootRom(IdleResetCode());
		RunFrame();
		ASSERT_EQ(VMManager::GetState(), VMState::Paused);

		// One frame, then paused again.
		const uint32_t frames = eeFrameCount;
		Release("FrameAdvance");
		EXPECT_EQ(VMManager::GetState(), VMState::Running);
		VMManager::Execute();
		EXPECT_EQ(VMManager::GetState(), VMState::Paused);
		EXPECT_EQ(eeFrameCount, frames + 1);

		// Saved on the worker, and loaded back over what changed since.
		std::memcpy(EERam() + 0x400000, "hotkey!!", 8);
		Release("SaveStateToSlot3");
		VMManager::WaitForSaveStateFlush();
		ASSERT_TRUE(FileSystem::FileExists(SlotFile(3)));
		EXPECT_TRUE(TestOSD::IsShown("Saved state to slot 3."));
		std::memcpy(EERam() + 0x400000, "changed!", 8);
		Release("LoadStateFromSlot3");
		EXPECT_EQ(std::memcmp(EERam() + 0x400000, "hotkey!!", 8), 0);
		EXPECT_TRUE(TestOSD::IsShown("Loaded state from slot 3."));

		// An empty slot: its message, and the machine stays as it is.
		std::memcpy(EERam() + 0x400000, "changed!", 8);
		Release("LoadStateFromSlot4");
		EXPECT_TRUE(TestOSD::IsShown("No save state found in slot 4."));
		EXPECT_EQ(std::memcmp(EERam() + 0x400000, "changed!", 8), 0);

		// A file that is no archive: the load's error, in the log and on screen, for slot 10.
		WriteFile(SlotFile(10), "not an archive");
		Error expected;
		ASSERT_FALSE(VMManager::LoadStateFromSlot(10, false, &expected));
		ASSERT_FALSE(expected.GetDescription().empty());
		Release("LoadStateFromSlot10");
		EXPECT_TRUE(LogContains("Failed to load state from slot 10: " + expected.GetDescription()));
		EXPECT_TRUE(TestOSD::IsShown("Failed to load state from slot 10: " + expected.GetDescription()));
		EXPECT_EQ(std::memcmp(EERam() + 0x400000, "changed!", 8), 0);
	}

	TEST_F(VMHotkeysVMTest, MemoryCardsSwapAndTheRecordingModeToggles)
	{
		using namespace SaveStateTestSupport;
		const std::string old_cards_folder = EmuFolders::MemoryCards;
		EmuFolders::MemoryCards = File("memcards");
		std::filesystem::create_directories(EmuFolders::MemoryCards);
		Base().SetStringValue("MemoryCards", "Slot1_Filename", "first.ps2");
		Base().SetStringValue("MemoryCards", "Slot2_Filename", "second.ps2");
		BootRom(IdleResetCode());
		ASSERT_EQ(EmuConfig.Mcd[0].Filename, "first.ps2");

		// The slots' files change places in the settings and in the configuration in force.
		Release("SwapMemCards");
		EXPECT_EQ(Host::GetBaseStringSettingValue("MemoryCards", "Slot1_Filename"), "second.ps2");
		EXPECT_EQ(Host::GetBaseStringSettingValue("MemoryCards", "Slot2_Filename"), "first.ps2");
		EXPECT_EQ(EmuConfig.Mcd[0].Filename, "second.ps2");
		EXPECT_EQ(EmuConfig.Mcd[1].Filename, "first.ps2");
		EXPECT_TRUE(LogContains("Memory Cards have been swapped.\nSlot 1: second.ps2\nSlot 2: first.ps2"));

		// Paused, the recording's mode switches at once, each time with its message.
		InputRecordingControls& controls = InputRecording::getControls();
		const bool replaying = controls.isReplaying();
		const auto reports = [this](const char* mode) { return LogCount(fmt::format("OSD [input_rec_log]: {} Mode Enabled", mode)); };
		Release("InputRecToggleMode");
		EXPECT_NE(controls.isReplaying(), replaying);
		EXPECT_EQ(reports(replaying ? "Record" : "Replay"), 1u);
		Release("InputRecToggleMode");
		EXPECT_EQ(controls.isReplaying(), replaying);
		EXPECT_EQ(reports(replaying ? "Replay" : "Record"), 1u);

		VMManager::Shutdown(false);
		EmuFolders::MemoryCards = old_cards_folder;
	}

	TEST(VMHotkeysInput, TheInputManagerBindsTheVMAndGSTables)
	{
		// Until the VM manager installs its tables the input manager knows no hotkey.
		InputManager::SetHotkeyTables(nullptr, nullptr, nullptr);
		EXPECT_TRUE(InputManager::GetHotkeyList().empty());
		VMManager::Internal::InstallLayerHooks();
		EXPECT_EQ(InputManager::GetHotkeyList(), VMHotkeys::GetHotkeyList());
		InputManager::SetHotkeyTables(nullptr, nullptr, nullptr);
		VMHooks::Clear();
	}
} // namespace VMHotkeysTests
