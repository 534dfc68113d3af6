// Save-state slots: the file names of a game's slots, resume state and backups.

#include "core/VM/VMManager.h"

#include "common/FileSystem.h"
#include "common/Path.h"
#include "core/EmuFolders.h"

#include <fmt/format.h>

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
