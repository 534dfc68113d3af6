// Save-state slots: the file names of a game's slots, resume state and backups.

#include "core/VM/VMManager.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/Timer.h"
#include "core/Config.h"
#include "core/EmuFolders.h"
#include "core/SaveStateBase.h"
#include "core/VM/GSDumpReplayer.h"
#include "core/VM/SaveStateArchive.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>

std::string VMManager::GetSaveStateFileName(const char* game_serial, uint32_t game_crc, int32_t slot, bool backup)
{
	if (!game_serial || game_serial[0] == '\0')
		return std::string();

	// The serial comes from the disc or the game database: a separator or other character that a
	// file name cannot hold must not lead the state elsewhere. Ordinary serials are unchanged.
	const std::string serial = Path::MakeSafeFileName(game_serial);
	std::string filename;
	if (slot < 0)
		filename = fmt::format("{} ({:08X}).resume.p2s", serial, game_crc);
	else if (backup)
		filename = fmt::format("{} ({:08X}).{:02d}.p2s.backup", serial, game_crc, slot);
	else
		filename = fmt::format("{} ({:08X}).{:02d}.p2s", serial, game_crc, slot);
	return Path::Combine(EmuFolders::Savestates, filename);
}

bool VMManager::HasSaveStateInSlot(const char* game_serial, uint32_t game_crc, int32_t slot)
{
	const std::string filename = GetSaveStateFileName(game_serial, game_crc, slot, false);
	return !filename.empty() && FileSystem::FileExists(filename);
}

namespace
{
	// Archive writers still running; each removes itself when done.
	std::mutex s_state_writers_mutex;
	std::deque<std::thread> s_state_writers;
} // namespace

void VMManager::Internal::WriteStateArchive(std::unique_ptr<SaveStateEntryList> list,
	std::unique_ptr<SaveStateScreenshot> screenshot, std::string filename, int32_t slot_for_message,
	std::function<void(const std::string&)> completion_callback)
{
	Timer timer;
	Error error;
	const SaveStateArchive::Compression compression =
		SaveStateArchive::GetCompression(EmuConfig.SavestateCompressionType, EmuConfig.SavestateCompressionRatio);
	if (SaveStateArchive::Write(std::move(list), std::move(screenshot), filename, compression, SaveStateBase::VERSION,
			&error))
	{
		if (slot_for_message >= 0 && HasValidVM())
			Console::WriteLn("Saved state to slot %d.", slot_for_message);
		Console::VerboseWriteLn("Zipping save state to '%s' took %.2f ms", filename.c_str(), timer.GetTimeMilliseconds());
	}
	else if (completion_callback)
	{
		completion_callback(error.GetDescription());
	}
}

void VMManager::Internal::StartStateArchiveWriter(std::unique_ptr<SaveStateEntryList> list,
	std::unique_ptr<SaveStateScreenshot> screenshot, std::string filename, int32_t slot_for_message,
	std::function<void(const std::string&)> completion_callback)
{
	std::unique_lock lock(s_state_writers_mutex);
	s_state_writers.emplace_back(
		[list = std::move(list), screenshot = std::move(screenshot), filename = std::move(filename), slot_for_message,
			completion_callback = std::move(completion_callback)]() mutable {
			WriteStateArchive(std::move(list), std::move(screenshot), std::move(filename), slot_for_message,
				std::move(completion_callback));

			// Off the queue: a thread still there is joined by WaitForSaveStateFlush.
			std::unique_lock lock(s_state_writers_mutex);
			const auto it = std::find_if(s_state_writers.begin(), s_state_writers.end(),
				[](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
			if (it != s_state_writers.end())
			{
				it->detach();
				s_state_writers.erase(it);
			}
		});
}

void VMManager::WaitForSaveStateFlush()
{
	std::unique_lock lock(s_state_writers_mutex);
	while (!s_state_writers.empty())
	{
		// Taken off the queue first, so the writer finds nothing to detach when it finishes.
		std::thread writer = std::move(s_state_writers.front());
		s_state_writers.pop_front();
		lock.unlock();
		writer.join();
		lock.lock();
	}
}

bool VMManager::LoadStateFromSlot(int32_t slot, bool backup, Error* error)
{
	const std::string filename = GetSaveStateFileName(GetDiscSerial().c_str(), GetDiscCRC(), slot, backup);
	if (filename.empty() || !FileSystem::FileExists(filename))
	{
		Error::SetString(error, "The save slot is empty.");
		return false;
	}

	if (!Internal::LoadStateFromFile(filename.c_str(), error))
		return false;
	Console::WriteLn(backup ? "Loaded state from backup slot %d." : "Loaded state from slot %d.", slot);
	return true;
}

bool VMManager::LoadState(const char* filename, Error* error)
{
	if (Internal::LoadStateFromFile(filename, error))
		return true;
	if (HasValidVM())
		Reset();
	return false;
}

bool VMManager::Internal::LoadStateFromFile(const char* filename, Error* error)
{
	if (GSDumpReplayer::IsReplayingDump())
	{
		Error::SetString(error, "Cannot load state while replaying a GS dump.");
		return false;
	}

	// The archive's checks, all before anything of the machine changes.
	SaveStateArchive::Reader reader;
	if (!reader.Open(filename, error) || !reader.CheckVersion(SaveStateBase::VERSION, error))
		return false;
	bool present[SaveStateArchive::ENTRY_COUNT];
	if (!reader.LocateEntries(present, error))
		return false;

	// Restoring the units from the archive waits for the sections of the units not built yet.
	Error::SetString(error, "Save states cannot be loaded yet.");
	return false;
}
