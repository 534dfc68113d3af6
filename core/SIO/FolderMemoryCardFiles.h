// FolderMemoryCardFiles: the host side of a folder memory card. The card's directory entries in
// the console's layout, references from a card file to its directory entry and its parents, the
// cleaning of card names into host names, the "_korvu_" bookkeeping files kept beside the saves
// (superblock, per-folder YAML index, meta files with the entries the host cannot hold, deleted
// entries), the order in which a host folder's entries appear on the card, and the cache of open
// host files (FileAccesHelper).
//
// Every host path built from card names is the card folder followed by cleaned names: a cleaned
// name never holds a separator, is never empty and never "." or "..", so it stays inside the card
// folder; and it never starts with the bookkeeping prefix, so no save takes the place of a
// bookkeeping file. Symbolic links in the card folder are followed only where they lead to a place
// inside it: nothing is read or written through a link that leads out. The bookkeeping files are
// never reached through a link at all: a link, a folder or anything else that is no regular file
// where one belongs is not read, and is set aside (renamed "<name>.set-aside") before the file is
// written. Bookkeeping files are replaced whole (a temporary file renamed into place), so a write
// that fails leaves the old file as it was; failures come back to the caller with their reason.
// All of this runs on the CPU thread.
#pragma once

#include "common/FileSystem.h"

#include <yaml-cpp/yaml.h>

class Error;

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace FolderMcd
{
	inline constexpr const char* BOOKKEEPING_PREFIX = "_korvu_";
	inline constexpr const char* SUPERBLOCK_FILE = "_korvu_superblock";
	inline constexpr const char* INDEX_FILE = "_korvu_index";
	inline constexpr const char* INDEX_BACKUP_FILE = "_korvu_index.invalid.bak";
	inline constexpr const char* META_FOLDER = "_korvu_meta";
	inline constexpr const char* META_DIRECTORY_FILE = "_korvu_meta_directory";
	inline constexpr const char* DELETED_PREFIX = "_korvu_deleted_";

	inline constexpr uint32_t MODE_EXISTS = 0x8000;
	inline constexpr uint32_t MODE_DIRECTORY = 0x20;
	inline constexpr uint32_t MODE_FILE = 0x10;
	inline constexpr uint32_t MODE_STANDARD_DIRECTORY = 0x8427;
	inline constexpr uint32_t MODE_STANDARD_FILE = 0x8497;
	inline constexpr uint32_t MODE_ROOT_PARENT = 0xA426;
	inline constexpr uint32_t NO_CLUSTER = 0xFFFFFFFF;
	inline constexpr uint32_t NAME_LENGTH = 32;
	// A meta file shorter than this leaves the entry as the host file gives it.
	inline constexpr size_t META_MIN_SIZE = 96;
} // namespace FolderMcd

// A card time: seconds, minutes, hours, day, month 1-12, full year; in UTC.
struct FolderMcdTime
{
	uint8_t unused = 0;
	uint8_t second = 0;
	uint8_t minute = 0;
	uint8_t hour = 0;
	uint8_t day = 0;
	uint8_t month = 0;
	uint16_t year = 0;

	static FolderMcdTime FromTime(std::time_t time);
	std::time_t ToTime() const;
	bool operator==(const FolderMcdTime&) const = default;
};
static_assert(sizeof(FolderMcdTime) == 8);

// One 512-byte directory entry as the card holds it.
struct FolderMcdEntry
{
	uint32_t mode;
	uint32_t length; // bytes of a file, entries of a directory
	FolderMcdTime created;
	uint32_t cluster; // first cluster, relative to the first allocatable one
	uint32_t entry; // a directory's position in its parent (in its "." entry)
	FolderMcdTime modified;
	uint32_t attr;
	uint8_t unused1[28];
	char name[FolderMcd::NAME_LENGTH];
	uint8_t unused2[416];

	bool Exists() const { return (mode & FolderMcd::MODE_EXISTS) != 0 && mode != 0xFFFFFFFF; }
	bool IsFile() const { return (mode & FolderMcd::MODE_FILE) != 0; }
	bool IsDirectory() const { return (mode & FolderMcd::MODE_DIRECTORY) != 0; }
	// "." or "..": the two entries every directory starts with.
	bool IsDotEntry() const;
	// The name up to its first NUL (all 32 bytes when there is none).
	std::string_view Name() const;
	// Whether the host cannot hold this entry as it stands: a non-standard mode, attributes, or a
	// name that had to be cleaned (the caller says so for the names above a file).
	bool IsNonStandard(bool name_cleaned) const;
};
static_assert(sizeof(FolderMcdEntry) == 512);

// A card file or directory: its directory entry (which lives in the card's directory-entry store
// for as long as the card is open) and the reference of the directory holding it (none at the
// card's root).
struct FolderMcdFileRef
{
	std::shared_ptr<const FolderMcdFileRef> parent;
	FolderMcdEntry* entry = nullptr;
};
using FolderMcdFileRefPtr = std::shared_ptr<const FolderMcdFileRef>;

// A host folder entry in the order the card shows it.
struct FolderMcdHostEntry
{
	std::string name;
	std::time_t created = 0;
	std::time_t modified = 0;
	bool is_file = false;
};

namespace FolderMcd
{
	// Replaces what the host cannot hold in a file name, in place: '\', '%', ':', '|', '"', '<',
	// '>' and '/' become '_', as does every trailing '.' or ' '; an empty name becomes "_". A name
	// that then starts with the bookkeeping prefix "_korvu_" has that prefix's last '_' made '-'
	// ("_korvu_superblock" is kept as "_korvu-superblock"): host entries with the prefix are the
	// card's own and never saves. True when anything changed (the card name is then kept in a meta
	// file).
	bool CleanHostName(char (&name)[NAME_LENGTH]);
	// The cleaned host name of a card name.
	std::string CleanedName(const FolderMcdEntry& entry, bool* changed = nullptr);

	// The card folder followed by the cleaned names of the reference's chain, root first (the
	// reference's own entry last); whether any of those names had to be cleaned.
	std::string HostPath(std::string_view card_folder, const FolderMcdFileRef* ref, bool* any_cleaned = nullptr);

	bool IsBookkeepingName(std::string_view name);
	// Whether path, with the symbolic links in it resolved, lies in the card folder (itself resolved).
	// A link that cannot be resolved (a missing target, a loop of links) counts as leading out.
	bool StaysInside(std::string_view card_folder, std::string_view path);

	// The entries of a host folder in card order: folders first, then files by their index order
	// (files the index does not know first, the last listed first). Bookkeeping files are left out,
	// and with a card folder given, entries that lead out of it through a symbolic link (before
	// anything of theirs is read).
	std::vector<FolderMcdHostEntry> ListHostEntries(const std::string& folder, std::string_view card_folder = {});

	// What stands at a host path, a link there not followed (a link counts as Other).
	enum class HostKind
	{
		Missing,
		File,
		Folder,
		Other,
	};
	HostKind KindAt(const std::string& path);
	// Renames what stands at path to a free "<path>.set-aside" name, with a message.
	bool SetAside(const std::string& path, Error* error);
	// A bookkeeping file's bytes; none when it is missing or cannot be read, and (with a message)
	// when it or the bookkeeping folder holding it ("_korvu_meta") is a link or no regular file.
	std::optional<std::string> ReadBookkeepingFile(const std::string& path);
	// Makes the name of a bookkeeping file ready for writing: what is no regular file there, and what
	// is no plain folder where its bookkeeping folder belongs, is set aside (the folder created).
	bool PrepareBookkeepingName(const std::string& path, Error* error);
	// Replaces a bookkeeping file whole (temporary file and rename), never through a link.
	bool WriteBookkeepingFile(const std::string& path, const void* data, size_t size, Error* error);
	// Deletes a bookkeeping file; a link or anything else at its name is set aside instead.
	bool DeleteBookkeepingFile(const std::string& path, Error* error);

	// The folder's index; none when it cannot be read or parsed (a parse error is logged).
	std::optional<YAML::Node> LoadIndex(const std::string& folder);
	bool SaveIndex(const std::string& folder, const YAML::Node& index, Error* error);
	// An index that parsed to nothing at all (an empty file).
	bool IsIndexEmpty(const YAML::Node& index);
	// An index whose top level is no mapping with entries.
	bool IndexHasNoEntries(const YAML::Node& index);
	// Backs the folder's index up and writes a new one listing the folder's files. The writes below
	// return false with the reason in error when a file could not be written.
	bool RecoverMalformedIndex(const std::string& folder, Error* error);
	// A card directory's host folder gets the directory's times in its index.
	bool UpdateFolderIndex(const std::string& folder, const FolderMcdEntry& entry, Error* error);
	// Takes a name out of the folder's index.
	bool RemoveFromIndex(const std::string& folder, const std::string& name, Error* error);

	// A meta file's entry over the start of entry; false when there is no usable meta file.
	bool ReadMetaFile(const std::string& path, FolderMcdEntry* entry);
	// Writes the directory's meta file when its entry is non-standard, else deletes it.
	bool WriteDirectoryMeta(const std::string& folder, const FolderMcdEntry& entry, bool name_cleaned, Error* error);
} // namespace FolderMcd

// The open host files of one folder card, by host path, and the bookkeeping writes that go with
// taking a file for writing.
class FileAccesHelper
{
public:
	FileAccesHelper() = default;
	~FileAccesHelper();
	FileAccesHelper(const FileAccesHelper&) = delete;
	FileAccesHelper& operator=(const FileAccesHelper&) = delete;

	// The open stream of the file; a missing file is created empty (its folders first). With
	// write_metadata the file's meta file is brought up to date (a failure is kept for
	// TakeWriteFailures). Null when it cannot be opened, with the reason in error.
	std::FILE* Open(const std::string& card_folder, const FolderMcdFileRefPtr& ref, bool write_metadata, Error* error = nullptr);
	// Closes every stream at or under the host path.
	void CloseMatching(std::string_view host_path);
	void CloseAll();
	// Flushes every open stream; a failure is kept for TakeWriteFailures.
	void FlushAll();
	// The writes that failed since the last call, each with its path and reason.
	std::vector<std::string> TakeWriteFailures();
	// Writes again the meta files whose write failed.
	void RetryMetadata(const std::string& card_folder);
	void ForgetLastMetadata() { m_last_metadata = nullptr; }

	// Records a file in its folder's index (order and times).
	static bool WriteIndex(const std::string& card_folder, const FolderMcdEntry& entry, const FolderMcdFileRef* parent, Error* error);
	// Writes the file's meta file when its entry is non-standard; deletes it (and an emptied meta
	// folder) otherwise.
	static bool WriteMetadata(const std::string& card_folder, const FolderMcdFileRef& ref, Error* error);

private:
	struct OpenFile
	{
		FolderMcdFileRefPtr ref;
		FileSystem::ManagedCFilePtr fp;
	};

	void WriteMetadataOnce(const std::string& card_folder, const FolderMcdFileRefPtr& ref);

	std::map<std::string, OpenFile> m_files;
	const FolderMcdFileRef* m_last_metadata = nullptr;
	std::vector<std::string> m_write_failures;
	std::vector<FolderMcdFileRefPtr> m_pending_metadata;
};
