/*
 * Sends each login exchange to the test's s_login if one is set, else to the real function.
 */
#include "tests/support/AchievementsServiceLogin.h"

#include <functional>
#include <mutex>
#include <utility>

namespace
{
	std::mutex s_mutex;
	std::function<bool(const char*, const char*, Error*)> s_login;
} // namespace

extern "C" bool __real__ZN12Achievements16LoginWithServiceEPKcS1_P5Error(
	const char* username, const char* password, Error* error);
extern "C" bool __wrap__ZN12Achievements16LoginWithServiceEPKcS1_P5Error(
	const char* username, const char* password, Error* error)
{
	std::function<bool(const char*, const char*, Error*)> login;
	{
		std::unique_lock lock(s_mutex);
		// Copied so the login runs with s_mutex free and may itself call SetLogin.
		login = s_login;
	}
	if (login)
		return login(username, password, error);
	return __real__ZN12Achievements16LoginWithServiceEPKcS1_P5Error(username, password, error);
}

void TestAchievements::SetLogin(std::function<bool(const char* username, const char* password, Error* error)> login)
{
	// Takes the replaced login, so that its captures are destroyed after the unlock, not under
	// s_mutex.
	std::function<bool(const char*, const char*, Error*)> old;
	std::unique_lock lock(s_mutex);
	old = std::exchange(s_login, std::move(login));
	lock.unlock();
}
