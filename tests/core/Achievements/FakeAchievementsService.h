// FakeAchievementsService: a stand-in for the achievements service on 127.0.0.1 (a free port, never
// another address), for tests. It answers the requests the client sends - login (password or
// token), hash resolution, game data, start of play, unlock lists, awards, leaderboard entries,
// pings - and serves images from its own table. It records every request it received, and fails or
// delays requests of a kind on demand. Each connection is answered on a thread of its own, so a
// delayed answer holds up no other request; stopping wakes every delayed answer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeAchievementsService
{
public:
	// A request as received. `kind` is the "r" field of a service request, or "image" for an image.
	struct Received
	{
		std::string kind;
		std::string method;
		std::string path;
		std::map<std::string, std::string> fields;

		std::string Field(const std::string& name) const
		{
			auto it = fields.find(name);
			return it != fields.end() ? it->second : std::string();
		}
	};

	struct Account
	{
		std::string password;
		std::string token;
		std::string display_name;
		uint32_t score = 0;
		uint32_t unread_messages = 0;
	};

	// Starts listening; IsRunning() tells whether it could.
	FakeAchievementsService();
	~FakeAchievementsService();

	FakeAchievementsService(const FakeAchievementsService&) = delete;
	FakeAchievementsService& operator=(const FakeAchievementsService&) = delete;

	bool IsRunning() const { return m_listen_fd >= 0; }
	uint16_t Port() const { return m_port; }
	// "http://127.0.0.1:<port>", the client's host.
	std::string Host() const;

	void AddUser(const std::string& name, Account account);
	// `patch_data` is the JSON object the game data request answers with under "PatchData".
	void AddGame(const std::string& hash, uint32_t game_id, std::string patch_data);
	void SetUnlocks(uint32_t game_id, bool hardcore, std::vector<uint32_t> achievement_ids);
	// Rank and number of entries a leaderboard entry is answered with.
	void SetLeaderboardRank(uint32_t rank, uint32_t entries);
	// The ranking of a leaderboard that entry fetches page through (best first; rank = position).
	struct RankedEntry
	{
		std::string user;
		int32_t score = 0;
		int64_t submitted = 0;
	};
	void SetLeaderboardEntries(uint32_t leaderboard_id, std::vector<RankedEntry> entries);

	// An image under `path` ("/Badge/00042.png"); other image paths answer 404.
	void SetImage(const std::string& path, std::string bytes);

	// The next `count` requests of `kind` are answered with this status and body instead; status 0
	// closes the connection without an answer.
	void FailNext(const std::string& kind, int status, std::string body, int count = 1);
	// Requests of `kind` wait this long before they are answered (or until the service stops).
	void SetDelay(const std::string& kind, std::chrono::milliseconds delay);

	// Requests received so far, all of them or those of one kind.
	std::vector<Received> Requests(const std::string& kind = {}) const;
	size_t Count(const std::string& kind) const;

private:
	struct Failure
	{
		int status = 0;
		std::string body;
		int remaining = 0;
	};

	struct Answer
	{
		int status = 200;
		std::string content_type = "application/json";
		std::string body;
	};

	void AcceptLoop();
	void ServeConnection(int fd);
	Answer Respond(const Received& request);
	Answer RespondToService(const Received& request);
	bool CheckToken(const Received& request, Answer* answer) const;

	int m_listen_fd = -1;
	int m_wake_pipe[2] = {-1, -1};
	uint16_t m_port = 0;
	std::thread m_accept_thread;

	mutable std::mutex m_mutex;
	std::condition_variable m_stop_cv;
	bool m_stopping = false;
	std::vector<std::thread> m_connection_threads;

	std::map<std::string, Account> m_users;
	std::map<std::string, uint32_t> m_games_by_hash;
	std::map<uint32_t, std::string> m_patch_data;
	std::map<uint32_t, std::vector<uint32_t>> m_hardcore_unlocks;
	std::map<uint32_t, std::vector<uint32_t>> m_softcore_unlocks;
	std::map<std::string, std::string> m_images;
	std::map<uint32_t, std::vector<RankedEntry>> m_lb_entries;
	uint32_t m_rank = 1;
	uint32_t m_entries = 1;
	std::map<std::string, Failure> m_failures;
	std::map<std::string, std::chrono::milliseconds> m_delays;
	std::vector<Received> m_received;
};
