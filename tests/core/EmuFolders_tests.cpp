/*
 * Tests how the program picks its data root, derives the other folders from it, creates them and
 * finds resource files in them. The folders are process-wide strings, so the fixture saves them,
 * points the program folder at a fresh temporary directory and puts everything back afterwards.
 * Most tests follow the same path: set the environment, marker files or settings, call one
 * EmuFolders function, then compare the strings and what now exists on disk. Log output is checked
 * by sending the console to a file in the temporary directory. Environment changes go through a
 * scoped helper, so they end with the test or loop pass that made them.
 */
#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/MemorySettingsInterface.h"
#include "common/Path.h"
#include "core/EmuFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace
{
	namespace fs = std::filesystem;

	// Binary mode keeps line endings as they are. A missing file gives an empty string, not an
	// error.
	std::string ReadText(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		std::stringstream ss;
		ss << in.rdbuf();
		return ss.str();
	}

	// Replaces any existing contents but does not create parent folders, so the folder must exist
	// beforehand.
	void WriteText(const std::string& path, const std::string& contents)
	{
		std::ofstream out(path, std::ios::binary | std::ios::trunc);
		out << contents;
	}

	bool IsDirectory(const std::string& path)
	{
		std::error_code ec;
		// The error_code overload reports a missing path as false instead of throwing, so a failed
		// expectation does not abort the test.
		return fs::is_directory(path, ec);
	}

	// Sets or unsets an environment variable for the lifetime of the object.
	class ScopedEnv
	{
	public:
		// Only the name pointer is kept, so it must outlive the object; the callers pass string
		// literals. The old value is copied before the change, because the text getenv returns may
		// not survive it.
		ScopedEnv(const char* name, std::optional<std::string> value)
			: m_name(name)
		{
			if (const char* old = std::getenv(name))
				m_old = old;
			Set(value);
		}
		// If the variable did not exist before, m_old is empty and the variable is removed again.
		// Objects for the same variable must be destroyed in reverse order of creation, or an
		// outdated value is put back.
		~ScopedEnv() { Set(m_old); }

		ScopedEnv(const ScopedEnv&) = delete;
		ScopedEnv& operator=(const ScopedEnv&) = delete;

	private:
		void Set(const std::optional<std::string>& value)
		{
			// An empty string still sets the variable. Only nullopt removes it, and the runtime
			// folder test relies on the difference.
			if (value)
				setenv(m_name, value->c_str(), 1);
			else
				unsetenv(m_name);
		}

		const char* m_name;
		std::optional<std::string> m_old;
	};

	// Saving and restoring pair these pointers with saved values by index, so the order must be
	// the same on both calls. A folder missing from this list would carry its value over into the
	// next test.
	std::vector<std::string*> AllFolders()
	{
		using namespace EmuFolders;
		return {&AppRoot, &Resources, &DataRoot, &Settings, &Runtime, &Bios, &Snapshots, &Savestates, &MemoryCards, &Logs,
			&Cheats, &Patches, &Covers, &GameSettings, &UserResources, &Cache, &Textures, &InputProfiles, &Videos,
			&DebuggerLayouts, &DebuggerSettings};
	}

	// Every test works in a temporary folder ("app" is the program folder) and leaves the folders, the
	// configuration members they read and the environment as it found them.
	class EmuFoldersTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			std::string templ = (fs::temp_directory_path() / "emufolders_tests_XXXXXX").string();
			// mkdtemp replaces the XXXXXX in place, so it needs the string's own writable buffer.
			ASSERT_NE(mkdtemp(templ.data()), nullptr);
			m_temp = templ;
			m_app = m_temp + "/app";
			fs::create_directory(m_app);

			for (std::string* folder : AllFolders())
				m_saved_folders.push_back(*folder);

			// No real home folder is ever touched.
			m_home = std::make_unique<ScopedEnv>("HOME", m_temp + "/home");
			m_xdg = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", std::nullopt);

			EmuFolders::AppRoot = m_app;
		}

		void TearDown() override
		{
			const std::vector<std::string*> folders = AllFolders();
			// The second bound covers a SetUp that stopped early: with nothing saved, the folders
			// are left alone instead of being read past the end of the vector.
			for (size_t i = 0; i < folders.size() && i < m_saved_folders.size(); i++)
				*folders[i] = m_saved_folders[i];
			m_xdg.reset();
			m_home.reset();
			// Stops logging to the file before the directory that holds it is removed. It also
			// covers tests that ended early on a failed ASSERT.
			Console::SetFileOutputLevel(Console::LogLevel::None, {});

			std::error_code ec;
			fs::remove_all(m_temp, ec);
		}

		std::string m_temp;
		std::string m_app;

	private:
		std::vector<std::string> m_saved_folders;
		std::unique_ptr<ScopedEnv> m_home;
		std::unique_ptr<ScopedEnv> m_xdg;
	};

	TEST_F(EmuFoldersTest, PortableModeDataRoot)
	{
		struct Case
		{
			const char* name;
			// For both marker files, nullopt means that the file is absent and an empty string
			// means that it exists but is empty. The difference matters because an empty file is
			// enough to turn on portable mode.
			std::optional<std::string> portable_ini;
			std::optional<std::string> portable_txt;
			bool force_portable;
			const char* expected_relative; // to the program folder
		};
		// The text in portable.txt is trimmed, its backslashes become slashes, and it is taken
		// relative to the program folder: " \t data/root \r\n" names data/root. Empty text gives
		// the program folder itself.
		const Case cases[] = {
			{"txt with padded relative path", std::nullopt, std::string(" \t data/root \r\n"), false, "data/root"},
			{"txt with backslashes", std::nullopt, std::string("data\\sub\n"), false, "data/sub"},
			{"empty txt", std::nullopt, std::string(), false, ""},
			{"ini only", std::string(), std::nullopt, false, ""},
			{"ini and txt: txt names the folder", std::string(), std::string("elsewhere"), false, "elsewhere"},
			{"forced, no marker files", std::nullopt, std::nullopt, true, ""},
		};

		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			// Marker files and folders from the previous case would otherwise decide this one.
			fs::remove_all(m_app);
			fs::create_directory(m_app);
			if (c.portable_ini)
				WriteText(m_app + "/portable.ini", *c.portable_ini);
			if (c.portable_txt)
				WriteText(m_app + "/portable.txt", *c.portable_txt);
			// Portable mode wins over a configured parent folder.
			Error error;
			ASSERT_TRUE(EmuFolders::SetDataDirectory(c.force_portable, m_temp + "/parent", &error)) << error.GetDescription();

			const std::string expected = Path::Combine(m_app, c.expected_relative);
			EXPECT_EQ(EmuFolders::DataRoot, expected);
			EXPECT_EQ(EmuFolders::Settings, expected + "/inis");
			EXPECT_TRUE(IsDirectory(EmuFolders::DataRoot));
			EXPECT_TRUE(IsDirectory(EmuFolders::Settings));
			// The parent must not even be created, which shows that portable mode ignores it
			// completely.
			EXPECT_FALSE(fs::exists(m_temp + "/parent"));
		}
	}

	TEST_F(EmuFoldersTest, DataRootParentIsResolvedAndCreatedWithParents)
	{
		fs::create_directory(m_temp + "/real");
		fs::create_directory_symlink(m_temp + "/real", m_temp + "/link");
		Error error;
		// The "." and "x/.." parts drop out although no x exists, and link is followed to real,
		// leaving real/deep/er. Neither deep nor er exists yet, so the call has to create both.
		ASSERT_TRUE(EmuFolders::SetDataDirectory(false, m_temp + "/link/./x/../deep/er", &error)) << error.GetDescription();

		// The temporary directory may itself lie behind a symbolic link, so the expected path has
		// to be resolved as well.
		const std::string real_temp = fs::canonical(m_temp).string();
		EXPECT_EQ(EmuFolders::DataRoot, real_temp + "/real/deep/er/KORVU");
		EXPECT_EQ(EmuFolders::Settings, real_temp + "/real/deep/er/KORVU/inis");
		EXPECT_TRUE(IsDirectory(m_temp + "/real/deep/er/KORVU/inis"));
	}

	TEST_F(EmuFoldersTest, DocumentsFolderFromUserDirs)
	{
		const std::string home = m_temp + "/home";
		struct Case
		{
			const char* name;
			bool use_xdg_config_home;
			std::optional<std::string> user_dirs;
			std::string expected_documents;
		};
		// A value counts only when it is quoted and is either absolute or starts with $HOME and a
		// slash. "$HOMEX" therefore does not match, and ignored values fall back to Documents in
		// the home folder. Leading spaces are allowed, a backslash escapes a quote, and a trailing
		// slash is dropped.
		const Case cases[] = {
			{"no user-dirs file", false, std::nullopt, home + "/Documents"},
			{"$HOME form in ~/.config", false,
				std::string("# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOCUMENTS_DIR=\"$HOME/My Docs\"\n"),
				home + "/My Docs"},
			{"absolute form in XDG_CONFIG_HOME", true, std::string("XDG_DOCUMENTS_DIR=\"" + m_temp + "/abs docs\"\n"),
				m_temp + "/abs docs"},
			{"escaped quote, last assignment wins", false,
				std::string("XDG_DOCUMENTS_DIR=\"$HOME/first\"\nXDG_DOCUMENTS_DIR=\"$HOME/say \\\"hi\\\"\""),
				home + "/say \"hi\""},
			{"bare $HOME is the home folder", false, std::string("XDG_DOCUMENTS_DIR=\"$HOME/\"\n"), home},
			{"relative and unquoted values are ignored", false,
				std::string("XDG_DOCUMENTS_DIR=\"docs\"\nXDG_DOCUMENTS_DIR=$HOME/plain\nXDG_DOCUMENTS_DIR=\"$HOMEX\"\n"),
				home + "/Documents"},
			{"commented-out assignment", false, std::string("#XDG_DOCUMENTS_DIR=\"$HOME/hidden\"\n"),
				home + "/Documents"},
		};

		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			// Folders made by the previous case would let the directory check below succeed
			// without this case creating anything.
			fs::remove_all(home);
			fs::remove_all(m_temp + "/xdg");
			fs::remove_all(m_temp + "/abs docs");
			fs::create_directories(home + "/.config");
			fs::create_directories(m_temp + "/xdg");

			// The file is written only where the environment points the lookup, so a search in the
			// wrong folder ends in the Documents fallback and fails the comparison.
			const std::string config_dir = c.use_xdg_config_home ? (m_temp + "/xdg") : (home + "/.config");
			if (c.user_dirs)
				WriteText(config_dir + "/user-dirs.dirs", *c.user_dirs);
			// Lives for one loop pass and then restores the unset state that the fixture chose.
			ScopedEnv xdg("XDG_CONFIG_HOME", c.use_xdg_config_home ? std::optional<std::string>(m_temp + "/xdg") : std::nullopt);

			Error error;
			ASSERT_TRUE(EmuFolders::SetDataDirectory(false, {}, &error)) << error.GetDescription();
			EXPECT_EQ(EmuFolders::DataRoot, c.expected_documents + "/KORVU");
			EXPECT_TRUE(IsDirectory(c.expected_documents + "/KORVU/inis"));
		}
	}

	TEST_F(EmuFoldersTest, WithoutHomeTheProgramFolderIsTheDataRoot)
	{
		// Together with the empty parent argument, this leaves no place to look for a documents
		// folder. The object is destroyed before TearDown, so the fixture still restores the real
		// value last.
		ScopedEnv home("HOME", std::nullopt);

		Error error;
		ASSERT_TRUE(EmuFolders::SetDataDirectory(false, {}, &error)) << error.GetDescription();
		EXPECT_EQ(EmuFolders::DataRoot, m_app);
		EXPECT_TRUE(IsDirectory(m_app + "/inis"));
	}

	TEST_F(EmuFoldersTest, UncreatableDataRootOrSettingsFails)
	{
		// A regular file where a parent folder of the data root should be.
		WriteText(m_temp + "/blocker", "x");
		// No folder can be created below a regular file, so this fails whatever permissions the
		// test runs with.
		const std::string blocked_parent = m_temp + "/blocker/sub";
		{
			Error error;
			EXPECT_FALSE(EmuFolders::SetDataDirectory(false, blocked_parent, &error));
			EXPECT_TRUE(error.IsValid());
			EXPECT_NE(error.GetDescription().find("data directory"), std::string::npos) << error.GetDescription();
			EXPECT_NE(error.GetDescription().find(m_temp + "/blocker/sub/KORVU"), std::string::npos) << error.GetDescription();
			// The error pointer is optional; the call must fail in the same way without it.
			EXPECT_FALSE(EmuFolders::SetDataDirectory(false, blocked_parent, nullptr));
		}

		// The data root can be made, but a regular file stands where the settings folder should be.
		fs::create_directories(m_temp + "/ok/KORVU");
		// The data root already exists here, so only the later step, creating the settings folder,
		// can fail, and the message must name that step.
		WriteText(m_temp + "/ok/KORVU/inis", "x");
		{
			Error error;
			EXPECT_FALSE(EmuFolders::SetDataDirectory(false, m_temp + "/ok", &error));
			EXPECT_NE(error.GetDescription().find("settings directory"), std::string::npos) << error.GetDescription();
		}
	}

	TEST_F(EmuFoldersTest, LoadConfigResolvesFolders)
	{
		// These paths need not exist, because loading the configuration only builds strings.
		EmuFolders::DataRoot = "/data";
		EmuFolders::Settings = "/data/inis";

		MemorySettingsInterface si;
		si.SetStringValue("Folders", "Bios", "/abs/bios");
		si.SetStringValue("Folders", "Snapshots", "shots");
		si.SetStringValue("Folders", "Cheats", "nested/cheats");
		si.SetStringValue("Folders", "DebuggerLayouts", "layouts");
		si.SetStringValue("Folders", "DebuggerSettings", "/abs/dbg");
		EmuFolders::LoadConfig(si);

		// Absolute settings are kept as they are, relative ones are joined to the data root, and
		// keys that were not set use their default names. The two debugger folders are joined to
		// the settings folder instead: "layouts" becomes /data/inis/layouts.
		const std::pair<const std::string*, const char*> expected[] = {
			{&EmuFolders::Bios, "/abs/bios"},
			{&EmuFolders::Snapshots, "/data/shots"},
			{&EmuFolders::Savestates, "/data/sstates"},
			{&EmuFolders::MemoryCards, "/data/memcards"},
			{&EmuFolders::Logs, "/data/logs"},
			{&EmuFolders::Cheats, "/data/nested/cheats"},
			{&EmuFolders::Patches, "/data/patches"},
			{&EmuFolders::Covers, "/data/covers"},
			{&EmuFolders::GameSettings, "/data/gamesettings"},
			{&EmuFolders::UserResources, "/data/resources"},
			{&EmuFolders::Cache, "/data/cache"},
			{&EmuFolders::Textures, "/data/textures"},
			{&EmuFolders::InputProfiles, "/data/inputprofiles"},
			{&EmuFolders::Videos, "/data/videos"},
			{&EmuFolders::DebuggerLayouts, "/data/inis/layouts"},
			{&EmuFolders::DebuggerSettings, "/abs/dbg"},
		};
		for (const auto& [folder, path] : expected)
			EXPECT_EQ(*folder, path);

		// Defaults written and read back give the same folders; the debugger folders stay under the
		// settings folder.
		MemorySettingsInterface defaults;
		EmuFolders::SetDefaults(defaults);
		EXPECT_FALSE(defaults.ContainsValue("Folders", "Covers"));
		EXPECT_FALSE(defaults.ContainsValue("Folders", "GameSettings"));
		// Sixteen folders are loaded from settings, and the two checked above have no default
		// written, which leaves 14.
		EXPECT_EQ(defaults.GetKeyValueList("Folders").size(), 14u);
		// Loading again must replace the custom paths from the first half, so Bios moves from
		// /abs/bios to /data/bios.
		EmuFolders::LoadConfig(defaults);
		EXPECT_EQ(EmuFolders::Bios, "/data/bios");
		EXPECT_EQ(EmuFolders::DebuggerLayouts, "/data/inis/debuggerlayouts");
		EXPECT_EQ(EmuFolders::DebuggerSettings, "/data/inis/debuggersettings");
	}

	TEST_F(EmuFoldersTest, LoadConfigLogsEveryFolder)
	{
		const std::string log_path = m_temp + "/log.txt";
		ASSERT_TRUE(Console::SetFileOutputLevel(Console::LogLevel::Info, log_path));
		// Timestamps would make the exact comparison below impossible.
		Console::SetTimestampsEnabled(false);
		EmuFolders::DataRoot = "/d";
		EmuFolders::Settings = "/d/inis";
		// The resources folder is logged too, but loading does not derive it from the data root,
		// so it needs a known value here.
		EmuFolders::Resources = "/app/resources";

		MemorySettingsInterface si;
		EmuFolders::LoadConfig(si);
		// Ends file output before the log is read, so the comparison sees the whole text.
		// Timestamps are a global setting and are switched back on next.
		Console::SetFileOutputLevel(Console::LogLevel::None, {});
		Console::SetTimestampsEnabled(true);

		// Compares the whole log, so the wording and order of all 17 lines are fixed: adding,
		// renaming or moving a folder line means changing this text.
		EXPECT_EQ(ReadText(log_path),
			"BIOS Directory: /d/bios\n"
			"Snapshots Directory: /d/snaps\n"
			"Savestates Directory: /d/sstates\n"
			"MemoryCards Directory: /d/memcards\n"
			"Logs Directory: /d/logs\n"
			"Cheats Directory: /d/cheats\n"
			"Patches Directory: /d/patches\n"
			"Covers Directory: /d/covers\n"
			"Game Settings Directory: /d/gamesettings\n"
			"Resources Directory: /app/resources\n"
			"User Resources Directory: /d/resources\n"
			"Cache Directory: /d/cache\n"
			"Textures Directory: /d/textures\n"
			"Input Profile Directory: /d/inputprofiles\n"
			"Video Dumping Directory: /d/videos\n"
			"Debugger Layouts Directory: /d/inis/debuggerlayouts\n"
			"Debugger Settings Directory: /d/inis/debuggersettings\n");
	}

	TEST_F(EmuFoldersTest, EnsureFoldersExistAttemptsEveryFolder)
	{
		// Forced portable mode with no marker files makes the program folder the data root, so the
		// names below are all relative to m_app.
		ASSERT_TRUE(EmuFolders::SetDataDirectory(true, {}, nullptr));
		MemorySettingsInterface si;
		EmuFolders::LoadConfig(si);

		ASSERT_TRUE(EmuFolders::EnsureFoldersExist());
		for (const char* name : {"bios", "inis", "snaps", "sstates", "memcards", "logs", "cheats", "patches", "covers",
				 "gamesettings", "resources", "cache", "textures", "inputprofiles", "videos", "inis/debuggerlayouts",
				 "inis/debuggersettings"})
			EXPECT_TRUE(IsDirectory(m_app + "/" + name)) << name;

		// Existing folders count as success; one that cannot be made fails the call, not the others.
		fs::remove_all(m_app + "/videos");
		WriteText(m_app + "/blocker", "x");
		// The parent of this path is a regular file, so creating the folder must fail.
		EmuFolders::Bios = m_app + "/blocker/bios";
		EXPECT_FALSE(EmuFolders::EnsureFoldersExist());
		// The folder was deleted above, so its return shows that the call carried on after the
		// failure instead of stopping there.
		EXPECT_TRUE(IsDirectory(m_app + "/videos"));
	}

	TEST_F(EmuFoldersTest, OverridableResourcePath)
	{
		EmuFolders::Resources = m_temp + "/res";
		EmuFolders::UserResources = m_temp + "/user";
		fs::create_directories(m_temp + "/res/fonts");
		fs::create_directories(m_temp + "/user/fonts");
		WriteText(m_temp + "/res/fonts/a.ttf", "a");
		WriteText(m_temp + "/res/fonts/b.ttf", "b");
		// The same relative name exists in both folders with different contents, while a.ttf
		// exists only in the program's resources. That covers both the override and the fallback.
		WriteText(m_temp + "/user/fonts/b.ttf", "user b");

		const std::string log_path = m_temp + "/log.txt";
		ASSERT_TRUE(Console::SetFileOutputLevel(Console::LogLevel::Info, log_path));

		EXPECT_EQ(EmuFolders::GetOverridableResourcePath("fonts/a.ttf"), m_temp + "/res/fonts/a.ttf");
		EXPECT_EQ(EmuFolders::GetOverridableResourcePath("fonts/b.ttf"), m_temp + "/user/fonts/b.ttf");
		// Read while logging is still active. The later snapshot is compared with this one to show
		// that no further line was added.
		const std::string log_after_user = ReadText(log_path);

		// The same folder for both: the file is found without the log line.
		EmuFolders::UserResources = EmuFolders::Resources;
		EXPECT_EQ(EmuFolders::GetOverridableResourcePath("fonts/a.ttf"), m_temp + "/res/fonts/a.ttf");
		const std::string log_after_same = ReadText(log_path);

		// No user-resources folder yet: never looks outside the resources folder.
		EmuFolders::UserResources.clear();
		// The user copy of b.ttf is still on disk, but with no user folder set the program's own
		// copy is returned.
		EXPECT_EQ(EmuFolders::GetOverridableResourcePath("fonts/b.ttf"), m_temp + "/res/fonts/b.ttf");
		Console::SetFileOutputLevel(Console::LogLevel::None, {});

		EXPECT_NE(log_after_user.find("Using user-provided resource file fonts/b.ttf\n"), std::string::npos) << log_after_user;
		// Falling back to the program's own file must not be logged; only an override is
		// announced.
		EXPECT_EQ(log_after_user.find("a.ttf"), std::string::npos) << log_after_user;
		EXPECT_EQ(log_after_same, log_after_user);
	}

	TEST_F(EmuFoldersTest, ProgramAndResourcesFolders)
	{
		EmuFolders::SetAppRoot();
		const std::string program = FileSystem::GetProgramPath();
		ASSERT_FALSE(program.empty());
		// The expected folder is normalised as text only, without following symbolic links.
		EXPECT_EQ(EmuFolders::AppRoot, fs::path(program).parent_path().lexically_normal().string());

		EmuFolders::AppRoot = m_app;
		// The path is set even when the folder is missing; the return value only says whether it
		// exists.
		EXPECT_FALSE(EmuFolders::SetResourcesDirectory());
		EXPECT_EQ(EmuFolders::Resources, m_app + "/resources");
		fs::create_directory(m_app + "/resources");
		EXPECT_TRUE(EmuFolders::SetResourcesDirectory());
	}

	// The runtime folder (the chat client's socket folder) is read from the environment.
	TEST_F(EmuFoldersTest, TheRuntimeFolderComesFromTheEnvironment)
	{
		struct Case
		{
			std::optional<std::string> xdg;
			std::optional<std::string> tmpdir;
			const char* folder;
		};
		// XDG_RUNTIME_DIR comes first, then TMPDIR, then /tmp. An empty variable counts as unset,
		// so a pair of empty strings also ends at /tmp.
		const Case cases[] = {
			{"/run/user/1000", "/var/tmp", "/run/user/1000"},
			{std::nullopt, "/var/tmp", "/var/tmp"},
			{"", "/var/tmp", "/var/tmp"},
			{std::nullopt, std::nullopt, "/tmp"},
			{"", "", "/tmp"},
		};
		for (const Case& c : cases)
		{
			ScopedEnv xdg("XDG_RUNTIME_DIR", c.xdg);
			ScopedEnv tmpdir("TMPDIR", c.tmpdir);
			EmuFolders::SetRuntimeDirectory();
			EXPECT_EQ(EmuFolders::Runtime, c.folder) << c.xdg.value_or("(unset)") << " " << c.tmpdir.value_or("(unset)");
		}
	}
} // namespace
