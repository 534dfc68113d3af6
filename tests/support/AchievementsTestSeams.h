// The achievements module's state as the tests drive it. The setters write it as a client would
// leave it: a game, the external-library mode, or a stand-in (SetStandIn) that makes the module
// active for the menus that depend on it, without a service behind it. (The module's calls to its
// host come to the tests through the test programs' host: TestAchievementsHost.h.)
#pragma once

#include "core/Achievements/AchievementsInternal.h"
#include "tests/support/FakeAchievementsClient.h"

#include <memory>
#include <string>
#include <utility>

namespace TestAchievements
{
	// An identified game (id 0: none), with its title, rich presence and whether it has achievements
	// or leaderboards.
	struct GameInfo
	{
		uint32_t id = 0;
		std::string title;
		std::string rich_presence;
		bool has_achievements_or_leaderboards = false;
	};
	inline void SetGame(const GameInfo& game)
	{
		auto lock = Achievements::GetLock();
		Achievements::ModuleState& s = Achievements::State();
		s.game_id = game.id;
		s.game_title = game.title;
		s.rich_presence_string = game.rich_presence;
		s.has_achievements = game.id != 0 && game.has_achievements_or_leaderboards;
		s.has_leaderboards = false;
		s.has_rich_presence = game.id != 0 && !game.rich_presence.empty();
	}

	// What IsUsingRAIntegration answers.
	inline void SetUsingRAIntegration(bool used)
	{
		auto lock = Achievements::GetLock();
		Achievements::State().using_ra_integration = used;
	}

	// What the stand-in answers (all false and empty by default). An active stand-in is also the
	// module's game (SetGame), with its rich presence, hardcore flag and capabilities. Without a
	// client of the test's own it installs one that talks to nothing, logged in as `user`; {} takes
	// that client away again.
	struct StandIn
	{
		bool active = false;
		bool hardcore = false;
		bool achievements = false;
		bool leaderboards = false;
		std::string rich_presence;
		// The user the stand-in's client answers as logged in (empty: nobody).
		std::string user;
	};
	inline void SetStandIn(const StandIn& stand_in)
	{
		static const AchievementsClient* s_stand_in_client = nullptr;

		auto lock = Achievements::GetLock();
		Achievements::ModuleState& s = Achievements::State();
		GameInfo game;
		if (stand_in.active)
		{
			game.id = 1;
			game.rich_presence = stand_in.rich_presence;
			game.has_achievements_or_leaderboards = stand_in.achievements || stand_in.leaderboards;
		}
		SetGame(game);

		const bool own_client = s.client && s.client.get() == s_stand_in_client;
		if (stand_in.active && !s.client)
		{
			auto client = std::make_unique<FakeAchievementsClient>();
			// The avatar is never downloaded: the stand-in has no downloader.
			client->user_image_url.emplace();
			if (!stand_in.user.empty())
			{
				client->user.emplace();
				client->user->username = stand_in.user;
			}
			s_stand_in_client = client.get();
			s.client = std::move(client);
		}
		else if (own_client)
		{
			if (!stand_in.active)
			{
				s.client.reset();
				s_stand_in_client = nullptr;
			}
			else
			{
				FakeAchievementsClient* const client = static_cast<FakeAchievementsClient*>(s.client.get());
				client->user.reset();
				if (!stand_in.user.empty())
				{
					client->user.emplace();
					client->user->username = stand_in.user;
				}
			}
		}
		s.hardcore_mode = stand_in.active && stand_in.hardcore;
		s.has_achievements = stand_in.active && stand_in.achievements;
		s.has_leaderboards = stand_in.active && stand_in.leaderboards;
	}
} // namespace TestAchievements
