#include "core/EmuFolders.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/HostSys.h"
#include "common/Path.h"
#include "common/SettingsInterface.h"
#include "common/StringUtil.h"

#include <cstdlib>
#include <optional>

namespace EmuFolders
{
	std::string AppRoot;
	std::string Resources;
	std::string DataRoot;
	std::string Settings;
	std::string Runtime;
	std::string Bios;
	std::string Snapshots;
	std::string Savestates;
	std::string MemoryCards;
	std::string Logs;
	std::string Cheats;
	std::string Patches;
	std::string Covers;
	std::string GameSettings;
	std::string UserResources;
	std::string Cache;
	std::string Textures;
	std::string InputProfiles;
	std::string Videos;
	std::string DebuggerLayouts;
	std::string DebuggerSettings;
} // namespace EmuFolders

namespace
{
	constexpr const char* FOLDERS_SECTION = "Folders";
	constexpr const char* DATA_FOLDER_NAME = "KORVU";
	constexpr const char* SETTINGS_FOLDER_NAME = "inis";
	constexpr const char* RESOURCES_FOLDER_NAME = "resources";
	constexpr const char* PORTABLE_INI_NAME = "portable.ini";
	constexpr const char* PORTABLE_TXT_NAME = "portable.txt";

	struct DataFolder
	{
		const char* key;
		const char* default_name;
		std::string* folder;
		bool relative_to_settings; // else relative to the data root
		bool write_default;
		const char* log_label; // logged as "<label> Directory: <path>"
	};

	// In key order, which is also the order of the defaults and (with Resources before the user
	// resources) of the log lines.
	const DataFolder s_data_folders[] = {
		{"Bios", "bios", &EmuFolders::Bios, false, true, "BIOS"},
		{"Snapshots", "snaps", &EmuFolders::Snapshots, false, true, "Snapshots"},
		{"Savestates", "sstates", &EmuFolders::Savestates, false, true, "Savestates"},
		{"MemoryCards", "memcards", &EmuFolders::MemoryCards, false, true, "MemoryCards"},
		{"Logs", "logs", &EmuFolders::Logs, false, true, "Logs"},
		{"Cheats", "cheats", &EmuFolders::Cheats, false, true, "Cheats"},
		{"Patches", "patches", &EmuFolders::Patches, false, true, "Patches"},
		{"Covers", "covers", &EmuFolders::Covers, false, false, "Covers"},
		{"GameSettings", "gamesettings", &EmuFolders::GameSettings, false, false, "Game Settings"},
		{"UserResources", "resources", &EmuFolders::UserResources, false, true, "User Resources"},
		{"Cache", "cache", &EmuFolders::Cache, false, true, "Cache"},
		{"Textures", "textures", &EmuFolders::Textures, false, true, "Textures"},
		{"InputProfiles", "inputprofiles", &EmuFolders::InputProfiles, false, true, "Input Profile"},
		{"Videos", "videos", &EmuFolders::Videos, false, true, "Video Dumping"},
		{"DebuggerLayouts", "debuggerlayouts", &EmuFolders::DebuggerLayouts, true, true, "Debugger Layouts"},
		{"DebuggerSettings", "debuggersettings", &EmuFolders::DebuggerSettings, true, true, "Debugger Settings"},
	};

	// Start-up folder lines are logged only when something above warnings is shown.
	bool ShouldLogStartupFolders()
	{
		return (Console::GetMaxLevel() > Console::LogLevel::Warning);
	}

	// The folders are set up here when the process starts, before any options are loaded (the
	// options' own file lives in them), so the home and XDG variables are read here, through the
	// host's environment reader.
	std::string GetEnvironment(const char* name)
	{
		const char* value = HostSys::GetEnvironmentValue(name);
		return value ? std::string(value) : std::string();
	}

	// The value of one user-dirs.dirs assignment: a double-quoted shell string, either
	// absolute or starting with "$HOME". Anything else is not a usable folder.
	std::optional<std::string> ParseUserDirsValue(std::string_view value, std::string_view home)
	{
		if (value.empty() || value.front() != '"')
			return std::nullopt;

		std::string unquoted;
		bool closed = false;
		for (size_t i = 1; i < value.size(); i++)
		{
			const char ch = value[i];
			// Inside double quotes a backslash escapes only these characters, as in the shell.
			if (ch == '\\' && (i + 1) < value.size() && std::string_view("\"\\$`").find(value[i + 1]) != std::string_view::npos)
			{
				unquoted.push_back(value[++i]);
			}
			else if (ch == '"')
			{
				closed = true;
				break;
			}
			else
			{
				unquoted.push_back(ch);
			}
		}
		if (!closed)
			return std::nullopt;

		constexpr std::string_view home_var = "$HOME";
		if (unquoted.starts_with(home_var) && (unquoted.size() == home_var.size() || unquoted[home_var.size()] == '/'))
		{
			if (home.empty())
				return std::nullopt;
			return Path::Combine(home, std::string_view(unquoted).substr(home_var.size()));
		}

		if (!unquoted.empty() && unquoted.front() == '/')
			return unquoted;

		return std::nullopt;
	}

	// The documents folder named in the text of a user-dirs.dirs file; the last valid assignment counts.
	std::string ParseUserDirsDocuments(std::string_view text, std::string_view home)
	{
		std::string result;
		while (!text.empty())
		{
			const size_t eol = text.find('\n');
			const std::string_view line = StringUtil::StripWhitespace(text.substr(0, eol));
			text.remove_prefix((eol == std::string_view::npos) ? text.size() : (eol + 1));

			if (line.empty() || line.front() == '#')
				continue;

			const size_t eq = line.find('=');
			if (eq == std::string_view::npos || StringUtil::StripWhitespace(line.substr(0, eq)) != "XDG_DOCUMENTS_DIR")
				continue;

			if (std::optional<std::string> folder = ParseUserDirsValue(StringUtil::StripWhitespace(line.substr(eq + 1)), home))
				result = std::move(*folder);
		}
		return result;
	}

	// The user's documents folder: XDG_DOCUMENTS_DIR from user-dirs.dirs in the configuration folder,
	// else "Documents" in the home folder. Empty when there is no home folder to go by.
	std::string GetDocumentsFolder()
	{
		const std::string home = GetEnvironment("HOME");

		// A relative XDG_CONFIG_HOME is not valid and is ignored.
		std::string config_home = GetEnvironment("XDG_CONFIG_HOME");
		if (config_home.empty() || config_home.front() != '/')
			config_home = home.empty() ? std::string() : Path::Combine(home, ".config");

		if (!config_home.empty())
		{
			if (const std::optional<std::string> text = FileSystem::ReadFileToString(Path::Combine(config_home, "user-dirs.dirs")))
			{
				std::string documents = ParseUserDirsDocuments(*text, home);
				if (!documents.empty())
					return documents;
			}
		}

		return home.empty() ? std::string() : Path::Combine(home, "Documents");
	}

	bool CreateFolderWithParents(const std::string& path, const char* what, Error* error)
	{
		if (FileSystem::EnsureDirectoryExists(path, true, error))
			return true;

		Error::AddPrefix(error, fmt::format("Failed to create {} '{}': ", what, path));
		return false;
	}
} // namespace

void EmuFolders::SetAppRoot()
{
	const std::string program_path = FileSystem::GetProgramPath();
	if (ShouldLogStartupFolders())
		Console::WriteLnFmt("Program Path: {}", program_path);

	AppRoot = Path::Canonicalize(Path::GetDirectory(program_path));
	if (ShouldLogStartupFolders())
		Console::WriteLnFmt("AppRoot Directory: {}", AppRoot);
}

void EmuFolders::SetRuntimeDirectory()
{
	Runtime = "/tmp";
	for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"})
	{
		if (std::string value = GetEnvironment(name); !value.empty())
		{
			Runtime = std::move(value);
			break;
		}
	}
}

bool EmuFolders::SetResourcesDirectory()
{
	Resources = Path::Combine(AppRoot, RESOURCES_FOLDER_NAME);
	if (ShouldLogStartupFolders())
		Console::WriteLnFmt("Resources Directory: {}", Resources);

	if (!FileSystem::DirectoryExists(Resources))
	{
		Console::Error("Resources directory is missing.");
		return false;
	}

	return true;
}

bool EmuFolders::SetDataDirectory(bool force_portable, std::string_view data_root_parent, Error* error)
{
	DataRoot.clear();

	const bool portable = FileSystem::FileExists(Path::Combine(AppRoot, PORTABLE_INI_NAME)) ||
						  FileSystem::FileExists(Path::Combine(AppRoot, PORTABLE_TXT_NAME)) || force_portable;
	if (!portable)
	{
		if (!data_root_parent.empty())
		{
			DataRoot = Path::RealPath(Path::Combine(data_root_parent, DATA_FOLDER_NAME));
		}
		else
		{
			const std::string documents = GetDocumentsFolder();
			if (!documents.empty())
				DataRoot = Path::Combine(documents, DATA_FOLDER_NAME);
		}
	}

	// Portable mode, or no documents folder: the program folder, or the folder that portable.txt names
	// relative to it.
	if (DataRoot.empty())
	{
		const std::optional<std::string> portable_text = FileSystem::ReadFileToString(Path::Combine(AppRoot, PORTABLE_TXT_NAME));
		DataRoot = Path::Combine(AppRoot, portable_text ? StringUtil::StripWhitespace(*portable_text) : std::string_view());
	}

	Settings = Path::Combine(DataRoot, SETTINGS_FOLDER_NAME);

	if (ShouldLogStartupFolders())
		Console::WriteLnFmt("DataRoot Directory: {}", DataRoot);

	return CreateFolderWithParents(DataRoot, "data directory", error) &&
		   CreateFolderWithParents(Settings, "settings directory", error);
}

void EmuFolders::SetDefaults(SettingsInterface& si)
{
	for (const DataFolder& folder : s_data_folders)
	{
		if (folder.write_default)
			si.SetStringValue(FOLDERS_SECTION, folder.key, folder.default_name);
	}
}

void EmuFolders::LoadConfig(SettingsInterface& si)
{
	for (const DataFolder& folder : s_data_folders)
	{
		std::string value;
		if (!si.GetStringValue(FOLDERS_SECTION, folder.key, &value))
			value = folder.default_name;

		if (Path::IsAbsolute(value))
			*folder.folder = std::move(value);
		else
			*folder.folder = Path::Combine(folder.relative_to_settings ? Settings : DataRoot, value);
	}

	for (const DataFolder& folder : s_data_folders)
	{
		if (folder.folder == &UserResources)
			Console::WriteLn("Resources Directory: %s", Resources.c_str());
		Console::WriteLn("%s Directory: %s", folder.log_label, folder.folder->c_str());
	}
}

bool EmuFolders::EnsureFoldersExist()
{
	const std::string* const folders[] = {&Bios, &Settings, &Snapshots, &Savestates, &MemoryCards, &Logs, &Cheats,
		&Patches, &Covers, &GameSettings, &UserResources, &Cache, &Textures, &InputProfiles, &Videos, &DebuggerLayouts,
		&DebuggerSettings};

	// Every folder is attempted, whatever happened to the ones before it.
	bool result = true;
	for (const std::string* folder : folders)
		result = FileSystem::CreateDirectoryPath(*folder, false) && result;
	return result;
}

std::string EmuFolders::GetOverridableResourcePath(std::string_view name)
{
	// Without a user-resources folder there is no user copy to look for (joining with an empty folder
	// would look in the file system's root).
	if (!UserResources.empty())
	{
		std::string user_path = Path::Combine(UserResources, name);
		if (FileSystem::FileExists(user_path))
		{
			if (UserResources != Resources)
				Console::WarningFmt("Using user-provided resource file {}", name);
			return user_path;
		}
	}

	return Path::Combine(Resources, name);
}
