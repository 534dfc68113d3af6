// The achievements module's state and lifecycle: the one client of the process and its downloader,
// their creation with the memory-read and log hooks, start-up and shut-down, changes of the
// options, the clearing of the per-game state, error reports, and the getters the rest of the
// program reads. Game identification is in AchievementsGame.cpp, the frame step, resets and save
// states in AchievementsFrame.cpp.

#include "core/Achievements/AchievementsInternal.h"
#include "core/Achievements/AchievementsHost.h"
#include "core/Achievements/RAIntegration.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "core/EmuFolders.h"
#include "core/GS/MTGS.h"
#include "core/Host.h"
#include "core/ImGui/ImGuiFullscreen.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/SysMemory.h"
#include "core/VMHooks.h"

#include "fmt/format.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace
{
	std::recursive_mutex s_achievements_lock;
	Achievements::ModuleState s_achievements_state;

	void ApplyNotificationPosition(uint8_t position)
	{
		const Achievements::NotificationPosition where = Achievements::GetNotificationPosition(position);
		// The notifications are drawn on the GS thread: their position changes there too.
		Achievements::QueueGSTask([where]() {
			ImGuiFullscreen::SetNotificationPosition(where.x, where.y, where.direction);
		});
	}
} // namespace

Achievements::ModuleState& Achievements::State()
{
	return s_achievements_state;
}

std::unique_lock<std::recursive_mutex> Achievements::GetLock()
{
	return std::unique_lock<std::recursive_mutex>(s_achievements_lock);
}

// --- Getters: one field each, no lock ---------------------------------------------------------------

bool Achievements::IsActive()
{
	const ModuleState& s = State();
	return s.client != nullptr || s.using_ra_integration;
}

bool Achievements::IsUsingRAIntegration()
{
	return State().using_ra_integration;
}

bool Achievements::IsHardcoreModeActive()
{
	const ModuleState& s = State();
	if (s.using_ra_integration)
		return RAIntegration::IsHardcoreActive() != 0;
	return s.hardcore_mode;
}

bool Achievements::HasActiveGame()
{
	return State().game_id != 0;
}

uint32_t Achievements::GetGameID()
{
	return State().game_id;
}

bool Achievements::HasAchievementsOrLeaderboards()
{
	const ModuleState& s = State();
	return s.has_achievements || s.has_leaderboards;
}

bool Achievements::HasAchievements()
{
	return State().has_achievements;
}

bool Achievements::HasLeaderboards()
{
	return State().has_leaderboards;
}

bool Achievements::HasRichPresence()
{
	return State().has_rich_presence;
}

const std::string& Achievements::GetGameTitle()
{
	return State().game_title;
}

const std::string& Achievements::GetRichPresenceString()
{
	return State().rich_presence_string;
}

const std::string& Achievements::GetGameIconURL()
{
	return State().game_icon_url;
}

// --- Lifecycle ------------------------------------------------------------------------------------

void Achievements::SwitchToRAIntegration()
{
	auto lock = GetLock();
	State().using_ra_integration = true;
}

std::string Achievements::ReadCustomHost()
{
	return Host::GetBaseStringSettingValue("Achievements", "Host");
}

bool Achievements::CreateClient(std::string_view host, std::unique_ptr<AchievementsClient>* client, std::unique_ptr<HTTPDownloader>* downloader)
{
	std::unique_ptr<HTTPDownloader> new_downloader = HTTPDownloader::Create(Host::GetHTTPUserAgent());
	if (!new_downloader)
	{
		Host::ReportErrorAsync("Achievements Error", "Failed to create HTTPDownloader, cannot use achievements");
		return false;
	}
	new_downloader->SetTimeout(60.0f);
	new_downloader->SetMaxActiveRequests(10);

	// The client sends its server calls through the downloader itself and passes a time-out on as
	// a retryable failure, anything else that brought no status as a final one.
	std::unique_ptr<AchievementsClient> new_client = AchievementsClient::Create(new_downloader.get(), &ClientReadMemory);
	if (!new_client)
	{
		Host::ReportErrorAsync("Achievements Error", "rc_client_create() failed, cannot use achievements");
		return false;
	}
	new_client->SetMessageCallback(&ClientMessageCallback);

	// The host applies to every client of the process; an empty setting brings the service's own back.
	if (!host.empty())
		Console::WriteLn("Achievements: Using custom host %.*s", static_cast<int>(host.size()), host.data());
	AchievementsClient::SetHost(host);

	*client = std::move(new_client);
	*downloader = std::move(new_downloader);
	return true;
}

bool Achievements::Initialize()
{
	if (IsUsingRAIntegration())
		return true;

	EnsureCacheDirectoriesExist();

	// The settings first: their lock comes before the achievements lock.
	const std::string host = ReadCustomHost();
	const StoredLogin stored_login = ReadStoredLogin();

	auto lock = GetLock();
	ModuleState& s = State();
	const KorvuConfig::AchievementsOptions& options = EmuConfig.Achievements;
	GSR_ASSERT_MSG(options.Enabled, "Achievements are enabled");
	GSR_ASSERT_MSG(!s.client && !s.downloader, "No client and downloader");

	if (!CreateClient(host, &s.client, &s.downloader))
		return false;

	// The client always starts in softcore; only a boot or reset switches hardcore mode on.
	s.hardcore_mode = false;
	s.client->SetEventHandler(&ClientEventHandler);
	s.client->SetHardcoreEnabled(false);
	s.client->SetEncoreModeEnabled(options.EncoreMode);
	s.client->SetUnofficialEnabled(options.UnofficialTestMode);
	s.client->SetSpectatorModeEnabled(options.SpectatorMode);

	// No login is pending yet, so the game is only identified here; the login loads it.
	if (VMHooks::HasValidVM())
		IdentifyGame(VMHooks::GetDiscCRC(), VMHooks::GetCurrentCRC());

	BeginStoredLogin(stored_login);

	if (s.client && VMHooks::HasValidVM() && IsLoggedInOrLoginPending() && options.ChallengeMode)
		QueueGSTask(&DisplayHardcoreDeferredMessage);

	ApplyNotificationPosition(options.NotificationPosition);
	return true;
}

bool Achievements::Shutdown(bool allow_cancel)
{
	if (IsUsingRAIntegration())
	{
		if (allow_cancel && VMHooks::HasValidVM() && !RAIntegration::ConfirmLeaveGame(true))
			return false;
		RAIntegration::SetPaused(false);
		RAIntegration::ActivateGame(0);
		return true;
	}

	auto lock = GetLock();
	ModuleState& s = State();
	if (!s.client)
		return true;
	GSR_ASSERT_MSG(s.client && s.downloader, "Has client and downloader");

	if (s.hardcore_mode)
		SetHardcoreMode(false, true);

	ClearGameInfo();
	s.identified_crc = 0;
	s.game_hash.clear();

	if (s.login_request)
	{
		s.client->Abort(s.login_request);
		s.login_request = 0;
	}
	s.hardcore_mode = false;

	// What is still queued completes against the client before it goes.
	s.downloader->WaitForAllRequests();
	s.client.reset();
	s.downloader.reset();
	return true;
}

void Achievements::UpdateSettings(const KorvuConfig::AchievementsOptions& old_config)
{
	if (IsUsingRAIntegration())
		return;

	const KorvuConfig::AchievementsOptions& options = EmuConfig.Achievements;
	if (!options.Enabled)
	{
		Shutdown(false);
		return;
	}

	auto lock = GetLock();
	ModuleState& s = State();
	if (!s.client)
	{
		// Initialize reads the settings before it takes the achievements lock.
		lock.unlock();
		Initialize();
		return;
	}

	if (options.ChallengeMode != old_config.ChallengeMode)
	{
		// Hardcore mode is never switched on here: at most the notice that a reset will.
		if (!options.ChallengeMode && s.hardcore_mode)
			ResetHardcoreMode(false);
		else if (options.ChallengeMode && !s.hardcore_mode && HasActiveGame())
			QueueGSTask(&DisplayHardcoreDeferredMessage);
	}

	const bool encore_changed = options.EncoreMode != old_config.EncoreMode;
	const bool spectator_changed = options.SpectatorMode != old_config.SpectatorMode;
	const bool unofficial_changed = options.UnofficialTestMode != old_config.UnofficialTestMode;
	if (HasActiveGame())
	{
		// The client cannot change these while a game is loaded: start it over (it logs in and
		// loads the game again).
		if (encore_changed || spectator_changed || unofficial_changed)
		{
			lock.unlock();
			Shutdown(false);
			Initialize();
			return;
		}
	}
	else
	{
		if (encore_changed)
			s.client->SetEncoreModeEnabled(options.EncoreMode);
		if (spectator_changed)
			s.client->SetSpectatorModeEnabled(options.SpectatorMode);
		if (unofficial_changed)
			s.client->SetUnofficialEnabled(options.UnofficialTestMode);
	}

	if (options.NotificationPosition != old_config.NotificationPosition)
		ApplyNotificationPosition(options.NotificationPosition);

	// The cache folder may have moved.
	EnsureCacheDirectoriesExist();
}

Achievements::NotificationPosition Achievements::GetNotificationPosition(uint8_t position)
{
	static constexpr float horizontal[] = {0.0f, 0.5f, 1.0f, 0.0f, 0.5f, 1.0f, 0.0f, 0.5f};
	static constexpr float vertical[] = {0.15f, 0.15f, 0.15f, 0.5f, 0.5f, 0.5f};
	// Position 0 wraps to 255 and lands with the last one (bottom right).
	const uint8_t index = static_cast<uint8_t>(position - 1);
	NotificationPosition where;
	where.x = index < std::size(horizontal) ? horizontal[index] : 1.0f;
	if (index < std::size(vertical))
	{
		where.y = vertical[index];
		where.direction = 1.0f;
	}
	else
	{
		where.y = 0.85f;
		where.direction = -1.0f;
	}
	return where;
}

void Achievements::EnsureCacheDirectoriesExist()
{
	auto lock = GetLock();
	ModuleState& s = State();
	s.image_folder = Path::Combine(EmuFolders::Cache, "achievement_images");
	if (!FileSystem::DirectoryExists(s.image_folder.c_str()) &&
		!FileSystem::CreateDirectoryPath(s.image_folder.c_str(), false))
	{
		ReportError(fmt::format("Failed to create cache directory '{}'", s.image_folder));
	}
}

bool Achievements::IsLoggedInOrLoginPending()
{
	const ModuleState& s = State();
	return s.client && (s.client->GetUserInfo() != nullptr || s.login_request != 0 || s.client->IsLoginPending());
}

// --- Client hooks ---------------------------------------------------------------------------------

uint32_t Achievements::ClientReadMemory(uint32_t address, uint8_t* dest, uint32_t count)
{
	// The service's address space: EE main RAM, then directly after it the scratchpad.
	const uint32_t ram_size = SysMemory::GetEERAMSize();
	if (static_cast<uint64_t>(address) + count > static_cast<uint64_t>(ram_size) + ConsoleMemorySize::Scratch)
	{
		Console::VerboseWriteLnColor(Console::Color_StrongOrange,
			"[Achievements] Ignoring out of bounds memory peek of %u bytes at %08X.", count, address);
		return 0;
	}

	EEMemoryBlock* const block = SysMemory::GetEEMemoryBlock();
	if (!block || count == 0)
		return block ? count : 0;

	// Each part comes from its own region: past RAM's end the host block holds the extended-RAM
	// area, not the scratchpad.
	const uint32_t ram_part = (address < ram_size) ? std::min(count, ram_size - address) : 0;
	if (ram_part == 0 || ram_part == count)
	{
		const uint8_t* const src = ram_part ? (block->Main + address) : (block->Scratch + (address - ram_size));
		// One access of the read's width where it has one.
		switch (count)
		{
			case 1:
				std::memcpy(dest, src, 1);
				break;
			case 2:
				std::memcpy(dest, src, 2);
				break;
			case 4:
				std::memcpy(dest, src, 4);
				break;
			case 8:
				std::memcpy(dest, src, 8);
				break;
			default:
				std::memcpy(dest, src, count);
				break;
		}
		return count;
	}

	std::memcpy(dest, block->Main + address, ram_part);
	std::memcpy(dest + ram_part, block->Scratch, count - ram_part);
	return count;
}

void Achievements::ClientMessageCallback(const char* message)
{
	Console::WriteLn("Achievements: %s", message);
}

// --- Per-game state -------------------------------------------------------------------------------

void Achievements::ClearGameInfo()
{
	ModuleState& s = State();
	if (MTGS::IsOpen())
		QueueGSTask(&ClearUIState);

	if (s.load_game_request)
	{
		if (s.client)
			s.client->Abort(s.load_game_request);
		s.load_game_request = 0;
	}
	if (s.client)
		s.client->UnloadGame();

	s.leaderboard_trackers.clear();
	s.active_challenges.clear();
	if (s.has_progress_indicator)
	{
		s.progress_indicator.achievement = nullptr;
		s.progress_indicator.badge_path.clear();
		s.progress_indicator.active = false;
		s.has_progress_indicator = false;
	}

	s.game_id = 0;
	s.game_title.clear();
	s.game_icon_path.clear();
	s.game_icon_url.clear();
	s.rich_presence_string.clear();
	s.has_achievements = false;
	s.has_leaderboards = false;
	s.has_rich_presence = false;
	s.game_summary = {};
}

void Achievements::IdleUpdate()
{
	if (IsUsingRAIntegration())
		return;

	auto lock = GetLock();
	if (PollDownloader())
		State().client->Idle();
}

bool Achievements::PollDownloader()
{
	ModuleState& s = State();
	if (!s.client)
		return false;
	// The completions may shut the client down.
	s.downloader->PollRequests();
	return s.client != nullptr;
}

// --- Error reports --------------------------------------------------------------------------------

void Achievements::ReportError(std::string_view message)
{
	std::string text = fmt::format("Achievements error: {}", message);
	Console::WriteLnColor(Console::Color_StrongRed, "%s", text.c_str());
	ImGuiManager::AddOSDMessage(std::move(text), 20.0f);
}

void Achievements::ReportFormattedError(std::string_view format, std::string_view argument)
{
	// The formats are the module's own, each with one "{}".
	std::string message(format);
	const size_t pos = message.find("{}");
	if (pos != std::string::npos)
		message.replace(pos, 2, argument);
	ReportError(message);
}

void Achievements::ReportRCError(int result, std::string_view message)
{
	ReportError(fmt::format("{} ({})", message, AchievementsClient::GetResultString(result)));
}

// --- The GS thread --------------------------------------------------------------------------------

void Achievements::QueueGSTask(std::function<void()> task)
{
	Host::GetAchievementsHost().PostGSTask(std::move(task));
}
