// HostFiles over POSIX descriptors.

#include "common/linux/HostFiles.h"

#include <cerrno>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
	// An empty path or one with a NUL inside names no file.
	bool ToHostPathString(std::string_view path, std::string* out)
	{
		if (path.empty() || path.find('\0') != std::string_view::npos)
			return false;
		// The copy ends in a NUL, which the system calls need and a string_view does not promise.
		// A NUL inside would have cut the name short there, so such paths are refused above.
		out->assign(path);
		return true;
	}

	// When the conversion fails the result keeps its zeros; day 0 and month 0 occur in no real
	// date.
	HostFiles::LocalTime ToLocal(time_t t)
	{
		HostFiles::LocalTime lt;
		struct tm tm = {};
		if (!localtime_r(&t, &tm))
			return lt;
		lt.second = tm.tm_sec;
		lt.minute = tm.tm_min;
		lt.hour = tm.tm_hour;
		lt.day = tm.tm_mday;
		// The C library counts months from 0 and years from 1900: March 2024 arrives as 2 and 124
		// and leaves as 3 and 2024.
		lt.month = tm.tm_mon + 1;
		lt.year = tm.tm_year + 1900;
		return lt;
	}
} // namespace

int HostFiles::Open(std::string_view path, const OpenOptions& options)
{
	std::string host_path;
	if (!ToHostPathString(path, &host_path))
		return -ENOENT;

	// Keeps the descriptor from passing to a program this process starts with exec.
	int flags = O_CLOEXEC;
	switch (options.access)
	{
		case Access::Read: flags |= O_RDONLY; break;
		case Access::Write: flags |= O_WRONLY; break;
		case Access::ReadWrite: flags |= O_RDWR; break;
	}
	if (options.create)
		flags |= O_CREAT;
	if (options.truncate)
		flags |= O_TRUNC;
	if (options.append)
		flags |= O_APPEND;

	int fd;
	do
	{
		// The mode matters only when O_CREAT makes a new file, and the umask can narrow it
		// further.
		fd = open(host_path.c_str(), flags, S_IRUSR | S_IWUSR);
	} while (fd < 0 && errno == EINTR);
	return fd < 0 ? -errno : fd;
}

int64_t HostFiles::Seek(int fd, int64_t offset, int whence)
{
	static constexpr int whences[] = {SEEK_SET, SEEK_CUR, SEEK_END};
	// Checked before the value indexes the table: a whence of 3 answers -EINVAL and lseek is not
	// called.
	if (whence < 0 || whence > 2)
		return -EINVAL;
	const off_t r = lseek(fd, static_cast<off_t>(offset), whences[whence]);
	return r < 0 ? -errno : static_cast<int64_t>(r);
}

// One successful read is passed on as it is: it may give fewer bytes than asked, and 0 at the end
// of the file.
int64_t HostFiles::Read(int fd, void* buffer, size_t count)
{
	ssize_t r;
	do
	{
		r = read(fd, buffer, count);
	} while (r < 0 && errno == EINTR);
	return r < 0 ? -errno : static_cast<int64_t>(r);
}

// A short write is not continued here; the caller has to send the remaining bytes itself.
int64_t HostFiles::Write(int fd, const void* buffer, size_t count)
{
	ssize_t r;
	do
	{
		r = write(fd, buffer, count);
	} while (r < 0 && errno == EINTR);
	return r < 0 ? -errno : static_cast<int64_t>(r);
}

int HostFiles::Close(int fd)
{
	// Not repeated on EINTR: the descriptor is released whatever close answers.
	return close(fd) < 0 ? -errno : 0;
}

int HostFiles::StatPath(std::string_view path, Stat* out)
{
	std::string host_path;
	if (!ToHostPathString(path, &host_path))
		return -ENOENT;
	struct stat st;
	// Follows symbolic links, so the answer describes the target. On failure *out is left
	// untouched.
	if (stat(host_path.c_str(), &st) != 0)
		return -errno;
	// Drops the file type and the setuid, setgid and sticky bits: 0100644 becomes 0644.
	out->permissions = st.st_mode & 0777;
	out->is_file = S_ISREG(st.st_mode);
	out->is_directory = S_ISDIR(st.st_mode);
	out->size = static_cast<uint64_t>(st.st_size);
	out->created = ToLocal(st.st_ctime);
	out->accessed = ToLocal(st.st_atime);
	out->modified = ToLocal(st.st_mtime);
	return 0;
}

int HostFiles::RemoveFile(std::string_view path)
{
	std::string host_path;
	if (!ToHostPathString(path, &host_path))
		return -ENOENT;
	return unlink(host_path.c_str()) == 0 ? 0 : -errno;
}

int HostFiles::MakeDirectory(std::string_view path)
{
	std::string host_path;
	if (!ToHostPathString(path, &host_path))
		return -ENOENT;
	// The umask takes bits away from this mode: with 022 the folder gets 0755.
	return mkdir(host_path.c_str(), 0777) == 0 ? 0 : -errno;
}

int HostFiles::RemoveDirectory(std::string_view path)
{
	std::string host_path;
	if (!ToHostPathString(path, &host_path))
		return -ENOENT;
	return rmdir(host_path.c_str()) == 0 ? 0 : -errno;
}
