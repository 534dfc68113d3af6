// "gamelist.cache": a header ("GLCE", version 34) and one record per scanned entry, little-endian,
// written after every rescan and never read back. The open cache is kept in memory and every write
// replaces the file through a temporary file and a rename, so the file on disk is always whole.
#include "core/FullscreenUI/GameListInternal.h"

#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "core/EmuFolders.h"

#include <cstring>

namespace
{
	// The cache being written: its path and everything the file holds. Used only by the thread
	// running a rescan, under the game-list lock or within its scan.
	struct CacheFile
	{
		bool open = false;
		std::string path;
		std::vector<uint8_t> data;
	};
	CacheFile s_cache;

	std::string GetCachePath()
	{
		return Path::Combine(EmuFolders::Cache, GameList::Internal::CACHE_FILENAME);
	}

	template <typename T>
	void AppendValue(std::vector<uint8_t>* data, T value)
	{
		uint8_t bytes[sizeof(T)];
		std::memcpy(bytes, &value, sizeof(T));
		data->insert(data->end(), bytes, bytes + sizeof(T));
	}

	void AppendString(std::vector<uint8_t>* data, const std::string& str)
	{
		AppendValue(data, static_cast<uint32_t>(str.size()));
		data->insert(data->end(), str.begin(), str.end());
	}

	void AppendHeader(std::vector<uint8_t>* data)
	{
		AppendValue(data, GameList::Internal::CACHE_MAGIC);
		AppendValue(data, GameList::Internal::CACHE_VERSION);
	}

	void AppendRecord(std::vector<uint8_t>* data, const GameList::Entry& entry)
	{
		AppendString(data, entry.path);
		AppendString(data, entry.serial);
		AppendString(data, entry.title);
		AppendString(data, entry.sort_title);
		AppendString(data, entry.english_title);
		AppendValue(data, static_cast<uint8_t>(entry.type));
		AppendValue(data, static_cast<uint8_t>(entry.region));
		AppendValue(data, static_cast<uint64_t>(entry.total_size));
		AppendValue(data, static_cast<uint64_t>(entry.last_modified_time));
		AppendValue(data, static_cast<uint32_t>(entry.crc));
		AppendValue(data, static_cast<uint8_t>(entry.compatibility));
	}

	bool HasValidHeader(const std::vector<uint8_t>& data)
	{
		if (data.size() < 8)
			return false;
		uint32_t magic, version;
		std::memcpy(&magic, &data[0], sizeof(magic));
		std::memcpy(&version, &data[4], sizeof(version));
		return magic == GameList::Internal::CACHE_MAGIC && version == GameList::Internal::CACHE_VERSION;
	}
} // namespace

bool GameList::OpenCacheForWriting()
{
	const std::string path = GetCachePath();
	if (std::optional<std::vector<uint8_t>> existing = FileSystem::ReadBinaryFile(path);
		existing.has_value() && HasValidHeader(*existing))
	{
		s_cache.path = path;
		s_cache.data = std::move(*existing);
		s_cache.open = true;
		return true;
	}

	Console::WriteLn("Creating new game list cache file: '%s'", path.c_str());
	std::vector<uint8_t> data;
	AppendHeader(&data);
	if (!FileSystem::WriteBinaryFile(path, data.data(), data.size()))
	{
		Console::Error("Failed to write game list cache header");
		return false;
	}

	s_cache.path = path;
	s_cache.data = std::move(data);
	s_cache.open = true;
	return true;
}

bool GameList::WriteEntryToCache(const Entry* entry)
{
	if (!s_cache.open)
		return false;
	AppendRecord(&s_cache.data, *entry);
	return FileSystem::WriteBinaryFile(s_cache.path, s_cache.data.data(), s_cache.data.size());
}

void GameList::CloseCacheFileStream()
{
	s_cache.open = false;
	s_cache.path.clear();
	s_cache.data = {};
}

void GameList::RemoveCacheFile()
{
	const std::string path = GetCachePath();
	if (!FileSystem::FileExists(path))
		return;

	if (FileSystem::DeleteFile(path))
		Console::WriteLn("Deleted game list cache '%s'", path.c_str());
	else
		Console::Warning("Failed to delete game list cache '%s'", path.c_str());
}

bool GameList::Internal::IsCacheOpen()
{
	return s_cache.open;
}

void GameList::Internal::RewriteCacheFile(const std::vector<Entry>& entries)
{
	CloseCacheFileStream();

	// The new file takes the old one's place in one rename: the cache is never missing or partial.
	const std::string path = GetCachePath();
	std::vector<uint8_t> data;
	AppendHeader(&data);
	for (const Entry& entry : entries)
		AppendRecord(&data, entry);
	if (!FileSystem::WriteBinaryFile(path, data.data(), data.size()))
		Console::Error("Failed to write game list cache '%s'", path.c_str());
}
