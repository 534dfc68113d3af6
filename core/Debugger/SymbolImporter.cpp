/*
 * Gathers symbols for the EE's code on a worker thread and puts them into a guarded database. An
 * analysis copies its inputs into a parameter block, starts the worker, imports into a temporary
 * database, hashes the functions found there, and then clears, merges and scans under the
 * guardian's write lock. The calling side and the worker share an atomic interrupt flag, which the
 * worker tests between stages, and a mutex-protected flag saying that the ELF is in guest memory.
 * Stopping the worker resets both flags, so it has to come before the database is reset or another
 * worker is started.
 */
#include "core/Debugger/SymbolImporter.h"

#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/StringUtil.h"
#include "common/Threading.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/DebugTools/DebugHooks.h"
#include "core/DebugTools/ElfMemoryReader.h"
#include "core/DebugTools/ExpressionParser.h"
#include "core/DebugTools/MipsExpressionFunctions.h"
#include "core/Debugger/MIPSAnalyst.h"
#include "core/Debugger/TextSymbolFile.h"
#include "core/EmuFolders.h"

#include "ccc/ast.h"
#include "ccc/demangle.h"
#include "ccc/elf.h"
#include "ccc/symbol_file.h"
#include "ccc/symbol_guardian.h"
#include "ccc/symbol_table.h"

#include <memory>
#include <optional>
#include <utility>

namespace
{
	// One row of the table below: the name a type is registered under, and the class that its byte
	// size is taken from.
	struct SymbolImporterBuiltinType
	{
		const char* name;
		ccc::ast::BuiltInClass bclass;
	};

	// Names must be unique because they become map keys. Several may share a class: both
	// "unsigned" and "unsigned int" are 32-bit, while "long" is 64-bit like "long long". The text
	// symbol importer looks up "u8", "u16", "u32" and "char" here; without a row it would build a
	// separate built-in node instead of referring to the registered type.
	constexpr SymbolImporterBuiltinType s_symbol_importer_builtin_types[] = {
		{"char", ccc::ast::BuiltInClass::UNQUALIFIED_8},
		{"signed char", ccc::ast::BuiltInClass::SIGNED_8},
		{"unsigned char", ccc::ast::BuiltInClass::UNSIGNED_8},
		{"short", ccc::ast::BuiltInClass::SIGNED_16},
		{"unsigned short", ccc::ast::BuiltInClass::UNSIGNED_16},
		{"int", ccc::ast::BuiltInClass::SIGNED_32},
		{"unsigned int", ccc::ast::BuiltInClass::UNSIGNED_32},
		{"unsigned", ccc::ast::BuiltInClass::UNSIGNED_32},
		{"long", ccc::ast::BuiltInClass::SIGNED_64},
		{"unsigned long", ccc::ast::BuiltInClass::UNSIGNED_64},
		{"long long", ccc::ast::BuiltInClass::SIGNED_64},
		{"unsigned long long", ccc::ast::BuiltInClass::UNSIGNED_64},
		{"bool", ccc::ast::BuiltInClass::BOOL_8},
		{"float", ccc::ast::BuiltInClass::FLOAT_32},
		{"double", ccc::ast::BuiltInClass::FLOAT_64},
		{"void", ccc::ast::BuiltInClass::VOID_TYPE},
		{"s8", ccc::ast::BuiltInClass::SIGNED_8},
		{"u8", ccc::ast::BuiltInClass::UNSIGNED_8},
		{"s16", ccc::ast::BuiltInClass::SIGNED_16},
		{"u16", ccc::ast::BuiltInClass::UNSIGNED_16},
		{"s32", ccc::ast::BuiltInClass::SIGNED_32},
		{"u32", ccc::ast::BuiltInClass::UNSIGNED_32},
		{"s64", ccc::ast::BuiltInClass::SIGNED_64},
		{"u64", ccc::ast::BuiltInClass::UNSIGNED_64},
		{"s128", ccc::ast::BuiltInClass::SIGNED_128},
		{"u128", ccc::ast::BuiltInClass::UNSIGNED_128},
		{"f32", ccc::ast::BuiltInClass::FLOAT_32},
		{"f64", ccc::ast::BuiltInClass::FLOAT_64},
	};

	// Functions larger than this are not hashed: no real function is, and the hash would take long.
	constexpr uint32_t SYMBOL_IMPORTER_MAX_HASHED_SIZE = 0x100000;

	void SymbolImporterErrorCallback(const ccc::Error& error, ccc::ErrorLevel level)
	{
		switch (level)
		{
			case ccc::ERROR_LEVEL_ERROR:
				Console::Error("Error while importing symbol table: %s", error.message.c_str());
				break;
			case ccc::ERROR_LEVEL_WARNING:
				Console::Warning("Warning while importing symbol table: %s", error.message.c_str());
				break;
			default:
				// No other level is reported to the user.
				break;
		}
	}

	// Evaluates an expression over the EE; false with a message when it cannot be evaluated.
	bool SymbolImporterEvaluate(MipsExpressionFunctions* functions, const std::string& text, uint64_t& value, std::string& error)
	{
		// A null evaluator is turned into an ordinary error here, so callers can pass on whatever
		// the factory below returned without testing it.
		if (!functions)
		{
			error = "No EE debug interface.";
			return false;
		}
		return EvaluateExpression(text, *functions, value, error);
	}

	// Returns null when there is no EE debug interface. The evaluator is given the database's
	// address, so it should be used only while that database exists.
	std::unique_ptr<MipsExpressionFunctions> SymbolImporterExpressionFunctions(const ccc::SymbolDatabase& database)
	{
		DebugInterface* cpu = DebugHooks::GetCpu(DEBUG_CPU_EE);
		if (!cpu)
			return nullptr;
		return std::make_unique<MipsExpressionFunctions>(cpu, &database, true);
	}
} // namespace

// Construction only binds the reference and registers the error callback. It does not use the
// guardian, so the order in which the two globals are constructed does not matter.
SymbolImporter R5900SymbolImporter(R5900SymbolGuardian);

SymbolImporter::SymbolImporter(SymbolGuardian& guardian)
	: m_guardian(guardian)
{
	ccc::set_custom_error_callback(&SymbolImporterErrorCallback);
}

SymbolImporter::~SymbolImporter()
{
	// Destroying a std::thread that is still joinable terminates the program, so the worker has to
	// be joined before the members go.
	ShutdownWorkerThread();
}

void SymbolImporter::OnElfChanged(std::vector<uint8_t> elf, const std::string& elf_file_name)
{
	// The old worker must be gone before the reset, or it could merge the previous ELF's symbols
	// into the emptied database. This call also clears the loaded flag, so a new worker waits for
	// the new ELF and not the old one.
	ShutdownWorkerThread();
	Reset();

	const KorvuConfig::DebugAnalysisOptions& options = EmuConfig.DebuggerAnalysis;
	const bool run = options.RunCondition == DebugAnalysisCondition::ALWAYS ||
					 (options.RunCondition == DebugAnalysisCondition::IF_DEBUGGER_IS_OPEN && m_debugger_open);
	// Without an analysis the database keeps just the built-in types that the reset created.
	if (!run)
		return;

	AnalyseElf(std::move(elf), elf_file_name, options, true);
}

void SymbolImporter::OnElfLoadedInMemory()
{
	{
		// Setting the flag under the mutex keeps the notification from falling between a worker's
		// test of the flag and its sleep. The flag stays set, so a worker that reaches the wait
		// later passes straight through.
		std::lock_guard lock(m_elf_loaded_in_memory_mutex);
		m_elf_loaded_in_memory = true;
	}
	m_elf_loaded_in_memory_condition_variable.notify_one();
}

void SymbolImporter::Reset()
{
	m_guardian.ReadWrite([this](ccc::SymbolDatabase& database) {
		database.clear();
		// The old handles refer to symbols that were just cleared, so the map is emptied with the
		// database. If a creation below fails, the map holds the types made up to that point.
		m_builtin_types.clear();

		ccc::Result<ccc::SymbolSourceHandle> source = database.get_symbol_source("Built-In");
		if (!source.success())
			return;

		for (const SymbolImporterBuiltinType& type : s_symbol_importer_builtin_types)
		{
			ccc::Result<ccc::DataType*> symbol = database.data_types.create_symbol(type.name, *source, nullptr);
			if (!symbol.success())
				return;

			auto node = std::make_unique<ccc::ast::BuiltIn>();
			node->name = type.name;
			node->size_bytes = ccc::ast::builtin_class_byte_size(type.bclass);
			node->bclass = type.bclass;
			(*symbol)->set_type(std::move(node));

			// Imports into the temporary database refer to types by these handles, which belong to
			// the guarded database. They therefore have their meaning after the merge.
			m_builtin_types.emplace(type.name, (*symbol)->handle());
		}
	});
}

// For example, "isos.v1/disc" has the file name "disc" without a dot and gives "isos.v1/disc.sym",
// and "isos.v1/disc.iso" gives the same result.
std::string SymbolImporter::DefaultSymbolFilePath(std::string_view image_path)
{
	if (image_path.empty())
		return {};

	// Only the file name's extension goes: a dot in a folder's name is part of the folder.
	if (Path::GetFileName(image_path).find('.') == std::string_view::npos)
		return std::string(image_path) + ".sym";
	return Path::ReplaceExtension(image_path, "sym");
}

void SymbolImporter::AnalyseElf(std::vector<uint8_t> elf, const std::string& elf_file_name,
	const KorvuConfig::DebugAnalysisOptions& options, bool wait_for_elf_loaded)
{
	if (!DebugHooks::HasValidVM())
		return;

	// The worker gets its own copies of the options and built-in types, so later changes to the
	// originals on the calling thread cannot race with it.
	WorkerParameters parameters;
	parameters.elf = std::move(elf);
	parameters.elf_file_name = elf_file_name;
	// For any other source type the path stays empty, which makes the import skip the default
	// symbol file.
	if (cdvdGetSourceType() == CdvdSourceType::IsoImage)
		parameters.nocash_path = DefaultSymbolFilePath(cdvdGetSourcePath(CdvdSourceType::IsoImage));
	parameters.options = options;
	parameters.builtin_types = m_builtin_types;
	parameters.wait_for_elf_loaded = wait_for_elf_loaded;

	// Assigning to a joinable std::thread terminates the program, so the previous worker is joined
	// first. The loaded flag is cleared too: a worker told to wait needs OnElfLoadedInMemory to be
	// called after this point.
	ShutdownWorkerThread();

	// The lambda is mutable so that the parameters, including the whole ELF image, can be moved
	// into the worker rather than copied again.
	m_thread = std::thread([this, parameters = std::move(parameters)]() mutable { RunWorker(std::move(parameters)); });
}

void SymbolImporter::ShutdownWorkerThread()
{
	if (m_thread.joinable())
	{
		// The interrupt is raised before the wake-up because a woken worker tests it straight
		// after the wait; in the other order it could go on to the merge.
		m_interrupt_import_thread = true;
		{
			// A worker waiting for the ELF wakes up, sees the interrupt and leaves the database alone.
			std::lock_guard lock(m_elf_loaded_in_memory_mutex);
			m_elf_loaded_in_memory = true;
		}
		m_elf_loaded_in_memory_condition_variable.notify_one();
		// The join lasts until the worker reaches its next interrupt test, and hashing and
		// scanning are not given the flag. The caller must not hold the guardian's lock here,
		// since the worker may be waiting for it.
		m_thread.join();
		// Lowered only after the join, so the old worker cannot miss it and the next one does not
		// start interrupted.
		m_interrupt_import_thread = false;
	}

	// This runs even without a worker, because the flag may still be set from an earlier ELF that
	// was never analysed.
	std::lock_guard lock(m_elf_loaded_in_memory_mutex);
	m_elf_loaded_in_memory = false;
}

void SymbolImporter::WaitForWorkerThread()
{
	// Unlike a shutdown, this leaves the loaded flag as it is.
	if (m_thread.joinable())
		m_thread.join();
}

void SymbolImporter::RunWorker(WorkerParameters parameters)
{
	Threading::SetNameOfCurrentThread("Symbol Worker");

	ccc::Result<ccc::ElfFile> parsed_elf = ccc::parse_elf_file(std::move(parameters.elf));
	if (!parsed_elf.success())
	{
		ccc::report_error(parsed_elf.error());
		return;
	}

	// Takes over the parsed ELF and lives to the end of the function, because the hashing and the
	// scan below both read from it.
	ccc::ElfSymbolFile symbol_file(std::move(*parsed_elf), parameters.elf_file_name);
	ccc::SymbolDatabase temp_database;

	ImportSymbols(temp_database, symbol_file, parameters.nocash_path, parameters.options, parameters.builtin_types,
		&m_interrupt_import_thread);

	// An interrupted import may be incomplete; returning here drops the temporary database and
	// leaves the guarded one untouched.
	if (m_interrupt_import_thread)
		return;

	if (parameters.options.GenerateFunctionHashes)
	{
		// Hashes are taken from the file's bytes rather than guest memory, which the running
		// program can change. Doing it before the merge limits the work to functions from this
		// import and keeps it outside the guardian's lock.
		ElfMemoryReader reader(symbol_file.elf());
		ComputeOriginalFunctionHashes(temp_database, reader);
	}

	if (m_interrupt_import_thread)
		return;

	// Only a scan of guest memory needs the program to be loaded; a scan of the ELF image can go
	// ahead at once. The wait also holds back the merge, so imported symbols appear after the load
	// in that mode.
	if (parameters.wait_for_elf_loaded && parameters.options.FunctionScanMode == DebugFunctionScanMode::SCAN_MEMORY)
	{
		std::unique_lock lock(m_elf_loaded_in_memory_mutex);
		// The predicate covers both a load that happened before the wait and spurious wake-ups.
		// The mutex is released at the end of this block, before the guardian's lock is requested.
		m_elf_loaded_in_memory_condition_variable.wait(lock, [this]() { return m_elf_loaded_in_memory; });
		if (m_interrupt_import_thread)
			return;
	}

	m_guardian.ReadWrite([&](ccc::SymbolDatabase& database) {
		// Clearing has to precede the merge, since the new symbols come from sources with the same
		// names and would be destroyed too. The scan comes last so that it works on a database
		// that already holds the imported functions.
		ClearExistingSymbols(database, parameters.options);
		if (m_interrupt_import_thread)
			return;

		database.merge_from(temp_database);
		if (m_interrupt_import_thread)
			return;

		ScanForFunctions(database, symbol_file.elf(), parameters.options);
	});
}

void SymbolImporter::ImportSymbols(ccc::SymbolDatabase& database, const ccc::ElfSymbolFile& elf,
	const std::string& nocash_path, const KorvuConfig::DebugAnalysisOptions& options,
	const SymbolImporterBuiltinTypes& builtin_types, const std::atomic_bool* interrupt)
{
	// The same flags and demangler are passed on to the extra symbol files, so their symbol tables
	// are treated like the ELF's own.
	uint32_t importer_flags =
		ccc::OMIT_MEMBER_FUNCTIONS | ccc::DROP_ADDRESSLESS_FUNCTIONS | ccc::ONE_FUNCTION_PER_ADDRESS;
	if (options.DemangleParameters)
		importer_flags |= ccc::DEMANGLE_PARAMETERS;

	ccc::DemanglerFunctions demangler;
	if (options.DemangleSymbols)
		demangler = ccc::default_demangler_functions();

	if (options.ImportSymbolsFromELF)
	{
		// A failure in one source is reported and the remaining sources are still imported.
		ccc::Result<std::vector<std::unique_ptr<ccc::SymbolTable>>> symbol_tables = elf.get_all_symbol_tables();
		if (!symbol_tables.success())
		{
			ccc::report_error(symbol_tables.error());
		}
		else
		{
			ccc::Result<ccc::ModuleHandle> module_handle = ccc::import_symbol_tables(database, *symbol_tables,
				elf.name(), ccc::INVALID_ADDRESS, importer_flags, demangler, interrupt);
			if (!module_handle.success())
				ccc::report_error(module_handle.error());
		}
	}

	if (!nocash_path.empty() && options.ImportSymFileFromDefaultLocation)
	{
		// A result of false means that the file could not be opened. That passes silently here
		// because the file is optional, whereas a missing extra file is reported.
		ccc::Result<bool> result = TextSymbolFile::ImportSymFile(database, nocash_path, 0, builtin_types);
		if (!result.success())
			Console::Error("Failed to import symbol file '%s': %s", nocash_path.c_str(), result.error().message.c_str());
	}

	// Extra files come last so that their condition and address expressions are evaluated against
	// a database that already has the symbols imported above.
	ImportExtraSymbols(database, options, builtin_types, importer_flags, demangler, interrupt);

	Console::WriteLn("Imported %d symbols.", static_cast<int>(database.symbol_count()));
}

void SymbolImporter::ImportExtraSymbols(ccc::SymbolDatabase& database, const KorvuConfig::DebugAnalysisOptions& options,
	const SymbolImporterBuiltinTypes& builtin_types, uint32_t importer_flags, const ccc::DemanglerFunctions& demangler,
	const std::atomic_bool* interrupt)
{
	std::unique_ptr<MipsExpressionFunctions> functions = SymbolImporterExpressionFunctions(database);

	for (const KorvuConfig::DebugExtraSymbolFile& entry : options.ExtraSymbolFiles)
	{
		// A null pointer means that the caller offers no way to interrupt the import.
		if (interrupt && *interrupt)
			return;

		std::string path = Path::ToNativePath(entry.Path);
		if (!Path::IsAbsolute(path))
			path = Path::Combine(EmuFolders::GameSettings, path);

		// An empty condition imports the file unconditionally; one that evaluates to zero or
		// cannot be evaluated skips this entry and goes on to the next.
		if (!entry.Condition.empty())
		{
			uint64_t expression_result = 0;
			std::string error;
			if (!SymbolImporterEvaluate(functions.get(), entry.Condition, expression_result, error))
			{
				Console::Error("Failed to evaluate condition expression '%s' while importing extra symbol file '%s': %s",
					entry.Condition.c_str(), path.c_str(), error.c_str());
				expression_result = 0;
			}
			if (expression_result == 0)
				continue;
		}

		// Being unset differs from being zero: symbol tables then get INVALID_ADDRESS as their
		// base, while a text symbol file gets 0.
		std::optional<uint32_t> base_address;
		if (!entry.BaseAddress.empty())
		{
			uint64_t expression_result = 0;
			std::string error;
			if (!SymbolImporterEvaluate(functions.get(), entry.BaseAddress, expression_result, error))
			{
				Console::Error("Failed to evaluate base address expression '%s' while importing extra symbol file '%s': %s",
					entry.BaseAddress.c_str(), path.c_str(), error.c_str());
				expression_result = 0;
			}
			// The 64-bit result is cut to its low 32 bits, so 0x100001000 becomes 0x1000. After a
			// failed evaluation the base counts as given, with the value 0.
			base_address = static_cast<uint32_t>(expression_result);
		}

		// The length test comes first because size() - 4 would wrap for a shorter path and substr
		// would throw. For "a.SYM" the last four characters are ".SYM", which matches regardless
		// of case.
		if (path.size() >= 4 && StringUtil::EqualNoCase(std::string_view(path).substr(path.size() - 4), ".sym"))
		{
			// The base is added to each address in the file: with a base of 0x100000, an entry at
			// 0x200 lands at 0x100200.
			ccc::Result<bool> result = TextSymbolFile::ImportSymFile(database, path, base_address.value_or(0), builtin_types);
			if (!result.success())
			{
				Console::Error("Failed to import symbol file '%s': %s", entry.Path.c_str(), result.error().message.c_str());
				continue;
			}
			if (!*result)
				Console::Error("Cannot open symbol file '%s'.", path.c_str());
			continue;
		}

		std::optional<std::vector<uint8_t>> image = FileSystem::ReadBinaryFile(path);
		if (!image.has_value())
		{
			Console::Error("Failed to read extra symbol file '%s'.", path.c_str());
			continue;
		}

		ccc::Result<std::unique_ptr<ccc::SymbolFile>> symbol_file =
			ccc::parse_symbol_file(std::move(*image), std::string(Path::GetFileName(path)));
		if (!symbol_file.success())
		{
			ccc::report_error(symbol_file.error());
			continue;
		}

		ccc::Result<std::vector<std::unique_ptr<ccc::SymbolTable>>> symbol_tables = (*symbol_file)->get_all_symbol_tables();
		if (!symbol_tables.success())
		{
			ccc::report_error(symbol_tables.error());
			continue;
		}

		ccc::Result<ccc::ModuleHandle> module_handle = ccc::import_symbol_tables(database, *symbol_tables,
			(*symbol_file)->name(), base_address.value_or(ccc::INVALID_ADDRESS), importer_flags, demangler, interrupt);
		if (!module_handle.success())
			ccc::report_error(module_handle.error());
	}
}

void SymbolImporter::ClearExistingSymbols(ccc::SymbolDatabase& database, const KorvuConfig::DebugAnalysisOptions& options)
{
	// Handles are collected first so that nothing is destroyed while the source list is being
	// walked.
	std::vector<ccc::SymbolSourceHandle> sources_to_clear;
	for (const ccc::SymbolSource& source : database.symbol_sources)
	{
		// The default choice covers sources that an analysis fills again. "Built-In" is not among
		// them, so the type handles used by imported symbols keep their targets unless the
		// settings choose otherwise.
		bool clear = source.name().find("Symbol Table") != std::string::npos || source.name() == "ELF Section Headers" ||
					 source.name() == "Function Scanner" || source.name() == "Nocash Symbols";

		if (!options.AutomaticallySelectSymbolsToClear)
		{
			for (const KorvuConfig::DebugSymbolSource& source_config : options.SymbolSources)
			{
				// An exact name match overrides the default in either direction. A source that the
				// settings do not list keeps the default, and if a name is listed twice the last
				// entry counts.
				if (source_config.Name == source.name())
					clear = source_config.ClearDuringAnalysis;
			}
		}

		if (clear)
			sources_to_clear.emplace_back(source.handle());
	}

	for (ccc::SymbolSourceHandle handle : sources_to_clear)
		database.destroy_symbols_from_source(handle, true);
}

void SymbolImporter::ScanForFunctions(ccc::SymbolDatabase& database, const ccc::ElfFile& elf,
	const KorvuConfig::DebugAnalysisOptions& options)
{
	uint32_t start_address = 0;
	uint32_t end_address = 0;
	if (options.CustomFunctionScanRange)
	{
		// The expressions are evaluated against the database passed in, which the worker has
		// already merged, so they can draw on the new symbols. If either one fails, the scan is
		// given up.
		std::unique_ptr<MipsExpressionFunctions> functions = SymbolImporterExpressionFunctions(database);

		uint64_t expression_result = 0;
		std::string error;
		if (!SymbolImporterEvaluate(functions.get(), options.FunctionScanStartAddress, expression_result, error))
		{
			Console::Error("Failed to evaluate start address expression '%s' while scanning for functions: %s",
				options.FunctionScanStartAddress.c_str(), error.c_str());
			return;
		}
		start_address = static_cast<uint32_t>(expression_result);

		if (!SymbolImporterEvaluate(functions.get(), options.FunctionScanEndAddress, expression_result, error))
		{
			Console::Error("Failed to evaluate end address expression '%s' while scanning for functions: %s",
				options.FunctionScanEndAddress.c_str(), error.c_str());
			return;
		}
		end_address = static_cast<uint32_t>(expression_result);
	}
	else
	{
		// The default range is the file-backed part of the segment that holds the entry point.
		// Using filesz leaves out memory the segment merely reserves: vaddr 0x100000 with filesz
		// 0x2000 ends at 0x102000.
		const ccc::ElfProgramHeader* segment = elf.segment_containing_entry_point();
		if (!segment)
			return;
		start_address = segment->vaddr;
		end_address = segment->vaddr + segment->filesz;
	}

	switch (options.FunctionScanMode)
	{
		case DebugFunctionScanMode::SCAN_MEMORY:
		{
			DebugInterface* cpu = DebugHooks::GetCpu(DEBUG_CPU_EE);
			if (!cpu)
				return;
			MIPSAnalyst::ScanForFunctions(database, *cpu, start_address, end_address, options.GenerateFunctionHashes);
			break;
		}
		case DebugFunctionScanMode::SCAN_ELF:
		{
			ElfMemoryReader reader(elf);
			MIPSAnalyst::ScanForFunctions(database, reader, start_address, end_address, options.GenerateFunctionHashes);
			break;
		}
		// The range has already been worked out by now, so a bad custom expression is reported
		// even when no scan is wanted.
		case DebugFunctionScanMode::SKIP:
			break;
	}
}

void SymbolImporter::ComputeOriginalFunctionHashes(ccc::SymbolDatabase& database, MemoryInterface& memory)
{
	for (ccc::Function& function : database.functions)
	{
		if (function.address() == ccc::INVALID_ADDRESS)
			continue;
		// A size of exactly 0x100000 is still hashed. Functions skipped here keep whatever
		// original hash they had.
		if (function.size() == 0 || function.size() > SYMBOL_IMPORTER_MAX_HASHED_SIZE)
			continue;

		// Sizes of 1 to 3 bytes hold no whole instruction and get a fixed hash of 0.
		if (function.size() < 4)
		{
			function.set_original_hash(0);
			continue;
		}

		uint32_t hash = 0;
		bool readable = true;
		// Only whole words count: a size of 10 gives two words and ignores the last 2 bytes.
		for (uint32_t i = 0; i < function.size() / 4; i++)
		{
			bool valid = false;
			const uint32_t word = memory.Read32(function.address() + i * 4, &valid);
			if (!valid)
			{
				// One unreadable word discards the whole hash, so a partial value is never stored.
				readable = false;
				break;
			}
			// Only the top six bits, the primary opcode of a MIPS instruction, enter the hash, so
			// changed registers, immediates or jump targets leave it the same. For the words
			// 0x27BDFFF0 and 0x03E00008 the opcodes are 9 and 0, giving 9 and then 9 * 31 + 0 =
			// 279. Overflow wraps modulo 2^32.
			hash = hash * 31 + (word >> 26);
		}

		if (readable)
			function.set_original_hash(hash);
	}
}
