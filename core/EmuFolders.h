// EmuFolders: the process-wide folders the emulator works in. Each is a full path, empty until set.
// The runner sets the program, resource and data-root folders at start-up; the data folders come
// from the "Folders" settings section. Written only before the emulator threads run, read after.
#pragma once

#include <string>
#include <string_view>

class Error;
class SettingsInterface;

namespace EmuFolders
{
	// The folder of the running program.
	extern std::string AppRoot;
	// "resources" beside the program.
	extern std::string Resources;
	// The root of all user data: the program folder in portable mode, else a folder in the user's documents.
	extern std::string DataRoot;
	// "inis" in the data root.
	extern std::string Settings;
	// The host's runtime folder, where the desktop chat client's socket lies: $XDG_RUNTIME_DIR, else
	// $TMPDIR, else "/tmp" (empty variables count as unset).
	extern std::string Runtime;

	// Data folders, from the "Folders" settings section.
	extern std::string Bios;
	extern std::string Snapshots;
	extern std::string Savestates;
	extern std::string MemoryCards;
	extern std::string Logs;
	extern std::string Cheats;
	extern std::string Patches;
	extern std::string Covers;
	extern std::string GameSettings;
	extern std::string UserResources;
	extern std::string Cache;
	extern std::string Textures;
	extern std::string InputProfiles;
	extern std::string Videos;
	extern std::string DebuggerLayouts;
	extern std::string DebuggerSettings;

	// AppRoot from the program's path.
	void SetAppRoot();

	// Runtime from the environment.
	void SetRuntimeDirectory();

	// Resources from AppRoot; false (with a message) when that folder does not exist.
	bool SetResourcesDirectory();

	// DataRoot and Settings from AppRoot, the portable markers ("portable.ini", "portable.txt"), the
	// caller's forced portable mode and the folder it names as the data root's parent (empty: the
	// user's documents); both are created with their parents. False when either cannot be created.
	bool SetDataDirectory(bool force_portable, std::string_view data_root_parent, Error* error);

	// Writes the default "Folders" keys.
	void SetDefaults(SettingsInterface& si);

	// Sets the data folders from the "Folders" section and logs them. Relative values are taken
	// against DataRoot, or Settings for the debugger folders.
	void LoadConfig(SettingsInterface& si);

	// Creates every configured folder that is missing; true when all exist afterwards.
	bool EnsureFoldersExist();

	// The user's copy of a resource file (name relative to the resources folder) when there is one,
	// else the one in Resources.
	std::string GetOverridableResourcePath(std::string_view name);
} // namespace EmuFolders
