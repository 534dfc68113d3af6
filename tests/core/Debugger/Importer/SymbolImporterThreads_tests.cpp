// The "Symbol Worker" thread against the CPU thread's calls: waiting for the ELF to be in memory,
// being woken, and being stopped while it waits. A VM counts as valid through the debugger's hook
// table; there is no EE to read, so the worker scans nothing from memory.
#include "SymbolImporterTestSupport.h"

#include "core/Config.h"
#include "core/DebugTools/DebugHooks.h"
#include "core/Debugger/SymbolImporter.h"

#include "ccc/symbol_guardian.h"

namespace SymbolImporterThreadTests
{
	using namespace SymbolImporterTestSupport;

	class SymbolImporterThreadTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			m_elf = GameElf();
			if (m_elf.empty())
				GTEST_SKIP() << "the game program was not built (no cross compiler)";
			DebugHooks::Table table;
			table.has_valid_vm = []() { return true; };
			DebugHooks::Install(table);
			m_saved = EmuConfig.DebuggerAnalysis;
			EmuConfig.DebuggerAnalysis = KorvuConfig::DebugAnalysisOptions();
			EmuConfig.DebuggerAnalysis.RunCondition = DebugAnalysisCondition::ALWAYS;
			EmuConfig.DebuggerAnalysis.FunctionScanMode = DebugFunctionScanMode::SCAN_MEMORY;
		}

		void TearDown() override
		{
			m_importer.ShutdownWorkerThread();
			DebugHooks::Clear();
			EmuConfig.DebuggerAnalysis = m_saved;
		}

		// Only what Reset makes: the built-in types and their source.
		void ExpectResetDatabase()
		{
			m_guardian.Read([](const ccc::SymbolDatabase& database) {
				EXPECT_EQ(database.data_types.size(), 28u);
				EXPECT_EQ(database.symbol_count(), 29u);
				EXPECT_EQ(Named(database.functions, "game_update"), nullptr);
			});
		}

		std::vector<uint8_t> m_elf;
		SymbolGuardian m_guardian;
		SymbolImporter m_importer{m_guardian};
		KorvuConfig::DebugAnalysisOptions m_saved;
	};

	TEST_F(SymbolImporterThreadTest, WorkerMergesOnceTheElfIsInMemory)
	{
		m_importer.OnElfChanged(m_elf, "game.elf");
		m_importer.OnElfLoadedInMemory();
		m_importer.WaitForWorkerThread();

		m_guardian.Read([](const ccc::SymbolDatabase& database) {
			const ccc::Function* update = Named(database.functions, "game_update");
			ASSERT_NE(update, nullptr);
			EXPECT_EQ(update->address(), 0x10003cu);
			EXPECT_NE(update->original_hash(), 0u);
			// The built-in types stay beside the imported symbols.
			EXPECT_NE(Named(database.data_types, "u128"), nullptr);
		});
	}

	TEST_F(SymbolImporterThreadTest, ElfInMemoryBeforeTheWorkerWaits)
	{
		// The flag is taken when the worker comes to wait, however late that is.
		m_importer.OnElfChanged(m_elf, "game.elf");
		m_importer.OnElfLoadedInMemory();
		m_importer.OnElfLoadedInMemory();
		m_importer.WaitForWorkerThread();
		m_guardian.Read([](const ccc::SymbolDatabase& database) { EXPECT_NE(Named(database.functions, "main"), nullptr); });
	}

	TEST_F(SymbolImporterThreadTest, ShutdownWhileTheWorkerWaitsLeavesTheResetDatabase)
	{
		m_importer.OnElfChanged(m_elf, "game.elf");
		m_importer.ShutdownWorkerThread();
		ExpectResetDatabase();

		// The next ELF's worker waits again: the flag was cleared.
		m_importer.OnElfChanged(m_elf, "game.elf");
		m_importer.ShutdownWorkerThread();
		ExpectResetDatabase();
	}

	TEST_F(SymbolImporterThreadTest, ElfChangeWhileTheWorkerWaitsEndsIt)
	{
		m_importer.OnElfChanged(m_elf, "game.elf");
		EmuConfig.DebuggerAnalysis.RunCondition = DebugAnalysisCondition::NEVER;
		m_importer.OnElfChanged(m_elf, "other.elf");
		// No analysis for the second, and nothing is left running that could still merge.
		m_importer.OnElfLoadedInMemory();
		m_importer.WaitForWorkerThread();
		ExpectResetDatabase();
	}

	TEST_F(SymbolImporterThreadTest, ElfChangeWhileTheWorkerWaitsStartsTheNextOne)
	{
		m_importer.OnElfChanged(m_elf, "first.elf");
		m_importer.OnElfChanged(m_elf, "second.elf");
		m_importer.OnElfLoadedInMemory();
		m_importer.WaitForWorkerThread();
		m_guardian.Read([](const ccc::SymbolDatabase& database) {
			EXPECT_EQ(Named(database.modules, "first.elf"), nullptr);
			EXPECT_NE(Named(database.modules, "second.elf"), nullptr);
		});
	}

	TEST_F(SymbolImporterThreadTest, NoWorkerWithoutAValidVM)
	{
		DebugHooks::Clear();
		m_importer.OnElfChanged(m_elf, "game.elf");
		m_importer.WaitForWorkerThread();
		ExpectResetDatabase();
	}
} // namespace SymbolImporterThreadTests
