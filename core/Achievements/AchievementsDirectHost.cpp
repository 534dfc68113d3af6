/*
 * Hands each call straight on to MTGS, HostSys or the achievements module and keeps no state; the
 * two bool results and the login's error go back to the caller as they came.
 */
#include "core/Achievements/AchievementsDirectHost.h"

#include "core/Achievements/AchievementsInternal.h"

#include "common/HostSys.h"
#include "core/GS/MTGS.h"

#include <utility>

void AchievementsDirectHost::PostGSTask(std::function<void()> task)
{
	if (MTGS::IsCPUThread())
		MTGS::RunOnGSThread(std::move(task));
	else
		MTGS::QueueOnGSThread(std::move(task));
}

bool AchievementsDirectHost::PlaySound(const char* path)
{
	return HostSys::PlaySoundAsync(path);
}

bool AchievementsDirectHost::LoginWithService(const char* username, const char* password, Error* error)
{
	return Achievements::LoginWithService(username, password, error);
}
