// Patch: game patches and cheats in pnach text, dynamic patches, and the process-wide state that
// loads them for the running game, enables groups by the settings and writes the active commands
// into emulated memory at boot and at every vsync.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class MemoryInterface;

namespace Patch
{
	// When a command is applied.
	enum class PatchPlace : uint8_t
	{
		OnBoot = 0, // once, when the game's entry point is reached
		Continuously = 1, // at every vsync
		OnBootAndContinuously = 2,
		OnBootAndWhenEnabled = 3, // at the entry point, and at once when enabled while running
		Count
	};

	enum class PatchCpu : uint8_t
	{
		EE = 0,
		IOP = 1,
		Count
	};

	enum class PatchDataType : uint8_t
	{
		Byte = 0,
		Short = 1,
		Word = 2,
		Double = 3,
		Extended = 4,
		BEShort = 5,
		BEWord = 6,
		BEDouble = 7,
		Bytes = 8,
		Count
	};

	// Text names: places "0" to "3", then the CPUs, then the data types.
	const char* GetPlaceName(PatchPlace place);
	const char* GetCpuName(PatchCpu cpu);
	const char* GetDataTypeName(PatchDataType type);

	struct PatchCommand
	{
		PatchPlace place = PatchPlace::OnBoot;
		PatchCpu cpu = PatchCpu::EE;
		PatchDataType type = PatchDataType::Byte;
		uint32_t address = 0;
		// The value; for Bytes the number of bytes in `bytes`.
		uint64_t data = 0;
		// The byte string of a Bytes command; empty for every other type.
		std::unique_ptr<uint8_t[]> bytes;

		PatchCommand() = default;
		PatchCommand(PatchCommand&&) noexcept = default;
		PatchCommand& operator=(PatchCommand&&) noexcept = default;
		PatchCommand(const PatchCommand&) = delete;
		PatchCommand& operator=(const PatchCommand&) = delete;

		// Another command with the same fields and its own copy of the bytes.
		PatchCommand Clone() const;

		// "place,cpu,type,address,data" as the verbose listing prints it.
		std::string ToString() const;
	};

	struct DynamicPatchEntry
	{
		uint32_t offset = 0;
		uint32_t value = 0;

		bool operator==(const DynamicPatchEntry&) const = default;
	};

	struct DynamicPatch
	{
		std::vector<DynamicPatchEntry> pattern;
		std::vector<DynamicPatchEntry> replacement;

		bool operator==(const DynamicPatch&) const = default;
	};

	struct PatchGroup
	{
		// Empty for the unlabelled group.
		std::string name;
		// Width divided by height.
		std::optional<float> override_aspect_ratio;
		// Deinterlace mode 0 to 9.
		std::optional<uint8_t> override_interlace_mode;
		std::vector<PatchCommand> patches;
		std::vector<DynamicPatch> dpatches;
	};
	using PatchList = std::vector<PatchGroup>;

	struct PatchInfo
	{
		std::string name;
		std::string description;
		std::string author;
		// Set only when every "patch" line of the group has the same valid place.
		std::optional<PatchPlace> place;
	};
	using PatchInfoList = std::vector<PatchInfo>;

	// --- Pnach text -------------------------------------------------------------------------------

	// Parses the text and appends its groups; returns by how many groups the list grew.
	uint32_t ParsePatchText(PatchList* list, std::string_view text);
	// Takes the group over: dropped without commands, merged into the unlabelled group, skipped
	// as a duplicate name, or appended.
	void AppendPatchGroup(PatchList* list, PatchGroup group);

	// Line handlers; each adds to or changes the current group and logs its own errors.
	void ParsePatchCommand(PatchGroup* group, std::string_view key, std::string_view value);
	void ParseAspectRatioOverride(PatchGroup* group, std::string_view key, std::string_view value);
	void ParseInterlaceOverride(PatchGroup* group, std::string_view key, std::string_view value);
	void ParseDynamicPatch(PatchGroup* group, std::string_view key, std::string_view value);

	// Whether a "patch" line comes before the first group header.
	bool HasUnlabelledPatchLine(std::string_view text);
	// Appends one info per newly seen group name; counts "patch" lines outside any group.
	void ReadPatchInfo(PatchInfoList* list, uint32_t* unlabelled_count, std::string_view text);

	// --- Application --------------------------------------------------------------------------------

	// The state of the extended-code interpreter; lives for one pass or one group.
	struct ExtendedCodeState
	{
		uint32_t skip = 0;
		uint32_t count = 0;
		uint32_t value = 0;
		uint32_t pending = 0;
		uint32_t address = 0;
		uint32_t width = 0;
		bool invalid = false;
	};

	// Applies one command through the two memory interfaces.
	void ApplyPatchCommand(const PatchCommand& command, MemoryInterface& ee, MemoryInterface& iop, ExtendedCodeState* state);
	// One pass of the active list over the commands of one place.
	void ApplyActivePatches(PatchPlace place, MemoryInterface& ee, MemoryInterface& iop);

	// Places 0, 2 and 3 when the game's entry point is reached.
	void ApplyOnBoot();
	// Places 1 and 2 at every vsync.
	void ApplyOnVsync();

	// Tries every active and game-database dynamic patch at one EE address (the EE recompiler
	// calls it for each instruction it compiles).
	void ApplyDynamicPatches(uint32_t address);

	// --- Loading and enabling -----------------------------------------------------------------------

	void LoadGamePatches(const std::string& serial, uint32_t crc, bool reload_files, bool reload_enabled_list,
		bool verbose, bool verbose_if_changed);
	void RefreshActivePatches(bool reload_enabled_list, bool verbose, bool verbose_if_changed, bool apply_new_patches);
	// Enables the unnamed groups and those named in `enabled`; newly enabled ones get their place-3
	// commands applied at once on the CPU thread. Returns the count shown to the user.
	uint32_t EnablePatches(const PatchList& list, const std::vector<std::string>& enabled,
		const std::vector<std::string>* newly_enabled);
	void ApplySettingOverrides();
	bool RereadPatchAffectingSettings();
	void UnloadAllPatches();

	std::vector<std::string> FindPatchFiles(const std::string& serial, uint32_t crc, bool cheats, bool all_crcs);
	PatchInfoList ReadPatchFiles(const std::string& serial, uint32_t crc, bool cheats, bool all_crcs,
		uint32_t* unlabelled_count);
	// Opens "patches.zip" of the resources folder once; false (reported) when it cannot be opened.
	bool OpenPatchesArchive();
	// An entry of the patches archive by name (any case), or none.
	std::optional<std::string> ReadArchiveEntry(std::string_view name);

	uint32_t GetActiveGameDBPatchCount();
	uint32_t GetActivePatchCount();
	uint32_t GetActiveCheatCount();
	uint32_t GetTotalActivePatchCount();
	// The same three counts as the overlays name them.
	int CountActiveGameDBPatches();
	int CountActiveGamePatches();
	int CountActiveCheatPatches();

	// Closes the archive and forgets its warned-once flag; the next use opens it again. The CPU
	// thread's shutdown calls it.
	void ClosePatchesArchive();
} // namespace Patch
