/*
 * Runs the FileSystem functions on real files in a scratch directory and checks the outcome mostly
 * through std::filesystem and plain streams, so the code under test does not vouch for itself. The
 * fixture makes the directory before a test and removes it afterwards, and tests turn short names
 * into full paths inside it. A derived fixture adds a fixed tree for the search tests, and a
 * recording progress sink serves the chunked reads. Failure cases check the return value and often
 * the Error text, then look at the directory again for leftovers or damage.
 */
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/ProgressCallback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

// googletest builds a new fixture object for each test, so m_dir and the files below it are not
// shared between tests. The helpers use the standard library instead of FileSystem, which keeps
// setup and checks independent of the functions being tested.
class FileSystemTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// mkdtemp() overwrites the six X characters in place, so the template has to be a writable
		// string and holds the real name afterwards.
		std::string templ = (fs::temp_directory_path() / "gsr_fs_XXXXXX").string();
		ASSERT_NE(mkdtemp(templ.data()), nullptr);
		// Links in the temporary path are resolved here, because tests compare full result paths
		// with ones built from m_dir.
		m_dir = fs::canonical(templ).string();
	}

	void TearDown() override
	{
		// The overloads that take an error_code do not throw, so a failed cleanup does not fail
		// the test. Owner rights are added first because entries cannot be removed from a
		// directory without write and search permission.
		std::error_code ec;
		fs::permissions(m_dir, fs::perms::owner_all, fs::perm_options::add, ec);
		fs::remove_all(m_dir, ec);
	}

	std::string P(std::string_view name) const { return m_dir + "/" + std::string(name); }

	// The stream closes when the function returns, so the contents can be read by name right after
	// the call. Binary mode and string_view keep embedded NUL bytes.
	void Write(std::string_view name, std::string_view contents) const
	{
		std::ofstream out(P(name), std::ios::binary);
		out << contents;
	}

	// A file that cannot be opened reads as an empty string, so a comparison with non-empty text
	// also proves that the file exists.
	std::string Read(std::string_view name) const
	{
		std::ifstream in(P(name), std::ios::binary);
		return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	}

	// Lists one level only, hidden names included, which is how a forgotten temporary file would
	// show up. The names are sorted because directory_iterator gives no fixed order.
	std::vector<std::string> ListNames() const
	{
		std::vector<std::string> names;
		for (const auto& e : fs::directory_iterator(m_dir))
			names.push_back(e.path().filename().string());
		std::sort(names.begin(), names.end());
		return names;
	}

	std::string m_dir;
};

TEST_F(FileSystemTest, OpenFileReportsErrnoAndAcceptsBackslashes)
{
	Error error;
	EXPECT_EQ(FileSystem::OpenFile(P("missing"), "rb", &error), nullptr);
	EXPECT_EQ(error.GetType(), Error::Type::Errno);
	EXPECT_NE(error.GetDescription().find("errno 2"), std::string::npos) << error.GetDescription();

	error.Clear();
	EXPECT_FALSE(FileSystem::OpenOwnedFile("", "rb", &error));
	EXPECT_TRUE(error.IsValid());

	fs::create_directory(P("sub"));
	{
		// The inner scope closes the stream, which flushes its buffer; Read() below would
		// otherwise find an empty file.
		FileSystem::ManagedCFilePtr fp = FileSystem::OpenOwnedFile(m_dir + "\\sub\\f.txt", "wb");
		ASSERT_TRUE(fp);
		ASSERT_EQ(std::fputs("hello", fp.get()), 1);
	}
	EXPECT_EQ(Read("sub/f.txt"), "hello");

	std::FILE* fp = FileSystem::OpenFile(P("sub/f.txt"), "rb", nullptr);
	ASSERT_NE(fp, nullptr);
	EXPECT_EQ(FileSystem::FileSize(fp), 5);
	std::fclose(fp);

	// A NUL inside the path would silently name another file.
	error.Clear();
	// The length 2 keeps the NUL and the 'x'. Without it the string would end at the NUL, nothing
	// would be appended, and the existing file would open.
	EXPECT_EQ(FileSystem::OpenFile(std::string(P("sub/f.txt")) + std::string("\0x", 2), "rb", &error), nullptr);
	EXPECT_TRUE(error.IsValid());
}

TEST_F(FileSystemTest, SeekTellAndSizeKeepThePosition)
{
	Write("data", std::string(1000, 'x'));
	FileSystem::ManagedCFilePtr fp = FileSystem::OpenOwnedFile(P("data"), "rb");
	ASSERT_TRUE(fp);
	// From position 123 there are 877 bytes left, yet FileSize() must answer 1000 and put the
	// position back to 123.
	ASSERT_EQ(FileSystem::FSeek64(fp.get(), 123, SEEK_SET), 0);
	EXPECT_EQ(FileSystem::FileSize(fp.get()), 1000);
	EXPECT_EQ(FileSystem::FTell64(fp.get()), 123);
	EXPECT_EQ(FileSystem::GetPathFileSize(P("data")), 1000);
	// Failure is -1, which keeps a missing file apart from an empty one of size 0.
	EXPECT_EQ(FileSystem::GetPathFileSize(P("missing")), -1);
}

TEST_F(FileSystemTest, WriteBinaryFileReplacesWholeAndLeavesNoTemporaries)
{
	// The old text has 28 bytes and the new data 8, so a write in place without truncation would
	// leave a visible tail.
	Write("out.bin", "old contents that are longer");
	// The replaced file must still have exactly these permissions, 0600, after the write.
	fs::permissions(P("out.bin"), fs::perms::owner_read | fs::perms::owner_write);

	// The explicit length is needed for the NUL in the middle: 3 + 1 + 4 = 8 bytes.
	const std::string data("new\0data", 8);
	ASSERT_TRUE(FileSystem::WriteBinaryFile(P("out.bin"), data.data(), data.size()));
	EXPECT_EQ(Read("out.bin"), data);
	EXPECT_EQ(ListNames(), std::vector<std::string>{"out.bin"});
	EXPECT_EQ(fs::status(P("out.bin")).permissions() & fs::perms::all,
		fs::perms::owner_read | fs::perms::owner_write);

	// A null pointer is valid with size 0 and gives an empty file; with size 4, further down, it
	// must be refused.
	ASSERT_TRUE(FileSystem::WriteBinaryFile(P("empty.bin"), nullptr, 0));
	EXPECT_EQ(fs::file_size(P("empty.bin")), 0u);

	// A failed write leaves the old file alone and nothing else behind.
	EXPECT_FALSE(FileSystem::WriteBinaryFile(P("nodir/x.bin"), "x", 1));
	EXPECT_FALSE(FileSystem::WriteBinaryFile(P("out.bin"), nullptr, 4));
	EXPECT_FALSE(FileSystem::WriteBinaryFile("", "x", 1));
	// The null-data call named this very file, so its contents show that the refusal came before
	// any change to it.
	EXPECT_EQ(Read("out.bin"), data);
	EXPECT_EQ(ListNames(), (std::vector<std::string>{"empty.bin", "out.bin"}));
}

// A pending file gets its name only when it is committed whole: a process that ends before (here a
// child that exits in the middle of its write) leaves nothing, and a commit replaces an old file.
TEST_F(FileSystemTest, PendingFilesAppearOnlyWhole)
{
	Write("old.png", "old");
	{
		// Receives the name of the temporary file, and stays empty where the file system can hold
		// a file without a name. Commit and discard need it to find a named temporary, so it must
		// be kept together with the stream.
		std::string pending;
		FileSystem::ManagedCFilePtr fp = FileSystem::CreatePendingFile(P("old.png"), &pending);
		ASSERT_TRUE(fp);
		std::fputs("new contents", fp.get());
		// Pushes the text out of the stdio buffer, so the listing below is taken while the data is
		// already in the pending file.
		std::fflush(fp.get());
		// Nothing new is seen before the commit (where the file system has unnamed files).
		if (pending.empty())
		{
			EXPECT_EQ(ListNames(), std::vector<std::string>{"old.png"});
		}
		Error error;
		// The stream is handed over by move, so fp must not be used after this. The target already
		// exists and has to be replaced, with no second name left in the folder.
		ASSERT_TRUE(FileSystem::CommitPendingFile(std::move(fp), P("old.png"), pending, &error)) << error.GetDescription();
		EXPECT_EQ(Read("old.png"), "new contents");
		EXPECT_EQ(ListNames(), std::vector<std::string>{"old.png"});
	}
	{
		std::string pending;
		FileSystem::ManagedCFilePtr fp = FileSystem::CreatePendingFile(P("new.png"), &pending);
		ASSERT_TRUE(fp);
		std::fputs("x", fp.get());
		// Discarding takes the stream as well; neither new.png nor a temporary may remain.
		FileSystem::DiscardPendingFile(std::move(fp), pending);
		EXPECT_EQ(ListNames(), std::vector<std::string>{"old.png"});
	}

	// A folder that is not there: the system's reason.
	std::string pending;
	Error error;
	EXPECT_FALSE(FileSystem::CreatePendingFile(P("nodir/a.png"), &pending, &error));
	EXPECT_NE(error.GetDescription().find(std::strerror(ENOENT)), std::string::npos) << error.GetDescription();

	// A process that ends in the middle of the write leaves no file at all.
	const pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0)
	{
		// The child is a copy of the test process, so its result travels in the exit code: 0 for
		// an unnamed pending file, 3 for a named temporary, 2 if none could be created. _exit()
		// runs no destructors and flushes no streams, so the pending file is neither committed nor
		// discarded, as in a sudden end.
		std::string name;
		FileSystem::ManagedCFilePtr fp = FileSystem::CreatePendingFile(P("cut.png"), &name);
		if (!fp)
			_exit(2);
		std::fputs("half", fp.get());
		std::fflush(fp.get());
		_exit(name.empty() ? 0 : 3);
	}
	int status = 0;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	// The exit code means something only if the child exited by itself and was not killed by a
	// signal.
	ASSERT_TRUE(WIFEXITED(status));
	// Asks the kernel directly whether this file system supports files without a name. Where it
	// does not, the child's temporary had a name and stays behind, so the last two checks cannot
	// hold and the test is skipped.
	const int probe = open(m_dir.c_str(), O_TMPFILE | O_WRONLY, 0600);
	if (probe < 0)
		GTEST_SKIP() << "the file system of " << m_dir << " has no files without a name";
	close(probe);
	EXPECT_EQ(WEXITSTATUS(status), 0);
	EXPECT_EQ(ListNames(), std::vector<std::string>{"old.png"});
}

TEST_F(FileSystemTest, ReadWholeFiles)
{
	// Four bytes: 'a', NUL, 'b' and 0xFF. A reader that stopped at NUL or converted text would not
	// return them unchanged.
	const std::string data("a\0b\xff", 4);
	Write("f", data);

	const std::optional<std::vector<uint8_t>> bytes = FileSystem::ReadBinaryFile(P("f"));
	ASSERT_TRUE(bytes.has_value());
	EXPECT_EQ(std::string(bytes->begin(), bytes->end()), data);

	const std::optional<std::string> text = FileSystem::ReadFileToString(P("f"));
	ASSERT_TRUE(text.has_value());
	EXPECT_EQ(*text, data);

	Write("empty", "");
	// An empty file is a success with no bytes; a value that is missing altogether stands for
	// failure.
	ASSERT_TRUE(FileSystem::ReadBinaryFile(P("empty")).has_value());
	EXPECT_TRUE(FileSystem::ReadBinaryFile(P("empty"))->empty());

	EXPECT_FALSE(FileSystem::ReadBinaryFile(P("missing")).has_value());
	// On Linux a directory can be opened for reading and only the read itself fails, so the read
	// error must be noticed too, not taken for an empty file.
	EXPECT_FALSE(FileSystem::ReadFileToString(m_dir).has_value());
	EXPECT_FALSE(FileSystem::ReadFileToString("").has_value());

	// The stream readers start from the beginning whatever the position.
	FileSystem::ManagedCFilePtr fp = FileSystem::OpenOwnedFile(P("f"), "rb");
	ASSERT_TRUE(fp);
	// Moves the position to 1. A reader that went on from there would lose the 'a' and return
	// three bytes.
	std::fgetc(fp.get());
	EXPECT_EQ(FileSystem::ReadFileToStringStream(fp.get()), data);
	EXPECT_FALSE(FileSystem::ReadBinaryFileStream(nullptr).has_value());
}

TEST_F(FileSystemTest, StatPathAndOpenFile)
{
	Write("f", "12345");
	FileStatData sd;
	ASSERT_TRUE(FileSystem::StatPath(P("f"), &sd));
	EXPECT_EQ(sd.size, 5);
	EXPECT_EQ(sd.attributes & FILESYSTEM_FILE_ATTRIBUTE_DIRECTORY, 0u);
	EXPECT_EQ(sd.attributes & FILESYSTEM_FILE_ATTRIBUTE_READ_ONLY, 0u);
	// Ten minutes of slack allow for a file system clock that differs from the host's.
	EXPECT_NEAR(static_cast<double>(sd.modification_time), static_cast<double>(time(nullptr)), 600.0);

	// The default option replaces the whole mode, leaving 0400; with no write bit the read-only
	// attribute has to appear.
	fs::permissions(P("f"), fs::perms::owner_read);
	ASSERT_TRUE(FileSystem::StatPath(P("f"), &sd));
	EXPECT_NE(sd.attributes & FILESYSTEM_FILE_ATTRIBUTE_READ_ONLY, 0u);

	ASSERT_TRUE(FileSystem::StatPath(m_dir, &sd));
	EXPECT_NE(sd.attributes & FILESYSTEM_FILE_ATTRIBUTE_DIRECTORY, 0u);
	// stat() commonly gives a directory a size of its own, such as 4096, but here it must be
	// reported as 0.
	EXPECT_EQ(sd.size, 0);

	EXPECT_FALSE(FileSystem::StatPath(P("missing"), &sd));
	EXPECT_FALSE(FileSystem::StatPath("", &sd));
	EXPECT_FALSE(FileSystem::StatPath(P("f"), nullptr));

	// Opened before the unlink, because afterwards there is no name left to open it by.
	FileSystem::ManagedCFilePtr fp = FileSystem::OpenOwnedFile(P("f"), "rb");
	ASSERT_TRUE(fp);
	// The open file keeps its information after its name is gone.
	ASSERT_EQ(unlink(P("f").c_str()), 0);
	FileStatData open_sd;
	ASSERT_TRUE(FileSystem::StatOpenFile(fp.get(), &open_sd));
	EXPECT_EQ(open_sd.size, 5);
	EXPECT_FALSE(FileSystem::StatPath(P("f"), &sd));

	struct stat st;
	EXPECT_TRUE(FileSystem::StatPathRaw(m_dir, &st));
	EXPECT_FALSE(FileSystem::StatPathRaw("", &st));
}

TEST_F(FileSystemTest, ExistenceTests)
{
	Write("file", "x");
	fs::create_directory(P("dir"));
	// The target is never created, so the link itself exists while everything that follows it
	// finds nothing.
	fs::create_symlink(P("nowhere"), P("dangling"));

	// The two flags are the expected answers of FileExists() and DirectoryExists(). Both false
	// means that neither finds anything there, as for the dangling link, because both judge the
	// target of a link.
	struct Case
	{
		std::string path;
		bool file;
		bool directory;
	};
	const Case cases[] = {
		{P("file"), true, false},
		{P("dir"), false, true},
		{P("dir/"), false, true},
		{m_dir + "\\dir", false, true},
		{P("missing"), false, false},
		{P("dangling"), false, false},
		{"", false, false},
		{"/", false, true},
	};
	for (const Case& c : cases)
	{
		EXPECT_EQ(FileSystem::FileExists(c.path), c.file) << c.path;
		EXPECT_EQ(FileSystem::DirectoryExists(c.path), c.directory) << c.path;
	}

	// Unlike the two existence tests, this one looks at the link itself, so a missing target makes
	// no difference.
	EXPECT_TRUE(FileSystem::IsSymbolicLink(P("dangling")));
	EXPECT_FALSE(FileSystem::IsSymbolicLink(P("file")));
	EXPECT_FALSE(FileSystem::IsSymbolicLink(""));
}

TEST_F(FileSystemTest, IsDirectoryEmpty)
{
	EXPECT_TRUE(FileSystem::IsDirectoryEmpty(m_dir));
	// Hidden entries count as contents, so a folder that holds nothing but .git is not empty.
	fs::create_directory(P(".git"));
	EXPECT_FALSE(FileSystem::IsDirectoryEmpty(m_dir));
	// A listing that cannot start counts as empty.
	EXPECT_TRUE(FileSystem::IsDirectoryEmpty(P("missing")));
	EXPECT_TRUE(FileSystem::IsDirectoryEmpty(""));
}

TEST_F(FileSystemTest, CreateDirectoryPath)
{
	Error error;
	ASSERT_TRUE(FileSystem::CreateDirectoryPath(P("a/b/c/"), true, &error)) << error.GetDescription();
	EXPECT_TRUE(fs::is_directory(P("a/b/c")));
	// A directory that is already there counts as success, with and without the recursive flag.
	EXPECT_TRUE(FileSystem::CreateDirectoryPath(P("a/b"), true, &error));
	EXPECT_TRUE(FileSystem::CreateDirectoryPath(P("a/b"), false, &error));
	// Backslashes separate folders here, and the doubled one counts once: \x\\y becomes x/y.
	ASSERT_TRUE(FileSystem::CreateDirectoryPath(m_dir + "\\x\\\\y", true, &error));
	EXPECT_TRUE(fs::is_directory(P("x/y")));

	error.Clear();
	// The parent p is missing. Without the recursive flag the call must fail and must not create p
	// on the way.
	EXPECT_FALSE(FileSystem::CreateDirectoryPath(P("p/q"), false, &error));
	EXPECT_EQ(error.GetDescription().rfind("mkdir() failed: ", 0), 0u) << error.GetDescription();
	EXPECT_FALSE(fs::exists(P("p")));

	// An existing file in the way is a failure, not a success.
	Write("file", "x");
	for (const bool recursive : {false, true})
	{
		// Error keeps its last value, so it is cleared before each call; otherwise the IsValid()
		// check could pass on an older failure.
		error.Clear();
		EXPECT_FALSE(FileSystem::CreateDirectoryPath(P("file"), recursive, &error)) << recursive;
		EXPECT_TRUE(error.IsValid());
		error.Clear();
		EXPECT_FALSE(FileSystem::CreateDirectoryPath(P("file/sub"), recursive, &error)) << recursive;
		EXPECT_TRUE(error.IsValid());
	}

	error.Clear();
	EXPECT_FALSE(FileSystem::CreateDirectoryPath("", true, &error));
	EXPECT_EQ(error.GetDescription(), "Path is empty.");

	EXPECT_TRUE(FileSystem::EnsureDirectoryExists(P("e/f"), true, nullptr));
	EXPECT_TRUE(FileSystem::EnsureDirectoryExists(P("e/f"), false, nullptr));
	EXPECT_TRUE(fs::is_directory(P("e/f")));
}

TEST_F(FileSystemTest, DeleteFileAndLinks)
{
	Error error;
	EXPECT_FALSE(FileSystem::DeleteFile(P("missing"), &error));
	EXPECT_EQ(error.GetDescription(), "File does not exist.");

	// A folder gets the same answer as a missing file, and it must survive the attempt.
	fs::create_directory(P("dir"));
	error.Clear();
	EXPECT_FALSE(FileSystem::DeleteFile(P("dir"), &error));
	EXPECT_EQ(error.GetDescription(), "File does not exist.");
	EXPECT_TRUE(fs::is_directory(P("dir")));

	error.Clear();
	EXPECT_FALSE(FileSystem::DeleteFile("", &error));
	EXPECT_EQ(error.GetDescription(), "Path is empty.");

	Write("file", "x");
	EXPECT_TRUE(FileSystem::DeleteFile(m_dir + "\\file", &error));
	EXPECT_FALSE(fs::exists(P("file")));

	fs::create_symlink(P("nowhere"), P("dangling"));
	// FileExists() is false for a dangling link, so deletion has to judge the link itself or such
	// a link could not be removed.
	EXPECT_TRUE(FileSystem::DeleteFile(P("dangling"), &error));
	EXPECT_FALSE(fs::is_symlink(P("dangling")));

	// Removing a link to a folder leaves the folder and its contents alone.
	Write("dir/keep", "x");
	fs::create_directory_symlink(P("dir"), P("dirlink"));
	EXPECT_TRUE(FileSystem::DeleteSymbolicLink(P("dirlink"), &error)) << error.GetDescription();
	// symlink_status() does not follow links, so it would still see a leftover link even if the
	// link's target were gone.
	EXPECT_FALSE(fs::exists(fs::symlink_status(P("dirlink"))));
	EXPECT_EQ(Read("dir/keep"), "x");

	error.Clear();
	EXPECT_FALSE(FileSystem::DeleteSymbolicLink("", &error));
	EXPECT_EQ(error.GetDescription(), "Invalid path.");

	// Only an empty folder can be deleted this way: the call fails while keep is inside and
	// succeeds once that file is removed.
	EXPECT_FALSE(FileSystem::DeleteDirectory(P("dir")));
	EXPECT_TRUE(FileSystem::DeleteFile(P("dir/keep")));
	EXPECT_TRUE(FileSystem::DeleteDirectory(P("dir")));
	EXPECT_FALSE(FileSystem::DeleteDirectory(""));
}

TEST_F(FileSystemTest, RenamePathReplacesTheTarget)
{
	Write("old", "new data");
	Write("target", "previous");
	Error error;
	ASSERT_TRUE(FileSystem::RenamePath(P("old"), P("target"), &error));
	EXPECT_EQ(Read("target"), "new data");
	EXPECT_EQ(ListNames(), std::vector<std::string>{"target"});

	error.Clear();
	// The first rename used up "old", so the source is missing now. Neither this failure nor the
	// empty path may touch the target.
	EXPECT_FALSE(FileSystem::RenamePath(P("old"), P("other"), &error));
	EXPECT_EQ(error.GetDescription().rfind("rename() failed: ", 0), 0u) << error.GetDescription();
	EXPECT_FALSE(FileSystem::RenamePath("", P("other"), &error));
	EXPECT_EQ(Read("target"), "new data");
}

TEST_F(FileSystemTest, CopyFilePath)
{
	Write("src", "source");
	Write("dst", "existing");

	// With the last argument false an existing target wins: the call fails and the old contents
	// stay.
	EXPECT_FALSE(FileSystem::CopyFilePath(P("src"), P("dst"), false));
	EXPECT_EQ(Read("dst"), "existing");

	EXPECT_TRUE(FileSystem::CopyFilePath(P("src"), P("dst"), true));
	EXPECT_EQ(Read("dst"), "source");

	EXPECT_TRUE(FileSystem::CopyFilePath(P("src"), P("new"), false));
	EXPECT_EQ(Read("new"), "source");

	EXPECT_FALSE(FileSystem::CopyFilePath(P("missing"), P("x"), true));
	EXPECT_FALSE(FileSystem::CopyFilePath(m_dir, P("x"), true));
	EXPECT_FALSE(FileSystem::CopyFilePath(P("src"), P("nodir/x"), true));
	// The three failed copies above must not leave an "x", not even an empty one.
	EXPECT_EQ(ListNames(), (std::vector<std::string>{"dst", "new", "src"}));
}

// Adds a small tree whose names mix upper and lower case. In byte order "Gamma" comes before
// "beta", while ignoring case puts "beta" first, so the two ways of sorting give different
// results.
class FileSystemFindTest : public FileSystemTest
{
protected:
	void SetUp() override
	{
		// The base SetUp() has to run first because it sets m_dir, which P() and Write() build on.
		FileSystemTest::SetUp();
		fs::create_directories(P("Gamma/deep"));
		fs::create_directory(P("beta"));
		Write("Gamma.bin", "12");
		Write("beta.bin", "1");
		Write("notes.TXT", "abc");
		Write(".hidden", "h");
		Write("Gamma/inner.txt", "x");
		Write("Gamma/deep/deepest.txt", "y");
	}

	// Keeps the order of the entries, so tests of sorted searches can compare it directly.
	std::vector<std::string> Names(const std::vector<FindFileEntry>& entries) const
	{
		std::vector<std::string> names;
		for (const FindFileEntry& e : entries)
			names.push_back(e.file_name);
		return names;
	}

	// Returns names relative to m_dir. Unless the caller asked for sorted results they are sorted
	// here by byte value, because directory order is not fixed. The return value of FindFiles() is
	// dropped, so a search without a match shows up as an empty list.
	std::vector<std::string> Find(std::string_view pattern, uint32_t flags)
	{
		std::vector<FindFileEntry> results;
		FileSystem::FindFiles(m_dir, pattern, flags | FILESYSTEM_FIND_RELATIVE_PATHS, &results);
		std::vector<std::string> names = Names(results);
		if (!(flags & FILESYSTEM_FIND_SORT_BY_NAME))
			std::sort(names.begin(), names.end());
		return names;
	}
};

TEST_F(FileSystemFindTest, SortPutsFoldersFirstAndIgnoresCase)
{
	std::vector<FindFileEntry> results;
	ASSERT_TRUE(FileSystem::FindFiles(m_dir, "*",
		FILESYSTEM_FIND_FOLDERS | FILESYSTEM_FIND_FILES | FILESYSTEM_FIND_SORT_BY_NAME, &results));
	// Without the relative flag the names are full paths. The hidden file and the contents of
	// Gamma are absent because neither flag was given.
	EXPECT_EQ(Names(results), (std::vector<std::string>{P("beta"), P("Gamma"), P("beta.bin"), P("Gamma.bin"),
								  P("notes.TXT")}));
	EXPECT_EQ(results[0].attributes & FILESYSTEM_FILE_ATTRIBUTE_DIRECTORY, FILESYSTEM_FILE_ATTRIBUTE_DIRECTORY);
	// Index 3 is Gamma.bin, written with the two bytes "12".
	EXPECT_EQ(results[3].size, 2);
	EXPECT_EQ(results[3].attributes, 0u);
}

TEST_F(FileSystemFindTest, PatternsAndFlags)
{
	using V = std::vector<std::string>;
	constexpr uint32_t FILES = FILESYSTEM_FIND_FILES;
	constexpr uint32_t FOLDERS = FILESYSTEM_FIND_FOLDERS;
	constexpr uint32_t HIDDEN = FILESYSTEM_FIND_HIDDEN_FILES;
	constexpr uint32_t RECURSIVE = FILESYSTEM_FIND_RECURSIVE;

	struct Case
	{
		std::string_view pattern;
		uint32_t flags;
		V expected;
	};
	// Expected lists follow the byte order of Find(), so "Gamma" stands before "beta". In "?eta*"
	// the '?' takes the 'b' and the '*' takes nothing or ".bin". "*.txt" also finds notes.TXT, so
	// wildcard matching ignores case. In a recursive search the pattern is held against the last
	// part of the path, and flags that ask for neither files nor folders find nothing.
	const Case cases[] = {
		{"*", FILES, {"Gamma.bin", "beta.bin", "notes.TXT"}},
		{"*", FILES | HIDDEN, {".hidden", "Gamma.bin", "beta.bin", "notes.TXT"}},
		{"*", FOLDERS, {"Gamma", "beta"}},
		{"*.txt", FILES, {"notes.TXT"}},
		{"?eta*", FILES | FOLDERS, {"beta", "beta.bin"}},
		{"*a*.b?n", FILES, {"Gamma.bin", "beta.bin"}},
		// Without wildcards the name must match exactly, case included.
		{"beta.bin", FILES, {"beta.bin"}},
		{"BETA.BIN", FILES, {}},
		{"*.txt", FILES | RECURSIVE, {"Gamma/deep/deepest.txt", "Gamma/inner.txt", "notes.TXT"}},
		{"*", FOLDERS | RECURSIVE, {"Gamma", "Gamma/deep", "beta"}},
		{"*", 0, {}},
	};
	for (const Case& c : cases)
		EXPECT_EQ(Find(c.pattern, c.flags), c.expected) << "pattern: " << c.pattern << " flags: " << c.flags;
}

TEST_F(FileSystemFindTest, ResultsAreClearedUnlessKept)
{
	// A leftover entry shows whether a search appends to the list or clears it first.
	std::vector<FindFileEntry> results(1);
	results[0].file_name = "previous";

	EXPECT_TRUE(FileSystem::FindFiles(m_dir, "beta.bin", FILESYSTEM_FIND_FILES | FILESYSTEM_FIND_KEEP_ARRAY, &results));
	EXPECT_EQ(Names(results), (std::vector<std::string>{"previous", P("beta.bin")}));

	// A search without a match returns false, and without the keep flag it still empties the list.
	EXPECT_FALSE(FileSystem::FindFiles(m_dir, "nothing", FILESYSTEM_FIND_FILES, &results));
	EXPECT_TRUE(results.empty());

	// Puts a stale entry back, so the next check proves that a folder that cannot be listed clears
	// the list as well.
	results.resize(1);
	EXPECT_FALSE(FileSystem::FindFiles(P("missing"), "*", FILESYSTEM_FIND_FILES, &results));
	EXPECT_TRUE(results.empty());
	EXPECT_FALSE(FileSystem::FindFiles("", "*", FILESYSTEM_FIND_FILES, &results));
	EXPECT_FALSE(FileSystem::FindFiles(m_dir, "*", FILESYSTEM_FIND_FILES, nullptr));

	// A trailing separator on the folder does not double up in the names.
	EXPECT_TRUE(FileSystem::FindFiles(m_dir + "/", "beta.bin", FILESYSTEM_FIND_FILES, &results));
	EXPECT_EQ(Names(results), std::vector<std::string>{P("beta.bin")});
	// The backslashes of the folder argument come back as forward slashes in the results.
	EXPECT_TRUE(FileSystem::FindFiles(m_dir + "\\Gamma\\", "inner.txt", FILESYSTEM_FIND_FILES, &results));
	EXPECT_EQ(Names(results), std::vector<std::string>{P("Gamma/inner.txt")});
}

TEST_F(FileSystemFindTest, LinkCyclesAreListedOnce)
{
	// The link leads from Gamma/deep back to the top, so following it without a check would give
	// Gamma/deep/up/Gamma/deep/up and so on. The link itself is listed once, but nothing below it.
	fs::create_directory_symlink(m_dir, P("Gamma/deep/up"));
	fs::create_symlink(P("nowhere"), P("dangling"));

	const std::vector<std::string> folders = Find("*", FILESYSTEM_FIND_FOLDERS | FILESYSTEM_FIND_RECURSIVE);
	EXPECT_EQ(folders, (std::vector<std::string>{"Gamma", "Gamma/deep", "Gamma/deep/up", "beta"}));

	// A dangling link is still listed (as a file) so that it can be removed.
	const std::vector<std::string> files = Find("dangling", FILESYSTEM_FIND_FILES);
	EXPECT_EQ(files, std::vector<std::string>{"dangling"});
}

TEST_F(FileSystemTest, RecursiveDeleteDirectoryRemovesLinksNotTheirTargets)
{
	// The tree holds three kinds of link: one to a folder outside, one to nothing and one back to
	// the tree itself. Following the first would delete outside/keep, and following the last would
	// lead round in circles.
	fs::create_directories(P("outside"));
	Write("outside/keep", "precious");
	fs::create_directories(P("tree/a/b"));
	Write("tree/.hidden", "h");
	Write("tree/a/b/file", "f");
	fs::create_directory_symlink(P("outside"), P("tree/a/link"));
	fs::create_symlink(P("nowhere"), P("tree/dangling"));
	fs::create_directory_symlink(P("tree"), P("tree/a/b/loop"));

	EXPECT_TRUE(FileSystem::RecursiveDeleteDirectory(P("tree")));
	EXPECT_FALSE(fs::exists(fs::symlink_status(P("tree"))));
	EXPECT_EQ(Read("outside/keep"), "precious");

	// The tree is gone by now, and deleting a missing folder is a failure.
	EXPECT_FALSE(FileSystem::RecursiveDeleteDirectory(P("tree")));
	EXPECT_FALSE(FileSystem::RecursiveDeleteDirectory(""));
}

TEST_F(FileSystemTest, SharedOpensHonourEachOther)
{
	using FileSystem::FileShareMode;
	Write("f", "original");

	{
		// Two readers that deny writing can coexist, because neither of them writes.
		FileSystem::ManagedCFilePtr reader1 = FileSystem::OpenOwnedSharedFile(P("f"), "rb", FileShareMode::DenyWrite);
		ASSERT_TRUE(reader1);
		FileSystem::ManagedCFilePtr reader2 = FileSystem::OpenOwnedSharedFile(P("f"), "rb", FileShareMode::DenyWrite);
		EXPECT_TRUE(reader2);

		// A refused writer must not have truncated the file on its way in.
		Error error;
		// Mode "wb" truncates as part of a plain open, so the sharing check has to come before the
		// truncation.
		EXPECT_FALSE(FileSystem::OpenOwnedSharedFile(P("f"), "wb", FileShareMode::DenyWrite, &error));
		EXPECT_EQ(error.GetType(), Error::Type::Errno);
		EXPECT_EQ(Read("f"), "original");

		// Denying nothing and only reading, this open conflicts with neither of the two readers.
		// The stream is a temporary and closes at the end of the statement.
		EXPECT_TRUE(FileSystem::OpenOwnedSharedFile(P("f"), "rb", FileShareMode::DenyNone));
	}

	{
		// "r+b" opens for writing without truncating. While this stream is open, even a reader is
		// shut out.
		FileSystem::ManagedCFilePtr writer = FileSystem::OpenOwnedSharedFile(P("f"), "r+b", FileShareMode::DenyReadWrite);
		ASSERT_TRUE(writer);
		EXPECT_FALSE(FileSystem::OpenOwnedSharedFile(P("f"), "rb", FileShareMode::DenyWrite));
		EXPECT_FALSE(FileSystem::OpenOwnedSharedFile(P("f"), "rb", static_cast<FileShareMode>(77)));
	}

	{
		// Streams of the earlier blocks were closed at the end of their scopes, which ended their
		// claims on the file; one still open would make this writer fail.
		FileSystem::ManagedCFilePtr writer = FileSystem::OpenOwnedSharedFile(P("f"), "wb", FileShareMode::DenyWrite);
		ASSERT_TRUE(writer);
		ASSERT_EQ(std::fputs("replaced", writer.get()), 1);
	}
	EXPECT_EQ(Read("f"), "replaced");

	Error error;
	EXPECT_FALSE(FileSystem::OpenOwnedSharedFile(P("missing"), "rb", FileShareMode::DenyNone, &error));
	EXPECT_EQ(error.GetType(), Error::Type::Errno);
	// "q" is not an fopen() mode. The file exists and nothing else holds it, so the mode string
	// alone causes the failure.
	EXPECT_FALSE(FileSystem::OpenOwnedSharedFile(P("f"), "q", FileShareMode::DenyNone, &error));
}

TEST_F(FileSystemTest, OpenFileDescriptor)
{
	// The result is a plain descriptor with no owner object, so the caller has to close it.
	const int fd = FileSystem::OpenFileDescriptor(P("fd"), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(write(fd, "abc", 3), 3);
	close(fd);
	EXPECT_EQ(Read("fd"), "abc");
	EXPECT_EQ(FileSystem::OpenFileDescriptor(P("missing"), O_RDONLY, 0), -1);
}

TEST_F(FileSystemTest, ReadFileWithProgressWithoutCallback)
{
	// The bytes run from 0 to 99 and are all different, so a chunk stored at the wrong offset
	// would show.
	std::string data(100, '\0');
	for (size_t i = 0; i < data.size(); i++)
		data[i] = static_cast<char>(i);
	Write("f", data);

	FileSystem::ManagedCFilePtr fp = FileSystem::OpenOwnedFile(P("f"), "rb");
	ASSERT_TRUE(fp);
	std::string buffer(100, 'x');
	Error error;
	// The chunk size 7 does not divide 100: fourteen chunks give 98 bytes and the last one has to
	// stop at 2.
	EXPECT_EQ(FileSystem::ReadFileWithProgress(fp.get(), buffer.data(), 100, nullptr, &error, 7), 100u);
	EXPECT_FALSE(error.IsValid());
	EXPECT_EQ(buffer, data);

	// Asking for more than the file holds gives what is there and an error.
	ASSERT_EQ(FileSystem::FSeek64(fp.get(), 50, SEEK_SET), 0);
	std::string big(200, 'x');
	// From position 50 there are 50 bytes left: three chunks of 16 make 48, and the fourth finds
	// only 2. Those 2 still count in the result, although the call also reports an error.
	EXPECT_EQ(FileSystem::ReadFileWithProgress(fp.get(), big.data(), big.size(), nullptr, &error, 16), 50u);
	EXPECT_EQ(error.GetDescription().rfind("fread() failed: ", 0), 0u) << error.GetDescription();
	EXPECT_EQ(big.substr(0, 50), data.substr(50));
}

namespace
{
	// Records the progress it is given and asks to stop once it has seen a set number of values.
	class RecordingProgress final : public SilentProgressCallback
	{
	public:
		explicit RecordingProgress(size_t cancel_after) : m_cancel_after(cancel_after) {}

		// Counts reported values, not bytes, so the moment of cancelling depends on how often the
		// reader reports.
		bool IsCancelled() const override { return values.size() >= m_cancel_after; }
		bool IsCancellable() const override { return true; }
		void SetProgressRange(uint32_t r) override { range = r; }
		void SetProgressValue(uint32_t v) override { values.push_back(v); }
		bool ModalConfirmation(const char*) override { return true; }

		uint32_t range = 0;
		std::vector<uint32_t> values;

	private:
		size_t m_cancel_after;
	};
} // namespace

TEST_F(FileSystemTest, ReadFileWithProgressReportsAndStopsWhenCancelled)
{
	Write("f", std::string(100, 'a'));

	{
		FileSystem::ManagedCFilePtr fp = FileSystem::OpenOwnedFile(P("f"), "rb");
		ASSERT_TRUE(fp);
		// SIZE_MAX is a count that is never reached, so this run is not cancelled.
		RecordingProgress progress(SIZE_MAX);
		std::string buffer(100, 'x');
		EXPECT_EQ(FileSystem::ReadFileWithProgress(fp.get(), buffer.data(), 100, &progress, nullptr, 25), 100u);
		EXPECT_EQ(progress.range, 100u);
		// Progress is the number of bytes done before a chunk is read, so the final 100 does not
		// appear.
		EXPECT_EQ(progress.values, (std::vector<uint32_t>{0, 25, 50, 75}));
	}

	{
		// Cancelling after two chunks reads exactly those two.
		FileSystem::ManagedCFilePtr fp = FileSystem::OpenOwnedFile(P("f"), "rb");
		ASSERT_TRUE(fp);
		// The values 0 and 25 are recorded around the first two chunks. After that IsCancelled()
		// is true and the read ends with 2 * 25 = 50 bytes.
		RecordingProgress progress(2);
		std::string buffer(100, 'x');
		EXPECT_EQ(FileSystem::ReadFileWithProgress(fp.get(), buffer.data(), 100, &progress, nullptr, 25), 50u);
		// The second half of the buffer still holds its filler, so nothing was stored past the
		// reported count.
		EXPECT_EQ(buffer.substr(50), std::string(50, 'x'));
	}
}

TEST(ProgressCallback, NullCallbackNeverCancelsAndRefusesConfirmation)
{
	std::unique_ptr<ProgressCallback> cb = ProgressCallback::CreateNullProgressCallback();
	cb->SetProgressRange(10);
	cb->SetProgressValue(5);
	EXPECT_FALSE(cb->IsCancelled());
	EXPECT_FALSE(cb->IsCancellable());
	// Messages are plain text even when they contain percent signs. Used as a printf format, "%s"
	// would read an argument that was not passed, and "%n" in the call below would write through
	// one.
	EXPECT_FALSE(cb->ModalConfirmation("100% sure? %s %d"));
	cb->DisplayError("%s%n%d");
}

TEST_F(FileSystemTest, MapFileReadOnly)
{
	Write("f", "mapped bytes");
	FileSystem::MappedFile mapping = FileSystem::MapFileReadOnly(P("f"));
	// These two checks stop the test on failure, because the memcmp() after them needs a valid
	// pointer and twelve readable bytes.
	ASSERT_NE(mapping.data, nullptr);
	ASSERT_EQ(mapping.size, 12u);
	EXPECT_EQ(std::memcmp(mapping.data, "mapped bytes", 12), 0);

	// Moving hands the mapping over and leaves the source with a null pointer, so only one object
	// refers to it.
	FileSystem::MappedFile moved = std::move(mapping);
	EXPECT_EQ(mapping.data, nullptr);
	EXPECT_EQ(std::memcmp(moved.data, "mapped bytes", 12), 0);

	Write("empty", "");
	// A mapping of length zero is not possible with mmap(), so an empty file gives null just as a
	// failure does; the pointer alone does not tell the two apart.
	EXPECT_EQ(FileSystem::MapFileReadOnly(P("empty")).data, nullptr);
	EXPECT_EQ(FileSystem::MapFileReadOnly(P("missing")).data, nullptr);
	EXPECT_EQ(FileSystem::MapFileReadOnly(m_dir).data, nullptr);
	EXPECT_EQ(FileSystem::MapFileReadOnly("").data, nullptr);
}

TEST_F(FileSystemTest, HostQueries)
{
	EXPECT_EQ(FileSystem::GetWorkingDirectory(), fs::current_path().string());

	// The path must be absolute and name an existing file, here the test program that is running.
	const std::string program = FileSystem::GetProgramPath();
	EXPECT_TRUE(Path::IsAbsolute(program)) << program;
	EXPECT_TRUE(FileSystem::FileExists(program)) << program;

	EXPECT_EQ(FileSystem::GetRootDirectories(), std::vector<std::string>{"/"});

	// Switching compression off on a file without it needs no change.
	Write("f", "x");
	EXPECT_TRUE(FileSystem::SetPathCompression(P("f"), false));
	// Even a request that would change nothing has to fail when the file is not there.
	EXPECT_FALSE(FileSystem::SetPathCompression(P("missing"), false));
}
