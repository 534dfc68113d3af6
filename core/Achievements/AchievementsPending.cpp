// Entry points of the achievements module whose units are still being written, each with the
// least behaviour that keeps the program linking: no client, nothing loaded, defaults everywhere.
// Each section goes away as its unit arrives.

#include "core/Achievements/AchievementsInternal.h"
#include "core/Achievements/RAIntegration.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/SettingsInterface.h"
#include "core/Host.h"

// ==== Section: overlays and list windows ====

void Achievements::ClearUIState() {}
void Achievements::CloseLeaderboard() {}

// ==== End of section ====
