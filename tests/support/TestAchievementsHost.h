// The achievements module's host in the test programs (Host::GetAchievementsHost, object library
// test_achievements_host): the product's direct host (AchievementsDirectHost) until a test installs
// a receiver of its own. Then every task handed to the GS thread, from any thread, goes to the test's
// sink instead; every sound path to the test's player (the sound counts as played); every login to
// the test's login, which answers it, stores what it wants itself and is called, as the exchange,
// without the achievements lock. A test that installs a receiver installs null again in its
// tear-down, which gives the call back to the product's host.
#pragma once

#include <functional>
#include <string>

class Error;

namespace TestAchievements
{
	// Receives the tasks handed to the GS thread (null: the GS thread).
	void SetGSTaskSink(std::function<void(std::function<void()> task)> sink);

	// Receives the path of each sound played (null: the host plays it).
	void SetSoundPlayer(std::function<void(const std::string& path)> player);

	// Answers the logins in place of the exchange with the service (null: the module's own).
	void SetLogin(std::function<bool(const char* username, const char* password, Error* error)> login);
} // namespace TestAchievements
