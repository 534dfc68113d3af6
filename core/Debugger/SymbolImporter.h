// SymbolImporter: fills the EE symbol guardian's database with the symbols of the game that runs:
// the ELF's own symbol tables, a text symbol file beside the disc image, the extra symbol files the
// "Debugger/Analysis" settings name, and the functions a code scan finds. The work runs on one
// "Symbol Worker" thread that builds a private database and merges it into the guarded one at the
// end, so the guardian's exclusive lock is held only for the merge and the scan.
//
// The VM manager drives the one global instance from the CPU thread: OnElfChanged when the booted
// ELF changes, OnElfLoadedInMemory when the ELF's entry point is reached (and after a state load
// while an ELF has booted), ShutdownWorkerThread when the CPU thread shuts down.
#pragma once

#include "core/Config.h"

#include "ccc/symbol_database.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class MemoryInterface;
class SymbolGuardian;

namespace ccc
{
	struct ElfFile;
	class ElfSymbolFile;
} // namespace ccc

// Name of a built-in data type → its handle in the guarded database (made by Reset).
using SymbolImporterBuiltinTypes = std::map<std::string, ccc::DataTypeHandle>;

class SymbolImporter
{
public:
	explicit SymbolImporter(SymbolGuardian& guardian);
	// Joins a worker that is still running.
	~SymbolImporter();

	SymbolImporter(const SymbolImporter&) = delete;
	SymbolImporter& operator=(const SymbolImporter&) = delete;

	// The booted ELF changed: stops the worker, resets the database and, when the run condition
	// allows, starts the analysis of the new ELF (which waits for it to be in memory when it scans
	// guest memory).
	void OnElfChanged(std::vector<uint8_t> elf, const std::string& elf_file_name);
	// The ELF is in guest memory: wakes a worker waiting for it.
	void OnElfLoadedInMemory();

	// Clears the guarded database and creates the built-in data types again.
	void Reset();

	// Starts the worker on the image (nothing without a valid VM); a worker already running is
	// stopped first.
	void AnalyseElf(std::vector<uint8_t> elf, const std::string& elf_file_name,
		const KorvuConfig::DebugAnalysisOptions& options, bool wait_for_elf_loaded);

	// Asks the worker to stop, wakes it if it waits for the ELF and joins it.
	void ShutdownWorkerThread();
	// Joins the worker without asking it to stop: returns once it has finished its work (a worker
	// that waits for the ELF to be in memory finishes only after OnElfLoadedInMemory).
	void WaitForWorkerThread();

	// The built-in data types Reset made (CPU thread, while no worker runs).
	const SymbolImporterBuiltinTypes& BuiltinTypes() const { return m_builtin_types; }

	// The text symbol file that lies beside a disc image: the image file name's extension replaced
	// by ".sym", or ".sym" appended when the file name has none. Empty for an empty path.
	static std::string DefaultSymbolFilePath(std::string_view image_path);

	// Imports the ELF's symbol tables, the default-location symbol file and the extra symbol files
	// into the database, as the options ask.
	static void ImportSymbols(ccc::SymbolDatabase& database, const ccc::ElfSymbolFile& elf,
		const std::string& nocash_path, const KorvuConfig::DebugAnalysisOptions& options,
		const SymbolImporterBuiltinTypes& builtin_types, const std::atomic_bool* interrupt);

	static void ImportExtraSymbols(ccc::SymbolDatabase& database, const KorvuConfig::DebugAnalysisOptions& options,
		const SymbolImporterBuiltinTypes& builtin_types, uint32_t importer_flags, const ccc::DemanglerFunctions& demangler,
		const std::atomic_bool* interrupt);

	// Destroys the symbols of the sources a new analysis replaces.
	static void ClearExistingSymbols(ccc::SymbolDatabase& database, const KorvuConfig::DebugAnalysisOptions& options);

	// Chooses the range and the memory to scan and runs the function scanner over them.
	static void ScanForFunctions(ccc::SymbolDatabase& database, const ccc::ElfFile& elf,
		const KorvuConfig::DebugAnalysisOptions& options);

	// Hashes the code of every function from the given memory (the ELF image before the program runs).
	static void ComputeOriginalFunctionHashes(ccc::SymbolDatabase& database, MemoryInterface& memory);

private:
	struct WorkerParameters
	{
		std::vector<uint8_t> elf;
		std::string elf_file_name;
		std::string nocash_path;
		KorvuConfig::DebugAnalysisOptions options;
		SymbolImporterBuiltinTypes builtin_types;
		bool wait_for_elf_loaded = false;
	};

	void RunWorker(WorkerParameters parameters);

	SymbolGuardian& m_guardian;

	// No debugger window exists in this program, so nothing sets it.
	bool m_debugger_open = false;

	std::thread m_thread;
	std::atomic_bool m_interrupt_import_thread = false;

	std::mutex m_elf_loaded_in_memory_mutex;
	std::condition_variable m_elf_loaded_in_memory_condition_variable;
	bool m_elf_loaded_in_memory = false;

	SymbolImporterBuiltinTypes m_builtin_types;
};

// The importer of the EE's symbols.
extern SymbolImporter R5900SymbolImporter;
