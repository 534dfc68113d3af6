/*
 * Translates between directory entries of the card and the host folder that stands for them. Entry
 * names are cleaned into host names, listings come back in card order, and what a host file cannot
 * hold goes into an index per folder (order and times) and into meta files (the raw entry).
 * Bookkeeping files are read and written through helpers that refuse links and move them out of
 * the way. FileAccesHelper keeps host files open by path, writes metadata as they are opened for
 * writing, and collects failures until TakeWriteFailures fetches them.
 */
#include "core/SIO/FolderMemoryCardFiles.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/Path.h"
#include "common/YAML.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <sstream>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
	// Index key that holds the folder's own times. Values under the second spelling are still
	// read, and UpdateFolderIndex moves them to the first.
	constexpr const char* FOLDER_MCD_ROOT_KEY = "$ROOT";
	constexpr const char* FOLDER_MCD_OLD_ROOT_KEY = "%ROOT";

	std::string FolderMcdIndexPath(const std::string& folder)
	{
		return Path::Combine(folder, FolderMcd::INDEX_FILE);
	}

	// Reads an unsigned or signed number below a key of a mapping; none when it is missing or no number.
	template <typename T>
	std::optional<T> FolderMcdReadNumber(const YAML::Node& map, const char* key)
	{
		try
		{
			if (!map.IsMap())
				return std::nullopt;
			const YAML::Node value = map[key];
			if (!value || !value.IsScalar())
				return std::nullopt;
			// The conversion throws on text that is no number. The handler turns that into none,
			// so one bad value costs only itself and not the whole index.
			return value.as<T>();
		}
		catch (const YAML::Exception&)
		{
			return std::nullopt;
		}
	}

	void FolderMcdSetTimes(YAML::Node map, const FolderMcdEntry& entry)
	{
		// A YAML node is a handle to shared data, so writing through this by-value copy changes
		// the caller's tree.
		map["timeCreated"] = static_cast<int64_t>(entry.created.ToTime());
		map["timeModified"] = static_cast<int64_t>(entry.modified.ToTime());
	}

	std::vector<FindFileEntry> FolderMcdListFolder(const std::string& folder, uint32_t kinds)
	{
		std::vector<FindFileEntry> entries;
		FileSystem::FindFiles(folder, "*", kinds | FILESYSTEM_FIND_HIDDEN_FILES | FILESYSTEM_FIND_RELATIVE_PATHS, &entries);
		// Index and meta files must not show up as saves on the card, and a rebuilt index must not
		// list them.
		std::erase_if(entries, [](const FindFileEntry& e) { return FolderMcd::IsBookkeepingName(Path::GetFileName(e.file_name)); });
		return entries;
	}

	// A folder named with the bookkeeping prefix ("_korvu_meta") above a bookkeeping file.
	bool FolderMcdInBookkeepingFolder(std::string_view path)
	{
		return FolderMcd::IsBookkeepingName(Path::GetFileName(Path::GetDirectory(path)));
	}

	// The path as the host's own calls take it (the file-system layer's separators).
	std::string FolderMcdNative(std::string_view path)
	{
		std::string native(path);
		std::replace(native.begin(), native.end(), '\\', '/');
		return native;
	}

	// A free name beside path for what is set aside there.
	std::string FolderMcdSetAsideName(const std::string& path)
	{
		// Tries "x.set-aside", then "x.set-aside.2" and so on up to 99, so that something set
		// aside earlier is not replaced by the rename.
		std::string name = path + ".set-aside";
		for (int n = 2; n < 100 && FolderMcd::KindAt(name) != FolderMcd::HostKind::Missing; n++)
			name = fmt::format("{}.set-aside.{}", path, n);
		return name;
	}
} // namespace

// --- Times and entries ---------------------------------------------------------------------------

FolderMcdTime FolderMcdTime::FromTime(std::time_t time)
{
	std::tm tm = {};
	FolderMcdTime t;
	// A time that cannot be broken down gives a default-constructed value. UTC is used here and in
	// ToTime, so a round trip does not depend on the host's time zone.
	if (!gmtime_r(&time, &tm))
		return t;
	t.second = static_cast<uint8_t>(tm.tm_sec);
	t.minute = static_cast<uint8_t>(tm.tm_min);
	t.hour = static_cast<uint8_t>(tm.tm_hour);
	t.day = static_cast<uint8_t>(tm.tm_mday);
	t.month = static_cast<uint8_t>(tm.tm_mon + 1);
	t.year = static_cast<uint16_t>(tm.tm_year + 1900);
	return t;
}

std::time_t FolderMcdTime::ToTime() const
{
	std::tm tm = {};
	tm.tm_sec = second;
	tm.tm_min = minute;
	tm.tm_hour = hour;
	tm.tm_mday = day;
	// The console can store any bytes here, so month 0 is taken as January and a year below 1900
	// as 1900. timegm carries the other fields over: year 0, month 0, day 0 becomes 31 December
	// 1899, a negative time.
	tm.tm_mon = (month == 0) ? 0 : month - 1;
	tm.tm_year = (year < 1900) ? 0 : year - 1900;
	return timegm(&tm);
}

bool FolderMcdEntry::IsDotEntry() const
{
	const std::string_view n = Name();
	return n == "." || n == "..";
}

std::string_view FolderMcdEntry::Name() const
{
	// A name may fill the whole field with no terminator, so the length is bounded by the field.
	return std::string_view(name, strnlen(name, FolderMcd::NAME_LENGTH));
}

bool FolderMcdEntry::IsNonStandard(bool name_cleaned) const
{
	const uint32_t standard = IsDirectory() ? FolderMcd::MODE_STANDARD_DIRECTORY : FolderMcd::MODE_STANDARD_FILE;
	// True when a plain host file or folder could not bring the entry back, which means a meta
	// file is needed. Times do not count, since the index keeps them.
	return mode != standard || attr != 0 || name_cleaned;
}

// --- Names and paths -----------------------------------------------------------------------------

bool FolderMcd::CleanHostName(char (&name)[NAME_LENGTH])
{
	bool changed = false;
	const size_t length = strnlen(name, NAME_LENGTH);
	if (length == 0)
	{
		name[0] = '_';
		return true;
	}

	// Characters are replaced one for one, so the length found above stays valid for the later
	// steps: "A:B" becomes "A_B".
	for (size_t i = 0; i < length; i++)
	{
		switch (name[i])
		{
			case '\\':
			case '%':
			case ':':
			case '|':
			case '"':
			case '<':
			case '>':
			case '/':
				name[i] = '_';
				changed = true;
				break;
			default:
				break;
		}
	}

	// Walks back over the whole run of trailing dots and spaces, so "a. ." becomes "a___". This
	// also turns "." and ".." into "_" and "__", which keeps a card name from pointing at its own
	// or the parent folder.
	for (size_t i = length; i > 0 && (name[i - 1] == '.' || name[i - 1] == ' '); i--)
	{
		name[i - 1] = '_';
		changed = true;
	}

	// Keeps a save from taking a bookkeeping name, which listings leave out. It runs last so that
	// a '_' put in above that completes the prefix is caught as well.
	const size_t prefix = std::strlen(BOOKKEEPING_PREFIX);
	if (length >= prefix && std::memcmp(name, BOOKKEEPING_PREFIX, prefix) == 0)
	{
		name[prefix - 1] = '-';
		changed = true;
	}
	return changed;
}

std::string FolderMcd::CleanedName(const FolderMcdEntry& entry, bool* changed)
{
	char name[NAME_LENGTH];
	// Works on a copy, so the entry on the card keeps the name the console gave it.
	std::memcpy(name, entry.name, NAME_LENGTH);
	const bool c = CleanHostName(name);
	if (changed)
		*changed = c;
	return std::string(name, strnlen(name, NAME_LENGTH));
}

std::string FolderMcd::HostPath(std::string_view card_folder, const FolderMcdFileRef* ref, bool* any_cleaned)
{
	std::vector<std::string> names;
	bool cleaned = false;
	// Climbs from the entry to the top, so the names are gathered innermost first and joined in
	// reverse below. The cleaned flag is set by a change at any level, not just the last one.
	for (; ref && ref->entry; ref = ref->parent.get())
	{
		bool c = false;
		names.push_back(CleanedName(*ref->entry, &c));
		cleaned |= c;
	}
	std::string path(card_folder);
	for (auto it = names.rbegin(); it != names.rend(); ++it)
		path = Path::Combine(path, *it);
	if (any_cleaned)
		*any_cleaned = cleaned;
	return path;
}

bool FolderMcd::IsBookkeepingName(std::string_view name)
{
	return name.starts_with(BOOKKEEPING_PREFIX);
}

bool FolderMcd::StaysInside(std::string_view card_folder, std::string_view path)
{
	// Both paths are compared with their links resolved, and a path that cannot be resolved counts
	// as outside.
	bool unresolved = false;
	const std::string real = Path::RealPath(path, &unresolved);
	if (unresolved)
		return false;
	const std::string root = Path::RealPath(card_folder);
	// The character after the root has to be a separator: with the card at "/cards/A",
	// "/cards/A/x" is inside but "/cards/AB/x" is not. The root "/" is a special case because it
	// already ends in one.
	return real == root || (real.size() > root.size() && real.starts_with(root) && (root == "/" || real[root.size()] == '/'));
}

// --- Bookkeeping files ---------------------------------------------------------------------------

FolderMcd::HostKind FolderMcd::KindAt(const std::string& path)
{
	struct stat st;
	// lstat does not follow links, so a link is reported as Other whatever it points to. Failures
	// other than a missing path are Other too, so a path that cannot be examined is not mistaken
	// for a free name.
	if (lstat(FolderMcdNative(path).c_str(), &st) != 0)
		return (errno == ENOENT || errno == ENOTDIR) ? HostKind::Missing : HostKind::Other;
	if (S_ISREG(st.st_mode))
		return HostKind::File;
	if (S_ISDIR(st.st_mode))
		return HostKind::Folder;
	return HostKind::Other;
}

bool FolderMcd::SetAside(const std::string& path, Error* error)
{
	// Renamed and not deleted, so whatever stood under the name remains on the host.
	const std::string aside = FolderMcdSetAsideName(path);
	if (!FileSystem::RenamePath(path, aside, error))
	{
		Error::AddPrefix(error, fmt::format("'{}' is a link or no regular file and could not be set aside: ", path));
		return false;
	}
	Console::WarningFmt("FolderMcd: '{}' is a link or no regular file; it was set aside as '{}'.", path, Path::GetFileName(aside));
	return true;
}

std::optional<std::string> FolderMcd::ReadBookkeepingFile(const std::string& path)
{
	const HostKind kind = KindAt(path);
	// A meta file lies in a bookkeeping folder of its own, which has to be a real folder too, or a
	// link there would lead the read elsewhere. An index lies directly in the save folder and
	// skips this test.
	const bool folder_plain = !FolderMcdInBookkeepingFolder(path) || KindAt(std::string(Path::GetDirectory(path))) == HostKind::Folder;
	if (kind == HostKind::Missing)
		return std::nullopt;
	if (kind != HostKind::File || !folder_plain)
	{
		Console::WarningFmt("FolderMcd: Not reading '{}': it is a link or no regular file.", path);
		return std::nullopt;
	}

	// The path can change between the check above and this call, so O_NOFOLLOW refuses a link once
	// more and fstat confirms the type on the open descriptor. O_NONBLOCK keeps a pipe under this
	// name from stalling the open.
	const int fd = open(FolderMcdNative(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		return std::nullopt;
	struct stat st;
	std::optional<std::string> text;
	if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
	{
		// Set before the first read, so an empty file yields an empty string and not none.
		text.emplace();
		char buffer[8192];
		for (;;)
		{
			const ssize_t got = read(fd, buffer, sizeof(buffer));
			if (got < 0 && errno == EINTR)
				continue;
			if (got < 0)
			{
				// A read that fails midway drops what was gathered, so half an index or entry is
				// not taken for a whole one.
				text.reset();
				break;
			}
			if (got == 0)
				break;
			text->append(buffer, static_cast<size_t>(got));
		}
	}
	close(fd);
	return text;
}

bool FolderMcd::PrepareBookkeepingName(const std::string& path, Error* error)
{
	if (FolderMcdInBookkeepingFolder(path))
	{
		// The folder is settled first because the check of the file itself goes through it.
		const std::string folder(Path::GetDirectory(path));
		const HostKind kind = KindAt(folder);
		if (kind != HostKind::Folder && kind != HostKind::Missing && !SetAside(folder, error))
			return false;
		// kind still holds the state from before SetAside, so this creates the folder both when it
		// was missing and when something else has just been moved away.
		if (kind != HostKind::Folder && !FileSystem::CreateDirectoryPath(folder, false, error))
			return false;
	}
	// Writing through a link would change its target, so anything but a regular file is moved away
	// and the write then creates a new file.
	const HostKind kind = KindAt(path);
	return kind == HostKind::File || kind == HostKind::Missing || SetAside(path, error);
}

bool FolderMcd::WriteBookkeepingFile(const std::string& path, const void* data, size_t size, Error* error)
{
	if (!PrepareBookkeepingName(path, error))
		return false;
	if (!FileSystem::WriteBinaryFile(path, data, size, error))
	{
		Error::AddPrefix(error, fmt::format("Could not write '{}': ", path));
		return false;
	}
	return true;
}

bool FolderMcd::DeleteBookkeepingFile(const std::string& path, Error* error)
{
	// A missing file counts as deleted. A link or folder under the name is set aside instead,
	// which frees the name as well.
	const HostKind kind = KindAt(path);
	if (kind == HostKind::Missing)
		return true;
	if (kind != HostKind::File)
		return SetAside(path, error);
	if (!FileSystem::DeleteFile(path, error))
	{
		Error::AddPrefix(error, fmt::format("Could not delete '{}': ", path));
		return false;
	}
	return true;
}

// --- Index ---------------------------------------------------------------------------------------

std::optional<YAML::Node> FolderMcd::LoadIndex(const std::string& folder)
{
	const std::string path = FolderMcdIndexPath(folder);
	const std::optional<std::string> text = ReadBookkeepingFile(path);
	// None stands for a missing, refused or unreadable file alike, and the parse failure below
	// returns the same.
	if (!text)
		return std::nullopt;

	Error error;
	std::optional<YAML::Node> index = ParseYAMLFromString(*text, path, &error, false);
	if (!index)
	{
		if (Console::GetMaxLevel() > Console::LogLevel::Warning)
			Console::WarningFmt("[MemoryCard] Failed to parse folder memory card file '{}': {}", path, error.GetDescription());
		return std::nullopt;
	}

	// Keys written with NUL padding are read without it.
	try
	{
		if (index->IsMap())
		{
			// The map is rebuilt only when some key holds a NUL. Trailing NULs are cut, so
			// "save\0\0" becomes "save"; if two keys end up equal, the later value replaces the
			// earlier one.
			bool padded = false;
			for (const auto& kv : *index)
				padded |= kv.first.IsScalar() && kv.first.Scalar().find('\0') != std::string::npos;
			if (padded)
			{
				YAML::Node trimmed(YAML::NodeType::Map);
				for (const auto& kv : *index)
				{
					std::string key = kv.first.Scalar();
					while (!key.empty() && key.back() == '\0')
						key.pop_back();
					trimmed[key] = kv.second;
				}
				return trimmed;
			}
		}
	}
	catch (const YAML::Exception&)
	{
		return std::nullopt;
	}
	return index;
}

bool FolderMcd::SaveIndex(const std::string& folder, const YAML::Node& index, Error* error)
{
	// The whole text is built before the file is touched, so an emitter error leaves the existing
	// index as it was.
	std::string text;
	try
	{
		YAML::Emitter out;
		out << index;
		if (!out.good())
		{
			Error::SetString(error, out.GetLastError());
			return false;
		}
		text = out.c_str();
		text += '\n';
	}
	catch (const YAML::Exception& e)
	{
		Error::SetString(error, e.what());
		return false;
	}

	return WriteBookkeepingFile(FolderMcdIndexPath(folder), text.data(), text.size(), error);
}

bool FolderMcd::IsIndexEmpty(const YAML::Node& index)
{
	// Callers test this before IndexHasNoEntries, which is true for a null node too. Null is left
	// alone, while a list, a scalar or an empty map counts as malformed and is rebuilt.
	return !index.IsDefined() || index.IsNull();
}

bool FolderMcd::IndexHasNoEntries(const YAML::Node& index)
{
	return !index.IsMap() || index.size() == 0;
}

bool FolderMcd::RecoverMalformedIndex(const std::string& folder, Error* error)
{
	Console::ErrorFmt("[Memcard] Folder memory card index file is malformed, backing up and attempting to re-create.  "
					  "This may not work for all games (ie. GTA), so backing up the current index file!. '{}'",
		folder);
	// The backup holds the bytes the index was read from: nothing is copied through a link.
	if (const std::optional<std::string> old = ReadBookkeepingFile(FolderMcdIndexPath(folder)))
	{
		// A backup that fails ends the recovery here, before the index is overwritten.
		if (!WriteBookkeepingFile(Path::Combine(folder, INDEX_BACKUP_FILE), old->data(), old->size(), error))
			return false;
	}

	try
	{
		const int64_t now = static_cast<int64_t>(std::time(nullptr));
		// Invented times climb by one second per value. With two files the folder is created at
		// now-1000, the files get now-999/now-998 and now-997/now-996, and the folder's modified
		// time is now-995, later than both files.
		int64_t counter = now - 999;
		YAML::Node index(YAML::NodeType::Map);
		index[FOLDER_MCD_ROOT_KEY]["timeCreated"] = now - 1000;
		uint64_t order = 1;
		for (const FindFileEntry& file : FolderMcdListFolder(folder, FILESYSTEM_FIND_FILES))
		{
			YAML::Node entry = index[std::string(Path::GetFileName(file.file_name))];
			entry["order"] = order++;
			entry["timeCreated"] = counter++;
			entry["timeModified"] = counter++;
		}
		index[FOLDER_MCD_ROOT_KEY]["timeModified"] = counter;
		return SaveIndex(folder, index, error);
	}
	catch (const YAML::Exception&)
	{
		// True says only that no host write was seen to fail. Callers load the index again and
		// check what they got.
		return true;
	}
}

bool FolderMcd::UpdateFolderIndex(const std::string& folder, const FolderMcdEntry& entry, Error* error)
{
	try
	{
		std::optional<YAML::Node> index = LoadIndex(folder);
		if (!index)
		{
			// Starts an index with just the folder's times. WriteIndex adds files only to an index
			// that already is a map, so file times are not stored in a folder until this has run.
			std::optional<YAML::Node> fresh = ParseYAMLFromString("{$ROOT: {timeCreated: 0, timeModified: 0}}", "", nullptr, false);
			if (!fresh)
				return true;
			FolderMcdSetTimes((*fresh)[FOLDER_MCD_ROOT_KEY], entry);
			return SaveIndex(folder, *fresh, error);
		}
		if (IsIndexEmpty(*index))
			return true;
		if (IndexHasNoEntries(*index))
		{
			if (!RecoverMalformedIndex(folder, error))
				return false;
			index = LoadIndex(folder);
			if (!index || !index->IsMap())
				return true;
		}

		const YAML::Node old_root = (*index)[FOLDER_MCD_OLD_ROOT_KEY];
		if (old_root)
		{
			// Cloned so that the value does not share its node with the key removed next. If both
			// keys exist, the moved value wins, matching the preference in ListHostEntries.
			const YAML::Node value = YAML::Clone(old_root);
			index->remove(FOLDER_MCD_OLD_ROOT_KEY);
			(*index)[FOLDER_MCD_ROOT_KEY] = value;
		}
		YAML::Node root = (*index)[FOLDER_MCD_ROOT_KEY];
		// A root value that is no map is left alone, and the file is not rewritten.
		if (root && root.IsMap())
		{
			FolderMcdSetTimes(root, entry);
			return SaveIndex(folder, *index, error);
		}
	}
	catch (const YAML::Exception&)
	{
	}
	return true;
}

bool FolderMcd::RemoveFromIndex(const std::string& folder, const std::string& name, Error* error)
{
	try
	{
		std::optional<YAML::Node> index = LoadIndex(folder);
		// WriteIndex stores files under their cleaned names, so name has to be the cleaned one.
		// When there is nothing to remove, the file is not rewritten.
		if (!index || !index->IsMap() || !(*index)[name])
			return true;
		index->remove(name);
		return SaveIndex(folder, *index, error);
	}
	catch (const YAML::Exception&)
	{
		return true;
	}
}

// --- Card order ----------------------------------------------------------------------------------

std::vector<FolderMcdHostEntry> FolderMcd::ListHostEntries(const std::string& folder, std::string_view card_folder)
{
	// Sort record: kind 0 puts folders ahead of files (kind 1), and key orders the entries within
	// a kind.
	struct Keyed
	{
		int kind;
		int64_t key;
		FolderMcdHostEntry entry;
	};
	std::vector<Keyed> keyed;

	const std::optional<YAML::Node> index = LoadIndex(folder);
	int64_t folder_number = 0;
	int64_t file_number = 0;
	for (const FindFileEntry& found : FolderMcdListFolder(folder, FILESYSTEM_FIND_FILES | FILESYSTEM_FIND_FOLDERS))
	{
		FolderMcdHostEntry entry;
		entry.name = std::string(Path::GetFileName(found.file_name));
		// Tested before the entry's own index is opened, so a folder outside the card is neither
		// read nor repaired. An empty card_folder turns the test off.
		if (!card_folder.empty() && !StaysInside(card_folder, Path::Combine(folder, entry.name)))
		{
			Console::WarningFmt("FolderMcd: Not following '{}': it is a link that leads out of the card.", Path::Combine(folder, entry.name));
			continue;
		}
		entry.created = static_cast<std::time_t>(found.creation_time);
		entry.modified = static_cast<std::time_t>(found.modification_time);
		entry.is_file = (found.attributes & FILESYSTEM_FILE_ATTRIBUTE_DIRECTORY) == 0;

		if (!entry.is_file)
		{
			const std::string sub = Path::Combine(folder, entry.name);
			std::optional<YAML::Node> sub_index = LoadIndex(sub);
			// The repair comes before the times are read, so the reload below can pick up the new
			// ones. If it fails, the folder is still listed with the host's times.
			if (sub_index && !IsIndexEmpty(*sub_index) && IndexHasNoEntries(*sub_index))
			{
				Error error;
				if (!RecoverMalformedIndex(sub, &error))
					Console::ErrorFmt("FolderMcd: {}", error.GetDescription());
				sub_index = LoadIndex(sub);
			}
			if (sub_index && sub_index->IsMap())
			{
				try
				{
					// Each time is replaced on its own, so one missing from the index leaves the
					// host's value in place.
					YAML::Node root = (*sub_index)[FOLDER_MCD_OLD_ROOT_KEY];
					if (!root)
						root = (*sub_index)[FOLDER_MCD_ROOT_KEY];
					if (root)
					{
						if (const std::optional<int64_t> t = FolderMcdReadNumber<int64_t>(root, "timeCreated"))
							entry.created = static_cast<std::time_t>(*t);
						if (const std::optional<int64_t> t = FolderMcdReadNumber<int64_t>(root, "timeModified"))
							entry.modified = static_cast<std::time_t>(*t);
					}
				}
				catch (const YAML::Exception&)
				{
				}
			}
			// Folders are numbered as found, which keeps the host's listing order and makes their
			// keys unique.
			keyed.push_back({0, ++folder_number, std::move(entry)});
			continue;
		}

		// Files without an order get negative keys, so they sort ahead of ordered ones and in
		// reverse of the listing. If A and B have none and C has order 1, their keys are -1, -2
		// and 1, and the result is B, A, C.
		int64_t key = -(++file_number);
		if (index && index->IsMap())
		{
			try
			{
				const YAML::Node file = (*index)[entry.name];
				if (file && file.IsMap())
				{
					// Clamped before the cast, since an order above the signed maximum would turn
					// negative and land among the files without one.
					if (const std::optional<uint64_t> order = FolderMcdReadNumber<uint64_t>(file, "order"))
						key = static_cast<int64_t>(std::min<uint64_t>(*order, std::numeric_limits<int64_t>::max()));
					if (const std::optional<int64_t> t = FolderMcdReadNumber<int64_t>(file, "timeCreated"))
						entry.created = static_cast<std::time_t>(*t);
					if (const std::optional<int64_t> t = FolderMcdReadNumber<int64_t>(file, "timeModified"))
						entry.modified = static_cast<std::time_t>(*t);
				}
			}
			catch (const YAML::Exception&)
			{
			}
		}
		keyed.push_back({1, key, std::move(entry)});
	}

	std::stable_sort(keyed.begin(), keyed.end(),
		[](const Keyed& a, const Keyed& b) { return (a.kind != b.kind) ? (a.kind < b.kind) : (a.key < b.key); });

	std::vector<FolderMcdHostEntry> result;
	result.reserve(keyed.size());
	for (size_t i = 0; i < keyed.size(); i++)
	{
		// Of files with the same order only the first is returned; the stable sort makes that the
		// one the host listed first. Folder keys and the negative keys are unique, so this affects
		// explicit orders alone.
		if (i > 0 && keyed[i].kind == keyed[i - 1].kind && keyed[i].key == keyed[i - 1].key)
			continue;
		result.push_back(std::move(keyed[i].entry));
	}
	return result;
}

// --- Meta files ----------------------------------------------------------------------------------

bool FolderMcd::ReadMetaFile(const std::string& path, FolderMcdEntry* entry)
{
	const std::optional<std::string> bytes = ReadBookkeepingFile(path);
	if (!bytes || bytes->size() < META_MIN_SIZE)
		return false;
	// A file shorter than an entry leaves the remaining bytes as the caller set them, so the entry
	// has to be filled beforehand. Bytes beyond an entry are ignored.
	std::memcpy(entry, bytes->data(), std::min(bytes->size(), sizeof(FolderMcdEntry)));
	return true;
}

bool FolderMcd::WriteDirectoryMeta(const std::string& folder, const FolderMcdEntry& entry, bool name_cleaned, Error* error)
{
	const std::string path = Path::Combine(folder, META_DIRECTORY_FILE);
	// An entry that is standard again loses its meta file, or the old mode and attributes would
	// remain on the host.
	if (entry.IsNonStandard(name_cleaned))
		return WriteBookkeepingFile(path, &entry, sizeof(entry), error);
	return DeleteBookkeepingFile(path, error);
}

// --- Open host files -----------------------------------------------------------------------------

FileAccesHelper::~FileAccesHelper()
{
	CloseAll();
}

std::FILE* FileAccesHelper::Open(const std::string& card_folder, const FolderMcdFileRefPtr& ref, bool write_metadata, Error* error)
{
	if (!ref || !ref->entry)
		return nullptr;

	// Streams are keyed by host path and not by ref, so another ref that leads to the same path
	// shares the open stream.
	const std::string host_path = FolderMcd::HostPath(card_folder, ref.get());
	auto it = m_files.find(host_path);
	if (it == m_files.end())
	{
		if (!FolderMcd::StaysInside(card_folder, host_path))
		{
			Error::SetStringFmt(error, "'{}' leads out of the card through a link", host_path);
			return nullptr;
		}
		// "r+b" does not create a file and "wb" empties one, so "wb" is used only when nothing
		// exists. That stream closes at the end of this block, before the file is opened again for
		// update.
		if (!FileSystem::FileExists(host_path))
		{
			const std::string_view folder = Path::GetDirectory(host_path);
			if (!FileSystem::DirectoryExists(folder))
				FileSystem::CreateDirectoryPath(folder, true);
			FileSystem::ManagedCFilePtr created = FileSystem::OpenOwnedFile(host_path, "wb", error);
			if (!created)
			{
				Error::AddPrefix(error, fmt::format("Could not create '{}': ", host_path));
				return nullptr;
			}
		}
		FileSystem::ManagedCFilePtr fp = FileSystem::OpenOwnedFile(host_path, "r+b", error);
		if (!fp)
		{
			Error::AddPrefix(error, fmt::format("Could not open '{}': ", host_path));
			return nullptr;
		}
		it = m_files.emplace(host_path, OpenFile{ref, std::move(fp)}).first;
		if (write_metadata)
			WriteMetadataOnce(card_folder, ref);
		return it->second.fp.get();
	}

	if (write_metadata)
	{
		// Saves writing the same metadata for each page of a file. For writes to A, A, B, A it
		// goes out on the first, third and fourth; an access without metadata in between also
		// causes it to be written again.
		if (m_last_metadata != ref.get())
			WriteMetadataOnce(card_folder, ref);
	}
	else
	{
		m_last_metadata = nullptr;
	}
	return it->second.fp.get();
}

void FileAccesHelper::WriteMetadataOnce(const std::string& card_folder, const FolderMcdFileRefPtr& ref)
{
	// A meta file that could not be written is tried again at the next flush (RetryMetadata).
	Error error;
	// Taken off the list first, so a ref that fails repeatedly is queued once.
	std::erase(m_pending_metadata, ref);
	if (WriteMetadata(card_folder, *ref, &error))
	{
		m_last_metadata = ref.get();
	}
	else
	{
		m_last_metadata = nullptr;
		m_pending_metadata.push_back(ref);
		m_write_failures.push_back(error.GetDescription());
	}
}

void FileAccesHelper::RetryMetadata(const std::string& card_folder)
{
	// Moved out before the loop, because WriteMetadataOnce erases from and appends to
	// m_pending_metadata and would invalidate the iteration.
	std::vector<FolderMcdFileRefPtr> pending = std::exchange(m_pending_metadata, {});
	for (const FolderMcdFileRefPtr& ref : pending)
	{
		// A file the console deleted since needs none.
		if (ref->entry && ref->entry->Exists())
			WriteMetadataOnce(card_folder, ref);
	}
}

void FileAccesHelper::CloseMatching(std::string_view host_path)
{
	for (auto it = m_files.begin(); it != m_files.end();)
	{
		const std::string& path = it->first;
		// Matches the path itself and what lies below it: "/c/SAVE" closes "/c/SAVE/data" but
		// leaves "/c/SAVE2/data" open.
		const bool under = path.starts_with(host_path) &&
						   (path.size() == host_path.size() || path[host_path.size()] == '/');
		if (under)
		{
			// This is a bare pointer, so it is cleared when the stream lets go of its ref; a later
			// ref could be given the same address.
			if (m_last_metadata == it->second.ref.get())
				m_last_metadata = nullptr;
			it = m_files.erase(it);
		}
		else
		{
			++it;
		}
	}
}

void FileAccesHelper::CloseAll()
{
	m_files.clear();
	// Metadata still waiting is given up here, so RetryMetadata has to run before this if it is to
	// be tried again.
	m_pending_metadata.clear();
	m_last_metadata = nullptr;
}

void FileAccesHelper::FlushAll()
{
	for (auto& [path, file] : m_files)
	{
		// A failure does not stop the loop, so the other files are still flushed. Clearing the
		// error flag keeps this failure from being seen again on a later use of the stream.
		if (std::fflush(file.fp.get()) != 0)
		{
			m_write_failures.push_back(fmt::format("Could not write '{}': {}", path, Error::FromErrno(errno).GetDescription()));
			std::clearerr(file.fp.get());
		}
	}
}

bool FileAccesHelper::WriteIndex(const std::string& card_folder, const FolderMcdEntry& entry, const FolderMcdFileRef* parent, Error* error)
{
	std::string folder;
	if (!parent)
	{
		Console::WarningFmt("(FileAccesHelper::WriteIndex()) '{}' has null parent", Path::Combine(card_folder, entry.Name()));
		folder = card_folder;
	}
	else
	{
		folder = FolderMcd::HostPath(card_folder, parent);
	}
	// A folder outside the card is left untouched and reported as success, as is a folder without
	// a usable index below.
	if (!FolderMcd::StaysInside(card_folder, folder))
		return true;

	try
	{
		std::optional<YAML::Node> index = FolderMcd::LoadIndex(folder);
		if (!index || FolderMcd::IsIndexEmpty(*index) || !index->IsMap())
			return true;

		const std::string key = FolderMcd::CleanedName(entry);
		YAML::Node file = (*index)[key];
		if (!file || !file.IsMap())
		{
			// A new file goes behind all others: with orders 1, 2 and 5 it gets 6. Entries without
			// an order, such as the folder's own, do not count. A file already listed keeps its
			// order and gets only new times.
			uint64_t largest = 0;
			for (const auto& kv : *index)
			{
				if (const std::optional<uint64_t> order = FolderMcdReadNumber<uint64_t>(kv.second, "order"))
					largest = std::max(largest, *order);
			}
			YAML::Node added(YAML::NodeType::Map);
			added["order"] = largest + 1;
			(*index)[key] = added;
			file = (*index)[key];
		}
		FolderMcdSetTimes(file, entry);
		return FolderMcd::SaveIndex(folder, *index, error);
	}
	catch (const YAML::Exception&)
	{
		return true;
	}
}

bool FileAccesHelper::WriteMetadata(const std::string& card_folder, const FolderMcdFileRef& ref, Error* error)
{
	if (!ref.entry)
		return true;
	bool cleaned = false;
	const std::string host_path = FolderMcd::HostPath(card_folder, &ref, &cleaned);
	const std::string meta_path = Path::InsertDirectory(host_path, FolderMcd::META_FOLDER);
	const std::string meta_folder(Path::GetDirectory(meta_path));
	// Checks the folder that holds the file, not the meta folder, because a link in place of the
	// latter is dealt with by the bookkeeping helpers.
	if (!FolderMcd::StaysInside(card_folder, Path::GetDirectory(meta_folder)))
		return true;
	if (ref.entry->IsNonStandard(cleaned))
		return FolderMcd::WriteBookkeepingFile(meta_path, ref.entry, sizeof(FolderMcdEntry), error);
	// For a standard entry there is only an old meta file to remove, and it is looked for only in
	// a real folder, so nothing is deleted through a link.
	if (FolderMcd::KindAt(meta_folder) != FolderMcd::HostKind::Folder || FolderMcd::KindAt(meta_path) == FolderMcd::HostKind::Missing)
		return true;
	if (!FolderMcd::DeleteBookkeepingFile(meta_path, error))
		return false;
	// The folder goes with its last meta file; while another file's entry is still in it, it
	// stays.
	if (FileSystem::IsDirectoryEmpty(meta_folder))
		FileSystem::DeleteDirectory(meta_folder);
	return true;
}

std::vector<std::string> FileAccesHelper::TakeWriteFailures()
{
	// Hands the list over and leaves it empty, so a failure is passed on once.
	return std::exchange(m_write_failures, {});
}
