// "playtime.dat": one 75-byte line per serial (serial padded to 32, a space, the total seconds padded
// to 20, a space, the last played time padded to 20, a line feed). An update rewrites the serial's
// line in place, keeping its position and length, or appends one; the file is then replaced through
// a temporary file and a rename. Updates are serialised in the process by a mutex and between
// processes by an advisory lock on "playtime.dat.lock" beside the file, which an update waits for a
// bounded time.
#include "core/FullscreenUI/GameListInternal.h"

#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/StringUtil.h"
#include "core/EmuFolders.h"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace
{
	constexpr size_t SERIAL_WIDTH = 32;
	constexpr size_t NUMBER_WIDTH = 20;
	constexpr size_t LINE_LENGTH = SERIAL_WIDTH + 1 + NUMBER_WIDTH + 1 + NUMBER_WIDTH + 1;
	// A line is read in pieces of at most this many bytes.
	constexpr size_t MAX_LINE_READ = 255;
	constexpr uint32_t LOCK_RETRY_MS = 10;

	// Every update of the file in this process, and the number of updates made.
	std::mutex s_played_time_mutex;
	uint64_t s_update_count = 0;

	std::string FormatLine(std::string_view serial, uint64_t total, uint64_t last_time)
	{
		return fmt::format("{:<{}} {:<{}} {:<{}}\n", serial, SERIAL_WIDTH, total, NUMBER_WIDTH, last_time, NUMBER_WIDTH);
	}

	// A serial longer than its column, or holding a line break or another control character, would
	// write a line that no read accepts (or several lines).
	bool CanStoreSerial(std::string_view serial)
	{
		if (serial.empty() || serial.size() > SERIAL_WIDTH)
			return false;
		for (const char ch : serial)
		{
			const unsigned char c = static_cast<unsigned char>(ch);
			if (c < 0x20 || c == 0x7F)
				return false;
		}
		return true;
	}

	// Splits the file's bytes into the lines a reader of at most MAX_LINE_READ bytes sees: up to and
	// including a line feed, or a piece of a longer line. Calls line(text, offset).
	template <typename F>
	void ForEachLine(std::string_view data, F&& line)
	{
		size_t pos = 0;
		while (pos < data.size())
		{
			const size_t limit = std::min(data.size() - pos, MAX_LINE_READ);
			const size_t lf = data.substr(pos, limit).find('\n');
			const size_t length = (lf != std::string_view::npos) ? (lf + 1) : limit;
			if (!line(data.substr(pos, length), pos))
				return;
			pos += length;
		}
	}

	// The advisory lock between processes; released when destroyed.
	class PlayedTimeFileLock
	{
	public:
		explicit PlayedTimeFileLock(const std::string& path)
		{
			const std::string lock_path = path + ".lock";
			m_fd = FileSystem::OpenFileDescriptor(lock_path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
			if (m_fd < 0)
				return;

			const uint32_t wait_ms = GameList::Internal::State().played_time_lock_wait_ms.load(std::memory_order_relaxed);
			for (uint32_t waited = 0;; waited += LOCK_RETRY_MS)
			{
				if (flock(m_fd, LOCK_EX | LOCK_NB) == 0)
				{
					m_locked = true;
					return;
				}
				if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= wait_ms)
					return;
				std::this_thread::sleep_for(std::chrono::milliseconds(LOCK_RETRY_MS));
			}
		}

		~PlayedTimeFileLock()
		{
			if (m_fd >= 0)
				close(m_fd);
		}

		PlayedTimeFileLock(const PlayedTimeFileLock&) = delete;
		PlayedTimeFileLock& operator=(const PlayedTimeFileLock&) = delete;

		bool IsLocked() const { return m_locked; }

	private:
		int m_fd = -1;
		bool m_locked = false;
	};

	// The update itself; the caller holds s_played_time_mutex.
	GameList::PlayedTimeEntry StorePlayedTimeLocked(
		const std::string& path, const std::string& serial, std::time_t last_time, std::time_t add_time)
	{
		const GameList::PlayedTimeEntry unchanged = {last_time, add_time};
		if (!CanStoreSerial(serial))
		{
			std::string shown = serial.substr(0, 64);
			for (char& ch : shown)
			{
				if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F)
					ch = '?';
			}
			Console::WarningFmt("Play time of serial '{}' not stored: a serial in the play-time file has 1 to 32 "
								"characters and no control characters.",
				shown);
			return unchanged;
		}

		const PlayedTimeFileLock file_lock(path);
		if (!file_lock.IsLocked())
		{
			Console::Error("Failed to open '%s' for update.", path.c_str());
			return unchanged;
		}

		const bool exists = FileSystem::FileExists(path);
		std::string data;
		if (exists)
		{
			std::optional<std::string> contents = FileSystem::ReadFileToString(path);
			if (!contents.has_value())
			{
				Console::Error("Failed to open '%s' for update.", path.c_str());
				return unchanged;
			}
			data = std::move(*contents);
		}

		// A last line without its line feed is ended first: a line appended after it would
		// otherwise run on from it into one line that no read accepts.
		if (!data.empty() && data.back() != '\n')
			data.push_back('\n');

		std::optional<size_t> line_pos;
		GameList::PlayedTimeEntry current;
		ForEachLine(data, [&](std::string_view line, size_t pos) {
			std::string line_serial;
			if (!GameList::ParsePlayedTimeLine(line, &line_serial, &current) || line_serial != serial)
				return true;
			line_pos = pos;
			return false;
		});

		if (line_pos.has_value())
		{
			// A line that parsed is 75 bytes, and the new values fit their columns.
			const uint64_t total =
				(last_time != 0) ? (static_cast<uint64_t>(current.total_played_time) + static_cast<uint64_t>(add_time)) : 0;
			const std::string line = FormatLine(serial, total, static_cast<uint64_t>(last_time));
			data.replace(*line_pos, line.size(), line);
			if (!FileSystem::WriteBinaryFile(path, data.data(), data.size()))
				Console::Error("Failed to update '%s'.", path.c_str());
			return {last_time, static_cast<std::time_t>(total)};
		}

		if (last_time != 0)
		{
			data.append(FormatLine(serial, static_cast<uint64_t>(add_time), static_cast<uint64_t>(last_time)));
			if (!FileSystem::WriteBinaryFile(path, data.data(), data.size()))
				Console::Error("Failed to write '%s'.", path.c_str());
		}
		else if (!exists && !FileSystem::WriteBinaryFile(path, data.data(), data.size()))
		{
			Console::Error("Failed to open '%s' for update.", path.c_str());
		}
		return {last_time, add_time};
	}

	std::string GetPlayedTimePath()
	{
		return Path::Combine(EmuFolders::Settings, GameList::Internal::PLAYED_TIME_FILENAME);
	}
} // namespace

bool GameList::ParsePlayedTimeLine(std::string_view line, std::string* serial, PlayedTimeEntry* entry)
{
	std::optional<uint64_t> total;
	std::optional<uint64_t> last_time;
	std::string_view serial_text;
	if (line.size() == LINE_LENGTH)
	{
		serial_text = StringUtil::StripWhitespace(line.substr(0, SERIAL_WIDTH));
		total = StringUtil::FromChars<uint64_t>(StringUtil::StripWhitespace(line.substr(SERIAL_WIDTH + 1, NUMBER_WIDTH)));
		last_time = StringUtil::FromChars<uint64_t>(
			StringUtil::StripWhitespace(line.substr(SERIAL_WIDTH + 1 + NUMBER_WIDTH + 1, NUMBER_WIDTH)));
	}

	if (serial_text.empty() || !total.has_value() || !last_time.has_value())
	{
		std::string_view shown = line;
		while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r'))
			shown.remove_suffix(1);
		Console::WarningFmt("(ParsePlayedTimeLine) Malformed line: '{}'", shown);
		return false;
	}

	serial->assign(serial_text);
	entry->last_played_time = static_cast<std::time_t>(*last_time);
	entry->total_played_time = static_cast<std::time_t>(*total);
	return true;
}

void GameList::LoadPlayedTimeMap(PlayedTimeMap* map, const std::string& path)
{
	// Updates replace the file in one rename: whatever is read is one whole version of it.
	const std::optional<std::string> data = FileSystem::ReadFileToString(path);
	if (!data.has_value())
		return;

	ForEachLine(*data, [map](std::string_view line, size_t) {
		std::string serial;
		PlayedTimeEntry entry;
		if (!ParsePlayedTimeLine(line, &serial, &entry))
			return true;
		if (map->find(serial) != map->end())
			Console::Warning("(LoadPlayedTimeMap) Duplicate entry: '%s'", serial.c_str());
		else
			map->emplace(std::move(serial), entry);
		return true;
	});
}

GameList::PlayedTimeEntry GameList::StorePlayedTime(
	const std::string& path, const std::string& serial, std::time_t last_time, std::time_t add_time)
{
	std::unique_lock lock(s_played_time_mutex);
	return StorePlayedTimeLocked(path, serial, last_time, add_time);
}

void GameList::AddPlayedTimeForSerial(const std::string& serial, std::time_t last_time, std::time_t add_time)
{
	if (serial.empty())
		return;

	PlayedTimeEntry result;
	uint64_t update;
	{
		std::unique_lock lock(s_played_time_mutex);
		result = StorePlayedTimeLocked(GetPlayedTimePath(), serial, last_time, add_time);
		update = ++s_update_count;
	}
	Console::WriteLn("Add %u seconds play time to %s -> now %u", static_cast<uint32_t>(add_time), serial.c_str(),
		static_cast<uint32_t>(result.total_played_time));
	// The file is not held while the entries are set: a window holding the game-list lock may reset
	// a serial meanwhile, and the later update's values win.
	Internal::SetEntriesPlayedTime(serial, result, update);
}

void GameList::ResetPlayedTimeForSerial(const std::string& serial)
{
	if (serial.empty())
		return;

	uint64_t update;
	{
		std::unique_lock lock(s_played_time_mutex);
		StorePlayedTimeLocked(GetPlayedTimePath(), serial, 0, 0);
		update = ++s_update_count;
	}
	Internal::SetEntriesPlayedTime(serial, PlayedTimeEntry{}, update);
}
