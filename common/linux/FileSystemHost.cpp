// The file-system operations that rest on Linux-specific interfaces: the executable's path from /proc,
// read-only file mappings and the compression flag.

#include "common/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
	std::string ToHostPath(std::string_view path)
	{
		std::string ret(path);
		std::replace(ret.begin(), ret.end(), '\\', '/');
		return ret;
	}

	int OpenForQuery(std::string_view path)
	{
		if (path.empty() || path.find('\0') != std::string_view::npos)
			return -1;

		const std::string host_path = ToHostPath(path);
		int fd;
		do
		{
			fd = open(host_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
		} while (fd < 0 && errno == EINTR);
		return fd;
	}
} // namespace

std::string FileSystem::GetProgramPath()
{
	std::string buffer(PATH_MAX, '\0');
	for (;;)
	{
		const ssize_t len = readlink("/proc/self/exe", buffer.data(), buffer.size());
		if (len < 0)
			return {};

		// A result that fills the buffer may have been cut short.
		if (static_cast<size_t>(len) < buffer.size())
		{
			buffer.resize(static_cast<size_t>(len));
			return buffer;
		}

		if (buffer.size() >= (1u << 20))
			return {};
		buffer.resize(buffer.size() * 2);
	}
}

FileSystem::MappedFile::MappedFile(const void* data_, size_t size_)
	: data(static_cast<const uint8_t*>(data_))
	, size(size_)
{
}

FileSystem::MappedFile::MappedFile(MappedFile&& other) noexcept
	: data(other.data)
	, size(other.size)
{
	other.data = nullptr;
	other.size = 0;
}

FileSystem::MappedFile& FileSystem::MappedFile::operator=(MappedFile&& other) noexcept
{
	if (this != &other)
	{
		Release();
		data = other.data;
		size = other.size;
		other.data = nullptr;
		other.size = 0;
	}
	return *this;
}

FileSystem::MappedFile::~MappedFile()
{
	Release();
}

void FileSystem::MappedFile::Release()
{
	if (data)
		munmap(const_cast<uint8_t*>(data), size);
	data = nullptr;
	size = 0;
}

FileSystem::MappedFile FileSystem::MapFileReadOnly(std::string_view path)
{
	const int fd = OpenForQuery(path);
	if (fd < 0)
		return {};

	struct stat st;
	if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
		static_cast<uint64_t>(st.st_size) > static_cast<uint64_t>(SIZE_MAX))
	{
		close(fd);
		return {};
	}

	const size_t size = static_cast<size_t>(st.st_size);
	void* ptr = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);

	// The view keeps the file referenced; the descriptor is no longer needed.
	close(fd);

	if (ptr == MAP_FAILED)
		return {};

	return MappedFile(ptr, size);
}

bool FileSystem::SetPathCompression(std::string_view path, bool enable)
{
	FileStatData sd;
	if (!StatPath(path, &sd))
		return false;

	const bool compressed = (sd.attributes & FILESYSTEM_FILE_ATTRIBUTE_COMPRESSED) != 0;
	if (compressed == enable)
		return true;

	const int fd = OpenForQuery(path);
	if (fd < 0)
		return false;

	int flags = 0;
	bool result = (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0);
	if (result)
	{
		flags = enable ? (flags | FS_COMPR_FL) : (flags & ~FS_COMPR_FL);
		result = (ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
	}

	close(fd);
	return result;
}
