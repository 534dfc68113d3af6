/*
 * Wraps the host's file calls behind functions that accept either path separator, refuse a path
 * holding a NUL and report failure by return value, many with an optional Error. WriteBinaryFile()
 * and the pending-file functions build a file out of sight and give it its final name when its
 * contents are complete, so a reader sees the old file or the new one. A pending file must go from
 * CreatePendingFile() to either CommitPendingFile() or DiscardPendingFile() with the same name
 * string. Listing starts in FindFiles(), whose recursive helper shares one context, and
 * RecursiveDeleteDirectory() is built on it.
 */
#include "common/FileSystem.h"
#include "common/Console.h"
#include "common/Error.h"
#include "common/Path.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fmt/format.h>
#include <new>
#include <set>
#include <stdexcept>

#include "common/ProgressCallback.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
	bool IsCancelled(ProgressCallback* progress)
	{
		return (progress && progress->IsCancelled());
	}

	void SetProgressRange(ProgressCallback* progress, uint32_t range)
	{
		if (progress)
			progress->SetProgressRange(range);
	}

	void SetProgressValue(ProgressCallback* progress, uint32_t value)
	{
		if (progress)
			progress->SetProgressValue(value);
	}

	// Hands a path to the host: "\" is accepted as a separator and becomes "/". A path holding a NUL
	// cannot be passed on without changing which file it names.
	bool ToHostPath(std::string_view path, std::string* out)
	{
		if (path.find('\0') != std::string_view::npos)
			return false;

		out->assign(path);
		std::replace(out->begin(), out->end(), '\\', '/');
		return true;
	}

	// Joins a directory and a name with exactly one separator between them.
	std::string JoinPath(std::string_view directory, std::string_view name)
	{
		std::string ret(directory);
		// An empty directory gets no separator, so the result stays relative: "" and "a" give "a",
		// while "/" and "a" give "/a".
		if (!ret.empty() && ret.back() != '/' && ret.back() != '\\')
			ret.push_back('/');
		ret.append(name);
		return ret;
	}

	int64_t StatCreationTime(const struct stat& st)
	{
		// The inode's change time stands in, because struct stat carries no birth time. StatPath()
		// uses statx and can do better.
		return static_cast<int64_t>(st.st_ctim.tv_sec);
	}

	int64_t StatModificationTime(const struct stat& st)
	{
		return static_cast<int64_t>(st.st_mtim.tv_sec);
	}

	bool IsReadOnlyMode(mode_t mode)
	{
		// Read-only means that no write bit is set for anyone: 0444 qualifies, 0464 does not.
		// Whether this process may write is not asked.
		return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
	}

	// Case-insensitive (ASCII) wildcard match: "*" matches any run of characters, "?" one character.
	bool WildcardMatchNoCase(std::string_view subject, std::string_view mask)
	{
		const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };

		// On a mismatch the latest "*" takes one more character and matching resumes after it.
		// With mask "a*c" and subject "abcc", the star first takes nothing, then "b", then "bc",
		// and the last "c" matches. Going back to the latest star is enough, so no recursion is
		// needed.
		size_t s = 0, m = 0;
		size_t star_m = std::string_view::npos, star_s = 0;
		while (s < subject.size())
		{
			// Tested before the literal comparison, so a "*" in the mask stays a wildcard even
			// where the subject holds a "*" itself.
			if (m < mask.size() && mask[m] == '*')
			{
				star_m = m++;
				star_s = s;
			}
			else if (m < mask.size() && (mask[m] == '?' || lower(mask[m]) == lower(subject[s])))
			{
				m++;
				s++;
			}
			else if (star_m != std::string_view::npos)
			{
				m = star_m + 1;
				s = ++star_s;
			}
			else
			{
				return false;
			}
		}

		// Stars left over match an empty run; any other remaining mask character means the subject
		// was too short.
		while (m < mask.size() && mask[m] == '*')
			m++;
		return (m == mask.size());
	}

	int CompareNoCase(std::string_view a, std::string_view b)
	{
		const size_t len = std::min(a.size(), b.size());
		for (size_t i = 0; i < len; i++)
		{
			// Through unsigned char, bytes from 0x80 up sort after ASCII instead of comparing as
			// negative numbers. They are not case-folded.
			const unsigned char ca = static_cast<unsigned char>(a[i]);
			const unsigned char cb = static_cast<unsigned char>(b[i]);
			const int la = (ca >= 'A' && ca <= 'Z') ? (ca - 'A' + 'a') : ca;
			const int lb = (cb >= 'A' && cb <= 'Z') ? (cb - 'A' + 'a') : cb;
			if (la != lb)
				return la - lb;
		}
		// With an equal common part the shorter text comes first: "Save" sorts before "save2".
		return (a.size() < b.size()) ? -1 : ((a.size() > b.size()) ? 1 : 0);
	}

	// A name for a temporary file next to path, not used by anyone else in this process.
	std::string MakeTemporaryName(const std::string& path)
	{
		static std::atomic<uint32_t> s_counter{0};
		// The process id keeps two processes apart and the counter two calls: process 812 starts
		// with "save.bin.812.0.tmp" for "save.bin".
		return fmt::format("{}.{}.{}.tmp", path, static_cast<long>(getpid()), s_counter.fetch_add(1));
	}

	// Creates a new temporary file next to path for writing; returns the descriptor or -1 (errno set).
	int CreateNamedTemporaryFile(const std::string& path, std::string* temp_path)
	{
		for (int attempt = 0; attempt < 16; attempt++)
		{
			*temp_path = MakeTemporaryName(path);
			// O_EXCL makes a name already taken, such as one left by an earlier process with the
			// same id, fail with EEXIST. The next attempt then uses a new counter value; any other
			// error is returned at once.
			const int fd = open(temp_path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
			if (fd >= 0 || errno != EEXIST)
				return fd;
		}
		return -1;
	}

	// Creates the file that is to become `path`, for writing: where the file system has files
	// without a name, one of those in path's folder (a process that ends before it is placed leaves
	// nothing behind; *temp_path is empty), else a new temporary file next to path (named in
	// *temp_path). Returns the descriptor or -1 (errno set).
	int CreateTemporaryFile(const std::string& path, std::string* temp_path)
	{
		// An empty name is the sign for PlaceTemporaryFile() that the file has no name yet, so it
		// must not keep an old value.
		temp_path->clear();
		// Placing a file without a name goes through its /proc link.
		static const bool s_proc_links = (access("/proc/self/fd", X_OK) == 0);
		if (s_proc_links)
		{
			// The folder of the target is used because links and renames cannot cross file
			// systems. "a/b.txt" gives "a", "/b.txt" gives "/" and "b.txt" gives ".".
			const size_t slash = path.rfind('/');
			const std::string dir = (slash == std::string::npos) ? std::string(".") :
									(slash == 0)                  ? std::string("/") :
																	path.substr(0, slash);
			// O_TMPFILE needs write access in the flags. O_EXCL is left out on purpose here, since
			// with it the file could not be linked to a name later.
			const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
			if (fd >= 0)
				return fd;
			// A file system without such files, or a folder that is not there: the named file says.
		}
		return CreateNamedTemporaryFile(path, temp_path);
	}

	// Renames `from` to `to`; when that fails `from` is removed (errno is the rename's).
	bool RenameOrRemove(const std::string& from, const std::string& to)
	{
		if (rename(from.c_str(), to.c_str()) == 0)
			return true;
		// unlink() may change errno, and callers report the rename's reason.
		const int saved = errno;
		unlink(from.c_str());
		errno = saved;
		return false;
	}

	// Gives the file of CreateTemporaryFile its name `path` (replacing a file there). False, with
	// errno set, when it could not; a temporary name is then removed.
	bool PlaceTemporaryFile(int fd, const std::string& temp_path, const std::string& path)
	{
		if (!temp_path.empty())
			return RenameOrRemove(temp_path, path);
		// The descriptor must still be open here: the /proc link leads to the nameless file, and
		// AT_SYMLINK_FOLLOW makes linkat() link that file and not the /proc entry. If path is
		// itself a symbolic link, the link is replaced and its target left alone.
		const std::string link = fmt::format("/proc/self/fd/{}", fd);
		if (linkat(AT_FDCWD, link.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
			return true;
		// linkat() does not replace an existing name, so EEXIST is the expected answer when a file
		// is being overwritten. Everything else is final.
		if (errno != EEXIST)
			return false;
		// Over an existing file: linked under a temporary name, which is renamed over it.
		for (int attempt = 0; attempt < 16; attempt++)
		{
			const std::string name = MakeTemporaryName(path);
			if (linkat(AT_FDCWD, link.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
			{
				if (errno == EEXIST)
					continue;
				return false;
			}
			// rename() swaps the new file in as one step, so path does not go missing in between.
			return RenameOrRemove(name, path);
		}
		errno = EEXIST;
		return false;
	}

	bool WriteAll(int fd, const void* data, size_t size)
	{
		const uint8_t* ptr = static_cast<const uint8_t*>(data);
		while (size > 0)
		{
			// write() may take fewer bytes than asked, so the loop moves on by what was taken. A
			// signal before the first byte gives EINTR and is retried. With size 0 nothing is
			// called, which allows a null data pointer.
			const ssize_t written = write(fd, ptr, size);
			if (written < 0)
			{
				if (errno == EINTR)
					continue;
				return false;
			}
			ptr += written;
			size -= static_cast<size_t>(written);
		}
		return true;
	}

	// Open flags of a C stream mode string ("r", "wb", "a+", ...); false for an unknown mode.
	bool ParseOpenMode(const char* mode, int* flags, bool* writes)
	{
		if (!mode)
			return false;

		int access;
		int extra;
		switch (mode[0])
		{
			case 'r':
				access = O_RDONLY;
				extra = 0;
				break;
			case 'w':
				access = O_WRONLY;
				extra = O_CREAT | O_TRUNC;
				break;
			case 'a':
				access = O_WRONLY;
				extra = O_CREAT | O_APPEND;
				break;
			default:
				return false;
		}

		// "+" changes the access and keeps the rest: "r+" still needs an existing file, "w+" still
		// creates and truncates. "b" and unknown letters have no effect.
		for (const char* p = mode + 1; *p; p++)
		{
			if (*p == '+')
				access = O_RDWR;
			else if (*p == 'x')
				extra |= O_EXCL;
			else if (*p == 'e')
				extra |= O_CLOEXEC;
		}

		*flags = access | extra;
		*writes = (access != O_RDONLY);
		return true;
	}

	// State of one FindFiles() call, shared by every level of the recursion. The two views do not
	// own their text; the strings behind them must outlive the walk.
	struct FindContext
	{
		std::string_view root;
		std::string_view pattern;
		uint32_t flags;
		bool has_wildcards;
		bool match_all;
		std::vector<FindFileEntry>* results;
		ProgressCallback* cancel;
		// Real paths of the directories already entered; filled only for recursive searches.
		std::set<std::string> visited;
	};

	// Lists one directory (root + relative_dir) and, when asked, its subdirectories. Returns the entries added.
	size_t FindFilesInDirectory(FindContext& ctx, const std::string& relative_dir)
	{
		// Cancellation is looked at once per directory, so a directory already being read is
		// finished. Entries found so far stay in the results.
		if (IsCancelled(ctx.cancel))
			return 0;

		const std::string directory = relative_dir.empty() ? std::string(ctx.root) : JoinPath(ctx.root, relative_dir);
		std::string host_directory;
		if (!ToHostPath(directory, &host_directory))
			return 0;

		DIR* dir = opendir(host_directory.c_str());
		// A directory that cannot be opened adds nothing and does not stop the rest of the search.
		if (!dir)
			return 0;

		size_t count = 0;
		for (;;)
		{
			const struct dirent* de = readdir(dir);
			if (!de)
				break;

			const std::string_view name(de->d_name);
			if (name == "." || name == "..")
				continue;
			// Skipping here comes before the recursion, so without the flag the contents of a dot
			// directory are left out as well.
			if (name.front() == '.' && !(ctx.flags & FILESYSTEM_FIND_HIDDEN_FILES))
				continue;

			const std::string full_path = JoinPath(directory, name);
			std::string host_path;
			if (!ToHostPath(full_path, &host_path))
				continue;

			// Links are followed; a dangling link is listed as itself. An entry that has gone since
			// the directory was read is skipped.
			struct stat st;
			if (stat(host_path.c_str(), &st) != 0 && lstat(host_path.c_str(), &st) != 0)
				continue;

			const std::string relative_name = relative_dir.empty() ? std::string(name) : JoinPath(relative_dir, name);

			FindFileEntry entry;
			if (S_ISDIR(st.st_mode))
			{
				// Descent comes before the folder flag and the pattern are looked at: searching
				// for "*.gs" finds "sub/a.gs" although "sub" does not match. It also puts a
				// directory's contents ahead of the directory itself in unsorted results.
				if (ctx.flags & FILESYSTEM_FIND_RECURSIVE)
				{
					// Links can form cycles: each real directory is listed once.
					std::string real = Path::RealPath(full_path);
					// insert() reports false in second for a path already present, which ends a
					// cycle of links.
					if (ctx.visited.insert(std::move(real)).second)
						count += FindFilesInDirectory(ctx, relative_name);
				}

				if (!(ctx.flags & FILESYSTEM_FIND_FOLDERS))
					continue;

				entry.attributes = FILESYSTEM_FILE_ATTRIBUTE_DIRECTORY;
			}
			else
			{
				if (!(ctx.flags & FILESYSTEM_FIND_FILES))
					continue;

				// For a FIFO or a device st_size is no file length, so 0 is reported.
				entry.size = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
			}

			if (IsReadOnlyMode(st.st_mode))
				entry.attributes |= FILESYSTEM_FILE_ATTRIBUTE_READ_ONLY;

			// The pattern is compared with the bare name, not the path. Only wildcard patterns
			// ignore case: "Save*" finds "save", while "Save" finds just that exact name.
			if (ctx.has_wildcards)
			{
				if (!ctx.match_all && !WildcardMatchNoCase(name, ctx.pattern))
					continue;
			}
			else if (name != ctx.pattern)
			{
				continue;
			}

			entry.creation_time = StatCreationTime(st);
			entry.modification_time = StatModificationTime(st);
			entry.file_name = (ctx.flags & FILESYSTEM_FIND_RELATIVE_PATHS) ? relative_name : full_path;
			ctx.results->push_back(std::move(entry));
			count++;
		}

		closedir(dir);
		return count;
	}

	// The whole stream from its start; no value when the size cannot be had or fewer bytes arrive.
	template <typename T>
	std::optional<T> ReadWholeStream(std::FILE* fp)
	{
		if (!fp)
			return std::nullopt;

		// A directory opens as a stream here, but its "size" means nothing.
		const int fd = fileno(fp);
		struct stat st;
		if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
			return std::nullopt;

		// A stream that cannot seek, such as a pipe, has no size here and gives no value.
		const int64_t size = FileSystem::FileSize(fp);
		if (size < 0 || static_cast<uint64_t>(size) > static_cast<uint64_t>(SIZE_MAX) ||
			FileSystem::FSeek64(fp, 0, SEEK_SET) != 0)
		{
			return std::nullopt;
		}

		T ret;
		// The size comes from the file and may exceed the memory available or the container's
		// limit; both become "no value" instead of an exception.
		try
		{
			ret.resize(static_cast<size_t>(size));
		}
		catch (const std::bad_alloc&)
		{
			return std::nullopt;
		}
		catch (const std::length_error&)
		{
			return std::nullopt;
		}

		// An empty file skips the read and yields an empty container, which differs from no value.
		// Bytes appended after the size was taken are not read.
		if (size > 0 && std::fread(ret.data(), 1, ret.size(), fp) != ret.size())
			return std::nullopt;

		return ret;
	}

	size_t ReadFileWithProgressImpl(std::FILE* fp, void* dst, size_t size, ProgressCallback* progress,
		uint32_t progress_first, uint32_t progress_last, Error* error, size_t chunk_size)
	{
		if (!fp || (!dst && size > 0))
		{
			Error::SetErrnoWithPrefix(error, "fread() failed: ", EINVAL);
			return 0;
		}

		if (chunk_size == 0)
			chunk_size = FileSystem::DEFAULT_READ_CHUNK_SIZE;

		uint8_t* const buffer = static_cast<uint8_t*>(dst);
		size_t done = 0;
		while (done < size)
		{
			// A cancelled read sets no error. The caller sees only a count smaller than size.
			if (IsCancelled(progress))
				break;

			const size_t to_read = std::min(size - done, chunk_size);
			// Cleared so that a failure which leaves errno alone is reported as EIO and not with a
			// stale code from an earlier call.
			errno = 0;
			const size_t read = std::fread(buffer + done, 1, to_read, fp);
			const size_t before = done;
			// Bytes of a short read count too, so the return value tells how much of dst is valid
			// even after an error.
			done += read;
			if (read != to_read)
			{
				if (std::ferror(fp))
					Error::SetErrnoWithPrefix(error, "fread() failed: ", (errno != 0) ? errno : EIO);
				else
					Error::SetString(error, "fread() failed: unexpected end of file");
				break;
			}

			// The position reported is the one before this chunk: 400 bytes in chunks of 100 over
			// the range 0 to 100 report 0, 25, 50 and 75. Size cannot be 0 in the division, since
			// the loop would not have run.
			if (progress)
			{
				// 128-bit product: the byte count times the span can exceed 64 bits for huge reads.
				const __int128 span = static_cast<__int128>(progress_last) - static_cast<__int128>(progress_first);
				const __int128 value = static_cast<__int128>(progress_first) + (static_cast<__int128>(before) * span) /
																			   static_cast<__int128>(size);
				SetProgressValue(progress, static_cast<uint32_t>(value));
			}
		}

		return done;
	}

	bool RemoveDirectoryEntry(const std::string& host_path, Error* error)
	{
		struct stat st;
		// lstat() looks at the entry itself, so a link to a directory goes to unlink() below and
		// its target is untouched. When lstat() fails, unlink() supplies the reason.
		if (lstat(host_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
		{
			if (rmdir(host_path.c_str()) != 0)
			{
				Error::SetErrnoWithPrefix(error, "rmdir() failed: ", errno);
				return false;
			}
			return true;
		}

		if (unlink(host_path.c_str()) != 0)
		{
			Error::SetErrnoWithPrefix(error, "unlink() failed: ", errno);
			return false;
		}
		return true;
	}
} // namespace

std::string FileSystem::GetWorkingDirectory()
{
	std::string buffer(PATH_MAX, '\0');
	for (;;)
	{
		if (getcwd(buffer.data(), buffer.size()))
		{
			buffer.resize(std::strlen(buffer.c_str()));
			return buffer;
		}

		// Only ERANGE means that the buffer was too small. It doubles from PATH_MAX up to 1 MiB;
		// past that, or on another error, the result is empty.
		if (errno != ERANGE || buffer.size() >= (1u << 20))
			return {};
		buffer.resize(buffer.size() * 2);
	}
}

std::vector<std::string> FileSystem::GetRootDirectories()
{
	return {"/"};
}

std::FILE* FileSystem::OpenFile(std::string_view path, const char* mode, Error* error)
{
	std::string host_path;
	if (!mode || !ToHostPath(path, &host_path))
	{
		Error::SetErrno(error, EINVAL);
		return nullptr;
	}

	std::FILE* fp = std::fopen(host_path.c_str(), mode);
	if (!fp)
	{
		Error::SetErrno(error, errno);
		return nullptr;
	}

	return fp;
}

FileSystem::ManagedCFilePtr FileSystem::OpenOwnedFile(std::string_view path, const char* mode, Error* error)
{
	return ManagedCFilePtr(OpenFile(path, mode, error));
}

FileSystem::ManagedCFilePtr FileSystem::OpenRegularFile(std::string_view path, Error* error)
{
	// Opened without blocking, so that a FIFO or device is refused below instead of waiting for a
	// writer; a regular file's reads never wait for one, so the stream blocks as usual afterwards.
	errno = 0;
	const int fd = OpenFileDescriptor(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
	if (fd < 0)
	{
		// OpenFileDescriptor() returns -1 without touching errno for a path holding a NUL. With
		// errno cleared beforehand, 0 identifies that case and becomes EINVAL.
		Error::SetErrno(error, (errno != 0) ? errno : EINVAL);
		return nullptr;
	}

	struct stat st;
	if (fstat(fd, &st) != 0)
	{
		// The error is recorded before close(), which could change errno.
		Error::SetErrno(error, errno);
		close(fd);
		return nullptr;
	}
	if (!S_ISREG(st.st_mode))
	{
		Error::SetString(error, "Not a regular file.");
		close(fd);
		return nullptr;
	}
	const int flags = fcntl(fd, F_GETFL);
	if (flags != -1)
		fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

	ManagedCFilePtr fp(fdopen(fd, "rb"));
	if (!fp)
	{
		Error::SetErrno(error, errno);
		// A failed fdopen() does not take the descriptor over, so it is still ours to close.
		close(fd);
	}
	return fp;
}

FileSystem::ManagedCFilePtr FileSystem::CreateFileWithoutWaiting(std::string_view path, Error* error)
{
	errno = 0;
	const int fd = OpenFileDescriptor(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
	if (fd < 0)
	{
		const int err = (errno != 0) ? errno : EINVAL;
		// Opening a FIFO for writing normally waits for a reader; with O_NONBLOCK it fails at once
		// with ENXIO, which gets a clearer text than the system's.
		Error::SetString(error, (err == ENXIO) ? std::string("It is a FIFO that no process reads.") :
												  std::string(std::strerror(err)) + ".");
		return nullptr;
	}
	// Written with blocking writes from here on, as any file.
	const int flags = fcntl(fd, F_GETFL);
	if (flags != -1)
		fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

	ManagedCFilePtr fp(fdopen(fd, "wb"));
	if (!fp)
	{
		Error::SetString(error, std::string(std::strerror(errno)) + ".");
		close(fd);
	}
	return fp;
}

std::FILE* FileSystem::OpenSharedFile(std::string_view path, const char* mode, FileShareMode share_mode, Error* error)
{
	std::string host_path;
	if (!ToHostPath(path, &host_path))
		return nullptr;

	int flags;
	bool writes;
	if (!ParseOpenMode(mode, &flags, &writes))
	{
		Error::SetErrno(error, EINVAL);
		return nullptr;
	}

	// Truncation waits until the lock is held, so a refused open leaves the other opener's data alone.
	const bool truncate = (flags & O_TRUNC) != 0;
	flags &= ~O_TRUNC;

	int fd;
	do
	{
		fd = open(host_path.c_str(), flags | O_CLOEXEC, 0666);
	} while (fd < 0 && errno == EINTR);
	if (fd < 0)
	{
		Error::SetErrno(error, errno);
		return nullptr;
	}

	// Sharing is advisory: it holds against every other opener that asks for a share mode.
	int lock = 0;
	switch (share_mode)
	{
		case FileShareMode::DenyNone:
			break;
		case FileShareMode::DenyWrite:
			// Readers take a shared lock and can coexist; a writer needs the file to itself.
			lock = writes ? LOCK_EX : LOCK_SH;
			break;
		case FileShareMode::DenyRead:
		case FileShareMode::DenyReadWrite:
		default:
			lock = LOCK_EX;
			break;
	}

	if (lock != 0)
	{
		int res;
		do
		{
			// LOCK_NB refuses at once when another opener holds a conflicting lock, instead of
			// waiting for it.
			res = flock(fd, lock | LOCK_NB);
		} while (res != 0 && errno == EINTR);
		if (res != 0)
		{
			const int err = errno;
			close(fd);
			Error::SetErrno(error, err);
			return nullptr;
		}
	}

	// Runs only with the lock held (or none asked for), doing the work of the O_TRUNC removed
	// above.
	if (truncate && ftruncate(fd, 0) != 0)
	{
		const int err = errno;
		close(fd);
		Error::SetErrno(error, err);
		return nullptr;
	}

	// fdopen() does not truncate, even for "w". The lock belongs to the open file and lasts until
	// the stream, and every duplicate of its descriptor, is closed.
	std::FILE* fp = fdopen(fd, mode);
	if (!fp)
	{
		const int err = errno;
		close(fd);
		Error::SetErrno(error, err);
		return nullptr;
	}

	return fp;
}

FileSystem::ManagedCFilePtr FileSystem::OpenOwnedSharedFile(
	std::string_view path, const char* mode, FileShareMode share_mode, Error* error)
{
	return ManagedCFilePtr(OpenSharedFile(path, mode, share_mode, error));
}

// Flags go through unchanged, so the caller adds O_CLOEXEC itself. A path holding a NUL gives -1
// with errno left as it was.
int FileSystem::OpenFileDescriptor(std::string_view path, int flags, int mode)
{
	std::string host_path;
	if (!ToHostPath(path, &host_path))
		return -1;

	int fd;
	do
	{
		fd = open(host_path.c_str(), flags, static_cast<mode_t>(mode));
	} while (fd < 0 && errno == EINTR);
	return fd;
}

int FileSystem::FSeek64(std::FILE* fp, int64_t offset, int whence)
{
	return fseeko(fp, static_cast<off_t>(offset), whence);
}

int64_t FileSystem::FTell64(std::FILE* fp)
{
	return static_cast<int64_t>(ftello(fp));
}

// Measures by seeking to the end and puts the position back, so it can be called in the middle of
// reading. Any failing step gives -1.
int64_t FileSystem::FileSize(std::FILE* fp)
{
	const int64_t pos = FTell64(fp);
	if (pos < 0 || FSeek64(fp, 0, SEEK_END) != 0)
		return -1;

	const int64_t size = FTell64(fp);
	if (FSeek64(fp, pos, SEEK_SET) != 0)
		return -1;

	return size;
}

int64_t FileSystem::GetPathFileSize(std::string_view path)
{
	FileStatData sd;
	// A missing path gives -1, a directory 0.
	if (!StatPath(path, &sd))
		return -1;
	return sd.size;
}

bool FileSystem::StatPath(std::string_view path, FileStatData* sd)
{
	std::string host_path;
	if (!sd || path.empty() || !ToHostPath(path, &host_path))
		return false;

	struct statx stx;
	if (statx(AT_FDCWD, host_path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0)
		return false;

	const bool is_dir = S_ISDIR(stx.stx_mode);
	// Not every file system records a birth time. The mask tells whether the field was filled in;
	// otherwise the change time is used.
	sd->creation_time = static_cast<int64_t>((stx.stx_mask & STATX_BTIME) ? stx.stx_btime.tv_sec : stx.stx_ctime.tv_sec);
	sd->modification_time = static_cast<int64_t>(stx.stx_mtime.tv_sec);
	sd->size = is_dir ? 0 : static_cast<int64_t>(stx.stx_size);
	sd->attributes = 0;
	if (is_dir)
		sd->attributes |= FILESYSTEM_FILE_ATTRIBUTE_DIRECTORY;
	if (IsReadOnlyMode(stx.stx_mode))
		sd->attributes |= FILESYSTEM_FILE_ATTRIBUTE_READ_ONLY;
	// The first mask says whether the file system reports compression at all, the second whether
	// this file has it.
	if ((stx.stx_attributes_mask & STATX_ATTR_COMPRESSED) && (stx.stx_attributes & STATX_ATTR_COMPRESSED))
		sd->attributes |= FILESYSTEM_FILE_ATTRIBUTE_COMPRESSED;

	return true;
}

bool FileSystem::StatOpenFile(std::FILE* fp, FileStatData* sd)
{
	if (!fp || !sd)
		return false;

	const int fd = fileno(fp);
	struct stat st;
	// fstat() sees what has reached the file; bytes still in the stream's buffer are not in the
	// size until they are flushed.
	if (fd < 0 || fstat(fd, &st) != 0)
		return false;

	sd->creation_time = StatCreationTime(st);
	sd->modification_time = StatModificationTime(st);
	sd->attributes = S_ISDIR(st.st_mode) ? static_cast<uint32_t>(FILESYSTEM_FILE_ATTRIBUTE_DIRECTORY) : 0u;
	sd->size = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
	return true;
}

bool FileSystem::StatPathRaw(std::string_view path, struct stat* st)
{
	std::string host_path;
	if (!st || path.empty() || !ToHostPath(path, &host_path))
		return false;

	// stat() follows links, so a dangling link fails here and neither FileExists() nor
	// DirectoryExists() finds it.
	return (stat(host_path.c_str(), st) == 0);
}

bool FileSystem::FileExists(std::string_view path)
{
	struct stat st;
	// Whatever is not a directory counts, including devices and FIFOs.
	return (StatPathRaw(path, &st) && !S_ISDIR(st.st_mode));
}

bool FileSystem::DirectoryExists(std::string_view path)
{
	struct stat st;
	return (StatPathRaw(path, &st) && S_ISDIR(st.st_mode));
}

bool FileSystem::IsDirectoryEmpty(std::string_view path)
{
	std::string host_path;
	// A path that is invalid or cannot be opened counts as empty; true does not prove that the
	// directory exists.
	if (path.empty() || !ToHostPath(path, &host_path))
		return true;

	DIR* dir = opendir(host_path.c_str());
	if (!dir)
		return true;

	bool empty = true;
	while (const struct dirent* de = readdir(dir))
	{
		if (std::strcmp(de->d_name, ".") != 0 && std::strcmp(de->d_name, "..") != 0)
		{
			empty = false;
			break;
		}
	}

	closedir(dir);
	return empty;
}

bool FileSystem::IsSymbolicLink(std::string_view path)
{
	std::string host_path;
	if (path.empty() || !ToHostPath(path, &host_path))
		return false;

	struct stat st;
	// lstat() examines the link and not its target, so a dangling link is recognised too.
	return (lstat(host_path.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
}

std::optional<std::vector<uint8_t>> FileSystem::ReadBinaryFile(std::string_view path)
{
	ManagedCFilePtr fp = OpenOwnedFile(path, "rb");
	if (!fp)
		return std::nullopt;

	return ReadBinaryFileStream(fp.get());
}

std::optional<std::vector<uint8_t>> FileSystem::ReadBinaryFileStream(std::FILE* fp)
{
	return ReadWholeStream<std::vector<uint8_t>>(fp);
}

std::optional<std::string> FileSystem::ReadFileToString(std::string_view path)
{
	ManagedCFilePtr fp = OpenOwnedFile(path, "rb");
	if (!fp)
		return std::nullopt;

	return ReadFileToStringStream(fp.get());
}

std::optional<std::string> FileSystem::ReadFileToStringStream(std::FILE* fp)
{
	return ReadWholeStream<std::string>(fp);
}

bool FileSystem::WriteBinaryFile(std::string_view path, const void* data, size_t data_length, Error* error)
{
	std::string host_path;
	// Null data is fine with length 0 and makes an empty file.
	if (path.empty() || !ToHostPath(path, &host_path) || (!data && data_length > 0))
	{
		Error::SetErrno(error, EINVAL);
		return false;
	}

	std::string temp_path;
	const int fd = CreateTemporaryFile(host_path, &temp_path);
	if (fd < 0)
	{
		Error::SetErrno(error, errno);
		return false;
	}

	// A replaced file keeps its permissions.
	struct stat st;
	// Without this, replacing a file would reset its mode to the default for new files. The mask
	// drops the file type bits: 0100644 becomes 0644.
	if (stat(host_path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
		fchmod(fd, st.st_mode & 07777);

	const bool written = WriteAll(fd, data, data_length);
	// Placed before it is closed: a file without a name is placed through its descriptor.
	const bool placed = written && PlaceTemporaryFile(fd, temp_path, host_path);
	// Read before close() can change it. It holds the reason of whichever step failed, since a
	// failed write skips the placing.
	int err = placed ? 0 : errno;
	// close() can report a delayed write error, so its result counts even after the file has been
	// placed.
	const bool closed = (close(fd) == 0);
	if (err == 0 && !closed)
		err = errno;
	// Needed when the write failed, because PlaceTemporaryFile() was then not called to remove the
	// name.
	if (!placed && !temp_path.empty())
		unlink(temp_path.c_str());
	if (err != 0)
	{
		Error::SetErrno(error, err);
		// Cleaning up may have changed errno; it is set again for callers that read it instead of
		// the Error.
		errno = err;
		return false;
	}
	return true;
}

FileSystem::ManagedCFilePtr FileSystem::CreatePendingFile(std::string_view path, std::string* pending_name, Error* error)
{
	pending_name->clear();
	std::string host_path;
	if (path.empty() || !ToHostPath(path, &host_path))
	{
		Error::SetStringFmt(error, "Invalid path '{}'.", path);
		return nullptr;
	}
	// pending_name may come back empty on success: the file then has no name, and closing the
	// stream is enough to drop it.
	const int fd = CreateTemporaryFile(host_path, pending_name);
	if (fd < 0)
	{
		Error::SetErrno(error, errno);
		return nullptr;
	}
	std::FILE* fp = fdopen(fd, "wb");
	if (!fp)
	{
		const int saved = errno;
		close(fd);
		if (!pending_name->empty())
			unlink(pending_name->c_str());
		Error::SetErrno(error, saved);
		return nullptr;
	}
	return ManagedCFilePtr(fp);
}

bool FileSystem::CommitPendingFile(ManagedCFilePtr fp, std::string_view path, const std::string& pending_name, Error* error)
{
	std::string host_path;
	bool ok = fp && ToHostPath(path, &host_path);
	int reason = ok ? 0 : EINVAL;
	// The stream's buffer must reach the file before it gets its final name. ferror() also catches
	// a write that failed earlier and that the caller did not notice.
	if (ok && (std::fflush(fp.get()) != 0 || std::ferror(fp.get())))
	{
		ok = false;
		reason = errno ? errno : EIO;
	}
	if (ok && !PlaceTemporaryFile(fileno(fp.get()), pending_name, host_path))
	{
		ok = false;
		reason = errno;
	}
	// The stream is closed on failure as well, and release() keeps the pointer from closing it a
	// second time. Testing ok last keeps the first reason.
	if (fp && std::fclose(fp.release()) != 0 && ok)
	{
		ok = false;
		reason = errno;
	}
	if (!ok)
	{
		if (!pending_name.empty())
			unlink(pending_name.c_str());
		Error::SetErrno(error, reason);
	}
	return ok;
}

void FileSystem::DiscardPendingFile(ManagedCFilePtr fp, const std::string& pending_name)
{
	// Closing comes first; for a file without a name this already frees it.
	fp.reset();
	if (!pending_name.empty())
		unlink(pending_name.c_str());
}

size_t FileSystem::ReadFileWithProgress(
	std::FILE* fp, void* dst, size_t size, ProgressCallback* progress, Error* error, size_t chunk_size)
{
	SetProgressRange(progress, 100);

	return ReadFileWithProgressImpl(fp, dst, size, progress, 0, 100, error, chunk_size);
}

size_t FileSystem::ReadFileWithProgressRange(std::FILE* fp, void* dst, size_t size, ProgressCallback* progress,
	uint32_t progress_first, uint32_t progress_last, Error* error, size_t chunk_size)
{
	// The range is left to the caller, so several reads can share one bar, for example 0 to 50 for
	// the first and 50 to 100 for the second.
	return ReadFileWithProgressImpl(fp, dst, size, progress, progress_first, progress_last, error, chunk_size);
}

bool FileSystem::CreateDirectoryPath(std::string_view path, bool recursive, Error* error)
{
	std::string host_path;
	if (path.empty() || !ToHostPath(path, &host_path))
	{
		Error::SetString(error, "Path is empty.");
		return false;
	}

	if (mkdir(host_path.c_str(), 0777) == 0)
		return true;

	const int err = errno;
	if (err == EEXIST)
	{
		// EEXIST is also given for a plain file of that name, which is not success.
		if (DirectoryExists(host_path))
			return true;

		Error::SetErrnoWithPrefix(error, "mkdir() failed: ", err);
		return false;
	}

	// Only ENOENT points to a missing parent that creating directories could cure.
	if (!recursive || err != ENOENT)
	{
		Error::SetErrnoWithPrefix(error, "mkdir() failed: ", err);
		return false;
	}

	// Create every missing parent in turn; the root needs no creating.
	for (size_t pos = 1; pos < host_path.size(); pos++)
	{
		// Each prefix ending before a separator is a parent, and doubled separators are skipped:
		// "/a//b/c" creates "/a", then "/a//b", and the last part follows below.
		if (host_path[pos] != '/' || host_path[pos - 1] == '/')
			continue;

		const std::string parent = host_path.substr(0, pos);
		// Parents that already exist are expected. If one is a file, the next mkdir() fails and
		// reports it.
		if (mkdir(parent.c_str(), 0777) != 0 && errno != EEXIST)
		{
			Error::SetErrnoWithPrefix(error, "mkdir() failed: ", errno);
			return false;
		}
	}

	// With a trailing separator, as in "a/b/", the loop has already created the whole path.
	if (host_path.back() != '/' && mkdir(host_path.c_str(), 0777) != 0)
	{
		const int final_err = errno;
		if (final_err != EEXIST || !DirectoryExists(host_path))
		{
			Error::SetErrnoWithPrefix(error, "mkdir() failed: ", final_err);
			return false;
		}
	}

	return true;
}

bool FileSystem::EnsureDirectoryExists(std::string_view path, bool recursive, Error* error)
{
	if (DirectoryExists(path))
		return true;

	return CreateDirectoryPath(path, recursive, error);
}

bool FileSystem::CanCreateFilesIn(std::string_view dir, Error* error)
{
	// Creating a real file also detects a read-only file system, which permission bits do not
	// show. The process id keeps parallel runs off each other's probe.
	const std::string probe = Path::Combine(dir, fmt::format(".gsrunner-write-test-{}", static_cast<long>(getpid())));
	ManagedCFilePtr fp = OpenOwnedFile(probe, "wb", error);
	if (!fp)
		return false;
	fp.reset();
	DeleteFile(probe);
	return true;
}

bool FileSystem::DeleteFile(std::string_view path, Error* error)
{
	std::string host_path;
	if (path.empty() || !ToHostPath(path, &host_path))
	{
		Error::SetString(error, "Path is empty.");
		return false;
	}

	struct stat st;
	// With lstat() a link counts as a file even when it points to a directory, and the link is
	// what gets deleted.
	if (lstat(host_path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
	{
		Error::SetString(error, "File does not exist.");
		return false;
	}

	if (unlink(host_path.c_str()) != 0)
	{
		Error::SetErrnoWithPrefix(error, "unlink() failed: ", errno);
		return false;
	}

	return true;
}

bool FileSystem::DeleteSymbolicLink(std::string_view path, Error* error)
{
	std::string host_path;
	if (path.empty() || !ToHostPath(path, &host_path))
	{
		Error::SetString(error, "Invalid path.");
		return false;
	}

	// The entry is not required to be a link: a plain file or an empty directory is removed as
	// well.
	return RemoveDirectoryEntry(host_path, error);
}

bool FileSystem::DeleteDirectory(std::string_view path)
{
	std::string host_path;
	if (path.empty() || !ToHostPath(path, &host_path))
		return false;

	return (rmdir(host_path.c_str()) == 0);
}

bool FileSystem::RecursiveDeleteDirectory(std::string_view path)
{
	if (path.empty())
		return false;

	std::vector<FindFileEntry> entries;
	// Hidden entries must be included, or the final rmdir() would find the directory not empty.
	// The listing is complete before the first deletion.
	FindFiles(path, "*", FILESYSTEM_FIND_HIDDEN_FILES | FILESYSTEM_FIND_FOLDERS | FILESYSTEM_FIND_FILES, &entries);
	for (const FindFileEntry& entry : entries)
	{
		// Must come before the directory test: attributes describe a link's target, so a link to a
		// directory would otherwise have that directory's contents deleted.
		if (IsSymbolicLink(entry.file_name))
		{
			if (!DeleteSymbolicLink(entry.file_name))
				return false;
		}
		else if (entry.attributes & FILESYSTEM_FILE_ATTRIBUTE_DIRECTORY)
		{
			// The first failure ends the work; what was deleted before it stays deleted.
			if (!RecursiveDeleteDirectory(entry.file_name))
				return false;
		}
		else
		{
			if (!DeleteFile(entry.file_name))
				return false;
		}
	}

	return DeleteDirectory(path);
}

bool FileSystem::RenamePath(std::string_view old_path, std::string_view new_path, Error* error)
{
	std::string host_old, host_new;
	if (old_path.empty() || new_path.empty() || !ToHostPath(old_path, &host_old) || !ToHostPath(new_path, &host_new))
	{
		Error::SetErrnoWithPrefix(error, "rename() failed: ", EINVAL);
		return false;
	}

	// An existing file at the new path is replaced. A move to another file system fails with
	// EXDEV; nothing is copied instead.
	if (rename(host_old.c_str(), host_new.c_str()) != 0)
	{
		// Saved first, because the console output may change errno.
		const int err = errno;
		Console::ErrorFmt("rename('{}', '{}') failed: {}", host_old, host_new, err);
		Error::SetErrnoWithPrefix(error, "rename() failed: ", err);
		return false;
	}

	return true;
}

bool FileSystem::CopyFilePath(std::string_view source, std::string_view destination, bool replace)
{
	std::string host_source, host_destination;
	if (source.empty() || destination.empty() || !ToHostPath(source, &host_source) ||
		!ToHostPath(destination, &host_destination))
	{
		return false;
	}

	struct stat st;
	// lstat() makes a dangling link count as an existing destination.
	if (!replace && lstat(host_destination.c_str(), &st) == 0)
		return false;

	const int in_fd = open(host_source.c_str(), O_RDONLY | O_CLOEXEC);
	if (in_fd < 0)
		return false;

	// From here on st describes the source; its mode is applied to the copy further down.
	if (fstat(in_fd, &st) != 0 || !S_ISREG(st.st_mode))
	{
		close(in_fd);
		return false;
	}

	std::string temp_path;
	// A named file is used because the final step is a rename, which needs a name to start from.
	const int out_fd = CreateNamedTemporaryFile(host_destination, &temp_path);
	if (out_fd < 0)
	{
		close(in_fd);
		return false;
	}

	bool ok = true;
	std::vector<uint8_t> buffer(64 * 1024);
	for (;;)
	{
		const ssize_t got = read(in_fd, buffer.data(), buffer.size());
		if (got < 0)
		{
			if (errno == EINTR)
				continue;
			ok = false;
			break;
		}
		if (got == 0)
			break;
		if (!WriteAll(out_fd, buffer.data(), static_cast<size_t>(got)))
		{
			ok = false;
			break;
		}
	}

	fchmod(out_fd, st.st_mode & 07777);
	close(in_fd);
	// close() stands on the left so that it runs even when copying has already failed.
	ok = (close(out_fd) == 0) && ok;

	if (ok)
	{
		if (replace)
		{
			ok = (rename(temp_path.c_str(), host_destination.c_str()) == 0);
		}
		else
		{
			// Refuse to replace a file that appeared while copying.
			int res = renameat2(AT_FDCWD, temp_path.c_str(), AT_FDCWD, host_destination.c_str(), RENAME_NOREPLACE);
			// EINVAL or ENOSYS means that the file system or kernel lacks the no-replace rename;
			// an existence check followed by a plain rename takes its place.
			if (res != 0 && (errno == EINVAL || errno == ENOSYS))
			{
				res = (lstat(host_destination.c_str(), &st) == 0) ?
						  -1 :
						  rename(temp_path.c_str(), host_destination.c_str());
			}
			ok = (res == 0);
		}
	}

	if (!ok)
		unlink(temp_path.c_str());

	return ok;
}

bool FileSystem::FindFiles(std::string_view path, std::string_view pattern, uint32_t flags,
	std::vector<FindFileEntry>* results, ProgressCallback* cancel)
{
	if (path.empty() || !results)
		return false;

	// With FILESYSTEM_FIND_KEEP_ARRAY new entries are appended, so several searches can gather
	// into one list.
	if (!(flags & FILESYSTEM_FIND_KEEP_ARRAY))
		results->clear();

	// Names come out in native form: listing "dir\\sub/" gives "dir/sub/name", the root gives "/name".
	const std::string root = Path::ToNativePath(path);

	FindContext ctx;
	ctx.root = root;
	ctx.pattern = pattern;
	ctx.flags = flags;
	// Decides how names are compared: "a?.gs" goes through the matcher, "ab.gs" must be equal to
	// the name.
	ctx.has_wildcards = (pattern.find_first_of("*?") != std::string_view::npos);
	ctx.match_all = (pattern == "*");
	ctx.results = results;
	ctx.cancel = cancel;
	// The starting directory counts as visited, so a link inside it that leads back is not entered
	// again.
	if (flags & FILESYSTEM_FIND_RECURSIVE)
		ctx.visited.insert(Path::RealPath(root));

	const size_t added = FindFilesInDirectory(ctx, std::string());

	if ((flags & FILESYSTEM_FIND_SORT_BY_NAME) && !results->empty())
	{
		// Directories come first, then names without regard to case: "B.txt", "a.txt" and a
		// directory "z" become "z", "a.txt", "B.txt". Kept entries are sorted along with the new
		// ones.
		std::sort(results->begin(), results->end(), [](const FindFileEntry& lhs, const FindFileEntry& rhs) {
			const bool lhs_dir = (lhs.attributes & FILESYSTEM_FILE_ATTRIBUTE_DIRECTORY) != 0;
			const bool rhs_dir = (rhs.attributes & FILESYSTEM_FILE_ATTRIBUTE_DIRECTORY) != 0;
			if (lhs_dir != rhs_dir)
				return lhs_dir;
			return CompareNoCase(lhs.file_name, rhs.file_name) < 0;
		});
	}

	// Only this call's entries count, even when older ones were kept. False can mean no match, a
	// cancelled search or a directory that could not be opened.
	return (added > 0);
}
