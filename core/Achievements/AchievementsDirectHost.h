// AchievementsDirectHost: the achievements module's host that does each call itself. Tasks go to the
// GS thread (in its ring from the CPU thread, through its queue from any other thread), sounds to
// the host's player, and logins to the module's own exchange with the service.
#pragma once

#include "core/Achievements/AchievementsHost.h"

class AchievementsDirectHost : public AchievementsHost
{
public:
	void PostGSTask(std::function<void()> task) override;
	bool PlaySound(const char* path) override;
	bool LoginWithService(const char* username, const char* password, Error* error) override;
};
