// The game list: the entries and their lock, identifying one file (disc image or executable),
// rescanning one path, the look-ups other threads use, cover files, and the names and formatting
// the views show. The cache and play-time files are in GameListCache.cpp and GameListPlayTime.cpp.
#include "core/FullscreenUI/GameList.h"
#include "core/FullscreenUI/GameListInternal.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/INISettingsInterface.h"
#include "common/Path.h"
#include "common/StringUtil.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/CDVD/DiscInfo.h"
#include "core/CDVD/Elf.h"
#include "core/EmuFolders.h"
#include "core/Host.h"
#include "core/Patch/GameDatabase.h"
#include "core/VM/VMManager.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <vector>

// Built on the first call, so its users don't depend on the order in which files initialise their
// statics. The language guards only the construction: reading or changing the entries still needs
// GetLock().
GameList::Internal::GameListState& GameList::Internal::State()
{
	static GameListState state;
	return state;
}

namespace
{
	constexpr const char* TR_CONTEXT = "GameList";

	// Recursive because functions that take the lock call others that take it again:
	// ScanSingleFile holds it while it calls GetAppliedPlayedTimeUpdates.
	std::recursive_mutex s_mutex;

	// The listed entries (under the game-list lock).
	std::vector<GameList::Entry>& Entries()
	{
		return GameList::Internal::State().entries;
	}

	// The last play-time update applied to the entries of each serial, and how many were applied.
	std::unordered_map<std::string, uint64_t> s_applied_played_time;
	// Grows with each accepted update, whatever its serial, so a scan can compare two readings to
	// learn whether the play-time map it was given is stale.
	uint64_t s_applied_played_time_count = 0;

	// The disc layer's current source is process-wide: one identification at a time.
	std::mutex s_disc_mutex;

	// Indexed by the enum's value, so the order must follow EntryType. A name too many does not
	// compile, but a name too few leaves a null pointer that the look-up's index check would let
	// through.
	constexpr std::array<const char*, static_cast<size_t>(GameList::EntryType::Count)> s_entry_type_names = {
		"PS2 Disc", "PS1 Disc", "ELF", "Invalid"};

	constexpr std::array<const char*, static_cast<size_t>(GameList::CompatibilityRating::Count)> s_compat_names = {
		"Unknown", "Nothing", "Intro", "Menu", "In-Game", "Playable", "Perfect"};

	struct RegionInfo
	{
		const char* name;
		const char* flag;
	};
	// Indexed by Region's value. Custom properties store that same number, so reordering the enum
	// and this table also changes what saved region overrides mean.
	constexpr std::array<RegionInfo, static_cast<size_t>(GameList::Region::Count)> s_regions = {{
		{"NTSC-B", "br"}, {"NTSC-C", "cn"}, {"NTSC-HK", "hk"}, {"NTSC-J", "jp"}, {"NTSC-K", "kr"},
		{"NTSC-T", "tw"}, {"NTSC-U", "us"}, {"Other", "Other"}, {"PAL-A", "au"}, {"PAL-AF", "za"},
		{"PAL-AU", "at"}, {"PAL-BE", "be"}, {"PAL-E", "eu"}, {"PAL-F", "fr"}, {"PAL-FI", "fi"},
		{"PAL-G", "de"}, {"PAL-GR", "gr"}, {"PAL-I", "it"}, {"PAL-IN", "in"}, {"PAL-M", "eu"},
		{"PAL-NL", "nl"}, {"PAL-NO", "no"}, {"PAL-P", "pt"}, {"PAL-PL", "pl"}, {"PAL-R", "ru"},
		{"PAL-S", "es"}, {"PAL-SC", "scn"}, {"PAL-SW", "se"}, {"PAL-SWI", "ch"}, {"PAL-UK", "gb"},
	}};

	// Longer prefixes before the shorter ones they begin with.
	struct RegionPrefix
	{
		const char* prefix;
		GameList::Region region;
	};
	// RegionFromDatabaseString takes the first hit. With PAL-S ahead of PAL-SW and PAL-SWI, the
	// string "PAL-SWI" would come back as PAL_S.
	constexpr RegionPrefix s_region_prefixes[] = {
		{"NTSC-B", GameList::Region::NTSC_B},
		{"NTSC-C", GameList::Region::NTSC_C},
		{"NTSC-HK", GameList::Region::NTSC_HK},
		{"NTSC-J", GameList::Region::NTSC_J},
		{"NTSC-K", GameList::Region::NTSC_K},
		{"NTSC-T", GameList::Region::NTSC_T},
		{"NTSC-U", GameList::Region::NTSC_U},
		{"PAL-AF", GameList::Region::PAL_AF},
		{"PAL-AU", GameList::Region::PAL_AU},
		{"PAL-A", GameList::Region::PAL_A},
		{"PAL-BE", GameList::Region::PAL_BE},
		{"PAL-E", GameList::Region::PAL_E},
		{"PAL-FI", GameList::Region::PAL_FI},
		{"PAL-F", GameList::Region::PAL_F},
		{"PAL-GR", GameList::Region::PAL_GR},
		{"PAL-G", GameList::Region::PAL_G},
		{"PAL-IN", GameList::Region::PAL_IN},
		{"PAL-I", GameList::Region::PAL_I},
		{"PAL-M", GameList::Region::PAL_M},
		{"PAL-NL", GameList::Region::PAL_NL},
		{"PAL-NO", GameList::Region::PAL_NO},
		{"PAL-PL", GameList::Region::PAL_PL},
		{"PAL-P", GameList::Region::PAL_P},
		{"PAL-R", GameList::Region::PAL_R},
		{"PAL-SC", GameList::Region::PAL_SC},
		{"PAL-SWI", GameList::Region::PAL_SWI},
		{"PAL-SW", GameList::Region::PAL_SW},
		{"PAL-S", GameList::Region::PAL_S},
		{"PAL-UK", GameList::Region::PAL_UK},
	};

	// The order is a preference: FindCoverImagePath tries every name with one extension before it
	// goes on to the next.
	constexpr std::array<const char*, 4> s_cover_extensions = {".jpg", ".jpeg", ".png", ".webp"};

	const char* Translated(const char* text, bool translate)
	{
		return translate ? Host::TranslateToCString(TR_CONTEXT, text) : text;
	}

	// The whole path, or the path going on below it: "/games/a" excludes "/games/a" and
	// "/games/a/x.iso", not "/games/ab.iso".
	bool IsPathExcluded(std::string_view path, const std::vector<std::string>& excluded_paths)
	{
		for (const std::string& excluded : excluded_paths)
		{
			// An empty exclusion is a prefix of every path and would exclude the whole list, so it
			// is skipped. The comparison is case-sensitive.
			if (excluded.empty() || excluded.size() > path.size() || !path.starts_with(excluded))
				continue;
			if (excluded.size() == path.size())
				return true;
			// The path is longer than the exclusion here, so the index below is in range. The
			// boundary may lie on either side: "/games/a/" ends in the separator itself, while for
			// "/games/a" it is the next character of the path.
			const char last = excluded.back();
			const char next = path[excluded.size()];
			if (last == '/' || last == '\\' || next == '/' || next == '\\')
				return true;
		}
		return false;
	}

	// Lays the user's title and region over the detected ones. A key that is absent leaves the
	// detected value as it was.
	void ApplyCustomProperties(GameList::Entry* entry, const INISettingsInterface& custom)
	{
		const std::string section = GameList::ToCustomPropertiesSection(entry->path);
		std::string title;
		if (custom.GetStringValue(section.c_str(), "Title", &title))
			entry->title = std::move(title);

		int32_t region;
		// The number comes from a file, so it is checked before the cast; -1 or Region::Count
		// leaves the detected region in place.
		if (custom.GetIntValue(section.c_str(), "Region", &region) && region >= 0 &&
			region < static_cast<int32_t>(GameList::Region::Count))
		{
			entry->region = static_cast<GameList::Region>(region);
		}
	}
} // namespace

// --- Entries ------------------------------------------------------------------------------------

const std::string& GameList::Entry::GetDisplayTitle(bool prefer_english) const
{
	return (prefer_english && !english_title.empty()) ? english_title : title;
}

const std::string& GameList::Entry::GetSortName(bool prefer_english) const
{
	// The preferred English title goes ahead of sort_title, so the list is sorted by the title
	// that GetDisplayTitle shows.
	if (prefer_english && !english_title.empty())
		return english_title;
	return sort_title.empty() ? title : sort_title;
}

// --- Names and formatting -----------------------------------------------------------------------

const char* GameList::EntryTypeToString(EntryType type, bool translate)
{
	// Count and values beyond it give an empty string, never null, so the result can be printed
	// without a check. The other look-ups by enum below do the same.
	const size_t index = static_cast<size_t>(type);
	return (index < s_entry_type_names.size()) ? Translated(s_entry_type_names[index], translate) : "";
}

const char* GameList::RegionToString(Region region, bool translate)
{
	const size_t index = static_cast<size_t>(region);
	return (index < s_regions.size()) ? Translated(s_regions[index].name, translate) : "";
}

const char* GameList::EntryCompatibilityRatingToString(CompatibilityRating rating, bool translate)
{
	const size_t index = static_cast<size_t>(rating);
	return (index < s_compat_names.size()) ? Translated(s_compat_names[index], translate) : "";
}

const char* GameList::RegionToFlagCode(Region region)
{
	const size_t index = static_cast<size_t>(region);
	return (index < s_regions.size()) ? s_regions[index].flag : "";
}

GameList::Region GameList::RegionFromDatabaseString(std::string_view str)
{
	// Only the beginning has to match, so "PAL-M5" gives PAL_M. An empty or unknown string falls
	// through to Other.
	for (const RegionPrefix& prefix : s_region_prefixes)
	{
		if (str.starts_with(prefix.prefix))
			return prefix.region;
	}
	return Region::Other;
}

std::string GameList::FormatDate(std::time_t timestamp)
{
	// Zero means that there is no date, not the first second of 1970.
	if (timestamp == 0)
		return Host::TranslateToString(TR_CONTEXT, "Never");

	const std::time_t now = std::time(nullptr);
	struct tm then_tm = {};
	struct tm now_tm = {};
	if (!localtime_r(&timestamp, &then_tm) || !localtime_r(&now, &now_tm))
		return {};

	// Calendar days are compared, not elapsed time: a game played at 23:50 and looked at by 00:10
	// was played twenty minutes ago, but not today.
	if (then_tm.tm_year == now_tm.tm_year && then_tm.tm_yday == now_tm.tm_yday)
		return Host::TranslateToString(TR_CONTEXT, "Today");

	// The calendar day before today, across the turn of a year; noon keeps clear of clock changes.
	struct tm yesterday_tm = now_tm;
	// On 1 January this gives day 0, which mktime turns into 31 December of the year before. It
	// also rewrites tm_year and tm_yday, which the comparison below relies on.
	yesterday_tm.tm_mday -= 1;
	yesterday_tm.tm_hour = 12;
	yesterday_tm.tm_min = 0;
	yesterday_tm.tm_sec = 0;
	// Makes mktime work out daylight saving for that day instead of carrying over today's setting.
	yesterday_tm.tm_isdst = -1;
	if (std::mktime(&yesterday_tm) != static_cast<std::time_t>(-1) && then_tm.tm_year == yesterday_tm.tm_year &&
		then_tm.tm_yday == yesterday_tm.tm_yday)
	{
		return Host::TranslateToString(TR_CONTEXT, "Yesterday");
	}

	char buffer[128];
	// %x is the date in the form of the current C locale. If it did not fit, strftime would return
	// 0 and the result would be empty.
	const size_t length = std::strftime(buffer, sizeof(buffer), "%x", &then_tm);
	return std::string(buffer, length);
}

std::string GameList::FormatDuration(std::time_t seconds, bool long_format)
{
	// 3725 seconds split into 1 hour, 2 minutes and 5 seconds.
	const std::time_t hours = seconds / 3600;
	const std::time_t minutes = (seconds % 3600) / 60;
	const std::time_t secs = seconds % 60;

	const auto plural = [](const char* text, std::time_t count) {
		// The plural look-up takes a 32-bit count, so a larger one is held at the maximum instead
		// of wrapping to a negative number.
		const std::time_t clamped = std::min<std::time_t>(count, std::numeric_limits<int32_t>::max());
		return Host::FormatPluralString(TR_CONTEXT, text, "", static_cast<int32_t>(clamped));
	};
	const auto format = [](const char* text, auto... args) {
		// The format string is a translation known only at run time, hence fmt::runtime. A
		// translation asking for more arguments than are passed makes fmt throw, so its
		// placeholders must fit the call.
		return fmt::format(fmt::runtime(Host::TranslateToStringView(TR_CONTEXT, text)), args...);
	};

	if (long_format)
	{
		// Only the largest unit that isn't zero is shown, rounded down: 7199 seconds count as 1
		// hour.
		if (hours > 0)
			return plural("%n hours", hours);
		if (minutes > 0)
			return plural("%n minutes", minutes);
		return plural("%n seconds", secs);
	}

	// From 100 hours on the seconds are dropped: 360061 seconds read "100h 1m", while 3725 read
	// "1h 2m 5s".
	if (hours >= 100)
		return format("{}h {}m", hours, minutes);
	if (hours > 0)
		return format("{}h {}m {}s", hours, minutes, secs);
	if (minutes > 0)
		return format("{}m {}s", minutes, secs);
	if (secs > 0)
		return format("{}s", secs);
	return "None";
}

std::string GameList::ToCustomPropertiesSection(std::string_view path)
{
	std::string section;
	section.reserve(path.size());
	for (const char ch : path)
	{
		// Square brackets delimit section names in an INI file, so a path holding them could not
		// be read back as one. "/games/A [x].iso" becomes "/games/A {{x}}.iso". Readers and
		// writers of these sections must both go through here.
		if (ch == '[')
			section.append("{{");
		else if (ch == ']')
			section.append("}}");
		else
			section.push_back(ch);
	}
	return section;
}

// --- The list -----------------------------------------------------------------------------------

std::unique_lock<std::recursive_mutex> GameList::GetLock()
{
	return std::unique_lock<std::recursive_mutex>(s_mutex);
}

uint32_t GameList::CountEntries()
{
	return static_cast<uint32_t>(Entries().size());
}

// The pointer aims into the vector, so the caller must hold GetLock() for the call and for as long
// as it uses the result; a rescan may move or erase entries. The same goes for the three look-ups
// below, which don't lock either.
const GameList::Entry* GameList::GetEntryAt(uint32_t index)
{
	return (index < Entries().size()) ? &Entries()[index] : nullptr;
}

const GameList::Entry* GameList::GetEntryForPath(const char* path)
{
	const std::string_view view(path);
	for (const Entry& entry : Entries())
	{
		// Case is ignored here, whereas ScanSingleFile replaces an entry only on an exact match of
		// its path.
		if (StringUtil::EqualNoCase(entry.path, view))
			return &entry;
	}
	return nullptr;
}

const GameList::Entry* GameList::GetEntryByCRC(uint32_t crc)
{
	// Entries may share a CRC; the first in list order wins. GetEntryBySerialAndCRC narrows the
	// match.
	for (const Entry& entry : Entries())
	{
		if (entry.crc == crc)
			return &entry;
	}
	return nullptr;
}

const GameList::Entry* GameList::GetEntryBySerialAndCRC(std::string_view serial, uint32_t crc)
{
	for (const Entry& entry : Entries())
	{
		if (entry.crc == crc && StringUtil::EqualNoCase(entry.serial, serial))
			return &entry;
	}
	return nullptr;
}

std::string GameList::GetTitleForPath(std::string_view path)
{
	const std::string path_str(path);
	auto lock = GetLock();
	const Entry* entry = GetEntryForPath(path_str.c_str());
	// The title is copied while the lock is held, so the result stays valid after the entry goes
	// away.
	return entry ? entry->title : std::string();
}

std::time_t GameList::GetPlayedTimeForSerial(const std::string& serial)
{
	// ELF entries without a disc have an empty serial, so an empty one would match an unrelated
	// entry.
	if (serial.empty())
		return 0;

	auto lock = GetLock();
	for (const Entry& entry : Entries())
	{
		// The first match is enough, since SetEntriesPlayedTime gives the same values to every
		// entry with the serial.
		if (entry.serial == serial)
			return entry.total_played_time;
	}
	return 0;
}

void GameList::Internal::SetEntriesPlayedTime(const std::string& serial, const PlayedTimeEntry& values, uint64_t update)
{
	auto lock = GetLock();
	uint64_t& applied = s_applied_played_time[serial];
	// Updates may arrive out of order: once number 5 is applied for a serial, number 4 is dropped,
	// so older totals can't overwrite newer ones. A serial seen for the first time starts at 0.
	if (update < applied)
		return;
	applied = update;
	// Counted even when no listed entry has the serial: a scan under way may be about to add one,
	// and must notice the change.
	s_applied_played_time_count++;
	for (Entry& entry : Entries())
	{
		if (entry.serial == serial)
		{
			entry.last_played_time = values.last_played_time;
			entry.total_played_time = values.total_played_time;
		}
	}
}

uint64_t GameList::Internal::GetAppliedPlayedTimeUpdates()
{
	auto lock = GetLock();
	return s_applied_played_time_count;
}

// --- Detection ----------------------------------------------------------------------------------

bool GameList::GetIsoSerialAndCRC(const std::string& path, int32_t* disc_type, std::string* serial, uint32_t* crc)
{
	std::unique_lock disc_lock(s_disc_mutex);

	// A VM keeps the disc layer for its whole life: its disc is not to be closed under it.
	Error error;
	bool opened = false;
	if (cdvdLockSystem(&error))
	{
		// The source must be chosen after the disc layer is locked and before the image is opened,
		// as the detection calls below work on the layer's current source.
		cdvdChangeSource(CdvdSourceType::IsoImage);
		opened = cdvdImageTable.open(path, &error);
		if (opened)
		{
			*disc_type = static_cast<int32_t>(cdvdDetectDisc());
			cdvdGetDiscInfo(serial, nullptr, nullptr, crc, nullptr);
		}
		// Runs after a failed open too, and before the unlock, so the next user of the layer
		// doesn't find this source still in place.
		cdvdCloseSource();
		cdvdUnlockSystem();
	}

	// A refused lock ends here as well, with its own error text. On false the three outputs have
	// not been written.
	if (!opened)
	{
		Console::ErrorFmt("(GameList::GetIsoSerialAndCRC) CDVD open of '{}' failed: {}", path, error.GetDescription());
		return false;
	}
	return true;
}

// Expects a freshly made entry: some paths leave fields such as sort_title and english_title
// alone, so a reused entry would keep old values there.
bool GameList::FillEntryFromFile(const std::string& path, Entry* entry)
{
	// The file's name alone decides between the two ways of reading it.
	if (VMManager::IsElfFileName(path))
	{
		ElfObject elf;
		if (!elf.OpenFile(path, false, nullptr))
		{
			Console::Error("Failed to parse ELF '%s'", path.c_str());
			return false;
		}

		entry->path = path;
		entry->serial.clear();
		entry->title = Path::GetFileTitle(path);
		entry->type = EntryType::ELF;
		entry->region = Region::Other;
		entry->compatibility = CompatibilityRating::Unknown;
		entry->crc = elf.GetCRC();
		entry->total_size = static_cast<uint32_t>(elf.GetData().size());

		// An executable has no serial of its own. If its game settings name a disc, the serial
		// comes from that disc, and the database supplies compatibility and region for it. Title
		// and CRC stay the executable's, and a disc that can't be read doesn't fail the entry.
		const std::string disc_path = VMManager::Internal::GetDiscOverrideFromGameSettings(path);
		int32_t disc_type;
		std::string disc_serial;
		uint32_t disc_crc;
		if (!disc_path.empty() && GetIsoSerialAndCRC(disc_path, &disc_type, &disc_serial, &disc_crc))
		{
			entry->serial = std::move(disc_serial);
			if (const GameDatabase::GameEntry* db = GameDatabase::FindGame(entry->serial))
			{
				entry->compatibility = static_cast<CompatibilityRating>(db->compat);
				entry->region = RegionFromDatabaseString(db->region);
			}
		}
		return true;
	}

	FileStatData sd;
	if (!FileSystem::StatPath(path, &sd))
		return false;

	int32_t disc_type;
	if (!GetIsoSerialAndCRC(path, &disc_type, &entry->serial, &entry->crc))
		return false;

	// The type travelled through the int32_t output and is turned back into the enum here.
	switch (static_cast<CdvdDiscType>(disc_type))
	{
		case CdvdDiscType::PS1CD:
		case CdvdDiscType::PS1CDWithAudio:
			entry->type = EntryType::PS1Disc;
			break;
		case CdvdDiscType::PS2CD:
		case CdvdDiscType::PS2CDWithAudio:
		case CdvdDiscType::PS2DVD:
			entry->type = EntryType::PS2Disc;
			break;
		// A disc that opens but is of no known type still returns true, with an Invalid entry.
		// ScanSingleFile can then record it in the cache; false is kept for files that could not
		// be read.
		default:
			entry->type = EntryType::Invalid;
			entry->path = path;
			entry->total_size = 0;
			entry->compatibility = CompatibilityRating::Unknown;
			entry->title.clear();
			entry->region = Region::Other;
			return true;
	}

	entry->path = path;
	entry->total_size = static_cast<uint64_t>(sd.size);
	entry->compatibility = CompatibilityRating::Unknown;
	if (const GameDatabase::GameEntry* db = GameDatabase::FindGame(entry->serial))
	{
		entry->title = db->name;
		entry->sort_title = db->name_sort;
		entry->english_title = db->name_en;
		entry->compatibility = static_cast<CompatibilityRating>(db->compat);
		entry->region = RegionFromDatabaseString(db->region);
	}
	else
	{
		// Without a database record the file name serves as title, while the serial and CRC read
		// from the disc are kept.
		entry->title = Path::GetFileTitle(path);
		entry->region = Region::Other;
	}
	return true;
}

bool GameList::GetSerialAndCRCForFilename(const char* filename, std::string* serial, uint32_t* crc)
{
	{
		// A listed file is answered from memory, without opening the disc, so this also works
		// while a VM holds the disc layer. The block ends the lock before the slow read below.
		auto lock = GetLock();
		if (const Entry* entry = GetEntryForPath(filename))
		{
			*serial = entry->serial;
			*crc = entry->crc;
			return true;
		}
	}

	Entry entry;
	if (!FillEntryFromFile(filename, &entry))
		return false;
	*serial = std::move(entry.serial);
	*crc = entry.crc;
	return true;
}

// --- Rescans ------------------------------------------------------------------------------------

bool GameList::Internal::ScanSingleFile(const std::string& path, std::time_t file_time,
	std::unique_lock<std::recursive_mutex>& lock, const PlayedTimeMap& played_time_map, uint64_t played_time_updates,
	const INISettingsInterface& custom_attributes)
{
	// The file is read without the lock: a window drawing the list waits only for the insertion.
	lock.unlock();
	// The lock is recursive and unlock() gives up one level only, so the caller must hold it
	// exactly once for other threads to get in during the read.
	Console::VerboseWriteLn("Scanning '%s'...", path.c_str());

	Entry entry;
	if (!FillEntryFromFile(path, &entry))
		return false;
	entry.last_modified_time = file_time;

	if (IsCacheOpen() || OpenCacheForWriting())
	{
		// Invalid entries are written too, as this comes before the type check. A failed write
		// only logs a warning, and the entry is still listed.
		if (!WriteEntryToCache(&entry))
			Console::Warning("Failed to write entry '%s' to cache", path.c_str());
	}

	if (entry.type == EntryType::Invalid)
	{
		// Success hands the lock back held, here and at the end, so the caller can go on using the
		// list.
		lock.lock();
		return true;
	}

	ApplyCustomProperties(&entry, custom_attributes);

	// Other threads may have changed the list meanwhile: the path is looked up again, and play time
	// added since the file was read is read again.
	lock.lock();
	PlayedTimeMap reread_map;
	const PlayedTimeMap* map = &played_time_map;
	// If the caller saw 7 updates and the count is now 8, play time was added during the read and
	// the caller's map may lack it. The lock is held from here to the insertion, so no further
	// update can be applied in between.
	if (GetAppliedPlayedTimeUpdates() != played_time_updates)
	{
		LoadPlayedTimeMap(&reread_map, Path::Combine(EmuFolders::Settings, PLAYED_TIME_FILENAME));
		map = &reread_map;
	}
	// Play time is kept by serial, not by path, so a file that was moved or renamed keeps its
	// time.
	if (const auto it = map->find(entry.serial); it != map->end())
	{
		entry.last_played_time = it->second.last_played_time;
		entry.total_played_time = it->second.total_played_time;
	}

	std::vector<Entry>& entries = Entries();
	// Removing the old entry first keeps one entry per path. The new one goes to the end, so a
	// rescan changes list order and makes earlier indexes and entry pointers useless.
	const auto it = std::find_if(entries.begin(), entries.end(), [&path](const Entry& e) { return e.path == path; });
	if (it != entries.end())
		entries.erase(it);
	entries.push_back(std::move(entry));
	return true;
}

bool GameList::RescanPath(const std::string& path)
{
	FileStatData sd;
	// A missing file ends the rescan before the lock is taken or any settings file is loaded.
	if (!FileSystem::StatPath(path, &sd))
		return false;

	auto lock = GetLock();

	// The count is read before the map is loaded, and both under the lock, so an update applied
	// later shows up as a difference in ScanSingleFile.
	const uint64_t played_time_updates = Internal::GetAppliedPlayedTimeUpdates();
	PlayedTimeMap played_time_map;
	LoadPlayedTimeMap(&played_time_map, Path::Combine(EmuFolders::Settings, Internal::PLAYED_TIME_FILENAME));

	INISettingsInterface custom_attributes(Path::Combine(EmuFolders::Settings, Internal::CUSTOM_PROPERTIES_FILENAME));
	custom_attributes.Load();

	// Exclusion is checked before the scan, so an excluded file is never opened.
	if (IsPathExcluded(path, Host::GetBaseStringListSetting("GameList", "ExcludedPaths")))
		return false;

	// A file that cannot be read or identified leaves the list and the cache file as they were.
	if (!Internal::ScanSingleFile(
			path, sd.modification_time, lock, played_time_map, played_time_updates, custom_attributes))
		return false;

	// ScanSingleFile returned true and so holds the lock again, which reading the entries needs.
	// The cache is written anew from the whole list.
	Internal::RewriteCacheFile(Entries());
	return true;
}

// --- Covers -------------------------------------------------------------------------------------

std::string GameList::FindCoverImagePath(const Entry* entry)
{
	const std::string_view file_title = Path::GetFileTitle(entry->path);
	// The extension outranks the name: "Title.jpg" is found before "FileName.png", even though the
	// file name is the first name tried.
	for (const char* extension : s_cover_extensions)
	{
		const auto exists = [extension](std::string name) -> std::string {
			// Every name comes from the disc, the database or the user: none may leave the folder.
			Path::MakeSafeFileNameInPlace(name);
			std::string cover_path = Path::Combine(EmuFolders::Covers, name + extension);
			return FileSystem::FileExists(cover_path) ? cover_path : std::string();
		};

		std::string found;
		// When file name and title are the same, the title check further down covers both, which
		// saves looking twice for one file.
		if (!file_title.empty() && file_title != entry->title)
			found = exists(std::string(file_title));
		if (found.empty() && !entry->serial.empty())
			found = exists(entry->serial);
		if (found.empty() && !entry->title.empty())
			found = exists(entry->title);
		if (found.empty() && !entry->english_title.empty())
			found = exists(entry->english_title);
		if (!found.empty())
			return found;
	}
	return {};
}

std::string GameList::MakeNewCoverImagePath(const Entry* entry, std::string_view new_filename, bool use_serial)
{
	const std::string_view extension = Path::GetExtension(new_filename);
	// Without an extension the image format can't be told from the name; the empty result tells
	// the caller that there is no path to use.
	if (extension.empty())
		return {};

	std::string existing = FindCoverImagePath(entry);
	// A cover with the same extension keeps its path, so the new image replaces it under whichever
	// name it was found. With another extension a new name is built from the serial or title.
	if (!existing.empty() && Path::GetExtension(existing) == extension)
		return existing;

	std::string name = fmt::format("{}.{}", use_serial ? entry->serial : entry->title, extension);
	// Titles may hold characters such as a slash, which would otherwise point into another folder.
	Path::MakeSafeFileNameInPlace(name);
	return Path::Combine(EmuFolders::Covers, name);
}

// --- The VM manager's call sites ----------------------------------------------------------------

void GameList::InstallHooks()
{
	// Static because SetGameListHooks is given its address, which must stay valid after this
	// function returns.
	static constexpr VMManager::GameListHooks hooks = {
		.add_played_time = [](const std::string& serial, uint64_t seconds) {
			// The VM manager passes only a length of time; the moment of the call becomes the
			// last-played time.
			AddPlayedTimeForSerial(serial, std::time(nullptr), static_cast<std::time_t>(seconds));
		},
		.get_title_for_path = [](const std::string& path) { return GetTitleForPath(path); },
		.get_serial_and_crc_for_filename = &GetSerialAndCRCForFilename,
		.get_serial_for_crc = [](uint32_t crc) {
			auto lock = GetLock();
			const Entry* entry = GetEntryByCRC(crc);
			// The serial is copied before the lock is released at the end of the lambda. An
			// unknown CRC gives an empty string.
			return entry ? entry->serial : std::string();
		},
	};
	VMManager::SetGameListHooks(&hooks);
}
