// The achievements client in its least form: the lock that guards its state, the game it has
// identified (none unless a test gives it one) and the account. No external integration library
// exists in this program, and no client exists yet: Login fails with an error saying so unless a
// test installed a login of its own. Logout clears the stored credentials.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class Error;

namespace Achievements
{
	// The achievements lock, held. The thread that holds it may take it again. Where the settings lock
	// is needed too, it is taken first.
	std::unique_lock<std::recursive_mutex> GetLock();

	// True when an external integration library is used instead of the built-in client: never here.
	bool IsUsingRAIntegration();

	// A game is identified (its id is not 0).
	bool HasActiveGame();
	// The identified game's id (0: none).
	uint32_t GetGameID();
	// The identified game's title and its rich-presence text (empty when none); the caller holds the
	// lock while it uses them.
	const std::string& GetGameTitle();
	const std::string& GetRichPresenceString();
	// The identified game has achievements or leaderboards.
	bool HasAchievementsOrLeaderboards();

	// The path of the logged-in user's avatar image; empty while no user is logged in or no client
	// exists. The caller holds the lock.
	std::string GetLoggedInUserBadgePath();

	// Exchanges the user name and password for an access token. On success "Achievements"/"Username"
	// and "LoginTimestamp" are in the base layer and "Achievements"/"Token" in the secrets layer; on
	// failure `error` describes why. The password is never stored. Does not hold the achievements lock
	// while it waits for the settings lock. Blocks until the exchange has ended (CPU thread).
	bool Login(const char* username, const char* password, Error* error);

	// Logs the client out when one exists, then removes "Username" and "LoginTimestamp" from the base
	// layer and "Token" from the secrets layer (which is then saved).
	void Logout();

	namespace Internal
	{
		// Replaces the login exchange (null: none, Login fails). The function stores the credentials
		// itself as the client would; it is called without the achievements lock.
		using LoginFunction = std::function<bool(const char* username, const char* password, Error* error)>;
		void SetLoginFunction(LoginFunction login);

		// Gives the client an identified game (id 0: none), with its title, rich presence and whether
		// it has achievements or leaderboards.
		struct GameInfo
		{
			uint32_t id = 0;
			std::string title;
			std::string rich_presence;
			bool has_achievements_or_leaderboards = false;
		};
		void SetGame(const GameInfo& game);

		// What IsUsingRAIntegration answers (false unless a test says otherwise).
		void SetUsingRAIntegration(bool used);
	} // namespace Internal
} // namespace Achievements
