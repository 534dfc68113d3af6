// The achievements module as the tests drive it. Each setter replaces one of the module's host
// services (HostServices) with a recorder or a fake, and null puts the host's own back; set them
// while no thread uses the module. The state setters write the module's state as a client would
// leave it: a game, the external-library mode, or a stand-in (SetStandIn) that makes the module
// active for the menus that depend on it, without a service behind it.
#pragma once

#include "core/Achievements/AchievementsInternal.h"
#include "tests/support/FakeAchievementsClient.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace TestAchievements
{
	// Receives the tasks the module hands to the GS thread (null: the GS thread).
	inline void SetGSTaskSink(std::function<void(std::function<void()> task)> sink)
	{
		Achievements::ModuleState& s = Achievements::State();
		std::unique_lock lock(s.services_lock);
		s.services.queue_gs_task = sink ? std::move(sink) : Achievements::DefaultHostServices().queue_gs_task;
	}

	// Receives the path of each notification sound (null: the host plays it).
	inline void SetSoundPlayer(std::function<void(const std::string& path)> player)
	{
		auto lock = Achievements::GetLock();
		Achievements::State().services.play_sound =
			player ? std::move(player) : Achievements::DefaultHostServices().play_sound;
	}

	// The tick clock of the rich presence polls and the overlays' fades (null: the real one).
	inline void SetClock(Timer::Value (*clock)())
	{
		auto lock = Achievements::GetLock();
		Achievements::State().services.clock = clock ? clock : Achievements::DefaultHostServices().clock;
	}

	// Replaces the exchange with the service (null: the module's own); the function stores the
	// credentials itself and is called without the achievements lock.
	inline void SetLogin(std::function<bool(const char* username, const char* password, Error* error)> login)
	{
		auto lock = Achievements::GetLock();
		Achievements::State().services.login = login ? std::move(login) : Achievements::DefaultHostServices().login;
	}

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
