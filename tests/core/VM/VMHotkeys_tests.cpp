#include "core/VM/VMHotkeys.h"

#include "core/Config.h"
#include "core/SPU2/Spu2.h"
#include "core/VM/VMManagerInternal.h"
#include "core/Input/InputManager.h"
#include "core/VMHooks.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace
{
	struct HotkeyOSDMessage
	{
		std::string key;
		std::string text;
		float duration;
		char32_t icon;
	};

	// The world the handlers see, recorded.
	struct HotkeyFakeVM
	{
		VMState state = VMState::Running;
		LimiterModeType limiter = LimiterModeType::Nominal;
		bool hardcore = false;
		double now = 1000.0;
		uint32_t volume = 100;
		bool muted = false;
		bool muted_in_settings = false;
		std::set<int32_t> slots_with_states;
		bool load_fails = false;
		std::vector<HotkeyOSDMessage> messages;
		std::vector<std::string> calls;
	};
	HotkeyFakeVM s_hk;

	void HotkeyCall(std::string call)
	{
		s_hk.calls.push_back(std::move(call));
	}

	VMHotkeys::Services MakeHotkeyFakeServices()
	{
		VMHotkeys::Services s = VMHotkeys::GetDefaultServices();
		s.get_state = []() { return s_hk.state; };
		s.set_paused = [](bool paused) {
			HotkeyCall(paused ? "pause" : "resume");
			s_hk.state = paused ? VMState::Paused : VMState::Running;
		};
		s.frame_advance = [](uint32_t frames) { HotkeyCall("frame advance " + std::to_string(frames)); };
		s.get_limiter_mode = []() { return s_hk.limiter; };
		s.set_limiter_mode = [](LimiterModeType mode) {
			HotkeyCall("limiter " + std::to_string(static_cast<int>(mode)));
			s_hk.limiter = mode;
		};
		s.update_target_speed = []() { HotkeyCall("update target speed"); };
		s.is_hardcore_mode_active = []() { return s_hk.hardcore; };
		s.get_time_seconds = []() { return s_hk.now; };
		s.add_osd_message = [](std::string key, std::string message, float duration, char32_t icon) {
			s_hk.messages.push_back({std::move(key), std::move(message), duration, icon});
		};
		s.remove_osd_message = [](std::string key) { HotkeyCall("remove osd " + key); };
		s.run_on_cpu_thread = [](std::function<void()> function) {
			HotkeyCall("queued");
			function();
		};
		s.is_fullscreen = []() { return false; };
		s.set_fullscreen = [](bool on) { HotkeyCall(on ? "fullscreen on" : "fullscreen off"); };
		s.set_mouse_lock = [](bool on) { HotkeyCall(on ? "mouse lock on" : "mouse lock off"); };
		s.open_pause_menu = []() { HotkeyCall("pause menu"); };
		s.open_achievements_window = []() { HotkeyCall("achievements"); };
		s.open_leaderboards_window = []() { HotkeyCall("leaderboards"); };
		s.request_shutdown = [](bool confirm, bool save, bool default_save) {
			HotkeyCall(fmt::format("shutdown {} {} {}", confirm, save, default_save));
		};
		s.request_reset = []() {
			HotkeyCall("reset");
			return true;
		};
		s.reload_patches = []() { HotkeyCall("reload patches"); };
		s.swap_memory_cards = []() { HotkeyCall("swap cards"); };
		s.toggle_input_recording_mode = []() { HotkeyCall("input recording"); };
		s.select_previous_slot = [](bool open) { HotkeyCall(open ? "previous slot (open)" : "previous slot"); };
		s.select_next_slot = [](bool open) { HotkeyCall(open ? "next slot (open)" : "next slot"); };
		s.save_current_slot = []() { HotkeyCall("save selected"); };
		s.load_current_slot = []() { HotkeyCall("load selected"); };
		s.load_current_backup_slot = []() { HotkeyCall("load selected backup"); };
		s.save_state_to_slot = [](int32_t slot) { HotkeyCall("save slot " + std::to_string(slot)); };
		s.has_save_state_in_slot = [](int32_t slot) { return s_hk.slots_with_states.count(slot) != 0; };
		s.load_state_from_slot = [](int32_t slot, std::string* error) {
			HotkeyCall("load slot " + std::to_string(slot));
			if (s_hk.load_fails)
				*error = "bad archive";
			return !s_hk.load_fails;
		};
		s.report_load_error = [](const std::string& message, int32_t slot) {
			HotkeyCall("load error " + std::to_string(slot) + ": " + message);
		};
		s.get_output_volume = []() { return s_hk.volume; };
		s.set_output_volume = [](uint32_t volume) {
			HotkeyCall("volume " + std::to_string(volume));
			s_hk.volume = volume;
		};
		s.set_output_muted = [](bool muted) {
			if (!muted && s_hk.muted_in_settings)
				return false;
			s_hk.muted = muted;
			return true;
		};
		s.is_output_muted = []() { return s_hk.muted || s_hk.muted_in_settings; };
		return s;
	}

	class VMHotkeysTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			s_hk = HotkeyFakeVM();
			m_saved_scalar = EmuConfig.EmulationSpeed.NominalScalar;
			m_services = MakeHotkeyFakeServices();
			VMHotkeys::SetServices(&m_services);
			VMHotkeys::ResetHotkeyState();
		}

		void TearDown() override
		{
			VMHotkeys::ResetHotkeyState();
			VMHotkeys::SetServices(nullptr);
			EmuConfig.EmulationSpeed.NominalScalar = m_saved_scalar;
		}

		static void Send(const char* name, int32_t pressed)
		{
			const HotkeyInfo* hotkey = VMHotkeys::Find(name);
			ASSERT_NE(hotkey, nullptr) << name;
			hotkey->handler(pressed);
		}

		static void Release(const char* name) { Send(name, 0); }

		static HotkeyOSDMessage LastMessage()
		{
			return s_hk.messages.empty() ? HotkeyOSDMessage{} : s_hk.messages.back();
		}

		VMHotkeys::Services m_services;
		float m_saved_scalar = 1.0f;
	};
} // namespace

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
	EXPECT_EQ(VMHotkeys::FindAny("Screenshot"), &g_gs_hotkeys[0]);
	EXPECT_EQ(VMHotkeys::FindAny("LoadStateFromSlot10"), &g_vm_manager_hotkeys[43]);
	EXPECT_EQ(VMHotkeys::Find("Screenshot"), nullptr);
	EXPECT_EQ(VMHotkeys::FindAny("NoSuchHotkey"), nullptr);
}

TEST_F(VMHotkeysTest, HandlersActOnReleaseAndOnlyWithAValidVM)
{
	struct Case
	{
		const char* name;
		const char* call; // what the release does with a valid VM
		bool needs_vm;
	};
	const Case cases[] = {
		{"ToggleFullscreen", "fullscreen on", false},
		{"OpenPauseMenu", "pause menu", true},
		{"OpenAchievementsList", "achievements", false},
		{"OpenLeaderboardsList", "leaderboards", false},
		{"FrameAdvance", "frame advance 1", true},
		{"ShutdownVM", "shutdown true true false", true},
		{"ResetVM", "reset", true},
		{"ReloadPatches", "reload patches", true},
		{"SwapMemCards", "swap cards", true},
		{"InputRecToggleMode", "input recording", true},
		{"PreviousSaveStateSlot", "previous slot (open)", true},
		{"NextSaveStateSlot", "next slot (open)", true},
		{"SaveStateToSlot", "save selected", true},
		{"LoadStateFromSlot", "load selected", true},
		{"LoadBackupStateFromSlot", "load selected backup", true},
		{"SaveStateToSlot7", "save slot 7", false},
		{"ToggleMouseLock", "mouse lock on", false},
	};
	for (const Case& c : cases)
	{
		for (const VMState state : {VMState::Running, VMState::Paused, VMState::Resetting, VMState::Shutdown,
				 VMState::Initializing, VMState::Stopping})
		{
			s_hk.calls.clear();
			s_hk.state = state;
			Send(c.name, 1);
			Send(c.name, -1);
			EXPECT_TRUE(s_hk.calls.empty()) << c.name << " acted on a press";
			Release(c.name);
			const bool valid = state == VMState::Running || state == VMState::Paused || state == VMState::Resetting;
			const bool acts = valid || !c.needs_vm;
			EXPECT_EQ(std::count(s_hk.calls.begin(), s_hk.calls.end(), c.call), acts ? 1 : 0)
				<< c.name << " in state " << static_cast<int>(state);
		}
	}

	// Saving then selecting, and the other way round, without opening the selector.
	s_hk.state = VMState::Running;
	s_hk.calls.clear();
	Release("SaveStateAndSelectNextSlot");
	Release("SelectNextSlotAndSaveState");
	EXPECT_EQ(s_hk.calls, (std::vector<std::string>{"save selected", "next slot", "next slot", "save selected"}));

	// The patch reload is queued on the CPU thread behind its message.
	s_hk.messages.clear();
	Release("ReloadPatches");
	ASSERT_EQ(s_hk.messages.size(), 1u);
	EXPECT_EQ(s_hk.messages[0].key, "ReloadPatchHotkey");
	EXPECT_EQ(s_hk.messages[0].text, "Reloading Patches...");
	EXPECT_FLOAT_EQ(s_hk.messages[0].duration, 2.0f);
}

TEST_F(VMHotkeysTest, PauseInHardcoreModeHasAThreeSecondCooldown)
{
	s_hk.hardcore = true;
	Release("TogglePause");
	EXPECT_EQ(s_hk.state, VMState::Paused);
	s_hk.now += 1.0;
	Release("TogglePause"); // paused: resuming is always allowed
	EXPECT_EQ(s_hk.state, VMState::Running);
	s_hk.now += 0.5;
	Release("TogglePause");
	EXPECT_EQ(s_hk.state, VMState::Running);
	EXPECT_EQ(s_hk.calls, (std::vector<std::string>{"remove osd PauseCooldown", "pause", "resume"}));
	HotkeyOSDMessage m = LastMessage();
	EXPECT_EQ(m.key, "PauseCooldown");
	EXPECT_EQ(m.text, "You cannot pause until another 2 second(s) have passed.");
	EXPECT_EQ(m.icon, U'\xF017');
	EXPECT_FLOAT_EQ(m.duration, 2.5f);

	// The pause menu shares the cooldown; 2.9 s after the pause one second is left.
	s_hk.now += 1.4;
	Release("OpenPauseMenu");
	EXPECT_EQ(LastMessage().text, "You cannot pause until another 1 second(s) have passed.");
	EXPECT_EQ(std::count(s_hk.calls.begin(), s_hk.calls.end(), "pause menu"), 0);

	s_hk.now += 0.1;
	Release("TogglePause");
	EXPECT_EQ(s_hk.state, VMState::Paused);
	EXPECT_EQ(s_hk.calls.back(), "pause");

	// Outside hardcore mode nothing holds a pause back.
	s_hk.hardcore = false;
	s_hk.messages.clear();
	for (int i = 0; i < 4; i++)
		Release("TogglePause");
	EXPECT_EQ(s_hk.state, VMState::Paused);
	EXPECT_TRUE(s_hk.messages.empty());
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
		s_hk.limiter = c.from;
		Release(c.name);
		EXPECT_EQ(s_hk.limiter, c.to) << c.name << " from " << static_cast<int>(c.from);
	}

	// Held from nominal: turbo while held.
	s_hk.limiter = L::Nominal;
	Send("HoldTurbo", 1);
	EXPECT_EQ(s_hk.limiter, L::Turbo);
	Send("HoldTurbo", -1);
	EXPECT_EQ(s_hk.limiter, L::Turbo);
	Release("HoldTurbo");
	EXPECT_EQ(s_hk.limiter, L::Nominal);

	// Held while turbo is already on: nominal while held, turbo again on release.
	s_hk.limiter = L::Turbo;
	Send("HoldTurbo", 1);
	EXPECT_EQ(s_hk.limiter, L::Nominal);
	Release("HoldTurbo");
	EXPECT_EQ(s_hk.limiter, L::Turbo);

	// A second press ends the hold; the release after it changes nothing.
	s_hk.limiter = L::Slomo;
	Send("HoldTurbo", 1);
	Send("HoldTurbo", 1);
	EXPECT_EQ(s_hk.limiter, L::Slomo);
	Release("HoldTurbo");
	EXPECT_EQ(s_hk.limiter, L::Slomo);

	// A new VM forgets a hold in progress.
	s_hk.limiter = L::Nominal;
	Send("HoldTurbo", 1);
	VMHotkeys::ResetHotkeyState();
	Release("HoldTurbo");
	EXPECT_EQ(s_hk.limiter, L::Turbo);

	// Without a VM nothing changes.
	s_hk.state = VMState::Shutdown;
	s_hk.calls.clear();
	Send("HoldTurbo", 1);
	Release("ToggleTurbo");
	EXPECT_TRUE(s_hk.calls.empty());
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
		EmuConfig.EmulationSpeed.NominalScalar = c.scalar;
		s_hk.hardcore = c.hardcore;
		s_hk.limiter = c.limiter;
		s_hk.calls.clear();
		Release(c.name);
		SCOPED_TRACE(testing::Message() << c.name << " at " << c.scalar);
		EXPECT_NEAR(EmuConfig.EmulationSpeed.NominalScalar, c.expected, 1e-5f);
		EXPECT_EQ(s_hk.limiter, LimiterModeType::Nominal);
		// Leaving another mode recomputes the speed through the mode change; in nominal directly.
		EXPECT_EQ(s_hk.calls, std::vector<std::string>{(c.limiter == LimiterModeType::Nominal) ? "update target speed" : "limiter 0"});
		const HotkeyOSDMessage m = LastMessage();
		EXPECT_EQ(m.key, "SpeedChanged");
		EXPECT_EQ(m.text, c.text);
		EXPECT_EQ(m.icon, U'\xF017');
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
		s_hk.volume = c.volume;
		s_hk.muted = c.muted;
		s_hk.muted_in_settings = c.muted_in_settings;
		s_hk.messages.clear();
		s_hk.calls.clear();
		Release(c.name);
		SCOPED_TRACE(testing::Message() << c.name << " at " << c.volume << " muted " << c.muted << "/" << c.muted_in_settings);
		EXPECT_EQ(s_hk.volume, c.expected_volume);
		EXPECT_EQ(s_hk.muted || s_hk.muted_in_settings, c.expected_muted);
		// The volume is set only when it changes.
		EXPECT_EQ(s_hk.calls.size(), (c.volume != c.expected_volume) ? 1u : 0u);
		ASSERT_EQ(s_hk.messages.size(), 1u);
		EXPECT_EQ(s_hk.messages[0].key, "VolumeChanged");
		EXPECT_EQ(s_hk.messages[0].text, c.text);
		EXPECT_EQ(s_hk.messages[0].icon, c.icon);
		EXPECT_FLOAT_EQ(s_hk.messages[0].duration, 2.0f);
	}
}

TEST_F(VMHotkeysTest, NumberedSlotLoadsCheckTheSlotFirst)
{
	// No file for slot 3: a message, nothing loaded. Numbered slots do not ask for a valid VM.
	s_hk.state = VMState::Shutdown;
	Release("LoadStateFromSlot3");
	EXPECT_EQ(s_hk.calls, std::vector<std::string>{"queued"});
	HotkeyOSDMessage m = LastMessage();
	EXPECT_EQ(m.key, "LoadStateFromSlot");
	EXPECT_EQ(m.text, "No save state found in slot 3.");
	EXPECT_EQ(m.icon, U'\xF071');
	EXPECT_FLOAT_EQ(m.duration, 5.0f);

	s_hk.state = VMState::Running;
	s_hk.slots_with_states = {3, 10};
	s_hk.messages.clear();
	s_hk.calls.clear();
	Release("LoadStateFromSlot3");
	s_hk.load_fails = true;
	Release("LoadStateFromSlot10");
	EXPECT_EQ(s_hk.calls, (std::vector<std::string>{"queued", "load slot 3", "queued", "load slot 10",
							  "load error 10: bad archive"}));
	EXPECT_TRUE(s_hk.messages.empty());
}

TEST(VMHotkeysDefaults, OutputVolumeAndMuteFollowTheSettings)
{
	const KorvuConfig::SPU2Options saved = EmuConfig.SPU2;
	namespace CS = VMManager::CallSites;
	// Volume and mute act on the output stream of an open sound processor.
	EmuConfig.SPU2.Backend = AudioBackend::Null;
	ASSERT_TRUE(SPU2::CreateOutputStream());
	EmuConfig.SPU2.OutputMuted = true;
	EXPECT_TRUE(CS::IsOutputMuted());
	EXPECT_FALSE(CS::SetOutputMuted(false));
	EXPECT_TRUE(CS::IsOutputMuted());

	EmuConfig.SPU2.OutputMuted = false;
	EXPECT_TRUE(CS::SetOutputMuted(true));
	EXPECT_TRUE(CS::IsOutputMuted());
	EXPECT_TRUE(CS::SetOutputMuted(false));
	EXPECT_FALSE(CS::IsOutputMuted());

	const uint32_t before = CS::GetOutputVolume();
	CS::SetOutputVolume(135);
	EXPECT_EQ(CS::GetOutputVolume(), 135u);
	CS::SetOutputVolume(before);
	SPU2::DestroyOutputStream();
	EmuConfig.SPU2 = saved;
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
