/*
 * Checks the symbol importer's steps one by one: the symbol file's path, the reset, clearing by
 * source, function hashes, and the import itself. Most tests pass a local database and options
 * straight to the importer's static functions, so they need no worker thread and no VM. The
 * run-condition test instead goes through OnElfChanged, which reads the global EmuConfig and the
 * debugger's hook table, so it sets both first and puts them back at its end. Console output is
 * checked through a TestLogCapture that must exist before the call under test. Tests that need the
 * game program are skipped when GameElf returns nothing.
 */
#include "SymbolImporterTestSupport.h"

#include "core/Config.h"
#include "core/DebugTools/DebugHooks.h"
#include "core/DebugTools/ElfMemoryReader.h"
#include "core/Debugger/SymbolImporter.h"

#include "ccc/ast.h"
#include "ccc/elf.h"
#include "ccc/symbol_file.h"
#include "ccc/symbol_guardian.h"
#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"

#include <cstring>
#include <fstream>

namespace SymbolImporterUnitTests
{
	using namespace SymbolImporterTestSupport;

	TEST(SymbolImporterDefaultPath, OnlyTheFileNamesExtensionIsReplaced)
	{
		struct Case
		{
			const char* image;
			const char* sym;
		};
		// Cutting at the last dot of the whole path would turn "/games/release.v2/disc" into
		// "/games/release.sym", so the search has to stop at the last slash. An empty image path
		// stays empty instead of becoming ".sym"; the import test below passes such an empty path
		// for a missing disc image.
		const Case cases[] = {
			{"/games/disc.iso", "/games/disc.sym"},
			{"/games/disc.v1.bin", "/games/disc.v1.sym"},
			{"/games/disc", "/games/disc.sym"},
			// A dot in a folder's name belongs to the folder.
			{"/games/release.v2/disc", "/games/release.v2/disc.sym"},
			{"/games/release.v2/disc.chd", "/games/release.v2/disc.sym"},
			{"disc", "disc.sym"},
			{"", ""},
		};
		for (const Case& c : cases)
			EXPECT_EQ(SymbolImporter::DefaultSymbolFilePath(c.image), c.sym) << c.image;
	}

	TEST(SymbolImporterReset, CreatesTheBuiltInTypesAndDropsEverythingElse)
	{
		SymbolGuardian guardian;
		// The label belongs to another source than the built-in types, so finding no labels and a
		// single source afterwards shows that the reset empties the whole database.
		guardian.ReadWrite([](ccc::SymbolDatabase& database) {
			ccc::Result<ccc::SymbolSourceHandle> source = database.get_symbol_source("User Defined");
			ASSERT_TRUE(source.success());
			ASSERT_TRUE(database.labels.create_symbol("old_label", 0x100000, *source, nullptr).success());
		});

		SymbolImporter importer(guardian);
		importer.Reset();
		importer.Reset(); // a second reset makes the same set again, not a second copy

		EXPECT_EQ(importer.BuiltinTypes().size(), 28u);
		// An ASSERT that fails in here leaves only the lambda, and the test goes on after Read.
		guardian.Read([&](const ccc::SymbolDatabase& database) {
			EXPECT_EQ(database.labels.size(), 0u);
			ASSERT_EQ(database.symbol_sources.size(), 1u);
			EXPECT_EQ(database.symbol_sources.symbol_at(0).name(), "Built-In");
			ASSERT_EQ(database.data_types.size(), 28u);
			// Sources count as symbols too: 28 data types and the "Built-In" source make 29.
			EXPECT_EQ(database.symbol_count(), 29u);

			struct Expected
			{
				const char* name;
				ccc::ast::BuiltInClass bclass;
				int size;
			};
			// A sample of the 28 types, with the first and the last of the table among them. Sizes
			// are in bytes, and void has size 0.
			const Expected expected[] = {
				{"char", ccc::ast::BuiltInClass::UNQUALIFIED_8, 1},
				{"unsigned", ccc::ast::BuiltInClass::UNSIGNED_32, 4},
				{"long", ccc::ast::BuiltInClass::SIGNED_64, 8},
				{"bool", ccc::ast::BuiltInClass::BOOL_8, 1},
				{"void", ccc::ast::BuiltInClass::VOID_TYPE, 0},
				{"u128", ccc::ast::BuiltInClass::UNSIGNED_128, 16},
				{"f64", ccc::ast::BuiltInClass::FLOAT_64, 8},
			};
			for (const Expected& e : expected)
			{
				const auto it = importer.BuiltinTypes().find(e.name);
				ASSERT_NE(it, importer.BuiltinTypes().end()) << e.name;
				// The map gives handles, not pointers. They are looked up after the second reset,
				// so they must belong to the types which that reset made.
				const ccc::DataType* type = database.data_types.symbol_from_handle(it->second);
				ASSERT_NE(type, nullptr) << e.name;
				EXPECT_EQ(type->name(), e.name);
				EXPECT_EQ(type->address(), ccc::INVALID_ADDRESS);
				ASSERT_NE(type->type(), nullptr);
				ASSERT_EQ(type->type()->descriptor, ccc::ast::BUILTIN) << e.name;
				// The cast is valid only because the descriptor was checked just before: a node of
				// another kind has no bclass or size_bytes to read.
				const auto& builtin = static_cast<const ccc::ast::BuiltIn&>(*type->type());
				EXPECT_EQ(builtin.bclass, e.bclass) << e.name;
				EXPECT_EQ(builtin.size_bytes, e.size) << e.name;
				EXPECT_EQ(builtin.name, e.name);
			}
			// The order of creation is the order of the table.
			EXPECT_EQ(database.data_types.symbol_at(0).name(), "char");
			// Indices start at 0, so 27 is the last of the 28 types.
			EXPECT_EQ(database.data_types.symbol_at(27).name(), "f64");
		});
	}

	TEST(SymbolImporterElfChange, RunConditionsOtherThanAlwaysOnlyReset)
	{
		// EmuConfig is shared by the whole test program, so the old options are copied here and
		// written back after the loop.
		const KorvuConfig::DebugAnalysisOptions saved = EmuConfig.DebuggerAnalysis;
		// With a VM an analysis starts a worker: the ELF here is no ELF, so a worker that runs
		// reports it.
		DebugHooks::Table table;
		table.has_valid_vm = []() { return true; };
		DebugHooks::Install(table);
		const struct
		{
			DebugAnalysisCondition condition;
			bool analysed;
		} cases[] = {
			{DebugAnalysisCondition::IF_DEBUGGER_IS_OPEN, false},
			{DebugAnalysisCondition::NEVER, false},
			{DebugAnalysisCondition::ALWAYS, true},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(static_cast<int>(c.condition));
			SymbolGuardian guardian;
			// The importer works on the guardian it is given, so the guardian is declared first
			// and destroyed last.
			SymbolImporter importer(guardian);
			// A leftover from an earlier game: it must be gone under all three conditions, whether
			// or not an analysis follows.
			guardian.ReadWrite([](ccc::SymbolDatabase& database) {
				ccc::Result<ccc::SymbolSourceHandle> source = database.get_symbol_source("ELF Symbol Table");
				ASSERT_TRUE(source.success());
				ASSERT_TRUE(database.functions.create_symbol("old_game", 0x100000, *source, nullptr).success());
			});

			// Set before OnElfChanged, which decides by this value whether to start an analysis.
			EmuConfig.DebuggerAnalysis.RunCondition = c.condition;
			TestLogCapture log(Console::LogLevel::Info);
			// These four bytes are only the magic number at the start of an ELF file. With no
			// header behind them parsing fails, and the error in the log tells that a worker ran.
			importer.OnElfChanged({0x7f, 'E', 'L', 'F'}, "host:game.elf");
			// A worker that waits for the ELF to be in memory goes on only after this call, so it
			// comes before the wait for the worker's end. Both calls are also made when no worker
			// was started, and must return then.
			importer.OnElfLoadedInMemory();
			importer.WaitForWorkerThread();

			// Read only after the worker has ended; earlier, a missing message could just mean
			// that it was not written yet.
			EXPECT_EQ(log.Contains("Error while importing symbol table"), c.analysed) << log.Text();
			guardian.Read([](const ccc::SymbolDatabase& database) {
				EXPECT_EQ(database.functions.size(), 0u);
				EXPECT_EQ(database.data_types.size(), 28u);
			});
		}
		DebugHooks::Clear();
		EmuConfig.DebuggerAnalysis = saved;
	}

	TEST(SymbolImporterClear, SourcesClearedByDefaultAndByTheList)
	{
		const char* const source_names[] = {"ELF Symbol Table", "MIPS Debug Symbol Table", "SNDLL Symbol Table",
			"ELF Section Headers", "Function Scanner", "Nocash Symbols", "Built-In", "User Defined"};

		struct Case
		{
			const char* what;
			bool automatic;
			std::vector<KorvuConfig::DebugSymbolSource> list;
			std::vector<std::string> kept;
		};
		// True in a list entry means clear, false means keep. The automatic case ignores the list:
		// "User Defined" stays despite its true, and "Function Scanner" goes despite its false. In
		// the last case "Function Scanner" ends on false and stays, "User Defined" is cleared, and
		// the unlisted "Built-In" stays by default.
		const Case cases[] = {
			{"automatic", true, {{"User Defined", true}, {"Function Scanner", false}}, {"Built-In", "User Defined"}},
			{"the defaults", false, {}, {"Built-In", "User Defined"}},
			// The last entry of a name wins; names not listed keep the default.
			{"the list", false,
				{{"User Defined", true}, {"Function Scanner", true}, {"Function Scanner", false}, {"ELF Symbol Table", false}},
				{"ELF Symbol Table", "Function Scanner", "Built-In"}},
		};

		for (const Case& c : cases)
		{
			ccc::SymbolDatabase database;
			// One label for each source, so the labels that survive name the sources that were
			// kept. They can all share one address.
			for (const char* name : source_names)
			{
				ccc::Result<ccc::SymbolSourceHandle> source = database.get_symbol_source(name);
				ASSERT_TRUE(source.success());
				ASSERT_TRUE(database.labels.create_symbol(std::string(name) + " label", 0x100000, *source, nullptr).success());
			}

			KorvuConfig::DebugAnalysisOptions options;
			options.AutomaticallySelectSymbolsToClear = c.automatic;
			options.SymbolSources = c.list;
			SymbolImporter::ClearExistingSymbols(database, options);

			// Filled in the order the labels were created, so the expected names follow
			// source_names and not the order of the settings' list.
			std::vector<std::string> kept;
			for (const ccc::Label& label : database.labels)
				kept.push_back(SourceName(database, label.source()));
			EXPECT_EQ(kept, c.kept) << c.what;
		}
	}

	TEST(SymbolImporterHashes, OriginalHashesFromTheImage)
	{
		const std::vector<uint8_t> image = GameElf();
		if (image.empty())
			GTEST_SKIP() << "the game program was not built (no cross compiler)";
		ccc::Result<ccc::ElfFile> elf = ccc::parse_elf_file(image);
		ASSERT_TRUE(elf.success());
		ElfMemoryReader reader(*elf);

		// The words of the first code bytes, read the way the hash reads them.
		const auto word_at = [&](uint32_t address) {
			std::optional<std::span<const uint8_t>> bytes = elf->bytes_at_virtual_address(address, 4);
			EXPECT_TRUE(bytes.has_value());
			uint32_t word = 0;
			if (bytes)
				std::memcpy(&word, bytes->data(), 4);
			return word;
		};
		// For each whole word the hash is multiplied by 31 and the word's top six bits, the MIPS
		// opcode field, are added. Opcodes a, b and c give (a * 31 + b) * 31 + c, in 32-bit
		// arithmetic that wraps.
		uint32_t expected = 0;
		for (uint32_t i = 0; i < 3; i++)
			expected = expected * 31 + (word_at(0x100000 + i * 4) >> 26);
		// A function shorter than one word hashes to 0, so a zero here could not be told from a
		// hash over no words.
		ASSERT_NE(expected, 0u);

		struct Case
		{
			uint32_t address;
			uint32_t size;
			uint32_t hash; // 0xDEADBEEF: the hash set before is kept
		};
		// Size 14 holds three whole words, like size 12. Size 2 holds none, yet its hash is still
		// set, to 0. Size 0 and a size just over 1 MiB leave the old hash alone.
		const Case cases[] = {
			{0x100000, 12, expected},
			{0x100000, 14, expected}, // the part of a word past the last whole one does not count
			{0x100000, 2, 0},
			{0x100000, 0, 0xDEADBEEF},
			{0x100000, 0x100004, 0xDEADBEEF},
			{0x00080000, 8, 0xDEADBEEF}, // not in the image
		};

		ccc::SymbolDatabase database;
		ccc::Result<ccc::SymbolSourceHandle> source = database.get_symbol_source("Test");
		ASSERT_TRUE(source.success());
		// Handles are kept because a pointer into the list may not outlive the next create_symbol.
		std::vector<ccc::FunctionHandle> handles;
		for (const Case& c : cases)
		{
			ccc::Result<ccc::Function*> function = database.functions.create_symbol("f", c.address, *source, nullptr);
			ASSERT_TRUE(function.success());
			(*function)->set_size(c.size);
			(*function)->set_original_hash(0xDEADBEEF);
			handles.push_back((*function)->handle());
		}
		// A function without an address keeps its hash too.
		ccc::Result<ccc::Function*> addressless = database.functions.create_symbol("g", *source, nullptr);
		ASSERT_TRUE(addressless.success());
		(*addressless)->set_size(8);
		(*addressless)->set_original_hash(0xDEADBEEF);
		const ccc::FunctionHandle addressless_handle = (*addressless)->handle();

		SymbolImporter::ComputeOriginalFunctionHashes(database, reader);

		for (size_t i = 0; i < std::size(cases); i++)
		{
			EXPECT_EQ(database.functions.symbol_from_handle(handles[i])->original_hash(), cases[i].hash)
				<< "case " << i << " size " << cases[i].size;
		}
		// Its size of 8 would be fine for a function in the image, so only the missing address can
		// be why the hash stays.
		EXPECT_EQ(database.functions.symbol_from_handle(addressless_handle)->original_hash(), 0xDEADBEEFu);
	}

	TEST(SymbolImporterErrors, TheLibrarysErrorsAndWarningsReachTheConsole)
	{
		// Installed while the program started, by the global importer.
		TestLogCapture log;
		ccc::report_error(ccc::Error{"bad section", "ccc/test", 1});
		ccc::report_warning(ccc::Error{"odd record", "ccc/test", 2});
		// The newline right after the text means that the error's source file and line are not
		// printed behind it.
		EXPECT_TRUE(log.Contains("Error while importing symbol table: bad section\n"));
		EXPECT_TRUE(log.Contains("Warning while importing symbol table: odd record\n"));
	}

	TEST(SymbolImporterImport, ElfTablesAndTheSymbolFileBesideTheDisc)
	{
		const std::vector<uint8_t> image = GameElf();
		if (image.empty())
			GTEST_SKIP() << "the game program was not built (no cross compiler)";
		ccc::Result<ccc::ElfFile> elf = ccc::parse_elf_file(image);
		ASSERT_TRUE(elf.success());
		// The parsed ELF is moved into the symbol file, so elf must not be used from here on. The
		// name given here becomes the name of the imported module.
		ccc::ElfSymbolFile file(std::move(*elf), "game.elf");

		TestTempDir dir("symbol_importer");
		{
			// The inner scope closes the stream, so the text is on disk before an import opens the
			// file.
			std::ofstream sym(dir.File("disc.sym"));
			sym << "00120000 nocash_function,00000010\n00130000 .dbl:0004\n";
		}

		struct Case
		{
			const char* what;
			bool elf_tables;
			bool default_file;
			std::string sym_path;
		};
		const Case cases[] = {
			{"everything", true, true, dir.File("disc.sym")},
			{"no ELF tables", false, true, dir.File("disc.sym")},
			{"no default-location file", true, false, dir.File("disc.sym")},
			{"no disc image", true, true, ""},
			{"no file beside the disc", true, true, dir.File("missing.sym")},
		};
		for (const Case& c : cases)
		{
			// A fresh database for each case, so that nothing found below can come from an earlier
			// import.
			ccc::SymbolDatabase database;
			KorvuConfig::DebugAnalysisOptions options;
			options.ImportSymbolsFromELF = c.elf_tables;
			options.ImportSymFileFromDefaultLocation = c.default_file;
			TestLogCapture log;
			SymbolImporter::ImportSymbols(database, file, c.sym_path, options, {}, nullptr);

			const ccc::Function* update = Named(database.functions, "game_update");
			if (c.elf_tables)
			{
				ASSERT_NE(update, nullptr) << c.what;
				EXPECT_EQ(update->address(), 0x10003cu);
				EXPECT_EQ(SourceName(database, update->source()), "MIPS Debug Symbol Table");
				// This label comes from .symtab while game_update comes from .mdebug, so the two
				// together show that both tables were read.
				const ccc::Label* end = Named(database.labels, "_end");
				ASSERT_NE(end, nullptr) << c.what;
				EXPECT_EQ(SourceName(database, end->source()), "ELF Symbol Table");
				EXPECT_NE(Named(database.modules, "game.elf"), nullptr);
			}
			else
			{
				EXPECT_EQ(update, nullptr) << c.what;
			}

			// True for the first two cases only: the third has the option off, the fourth an empty
			// path and the last a path to a file that does not exist.
			const bool nocash = c.default_file && c.sym_path == dir.File("disc.sym");
			const ccc::Function* function = Named(database.functions, "nocash_function");
			EXPECT_EQ(function != nullptr, nocash) << c.what;
			if (function)
			{
				EXPECT_EQ(function->address(), 0x120000u);
				EXPECT_EQ(function->size(), 0x10u);
				EXPECT_EQ(SourceName(database, function->source()), "Nocash Symbols");
			}
			EXPECT_TRUE(log.Contains("Imported " + std::to_string(database.symbol_count()) + " symbols.\n")) << c.what;
			// An empty path or a missing file beside the disc is normal and must not be reported
			// as a failed import.
			EXPECT_FALSE(log.Contains("Failed to import symbol file")) << c.what;
		}
	}
} // namespace SymbolImporterUnitTests
