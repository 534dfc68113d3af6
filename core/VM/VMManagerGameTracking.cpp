// What the VM runs: the disc's serial, title, version and CRC, the ELF the EE loads and whether its
// entry point was reached, and the ELF that overrides the disc's own. Every change is handed on to
// the game's settings and patches and to the parts that show or use the game. The game list, when
// one is installed, gives titles and keeps the play time.
#include "core/VM/VMManager.h"
#include "core/VM/VMComponents.h"
#include "core/VM/VMManagerInternal.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/Path.h"
#include "common/SettingsInterface.h"
#include "core/Achievements/Achievements.h"
#include "core/CDVD/Cdvd.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/CDVD/DiscInfo.h"
#include "core/CDVD/Elf.h"
#include "core/Config.h"
#include "core/Debugger/SymbolImporter.h"
#include "core/EE/bios/BiosImage.h"
#include "core/EE/memory/Fastmem.h"
#include "core/GS/MTGS.h"
#include "core/Host.h"
#include "core/ImGui/FullscreenUI.h"
#include "core/Patch/GameDatabase.h"
#include "core/Patch/Patch.h"
#include "core/SaveStateBase.h"
#include "core/SIO/MemcardSlots.h"
#include "core/VM/GSDumpReplayer.h"
#include "core/VM/PerformanceMetrics.h"

#include <fmt/format.h>

#include <atomic>

namespace VMManager::GameInfo
{
	// UpdateDiscDetails holds this while it rewrites the disc fields and the title, and lets go
	// before it notifies other components.
	std::mutex s_info_mutex;
	std::string s_disc_serial;
	std::string s_disc_elf;
	std::string s_disc_version;
	std::string s_title;
	// The database's own name for the game, paired with its English name below. Both are set
	// together, and only when the entry has an English name; otherwise both are empty.
	std::string s_title_en_search;
	std::string s_title_en_replace;
	uint32_t s_disc_crc = 0;

	// CRC of the ELF read last, or 0 when none could be read. It is separate from s_disc_crc,
	// which belongs to the disc or to the override ELF.
	uint32_t s_current_crc = 0;
	std::string s_current_elf_path;
	std::string s_elf_override;
	// All bits set means that no entry point is known. MIPS instructions are aligned to four
	// bytes, so no real entry point has this value.
	uint32_t s_elf_entry_point = 0xFFFFFFFFu;
	// False from the moment an ELF is loaded until its entry point is reached. GetActiveCRC
	// depends on it.
	bool s_elf_executed = false;
} // namespace VMManager::GameInfo

using namespace VMManager::GameInfo;

namespace
{
	constexpr const char* TR_CONTEXT = "VMManager";
	constexpr char32_t ICON_DISC = 0xF51F;

	std::string Translate(std::string_view message)
	{
		return std::string(Host::TranslateToStringView(TR_CONTEXT, message));
	}

	template <typename... T>
	std::string TranslateFmt(std::string_view message, T&&... args)
	{
		// The format string is known only after translation, so fmt checks it at run time. A
		// translation whose placeholders do not fit the arguments makes fmt throw.
		return fmt::format(fmt::runtime(Host::TranslateToStringView(TR_CONTEXT, message)), std::forward<T>(args)...);
	}

	uint32_t GetActiveCRC()
	{
		// Reports 0 while an ELF is loaded but has not started, so its patches are not picked
		// before its code runs.
		return s_elf_executed ? s_current_crc : 0;
	}

	bool IsReplaying()
	{
		return GSDumpReplayer::IsReplayingDump();
	}

	std::atomic<const VMManager::GameListHooks*> s_game_list_hooks{nullptr};

	// The game list's title for a path; empty when it has none or no game list is installed.
	std::string GetGameListCustomTitle(const std::string& path)
	{
		// The pointer is read once into a local. The null test and the call then use the same
		// table even if another thread removes the hooks in between.
		const VMManager::GameListHooks* hooks = VMManager::GetGameListHooks();
		return hooks ? hooks->get_title_for_path(path) : std::string();
	}
} // namespace

void VMManager::SetGameListHooks(const GameListHooks* hooks)
{
	// Release here pairs with acquire in GetGameListHooks: a thread that sees the pointer also
	// sees the filled-in table.
	s_game_list_hooks.store(hooks, std::memory_order_release);
}

const VMManager::GameListHooks* VMManager::GetGameListHooks()
{
	return s_game_list_hooks.load(std::memory_order_acquire);
}

void VMManager::Internal::AddPlayTime(const std::string& serial, uint64_t seconds)
{
	// The game list adds the seconds to the serial's play time, as of now.
	if (const GameListHooks* hooks = GetGameListHooks())
		hooks->add_played_time(serial, seconds);
}

// Collects the new details under the lock, stops early if the game is the same, and otherwise
// notifies the other components after unlocking. With booting set, the early stop is skipped and
// everything is notified.
void VMManager::UpdateDiscDetails(bool booting)
{
	VMComponents& components = Host::GetVMComponents();
	std::unique_lock lock(s_info_mutex);

	std::string old_serial = std::move(s_disc_serial);
	// A moved-from string has an unspecified value, so it is emptied explicitly.
	s_disc_serial.clear();
	const uint32_t old_crc = s_disc_crc;

	std::string title;
	std::string memcard_filter;
	const bool replaying = IsReplaying();
	// Stays false without a disc: a BIOS serial or an ELF's file name is not looked up in the
	// database.
	bool lookup = false;
	if (replaying)
	{
		s_disc_serial = GSDumpReplayer::GetDumpSerial();
		s_disc_crc = GSDumpReplayer::GetDumpCRC();
		s_disc_elf.clear();
		s_disc_version.clear();
		lookup = true;
	}
	else if (cdvdGetSourceType() == static_cast<CdvdSourceType>(2))
	{
		if (!s_elf_override.empty())
		{
			// With no disc, the override's file name stands in for the serial: "/x/demo.elf" gives
			// "demo". As no lookup follows, the title becomes "demo [?]" unless the game list has
			// one.
			s_disc_serial = std::string(Path::GetFileTitle(s_elf_override));
		}
		else
		{
			s_disc_serial = biosSerial;
			title = TranslateFmt("PS2 BIOS ({})", biosZone);
		}
		s_disc_version.clear();
		s_disc_crc = 0;
	}
	else
	{
		cdvdGetDiscInfo(&s_disc_serial, &s_disc_elf, &s_disc_version, &s_disc_crc, nullptr);
		lookup = true;
	}

	// Comes after all three cases so that the override's CRC replaces whichever one they set.
	if (!s_elf_override.empty())
		s_disc_crc = cdvdGetElfCRC(s_elf_override);

	// Both values must match. The same serial with another CRC counts as a new game.
	if (!booting && s_disc_serial == old_serial && s_disc_crc == old_crc)
	{
		Console::WriteLn("Skipping disc details update, no change.");
		return;
	}

	// The time played so far belongs to the previous game, so it is credited to the old serial
	// before the session counter is cleared.
	if (!replaying && !old_serial.empty())
	{
		Internal::AddPlayTime(old_serial, GetSessionPlayedTime());
		Internal::ClearSessionPlayTime();
	}

	s_title_en_search.clear();
	s_title_en_replace.clear();
	const std::string source_path = GetDiscPath();
	const std::string custom_title = GetGameListCustomTitle(source_path);

	if (lookup && !s_disc_serial.empty())
	{
		if (const GameDatabase::GameEntry* entry = GameDatabase::FindGame(s_disc_serial))
		{
			if (!entry->name_en.empty())
			{
				s_title_en_search = entry->name;
				s_title_en_replace = entry->name_en;
			}
			// A title from the game list wins over the database's name.
			title = custom_title.empty() ? entry->name : custom_title;
			if (!s_elf_override.empty())
				title = fmt::format("{} [{}]", title, Path::GetFileTitle(s_elf_override));
			memcard_filter = entry->MemcardFiltersAsString();
		}
		else
		{
			Console::WriteLnColorFmt(Console::Color_StrongOrange, "Serial '{}' not found in GameDB.", s_disc_serial);
		}
	}

	if (title.empty())
	{
		if (!custom_title.empty())
			title = custom_title;
		else if (!s_disc_serial.empty())
			title = fmt::format("{} [?]", s_disc_serial);
		else if (!s_disc_elf.empty())
			title = fmt::format("{} [?]", Path::GetFileName(cdvdStripVersionSuffix(s_disc_elf)));
		else
			title = Translate("Unknown Game");
	}
	s_title = title;

	// Copies taken under the lock, for use after it is released.
	const std::string serial = s_disc_serial;
	const std::string version = s_disc_version;
	const uint32_t crc = s_disc_crc;
	// The mutex is not recursive, so it has to be free before the calls below read the game's
	// details back.
	lock.unlock();

	Console::WriteLnColorFmt(Console::Color_StrongGreen, "Disc changed to {}.", Path::GetFileName(source_path));
	Console::WriteLnColorFmt(Console::Color_StrongGreen, "  Name: {}", title);
	Console::WriteLnColorFmt(Console::Color_StrongGreen, "  Serial: {}", serial);
	Console::WriteLnColorFmt(Console::Color_StrongGreen, "  Version: {}", version);
	Console::WriteLnColorFmt(Console::Color_StrongGreen, "  CRC: {:08X}", crc);

	// The per-game layer must be swapped before ApplySettings rebuilds EmuConfig from the layers.
	// In the other order the previous game's settings would be applied.
	ReloadGameSettings();
	ApplySettings();

	Patch::LoadGamePatches(serial, GetActiveCRC(), true, true, false, false);
	Internal::ReportGameChange();

	if (MTGS::IsOpen())
		components.GSGameChanged();

	if (!replaying)
	{
		components.AchievementsGameChanged(crc, s_current_crc);
		Internal::ReconcilePINEServerWithSettings();
		UpdateDiscordPresence(GetState() == VMState::Initializing);
		FileMcd_Reopen(memcard_filter.empty() ? serial : memcard_filter);
	}
}

// The error pointer may be null: ChangeDisc passes null on its last fallback, where there is
// nobody left to tell.
bool VMManager::Internal::OpenDiscSource(Error* error)
{
	VMComponents& components = Host::GetVMComponents();
	if (components.OpenDiscSource(error))
		return true;
	// A source that failed to open is left closed.
	components.CloseDiscSource();
	return false;
}

// Tries the new source, then the old one, then no disc. The result tells only whether the new
// source opened, so it is false even when the old disc is back in place.
bool VMManager::ChangeDisc(CdvdSourceType source, std::string path)
{
	// Saved before the switch, because a failed open needs both values to go back.
	const CdvdSourceType old_type = cdvdGetSourceType();
	const std::string old_path = cdvdGetSourcePath(old_type);
	constexpr CdvdSourceType no_disc = static_cast<CdvdSourceType>(2);

	cdvdChangeSource(source);
	// An empty path leaves the source with the path it already has.
	if (!path.empty())
		cdvdSetSourcePath(source, path);

	Error error;
	const bool result = Internal::OpenDiscSource(&error);
	if (result)
	{
		if (source == no_disc)
		{
			if (!old_path.empty())
			{
				Internal::AddKeyedOSDMessage("ChangeDisc", Translate("Disc removed."), 5.0f, ICON_DISC);
				if (Console::IsLevelEnabled(Console::LogLevel::Info))
					Console::WriteLnFmt("Removed disc: '{}'", old_path);
			}
			else
			{
				Internal::AddKeyedOSDMessage("ChangeDisc", Translate("No disc to remove."), 5.0f, ICON_DISC);
			}
		}
		else
		{
			Internal::AddKeyedOSDMessage("ChangeDisc",
				TranslateFmt("Disc changed to '{}'.", Path::GetFileName(cdvdGetSourcePath(source))), 5.0f,
				ICON_DISC);
		}
	}
	else
	{
		Internal::AddKeyedOSDMessage("ChangeDisc",
			TranslateFmt("Failed to open new disc image '{}'. Reverting to old image.\nError was: {}",
				Path::GetFileName(path), error.GetDescription()),
			15.0f, ICON_DISC);
		cdvdChangeSource(old_type);
		if (!old_path.empty())
			cdvdSetSourcePath(old_type, old_path);
		Error revert_error;
		if (!Internal::OpenDiscSource(&revert_error))
		{
			Internal::AddKeyedOSDMessage("ChangeDisc",
				TranslateFmt("Failed to switch back to old disc image. Removing disc.\nError was: {}",
					revert_error.GetDescription()),
				20.0f, ICON_DISC);
			cdvdChangeSource(no_disc);
			Internal::OpenDiscSource(nullptr);
		}
	}

	// The tray opens for a second so that the guest sees the disc change.
	cdvdRequestDiscChange();
	// Runs after a failure too. If the old disc came back, serial and CRC are unchanged and the
	// update stops early; if the drive ended up empty, the change is passed on.
	UpdateDiscDetails(false);
	return result;
}

void VMManager::ReloadPatches(bool reload_files, bool reload_enabled_list, bool verbose, bool verbose_if_changed)
{
	if (!HasValidVM())
		return;

	Patch::LoadGamePatches(
		GetDiscSerial(), GetActiveCRC(), reload_files, reload_enabled_list, verbose, verbose_if_changed);
	// True means that patches changed values the core settings depend on, so these are applied
	// again.
	if (Patch::RereadPatchAffectingSettings())
		ApplyCoreSettings();
}

void VMManager::UpdateDiscordPresence(bool force)
{
	Host::GetVMComponents().RefreshPresence(force);
}

void VMManager::Internal::ReportGameChange()
{
	const std::string path = cdvdGetSourcePath(cdvdGetSourceType());
	// Read from the base layer, so a per-game settings file cannot change this choice.
	const bool prefer_english = Host::GetBaseBoolSettingValue("UI", "PreferEnglishGameList", false);
	const std::string title = GetTitle(prefer_english);
	// The host's game-changed hook has nothing to do in this program.
	FullscreenUI::GameChanged(path, GetDiscSerial(), title, GetDiscCRC(), GetActiveCRC());
}

void VMManager::Internal::OnElfLoading(std::string elf_path)
{
	const uint32_t old_crc = s_current_crc;
	ReadCurrentELF(std::move(elf_path));
	Console::WriteLnColorFmt(Console::Color_StrongBlue, "ELF Loading: {}, Game CRC = {:08X}, EntryPoint = 0x{:08X}",
		s_current_elf_path, s_current_crc, s_elf_entry_point);
	s_elf_executed = false;

	// A CRC other than 0 means that an earlier ELF may have patches loaded. Passing 0 as the CRC
	// drops those tied to it until the new ELF starts. On the first load there are none to drop.
	if (old_crc != 0)
	{
		Patch::LoadGamePatches(GetDiscSerial(), 0, false, false, false, true);
		ApplyCoreSettings();
	}
}

// Takes the path by value: FreezeState passes s_current_elf_path itself, which the failure branch
// clears.
void VMManager::Internal::ReadCurrentELF(std::string path)
{
	ElfObject elf;
	Error error;
	if (cdvdLoadElf(&elf, path, false, &error))
	{
		elf.LogHeaders();
		s_current_crc = elf.GetCRC();
		s_elf_entry_point = elf.GetEntryPoint();
		s_current_elf_path = path;
		R5900SymbolImporter.OnElfChanged(elf.GetData(), s_current_elf_path);
		return;
	}

	// An empty path is no error worth a message; the fields are still reset to "no ELF".
	if (!path.empty())
		Console::WriteLnColorFmt(Console::Color_StrongRed, "Failed to read ELF being loaded: {}: {}", path,
			error.GetDescription());
	s_current_elf_path.clear();
	s_elf_entry_point = 0xFFFFFFFFu;
	s_current_crc = 0;
}

void VMManager::Internal::OnELFEntryPointReached()
{
	// Acts only on the first arrival after a load; OnElfLoading arms it again.
	if (s_elf_executed)
		return;

	Console::WriteLnColorFmt(Console::Color_StrongGreen, "ELF {} with entry point at 0x{:08X} is executing.",
		s_current_elf_path, s_elf_entry_point);
	// Must be set before HandleELFChange, which would otherwise report and load patches for an
	// active CRC of 0.
	s_elf_executed = true;

	if (EmuConfig.EnableFastBootFastForward && IsFastBootActive())
	{
		UpdateTargetSpeed();
		// Starts the figures afresh at the new speed, so they do not mix with those from the
		// fast-forwarded boot.
		PerformanceMetrics::Reset();
	}

	HandleELFChange(true);

	// Needs the patch list that HandleELFChange has just loaded for the active CRC. The CPUs are
	// reset after it, once the boot patches are in.
	Patch::ApplyOnBoot();
	AutoEject::ClearAll();
	Host::GetVMComponents().ResetCodePageProtection();
	ResetCPUs();
	R5900SymbolImporter.OnElfLoadedInMemory();
}

void VMManager::Internal::HandleELFChange(bool verbose_patches_if_changed)
{
	ReportGameChange();
	Host::GetVMComponents().AchievementsGameChanged(GetDiscCRC(), GetActiveCRC());
	Console::WriteLnColorFmt(
		Console::Color_StrongOrange, "ELF changed, active CRC {:08X} ({})", GetActiveCRC(), s_current_elf_path);
	Patch::LoadGamePatches(GetDiscSerial(), GetActiveCRC(), false, false, false, verbose_patches_if_changed);
	ApplyCoreSettings();
}

// Saving and loading share this code, so the order of the fields is the format: CRC, path length,
// path bytes, executed flag.
bool VMManager::Internal::FreezeState(SaveStateBase& sw)
{
	const uint32_t prev_crc = s_current_crc;
	const std::string prev_elf = s_current_elf_path;
	const bool prev_executed = s_elf_executed;

	sw.Freeze(s_current_crc);

	uint32_t path_length = static_cast<uint32_t>(s_current_elf_path.size());
	sw.Freeze(path_length);
	if (sw.IsLoading())
	{
		// The length comes from the file: nothing is sized from more than the state still holds.
		const size_t left = sw.GetBuffer().size() - std::min(sw.GetPosition(), sw.GetBuffer().size());
		// A length beyond the remaining bytes marks the state as bad and counts as 0: with 10
		// bytes left, a length of 4000 allocates nothing.
		if (sw.HasError() || path_length > left)
		{
			sw.SetError();
			path_length = 0;
		}
		s_current_elf_path.assign(path_length, '\0');
	}
	sw.FreezeMem(s_current_elf_path.data(), s_current_elf_path.size());

	// The flag is stored as one byte, so the format does not depend on the size of bool.
	uint8_t executed = s_elf_executed ? 1 : 0;
	sw.Freeze(executed);
	if (sw.IsLoading())
		s_elf_executed = (executed != 0);

	if (sw.IsLoading() && !sw.HasError())
	{
		// With the same path the ELF is not read again, and the CRC from the state stands.
		if (s_current_elf_path != prev_elf)
		{
			if (!s_current_elf_path.empty())
			{
				ReadCurrentELF(s_current_elf_path);
			}
			else
			{
				if (s_elf_executed)
					Console::Error("Somehow executed a non-existant ELF");
				s_current_crc = 0;
				s_elf_executed = false;
				s_current_elf_path.clear();
				s_elf_entry_point = 0xFFFFFFFFu;
			}
		}

		// A change in one of the three values is enough, for instance a state saved before the
		// same ELF had started.
		if (s_current_crc != prev_crc || s_current_elf_path != prev_elf || s_elf_executed != prev_executed)
			HandleELFChange(true);
	}

	return !sw.HasError();
}
