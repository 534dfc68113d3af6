// Freezing the machine into a save state and restoring it: the internal-structures block (firmware,
// the VM's own block, registers, timing and every unit's section, in a fixed order), the table of
// archive files (memories and the self-contained components), the screenshot, and the top-level
// operations that write an archive from a frozen state and load one back into the machine.
#pragma once

#include "core/VM/SaveStateArchive.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Error;
class SaveStateBase;
class StateWrapper;

// One file of the archive after the internal structures.
class BaseSavestateEntry
{
public:
	virtual ~BaseSavestateEntry() = default;
	virtual const char* GetFilename() const = 0;
	// Loads the component from the file's whole content; `data` is null when the archive lacks the
	// (optional) file.
	[[nodiscard]] virtual bool FreezeIn(const std::vector<uint8_t>* data) = 0;
	// Appends the component's bytes to the state being saved.
	[[nodiscard]] virtual bool FreezeOut(SaveStateBase& writer) = 0;
	// Whether an archive without this file is refused.
	virtual bool IsRequired() const = 0;
	// The largest file the component takes; the archive refuses a larger one before reading it
	// all. A generous bound for states of no fixed size.
	virtual uint64_t GetMaxSize() const;
};

// The fourteen entries, in archive order (the names of SaveStateArchive::ENTRY_TABLE).
const std::vector<std::unique_ptr<BaseSavestateEntry>>& SaveState_GetEntries();

// The controllers' block of the internal structures: SIO0, SIO2 and the multitaps of both ports
// through one wrapper. A refused SIO0 section stops a load before SIO2 reads; the two multitaps are
// taken together or not at all. False once the wrapper is in error or a section is refused.
[[nodiscard]] bool SaveState_FreezeControllers(StateWrapper& sw);

// Freezes the machine (CPU thread, VM stopped between frames); null with the error on failure, the
// machine untouched.
std::unique_ptr<SaveStateEntryList> SaveState_FreezeToMemory(Error* error);
// A 640 x 480 picture of the current frame; null when the GS cannot give one.
std::unique_ptr<SaveStateScreenshot> SaveState_CaptureScreenshot();
// Writes the archive with the configured compression; the list and screenshot are consumed.
[[nodiscard]] bool SaveState_WriteArchive(std::unique_ptr<SaveStateEntryList> list, std::unique_ptr<SaveStateScreenshot> screenshot,
	const char* filename, Error* error);
// The same with a compression chosen by the caller (an archive writer thread takes the configured
// one when it starts, not while it runs).
[[nodiscard]] bool SaveState_WriteArchive(std::unique_ptr<SaveStateEntryList> list, std::unique_ptr<SaveStateScreenshot> screenshot,
	const char* filename, const SaveStateArchive::Compression& compression, Error* error);
// Loads an archive into the machine. Refusals before anything changed leave the machine as it was;
// a failure once the machine is being overwritten resets the VM.
[[nodiscard]] bool SaveState_LoadArchive(const char* filename, Error* error);
[[nodiscard]] bool SaveState_ReadScreenshot(const std::string& filename, uint32_t* width, uint32_t* height,
	std::vector<uint32_t>* pixels);

// On-screen reports of failed loads and saves (key "LoadState" / "SaveState", 10 s).
void SaveState_ReportLoadErrorOSD(const std::string& message, std::optional<int32_t> slot, bool backup);
void SaveState_ReportSaveErrorOSD(const std::string& message, std::optional<int32_t> slot);
