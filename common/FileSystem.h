// FileSystem: file operations on UTF-8 paths. Paths may use "/" or "\" as separators; "\" is turned
// into "/" when a path is handed to the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

class Error;
class ProgressCallback;

enum FileAttribute : uint32_t
{
	FILESYSTEM_FILE_ATTRIBUTE_DIRECTORY = 1,
	FILESYSTEM_FILE_ATTRIBUTE_READ_ONLY = 2,
	FILESYSTEM_FILE_ATTRIBUTE_COMPRESSED = 4,
};

enum FindFilesFlag : uint32_t
{
	FILESYSTEM_FIND_RECURSIVE = 1,
	FILESYSTEM_FIND_RELATIVE_PATHS = 2,
	FILESYSTEM_FIND_HIDDEN_FILES = 4,
	FILESYSTEM_FIND_FOLDERS = 8,
	FILESYSTEM_FIND_FILES = 16,
	FILESYSTEM_FIND_KEEP_ARRAY = 32,
	FILESYSTEM_FIND_SORT_BY_NAME = 64,
};

// Times are seconds since 1970-01-01 UTC.
struct FileStatData
{
	int64_t creation_time = 0;
	int64_t modification_time = 0;
	int64_t size = 0;
	uint32_t attributes = 0;
};

struct FindFileEntry
{
	int64_t creation_time = 0;
	int64_t modification_time = 0;
	std::string file_name;
	int64_t size = 0;
	uint32_t attributes = 0;
};

namespace FileSystem
{
	struct FileDeleter
	{
		void operator()(std::FILE* fp) const
		{
			if (fp)
				std::fclose(fp);
		}
	};

	// Owning stream: closes the file when destroyed.
	using ManagedCFilePtr = std::unique_ptr<std::FILE, FileDeleter>;

	// Which access other openers are denied. Advisory: enforced against other shared opens (flock).
	enum class FileShareMode : uint32_t
	{
		DenyReadWrite = 0,
		DenyWrite = 1,
		DenyRead = 2,
		DenyNone = 3,
	};

	// A read-only view of a whole file; unmapped when destroyed. data is null on failure or for an empty file.
	class MappedFile
	{
	public:
		MappedFile() = default;
		MappedFile(const void* data, size_t size);
		MappedFile(MappedFile&& other) noexcept;
		MappedFile& operator=(MappedFile&& other) noexcept;
		MappedFile(const MappedFile&) = delete;
		MappedFile& operator=(const MappedFile&) = delete;
		~MappedFile();

		const uint8_t* data = nullptr;
		size_t size = 0;

	private:
		void Release();
	};

	std::string GetWorkingDirectory();
	std::string GetProgramPath();
	std::vector<std::string> GetRootDirectories();

	std::FILE* OpenFile(std::string_view path, const char* mode, Error* error = nullptr);
	ManagedCFilePtr OpenOwnedFile(std::string_view path, const char* mode, Error* error = nullptr);
	std::FILE* OpenSharedFile(std::string_view path, const char* mode, FileShareMode share_mode, Error* error = nullptr);
	ManagedCFilePtr OpenOwnedSharedFile(std::string_view path, const char* mode, FileShareMode share_mode, Error* error = nullptr);
	// A new file to be put at `path` once it is written whole (as WriteBinaryFile puts its files):
	// until CommitPendingFile it has no name where the file system allows, so that a process that
	// ends first (a second Ctrl-C) leaves nothing behind, else a temporary name next to `path`
	// (*pending_name). Null, with the reason in `error`, when it cannot be created.
	ManagedCFilePtr CreatePendingFile(std::string_view path, std::string* pending_name, Error* error = nullptr);
	// Puts the written file at `path`, replacing a file there, and closes it. False, with the
	// system's reason in `error` and nothing left behind, when a write, the placing or the close failed.
	bool CommitPendingFile(ManagedCFilePtr fp, std::string_view path, const std::string& pending_name, Error* error = nullptr);
	// Closes a pending file that is not to be placed; nothing is left behind.
	void DiscardPendingFile(ManagedCFilePtr fp, const std::string& pending_name);
	int OpenFileDescriptor(std::string_view path, int flags, int mode);
	// Opens a regular file for reading ("rb"). What is not one (a FIFO, a device, a folder) is
	// refused with "Not a regular file." before anything is read, and without waiting for a writer.
	ManagedCFilePtr OpenRegularFile(std::string_view path, Error* error = nullptr);

	// Creates or truncates a file to write ("wb"), without waiting for a reader: a FIFO that no process
	// reads is refused ("It is a FIFO that no process reads.") instead of blocking the open; what
	// opens at once (a regular file, a FIFO or pipe with a reader, a device) is written as usual.
	ManagedCFilePtr CreateFileWithoutWaiting(std::string_view path, Error* error = nullptr);

	int FSeek64(std::FILE* fp, int64_t offset, int whence);
	int64_t FTell64(std::FILE* fp);
	int64_t FileSize(std::FILE* fp);
	int64_t GetPathFileSize(std::string_view path);

	bool StatPath(std::string_view path, FileStatData* sd);
	bool StatOpenFile(std::FILE* fp, FileStatData* sd);
	bool StatPathRaw(std::string_view path, struct stat* st);

	bool FileExists(std::string_view path);
	bool DirectoryExists(std::string_view path);
	bool IsDirectoryEmpty(std::string_view path);
	bool IsSymbolicLink(std::string_view path);

	std::optional<std::vector<uint8_t>> ReadBinaryFile(std::string_view path);
	std::optional<std::vector<uint8_t>> ReadBinaryFileStream(std::FILE* fp);
	std::optional<std::string> ReadFileToString(std::string_view path);
	std::optional<std::string> ReadFileToStringStream(std::FILE* fp);

	// Replaces the file as a whole: the data goes to a temporary file that is renamed into place, so a
	// failed write leaves the old file as it was. False with the reason in error.
	bool WriteBinaryFile(std::string_view path, const void* data, size_t data_length, Error* error = nullptr);

	static constexpr size_t DEFAULT_READ_CHUNK_SIZE = 16 * 1024 * 1024;
	size_t ReadFileWithProgress(std::FILE* fp, void* dst, size_t size, ProgressCallback* progress,
		Error* error = nullptr, size_t chunk_size = DEFAULT_READ_CHUNK_SIZE);
	size_t ReadFileWithProgressRange(std::FILE* fp, void* dst, size_t size, ProgressCallback* progress,
		uint32_t progress_first, uint32_t progress_last, Error* error = nullptr,
		size_t chunk_size = DEFAULT_READ_CHUNK_SIZE);

	MappedFile MapFileReadOnly(std::string_view path);

	bool CreateDirectoryPath(std::string_view path, bool recursive, Error* error = nullptr);
	bool EnsureDirectoryExists(std::string_view path, bool recursive, Error* error = nullptr);
	bool DeleteFile(std::string_view path, Error* error = nullptr);

	// Whether new files can be made in the folder: writes and deletes a small probe file. False
	// with the reason in error when it cannot.
	bool CanCreateFilesIn(std::string_view dir, Error* error = nullptr);
	bool DeleteSymbolicLink(std::string_view path, Error* error = nullptr);
	bool DeleteDirectory(std::string_view path);
	bool RecursiveDeleteDirectory(std::string_view path);
	// Moves old_path to new_path, replacing an existing file atomically.
	bool RenamePath(std::string_view old_path, std::string_view new_path, Error* error = nullptr);
	bool CopyFilePath(std::string_view source, std::string_view destination, bool replace);

	// Lists path (matching pattern with "*" and "?"); true when at least one entry was found.
	bool FindFiles(std::string_view path, std::string_view pattern, uint32_t flags, std::vector<FindFileEntry>* results,
		ProgressCallback* cancel = nullptr);

	bool SetPathCompression(std::string_view path, bool enable);
} // namespace FileSystem
