/*
 * Turns downloader statuses and result codes into the client's own terms, sets the service host,
 * and gives the list and entry-fetch virtuals a fallback body. A derived client that does not
 * override those virtuals gets null lists, zeroed summaries and fetches that complete with an
 * error. None of this touches object state: the host is handed to the rcheevos runtime, not kept
 * in a client.
 */
#include "core/Achievements/Client/AchievementsClient.h"

#include "common/HTTP/HTTPDownloader.h"

#include <rcheevos/rc_api_request.h>
#include <rcheevos/rc_error.h>

#include <string>

AchievementsClient::AchievementsClient() = default;
AchievementsClient::~AchievementsClient() = default;

int AchievementsClient::MapDownloaderStatus(int32_t downloader_status)
{
	// Positive codes pass through, so a 404 stays 404. The rest become negative, so a caller can
	// tell them from an HTTP status by sign.
	if (downloader_status > 0)
		return downloader_status;
	if (downloader_status == HTTPDownloader::HTTP_STATUS_TIMEOUT)
		return SERVER_STATUS_RETRYABLE_CLIENT_ERROR;
	return SERVER_STATUS_CLIENT_ERROR;
}

const char* AchievementsClient::GetResultString(int result)
{
	switch (result)
	{
		case RESULT_OK:
			return "OK";
		case RESULT_API_FAILURE:
			return "API failure";
		case RESULT_LOGIN_REQUIRED:
			return "Login required";
		case RESULT_NO_GAME_LOADED:
			return "No game loaded";
		case RESULT_NO_RESPONSE:
			return "No response from server";
		case RESULT_INSUFFICIENT_BUFFER:
			return "Buffer not large enough";
		default:
			// The runtime's own codes (condition parse errors, invalid state, invalid JSON).
			return rc_error_str(result);
	}
}

void AchievementsClient::SetHost(std::string_view host)
{
	if (host.empty())
	{
		rc_api_set_host(nullptr);
		return;
	}
	// A string_view need not end in a NUL, and the runtime takes a C string.
	const std::string copy(host);
	rc_api_set_host(copy.c_str());
}

// What a client without lists answers: no game, and fetches that fail at once.

std::unique_ptr<AchievementsClient::AchievementList> AchievementsClient::CreateAchievementList(int, int)
{
	return nullptr;
}

std::unique_ptr<AchievementsClient::SubsetList> AchievementsClient::CreateSubsetList()
{
	return nullptr;
}

std::unique_ptr<AchievementsClient::LeaderboardList> AchievementsClient::CreateLeaderboardList(int)
{
	return nullptr;
}

AchievementsClient::UserGameSummary AchievementsClient::GetUserSubsetSummary(uint32_t) const
{
	return {};
}

AchievementsClient::RequestHandle AchievementsClient::BeginFetchLeaderboardEntriesAroundUser(
	uint32_t, uint32_t, LeaderboardEntriesCallback callback)
{
	// The completion runs before this returns, so the caller sees its callback before the handle
	// 0. An empty callback is skipped, as calling it would throw.
	if (callback)
		callback(RESULT_NO_GAME_LOADED, "This client cannot fetch leaderboard entries.", nullptr);
	return 0;
}

AchievementsClient::RequestHandle AchievementsClient::BeginFetchLeaderboardEntries(
	uint32_t, uint32_t, uint32_t, LeaderboardEntriesCallback callback)
{
	if (callback)
		callback(RESULT_NO_GAME_LOADED, "This client cannot fetch leaderboard entries.", nullptr);
	return 0;
}

int AchievementsClient::GetLeaderboardEntryImageUrl(const LeaderboardEntry&, std::string*) const
{
	return RESULT_INVALID_STATE;
}
