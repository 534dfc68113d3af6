// The achievements module's password exchange with the service (Achievements::LoginWithService, the
// one call Achievements::Login makes), wrapped at the link (GNU ld --wrap) in a test program linked
// with AchievementsServiceLogin.cmake. The wrapper forwards to the module's own exchange until a test
// installs a login of its own; that login then answers every Login, stores what it wants itself and
// is called, as the exchange, without the achievements lock. A test that installs one installs null
// again in its tear-down.
#pragma once

#include <functional>

class Error;

namespace TestAchievements
{
	// Replaces the exchange with the service (null: the module's own).
	void SetLogin(std::function<bool(const char* username, const char* password, Error* error)> login);
} // namespace TestAchievements
