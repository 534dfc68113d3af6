#include "core/VM/VMHotkeys.h"

#include "common/Error.h"
#include "common/Timer.h"
#include "core/Achievements/Achievements.h"
#include "core/Config.h"
#include "core/Host.h"
#include "core/HostHooks.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/VM/VMManagerInternal.h"
#include "core/VMHooks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
	constexpr char32_t ICON_WARNING = U'\xF071';
	constexpr char32_t ICON_CLOCK = U'\xF017';
	constexpr char32_t ICON_VOLUME_MUTE = U'\xF6A9';
	constexpr char32_t ICON_VOLUME_HIGH = U'\xF028';
	constexpr char32_t ICON_VOLUME_LOW = U'\xF027';
	constexpr char32_t ICON_VOLUME_OFF = U'\xF026';

	constexpr double PAUSE_COOLDOWN_SECONDS = 3.0;
	constexpr uint32_t MAX_VOLUME = 200;

	VMHotkeys::Services s_services = VMHotkeys::GetDefaultServices();

	// Hold turbo: whether a hold is in progress, and the limiter mode it replaced.
	bool s_hold_turbo_active = false;
	LimiterModeType s_hold_turbo_previous_mode = LimiterModeType::Nominal;
	// When a pause was last allowed in hardcore mode; kept for the process.
	double s_last_pause_time = -PAUSE_COOLDOWN_SECONDS;
	bool s_pause_allowed_before = false;

	const VMHotkeys::Services& S()
	{
		return s_services;
	}

	bool HasValidVM()
	{
		const VMState state = S().get_state();
		return state == VMState::Running || state == VMState::Paused || state == VMState::Resetting;
	}

	std::string TranslateHotkeys(const char* text)
	{
		return Host::TranslateToString("Hotkeys", text);
	}

	std::string TranslateVolume(const char* text)
	{
		return Host::TranslateToString("Hotkeys_Volume", text);
	}

	bool HotkeyCanPause()
	{
		if (!S().is_hardcore_mode_active() || S().get_state() == VMState::Paused)
			return true;

		const double now = S().get_time_seconds();
		const double elapsed = now - s_last_pause_time;
		if (s_pause_allowed_before && elapsed < PAUSE_COOLDOWN_SECONDS)
		{
			const int32_t seconds_left = static_cast<int32_t>(std::ceil(PAUSE_COOLDOWN_SECONDS - elapsed));
			std::string message = Host::FormatPluralString(
				"Hotkeys", "You cannot pause until another %n second(s) have passed.", "", seconds_left);
			S().add_osd_message("PauseCooldown", std::move(message), 2.5f, ICON_CLOCK);
			return false;
		}

		S().remove_osd_message("PauseCooldown");
		s_last_pause_time = now;
		s_pause_allowed_before = true;
		return true;
	}

	// The mode of a toggle, or nominal when it is already in force.
	void ToggleLimiterMode(LimiterModeType mode)
	{
		S().set_limiter_mode((S().get_limiter_mode() != mode) ? mode : LimiterModeType::Nominal);
	}

	void HotkeyAdjustTargetSpeed(double delta)
	{
		const double min_speed = S().is_hardcore_mode_active() ? 1.0 : 0.1;
		EmuConfig.EmulationSpeed.NominalScalar =
			static_cast<float>(std::max(min_speed, static_cast<double>(EmuConfig.EmulationSpeed.NominalScalar) + delta));
		if (S().get_limiter_mode() != LimiterModeType::Nominal)
			S().set_limiter_mode(LimiterModeType::Nominal);
		else
			S().update_target_speed();

		S().add_osd_message("SpeedChanged",
			fmt::format(fmt::runtime(TranslateHotkeys("Target speed set to {:.0f}%.")),
				std::round(EmuConfig.EmulationSpeed.NominalScalar * 100.0f)),
			2.5f, ICON_CLOCK);
	}

	char32_t VolumeIcon(uint32_t volume)
	{
		return (volume >= 100) ? ICON_VOLUME_HIGH : (volume > 0) ? ICON_VOLUME_LOW : ICON_VOLUME_OFF;
	}

	void ShowVolumeMessage(std::string message, char32_t icon)
	{
		S().add_osd_message("VolumeChanged", std::move(message), 2.0f, icon);
	}

	void HotkeyToggleMute()
	{
		if (!S().set_output_muted(!S().is_output_muted()))
		{
			ShowVolumeMessage(TranslateVolume("Volume: Muted in Settings"), ICON_VOLUME_MUTE);
			return;
		}
		if (S().is_output_muted())
		{
			ShowVolumeMessage(TranslateVolume("Volume: Muted"), ICON_VOLUME_MUTE);
			return;
		}
		const uint32_t volume = S().get_output_volume();
		ShowVolumeMessage(fmt::format(fmt::runtime(TranslateVolume("Volume: Unmuted to {}%")), volume), VolumeIcon(volume));
	}

	void HotkeyAdjustVolume(int32_t step)
	{
		if (!S().set_output_muted(false))
		{
			ShowVolumeMessage(TranslateVolume("Volume: Muted in Settings"), ICON_VOLUME_MUTE);
			return;
		}

		const int32_t current = static_cast<int32_t>(S().get_output_volume());
		const uint32_t volume = static_cast<uint32_t>(std::clamp(current + step, 0, static_cast<int32_t>(MAX_VOLUME)));
		if (volume != static_cast<uint32_t>(current))
			S().set_output_volume(volume);

		if (volume == 0 || volume == MAX_VOLUME)
		{
			ShowVolumeMessage(fmt::format(fmt::runtime(TranslateVolume("Volume: {} {}% Reached")),
								  (step < 0) ? TranslateVolume("Minimum") : TranslateVolume("Maximum"), volume),
				(step < 0) ? ICON_VOLUME_OFF : ICON_VOLUME_HIGH);
		}
		else
		{
			ShowVolumeMessage(fmt::format(fmt::runtime(TranslateVolume("Volume: {} to {}%")),
								  (step < 0) ? TranslateVolume("Decreased") : TranslateVolume("Increased"), volume),
				(volume < 100) ? ICON_VOLUME_LOW : ICON_VOLUME_HIGH);
		}
	}

	// --- Handlers ---------------------------------------------------------------------------------

	void ToggleFullscreen(int32_t pressed)
	{
		if (pressed == 0)
			S().set_fullscreen(!S().is_fullscreen());
	}

	void OpenPauseMenu(int32_t pressed)
	{
		if (pressed == 0 && HasValidVM() && HotkeyCanPause())
			S().open_pause_menu();
	}

	void OpenAchievementsList(int32_t pressed)
	{
		if (pressed == 0 && HotkeyCanPause())
			S().open_achievements_window();
	}

	void OpenLeaderboardsList(int32_t pressed)
	{
		if (pressed == 0 && HotkeyCanPause())
			S().open_leaderboards_window();
	}

	void TogglePause(int32_t pressed)
	{
		if (pressed == 0 && HasValidVM() && HotkeyCanPause())
			S().set_paused(S().get_state() != VMState::Paused);
	}

	void FrameAdvance(int32_t pressed)
	{
		if (pressed == 0 && HasValidVM())
			S().frame_advance(1);
	}

	void ToggleFrameLimit(int32_t pressed)
	{
		if (pressed == 0 && HasValidVM())
			ToggleLimiterMode(LimiterModeType::Unlimited);
	}

	void ToggleTurbo(int32_t pressed)
	{
		if (pressed == 0 && HasValidVM())
			ToggleLimiterMode(LimiterModeType::Turbo);
	}

	void HoldTurbo(int32_t pressed)
	{
		if (!HasValidVM() || pressed < 0)
			return;

		if (pressed > 0 && !s_hold_turbo_active)
		{
			s_hold_turbo_previous_mode = S().get_limiter_mode();
			s_hold_turbo_active = true;
			ToggleLimiterMode(LimiterModeType::Turbo);
		}
		else if (s_hold_turbo_active)
		{
			// A second press during the hold, or the release, ends it.
			S().set_limiter_mode(s_hold_turbo_previous_mode);
			s_hold_turbo_active = false;
		}
	}

	void ToggleSlowMotion(int32_t pressed)
	{
		if (pressed == 0 && HasValidVM())
			ToggleLimiterMode(LimiterModeType::Slomo);
	}

	void IncreaseSpeed(int32_t pressed)
	{
		if (pressed == 0 && HasValidVM())
			HotkeyAdjustTargetSpeed(0.1);
	}

	void DecreaseSpeed(int32_t pressed)
	{
		if (pressed == 0 && HasValidVM())
			HotkeyAdjustTargetSpeed(-0.1);
	}

	void ShutdownVM(int32_t pressed)
	{
		if (pressed == 0 && HasValidVM())
			S().request_shutdown(true, true, EmuConfig.SaveStateOnShutdown);
	}

	void ResetVM(int32_t pressed)
	{
		if (pressed == 0 && HasValidVM())
			S().request_reset();
	}

	void ReloadPatches(int32_t pressed)
	{
		if (pressed != 0 || !HasValidVM())
			return;
		S().run_on_cpu_thread([]() {
			S().add_osd_message("ReloadPatchHotkey", TranslateHotkeys("Reloading Patches..."), 2.0f, 0);
			if (HasValidVM())
				S().reload_patches();
		});
	}

	void SwapMemCards(int32_t pressed)
	{
		if (pressed == 0 && HasValidVM())
			S().run_on_cpu_thread([]() { S().swap_memory_cards(); });
	}

	void InputRecToggleMode(int32_t pressed)
	{
		if (pressed == 0 && HasValidVM())
			S().toggle_input_recording_mode();
	}

	void PreviousSaveStateSlot(int32_t pressed)
	{
		if (pressed == 0 && HasValidVM())
			S().select_previous_slot(EmuConfig.UseSavestateSelector);
	}

	void NextSaveStateSlot(int32_t pressed)
	{
		if (pressed == 0 && HasValidVM())
			S().select_next_slot(EmuConfig.UseSavestateSelector);
	}

	void SaveStateToSlot(int32_t pressed)
	{
		if (pressed == 0 && HasValidVM())
			S().save_current_slot();
	}

	void LoadStateFromSlot(int32_t pressed)
	{
		if (pressed == 0 && HasValidVM())
			S().load_current_slot();
	}

	void LoadBackupStateFromSlot(int32_t pressed)
	{
		if (pressed == 0 && HasValidVM())
			S().load_current_backup_slot();
	}

	void SaveStateAndSelectNextSlot(int32_t pressed)
	{
		if (pressed != 0 || !HasValidVM())
			return;
		S().save_current_slot();
		S().select_next_slot(false);
	}

	void SelectNextSlotAndSaveState(int32_t pressed)
	{
		if (pressed != 0 || !HasValidVM())
			return;
		S().select_next_slot(false);
		S().save_current_slot();
	}

	template <int32_t Slot>
	void SaveToNumberedSlot(int32_t pressed)
	{
		if (pressed == 0)
			S().save_state_to_slot(Slot);
	}

	template <int32_t Slot>
	void LoadFromNumberedSlot(int32_t pressed)
	{
		if (pressed != 0)
			return;
		S().run_on_cpu_thread([]() {
			if (!S().has_save_state_in_slot(Slot))
			{
				S().add_osd_message("LoadStateFromSlot",
					fmt::format(fmt::runtime(Host::TranslateToString("VMManager", "No save state found in slot {}.")), Slot),
					5.0f, ICON_WARNING);
				return;
			}
			std::string error;
			if (!S().load_state_from_slot(Slot, &error))
				S().report_load_error(error, Slot);
		});
	}

	void Mute(int32_t pressed)
	{
		if (pressed == 0 && HasValidVM())
			HotkeyToggleMute();
	}

	void IncreaseVolume(int32_t pressed)
	{
		if (pressed == 0 && HasValidVM())
			HotkeyAdjustVolume(5);
	}

	void DecreaseVolume(int32_t pressed)
	{
		if (pressed == 0 && HasValidVM())
			HotkeyAdjustVolume(-5);
	}

	void ToggleMouseLock(int32_t pressed)
	{
		if (pressed == 0)
			S().set_mouse_lock(!Host::GetBoolSettingValue("DovOvad", "EnableMouseLock", false));
	}
} // namespace

#define NUMBERED_SLOT_HOTKEYS(n) \
	{"SaveStateToSlot" #n, "Save States", "Save State To Slot " #n, SaveToNumberedSlot<n>}, \
	{"LoadStateFromSlot" #n, "Save States", "Load State From Slot " #n, LoadFromNumberedSlot<n>}

const HotkeyInfo g_vm_manager_hotkeys[] = {
	{"ToggleFullscreen", "Navigation", "Toggle Fullscreen", ToggleFullscreen},
	{"OpenPauseMenu", "Navigation", "Open Pause Menu", OpenPauseMenu},
	{"OpenAchievementsList", "Navigation", "Open Achievements List", OpenAchievementsList},
	{"OpenLeaderboardsList", "Navigation", "Open Leaderboards List", OpenLeaderboardsList},
	{"TogglePause", "Speed", "Toggle Pause", TogglePause},
	{"FrameAdvance", "Speed", "Frame Advance", FrameAdvance},
	{"ToggleFrameLimit", "Speed", "Toggle Frame Limit", ToggleFrameLimit},
	{"ToggleTurbo", "Speed", "Toggle Turbo / Fast Forward", ToggleTurbo},
	{"HoldTurbo", "Speed", "Turbo / Fast Forward (Hold)", HoldTurbo},
	{"ToggleSlowMotion", "Speed", "Toggle Slow Motion", ToggleSlowMotion},
	{"IncreaseSpeed", "Speed", "Increase Target Speed", IncreaseSpeed},
	{"DecreaseSpeed", "Speed", "Decrease Target Speed", DecreaseSpeed},
	{"ShutdownVM", "System", "Shut Down Virtual Machine", ShutdownVM},
	{"ResetVM", "System", "Reset Virtual Machine", ResetVM},
	{"ReloadPatches", "System", "Reload Patches", ReloadPatches},
	{"SwapMemCards", "System", "Swap Memory Cards", SwapMemCards},
	{"InputRecToggleMode", "System", "Toggle Input Recording Mode", InputRecToggleMode},
	{"PreviousSaveStateSlot", "Save States", "Select Previous Save Slot", PreviousSaveStateSlot},
	{"NextSaveStateSlot", "Save States", "Select Next Save Slot", NextSaveStateSlot},
	{"SaveStateToSlot", "Save States", "Save State To Selected Slot", SaveStateToSlot},
	{"LoadStateFromSlot", "Save States", "Load State From Selected Slot", LoadStateFromSlot},
	{"LoadBackupStateFromSlot", "Save States", "Load Backup State From Selected Slot", LoadBackupStateFromSlot},
	{"SaveStateAndSelectNextSlot", "Save States", "Save State and Select Next Slot", SaveStateAndSelectNextSlot},
	{"SelectNextSlotAndSaveState", "Save States", "Select Next Slot and Save State", SelectNextSlotAndSaveState},
	NUMBERED_SLOT_HOTKEYS(1),
	NUMBERED_SLOT_HOTKEYS(2),
	NUMBERED_SLOT_HOTKEYS(3),
	NUMBERED_SLOT_HOTKEYS(4),
	NUMBERED_SLOT_HOTKEYS(5),
	NUMBERED_SLOT_HOTKEYS(6),
	NUMBERED_SLOT_HOTKEYS(7),
	NUMBERED_SLOT_HOTKEYS(8),
	NUMBERED_SLOT_HOTKEYS(9),
	NUMBERED_SLOT_HOTKEYS(10),
	{"Mute", "Audio", "Toggle Mute", Mute},
	{"IncreaseVolume", "Audio", "Increase Volume", IncreaseVolume},
	{"DecreaseVolume", "Audio", "Decrease Volume", DecreaseVolume},
	{"ToggleMouseLock", "System", "Toggle Mouse Lock", ToggleMouseLock},
	{nullptr, nullptr, nullptr, nullptr},
};

#undef NUMBERED_SLOT_HOTKEYS

static_assert(std::size(g_vm_manager_hotkeys) == VMHotkeys::COUNT + 1);

VMHotkeys::Services VMHotkeys::GetDefaultServices()
{
	namespace CS = VMManager::CallSites;
	Services s;
	s.get_state = &VMManager::GetState;
	s.set_paused = &VMManager::SetPaused;
	s.frame_advance = &VMManager::FrameAdvance;
	s.get_limiter_mode = &VMManager::GetLimiterMode;
	s.set_limiter_mode = &VMManager::SetLimiterMode;
	s.update_target_speed = &VMManager::UpdateTargetSpeed;
	s.is_hardcore_mode_active = &Achievements::IsHardcoreModeActive;
	s.get_time_seconds = []() { return Timer::ConvertValueToSeconds(Timer::GetCurrentValue()); };
	s.add_osd_message = &VMManager::Internal::AddKeyedOSDMessage;
	s.remove_osd_message = &ImGuiManager::RemoveKeyedOSDMessage;
	s.run_on_cpu_thread = [](std::function<void()> function) { Host::RunOnCPUThread(std::move(function)); };
	s.is_fullscreen = []() { return false; };
	s.set_fullscreen = [](bool) {};
	s.set_mouse_lock = [](bool) {};
	s.open_pause_menu = &CS::OpenPauseMenu;
	s.open_achievements_window = &CS::OpenAchievementsWindow;
	s.open_leaderboards_window = &CS::OpenLeaderboardsWindow;
	s.request_shutdown = &Host::RequestVMShutdown;
	s.request_reset = &VMManager::RequestReset;
	s.reload_patches = []() { VMManager::ReloadPatches(true, false, true, true); };
	s.swap_memory_cards = &CS::SwapMemoryCards;
	s.toggle_input_recording_mode = &CS::ToggleInputRecordingMode;
	s.select_previous_slot = &CS::SelectPreviousSaveStateSlot;
	s.select_next_slot = &CS::SelectNextSaveStateSlot;
	s.save_current_slot = &CS::SaveCurrentSaveStateSlot;
	s.load_current_slot = []() { CS::LoadCurrentSaveStateSlot(false); };
	s.load_current_backup_slot = []() { CS::LoadCurrentSaveStateSlot(true); };
	s.save_state_to_slot = [](int32_t slot) { CS::SaveStateToSlot(slot); };
	s.has_save_state_in_slot = [](int32_t slot) {
		return VMManager::HasSaveStateInSlot(VMManager::GetDiscSerial().c_str(), VMManager::GetDiscCRC(), slot);
	};
	s.load_state_from_slot = [](int32_t slot, std::string* error) {
		Error e;
		if (VMManager::LoadStateFromSlot(slot, false, &e))
			return true;
		*error = e.GetDescription();
		return false;
	};
	s.report_load_error = [](const std::string& message, int32_t slot) { CS::ReportStateLoadError(message, slot, false); };
	s.get_output_volume = &CS::GetOutputVolume;
	s.set_output_volume = &CS::SetOutputVolume;
	s.set_output_muted = &CS::SetOutputMuted;
	s.is_output_muted = &CS::IsOutputMuted;
	return s;
}

void VMHotkeys::SetServices(const Services* services)
{
	s_services = services ? *services : GetDefaultServices();
}

void VMHotkeys::ResetHotkeyState()
{
	s_hold_turbo_active = false;
}

const HotkeyInfo* VMHotkeys::Find(const char* name)
{
	for (const HotkeyInfo* h = g_vm_manager_hotkeys; h->name; h++)
	{
		if (std::strcmp(h->name, name) == 0)
			return h;
	}
	return nullptr;
}

std::vector<const HotkeyInfo*> VMHotkeys::GetHotkeyList()
{
	std::vector<const HotkeyInfo*> list;
	for (const HotkeyInfo* table : {g_vm_manager_hotkeys, g_gs_hotkeys})
	{
		for (const HotkeyInfo* h = table; h->name; h++)
			list.push_back(h);
	}
	return list;
}

const HotkeyInfo* VMHotkeys::FindAny(const char* name)
{
	const HotkeyInfo* h = Find(name);
	return h ? h : GSHotkeys::Find(name);
}
