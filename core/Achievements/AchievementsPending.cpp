// Entry points of the achievements module whose units are still being written, each with the
// least behaviour that keeps the program linking: no client, nothing loaded, defaults everywhere.
// Each section goes away as its unit arrives.

#include "core/Achievements/AchievementsInternal.h"
#include "core/Achievements/RAIntegration.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/SettingsInterface.h"
#include "core/Host.h"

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
