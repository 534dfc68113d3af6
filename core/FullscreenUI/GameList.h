// GameList: the process-wide list of game files the full-screen UI knows (disc images and
// executables), each identified one path at a time by GameList::RescanPath. Every reader and writer
// of the list holds the recursive lock GetLock returns; entry pointers stay valid only while the
// lock is held and the list is unchanged.
//
// Two files go with the list: "gamelist.cache" in the cache folder (the scanned entries, written
// after every rescan and never read back) and "playtime.dat" in the settings folder (one fixed-width
// line per serial with its play time). Both are replaced through a temporary file and a rename;
// play-time updates are serialised in the process and, through an advisory lock on
// "playtime.dat.lock", between processes.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class ProgressCallback;

namespace GameList
{
	enum class EntryType : uint32_t
	{
		PS2Disc = 0,
		PS1Disc = 1,
		ELF = 2,
		// The file was read but is not a console disc: written to the cache, never listed.
		Invalid = 3,
		Count = 4,
	};

	enum class Region : uint32_t
	{
		NTSC_B = 0,
		NTSC_C = 1,
		NTSC_HK = 2,
		NTSC_J = 3,
		NTSC_K = 4,
		NTSC_T = 5,
		NTSC_U = 6,
		Other = 7,
		PAL_A = 8,
		PAL_AF = 9,
		PAL_AU = 10,
		PAL_BE = 11,
		PAL_E = 12,
		PAL_F = 13,
		PAL_FI = 14,
		PAL_G = 15,
		PAL_GR = 16,
		PAL_I = 17,
		PAL_IN = 18,
		PAL_M = 19,
		PAL_NL = 20,
		PAL_NO = 21,
		PAL_P = 22,
		PAL_PL = 23,
		PAL_R = 24,
		PAL_S = 25,
		PAL_SC = 26,
		PAL_SW = 27,
		PAL_SWI = 28,
		PAL_UK = 29,
		Count = 30,
	};

	enum class CompatibilityRating : uint32_t
	{
		Unknown = 0,
		Nothing = 1,
		Intro = 2,
		Menu = 3,
		InGame = 4,
		Playable = 5,
		Perfect = 6,
		Count = 7,
	};

	struct Entry
	{
		EntryType type = EntryType::PS2Disc;
		Region region = Region::Other;

		// As scanned; the key of the list.
		std::string path;
		// Empty for an executable without a disc.
		std::string serial;
		// The database's "name", a custom title or the file title.
		std::string title;
		// The database's "name-sort" and "name-en"; empty when it has none.
		std::string sort_title;
		std::string english_title;
		// A disc image's file size; an executable's data as read.
		uint64_t total_size = 0;
		// Seconds since 1970.
		std::time_t last_modified_time = 0;
		// 0: never played.
		std::time_t last_played_time = 0;
		// Seconds.
		std::time_t total_played_time = 0;

		uint32_t crc = 0;
		CompatibilityRating compatibility = CompatibilityRating::Unknown;

		// The title the views show: the English title when preferred and known.
		const std::string& GetDisplayTitle(bool prefer_english) const;
		// What the views sort by: the English title when preferred and known, else the database's
		// sort title, else the title.
		const std::string& GetSortName(bool prefer_english) const;
	};

	// One line of "playtime.dat".
	struct PlayedTimeEntry
	{
		std::time_t last_played_time = 0;
		std::time_t total_played_time = 0;
	};
	using PlayedTimeMap = std::unordered_map<std::string, PlayedTimeEntry>;

	// --- Names and formatting -------------------------------------------------------------------

	// Translated in the context "GameList" when asked; an out-of-range value has the empty name.
	const char* EntryTypeToString(EntryType type, bool translate);
	const char* RegionToString(Region region, bool translate);
	const char* EntryCompatibilityRatingToString(CompatibilityRating rating, bool translate);
	// The flag image's name ("icons/flags/{}.svg"); never translated.
	const char* RegionToFlagCode(Region region);
	// The database's region text by prefix; Other when none matches.
	Region RegionFromDatabaseString(std::string_view str);

	// "Never" for 0, "Today", "Yesterday", else the locale's date, in local time.
	std::string FormatDate(std::time_t timestamp);
	// Short: "1h 2m 3s", "2m 3s", "3s", "None"; hours from 100 on without seconds. Long: "%n hours",
	// "%n minutes" or "%n seconds".
	std::string FormatDuration(std::time_t seconds, bool long_format);

	// A path's section in "custom_properties.ini": "[" becomes "{{" and "]" becomes "}}".
	std::string ToCustomPropertiesSection(std::string_view path);

	// --- The list -------------------------------------------------------------------------------

	// The game-list lock, held. Recursive: a thread that holds it may take it again.
	std::unique_lock<std::recursive_mutex> GetLock();

	// The caller holds the lock.
	uint32_t CountEntries();
	const Entry* GetEntryAt(uint32_t index);
	// Same length, equal ignoring ASCII case.
	const Entry* GetEntryForPath(const char* path);
	const Entry* GetEntryByCRC(uint32_t crc);
	// Serial compared ignoring case.
	const Entry* GetEntryBySerialAndCRC(std::string_view serial, uint32_t crc);

	// These take the lock themselves.
	// The listed title of the entry for that path (compared as GetEntryForPath does); empty when
	// none is listed.
	std::string GetTitleForPath(std::string_view path);
	// Identifies one file and puts its entry at the end of the list (replacing the same path's), then
	// rewrites the cache file. A file read but found to be no console disc is not listed. False when
	// the file is missing, cannot be read or lies under an excluded path ("GameList"/"ExcludedPaths":
	// the path itself or a folder above it); the list and the cache file are then left as they were.
	bool RescanPath(const std::string& path);

	// The listed entry's serial and CRC for that path, else those read from the file.
	bool GetSerialAndCRCForFilename(const char* filename, std::string* serial, uint32_t* crc);

	// --- Detection, without the list ------------------------------------------------------------

	bool FillEntryFromFile(const std::string& path, Entry* entry);
	// Opens the image as the disc layer's disc-image source, reads its type, serial and CRC and
	// closes it again. Fails while a VM holds the disc layer.
	bool GetIsoSerialAndCRC(const std::string& path, int32_t* disc_type, std::string* serial, uint32_t* crc);

	// --- Covers ---------------------------------------------------------------------------------

	// An existing cover in the covers folder (".jpg", ".jpeg", ".png", ".webp", in that order, each
	// under the file title, the serial, the title and the English title); empty when none exists.
	std::string FindCoverImagePath(const Entry* entry);
	// Where a cover fetched under new_filename is stored: the existing cover of the same extension,
	// else "{serial or title}.{extension}" in the covers folder. Empty without an extension.
	std::string MakeNewCoverImagePath(const Entry* entry, std::string_view new_filename, bool use_serial);
	// Takes the lock itself. Downloads a cover for every entry without one: each template, with
	// "${title}", "${filetitle}" and "${serial}" replaced by the entry's (URL-encoded), is fetched in
	// turn, one download at a time, and a response of status 200 is stored under the serial (or the
	// title) with the extension of its content type, else of the URL's file name, else ".jpg". Entries
	// that got a cover meanwhile are skipped, and failed downloads are passed over. The progress sink
	// (null: none) gets the count of downloads, the status and the errors, and cancels the run, the
	// download in flight included; the save callback (may be empty) gets each cover written. False,
	// with an error on the sink, when the run could not start.
	bool DownloadCovers(const std::vector<std::string>& url_templates, bool use_serial, ProgressCallback* progress,
		std::function<void(const Entry* entry, std::string path)> save_callback = {});

	// --- Play time ------------------------------------------------------------------------------

	// Adds to every entry of that serial and to "playtime.dat"; an empty serial does nothing.
	void AddPlayedTimeForSerial(const std::string& serial, std::time_t last_time, std::time_t add_time);
	// Zeroes the serial's line (if any) and its entries' play time.
	void ResetPlayedTimeForSerial(const std::string& serial);
	// The first entry with exactly that serial; 0 when none.
	std::time_t GetPlayedTimeForSerial(const std::string& serial);

	// Updates the serial's line in a play-time file in place, or appends one when last_time is not 0.
	// Returns the values the entries take.
	PlayedTimeEntry StorePlayedTime(const std::string& path, const std::string& serial, std::time_t last_time,
		std::time_t add_time);
	// The first line of each serial; an unreadable file gives an empty map.
	void LoadPlayedTimeMap(PlayedTimeMap* map, const std::string& path);
	// One line as read, with its line feed (75 bytes).
	bool ParsePlayedTimeLine(std::string_view line, std::string* serial, PlayedTimeEntry* entry);

	// --- The cache file -------------------------------------------------------------------------

	// Opens "gamelist.cache" for appending, replacing a file of another magic or version.
	bool OpenCacheForWriting();
	// Appends one record and writes the file out.
	bool WriteEntryToCache(const Entry* entry);
	void CloseCacheFileStream();
	void RemoveCacheFile();

	// Puts the game list behind the VM manager's call sites (play time, titles, serials by file name
	// and by CRC).
	void InstallHooks();
} // namespace GameList
