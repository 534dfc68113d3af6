// Hardcore mode: the flag's transitions and the messages that announce them. The flag goes on only
// when a VM boots or resets with "ChallengeMode" wanted and a login known; it goes off whenever the
// module finds no reason for it or the user gives it up. IsHardcoreModeActive reads it without the
// lock; it is written here under the achievements lock.

#include "core/Achievements/AchievementsInternal.h"
#include "core/Achievements/RAIntegration.h"

#include "core/GS/MTGS.h"
#include "core/Host.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/VMHooks.h"

#include <fmt/format.h>

namespace
{
	// U+23B5, the glyph of the hardcore messages.
	constexpr const char* HARDCORE_MESSAGE_GLYPH = "\xe2\x8e\xb5";

	// Whether the module runs at all: a client exists or the external library took its place.
	bool IsHardcoreModuleActive()
	{
		const Achievements::ModuleState& s = Achievements::State();
		return s.client != nullptr || s.using_ra_integration;
	}
} // namespace

bool Achievements::ResetHardcoreMode(bool booting)
{
	if (!IsHardcoreModuleActive())
		return false;

	auto lock = GetLock();
	ModuleState& s = State();
	if (s.using_ra_integration)
	{
		const bool active = RAIntegration::IsHardcoreActive() != 0;
		if (s.hardcore_mode == active)
			return false;
		s.hardcore_mode = active;
		return true;
	}
	if (!s.client)
		return false;

	// Without a login (known or on its way) hardcore mode is never applied.
	const bool game_load_pending = s.load_game_request != 0 || s.client->IsGameLoadPending();
	const bool login_known = s.client->GetUserInfo() != nullptr || s.login_request != 0 || s.client->IsLoginPending();
	const bool wanted = EmuConfig.Achievements.ChallengeMode && (login_known || game_load_pending);
	if (s.hardcore_mode == wanted)
		return false;

	// A reset does not switch it on while a game without achievements or leaderboards runs; a boot
	// identifies the game again, so it may.
	if (!booting && wanted && !game_load_pending && !s.has_achievements && !s.has_leaderboards)
		return false;

	SetHardcoreMode(wanted, false);
	return true;
}

void Achievements::DisableHardcoreMode()
{
	if (!IsHardcoreModuleActive())
		return;

	// The VM calls this without the lock (a GS dump boots); the flag is only ever written under it.
	auto lock = GetLock();
	ModuleState& s = State();
	if (s.using_ra_integration)
	{
		if (RAIntegration::IsHardcoreActive() != 0)
			RAIntegration::DisableHardcore(0);
		if (s.hardcore_mode && RAIntegration::IsHardcoreActive() == 0)
			s.hardcore_mode = false;
		return;
	}

	if (s.hardcore_mode)
		SetHardcoreMode(false, true);
}

void Achievements::SetHardcoreMode(bool enabled, bool force_message)
{
	ModuleState& s = State();
	if (s.hardcore_mode == enabled)
		return;

	s.hardcore_mode = enabled;

	if (VMHooks::HasValidVM() && (force_message || s.game_id != 0))
	{
		QueueGSTask([enabled]() {
			if (!ImGuiManager::InitializeFullscreenUI())
				return;
			ImGuiManager::AddIconOSDMessage("hardcore_status", HARDCORE_MESSAGE_GLYPH,
				enabled ? Host::TranslateToString("Achievements", "Hardcore mode is now enabled.") :
						  Host::TranslateToString("Achievements", "Hardcore mode is now disabled."),
				5.0f);
		});
	}

	if (s.client)
		s.client->SetHardcoreEnabled(enabled);

	// The summary's title says whether the points count for hardcore.
	if (s.game_id != 0)
	{
		UpdateGameSummary();
		DisplayAchievementSummary();
	}

	// The list windows show the other mode's unlocks: close them.
	if (MTGS::IsOpen())
		QueueGSTask(&Achievements::ClearUIState);
}

void Achievements::DisplayHardcoreDeferredMessage()
{
	if (!VMHooks::HasValidVM() || !EmuConfig.Achievements.ChallengeMode || State().hardcore_mode)
		return;
	if (!ImGuiManager::InitializeFullscreenUI())
		return;
	ImGuiManager::AddIconOSDMessage("hardcore_on_reset", HARDCORE_MESSAGE_GLYPH,
		Host::TranslateToString("Achievements", "Hardcore mode will be enabled on system reset."), 10.0f);
}

std::string Achievements::GetHardcoreModeConfirmTitle()
{
	return Host::TranslateToString("Achievements", "Confirm Hardcore Mode");
}

std::string Achievements::GetHardcoreModeConfirmMessage(std::string_view action)
{
	return fmt::format(fmt::runtime(Host::TranslateToStringView("Achievements",
						   "{0} cannot be performed while hardcore mode is active. Do you want to disable hardcore "
						   "mode? {0} will be cancelled if you select No.")),
		action);
}
