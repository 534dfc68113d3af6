#include "core/SIO/FolderMemoryCardFiles.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/Path.h"
#include "common/YAML.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <sstream>
#include <utility>

namespace
{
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
			return value.as<T>();
		}
		catch (const YAML::Exception&)
		{
			return std::nullopt;
		}
	}

	void FolderMcdSetTimes(YAML::Node map, const FolderMcdEntry& entry)
	{
		map["timeCreated"] = static_cast<int64_t>(entry.created.ToTime());
		map["timeModified"] = static_cast<int64_t>(entry.modified.ToTime());
	}

	std::vector<FindFileEntry> FolderMcdListFolder(const std::string& folder, uint32_t kinds)
	{
		std::vector<FindFileEntry> entries;
		FileSystem::FindFiles(folder, "*", kinds | FILESYSTEM_FIND_HIDDEN_FILES | FILESYSTEM_FIND_RELATIVE_PATHS, &entries);
		std::erase_if(entries, [](const FindFileEntry& e) { return FolderMcd::IsBookkeepingName(Path::GetFileName(e.file_name)); });
		return entries;
	}

	bool FolderMcdWriteWholeFile(const std::string& path, const void* data, size_t size)
	{
		FileSystem::ManagedCFilePtr fp = FileSystem::OpenOwnedFile(path, "wb");
		return fp && std::fwrite(data, size, 1, fp.get()) == 1 && std::fflush(fp.get()) == 0;
	}
} // namespace

// --- Times and entries ---------------------------------------------------------------------------

FolderMcdTime FolderMcdTime::FromTime(std::time_t time)
{
	std::tm tm = {};
	FolderMcdTime t;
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
	return std::string_view(name, strnlen(name, FolderMcd::NAME_LENGTH));
}

bool FolderMcdEntry::IsNonStandard(bool name_cleaned) const
{
	const uint32_t standard = IsDirectory() ? FolderMcd::MODE_STANDARD_DIRECTORY : FolderMcd::MODE_STANDARD_FILE;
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

	for (size_t i = length; i > 0 && (name[i - 1] == '.' || name[i - 1] == ' '); i--)
	{
		name[i - 1] = '_';
		changed = true;
	}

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
	bool unresolved = false;
	const std::string real = Path::RealPath(path, &unresolved);
	if (unresolved)
		return false;
	const std::string root = Path::RealPath(card_folder);
	return real == root || (real.size() > root.size() && real.starts_with(root) && (root == "/" || real[root.size()] == '/'));
}

// --- Index ---------------------------------------------------------------------------------------

std::optional<YAML::Node> FolderMcd::LoadIndex(const std::string& folder)
{
	const std::string path = FolderMcdIndexPath(folder);
	const std::optional<std::string> text = FileSystem::ReadFileToString(path);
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

bool FolderMcd::SaveIndex(const std::string& folder, const YAML::Node& index)
{
	std::string text;
	try
	{
		YAML::Emitter out;
		out << index;
		if (!out.good())
			return false;
		text = out.c_str();
		text += '\n';
	}
	catch (const YAML::Exception&)
	{
		return false;
	}

	FileSystem::ManagedCFilePtr fp = FileSystem::OpenOwnedFile(FolderMcdIndexPath(folder), "w");
	return fp && std::fwrite(text.data(), text.size(), 1, fp.get()) == 1 && std::fflush(fp.get()) == 0;
}

bool FolderMcd::IsIndexEmpty(const YAML::Node& index)
{
	return !index.IsDefined() || index.IsNull();
}

bool FolderMcd::IndexHasNoEntries(const YAML::Node& index)
{
	return !index.IsMap() || index.size() == 0;
}

void FolderMcd::RecoverMalformedIndex(const std::string& folder)
{
	Console::ErrorFmt("[Memcard] Folder memory card index file is malformed, backing up and attempting to re-create.  "
					  "This may not work for all games (ie. GTA), so backing up the current index file!. '{}'",
		folder);
	FileSystem::CopyFilePath(FolderMcdIndexPath(folder), Path::Combine(folder, INDEX_BACKUP_FILE), true);

	try
	{
		const int64_t now = static_cast<int64_t>(std::time(nullptr));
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
		SaveIndex(folder, index);
	}
	catch (const YAML::Exception&)
	{
	}
}

void FolderMcd::UpdateFolderIndex(const std::string& folder, const FolderMcdEntry& entry)
{
	try
	{
		std::optional<YAML::Node> index = LoadIndex(folder);
		if (!index)
		{
			std::optional<YAML::Node> fresh = ParseYAMLFromString("{$ROOT: {timeCreated: 0, timeModified: 0}}", "", nullptr, false);
			if (!fresh)
				return;
			FolderMcdSetTimes((*fresh)[FOLDER_MCD_ROOT_KEY], entry);
			SaveIndex(folder, *fresh);
			return;
		}
		if (IsIndexEmpty(*index))
			return;
		if (IndexHasNoEntries(*index))
		{
			RecoverMalformedIndex(folder);
			index = LoadIndex(folder);
			if (!index || !index->IsMap())
				return;
		}

		const YAML::Node old_root = (*index)[FOLDER_MCD_OLD_ROOT_KEY];
		if (old_root)
		{
			const YAML::Node value = YAML::Clone(old_root);
			index->remove(FOLDER_MCD_OLD_ROOT_KEY);
			(*index)[FOLDER_MCD_ROOT_KEY] = value;
		}
		YAML::Node root = (*index)[FOLDER_MCD_ROOT_KEY];
		if (root && root.IsMap())
		{
			FolderMcdSetTimes(root, entry);
			SaveIndex(folder, *index);
		}
	}
	catch (const YAML::Exception&)
	{
	}
}

void FolderMcd::RemoveFromIndex(const std::string& folder, const std::string& name)
{
	try
	{
		std::optional<YAML::Node> index = LoadIndex(folder);
		if (!index || !index->IsMap() || !(*index)[name])
			return;
		index->remove(name);
		SaveIndex(folder, *index);
	}
	catch (const YAML::Exception&)
	{
	}
}

// --- Card order ----------------------------------------------------------------------------------

std::vector<FolderMcdHostEntry> FolderMcd::ListHostEntries(const std::string& folder, std::string_view card_folder)
{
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
			if (sub_index && !IsIndexEmpty(*sub_index) && IndexHasNoEntries(*sub_index))
			{
				RecoverMalformedIndex(sub);
				sub_index = LoadIndex(sub);
			}
			if (sub_index && sub_index->IsMap())
			{
				try
				{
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
			keyed.push_back({0, ++folder_number, std::move(entry)});
			continue;
		}

		int64_t key = -(++file_number);
		if (index && index->IsMap())
		{
			try
			{
				const YAML::Node file = (*index)[entry.name];
				if (file && file.IsMap())
				{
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
		if (i > 0 && keyed[i].kind == keyed[i - 1].kind && keyed[i].key == keyed[i - 1].key)
			continue;
		result.push_back(std::move(keyed[i].entry));
	}
	return result;
}

// --- Meta files ----------------------------------------------------------------------------------

bool FolderMcd::ReadMetaFile(const std::string& path, FolderMcdEntry* entry)
{
	FileSystem::ManagedCFilePtr fp = FileSystem::OpenOwnedFile(path, "rb");
	if (!fp)
		return false;
	uint8_t bytes[sizeof(FolderMcdEntry)];
	const size_t got = std::fread(bytes, 1, sizeof(bytes), fp.get());
	if (got < META_MIN_SIZE)
		return false;
	std::memcpy(entry, bytes, got);
	return true;
}

void FolderMcd::WriteDirectoryMeta(const std::string& folder, const FolderMcdEntry& entry, bool name_cleaned)
{
	const std::string path = Path::Combine(folder, META_DIRECTORY_FILE);
	if (entry.IsNonStandard(name_cleaned))
		FolderMcdWriteWholeFile(path, &entry, sizeof(entry));
	else if (FileSystem::FileExists(path))
		FileSystem::DeleteFile(path);
}

// --- Open host files -----------------------------------------------------------------------------

FileAccesHelper::~FileAccesHelper()
{
	CloseAll();
}

std::FILE* FileAccesHelper::Open(const std::string& card_folder, const FolderMcdFileRefPtr& ref, bool write_metadata)
{
	if (!ref || !ref->entry)
		return nullptr;

	const std::string host_path = FolderMcd::HostPath(card_folder, ref.get());
	auto it = m_files.find(host_path);
	if (it == m_files.end())
	{
		if (!FolderMcd::StaysInside(card_folder, host_path))
			return nullptr;
		if (!FileSystem::FileExists(host_path))
		{
			const std::string_view folder = Path::GetDirectory(host_path);
			if (!FileSystem::DirectoryExists(folder))
				FileSystem::CreateDirectoryPath(folder, true);
			FileSystem::ManagedCFilePtr created = FileSystem::OpenOwnedFile(host_path, "wb");
			if (!created)
				return nullptr;
		}
		FileSystem::ManagedCFilePtr fp = FileSystem::OpenOwnedFile(host_path, "r+b");
		if (!fp)
			return nullptr;
		it = m_files.emplace(host_path, OpenFile{ref, std::move(fp)}).first;
		if (write_metadata)
		{
			WriteMetadata(card_folder, *ref);
			m_last_metadata = ref.get();
		}
		return it->second.fp.get();
	}

	if (write_metadata)
	{
		if (m_last_metadata != ref.get())
		{
			WriteMetadata(card_folder, *ref);
			m_last_metadata = ref.get();
		}
	}
	else
	{
		m_last_metadata = nullptr;
	}
	return it->second.fp.get();
}

void FileAccesHelper::CloseMatching(std::string_view host_path)
{
	for (auto it = m_files.begin(); it != m_files.end();)
	{
		const std::string& path = it->first;
		const bool under = path.starts_with(host_path) &&
						   (path.size() == host_path.size() || path[host_path.size()] == '/');
		if (under)
		{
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
	m_last_metadata = nullptr;
}

void FileAccesHelper::FlushAll()
{
	for (auto& [path, file] : m_files)
		std::fflush(file.fp.get());
}

void FileAccesHelper::WriteIndex(const std::string& card_folder, const FolderMcdEntry& entry, const FolderMcdFileRef* parent)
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
	if (!FolderMcd::StaysInside(card_folder, folder))
		return;

	try
	{
		std::optional<YAML::Node> index = FolderMcd::LoadIndex(folder);
		if (!index || FolderMcd::IsIndexEmpty(*index) || !index->IsMap())
			return;

		const std::string key = FolderMcd::CleanedName(entry);
		YAML::Node file = (*index)[key];
		if (!file || !file.IsMap())
		{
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
		FolderMcd::SaveIndex(folder, *index);
	}
	catch (const YAML::Exception&)
	{
	}
}

void FileAccesHelper::WriteMetadata(const std::string& card_folder, const FolderMcdFileRef& ref)
{
	if (!ref.entry)
		return;
	bool cleaned = false;
	const std::string host_path = FolderMcd::HostPath(card_folder, &ref, &cleaned);
	const std::string meta_path = Path::InsertDirectory(host_path, FolderMcd::META_FOLDER);
	const std::string_view meta_folder = Path::GetDirectory(meta_path);
	if (!FolderMcd::StaysInside(card_folder, meta_path))
		return;
	if (ref.entry->IsNonStandard(cleaned))
	{
		if (!FileSystem::DirectoryExists(meta_folder))
			FileSystem::CreateDirectoryPath(meta_folder, false);
		FolderMcdWriteWholeFile(meta_path, ref.entry, sizeof(FolderMcdEntry));
	}
	else if (FileSystem::FileExists(meta_path))
	{
		FileSystem::DeleteFile(meta_path);
		if (FileSystem::IsDirectoryEmpty(meta_folder))
			FileSystem::DeleteDirectory(meta_folder);
	}
}
