// AchievementsHost: what the achievements module asks of the program around it. It hands the
// notifications and UI resets it makes to the GS thread, plays the notification sounds and has a
// password login exchanged with the service. The program provides the host (Host::GetAchievementsHost);
// AchievementsDirectHost is the one that does each itself.
#pragma once

#include <functional>

class Error;

class AchievementsHost
{
public:
	virtual ~AchievementsHost() = default;

	// Runs the task on the GS thread; called from any thread.
	virtual void PostGSTask(std::function<void()> task) = 0;
	// Starts playing the sound file and returns without waiting for it; false when it cannot be
	// played.
	virtual bool PlaySound(const char* path) = 0;
	// The exchange of Achievements::Login with the service: the user name and password for a token.
	// Called without the achievements lock; what a successful login got is stored by the exchange
	// (the user name and login time in the base layer, the token in the secrets layer), never the
	// password. On failure `error` describes why.
	virtual bool LoginWithService(const char* username, const char* password, Error* error) = 0;
};

namespace Host
{
	// The achievements module's host, for the life of the program.
	AchievementsHost& GetAchievementsHost();
} // namespace Host
