// Game identification and loading: the service knows a game by the hash of its boot executable.
// Whenever the running game may have changed the executable is hashed again; a new hash unloads
// the previous game and asks the client to load the new one, and the load's completion takes the
// game's id, title, icon and capabilities.

#include "core/Achievements/AchievementsInternal.h"
#include "core/Achievements/RAIntegration.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/MD5Digest.h"
#include "common/Path.h"
#include "core/CDVD/Elf.h"
#include "core/Host.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/VMHooks.h"

#include "fmt/format.h"

#include <algorithm>

namespace
{
	// At most this many bytes of the executable go into its hash.
	constexpr size_t MAX_HASHED_EXECUTABLE_BYTES = 0x4000000;
} // namespace

std::string_view Achievements::GetExecutableNameFromPath(std::string_view path)
{
	const size_t backslash = path.rfind('\\');
	const size_t start = (backslash == std::string_view::npos) ? 0 : backslash + 1;
	const size_t semicolon = path.rfind(';');
	if (semicolon == std::string_view::npos)
		return path.substr(start);
	// A version suffix that comes before the file name leaves no name.
	if (semicolon < start)
		return std::string_view();
	return path.substr(start, semicolon - start);
}

std::string Achievements::ComputeGameHash(std::string_view elf_path, std::span<const uint8_t> elf_data)
{
	const std::string_view name = GetExecutableNameFromPath(elf_path);
	if (name.empty())
		return std::string();

	MD5Digest digest;
	digest.Update(name.data(), static_cast<uint32_t>(name.size()));
	const size_t hashed = std::min(elf_data.size(), MAX_HASHED_EXECUTABLE_BYTES);
	if (hashed > 0)
		digest.Update(elf_data.data(), static_cast<uint32_t>(hashed));

	uint8_t bytes[16];
	digest.Final(bytes);
	std::string hash;
	hash.reserve(32);
	for (uint8_t b : bytes)
		fmt::format_to(std::back_inserter(hash), "{:02x}", b);
	return hash;
}

void Achievements::GameChanged(uint32_t disc_crc, uint32_t crc)
{
	auto lock = GetLock();
	const ModuleState& s = State();
	if (s.client || s.using_ra_integration)
		IdentifyGame(disc_crc, crc);
}

void Achievements::IdentifyGame(uint32_t disc_crc, uint32_t crc)
{
	ModuleState& s = State();

	// Once the game's executable runs it is the one; before that the disc's boot executable.
	uint32_t identify_crc;
	std::string path;
	if (VMHooks::HasBootedELF())
	{
		identify_crc = crc;
		path = VMHooks::GetCurrentELFPath();
	}
	else
	{
		identify_crc = disc_crc;
		path = VMHooks::GetDiscELF();
	}
	if (identify_crc == s.identified_crc)
		return;

	std::string hash;
	const std::string_view name = GetExecutableNameFromPath(path);
	if (!name.empty())
	{
		ElfObject elf;
		Error error;
		if (!cdvdLoadElf(&elf, path, false, &error))
		{
			Console::WriteLnColorFmt(Console::Color_StrongRed, "Achievements: Failed to read ELF '{}' on disc: {}", path,
				error.GetDescription());
		}
		else
		{
			const std::vector<uint8_t>& data = elf.GetData();
			hash = ComputeGameHash(path, data);
			Console::WriteLnFmt("Hash for '{}' ({} bytes, {} bytes hashed): {}", name, data.size(),
				std::min(data.size(), MAX_HASHED_EXECUTABLE_BYTES), hash);
		}
	}

	// The same game under another CRC (or still none): nothing changes.
	if (hash == s.game_hash)
		return;

	s.identified_crc = identify_crc;
	s.game_hash = std::move(hash);

	if (s.using_ra_integration)
	{
		s.game_id = s.game_hash.empty() ? 0 : RAIntegration::IdentifyGameHash(s.game_hash.c_str());
		RAIntegration::ActivateGame(s.game_id);
		return;
	}
	if (!s.client)
		return;

	GSR_ASSERT_MSG(!s.load_game_request || IsLoggedInOrLoginPending(), "Logged in with load game request");

	if (IsLoggedInOrLoginPending())
	{
		BeginLoadGame();
	}
	else
	{
		Console::WriteLnColor(Console::Color_StrongYellow, "Achievements: Skipping load game because we're not logged in.");
		DisableHardcoreMode();
	}
}

void Achievements::BeginLoadGame()
{
	ModuleState& s = State();
	if (!s.client)
		return;

	if (s.load_game_request)
	{
		s.client->Abort(s.load_game_request);
		s.load_game_request = 0;
	}

	ClearGameInfo();

	if (!s.game_hash.empty())
	{
		const AchievementsClient::RequestHandle handle = s.client->BeginLoadGame(
			s.game_hash, [](int result, const char* message) { ClientLoadGameCallback(result, message); });
		// A load refused at once has run its completion already and left nothing pending.
		if (handle != 0 && s.client->IsGameLoadPending())
			s.load_game_request = handle;
		return;
	}

	// An executable was there but could not be read or named.
	if (s.identified_crc != 0)
	{
		ImGuiManager::AddKeyedOSDMessage("retroachievements_disc_read_failed",
			Host::TranslateToString("Achievements", "Failed to read executable from disc. Achievements disabled."), 20.0f);
	}

	DisableHardcoreMode();
}

void Achievements::ClientLoadGameCallback(int result, const char* message)
{
	auto lock = GetLock();
	ModuleState& s = State();
	s.load_game_request = 0;
	if (!s.client)
		return;

	if (result == AchievementsClient::RESULT_LOGIN_REQUIRED)
	{
		// A later login loads the game again; hardcore mode stays as it is.
		return;
	}
	if (result == AchievementsClient::RESULT_NO_GAME_LOADED)
	{
		Console::WriteLnColor(Console::Color_StrongYellow, "Achievements: Unknown game '%s', disabling achievements.",
			s.game_hash.c_str());
		DisableHardcoreMode();
		return;
	}
	if (result != AchievementsClient::RESULT_OK)
	{
		ReportFormattedError(Host::TranslateToStringView("Achievements", "Loading game failed: {}"),
			message ? message : AchievementsClient::GetResultString(result));
		DisableHardcoreMode();
		return;
	}

	const AchievementsClient::Game* const info = s.client->GetGameInfo();
	if (!info)
	{
		ReportError("rc_client_get_game_info() returned NULL");
		DisableHardcoreMode();
		return;
	}

	const bool has_achievements = s.client->HasAchievements();
	const bool has_leaderboards = s.client->HasLeaderboards();
	if (!has_achievements && !has_leaderboards)
		DisableHardcoreMode();

	GSR_ASSERT_MSG(s.hardcore_mode == s.client->IsHardcoreEnabled(), "Hardcore status mismatch");

	s.game_id = info->id;
	s.game_title = info->title;
	s.has_achievements = has_achievements;
	s.has_leaderboards = has_leaderboards;
	s.has_rich_presence = s.client->HasRichPresence();
	s.game_icon_path.clear();
	s.game_icon_url = info->badge_url;

	QueueGSTask([]() { ImGuiManager::InitializeFullscreenUI(); });

	if (!info->badge_name.empty())
	{
		// The badge name is the service's text: it must not leave the image folder.
		s.game_icon_path =
			Path::Combine(s.image_folder, fmt::format("game_{}.png", Path::MakeSafeFileName(info->badge_name, true)));
		if (!s.game_icon_path.empty() && !s.game_icon_url.empty() && !FileSystem::FileExists(s.game_icon_path.c_str()))
			DownloadImage(s.game_icon_url, s.game_icon_path);
	}

	UpdateGameSummary();
	DisplayAchievementSummary();
}
