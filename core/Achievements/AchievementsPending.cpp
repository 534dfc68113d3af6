// Entry points of the achievements module whose units are still being written, each with the
// least behaviour that keeps the program linking: no client, nothing loaded, defaults everywhere.
// Each section goes away as its unit arrives.

#include "core/Achievements/AchievementsInternal.h"
#include "core/Achievements/RAIntegration.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/SettingsInterface.h"
#include "core/Host.h"

// ==== Section: lifecycle, identification, frame step ====

namespace
{
	// The one state object, with static lifetime. State() hands out this same reference on every
	// call, so callers share whatever is written to it, and LoginWithService takes the
	// achievements lock before touching it.
	Achievements::ModuleState s_pending_state;
	// GetGameIconURL() returns by reference, so it needs a string that outlives the call; a
	// temporary would leave the caller with a dangling reference.
	const std::string s_pending_empty;
} // namespace

Achievements::ModuleState& Achievements::State() { return s_pending_state; }
bool Achievements::HasRichPresence() { return false; }
const std::string& Achievements::GetGameIconURL() { return s_pending_empty; }
void Achievements::SwitchToRAIntegration() {}
bool Achievements::Initialize() { return false; }
// True, like ConfirmSystemReset() below, so a caller that waits for consent goes straight on.
bool Achievements::Shutdown(bool) { return true; }
void Achievements::UpdateSettings(const KorvuConfig::AchievementsOptions&) {}
void Achievements::IdleUpdate() {}
void Achievements::EnsureCacheDirectoriesExist() {}
void Achievements::GameChanged(uint32_t, uint32_t) {}
void Achievements::FrameUpdate() {}
void Achievements::ResetClient() {}
void Achievements::OnVMPaused(bool) {}
bool Achievements::ConfirmSystemReset() { return true; }
void Achievements::LoadState(std::span<const uint8_t>) {}
void Achievements::SaveState(SaveStateBase&) {}
void Achievements::Internal::SetGSTaskSink(GSTaskSink) {}
// Neither pointer is filled in. A caller has to test the result before it uses them.
bool Achievements::CreateClient(std::unique_ptr<AchievementsClient>*, std::unique_ptr<HTTPDownloader>*) { return false; }
// Returns 0 and leaves the buffer unwritten, so its contents must not be read afterwards.
uint32_t Achievements::ClientReadMemory(uint32_t, uint8_t*, uint32_t) { return 0; }
void Achievements::ClientMessageCallback(const char*) {}
void Achievements::ClearGameInfo() {}
// A string_view need not end in a null byte, so its length goes in as the precision of %.*s. The
// two report functions below drop what they are given.
void Achievements::ReportError(std::string_view message) { Console::Error("Achievements error: %.*s", static_cast<int>(message.size()), message.data()); }
void Achievements::ReportFormattedError(std::string_view, std::string_view) {}
void Achievements::ReportRCError(int, std::string_view) {}
void Achievements::IdentifyGame(uint32_t, uint32_t) {}
void Achievements::BeginLoadGame() {}
std::string Achievements::ComputeGameHash(std::string_view, std::span<const uint8_t>) { return std::string(); }
std::string_view Achievements::GetExecutableNameFromPath(std::string_view) { return std::string_view(); }
// The task is destroyed without being run, so nothing may wait for its effects.
void Achievements::QueueGSTask(std::function<void()>) {}

// ==== End of section ====

// ==== Section: login and logout ====

namespace
{
	// Guarded by the achievements lock; copied out before it is called.
	Achievements::Internal::LoginFunction s_achievements_login;
} // namespace

// Null rather than an empty string: test it before building a std::string from it.
const char* Achievements::GetLoggedInUserName() { return nullptr; }
std::string Achievements::GetUserBadgePath(std::string_view) { return std::string(); }
void Achievements::BeginStoredLogin() {}
void Achievements::ShowLoginSuccess(const AchievementsClient*) {}

std::string Achievements::GetLoggedInUserBadgePath()
{
	// No client, so no user avatar is ever downloaded.
	return std::string();
}

// Runs whatever SetLoginFunction() installed and passes its result and error straight through.
bool Achievements::Login(const char* username, const char* password, Error* error)
{
	Internal::LoginFunction login;
	{
		// The lock covers just the copy. LoginWithService takes the same lock itself and holds it
		// while it waits for the network, so a function like it is called after this block has
		// ended.
		auto lock = GetLock();
		login = s_achievements_login;
	}
	// Empty when nothing was installed, or when an empty function was.
	if (!login)
	{
		Error::SetString(error, "Achievements are not available: this program has no achievements client yet.");
		return false;
	}
	return login(username, password, error);
}

void Achievements::Logout()
{
	// No client exists, so there is no session to end: only the stored credentials go.
	Console::WriteLn("Achievements: Clearing credentials...");
	{
		// The settings lock and the secrets lock are each held in a block of their own, so the two
		// are never held together here and no lock order arises between them.
		auto lock = Host::GetSettingsLock();
		if (SettingsInterface* const base = Host::Internal::GetBaseSettingsLayer())
		{
			base->DeleteValue("Achievements", "Username");
			base->DeleteValue("Achievements", "LoginTimestamp");
		}
	}
	{
		auto lock = Host::GetSecretsSettingsLock();
		// A missing layer is skipped quietly, as with the base layer above.
		if (SettingsInterface* const secrets = Host::Internal::GetSecretsSettingsLayer())
		{
			secrets->DeleteValue("Achievements", "Token");
			Error error;
			// A failed save is logged and not reported to the caller; the token has by then been
			// deleted from the layer in memory.
			if (!secrets->Save(&error))
				Console::Error("Achievements: Failed to save the secrets: %s", error.GetDescription().c_str());
		}
	}
}

// Replaces any earlier function; an empty one makes Login() fail with its message again. A login
// already under way keeps running on its own copy.
void Achievements::Internal::SetLoginFunction(LoginFunction login)
{
	auto lock = GetLock();
	s_achievements_login = std::move(login);
}

// ==== End of section ====

// ==== Section: hardcore mode, events, notifications ====

bool Achievements::ResetHardcoreMode(bool) { return false; }
void Achievements::DisableHardcoreMode() {}
void Achievements::SetHardcoreMode(bool, bool) {}
void Achievements::DisplayHardcoreDeferredMessage() {}
void Achievements::ClientEventHandler(const AchievementsClient::Event&, AchievementsClient*) {}
void Achievements::DisplayAchievementSummary() {}
void Achievements::PlayNotificationSound(bool, const std::string&, std::string_view) {}
void Achievements::UpdateGameSummary() {}

// ==== End of section ====

// ==== Section: images and the external library's bridge ====

std::string Achievements::GetAchievementBadgePath(const AchievementsClient::Achievement&, int) { return std::string(); }
std::string Achievements::GetSubsetBadgePath(const AchievementsClient::Subset*) { return std::string(); }
void Achievements::DownloadImage(std::string, std::string) {}
uint32_t Achievements::RAIntegration::IdentifyGameHash(const char*) { return 0; }
void Achievements::RAIntegration::ActivateGame(uint32_t) {}
// Answers 1 where its neighbours answer 0, so leaving the game is not held up.
int Achievements::RAIntegration::ConfirmLeaveGame(bool) { return 1; }
void Achievements::RAIntegration::SetPaused(bool) {}
// Returns 0 and writes nothing to the buffer.
int Achievements::RAIntegration::CaptureState(uint8_t*, int) { return 0; }
void Achievements::RAIntegration::RestoreState(const uint8_t*) {}
void Achievements::RAIntegration::OnReset() {}
void Achievements::RAIntegration::DoFrame() {}
int Achievements::RAIntegration::IsHardcoreActive() { return 0; }
void Achievements::RAIntegration::DisableHardcore(int) {}
void Achievements::RAIntegration::RACallbackCausePause() {}
void Achievements::RAIntegration::RACallbackCauseUnpause() {}

// ==== End of section ====
