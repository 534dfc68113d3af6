/*
 * Holds the VM manager's hotkeys: a table that ties each name to a handler, the handlers
 * themselves, and the lookups that other code uses to reach them. A handler gets the key's state
 * as a number, and nearly all act on 0, the release, so that one key stroke acts once. Handlers
 * first test whether there is a VM where they need one, then call the VM manager, sound or UI, and
 * some queue their work on the CPU thread. Two pieces of state outlive a single call: the turbo
 * hold, which ResetHotkeyState ends, and the pause cooldown, which it leaves alone.
 */
#include "core/VM/VMHotkeys.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/Timer.h"
#include "core/Achievements/Achievements.h"
#include "core/Config.h"
#include "core/Host.h"
#include "core/HostHooks.h"
#include "core/ImGui/FullscreenUI.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/SaveStateSelectorUI.h"
#include "core/Recording/InputRecording.h"
#include "core/Recording/InputRecordingControls.h"
#include "core/SIO/MemcardSlots.h"
#include "core/SPU2/Spu2.h"
#include "core/VM/SaveState.h"
#include "core/VM/VMManager.h"
#include "core/VM/VMManagerInternal.h"
#include "core/VMHooks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace
{
	// These code points lie in Unicode's private use area, so they show as icons only in a font
	// that supplies glyphs for them.
	constexpr char32_t ICON_WARNING = U'\xF071';
	constexpr char32_t ICON_CLOCK = U'\xF017';
	constexpr char32_t ICON_VOLUME_MUTE = U'\xF6A9';
	constexpr char32_t ICON_VOLUME_HIGH = U'\xF028';
	constexpr char32_t ICON_VOLUME_LOW = U'\xF027';
	constexpr char32_t ICON_VOLUME_OFF = U'\xF026';

	// Applies in hardcore mode only; see HotkeyCanPause.
	constexpr double PAUSE_COOLDOWN_SECONDS = 3.0;
	// In percent. It is both the upper clamp and the value at which the message says the maximum
	// is reached.
	constexpr uint32_t MAX_VOLUME = 200;

	// Hold turbo: whether a hold is in progress, and the limiter mode it replaced.
	bool s_hold_turbo_active = false;
	// Meaningful only while s_hold_turbo_active is true.
	LimiterModeType s_hold_turbo_previous_mode = LimiterModeType::Nominal;
	// When a pause was last allowed in hardcore mode; kept for the process.
	double s_last_pause_time = -PAUSE_COOLDOWN_SECONDS;
	// Lets the first pause through whatever the timer reads; s_last_pause_time counts only once
	// this is set.
	bool s_pause_allowed_before = false;

	// A VM in the middle of a reset counts as valid, so hotkeys still work then; in any state
	// other than these three they are ignored.
	bool HasValidVM()
	{
		const VMState state = VMManager::GetState();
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

	// Answers whether a pause may start now, and is not a pure test: in hardcore mode a yes also
	// starts a new cooldown. Callers therefore put it last in their conditions, after the checks
	// that could still reject the key, so that an ignored key does not use up the pause.
	bool HotkeyCanPause()
	{
		// A paused VM passes without touching the timestamp, so resuming is never held back by the
		// cooldown.
		if (!Achievements::IsHardcoreModeActive() || VMManager::GetState() == VMState::Paused)
			return true;

		const double now = Timer::ConvertValueToSeconds(Timer::GetCurrentValue());
		const double elapsed = now - s_last_pause_time;
		if (s_pause_allowed_before && elapsed < PAUSE_COOLDOWN_SECONDS)
		{
			// Rounds up so that the message never says 0 seconds. With a pause allowed at 10.0 and
			// another tried at 11.2, elapsed is 1.2, 1.8 seconds remain and the text says 2.
			const int32_t seconds_left = static_cast<int32_t>(std::ceil(PAUSE_COOLDOWN_SECONDS - elapsed));
			std::string message = Host::FormatPluralString(
				"Hotkeys", "You cannot pause until another %n second(s) have passed.", "", seconds_left);
			VMManager::Internal::AddKeyedOSDMessage("PauseCooldown", std::move(message), 2.5f, ICON_CLOCK);
			return false;
		}

		// Takes down a refusal message that may still be on screen from an earlier try.
		ImGuiManager::RemoveKeyedOSDMessage("PauseCooldown");
		s_last_pause_time = now;
		s_pause_allowed_before = true;
		return true;
	}

	// The mode of a toggle, or nominal when it is already in force.
	void ToggleLimiterMode(LimiterModeType mode)
	{
		VMManager::SetLimiterMode((VMManager::GetLimiterMode() != mode) ? mode : LimiterModeType::Nominal);
	}

	// Moves the nominal speed by delta, a fraction of full speed, with a lower limit but no upper
	// one. From 1.0, a delta of -0.1 gives 0.9 and the message says 90%; in hardcore mode the
	// floor keeps it at 1.0.
	void HotkeyAdjustTargetSpeed(double delta)
	{
		// In hardcore mode the floor also lifts a slower setting at once: 0.5 plus 0.1 gives 0.6,
		// which becomes 1.0.
		const double min_speed = Achievements::IsHardcoreModeActive() ? 1.0 : 0.1;
		EmuConfig.EmulationSpeed.NominalScalar =
			static_cast<float>(std::max(min_speed, static_cast<double>(EmuConfig.EmulationSpeed.NominalScalar) + delta));
		// The new scalar belongs to the nominal mode, so another mode is left for it. When the
		// mode is already nominal there is nothing to switch, and the target speed has to be
		// recomputed explicitly.
		if (VMManager::GetLimiterMode() != LimiterModeType::Nominal)
			VMManager::SetLimiterMode(LimiterModeType::Nominal);
		else
			VMManager::UpdateTargetSpeed();

		// The format text is translated and so known only at run time, hence fmt::runtime. A
		// translation must keep a placeholder that fits the argument, since fmt throws on a
		// malformed format. Rounding hides the small float error that repeated steps of 0.1 build
		// up.
		VMManager::Internal::AddKeyedOSDMessage("SpeedChanged",
			fmt::format(fmt::runtime(TranslateHotkeys("Target speed set to {:.0f}%.")),
				std::round(EmuConfig.EmulationSpeed.NominalScalar * 100.0f)),
			2.5f, ICON_CLOCK);
	}

	// 100 and above gets the high icon, 1 to 99 the low one and 0 the off one.
	char32_t VolumeIcon(uint32_t volume)
	{
		return (volume >= 100) ? ICON_VOLUME_HIGH : (volume > 0) ? ICON_VOLUME_LOW : ICON_VOLUME_OFF;
	}

	void ShowVolumeMessage(std::string message, char32_t icon)
	{
		VMManager::Internal::AddKeyedOSDMessage("VolumeChanged", std::move(message), 2.0f, icon);
	}

	// Muted in the settings or at run time.
	bool IsOutputMuted()
	{
		return EmuConfig.SPU2.OutputMuted || SPU2::IsOutputMuted();
	}

	void HotkeyToggleMute()
	{
		// Unmuting is refused while the output is muted in the settings.
		if (!SPU2::SetOutputMuted(!IsOutputMuted()))
		{
			ShowVolumeMessage(TranslateVolume("Volume: Muted in Settings"), ICON_VOLUME_MUTE);
			return;
		}
		// Reads the state again instead of assuming the toggle's outcome, so the message matches
		// what is really in force.
		if (IsOutputMuted())
		{
			ShowVolumeMessage(TranslateVolume("Volume: Muted"), ICON_VOLUME_MUTE);
			return;
		}
		const uint32_t volume = SPU2::GetOutputVolume();
		ShowVolumeMessage(fmt::format(fmt::runtime(TranslateVolume("Volume: Unmuted to {}%")), volume), VolumeIcon(volume));
	}

	// Changes the volume by step percent. It unmutes first, so a volume key also ends a run-time
	// mute; if the settings hold the mute, the volume stays as it is and the message says why.
	void HotkeyAdjustVolume(int32_t step)
	{
		if (!SPU2::SetOutputMuted(false))
		{
			ShowVolumeMessage(TranslateVolume("Volume: Muted in Settings"), ICON_VOLUME_MUTE);
			return;
		}

		// The sum is done in signed numbers because it can go below zero: 3 with a step of -5
		// gives -2, which clamps to 0, where unsigned arithmetic would wrap to a huge value and
		// clamp to 200.
		const int32_t current = static_cast<int32_t>(SPU2::GetOutputVolume());
		const uint32_t volume = static_cast<uint32_t>(std::clamp(current + step, 0, static_cast<int32_t>(MAX_VOLUME)));
		// At a limit the key changes nothing, so the sound side is not called, but the message
		// below still appears.
		if (volume != static_cast<uint32_t>(current))
			SPU2::SetOutputVolume(volume);

		// At either end the text says the limit is reached: 198 with a step of 5 gives 203,
		// clamped to 200, and shows the maximum.
		if (volume == 0 || volume == MAX_VOLUME)
		{
			ShowVolumeMessage(fmt::format(fmt::runtime(TranslateVolume("Volume: {} {}% Reached")),
								  (step < 0) ? TranslateVolume("Minimum") : TranslateVolume("Maximum"), volume),
				(step < 0) ? ICON_VOLUME_OFF : ICON_VOLUME_HIGH);
		}
		else
		{
			// The direction word is translated separately and put into a translated sentence, so
			// both placeholders must survive translation in this order. The icon changes at 100,
			// as in VolumeIcon.
			ShowVolumeMessage(fmt::format(fmt::runtime(TranslateVolume("Volume: {} to {}%")),
								  (step < 0) ? TranslateVolume("Decreased") : TranslateVolume("Increased"), volume),
				(volume < 100) ? ICON_VOLUME_LOW : ICON_VOLUME_HIGH);
		}
	}

	// --- Handlers ---------------------------------------------------------------------------------

	void ToggleFullscreen(int32_t pressed)
	{
		// Needs no VM, since it concerns only the window.
		if (pressed == 0)
			Host::SetFullscreen(!Host::IsFullscreen());
	}

	void OpenPauseMenu(int32_t pressed)
	{
		if (pressed == 0 && HasValidVM() && HotkeyCanPause())
			FullscreenUI::OpenPauseMenu();
	}

	void OpenAchievementsList(int32_t pressed)
	{
		// Does not ask for a valid VM, unlike the pause menu, but shares its cooldown: in hardcore
		// mode, opening this list delays the next pause as well.
		if (pressed == 0 && HotkeyCanPause())
			FullscreenUI::OpenAchievementsWindow();
	}

	void OpenLeaderboardsList(int32_t pressed)
	{
		if (pressed == 0 && HotkeyCanPause())
			FullscreenUI::OpenLeaderboardsWindow();
	}

	void TogglePause(int32_t pressed)
	{
		// The order of the tests matters: HotkeyCanPause runs only for a release with a valid VM,
		// so other events do not start a cooldown.
		if (pressed == 0 && HasValidVM() && HotkeyCanPause())
			VMManager::SetPaused(VMManager::GetState() != VMState::Paused);
	}

	void FrameAdvance(int32_t pressed)
	{
		if (pressed == 0 && HasValidVM())
			VMManager::FrameAdvance(1);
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

	// The one handler that acts on the press as well as the release. From nominal, the press saves
	// nominal and switches to turbo, and the release puts nominal back. If turbo was already on,
	// the toggle drops to nominal during the hold and the release returns to turbo.
	void HoldTurbo(int32_t pressed)
	{
		// Negative values are neither press nor release here and leave a hold as it is. Without a
		// valid VM the release is ignored too, so a hold can stay marked as active until
		// ResetHotkeyState clears it.
		if (!HasValidVM() || pressed < 0)
			return;

		if (pressed > 0 && !s_hold_turbo_active)
		{
			// Must be read before the toggle below, which overwrites the mode.
			s_hold_turbo_previous_mode = VMManager::GetLimiterMode();
			s_hold_turbo_active = true;
			ToggleLimiterMode(LimiterModeType::Turbo);
		}
		else if (s_hold_turbo_active)
		{
			// A second press during the hold, or the release, ends it.
			VMManager::SetLimiterMode(s_hold_turbo_previous_mode);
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
			Host::RequestVMShutdown(true, true, EmuConfig.SaveStateOnShutdown);
	}

	void ResetVM(int32_t pressed)
	{
		if (pressed == 0 && HasValidVM())
			VMManager::RequestReset();
	}

	void ReloadPatches(int32_t pressed)
	{
		if (pressed != 0 || !HasValidVM())
			return;
		// The work is queued for the CPU thread, and the VM may be gone by the time it runs, so
		// the lambda checks again before it reloads.
		Host::RunOnCPUThread([]() {
			VMManager::Internal::AddKeyedOSDMessage("ReloadPatchHotkey", TranslateHotkeys("Reloading Patches..."), 2.0f, 0);
			if (HasValidVM())
				VMManager::ReloadPatches(true, false, true, true);
		});
	}

	void SwapMemCards(int32_t pressed)
	{
		// The settings are applied from the callback given to the swap, not straight after the
		// call.
		if (pressed == 0 && HasValidVM())
			Host::RunOnCPUThread([]() { FileMcd_SwapSlots([]() { VMManager::ApplySettings(); }); });
	}

	void InputRecToggleMode(int32_t pressed)
	{
		if (pressed == 0 && HasValidVM())
			InputRecording::getControls().toggleRecordMode();
	}

	void PreviousSaveStateSlot(int32_t pressed)
	{
		if (pressed == 0 && HasValidVM())
			SaveStateSelectorUI::SelectPreviousSlot(EmuConfig.UseSavestateSelector);
	}

	void NextSaveStateSlot(int32_t pressed)
	{
		if (pressed == 0 && HasValidVM())
			SaveStateSelectorUI::SelectNextSlot(EmuConfig.UseSavestateSelector);
	}

	void SaveStateToSlot(int32_t pressed)
	{
		if (pressed == 0 && HasValidVM())
			SaveStateSelectorUI::SaveCurrentSlot();
	}

	void LoadStateFromSlot(int32_t pressed)
	{
		if (pressed == 0 && HasValidVM())
			SaveStateSelectorUI::LoadCurrentSlot();
	}

	void LoadBackupStateFromSlot(int32_t pressed)
	{
		if (pressed == 0 && HasValidVM())
			SaveStateSelectorUI::LoadCurrentBackupSlot();
	}

	void SaveStateAndSelectNextSlot(int32_t pressed)
	{
		if (pressed != 0 || !HasValidVM())
			return;
		// Saving comes first, so the state goes to the slot selected when the key was released.
		// SelectNextSlot gets a fixed false here, where the plain next-slot hotkey passes the
		// UseSavestateSelector setting.
		SaveStateSelectorUI::SaveCurrentSlot();
		SaveStateSelectorUI::SelectNextSlot(false);
	}

	void SelectNextSlotAndSaveState(int32_t pressed)
	{
		if (pressed != 0 || !HasValidVM())
			return;
		// The reverse order of the handler above: the selection moves first, and the state goes
		// into the new slot.
		SaveStateSelectorUI::SelectNextSlot(false);
		SaveStateSelectorUI::SaveCurrentSlot();
	}

	// A handler receives only the key state, so the slot number is built into the function itself,
	// one instance per slot. Being a compile-time constant, it is usable in the lambda without a
	// capture.
	template <int32_t Slot>
	void SaveToNumberedSlot(int32_t pressed)
	{
		if (pressed != 0)
			return;
		// Written on a worker thread; a failure is reported from there.
		VMManager::SaveStateToSlot(Slot, true, [](const std::string& message) {
			// The on-screen message is the fallback for when the full-screen UI does not take the
			// report.
			if (!FullscreenUI::ReportStateSaveError(message, Slot))
				SaveState_ReportSaveErrorOSD(message, Slot);
		});
	}

	template <int32_t Slot>
	void LoadFromNumberedSlot(int32_t pressed)
	{
		if (pressed != 0)
			return;
		// The lookup and the load both run on the CPU thread, so the disc serial and CRC are those
		// of the moment of loading, not of the key release.
		Host::RunOnCPUThread([]() {
			// An empty slot gets its own short message and ends here, so it is not logged as a
			// failed load.
			if (!VMManager::HasSaveStateInSlot(VMManager::GetDiscSerial().c_str(), VMManager::GetDiscCRC(), Slot))
			{
				VMManager::Internal::AddKeyedOSDMessage("LoadStateFromSlot",
					fmt::format(fmt::runtime(Host::TranslateToString("VMManager", "No save state found in slot {}.")), Slot),
					5.0f, ICON_WARNING);
				return;
			}
			Error error;
			if (VMManager::LoadStateFromSlot(Slot, false, &error))
				return;
			const std::string message = error.GetDescription();
			Console::Error("Failed to load state from slot %d: %s", Slot, message.c_str());
			if (!FullscreenUI::ReportStateLoadError(message, Slot, false))
				SaveState_ReportLoadErrorOSD(message, Slot, false);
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

	// The runner has no mouse lock to set.
	void ToggleMouseLock(int32_t)
	{
	}
} // namespace

// Makes two table rows from one number: 3 gives the names SaveStateToSlot3 and LoadStateFromSlot3
// with the handlers for slot 3. The argument must be a plain literal, because #n pastes its text
// into the strings.
#define NUMBERED_SLOT_HOTKEYS(n) \
	{"SaveStateToSlot" #n, "Save States", "Save State To Slot " #n, SaveToNumberedSlot<n>}, \
	{"LoadStateFromSlot" #n, "Save States", "Load State From Slot " #n, LoadFromNumberedSlot<n>}

// Each row gives the name that Find matches, the category, the display text and the handler. The
// last row's null name ends every walk over the table, so new rows go above it.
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

// The extra one is the terminating row. Adding or removing a hotkey without changing COUNT to
// match stops the build here.
static_assert(std::size(g_vm_manager_hotkeys) == VMHotkeys::COUNT + 1);

// Forgets a hold without restoring the saved mode, so that a later release does not bring back a
// limiter mode from before the reset. The pause cooldown is left running.
void VMHotkeys::ResetHotkeyState()
{
	s_hold_turbo_active = false;
}

// Searches this file's table only, not g_gs_hotkeys, by exact, case-sensitive name, and gives
// nullptr when there is no match. The name must not be null, as strcmp reads it. The result points
// into the static table and must not be freed.
const HotkeyInfo* VMHotkeys::Find(const char* name)
{
	for (const HotkeyInfo* h = g_vm_manager_hotkeys; h->name; h++)
	{
		if (std::strcmp(h->name, name) == 0)
			return h;
	}
	return nullptr;
}

// Lists the VM manager's hotkeys first, then those in g_gs_hotkeys, each in table order. The
// pointers refer to the tables themselves, so the list owns nothing.
std::vector<const HotkeyInfo*> VMHotkeys::GetHotkeyList()
{
	std::vector<const HotkeyInfo*> list;
	for (const HotkeyInfo* table : {g_vm_manager_hotkeys, g_gs_hotkeys})
	{
		// Stops at the null name, so both tables must end with such a row; no length is passed
		// along.
		for (const HotkeyInfo* h = table; h->name; h++)
			list.push_back(h);
	}
	return list;
}
