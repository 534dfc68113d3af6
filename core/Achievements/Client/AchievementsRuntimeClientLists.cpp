// The runtime client's lists of the loaded game (copies of its records, grouped into buckets) and the
// leaderboard entry fetches.

#include "core/Achievements/Client/AchievementsRuntimeClient.h"

#include "core/Achievements/Client/AchievementsJson.h"

#include <rcheevos/rc_api_info.h>
#include <rcheevos/rc_api_request.h>
#include <rcheevos/rc_error.h>
#include <rcheevos/rc_runtime_types.h>

#include <fmt/format.h>

#include <algorithm>
#include <ctime>

namespace
{
	// An achievement unlocked this many seconds ago or less is "recently unlocked".
	constexpr std::time_t kRecentUnlockSeconds = 10 * 60;
	// A locked achievement measured at this percentage or more is "almost there".
	constexpr float kAlmostTherePercent = 80.0f;

	// Returns an empty string when the request cannot be built, which GetLeaderboardEntryImageUrl
	// turns into RESULT_INVALID_STATE.
	std::string ListsUserImageUrl(const std::string& user)
	{
		rc_api_fetch_image_request_t params = {};
		params.image_name = user.c_str();
		params.image_type = RC_IMAGE_TYPE_USER;
		rc_api_request_t request;
		if (rc_api_init_fetch_image_request(&request, &params) != RC_OK)
			return {};
		// The URL belongs to the request, so it has to be copied before rc_api_destroy_request
		// frees it. The null test matters because a std::string must not be built from a null
		// pointer.
		std::string url = request.url ? request.url : "";
		rc_api_destroy_request(&request);
		return url;
	}
} // namespace

// The order of the tests is the priority of the buckets: an unofficial achievement stays in its
// own bucket even when it is disabled or unlocked, and a disabled one is unsupported even when
// unlocked.
uint8_t AchievementsRuntimeClient::GetAchievementBucket(const AchievementRecord& record, int grouping, std::time_t now) const
{
	const Achievement& info = record.info;
	if (info.category == ACHIEVEMENT_CATEGORY_UNOFFICIAL)
		return ACHIEVEMENT_BUCKET_UNOFFICIAL;
	if (info.state == ACHIEVEMENT_STATE_DISABLED)
		return ACHIEVEMENT_BUCKET_UNSUPPORTED;
	if (IsUnlockedInMode(record))
	{
		// With now at 1000, an unlock at 400 is 600 seconds old and still recent, while one at 399
		// is not. A time of 0, or one ahead of the local clock, counts as a plain unlock; without
		// the second test a negative age would pass as recent.
		if (grouping == ACHIEVEMENT_GROUPING_PROGRESS && info.unlock_time != 0 && info.unlock_time <= now &&
			now - info.unlock_time <= kRecentUnlockSeconds)
		{
			return ACHIEVEMENT_BUCKET_RECENTLY_UNLOCKED;
		}
		return ACHIEVEMENT_BUCKET_UNLOCKED;
	}
	if (grouping == ACHIEVEMENT_GROUPING_PROGRESS)
	{
		// Tested before the measured progress, so an active challenge at 90 percent is listed as a
		// challenge.
		if (record.challenge_shown)
			return ACHIEVEMENT_BUCKET_ACTIVE_CHALLENGE;
		// The percentage counts only when there is progress text to go with it. 80.0 qualifies,
		// 79.9 stays locked.
		if (!info.measured_progress.empty() && info.measured_percent >= kAlmostTherePercent)
			return ACHIEVEMENT_BUCKET_ALMOST_THERE;
	}
	return ACHIEVEMENT_BUCKET_LOCKED;
}

std::unique_ptr<AchievementsClient::AchievementList> AchievementsRuntimeClient::CreateAchievementList(
	int category, int grouping)
{
	// Null means that no game is loaded; a loaded game without matching achievements gives a list
	// with no buckets.
	if (!m_game_loaded)
		return nullptr;

	// Read once, so that every record is judged against the same moment.
	const std::time_t now = std::time(nullptr);
	auto list = std::make_unique<AchievementList>();
	for (const auto& record : m_achievements)
	{
		const bool unofficial = (record->info.category == ACHIEVEMENT_CATEGORY_UNOFFICIAL);
		// The category argument is a bit mask, so a caller can ask for core and unofficial
		// achievements together.
		if (unofficial ? !(category & ACHIEVEMENT_LIST_UNOFFICIAL) : !(category & ACHIEVEMENT_LIST_CORE))
			continue;

		const uint8_t type = GetAchievementBucket(*record, grouping, now);
		// A bucket is created when its first achievement turns up, so the list holds no empty
		// buckets.
		auto bucket = std::find_if(list->buckets.begin(), list->buckets.end(),
			[type](const AchievementBucket& b) { return b.bucket_type == type; });
		if (bucket == list->buckets.end())
		{
			list->buckets.push_back(AchievementBucket{type, m_core_subset.id, {}});
			// The push_back may have moved the vector's storage, which leaves the old iterator
			// invalid; it has to be taken again.
			bucket = list->buckets.end() - 1;
		}
		bucket->achievements.push_back(record->info);
	}

	// Buckets in the order of their types; the most recent unlocks first.
	std::stable_sort(list->buckets.begin(), list->buckets.end(),
		[](const AchievementBucket& a, const AchievementBucket& b) { return a.bucket_type < b.bucket_type; });
	for (AchievementBucket& bucket : list->buckets)
	{
		if (bucket.bucket_type == ACHIEVEMENT_BUCKET_UNLOCKED || bucket.bucket_type == ACHIEVEMENT_BUCKET_RECENTLY_UNLOCKED)
		{
			// Achievements with equal unlock times keep the order they have in m_achievements,
			// because the sort is stable.
			std::stable_sort(bucket.achievements.begin(), bucket.achievements.end(),
				[](const Achievement& a, const Achievement& b) { return a.unlock_time > b.unlock_time; });
		}
	}
	return list;
}

std::unique_ptr<AchievementsClient::SubsetList> AchievementsRuntimeClient::CreateSubsetList()
{
	if (!m_game_loaded)
		return nullptr;

	auto list = std::make_unique<SubsetList>();
	// The counts are filled in on a copy, so m_core_subset stays as it was. The achievement count
	// covers all loaded records, unofficial ones included.
	Subset core = m_core_subset;
	core.num_achievements = static_cast<uint32_t>(m_achievements.size());
	core.num_leaderboards = static_cast<uint32_t>(m_leaderboards.size());
	list->subsets.push_back(std::move(core));
	return list;
}

std::unique_ptr<AchievementsClient::LeaderboardList> AchievementsRuntimeClient::CreateLeaderboardList(int grouping)
{
	if (!m_game_loaded)
		return nullptr;

	auto list = std::make_unique<LeaderboardList>();
	for (const auto& record : m_leaderboards)
	{
		// Without the tracking grouping every leaderboard lands in this one bucket.
		uint8_t type = LEADERBOARD_BUCKET_ALL;
		if (grouping == LEADERBOARD_GROUPING_TRACKING)
		{
			if (record->info.state == LEADERBOARD_STATE_DISABLED)
				type = LEADERBOARD_BUCKET_UNSUPPORTED;
			else if (record->info.state == LEADERBOARD_STATE_TRACKING)
				type = LEADERBOARD_BUCKET_ACTIVE;
			else
				type = LEADERBOARD_BUCKET_INACTIVE;
		}
		auto bucket = std::find_if(list->buckets.begin(), list->buckets.end(),
			[type](const LeaderboardBucket& b) { return b.bucket_type == type; });
		if (bucket == list->buckets.end())
		{
			list->buckets.push_back(LeaderboardBucket{type, m_core_subset.id, {}});
			bucket = list->buckets.end() - 1;
		}
		bucket->leaderboards.push_back(record->info);
	}

	// Attempts in progress first, then the others, the unsupported last.
	auto rank = [](uint8_t type) {
		// The display order is spelled out here instead of relying on the numeric bucket types.
		// INACTIVE and ALL can share a rank because one grouping value never produces both in the
		// same list.
		switch (type)
		{
			case LEADERBOARD_BUCKET_ACTIVE:
				return 0;
			case LEADERBOARD_BUCKET_INACTIVE:
			case LEADERBOARD_BUCKET_ALL:
				return 1;
			default:
				return 2;
		}
	};
	std::stable_sort(list->buckets.begin(), list->buckets.end(),
		[&rank](const LeaderboardBucket& a, const LeaderboardBucket& b) { return rank(a.bucket_type) < rank(b.bucket_type); });
	return list;
}

// A subset id other than the core subset's gives a default summary, the same as when no game is
// loaded.
AchievementsClient::UserGameSummary AchievementsRuntimeClient::GetUserSubsetSummary(uint32_t subset_id) const
{
	// The game's one set is its core subset.
	if (!m_game_loaded || subset_id != m_core_subset.id)
		return {};
	return GetUserGameSummary();
}

// The first entry is passed as 0 because the user's name, not a position, selects the range.
AchievementsClient::RequestHandle AchievementsRuntimeClient::BeginFetchLeaderboardEntriesAroundUser(
	uint32_t leaderboard_id, uint32_t count, LeaderboardEntriesCallback callback)
{
	return BeginFetchEntries(leaderboard_id, 0, count, true, std::move(callback));
}

// Entries count from 1 here, so a first_entry of 0 is raised to 1 and 5 stays 5.
AchievementsClient::RequestHandle AchievementsRuntimeClient::BeginFetchLeaderboardEntries(
	uint32_t leaderboard_id, uint32_t first_entry, uint32_t count, LeaderboardEntriesCallback callback)
{
	return BeginFetchEntries(leaderboard_id, std::max<uint32_t>(first_entry, 1), count, false, std::move(callback));
}

// A return of 0 means that nothing was sent, and the callback, if there is one, has already run
// with the error before this returns. Otherwise the answer arrives through OnEntriesResponse.
AchievementsClient::RequestHandle AchievementsRuntimeClient::BeginFetchEntries(uint32_t leaderboard_id,
	uint32_t first_entry, uint32_t count, bool around_user, LeaderboardEntriesCallback callback)
{
	// Has to come first, since m_user is dereferenced below for a fetch around the user.
	if (around_user && !m_user)
	{
		if (callback)
			callback(RESULT_LOGIN_REQUIRED, "Login required.", nullptr);
		return 0;
	}

	rc_api_fetch_leaderboard_info_request_t params = {};
	params.leaderboard_id = leaderboard_id;
	params.count = count;
	params.first_entry = around_user ? 0 : first_entry;
	params.username = around_user ? m_user->username.c_str() : nullptr;
	rc_api_request_t request;
	const int rc = rc_api_init_fetch_leaderboard_info_request(&request, &params);
	if (rc != RC_OK)
	{
		if (callback)
			callback(rc, "Failed to create the leaderboard request.", nullptr);
		return 0;
	}

	const RequestHandle handle = NewHandle();
	// The entry and its callback are stored before the request goes out, because OnEntriesResponse
	// drops an answer whose handle is not in the map. The lambda carries the handle and not a
	// reference to the entry, so a late answer to a removed fetch does no harm.
	EntryFetch& fetch = m_entry_fetches[handle];
	fetch.callback = std::move(callback);
	fetch.call = SendRequest(request, "fetch_leaderboard_entries",
		[this, handle](int status, const std::string& body) { OnEntriesResponse(handle, status, body); });
	// The request's strings end here, so SendRequest must have taken what it needs from them by
	// the time it returns.
	rc_api_destroy_request(&request);
	return handle;
}

void AchievementsRuntimeClient::OnEntriesResponse(RequestHandle handle, int status, const std::string& body)
{
	auto it = m_entry_fetches.find(handle);
	if (it == m_entry_fetches.end())
		return;
	// The callback is moved out and the entry erased before the callback runs, so a callback that
	// starts another fetch can change the map freely.
	LeaderboardEntriesCallback callback = std::move(it->second.callback);
	m_entry_fetches.erase(it);

	int result = RESULT_OK;
	std::string error;
	std::unique_ptr<LeaderboardEntryList> list;
	if (status < 0)
	{
		result = RESULT_NO_RESPONSE;
		error = (status == SERVER_STATUS_RETRYABLE_CLIENT_ERROR) ? "The request timed out." : "The request failed.";
	}
	else
	{
		AchievementsServiceAnswer answer;
		const bool read = answer.Read(body);
		// "LeaderboardData": the leaderboard's id and format and its "Entries".
		const AchievementsJsonValue* data = read ? answer.root.Find("LeaderboardData") : nullptr;
		const AchievementsJsonValue* entries = data ? data->Find("Entries") : nullptr;
		uint32_t id = 0;
		// Tested before the HTTP status is looked at: a status 500 whose body carries an error
		// message is reported as RESULT_API_FAILURE with that message.
		if (read && !answer.succeeded && !answer.error.empty())
		{
			// The service said why (its failures come without the leaderboard's data).
			result = RESULT_API_FAILURE;
			error = answer.error;
		}
		else if (!read || !answer.succeeded || !data || !data->GetUnsigned("LBID", &id) || !entries || !entries->IsArray())
		{
			// An unreadable body gives RESULT_NO_RESPONSE with status 503 but RESULT_INVALID_JSON
			// with status 200. Readable JSON that lacks "Entries" gives RC_MISSING_VALUE with
			// status 200.
			result = (status >= 500) ? RESULT_NO_RESPONSE : (read ? RC_MISSING_VALUE : RESULT_INVALID_JSON);
			error = fmt::format("Unexpected answer from the service (HTTP status {}).", status);
		}
		else
		{
			// Values are shown as the loaded game's leaderboard formats them, else as the answer says.
			const LeaderboardRecord* const record = FindLeaderboard(id);
			std::string answer_format;
			// The result is ignored on purpose of the fallback: a missing "LBFormat" does not fail
			// the answer.
			data->GetString("LBFormat", &answer_format);
			const int format = record ? record->rc_format : rc_parse_format(answer_format.c_str());
			list = std::make_unique<LeaderboardEntryList>();
			list->entries.reserve(entries->Items().size());
			for (const AchievementsJsonValue& src : entries->Items())
			{
				LeaderboardEntry entry;
				int32_t score = 0;
				uint32_t submitted = 0;
				if (!src.GetString("User", &entry.user) || !src.GetInt("Score", &score) || !src.GetUnsigned("Rank", &entry.rank) ||
					!src.GetUnsigned("Index", &entry.index) || !src.GetUnsigned("DateSubmitted", &submitted))
				{
					// One incomplete entry rejects the whole answer, so the callback gets either a
					// full list or none.
					list.reset();
					result = RC_MISSING_VALUE;
					error = fmt::format("Unexpected answer from the service (HTTP status {}).", status);
					break;
				}
				char value[64];
				rc_format_value(value, sizeof(value), score, format);
				value[sizeof(value) - 1] = '\0';
				entry.display = value;
				entry.submitted = static_cast<std::time_t>(submitted);
				// The size before the push_back is the index this entry will get, so a user in
				// third place of the list gets 2. Testing for a negative index keeps the first
				// match.
				if (m_user && list->user_index < 0 && entry.user == m_user->username)
					list->user_index = static_cast<int32_t>(list->entries.size());
				list->entries.push_back(std::move(entry));
			}
		}
	}

	// The error text is a local string, so the callback must copy it if it needs it after
	// returning.
	if (callback)
		callback(result, result == RESULT_OK ? nullptr : error.c_str(), std::move(list));
}

// The url pointer must not be null. An entry without a user leaves the string untouched; a URL
// that cannot be built leaves it empty.
int AchievementsRuntimeClient::GetLeaderboardEntryImageUrl(const LeaderboardEntry& entry, std::string* url) const
{
	if (entry.user.empty())
		return RESULT_INVALID_STATE;
	*url = ListsUserImageUrl(entry.user);
	return url->empty() ? RESULT_INVALID_STATE : RESULT_OK;
}
