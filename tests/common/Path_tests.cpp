/*
 * Pins down the path helpers, largely through tables that pair an input with the exact text
 * expected back. Backslashes count as separators throughout, and normalised results use forward
 * slashes. The string tests need no files, while the PathRealPathTest cases build real folders and
 * links in a temporary directory because link resolution depends on what is on disk. Relative
 * inputs to CreateFileURL and RealPath depend on the current directory, so those expectations are
 * derived from it or look only at the start and end of the result.
 */
#include "common/FileSystem.h"
#include "common/Path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

namespace
{
	// Two inputs and one result. The views do not own their text; the tables fill them from string
	// literals, which outlive the test.
	struct StringCase
	{
		std::string_view a;
		std::string_view b;
		std::string_view expected;
	};

	struct UnaryCase
	{
		std::string_view input;
		std::string_view expected;
	};
} // namespace

TEST(Path, IsAbsolute)
{
	EXPECT_TRUE(Path::IsAbsolute("/"));
	EXPECT_TRUE(Path::IsAbsolute("/home/x"));
	EXPECT_TRUE(Path::IsAbsolute("\\home\\x"));
	EXPECT_FALSE(Path::IsAbsolute(""));
	EXPECT_FALSE(Path::IsAbsolute("x/y"));
	EXPECT_FALSE(Path::IsAbsolute("./x"));
	// A drive letter is no root here; only a leading separator makes a path absolute.
	EXPECT_FALSE(Path::IsAbsolute("C:/x"));
}

TEST(Path, ToNativePathNormalisesSeparators)
{
	const UnaryCase cases[] = {
		{"", ""},
		{"/", "/"},
		{"///", "/"},
		{"a\\\\b//c/", "a/b/c"},
		{"\\\\server\\share", "/server/share"},
		{"a", "a"},
	};
	for (const UnaryCase& c : cases)
		EXPECT_EQ(Path::ToNativePath(c.input), c.expected) << "input: " << c.input;
}

TEST(Path, Combine)
{
	// An empty base acts like the root, so "" with "x" gives the absolute "/x". A caller that
	// wants a relative result must not pass an empty base.
	const StringCase cases[] = {
		{"/a/", "/b/", "/a/b"},
		{"\\a\\", "\\b\\", "/a/b"},
		{"", "x", "/x"},
		{"/", "x", "/x"},
		{"/", "", "/"},
		{"a//", "//b", "a/b"},
		{"a", "b\\c", "a/b/c"},
	};
	for (const StringCase& c : cases)
		EXPECT_EQ(Path::Combine(c.a, c.b), c.expected) << "base: " << c.a << " name: " << c.b;
}

TEST(Path, SplitComponentsDropsEmptyPieces)
{
	using V = std::vector<std::string_view>;
	EXPECT_EQ(Path::SplitComponents(""), V{});
	EXPECT_EQ(Path::SplitComponents("/"), V{});
	// The extra parentheses keep the commas inside the braces from being read as further macro
	// arguments.
	EXPECT_EQ(Path::SplitComponents("//a\\\\b/"), (V{"a", "b"}));
	EXPECT_EQ(Path::SplitNativePath("x/y.z"), (V{"x", "y.z"}));
	EXPECT_EQ(Path::JoinNativeComponents(V{"a", "b", "c"}), "a/b/c");
}

TEST(Path, Canonicalize)
{
	// A ".." removes the named piece before it: in "a/../../x" the first removes "a", and the
	// second has nothing left to remove, so it stays. At the root there is no parent and it is
	// dropped. A path that cancels out completely becomes empty, while a lone "." stays ".".
	const UnaryCase cases[] = {
		{"a/./b/../c", "a/c"},
		{"a\\.\\b\\..\\c", "a/c"},
		{".", "."},
		{"./a", "a"},
		{"../x", "../x"},
		// Each leading ".." is a further level up; one must not cancel the other.
		{"../../x", "../../x"},
		{"a/../../x", "../x"},
		{"/a/b/..", "/a"},
		{"/../x", "/x"},
		{"/..", "/"},
		{"/", "/"},
		{"", ""},
		{"a/..", ""},
	};
	for (const UnaryCase& c : cases)
		EXPECT_EQ(Path::Canonicalize(c.input), c.expected) << "input: " << c.input;
}

TEST(Path, MakeRelative)
{
	// The shared leading pieces are dropped, each remaining base piece becomes "..", and the rest
	// of the path follows. For "/a/b/c" from "/a/d" the shared piece is "a", "d" gives one "..",
	// and the result is "../b/c". Equal paths give an empty string, not ".".
	const StringCase cases[] = {
		{"/a/b/c", "/a/d", "../b/c"},
		{"/a/b", "/a/b", ""},
		{"/a/b/c", "/a/b", "c"},
		{"/a", "/b/c", "../../a"},
		{"/a/b", "/", "a/b"},
		// Unless both are absolute the path comes back as it is (normalised).
		{"x\\y", "/a", "x/y"},
		{"/x/y", "rel", "/x/y"},
	};
	for (const StringCase& c : cases)
		EXPECT_EQ(Path::MakeRelative(c.a, c.b), c.expected) << "path: " << c.a << " base: " << c.b;
}

TEST(Path, ExtensionsLookOnlyAtTheFileName)
{
	const UnaryCase extensions[] = {
		{"a.b.c", "c"},
		{"/dumps/x.gs", "gs"},
		{"noext", ""},
		{"dir.old/file", ""},
		{"dir.old\\file", ""},
		{"x.", ""},
		{"", ""},
	};
	for (const UnaryCase& c : extensions)
		EXPECT_EQ(Path::GetExtension(c.input), c.expected) << "input: " << c.input;

	EXPECT_EQ(Path::ReplaceExtension("a.b.c", "gs"), "a.b.gs");
	// Just the last extension is swapped, so ".xz" goes and ".gs" stays.
	EXPECT_EQ(Path::ReplaceExtension("/d/x.gs.xz", "png"), "/d/x.gs.png");
	// A name without an extension is left alone; none is added.
	EXPECT_EQ(Path::ReplaceExtension("name", "gs"), "name");
	// A "." in a directory name must not redirect the result into another folder.
	EXPECT_EQ(Path::ReplaceExtension("dir.old/file", "gs"), "dir.old/file");
	EXPECT_EQ(Path::ReplaceExtension("", "gs"), "");
}

TEST(Path, DirectoryFileNameAndTitle)
{
	// "/x" keeps the root as its directory, while a bare "x" has none and gives an empty string. A
	// trailing separator ends the directory part, so "a/" gives "a" here and an empty file name
	// below.
	const UnaryCase directories[] = {
		{"/a/b", "/a"},
		{"a\\b", "a"},
		{"/x", "/"},
		{"x", ""},
		{"a/", "a"},
		{"", ""},
	};
	for (const UnaryCase& c : directories)
		EXPECT_EQ(Path::GetDirectory(c.input), c.expected) << "input: " << c.input;

	const UnaryCase filenames[] = {
		{"/a/b", "b"},
		{"a\\b/c\\d.e", "d.e"},
		{"a/", ""},
		{"x", "x"},
		{"", ""},
	};
	for (const UnaryCase& c : filenames)
		EXPECT_EQ(Path::GetFileName(c.input), c.expected) << "input: " << c.input;

	EXPECT_EQ(Path::GetFileTitle("a.b.c"), "a.b");
	EXPECT_EQ(Path::GetFileTitle("/d.x/file"), "file");
	// The leading dot counts as the start of an extension, which leaves an empty title.
	EXPECT_EQ(Path::GetFileTitle("/d/.hidden"), "");

	EXPECT_EQ(Path::ReplaceFileName("/a/b", "c"), "/a/c");
	// The directory part is kept as written, so the backslash is not normalised here, unlike in
	// Combine or InsertDirectory.
	EXPECT_EQ(Path::ReplaceFileName("a\\b", "c"), "a\\c");
	EXPECT_EQ(Path::ReplaceFileName("b", "c"), "c");
}

TEST(Path, InsertDirectory)
{
	// The new folder goes between the directory and the file name. With no file name, as in "/a/",
	// the result ends at the folder without a trailing separator. An empty folder name only
	// normalises the path.
	const StringCase cases[] = {
		{"/a/f.txt", "sub", "/a/sub/f.txt"},
		{"\\a\\f.txt", "sub/", "/a/sub/f.txt"},
		{"f.txt", "sub", "sub/f.txt"},
		{"/a/", "sub", "/a/sub"},
		{"a\\f", "", "a/f"},
		{"", "sub", "sub"},
	};
	for (const StringCase& c : cases)
		EXPECT_EQ(Path::InsertDirectory(c.a, c.b), c.expected) << "path: " << c.a << " dir: " << c.b;
}

TEST(Path, MakeSafeFileName)
{
	EXPECT_EQ(Path::MakeSafeFileName("a:b/c.", true), "a_b_c_");
	// The flag decides whether "/" is replaced too; with false the text may still span folders.
	EXPECT_EQ(Path::MakeSafeFileName("a:b/c.", false), "a_b/c_");
	EXPECT_EQ(Path::MakeSafeFileName("q\"*<>?|\\", true), "q_______");
	// The explicit length of 5 is needed because the text contains a zero byte, which would
	// otherwise end it after three characters.
	EXPECT_EQ(Path::MakeSafeFileName(std::string_view("t\x01\x1f\0x", 5), true), "t___x");
	// Code points above ASCII survive; broken UTF-8 becomes U+FFFD instead of passing through.
	EXPECT_EQ(Path::MakeSafeFileName("caf\xC3\xA9 \xE2\x9C\x93", true), "caf\xC3\xA9 \xE2\x9C\x93");
	EXPECT_EQ(Path::MakeSafeFileName("a\xC3", true), "a\xEF\xBF\xBD");
	EXPECT_EQ(Path::MakeSafeFileName("\xFF/", false), "\xEF\xBF\xBD/");
	EXPECT_EQ(Path::MakeSafeFileName(".", true), "_");
	// Only the final dot is replaced, which is enough to stop the name from meaning the parent
	// folder.
	EXPECT_EQ(Path::MakeSafeFileName("..", true), "._");
	EXPECT_EQ(Path::MakeSafeFileName("", true), "");

	std::string s = "x:y.";
	Path::MakeSafeFileNameInPlace(&s);
	EXPECT_EQ(s, "x_y_");
	std::string t = "p/q";
	Path::MakeSafeFileNameInPlace(t, false);
	EXPECT_EQ(t, "p/q");
}

TEST(Path, URLEncodeAndDecode)
{
	EXPECT_EQ(Path::URLEncode("a b~-_.!*'()"), "a%20b~-_.!*'()");
	// By default escapes use lower-case digits and "/" is escaped too; the path-segment mode
	// further down uses upper-case digits.
	EXPECT_EQ(Path::URLEncode("\xC3\xA9/+"), "%c3%a9%2f%2b");
	EXPECT_EQ(Path::URLDecode("%20"), " ");
	EXPECT_EQ(Path::URLDecode("%41%4a%4A"), "AJJ");
	// "+" is not read as a space, which is the form-encoding rule.
	EXPECT_EQ(Path::URLDecode("a+b"), "a+b");
	// A "%" without two characters after it ends the text.
	EXPECT_EQ(Path::URLDecode("ab%4"), "ab");
	EXPECT_EQ(Path::URLDecode("ab%"), "ab");
	// Digits that are not hexadecimal decode to a zero byte, and the text goes on after them. The
	// literal is split because "\01" would be a single octal escape.
	EXPECT_EQ(Path::URLDecode("%zz1"), std::string("\0" "1", 2));

	std::string all;
	for (int i = 0; i < 256; i++)
		all.push_back(static_cast<char>(i));
	EXPECT_EQ(Path::URLDecode(Path::URLEncode(all)), all);
}

// A name kept as one path segment: only the unreserved characters stay, the rest is encoded in
// upper-case digits, and every byte decodes back.
TEST(Path, URLEncodeAPathSegment)
{
	using Path::URLEncoding;
	// Unlike the default mode, this one also escapes !*'(). Dots stay, but each "/" becomes %2F,
	// so "a/../b" can no longer climb out of its segment.
	const std::pair<const char*, const char*> cases[] = {
		{"Plain_Name-1.2~", "Plain_Name-1.2~"},
		{"a/../b?c=d#e", "a%2F..%2Fb%3Fc%3Dd%23e"},
		{"!*'() ", "%21%2A%27%28%29%20"},
		{"caf\xc3\xa9", "caf%C3%A9"},
	};
	for (const auto& [text, encoded] : cases)
		EXPECT_EQ(Path::URLEncode(text, URLEncoding::PathSegment), encoded) << text;

	std::string all;
	for (int i = 0; i < 256; i++)
		all.push_back(static_cast<char>(i));
	const std::string encoded = Path::URLEncode(all, URLEncoding::PathSegment);
	EXPECT_EQ(Path::URLDecode(encoded), all);
	// The 66 unreserved characters as they are, the other 190 bytes as escapes in upper-case digits.
	EXPECT_EQ(encoded.size(), 66u + 190u * 3u);
	// Only the two digits after each "%" are examined, since the letters a to f also appear
	// unescaped as themselves.
	for (size_t at = encoded.find('%'); at != std::string::npos; at = encoded.find('%', at + 1))
		ASSERT_EQ(encoded.substr(at + 1, 2).find_first_of("abcdef"), std::string::npos) << encoded.substr(at, 3);
}

TEST(Path, CreateFileURL)
{
	// The separators survive although URLEncode would escape them. The third slash is the path's
	// own root.
	EXPECT_EQ(Path::CreateFileURL("/My Files/x.gs"), "file:///My%20Files/x.gs");
	EXPECT_EQ(Path::CreateFileURL("\\a\\b#c"), "file:///a/b%23c");
	EXPECT_EQ(Path::CreateFileURL("/"), "file:///");
	EXPECT_EQ(Path::CreateFileURL(""), "");

	// A relative path is taken from the current directory.
	const std::string url = Path::CreateFileURL("rel.gs");
	// Searching backwards from position 0 can match only at the start, so this is a prefix test.
	EXPECT_EQ(url.rfind("file:///", 0), 0u);
	EXPECT_EQ(url.substr(url.size() - 7), "/rel.gs");
}

// Gives each test its own new folder on disk and removes it afterwards.
class PathRealPathTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// mkdtemp overwrites the six X characters in place, so the template has to be a writable
		// string.
		std::string templ = (std::filesystem::temp_directory_path() / "gsr_path_XXXXXX").string();
		ASSERT_NE(mkdtemp(templ.data()), nullptr);
		// The temporary folder itself may sit behind a link.
		m_dir = std::filesystem::canonical(templ).string();
	}

	void TearDown() override
	{
		// With an error code, a failed removal is reported in ec instead of thrown.
		std::error_code ec;
		std::filesystem::remove_all(m_dir, ec);
	}

	std::string m_dir;
};

TEST_F(PathRealPathTest, ResolvesLinksAndKeepsTheMissingTail)
{
	std::filesystem::create_directories(m_dir + "/real/inner");
	std::filesystem::create_directory_symlink(m_dir + "/real", m_dir + "/link");
	// The target is never created, which makes this link dangling.
	std::filesystem::create_symlink(m_dir + "/nowhere", m_dir + "/dangling");

	EXPECT_EQ(Path::RealPath(m_dir + "/link/inner"), m_dir + "/real/inner");
	EXPECT_EQ(Path::RealPath(m_dir + "\\link\\inner\\"), m_dir + "/real/inner");
	// The part that exists is resolved through the link, and the missing pieces are appended to
	// it.
	EXPECT_EQ(Path::RealPath(m_dir + "/link/missing/x"), m_dir + "/real/missing/x");
	// ".." after a link is the parent of the link's target.
	EXPECT_EQ(Path::RealPath(m_dir + "/link/inner/../.."), m_dir);
	EXPECT_EQ(Path::RealPath(m_dir + "/./real/./inner"), m_dir + "/real/inner");
	// A link that leads nowhere stops the resolution; the rest is kept as written, and the caller
	// that asks is told (a loop of links likewise).
	EXPECT_EQ(Path::RealPath(m_dir + "/dangling/x"), m_dir + "/dangling/x");
	// Each link points at the other, so following them would never end. A link may be created
	// before its target exists.
	std::filesystem::create_symlink(m_dir + "/loop_b", m_dir + "/loop_a");
	std::filesystem::create_symlink(m_dir + "/loop_a", m_dir + "/loop_b");
	const struct
	{
		const char* path;
		bool unresolved;
	} cases[] = {{"/dangling/x", true}, {"/dangling", true}, {"/loop_a/x", true}, {"/link/inner", false}, {"/link/missing/x", false}};
	for (const auto& c : cases)
	{
		// Starts as the opposite of the expected value, so a call that leaves the flag unwritten
		// fails in both directions.
		bool unresolved = !c.unresolved;
		Path::RealPath(m_dir + c.path, &unresolved);
		EXPECT_EQ(unresolved, c.unresolved) << c.path;
	}
}

TEST_F(PathRealPathTest, OddInputs)
{
	EXPECT_EQ(Path::RealPath("/"), "/");
	EXPECT_EQ(Path::RealPath("/.."), "/");
	EXPECT_EQ(Path::RealPath("//"), "/");

	// The working directory may itself be reached through a link, so it is resolved before being
	// compared.
	const std::string cwd = Path::RealPath(FileSystem::GetWorkingDirectory());
	EXPECT_EQ(Path::RealPath("no_such_entry_here/a"), Path::Combine(cwd, "no_such_entry_here/a"));
	EXPECT_EQ(Path::RealPath(""), cwd);
}
