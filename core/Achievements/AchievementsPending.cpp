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
	Achievements::ModuleState s_pending_state;
	const std::string s_pending_empty;
} // namespace

Achievements::ModuleState& Achievements::State() { return s_pending_state; }
bool Achievements::HasRichPresence() { return false; }
const std::string& Achievements::GetGameIconURL() { return s_pending_empty; }
void Achievements::SwitchToRAIntegration() {}
bool Achievements::Initialize() { return false; }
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
bool Achievements::CreateClient(std::unique_ptr<AchievementsClient>*, std::unique_ptr<HTTPDownloader>*) { return false; }
uint32_t Achievements::ClientReadMemory(uint32_t, uint8_t*, uint32_t) { return 0; }
void Achievements::ClientMessageCallback(const char*) {}
void Achievements::ClearGameInfo() {}
void Achievements::ReportError(std::string_view message) { Console::Error("Achievements error: %.*s", static_cast<int>(message.size()), message.data()); }
void Achievements::ReportFormattedError(std::string_view, std::string_view) {}
void Achievements::ReportRCError(int, std::string_view) {}
void Achievements::IdentifyGame(uint32_t, uint32_t) {}
void Achievements::BeginLoadGame() {}
std::string Achievements::ComputeGameHash(std::string_view, std::span<const uint8_t>) { return std::string(); }
std::string_view Achievements::GetExecutableNameFromPath(std::string_view) { return std::string_view(); }
void Achievements::QueueGSTask(std::function<void()>) {}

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
int Achievements::RAIntegration::ConfirmLeaveGame(bool) { return 1; }
void Achievements::RAIntegration::SetPaused(bool) {}
int Achievements::RAIntegration::CaptureState(uint8_t*, int) { return 0; }
void Achievements::RAIntegration::RestoreState(const uint8_t*) {}
void Achievements::RAIntegration::OnReset() {}
void Achievements::RAIntegration::DoFrame() {}
int Achievements::RAIntegration::IsHardcoreActive() { return 0; }
void Achievements::RAIntegration::DisableHardcore(int) {}
void Achievements::RAIntegration::RACallbackCausePause() {}
void Achievements::RAIntegration::RACallbackCauseUnpause() {}

// ==== End of section ====

// ==== Section: overlays and list windows ====

void Achievements::ClearUIState() {}
void Achievements::CloseLeaderboard() {}

// ==== End of section ====
