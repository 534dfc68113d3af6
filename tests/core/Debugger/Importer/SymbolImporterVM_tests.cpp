// The symbol importer in a VM booted from our own ROM with a disc image: the ELF change the VM
// reports fills the EE guardian from the game's tables, the symbol file beside the image and the
// extra symbol files of the settings, whose conditions and base addresses are expressions over the EE.
#include "SymbolImporterTestSupport.h"

#include "tests/core/CDVD/TestDiscImages.h"
#include "tests/core/VM/RomBootTestSupport.h"

#include "core/CDVD/CdvdAccess.h"
#include "core/Debugger/SymbolImporter.h"

#include "ccc/ast.h"
#include "ccc/symbol_guardian.h"

#include <filesystem>

namespace SymbolImporterVMTests
{
	using namespace SymbolImporterTestSupport;

	class SymbolImporterVMTest : public RomBootTestSupport::RomBootVMTest
	{
	protected:
		void SetUp() override
		{
			RomBootVMTest::SetUp();
			if (HasFatalFailure())
				return;
			m_elf = GameElf();
			if (m_elf.empty())
				GTEST_SKIP() << "the game program was not built (no cross compiler)";

			// A disc image without an extension in a folder whose name has a dot.
			std::filesystem::create_directories(File("release.v2"));
			m_boot_path = File("release.v2/disc");
			TestImages::WriteBytes(m_boot_path, TestImages::Iso());

			Base().SetStringValue("Debugger/Analysis", "RunCondition", "Always");
			Base().SetStringValue("Debugger/Analysis", "FunctionScanMode", "Scan From ELF");
		}

		void TearDown() override
		{
			R5900SymbolImporter.ShutdownWorkerThread();
			R5900SymbolGuardian.ReadWrite([](ccc::SymbolDatabase& database) { database.clear(); });
			RomBootVMTest::TearDown();
		}

		void AddExtraFile(int index, const std::string& path, const std::string& base, const std::string& condition)
		{
			const std::string section = "Debugger/Analysis/ExtraSymbolFiles/" + std::to_string(index);
			Base().SetStringValue(section.c_str(), "Path", path.c_str());
			Base().SetStringValue(section.c_str(), "BaseAddress", base.c_str());
			Base().SetStringValue(section.c_str(), "Condition", condition.c_str());
			Base().SetIntValue("Debugger/Analysis/ExtraSymbolFiles", "Count", index + 1);
		}

		void Boot()
		{
			BootRom(RomBootTestSupport::AssembleResetCode("idle:\n b idle\n nop\n"));
		}

		// The ELF change as the VM reports it, then the worker's end.
		void ChangeElf()
		{
			R5900SymbolImporter.OnElfChanged(m_elf, "host:game.elf");
			R5900SymbolImporter.WaitForWorkerThread();
		}

		std::vector<uint8_t> m_elf;
	};

	TEST_F(SymbolImporterVMTest, GuardianHoldsTheElfTablesAndTheSymbolFileBesideTheDisc)
	{
		WriteFile(File("release.v2/disc.sym"), "00120000 nocash_function,00000010\n00130000 .byt:0004\n");
		// Where a cut at the folder's dot would look.
		WriteFile(File("release.sym"), "00140000 wrong_file\n");
		Boot();
		ASSERT_TRUE(VMManager::HasValidVM());
		ClearLog();
		ChangeElf();

		R5900SymbolGuardian.Read([&](const ccc::SymbolDatabase& database) {
			// .mdebug: the functions with their types; .symtab: the linker's labels.
			const ccc::Function* update = Named(database.functions, "game_update");
			ASSERT_NE(update, nullptr);
			EXPECT_EQ(update->address(), 0x10003cu);
			EXPECT_EQ(update->size(), 116u);
			EXPECT_EQ(SourceName(database, update->source()), "MIPS Debug Symbol Table");
			EXPECT_NE(update->original_hash(), 0u);
			const ccc::GlobalVariable* score = Named(database.global_variables, "game_score");
			ASSERT_NE(score, nullptr);
			EXPECT_EQ(score->address(), 0x110100u);
			const ccc::Label* end = Named(database.labels, "_end");
			ASSERT_NE(end, nullptr);
			EXPECT_EQ(end->address(), 0x110120u);
			EXPECT_EQ(SourceName(database, end->source()), "ELF Symbol Table");

			// The file beside the image, under its own source.
			const ccc::Function* nocash = Named(database.functions, "nocash_function");
			ASSERT_NE(nocash, nullptr);
			EXPECT_EQ(nocash->address(), 0x120000u);
			EXPECT_EQ(nocash->size(), 0x10u);
			EXPECT_EQ(SourceName(database, nocash->source()), "Nocash Symbols");
			const ccc::GlobalVariable* bytes = Named(database.global_variables, "00130000 .byt:0004");
			ASSERT_NE(bytes, nullptr);
			ASSERT_NE(bytes->type(), nullptr);
			EXPECT_EQ(bytes->type()->descriptor, ccc::ast::ARRAY);
			EXPECT_EQ(Named(database.labels, "wrong_file"), nullptr);

			// The built-in types and the scanner's functions in the code the ELF tables leave out.
			EXPECT_NE(Named(database.data_types, "u128"), nullptr);
			bool scanned = false;
			for (const ccc::Function& function : database.functions)
				scanned |= SourceName(database, function.source()) == "Function Scanner";
			EXPECT_TRUE(scanned);
		});
		EXPECT_TRUE(LogContains("Imported "));
	}

	TEST_F(SymbolImporterVMTest, NoSymbolFileWhenTheDiscIsNoImage)
	{
		WriteFile(File("release.v2/disc.sym"), "00120000 nocash_function,00000010\n");
		m_boot_path.clear();
		Boot();
		// An image path is remembered, but the disc source is not the image.
		cdvdSetSourcePath(CdvdSourceType::IsoImage, File("release.v2/disc"));
		ASSERT_NE(cdvdGetSourceType(), CdvdSourceType::IsoImage);
		ChangeElf();

		R5900SymbolGuardian.Read([](const ccc::SymbolDatabase& database) {
			EXPECT_NE(Named(database.functions, "game_update"), nullptr);
			EXPECT_EQ(Named(database.functions, "nocash_function"), nullptr);
		});
	}

	TEST_F(SymbolImporterVMTest, ExtraSymbolFilesWithConditionsAndBaseAddresses)
	{
		const std::string game_settings = File("gamesettings");
		WriteFile(Path::Combine(game_settings, "based.sym"), "00000010 based_label\n00000100 based_function,00000020\n");
		WriteFile(Path::Combine(game_settings, "skipped.sym"), "00000010 skipped_label\n");
		WriteFile(Path::Combine(game_settings, "broken.sym"), "00000010 broken_label\n");
		WriteFile(File("bad_base.SYM"), "00150000 bad_base_label\n");
		const std::vector<uint8_t>& elf = m_elf;
		WriteFile(File("extra.elf"), std::string_view(reinterpret_cast<const char*>(elf.data()), elf.size()));

		// Relative paths are in the game-settings folder; conditions see the ELF's own symbols.
		AddExtraFile(0, "based.sym", "0x1000 + 0x20", "game_update == 0x10003c");
		AddExtraFile(1, "skipped.sym", "", "game_update == 0");
		AddExtraFile(2, "broken.sym", "", "1 +");
		AddExtraFile(3, File("bad_base.SYM"), "no_such_symbol", "");
		AddExtraFile(4, "missing.sym", "", "");
		AddExtraFile(5, File("extra.elf"), "0x200000", "");
		AddExtraFile(6, File("missing.elf"), "", "");
		Boot();
		ClearLog();
		ChangeElf();

		R5900SymbolGuardian.Read([&](const ccc::SymbolDatabase& database) {
			const ccc::Label* based = Named(database.labels, "based_label");
			ASSERT_NE(based, nullptr);
			EXPECT_EQ(based->address(), 0x1030u);
			const ccc::Function* based_function = Named(database.functions, "based_function");
			ASSERT_NE(based_function, nullptr);
			EXPECT_EQ(based_function->address(), 0x1120u);

			EXPECT_EQ(Named(database.labels, "skipped_label"), nullptr);
			EXPECT_EQ(Named(database.labels, "broken_label"), nullptr);

			// A base address that cannot be evaluated counts as 0.
			const ccc::Label* bad_base = Named(database.labels, "bad_base_label");
			ASSERT_NE(bad_base, nullptr);
			EXPECT_EQ(bad_base->address(), 0x150000u);

			// Any other file is read as a symbol file: its tables as one module at the base address.
			const ccc::Module* module = Named(database.modules, "extra.elf");
			ASSERT_NE(module, nullptr);
			EXPECT_EQ(module->address(), 0x200000u);
		});

		const std::string folder = File("gamesettings");
		EXPECT_FALSE(LogContains("skipped.sym"));
		EXPECT_TRUE(LogContains("Failed to evaluate condition expression '1 +' while importing extra symbol file '" +
								Path::Combine(folder, "broken.sym") + "': "));
		EXPECT_TRUE(LogContains("Failed to evaluate base address expression 'no_such_symbol' while importing extra "
								"symbol file '" + File("bad_base.SYM") + "': "));
		EXPECT_TRUE(LogHasLine("Cannot open symbol file '" + Path::Combine(folder, "missing.sym") + "'."));
		EXPECT_TRUE(LogHasLine("Failed to read extra symbol file '" + File("missing.elf") + "'."));
	}

	TEST_F(SymbolImporterVMTest, ElfChangeWhileTheWorkerWaitsLeavesTheResetDatabase)
	{
		Base().SetStringValue("Debugger/Analysis", "FunctionScanMode", "Scan From Memory");
		Boot();
		R5900SymbolImporter.OnElfChanged(m_elf, "host:game.elf");
		// The worker waits for the ELF to be in memory, which it never is: the next change ends it.
		EmuConfig.DebuggerAnalysis.RunCondition = DebugAnalysisCondition::NEVER;
		R5900SymbolImporter.OnElfChanged(m_elf, "host:other.elf");
		R5900SymbolImporter.WaitForWorkerThread();

		R5900SymbolGuardian.Read([](const ccc::SymbolDatabase& database) {
			EXPECT_EQ(database.functions.size(), 0u);
			EXPECT_EQ(database.data_types.size(), 28u);
			EXPECT_EQ(database.symbol_count(), 29u);
		});
	}

	TEST_F(SymbolImporterVMTest, ScanFromMemoryOnceTheEntryPointIsReached)
	{
		Base().SetStringValue("Debugger/Analysis", "FunctionScanMode", "Scan From Memory");
		Base().SetBoolValue("Debugger/Analysis", "ImportSymbolsFromELF", false);
		Boot();
		R5900SymbolImporter.OnElfChanged(m_elf, "host:game.elf");
		// The VM reports the entry point; the CPU thread's shut-down then joins the finished worker.
		R5900SymbolImporter.OnElfLoadedInMemory();
		R5900SymbolImporter.WaitForWorkerThread();

		// The EE's memory holds no program here: the scan found the functions of zero-filled memory,
		// and none of the ELF's tables were read.
		R5900SymbolGuardian.Read([](const ccc::SymbolDatabase& database) {
			EXPECT_EQ(Named(database.functions, "game_update"), nullptr);
			bool scanned = false;
			for (const ccc::Function& function : database.functions)
				scanned |= SourceName(database, function.source()) == "Function Scanner";
			EXPECT_TRUE(scanned);
		});
	}
} // namespace SymbolImporterVMTests
