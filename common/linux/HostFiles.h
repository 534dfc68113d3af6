// HostFiles: descriptor file I/O on the host for emulated file devices. Every call answers its
// result or the host's error as a negative errno value; interrupted calls are repeated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace HostFiles
{
	enum class Access : uint8_t
	{
		Read,
		Write,
		ReadWrite,
	};

	struct OpenOptions
	{
		Access access = Access::Read;
		bool create = false;
		bool truncate = false;
		bool append = false;
	};

	// A descriptor (0 or above) or -errno. A file that is created gets owner read and write.
	int Open(std::string_view path, const OpenOptions& options);
	// The new position or -errno; whence 0 start, 1 current, 2 end.
	int64_t Seek(int fd, int64_t offset, int whence);
	// The bytes moved or -errno.
	int64_t Read(int fd, void* buffer, size_t count);
	int64_t Write(int fd, const void* buffer, size_t count);
	// 0 or -errno; the descriptor is gone either way.
	int Close(int fd);

	// A calendar time on the host's local clock.
	struct LocalTime
	{
		int second = 0;
		int minute = 0;
		int hour = 0;
		int day = 0; // 1 to 31
		int month = 0; // 1 to 12
		int year = 0; // full year
	};

	struct Stat
	{
		uint32_t permissions = 0; // the nine rwx bits
		bool is_file = false;
		bool is_directory = false;
		uint64_t size = 0;
		LocalTime created; // the status-change time where the host keeps no creation time
		LocalTime accessed;
		LocalTime modified;
	};

	// 0 or -errno.
	int StatPath(std::string_view path, Stat* out);

	// 0 or -errno: deletes a file, creates one folder (its parent must exist), deletes an empty folder.
	int RemoveFile(std::string_view path);
	int MakeDirectory(std::string_view path);
	int RemoveDirectory(std::string_view path);
} // namespace HostFiles
