// What the game list's files share: the file names, the list's state, the scan of one file, the cache
// rewrite and the play-time update of the listed entries.
#pragma once

#include "core/FullscreenUI/GameList.h"

#include <atomic>
#include <cstdint>
#include <vector>

class INISettingsInterface;

namespace GameList::Internal
{
	inline constexpr const char* CACHE_FILENAME = "gamelist.cache";
	inline constexpr const char* PLAYED_TIME_FILENAME = "playtime.dat";
	inline constexpr const char* CUSTOM_PROPERTIES_FILENAME = "custom_properties.ini";

	inline constexpr uint32_t CACHE_MAGIC = 0x45434C47;
	inline constexpr uint32_t CACHE_VERSION = 34;

	// The game list's state, one object the list owns (GameList.cpp) and its files reach through
	// State(): the listed entries (under the game-list lock), and how long a play-time update waits
	// for another process's lock on the file before it gives up, in milliseconds (any thread).
	struct GameListState
	{
		std::vector<Entry> entries;
		std::atomic<uint32_t> played_time_lock_wait_ms{2000};
	};
	GameListState& State();

	// Identifies one file with the lock released and puts its entry at the end of the list; the
	// lock is held again on return unless the file could not be read (false). The play-time map was
	// read when played_time_updates updates had been applied; it is read again when more have.
	bool ScanSingleFile(const std::string& path, std::time_t file_time, std::unique_lock<std::recursive_mutex>& lock,
		const PlayedTimeMap& played_time_map, uint64_t played_time_updates, const INISettingsInterface& custom_attributes);

	bool IsCacheOpen();
	// Replaces the cache file with the header and every listed entry; closes the open cache.
	void RewriteCacheFile(const std::vector<Entry>& entries);

	// Every entry with exactly that serial takes the values of the play-time file's update number
	// `update`, unless a later update of the serial was applied already.
	void SetEntriesPlayedTime(const std::string& serial, const PlayedTimeEntry& values, uint64_t update);
	// Counts the play-time updates applied to the entries (under the game-list lock).
	uint64_t GetAppliedPlayedTimeUpdates();
} // namespace GameList::Internal
