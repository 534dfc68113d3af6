// The process-wide patch state: loading the game's pnach texts from the game database, the patch
// and cheat folders and the patches archive, enabling groups by the settings, the overrides they
// request, the counts and the on-screen summary.
#include "core/Patch/Patch.h"
#include "core/Patch/PatchState.h"

#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/StringUtil.h"
#include "core/Config.h"
#include "core/DebugTools/EEMemoryInterface.h"
#include "core/DebugTools/IOPMemoryInterface.h"
#include "core/EmuFolders.h"
#include "core/Host.h"
#include "core/HostHooks.h"
#include "core/Patch/GameDatabase.h"
#include "core/R5900.h"
#include "core/VMHooks.h"

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>

namespace
{
	constexpr char32_t ICON_PATCH = 0xF462;
	constexpr const char* PATCHES_ARCHIVE_NAME = "patches.zip";
	// These two names must equal the group labels in the patch texts character for character,
	// since the settings that switch them on only add the name to the enabled list and groups are
	// then matched by name.
	constexpr const char* WIDESCREEN_PATCH_NAME = "Widescreen 16:9";
	constexpr const char* NO_INTERLACING_PATCH_NAME = "No-Interlacing";

	// CRC of the last load. LoadGamePatches compares it with the new one to decide whether the
	// three parsed lists below can be kept.
	uint32_t s_patch_crc = 0;
	Patch::PatchList s_gamedb_patches;
	Patch::PatchList s_game_patches;
	Patch::PatchList s_cheat_patches;

	// Borrowed pointers into the three lists above. Clearing or refilling one of those lists
	// leaves them dangling, so the active list has to be rebuilt or emptied in the same operation.
	std::vector<const Patch::PatchCommand*> s_active_commands;
	std::vector<Patch::DynamicPatch> s_active_dynamic_patches;
	std::vector<Patch::DynamicPatch> s_gamedb_dynamic_patches;

	std::vector<std::string> s_enabled_patches;
	std::vector<std::string> s_enabled_cheats;
	// The difference between the last two readings of the enabled lists, rewritten only when
	// RefreshActivePatches rereads the settings.
	std::vector<std::string> s_just_enabled_patches;
	std::vector<std::string> s_just_enabled_cheats;

	// Set at a patch reload (CPU thread), read by the overlays on the GS thread.
	std::atomic<uint32_t> s_gamedb_count{0};
	std::atomic<uint32_t> s_patch_count{0};
	std::atomic<uint32_t> s_cheat_count{0};

	// Requests collected from the enabled groups while the active list is rebuilt. Empty means
	// that no enabled group asked for an override.
	std::optional<float> s_override_aspect_ratio;
	std::optional<uint8_t> s_override_interlace_mode;

	// The patches archive is shared by the CPU thread and the settings' patch listing; its handle
	// and every use of it are guarded by this mutex.
	struct ArchiveHolder
	{
		std::mutex mutex;
		zip_t* archive = nullptr;
		// Keeps the on-screen warning to one showing for repeated failures; ClosePatchesArchive
		// resets it.
		bool warned = false;

		~ArchiveHolder()
		{
			if (archive)
				zip_close(archive);
		}
	};
	ArchiveHolder s_archive;

	template <typename... T>
	void LogGreen(fmt::format_string<T...> format, T&&... args)
	{
		Console::WriteFmt(Console::LogLevel::Info, Console::Color_Green, format, std::forward<T>(args)...);
	}

	// Empties the vector and gives its memory back.
	template <typename T>
	void ReleaseAll(std::vector<T>* list)
	{
		// Swapping with an empty temporary frees the storage when the temporary dies, whereas
		// clear() would keep the capacity.
		std::vector<T>().swap(*list);
	}

	// Exact, case-sensitive match by linear search.
	bool ContainsName(const std::vector<std::string>& names, const std::string& name)
	{
		return std::find(names.begin(), names.end(), name) != names.end();
	}

	std::string ArchivePath()
	{
		return Path::Combine(EmuFolders::Resources, PATCHES_ARCHIVE_NAME);
	}

	// Opens the archive with the mutex held.
	bool OpenArchiveLocked()
	{
		// An open handle is reused, so a replaced archive file is picked up only after
		// ClosePatchesArchive. A failed open leaves the handle null and the next call tries again.
		if (s_archive.archive)
			return true;

		const std::string path = ArchivePath();
		int error_code = 0;
		s_archive.archive = zip_open(path.c_str(), ZIP_RDONLY, &error_code);
		if (s_archive.archive)
			return true;

		// The on-screen message appears once, while the console error further down is written at
		// every failed attempt.
		if (!s_archive.warned)
		{
			s_archive.warned = true;
			VMHooks::AddKeyedOSDMessage("PatchesZipOpenWarning",
				fmt::format(fmt::runtime(Host::TranslateToString("Patch", "Failed to open {}. Built-in game patches are not available.")),
					PATCHES_ARCHIVE_NAME),
				15.0f, ICON_PATCH);
		}

		zip_error_t error;
		zip_error_init_with_code(&error, error_code);
		// Copied into a string before zip_error_fini, because the returned text belongs to the
		// error object and goes away with it.
		std::string reason = zip_error_strerror(&error);
		zip_error_fini(&error);
		// The archive library also answers "no such file" for an archive that exists when an entry
		// marks its size or offset as stored in a Zip64 field and that field is missing.
		if (error_code == ZIP_ER_NOENT && FileSystem::FileExists(path.c_str()))
			reason = "Zip archive inconsistent (an entry's Zip64 size or offset field is missing)";
		Console::Error("Failed to open %s: %s", path.c_str(), reason.c_str());
		return false;
	}

	// Pnach texts are small: an entry that declares more is refused before anything is allocated.
	constexpr zip_uint64_t MAX_ARCHIVE_ENTRY_SIZE = 16 * 1024 * 1024;

	// Returns the whole text of one entry, or nothing when the archive is not open, the name is
	// missing, or the size or content is wrong. The caller holds the mutex and must have opened
	// the archive, as this method does not open it. The name is matched without regard to case.
	std::optional<std::string> ReadArchiveEntryLocked(std::string_view name)
	{
		if (!s_archive.archive)
			return std::nullopt;
		const std::string entry_name(name);
		const zip_int64_t index = zip_name_locate(s_archive.archive, entry_name.c_str(), ZIP_FL_NOCASE);
		if (index < 0)
			return std::nullopt;

		zip_stat_t stat;
		zip_stat_init(&stat);
		// The size is used for the limit and the allocation below, so a stat result that does not
		// carry a valid size counts as a failure.
		if (zip_stat_index(s_archive.archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
		{
			Console::Error("Failed to read %s from %s: %s", entry_name.c_str(), PATCHES_ARCHIVE_NAME,
				zip_strerror(s_archive.archive));
			return std::nullopt;
		}
		if (stat.size > MAX_ARCHIVE_ENTRY_SIZE)
		{
			Console::Error("Failed to read %s from %s: it declares %llu bytes, more than the %llu a patch file may have.",
				entry_name.c_str(), PATCHES_ARCHIVE_NAME, static_cast<unsigned long long>(stat.size),
				static_cast<unsigned long long>(MAX_ARCHIVE_ENTRY_SIZE));
			return std::nullopt;
		}

		zip_file_t* file = zip_fopen_index(s_archive.archive, static_cast<zip_uint64_t>(index), 0);
		if (!file)
		{
			Console::Error("Failed to read %s from %s: %s", entry_name.c_str(), PATCHES_ARCHIVE_NAME,
				zip_strerror(s_archive.archive));
			return std::nullopt;
		}

		// Read one byte past the declared size, so that an entry holding more than it declares is
		// noticed too.
		std::string text;
		// With a declared size of 100 the buffer has 101 bytes. An honest entry stops at a total
		// of 100, while one holding more fills all 101 and fails the comparison below. The size
		// limit checked earlier keeps the addition from overflowing.
		text.resize(static_cast<size_t>(stat.size) + 1);
		zip_uint64_t total = 0;
		zip_int64_t read = 0;
		// zip_fread may deliver less than asked for, hence the loop. It ends on a full buffer, on
		// 0 at the end of the data, or on a negative result, which is told apart from a short
		// entry afterwards.
		while (total < text.size() && (read = zip_fread(file, text.data() + total, text.size() - total)) > 0)
			total += static_cast<zip_uint64_t>(read);
		std::string reason;
		// The reason is taken before zip_fclose, since the error text belongs to the file handle.
		if (read < 0)
			reason = zip_file_strerror(file);
		else if (total != stat.size)
			reason = fmt::format("it holds {} bytes, not the {} it declares", total, stat.size);
		zip_fclose(file);
		if (!reason.empty())
		{
			Console::Error("Failed to read %s from %s: %s", entry_name.c_str(), PATCHES_ARCHIVE_NAME, reason.c_str());
			return std::nullopt;
		}
		// Drops the spare byte, so that the text does not end in a stray null character.
		text.resize(static_cast<size_t>(total));
		return text;
	}

	// The game's entry of the patches archive: with the serial first, else by CRC alone.
	std::optional<std::pair<std::string, std::string>> ReadGameArchiveEntry(const std::string& serial, uint32_t crc)
	{
		// Held over opening and both lookups, so that ClosePatchesArchive on another thread cannot
		// close the handle in between.
		std::unique_lock lock(s_archive.mutex);
		if (!OpenArchiveLocked())
			return std::nullopt;

		// Serial "ABCD-12345" with CRC 0x1A2B gives "ABCD-12345_00001A2B.pnach", and the fallback
		// is "00001A2B.pnach". With an empty serial both attempts use the CRC name. The name that
		// was found is returned with the text for the log.
		std::string name = serial.empty() ? fmt::format("{:08X}{}.pnach", crc, "") : fmt::format("{}_{:08X}{}.pnach", serial, crc, "");
		std::optional<std::string> text = ReadArchiveEntryLocked(name);
		if (!text.has_value())
		{
			name = fmt::format("{:08X}{}.pnach", crc, "");
			text = ReadArchiveEntryLocked(name);
		}
		if (!text.has_value())
			return std::nullopt;
		return std::make_pair(std::move(name), std::move(text.value()));
	}

	void LogUnlabelledPatchLine()
	{
		Console::WriteLn("Patch: Disabling any bundled '%s' patches due to unlabeled patch being loaded. (To avoid conflicts)",
			PATCHES_ARCHIVE_NAME);
	}

	// Loads the pnach files of one folder into the list; true when one had an unlabelled patch line.
	bool LoadPatchFiles(Patch::PatchList* list, const std::string& serial, uint32_t crc, bool cheats)
	{
		bool unlabelled = false;
		for (const std::string& path : Patch::FindPatchFiles(serial, crc, cheats, false))
		{
			const std::optional<std::string> text = FileSystem::ReadFileToString(path);
			if (!text.has_value())
				continue;
			if (Patch::HasUnlabelledPatchLine(text.value()))
			{
				LogUnlabelledPatchLine();
				unlabelled = true;
			}
			const uint32_t count = Patch::ParsePatchText(list, text.value());
			if (count > 0)
			{
				if (cheats)
					LogGreen("Found {} cheats in {}.", count, path);
				else
					LogGreen("Found {} game patches in {}.", count, path);
			}
		}
		return unlabelled;
	}

	// The newly enabled names: those of `now` that were not in `before`.
	void SetNewlyEnabled(std::vector<std::string>* out, const std::vector<std::string>& now, const std::vector<std::string>& before)
	{
		out->clear();
		for (const std::string& name : now)
		{
			if (!ContainsName(before, name))
				out->push_back(name);
		}
	}

	// The place-3 commands of the newly enabled groups, copied: the task runs later, after any
	// reload may have replaced the lists it was posted from.
	void PostEnableImmediately(const Patch::PatchList& list, const std::vector<std::string>& names)
	{
		// Shared: the queued function must be copyable, the commands are not.
		auto groups = std::make_shared<std::vector<std::vector<Patch::PatchCommand>>>();
		for (const Patch::PatchGroup& group : list)
		{
			if (!ContainsName(names, group.name))
				continue;
			std::vector<Patch::PatchCommand>& commands = groups->emplace_back();
			for (const Patch::PatchCommand& command : group.patches)
			{
				if (command.place == Patch::PatchPlace::OnBootAndWhenEnabled)
					commands.push_back(command.Clone());
			}
		}

		Host::RunOnCPUThread([groups = std::move(groups)]() {
			EEMemoryInterface ee;
			IOPMemoryInterface iop;
			for (const std::vector<Patch::PatchCommand>& commands : *groups)
			{
				// A fresh state for each group, so that what an extended code leaves behind in one
				// group cannot affect the first commands of the next.
				Patch::ExtendedCodeState state;
				for (const Patch::PatchCommand& command : commands)
					Patch::ApplyPatchCommand(command, ee, iop, &state);
			}
		});
	}
} // namespace

// These accessors hand out the vectors themselves, not copies. A reference stays valid for the
// whole run, but elements and iterators do not survive a refresh or an unload.
std::vector<const Patch::PatchCommand*>& Patch::State::ActiveCommands()
{
	return s_active_commands;
}

std::vector<Patch::DynamicPatch>& Patch::State::ActiveDynamicPatches()
{
	return s_active_dynamic_patches;
}

std::vector<Patch::DynamicPatch>& Patch::State::GameDBDynamicPatches()
{
	return s_gamedb_dynamic_patches;
}

// --- Files and archive --------------------------------------------------------------------------

std::vector<std::string> Patch::FindPatchFiles(const std::string& serial, uint32_t crc, bool cheats, bool all_crcs)
{
	const std::string& folder = cheats ? EmuFolders::Cheats : EmuFolders::Patches;
	std::vector<std::string> paths;
	if (folder.empty())
		return paths;

	// For serial "ABCD-12345" and CRC 0x1A2B the pattern is "ABCD-12345_00001A2B*.pnach", or
	// "ABCD-12345_*.pnach" for all CRCs. Without a serial, `all_crcs` has no effect and the CRC
	// pattern is used. The star lets a name carry a suffix after the CRC.
	std::string pattern;
	if (serial.empty())
		pattern = fmt::format("{:08X}{}.pnach", crc, "*");
	else if (all_crcs)
		pattern = fmt::format("{}_*.pnach", serial);
	else
		pattern = fmt::format("{}_{:08X}{}.pnach", serial, crc, "*");

	constexpr uint32_t flags = FILESYSTEM_FIND_FILES | FILESYSTEM_FIND_HIDDEN_FILES;
	std::vector<FindFileEntry> files;
	FileSystem::FindFiles(folder, pattern, flags, &files);
	for (FindFileEntry& entry : files)
		paths.push_back(std::move(entry.file_name));

	// Without a serial the first search already used this CRC pattern, and repeating it would list
	// each file twice.
	if (!serial.empty())
	{
		files.clear();
		FileSystem::FindFiles(folder, fmt::format("{:08X}{}.pnach", crc, "*"), flags, &files);
		for (FindFileEntry& entry : files)
			paths.push_back(std::move(entry.file_name));
	}
	return paths;
}

bool Patch::OpenPatchesArchive()
{
	std::unique_lock lock(s_archive.mutex);
	return OpenArchiveLocked();
}

// Call OpenPatchesArchive first: with no open archive this returns nothing, just as for a missing
// entry.
std::optional<std::string> Patch::ReadArchiveEntry(std::string_view name)
{
	std::unique_lock lock(s_archive.mutex);
	return ReadArchiveEntryLocked(name);
}

// The handle is nulled so that neither a later call nor the holder's destructor closes it again,
// and the next use reopens the file. Clearing the warning flag lets a new failure show its
// message.
void Patch::ClosePatchesArchive()
{
	std::unique_lock lock(s_archive.mutex);
	if (s_archive.archive)
		zip_close(s_archive.archive);
	s_archive.archive = nullptr;
	s_archive.warned = false;
}

// Gathers only the descriptions of groups, into a list of its own, and leaves the loaded and
// active patches alone. `unlabelled_count` may be null; otherwise it is set to zero here and
// handed on to ReadPatchInfo for each text.
Patch::PatchInfoList Patch::ReadPatchFiles(const std::string& serial, uint32_t crc, bool cheats, bool all_crcs,
	uint32_t* unlabelled_count)
{
	if (unlabelled_count)
		*unlabelled_count = 0;

	PatchInfoList list;
	bool unlabelled = false;
	// Hardcore mode hides the folder files of the exact game, but a listing over all CRCs still
	// shows them.
	if (all_crcs || !VMHooks::IsHardcoreModeActive())
	{
		for (const std::string& path : FindPatchFiles(serial, crc, cheats, all_crcs))
		{
			const std::optional<std::string> text = FileSystem::ReadFileToString(path);
			if (!text.has_value())
				continue;
			if (HasUnlabelledPatchLine(text.value()))
			{
				LogUnlabelledPatchLine();
				unlabelled = true;
			}
			ReadPatchInfo(&list, unlabelled_count, text.value());
		}
	}

	// The archive serves game patches only, and one unlabelled line in a folder file leaves it
	// out, as it does in LoadGamePatches.
	if (!cheats && !unlabelled)
	{
		if (const auto entry = ReadGameArchiveEntry(serial, crc); entry.has_value())
			ReadPatchInfo(&list, unlabelled_count, entry->second);
	}
	return list;
}

// --- Loading ------------------------------------------------------------------------------------

void Patch::LoadGamePatches(const std::string& serial, uint32_t crc, bool reload_files, bool reload_enabled_list,
	bool verbose, bool verbose_if_changed)
{
	const uint32_t previous_crc = s_patch_crc;
	s_patch_crc = crc;

	if (reload_files || crc != previous_crc)
	{
		// The game database's patches. The dynamic list is replaced, so that a reload neither
		// repeats the entry's dynamic patches nor keeps another game's.
		s_gamedb_patches.clear();
		s_gamedb_dynamic_patches.clear();
		if (const GameDatabase::GameEntry* entry = GameDatabase::FindGame(serial))
		{
			if (const std::string* text = entry->FindPatch(crc))
			{
				const uint32_t count = ParsePatchText(&s_gamedb_patches, *text);
				if (count > 0)
					LogGreen("Found {} game patches in GameDB.", count);
			}
			s_gamedb_dynamic_patches.insert(s_gamedb_dynamic_patches.end(), entry->dynamic_patches.begin(), entry->dynamic_patches.end());
		}

		s_game_patches.clear();
		const bool hardcore = VMHooks::IsHardcoreModeActive();
		// Hardcore mode skips the folder entirely, so `unlabelled` is false and the archive's
		// patches are still loaded. Cheats are left empty in that mode.
		const bool unlabelled = !hardcore && LoadPatchFiles(&s_game_patches, serial, crc, false);

		if (!unlabelled)
		{
			if (const auto entry = ReadGameArchiveEntry(serial, crc); entry.has_value())
			{
				const uint32_t count = ParsePatchText(&s_game_patches, entry->second);
				if (count > 0)
					LogGreen("Found {} game patches in {}.", count, entry->first);
			}
		}

		s_cheat_patches.clear();
		if (!hardcore)
			LoadPatchFiles(&s_cheat_patches, serial, crc, true);
	}

	// Must follow the parsing: clearing the lists above left the active commands pointing at
	// destroyed objects, and this call replaces them.
	RefreshActivePatches(reload_enabled_list, verbose, verbose_if_changed, false);
}

// Appends the chosen groups to the active lists, so the caller has to clear those first. `list`
// must stay unchanged while its commands are active, since only pointers are stored. A null
// `newly_enabled` means that nothing is run at once.
uint32_t Patch::EnablePatches(const PatchList& list, const std::vector<std::string>& enabled,
	const std::vector<std::string>* newly_enabled)
{
	uint32_t count = 0;
	const bool list_commands = (Console::GetMaxLevel() == Console::LogLevel::Verbose);
	for (const PatchGroup& group : list)
	{
		// A group without a name cannot be picked in the settings, so it is enabled whenever its
		// list is passed in.
		if (!group.name.empty() && !ContainsName(enabled, group.name))
			continue;

		LogGreen("Enabled patch: {}", group.name.empty() ? std::string_view("<unknown>") : std::string_view(group.name));

		s_active_commands.push_back(nullptr);
		for (const PatchCommand& command : group.patches)
		{
			s_active_commands.push_back(&command);
			if (list_commands)
				Console::VerboseWriteLnFmt("  {}", command.ToString());
		}

		s_active_dynamic_patches.insert(s_active_dynamic_patches.end(), group.dpatches.begin(), group.dpatches.end());

		// The last enabled group with a request wins. As the refresh passes GameDB, game patches
		// and cheats in that order, a cheat's request replaces those of the other two.
		if (group.override_aspect_ratio.has_value())
			s_override_aspect_ratio = group.override_aspect_ratio;
		if (group.override_interlace_mode.has_value())
			s_override_interlace_mode = group.override_interlace_mode;

		// A named group counts as 1 whatever its size. An unnamed one counts its content: 3
		// commands and 1 dynamic patch add 4.
		count += group.name.empty() ? static_cast<uint32_t>(group.patches.size() + group.dpatches.size()) : 1;
	}

	if (newly_enabled && !newly_enabled->empty())
		PostEnableImmediately(list, *newly_enabled);

	return count;
}

// Rebuilds everything derived from the parsed lists and the settings: active commands, dynamic
// patches, overrides and counts. `reload_enabled_list` rereads the chosen names, and
// `apply_new_patches` also posts the commands of newly enabled groups that run upon enabling.
void Patch::RefreshActivePatches(bool reload_enabled_list, bool verbose, bool verbose_if_changed, bool apply_new_patches)
{
	const bool hardcore = VMHooks::IsHardcoreModeActive();

	if (reload_enabled_list)
	{
		// The old names are moved out before the new ones are read, because the newly enabled
		// names are worked out from both.
		const std::vector<std::string> old_cheats = std::move(s_enabled_cheats);
		s_enabled_cheats = (!EmuConfig.EnableCheats || hardcore) ? std::vector<std::string>() :
																	 Host::GetStringListSetting("Cheats", "Enable");

		const std::vector<std::string> old_patches = std::move(s_enabled_patches);
		s_enabled_patches = Host::GetStringListSetting("Patches", "Enable");
		if (EmuConfig.EnableWideScreenPatches && !ContainsName(s_enabled_patches, WIDESCREEN_PATCH_NAME))
			s_enabled_patches.emplace_back(WIDESCREEN_PATCH_NAME);
		if (EmuConfig.EnableNoInterlacingPatches && !ContainsName(s_enabled_patches, NO_INTERLACING_PATCH_NAME))
			s_enabled_patches.emplace_back(NO_INTERLACING_PATCH_NAME);

		// Applied last, so a disabled name wins over the enabled list and over the widescreen and
		// no-interlacing settings alike.
		const std::vector<std::string> disabled = Host::GetStringListSetting("Patches", "Disable");
		std::erase_if(s_enabled_patches, [&disabled](const std::string& name) { return ContainsName(disabled, name); });

		SetNewlyEnabled(&s_just_enabled_cheats, s_enabled_cheats, old_cheats);
		SetNewlyEnabled(&s_just_enabled_patches, s_enabled_patches, old_patches);
	}

	// Taken before clearing, for the change test at the end. The size includes the null
	// separators, so enabling a group of 3 commands raises it by 4.
	const size_t previous_size = s_active_commands.size();
	s_active_commands.clear();
	s_override_aspect_ratio.reset();
	s_override_interlace_mode.reset();
	s_active_dynamic_patches.clear();

	std::string message;
	uint32_t gamedb_count = 0;
	if (EmuConfig.EnablePatches)
	{
		// With an empty list of enabled names, only the unnamed GameDB groups pass the filter.
		gamedb_count = EnablePatches(s_gamedb_patches, {}, nullptr);
		if (gamedb_count > 0)
			message += Host::FormatPluralString("Patch", "%n GameDB patches are active.", "OSD Message", static_cast<int32_t>(gamedb_count));
	}
	s_gamedb_count = gamedb_count;

	const uint32_t patch_count = EnablePatches(s_game_patches, s_enabled_patches, apply_new_patches ? &s_just_enabled_patches : nullptr);
	s_patch_count = patch_count;
	if (patch_count > 0)
	{
		if (!message.empty())
			message += '\n';
		message += Host::FormatPluralString("Patch", "%n game patches are active.", "OSD Message", static_cast<int32_t>(patch_count));
	}

	uint32_t cheat_count = 0;
	if (EmuConfig.EnableCheats)
	{
		cheat_count = EnablePatches(s_cheat_patches, s_enabled_cheats, apply_new_patches ? &s_just_enabled_cheats : nullptr);
		if (cheat_count > 0)
		{
			if (!message.empty())
				message += '\n';
			message += Host::FormatPluralString("Patch", "%n cheat patches are active.", "OSD Message", static_cast<int32_t>(cheat_count));
		}
	}
	s_cheat_count = cheat_count;

	// GameDB patches alone do not bring up the message on a mere change; `verbose` still shows it.
	const bool only_gamedb = (gamedb_count > 0 && patch_count == 0 && cheat_count == 0);
	if (verbose || (verbose_if_changed && s_active_commands.size() != previous_size && !only_gamedb))
	{
		if (message.empty())
			message = Host::TranslateToString("Patch", "No cheats or patches (widescreen, compatibility or others) are found / enabled.");
		VMHooks::AddKeyedOSDMessage("LoadPatches", std::move(message), 5.0f, ICON_PATCH);
	}

	if (!s_gamedb_dynamic_patches.empty() || !s_active_dynamic_patches.empty())
	{
		// Code compiled before the dynamic patches were active is compiled again.
		if (R5900Cpu* cpu = std::atomic_ref(eeActiveCpu).load(std::memory_order_acquire); cpu && cpu->Reset)
			cpu->Reset();
	}
}

// --- Setting overrides --------------------------------------------------------------------------

void Patch::ApplySettingOverrides()
{
	if (s_override_aspect_ratio.has_value() && EmuConfig.GS.AspectRatio == AspectRatioType::RAuto4_3_3_2)
	{
		EmuConfig.ActiveCustomAspectRatio = s_override_aspect_ratio.value();
		Console::WriteLnFmt(Console::Color_Gray, "Patch: Setting aspect ratio to {} by patch request.", s_override_aspect_ratio.value());
	}
	if (s_override_interlace_mode.has_value() && EmuConfig.GS.deinterlace_mode == 0)
	{
		Console::WriteLnFmt(Console::Color_Gray, "Patch: Setting deinterlace mode to {} by patch request.",
			static_cast<int>(s_override_interlace_mode.value()));
		EmuConfig.GS.deinterlace_mode = s_override_interlace_mode.value();
	}
}

// Puts the stored settings back, applies the patch requests again and tells whether the outcome
// differs. If a patch had set mode 5 over a stored 0 and is now disabled, the mode returns to 0
// and the result is true.
bool Patch::RereadPatchAffectingSettings()
{
	const AspectRatioType old_aspect = EmuConfig.GS.AspectRatio;
	const uint8_t old_interlace = EmuConfig.GS.deinterlace_mode;
	const float old_custom = EmuConfig.ActiveCustomAspectRatio;

	// Used as the default name when the setting is absent. The range check keeps a value outside
	// the enumeration from indexing past the name table.
	const size_t current_index = static_cast<size_t>(old_aspect);
	const char* current_name = (current_index < static_cast<size_t>(AspectRatioType::MaxCount)) ?
								   KorvuConfig::GSOptions::AspectRatioNames[current_index] :
								   KorvuConfig::GSOptions::AspectRatioNames[static_cast<size_t>(AspectRatioType::RAuto4_3_3_2)];
	const std::string aspect = Host::GetStringSettingValue("DovOvad/GS", "AspectRatio", current_name);
	// Stays in force when the stored name matches no known one.
	EmuConfig.GS.AspectRatio = AspectRatioType::RAuto4_3_3_2;
	for (size_t i = 0; i < static_cast<size_t>(AspectRatioType::MaxCount); i++)
	{
		if (aspect == KorvuConfig::GSOptions::AspectRatioNames[i])
		{
			EmuConfig.GS.AspectRatio = static_cast<AspectRatioType>(i);
			break;
		}
	}

	EmuConfig.GS.deinterlace_mode = static_cast<uint8_t>(Host::GetIntSettingValue("DovOvad/GS", "deinterlace_mode", 0));

	// Needs the freshly read values: an earlier request still standing in the configuration would
	// look like a user's choice and block the new one.
	ApplySettingOverrides();

	// A NaN compares unequal to everything, itself included: it counts as a change.
	return EmuConfig.GS.AspectRatio != old_aspect || EmuConfig.ActiveCustomAspectRatio != old_custom ||
		   EmuConfig.GS.deinterlace_mode != old_interlace;
}

// Drops the game's patches and frees their memory. The archive handle is left as it is;
// ClosePatchesArchive deals with that.
void Patch::UnloadAllPatches()
{
	s_override_aspect_ratio.reset();
	s_override_interlace_mode.reset();
	// Makes the next load with a nonzero CRC parse its texts again, even for the same game, since
	// the lists are emptied here.
	s_patch_crc = 0;
	// Released before the lists its pointers refer to, so that no entry outlives its command.
	ReleaseAll(&s_active_commands);
	ReleaseAll(&s_active_dynamic_patches);
	ReleaseAll(&s_gamedb_dynamic_patches);
	ReleaseAll(&s_enabled_patches);
	ReleaseAll(&s_enabled_cheats);
	ReleaseAll(&s_gamedb_patches);
	ReleaseAll(&s_game_patches);
	ReleaseAll(&s_cheat_patches);
}

// --- Counts -------------------------------------------------------------------------------------

uint32_t Patch::GetActiveGameDBPatchCount()
{
	return s_gamedb_count;
}

uint32_t Patch::GetActivePatchCount()
{
	return s_patch_count;
}

uint32_t Patch::GetActiveCheatCount()
{
	return s_cheat_count;
}

// Three separate atomic reads, so a call during a refresh on the CPU thread may add new and old
// counts.
uint32_t Patch::GetTotalActivePatchCount()
{
	return s_gamedb_count + s_patch_count + s_cheat_count;
}

int Patch::CountActiveGameDBPatches()
{
	return static_cast<int>(s_gamedb_count.load());
}

int Patch::CountActiveGamePatches()
{
	return static_cast<int>(s_patch_count.load());
}

int Patch::CountActiveCheatPatches()
{
	return static_cast<int>(s_cheat_count.load());
}

