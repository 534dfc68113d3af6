// Save-state slots: the file names of a game's slots, resume state and backups.

#include "core/VM/VMManager.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/Timer.h"
#include "core/Achievements/Achievements.h"
#include "core/Config.h"
#include "core/EmuFolders.h"
#include "core/GS/MTGS.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/Recording/InputRecording.h"
#include "core/SaveStateBase.h"
#include "core/SIO/MemcardSlots.h"
#include "core/VM/GSDumpReplayer.h"
#include "core/VM/SaveState.h"
#include "core/VM/SaveStateArchive.h"
#include "core/VM/VMComponents.h"
#include "core/VM/VMManagerInternal.h"
#include "core/Host.h"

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
	constexpr const char* TR_CONTEXT = "VMManager";
	// Icon-font glyphs: folder open, floppy disk.
	constexpr char32_t ICON_LOAD = 0xF07C;
	constexpr char32_t ICON_SAVE = 0xF0C7;

	// Archive writers still running; each removes itself when done.
	std::mutex s_state_writers_mutex;
	std::deque<std::thread> s_state_writers;
} // namespace

namespace
{
	// Writes the archive with the given compression and reports the outcome.
	void WriteStateArchiveWith(std::unique_ptr<SaveStateEntryList> list, std::unique_ptr<SaveStateScreenshot> screenshot,
		const std::string& filename, const SaveStateArchive::Compression& compression, int32_t slot_for_message,
		const std::function<void(const std::string&)>& completion_callback)
	{
		Timer timer;
		Error error;
		if (SaveState_WriteArchive(std::move(list), std::move(screenshot), filename.c_str(), compression, &error))
		{
			if (slot_for_message >= 0 && VMManager::HasValidVM())
			{
				VMManager::Internal::AddKeyedOSDMessage(fmt::format("SaveStateSlot{}", slot_for_message),
					fmt::format(fmt::runtime(Host::TranslateToString(TR_CONTEXT, "Saved state to slot {}.")),
						slot_for_message),
					2.5f, ICON_SAVE);
			}
			Console::VerboseWriteLn(
				"Zipping save state to '%s' took %.2f ms", filename.c_str(), timer.GetTimeMilliseconds());
		}
		else if (completion_callback)
		{
			completion_callback(error.GetDescription());
		}
	}
} // namespace

void VMManager::Internal::WriteStateArchive(std::unique_ptr<SaveStateEntryList> list,
	std::unique_ptr<SaveStateScreenshot> screenshot, std::string filename, int32_t slot_for_message,
	std::function<void(const std::string&)> completion_callback)
{
	WriteStateArchiveWith(std::move(list), std::move(screenshot), filename,
		SaveStateArchive::GetCompression(EmuConfig.SavestateCompressionType, EmuConfig.SavestateCompressionRatio),
		slot_for_message, completion_callback);
}

void VMManager::Internal::StartStateArchiveWriter(std::unique_ptr<SaveStateEntryList> list,
	std::unique_ptr<SaveStateScreenshot> screenshot, std::string filename, int32_t slot_for_message,
	std::function<void(const std::string&)> completion_callback)
{
	// The compression is the one configured now: the settings may change while the writer runs.
	const SaveStateArchive::Compression compression =
		SaveStateArchive::GetCompression(EmuConfig.SavestateCompressionType, EmuConfig.SavestateCompressionRatio);
	std::unique_lock lock(s_state_writers_mutex);
	s_state_writers.emplace_back(
		[list = std::move(list), screenshot = std::move(screenshot), filename = std::move(filename), compression,
			slot_for_message, completion_callback = std::move(completion_callback)]() mutable {
			WriteStateArchiveWith(std::move(list), std::move(screenshot), filename, compression, slot_for_message,
				completion_callback);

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

namespace
{
	// An active input recording goes on from the frame count of the state just loaded, and that
	// frame is shown again.
	void PlaceInputRecordingAtLoadedState()
	{
		if (Host::GetVMComponents().IsInputRecordingActive())
		{
			InputRecording::handleLoadingSavestate();
			MTGS::PresentCurrentFrame();
		}
	}

	// The refusals every load makes before it touches the machine; false with the message.
	bool CanLoadState(Error* error)
	{
		if (Achievements::IsHardcoreModeActive())
		{
			Error::SetString(error, Host::TranslateToString(TR_CONTEXT,
										"Cannot load state while RetroAchievements Hardcore Mode is active."));
			return false;
		}
		if (MemcardBusy::IsBusy())
		{
			Error::SetString(error,
				Host::TranslateToString(TR_CONTEXT,
					"The memory card is busy, so the state load operation has been cancelled to prevent data loss."));
			return false;
		}
		return true;
	}
} // namespace

bool VMManager::LoadStateFromSlot(int32_t slot, bool backup, Error* error)
{
	std::string filename;
	{
		std::unique_lock lock(GameInfo::s_info_mutex);
		filename = GetSaveStateFileName(GameInfo::s_disc_serial.c_str(), GameInfo::s_disc_crc, slot, backup);
	}
	if (filename.empty() || !FileSystem::FileExists(filename))
	{
		Error::SetString(error, Host::TranslateToString(TR_CONTEXT, "The save slot is empty."));
		return false;
	}
	if (!CanLoadState(error))
		return false;

	if (!Internal::LoadStateFromFile(filename.c_str(), error))
		return false;
	Internal::AddKeyedOSDMessage("LoadStateFromSlot",
		fmt::format(fmt::runtime(Host::TranslateToString(
						TR_CONTEXT, backup ? "Loaded state from backup slot {}." : "Loaded state from slot {}.")),
			slot),
		2.5f, ICON_LOAD);
	return true;
}

bool VMManager::LoadState(const char* filename, Error* error)
{
	if (!CanLoadState(error))
		return false;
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
		Error::SetString(error, Host::TranslateToString(TR_CONTEXT, "Cannot load state while replaying a GS dump."));
		return false;
	}

	// The host's state-loading hook has nothing to do in this program.
	if (!SaveState_LoadArchive(filename, error))
		return false;

	// Nor has its state-loaded hook.
	PlaceInputRecordingAtLoadedState();
	MemcardBusy::CheckSaveStateDependency();
	return true;
}

void VMManager::SaveStateToSlot(int32_t slot, bool save_on_thread, std::function<void(const std::string&)> callback)
{
	std::string filename;
	{
		std::unique_lock lock(GameInfo::s_info_mutex);
		filename = GetSaveStateFileName(GameInfo::s_disc_serial.c_str(), GameInfo::s_disc_crc, slot, false);
	}
	if (filename.empty())
	{
		if (callback)
			callback(Host::TranslateToString(TR_CONTEXT, "Cannot generate filename for save state."));
		return;
	}
	if (MemcardBusy::IsBusy())
	{
		if (callback)
		{
			callback(Host::TranslateToString(TR_CONTEXT,
				"The memory card is busy, so the state save operation has been cancelled to prevent data loss."));
		}
		return;
	}

	const std::string key = fmt::format("SaveStateSlot{}", slot);
	Internal::AddKeyedOSDMessage(key,
		fmt::format(fmt::runtime(Host::TranslateToString(TR_CONTEXT, "Saving state to slot {}...")), slot), 60.0f,
		ICON_SAVE);
	// A failure takes the progress message away before the caller hears of it.
	auto wrapped = [key, callback = std::move(callback)](const std::string& message) {
		ImGuiManager::RemoveKeyedOSDMessage(key);
		if (callback)
			callback(message);
	};
	Internal::SaveStateToFile(std::move(filename), slot, save_on_thread, EmuConfig.BackupSavestate, std::move(wrapped));
}

void VMManager::Internal::SaveStateToFile(std::string filename, int32_t slot_for_message, bool save_on_thread,
	bool backup_old_state, std::function<void(const std::string&)> completion_callback)
{
	auto report = [&completion_callback](const std::string& message) {
		if (completion_callback)
			completion_callback(message);
	};
	if (GSDumpReplayer::IsReplayingDump())
	{
		report(Host::TranslateToString(TR_CONTEXT, "Cannot save state while replaying a GS dump."));
		return;
	}

	Error error;
	std::unique_ptr<SaveStateEntryList> list = SaveState_FreezeToMemory(&error);
	if (!list)
	{
		report(error.GetDescription());
		return;
	}
	std::unique_ptr<SaveStateScreenshot> screenshot = SaveState_CaptureScreenshot();

	if (backup_old_state && FileSystem::FileExists(filename))
	{
		const std::string backup_filename = filename + ".backup";
		Console::WriteLn("Creating save state backup %s...", backup_filename.c_str());
		if (!FileSystem::RenamePath(filename, backup_filename))
		{
			report(fmt::format(fmt::runtime(Host::TranslateToString(TR_CONTEXT, "Cannot back up old save state '{}'.")),
				Path::GetFileName(filename)));
			return;
		}
	}

	if (save_on_thread)
	{
		StartStateArchiveWriter(std::move(list), std::move(screenshot), filename, slot_for_message,
			std::move(completion_callback));
	}
	else
	{
		WriteStateArchive(std::move(list), std::move(screenshot), filename, slot_for_message,
			std::move(completion_callback));
	}

	// The host's state-saved hook has nothing to do in this program.
	MemcardBusy::CheckSaveStateDependency();
}
