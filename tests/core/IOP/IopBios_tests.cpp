// IRX import calls: stubs built in IOP RAM and run by the interpreter (the search range, whole-name
// matches, which calls are served, the logging hooks, loadcore calls that still run the real
// function), the registration of libraries in the IOP symbol database, and Kprintf.

#include "tests/core/IOP/IopTestSupport.h"

#include "ccc/symbol_guardian.h"
#include "core/Config.h"
#include "core/IOP/IopBios.h"
#include "core/IOP/IopConsole.h"
#include "tests/TestLogCapture.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{
	// The guest addresses are spaced so that caller, import table, library function and stack
	// don't overlap. Tests add their own strings and export tables from 0x6000 up, so a longer
	// text or table has to stay clear of these blocks.
	constexpr uint32_t BIOS_CALLER = 0x1000;
	// jal links to the word after its delay slot, so the call returns to 0x1008, where CallStub
	// places its endless loop.
	constexpr uint32_t BIOS_CALLER_END = BIOS_CALLER + 8;
	constexpr uint32_t BIOS_TABLE = 0x3000;
	constexpr uint32_t BIOS_REAL_FUNCTION = 0x5000;
	// Differs from the 0x1234 that CallStub preloads into v0, so the result tells whether the real
	// function ran (0x77), a handler set v0, or a handler left v0 alone (0x1234).
	constexpr uint32_t BIOS_REAL_RESULT = 0x77;
	constexpr uint32_t BIOS_STACK = 0x1F000;

	void BiosPut32(uint32_t address, uint32_t value)
	{
		std::memcpy(iopMem + address, &value, 4);
	}

	// Each test gets hand-assembled MIPS words in IOP RAM: BuildStub writes a library's import
	// stub, CallStub runs it, and the stub's jump leads to the small function SetUp stores at
	// BIOS_REAL_FUNCTION. The config, the console switch and the IOP symbol database are global,
	// so they are restored or cleared around each test.
	class IopBiosTest : public IopTest::IopFixture
	{
	protected:
		void SetUp() override
		{
			IopFixture::SetUp();
			m_saved_config = EmuConfig;
			m_console = IOPout.IsEnabled();
			// The real library function: v0 = 0x77, return.
			BiosPut32(BIOS_REAL_FUNCTION, 0x24020000 | BIOS_REAL_RESULT);
			// jr ra, with the nop below in its delay slot. The result is already in v0 by then,
			// because the addiu comes first.
			BiosPut32(BIOS_REAL_FUNCTION + 4, 0x03E00008);
			BiosPut32(BIOS_REAL_FUNCTION + 8, 0);
			// Tests count modules and functions in this shared database, so symbols left by an
			// earlier test would spoil the counts.
			R3000SymbolGuardian.ReadWrite([](ccc::SymbolDatabase& db) { db.clear(); });
		}

		void TearDown() override
		{
			R3000SymbolGuardian.ReadWrite([](ccc::SymbolDatabase& db) { db.clear(); });
			IOPout.SetEnabled(m_console);
			EmuConfig = m_saved_config;
			IopFixture::TearDown();
		}

		// An import table at `header` for `library` whose stub for `function` comes `distance` bytes
		// after the header (its delay slot 4 bytes later); returns the stub's address.
		static uint32_t BuildStub(const char* library, uint16_t function, uint32_t header = BIOS_TABLE, uint32_t distance = 20)
		{
			// The import table header is 20 bytes: the marker word the search looks for, a zero
			// word, the version, and eight bytes of name. With the default distance of 20 the stub
			// follows it directly.
			BiosPut32(header, 0x41E00000);
			BiosPut32(header + 4, 0);
			BiosPut32(header + 8, 0x0101);
			// Zeroing all eight bytes first removes the tail of a longer name from an earlier
			// call. A name of eight characters, such as "sysmemxy", fills the field and has no
			// terminator.
			std::memset(iopMem + header + 12, 0, 8);
			std::memcpy(iopMem + header + 12, library, std::min<size_t>(std::strlen(library), 8));
			const uint32_t stub = header + distance;
			// A MIPS j instruction holds the target address divided by four. If no handler serves
			// the call, this jump reaches the real function with ra still pointing into the
			// caller.
			BiosPut32(stub, 0x08000000 | (BIOS_REAL_FUNCTION >> 2));
			// The delay slot is an addiu into register zero, which changes nothing when executed.
			// Its low 16 bits carry the function number.
			BiosPut32(stub + 4, 0x24000000 | function);
			return stub;
		}

		// Calls the stub from BIOS_CALLER with jal and runs until the caller's loop; v0 is returned.
		static uint32_t CallStub(uint32_t stub, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0)
		{
			BiosPut32(BIOS_CALLER, 0x0C000000 | (stub >> 2));
			BiosPut32(BIOS_CALLER + 4, 0);
			// A beq of zero with zero and offset -1 branches to itself, which holds pc at
			// BIOS_CALLER_END once the call has returned.
			BiosPut32(BIOS_CALLER_END, 0x1000FFFF);
			BiosPut32(BIOS_CALLER_END + 4, 0);
			iopRegs.pc = BIOS_CALLER;
			iopRegs.gpr[IopGpr::sp] = BIOS_STACK;
			iopRegs.gpr[IopGpr::a0] = a0;
			iopRegs.gpr[IopGpr::a1] = a1;
			iopRegs.gpr[IopGpr::a2] = a2;
			// A marker value: a test that expects 0x1234 back proves that neither the handler nor
			// the real function wrote v0.
			iopRegs.gpr[IopGpr::v0] = 0x1234;
			// Runs in small slices and stops as soon as the caller's loop is reached. The limit of
			// 50 rounds turns a stub that never returns into a failed expectation instead of a
			// hang.
			for (int i = 0; i < 50 && iopRegs.pc != BIOS_CALLER_END; i++)
				iopInterpreter.RunCycles(8);
			EXPECT_EQ(iopRegs.pc, BIOS_CALLER_END);
			return iopRegs.gpr[IopGpr::v0];
		}

		// Copies the terminating zero as well, so guest code can read the text as a C string, and
		// returns the address for use as an argument.
		static uint32_t GuestText(const std::string& text, uint32_t at)
		{
			std::memcpy(iopMem + at, text.c_str(), text.size() + 1);
			return at;
		}

	private:
		KorvuConfig m_saved_config;
		bool m_console = false;
	};

	TEST_F(IopBiosTest, TheHeaderIsSearchedUpTo8188BytesBack)
	{
		// The search starts at the delay slot, so the reach is counted from there: a stub at 8184
		// puts its delay slot 8188 bytes after the header and is found, while one at 8188 makes it
		// 8192 and is not.
		static const struct
		{
			uint32_t distance; // from header to stub (the delay slot is 4 further)
			bool found;
		} cases[] = {{20, true}, {20 + 8 * 100, true}, {8184, true}, {8188, false}, {4000, true}};
		for (const auto& c : cases)
		{
			// Clears the previous case's stub and header, so the range holds nothing but the table
			// built next.
			std::memset(iopMem + 0x8000, 0, 0x4000);
			const uint32_t header = 0x8000;
			const uint32_t stub = BuildStub("sysmem", 14, header, c.distance);
			EXPECT_EQ(R3000A::irxImportTableAddr(stub + 4), c.found ? header : 0u) << c.distance;
		}
		// The nearest header wins.
		std::memset(iopMem + 0x8000, 0, 0x4000);
		const uint32_t stub = BuildStub("sysmem", 14, 0x8000, 400);
		// Only the marker word is written here, 100 bytes into the first table. The stub is at
		// 0x8190, so a backward search meets 0x8064 before 0x8000.
		BiosPut32(0x8000 + 100, 0x41E00000);
		EXPECT_EQ(R3000A::irxImportTableAddr(stub + 4), 0x8000u + 100);
		EXPECT_EQ(R3000A::irxImportExec(0, 14), 0) << "no table, no call";
	}

	TEST_F(IopBiosTest, WhichCallsAreServed)
	{
		IOPout.SetEnabled(false);
		static const struct
		{
			const char* library;
			uint16_t function;
			uint32_t a0, a1, a2;
			uint32_t v0; // BIOS_REAL_RESULT: the real function ran
		} cases[] = {
			{"ioman", 7, 1, 0x6000, 3, 3}, // descriptor 1
			{"iomanx", 7, 1, 0x6000, 9, 9},
			{"ioman", 7, 2, 0x6000, 3, BIOS_REAL_RESULT}, // not a host descriptor
			{"iomanx2", 7, 1, 0x6000, 3, BIOS_REAL_RESULT}, // names match whole
			{"ioma", 7, 1, 0x6000, 3, BIOS_REAL_RESULT},
			{"ioman", 9, 1, 0, 0, BIOS_REAL_RESULT}, // ioctl has no handler
			{"sysmem", 14, 0x6000, 0, 0, 0x1234}, // Kprintf keeps v0
			{"sysmem", 13, 0x6000, 0, 0, BIOS_REAL_RESULT},
			{"sysmemxy", 14, 0x6000, 0, 0, BIOS_REAL_RESULT},
			{"loadcore", 6, 0x7000, 0, 0, BIOS_REAL_RESULT}, // observed, never served
			{"loadcore", 7, 0x7000, 0, 0, BIOS_REAL_RESULT},
			{"intrman", 4, 2, 0, 0x4444, BIOS_REAL_RESULT},
		};
		GuestText("text", 0x6000);
		GuestText("", 0x7000 + 12);
		for (const auto& c : cases)
		{
			// Each case rebuilds the table at the same address, so the result depends on the
			// library name and function number alone. A served write to descriptor 1 returns its
			// length from a2, which is why the first two rows expect 3 and 9.
			const uint32_t stub = BuildStub(c.library, c.function);
			EXPECT_EQ(CallStub(stub, c.a0, c.a1, c.a2), c.v0) << c.library << " " << c.function;
		}

		// A stub too far from its header is an ordinary jump.
		const uint32_t far = BuildStub("ioman", 7, 0x8000, 8188);
		EXPECT_EQ(CallStub(far, 1, 0x6000, 3), BIOS_REAL_RESULT);
	}

	TEST_F(IopBiosTest, LoggingHooksLetTheRealFunctionRun)
	{
		TestLogCapture log(Console::LogLevel::Verbose);
		// The interrupt number comes from a0 and the handler from a2, while the rpc id comes from
		// a1. 63 is the last number given as a hex name (INT_3F); 64 falls to the UNKNOWN form,
		// printed in decimal.
		static const struct
		{
			const char* library;
			uint16_t function;
			uint32_t a0, a1, a2;
			const char* line;
		} cases[] = {
			{"intrman", 4, 2, 0, 0x4444, "RegisterIntrHandler: intr INT_CDROM, handler 4444"},
			{"intrman", 4, 63, 0, 0x10, "RegisterIntrHandler: intr INT_3F, handler 10"},
			{"intrman", 4, 64, 0, 0x20, "RegisterIntrHandler: intr UNKNOWN (64), handler 20"},
			{"sifcmd", 17, 0, 0x80000ABC, 0, "sifcmd sceSifRegisterRpc: rpc_id 80000abc"},
		};
		for (const auto& c : cases)
		{
			EXPECT_EQ(CallStub(BuildStub(c.library, c.function), c.a0, c.a1, c.a2), BIOS_REAL_RESULT);
			// The log grows over the cases, so each expected line must differ from those before
			// it, or an earlier call could satisfy the check.
			EXPECT_NE(log.Text().find(c.line), std::string::npos) << c.line << "\n" << log.Text();
		}
	}

	// --- Module registration ------------------------------------------------------------------------

	// An export table for `library` at `table` with the given version and function addresses.
	void BiosExportTable(uint32_t table, const char* library, uint8_t major, uint8_t minor, const std::vector<uint32_t>& functions)
	{
		// Clears the 20-byte header, the function slots and one extra word. That zero word ends
		// the list, so entries left by a longer table at the same address are not read.
		std::memset(iopMem + table, 0, 20 + 4 * (functions.size() + 1));
		// The minor version is the low byte and the major the next one, so 1.2 reads as the
		// little-endian word 0x0102.
		iopMem[table + 8] = minor;
		iopMem[table + 9] = major;
		std::memcpy(iopMem + table + 12, library, std::min<size_t>(std::strlen(library), 8));
		for (size_t i = 0; i < functions.size(); i++)
			BiosPut32(static_cast<uint32_t>(table + 20 + 4 * i), functions[i]);
	}

	struct BiosModuleView
	{
		int32_t major;
		int32_t minor;
		std::vector<std::string> functions;
	};

	// Copies what the tests compare, so the result stays usable after the database changes. A
	// function counts as a module's own when its module handle matches, and modules not marked as
	// IRX are skipped.
	std::vector<BiosModuleView> BiosModules(const ccc::SymbolDatabase& db, const std::string& name)
	{
		std::vector<BiosModuleView> out;
		for (const ccc::Module& module : db.modules)
		{
			if (module.name() != name || !module.is_irx)
				continue;
			BiosModuleView view{module.version_major, module.version_minor, {}};
			for (const ccc::Function& function : db.functions)
			{
				if (function.module_handle() == module.handle())
					view.functions.push_back(function.name());
			}
			out.push_back(view);
		}
		return out;
	}

	TEST_F(IopBiosTest, LibrariesRegisterByVersion)
	{
		ccc::SymbolDatabase db;
		const auto load = [&db](uint8_t major, uint8_t minor, std::vector<uint32_t> functions) {
			BiosExportTable(0x9000, "sysmem", major, minor, functions);
			R3000A::loadcore::LoadFuncs(db, 0x9000);
		};
		load(1, 2, {0x100, 0x200});
		ASSERT_EQ(BiosModules(db, "sysmem").size(), 1u);

		load(1, 1, {0x300}); // older minor: nothing changes
		load(1, 2, {0x300}); // same minor: nothing changes
		auto modules = BiosModules(db, "sysmem");
		ASSERT_EQ(modules.size(), 1u);
		EXPECT_EQ(modules[0].minor, 2);
		EXPECT_EQ(modules[0].functions.size(), 2u);

		// A newer minor replaces the module with all its functions.
		std::vector<uint32_t> fifteen(15);
		// Gives every function its own address, so a lookup by start address finds exactly one:
		// entry 14 is at 0x1000 + 14 * 0x10 = 0x10E0.
		for (uint32_t i = 0; i < 15; i++)
			fifteen[i] = 0x1000 + 0x10 * i;
		load(1, 3, fifteen);
		modules = BiosModules(db, "sysmem");
		ASSERT_EQ(modules.size(), 1u);
		EXPECT_EQ(modules[0].minor, 3);
		ASSERT_EQ(modules[0].functions.size(), 15u);
		EXPECT_EQ(db.functions.size(), 15u) << "the old functions are gone";
		EXPECT_EQ(modules[0].functions[0], "sysmem[00]::start");
		EXPECT_EQ(modules[0].functions[1], "sysmem[01]::unkn_01");
		EXPECT_EQ(modules[0].functions[2], "sysmem[02]::shutdown");
		EXPECT_EQ(modules[0].functions[4], "sysmem[04]::AllocSysMemory");
		EXPECT_EQ(modules[0].functions[14], "sysmem[14]::Kprintf");
		const ccc::Function* kprintf = db.functions.symbol_from_handle(db.functions.first_handle_from_starting_address(0x10E0));
		ASSERT_NE(kprintf, nullptr);
		EXPECT_EQ(kprintf->name(), "sysmem[14]::Kprintf");

		// Another major version is another module.
		load(2, 0, {0x500});
		EXPECT_EQ(BiosModules(db, "sysmem").size(), 2u);

		// Release removes only the exact version.
		BiosExportTable(0x9000, "sysmem", 1, 2, {});
		R3000A::loadcore::ReleaseFuncs(db, 0x9000);
		EXPECT_EQ(BiosModules(db, "sysmem").size(), 2u);
		BiosExportTable(0x9000, "sysmem", 1, 3, {});
		R3000A::loadcore::ReleaseFuncs(db, 0x9000);
		modules = BiosModules(db, "sysmem");
		ASSERT_EQ(modules.size(), 1u);
		EXPECT_EQ(modules[0].major, 2);
		EXPECT_EQ(db.functions.size(), 1u);

		// No functions: a module all the same.
		BiosExportTable(0x9000, "ioman", 1, 1, {});
		R3000A::loadcore::LoadFuncs(db, 0x9000);
		modules = BiosModules(db, "ioman");
		ASSERT_EQ(modules.size(), 1u);
		EXPECT_TRUE(modules[0].functions.empty());
	}

	TEST_F(IopBiosTest, FunctionNames)
	{
		// An empty name means the function is unknown. Index 0 and 2 fall back to "start" and
		// "shutdown" for any library, unless its own table names them: libsd has its own name for
		// 2 but uses the fallback for 0.
		static const struct
		{
			const char* library;
			uint16_t index;
			const char* name;
		} cases[] = {
			{"sysmem", 14, "Kprintf"},
			{"ioman", 19, ""},
			{"ioman", 4, "open"},
			{"ioman", 34, "ioctl2"},
			{"ioman", 35, ""},
			{"anything", 0, "start"},
			{"anything", 2, "shutdown"},
			{"anything", 1, ""},
			{"ilsocket", 0, "sceILsockModuleInit"},
			{"ilsocket", 1, ""},
			{"libsd", 2, "sceSdQuit"},
			{"libsd", 3, ""},
			{"libsd", 0, "start"},
			{"vblank", 0, "start"},
			{"vblank", 9, "ReleaseVblankHandler"},
			{"vblank", 12, ""},
			{"cdvdman", 114, "_sceCdRE"},
			{"cdvdman", 113, ""},
			{"thbase", 47, "GetThreadmanIdList"},
			{"sifcmd", 17, "sceSifRegisterRpc"},
			{"sifcmd", 9, ""},
			{"intrman", 25, "iCatchMultiIntr"},
			{"usbd", 18, "sceUsbdMultiIsochronousTransfer"},
			{"sysmemx", 14, ""},
		};
		for (const auto& c : cases)
			EXPECT_EQ(R3000A::irxImportFuncname(c.library, c.index), c.name) << c.library << " " << c.index;

		ccc::SymbolDatabase db;
		// All twenty entries share one address, so the check below has to look the function up by
		// name. Index 19 has no known name and gets the numbered form unkn_19.
		std::vector<uint32_t> twenty(20, 0x4000);
		BiosExportTable(0x9000, "ioman", 1, 1, twenty);
		R3000A::loadcore::LoadFuncs(db, 0x9000);
		EXPECT_NE(db.functions.handles_from_name("ioman[19]::unkn_19").begin(), db.functions.handles_from_name("ioman[19]::unkn_19").end());
	}

	TEST_F(IopBiosTest, TheLoadcoreObserversUseTheIopDatabaseAndTheSetting)
	{
		// thbase's function 3 as lui/ori words, and the module list header below the kernel word.
		BiosExportTable(0x9000, "thbase", 1, 2, {0x100, 0x104, 0x108, 0xA000, 0});
		BiosPut32(0x9000 + 8, 0x0102);
		BiosPut32(0xA000, 0x3C020001);
		BiosPut32(0xA004, 0x34421234);
		BiosPut32(0x3F0, 0xB040);
		BiosPut32(0xB040 - 12, 0x49497350);
		BiosPut32(0xB040 - 8, 0x64616F6C);

		EmuConfig.DebuggerAnalysis.GenerateSymbolsForIRXExports = false;
		EXPECT_EQ(CallStub(BuildStub("loadcore", 6), 0x9000), BIOS_REAL_RESULT);
		// Starts at a value that can't be the right answer, so a zero proves that the read
		// callback ran.
		size_t modules = 99;
		R3000SymbolGuardian.Read([&modules](const ccc::SymbolDatabase& db) { modules = db.modules.size(); });
		EXPECT_EQ(modules, 0u) << "setting off: no symbols";
		// The shift drops the upper half of the lui word and leaves 0x10000. Adding the ori
		// immediate 0x1234, then 0x42C and 4, gives 0x11664. The address is found even with symbol
		// generation off.
		EXPECT_EQ(iopThreadListAddress, ((0x3C020001u << 16) + 0x1234 + 0x42C + 4));
		EXPECT_EQ(iopModuleListAddress, 0xB040u - 12 + 40);

		EmuConfig.DebuggerAnalysis.GenerateSymbolsForIRXExports = true;
		// Breaks the first of the two header words, so the next call takes the fallback: 0xB040 -
		// 16 = 0xB030 instead of 0xB05C.
		BiosPut32(0xB040 - 12, 0);
		EXPECT_EQ(CallStub(BuildStub("loadcore", 6), 0x9000), BIOS_REAL_RESULT);
		EXPECT_EQ(iopModuleListAddress, 0xB040u - 16) << "no header: the kernel word less 16";
		R3000SymbolGuardian.Read([](const ccc::SymbolDatabase& db) {
			// An ASSERT inside a lambda leaves only the lambda, so the rest of the test goes on
			// after a failure here.
			ASSERT_EQ(BiosModules(db, "thbase").size(), 1u);
			EXPECT_EQ(BiosModules(db, "thbase")[0].functions.size(), 4u);
		});

		// Release runs whatever the setting; clearing the IRX modules leaves other modules.
		R3000SymbolGuardian.ReadWrite([](ccc::SymbolDatabase& db) {
			const auto source = db.get_symbol_source("Other");
			ASSERT_TRUE(source.success());
			const auto plain = db.modules.create_symbol("plain", *source, nullptr);
			ASSERT_TRUE(plain.success());
			ASSERT_TRUE(db.functions.create_symbol("plain_function", 0x10, *source, *plain).success());
		});
		BiosExportTable(0x9100, "sifman", 1, 1, {0x200});
		// Registers sifman while the setting is still on. It is then switched off before the
		// release call, to show that removal doesn't depend on it.
		R3000A::loadcore::RegisterLibraryEntries(0x9100);
		EmuConfig.DebuggerAnalysis.GenerateSymbolsForIRXExports = false;
		EXPECT_EQ(CallStub(BuildStub("loadcore", 7), 0x9100), BIOS_REAL_RESULT);
		R3000SymbolGuardian.Read([](const ccc::SymbolDatabase& db) {
			EXPECT_TRUE(BiosModules(db, "sifman").empty());
			EXPECT_EQ(BiosModules(db, "thbase").size(), 1u);
		});
		R3000SymbolGuardian.ClearIrxModules();
		R3000SymbolGuardian.Read([](const ccc::SymbolDatabase& db) {
			EXPECT_TRUE(BiosModules(db, "thbase").empty());
			EXPECT_EQ(db.functions.size(), 1u);
			EXPECT_EQ(db.modules.size(), 1u);
		});
	}

	// --- Kprintf -------------------------------------------------------------------------------------

	TEST_F(IopBiosTest, KprintfConversions)
	{
		GuestText("guest text", 0x6000);
		// An argument is one 32-bit word, also for %f, where the integer 3 prints as 3.000000. %c
		// uses the low byte, so 0x141 prints A. Unknown or unfinished conversions print nothing,
		// and %q takes no argument, so the %d after it still gets 9.
		static const struct
		{
			const char* format;
			std::vector<uint32_t> args;
			const char* text;
		} cases[] = {
			{"plain", {}, "plain"},
			{"%5d|", {42}, "   42|"},
			{"%-5d|", {42}, "5d|"}, // '-' is no conversion: the rest is text, no argument taken
			{"%-5d %d", {42}, "5d 42"},
			{"%d %i %u", {0xFFFFFFFF, 7, 0xFFFFFFFF}, "-1 7 4294967295"},
			{"%ld %lu %lx", {0xFFFFFFFF, 0xFFFFFFFF, 0xABCDEF12}, "-1 4294967295 abcdef12"},
			{"%08X %x %o", {0xBEEF, 0, 8}, "0000BEEF 0 10"},
			{"%.3d %3.2d", {5, 7}, "005  07"},
			{"%D %U %O", {0xFFFFFFFE, 3, 9}, "-2 3 11"},
			{"%s|%12s|%.5s", {0x6000, 0x6000, 0x6000}, "guest text|  guest text|guest"},
			{"%ls %lc", {0x6000, 'A'}, "guest text A"},
			{"%c%c%3c", {0x141, 'b', 'c'}, "Ab  c"},
			{"%f %.1f", {3, 2}, "3.000000 2.0"},
			{"%e %g", {1, 100}, "1.000000e+00 100"},
			{"%p %p", {0, 0x2A}, "(nil) 0x2a"},
			{"100%% %5%", {}, "100% %"},
			{"%q%d", {9}, "9"},
			{"%d %d %d %d %d", {1, 2, 3, 4, 5}, "1 2 3 4 5"},
			{"end %5", {1}, "end "},
			{"%", {}, ""},
		};
		for (const auto& c : cases)
		{
			// The word at the stack address itself belongs to the format pointer, so the first
			// argument goes 4 bytes above it.
			for (size_t i = 0; i < c.args.size(); i++)
				BiosPut32(static_cast<uint32_t>(BIOS_STACK + 4 * (i + 1)), c.args[i]);
			EXPECT_EQ(R3000A::sysmem::FormatKprintf(c.format, BIOS_STACK), c.text) << c.format;
		}
	}

	TEST_F(IopBiosTest, KprintfBoundsItsOutput)
	{
		GuestText(std::string(5000, 'x'), 0x6000);
		BiosPut32(BIOS_STACK + 4, 0x6000);
		BiosPut32(BIOS_STACK + 8, 1);
		EXPECT_EQ(R3000A::sysmem::FormatKprintf("%s", BIOS_STACK).size(), 4095u);
		// Passing the stack address 4 higher skips the string pointer, so %d reads the 1 stored at
		// BIOS_STACK + 8. The width doesn't fit in 32 bits.
		EXPECT_EQ(R3000A::sysmem::FormatKprintf("ab%99999999999d", BIOS_STACK + 4).size(), 4095u)
			<< "a width past the buffer is cut, not trusted";
		EXPECT_EQ(R3000A::sysmem::FormatKprintf("%.99999999999f", BIOS_STACK + 4).size(), 4095u);
		EXPECT_EQ(R3000A::sysmem::FormatKprintf(std::string(5000, 'y'), BIOS_STACK).size(), 4095u);
	}

	TEST_F(IopBiosTest, KprintfCallsStoreTheirArgumentsAndReachTheConsole)
	{
		IOPout.SetEnabled(true);
		TestLogCapture log;
		const uint32_t format = GuestText("value %d and %s\n", 0x6000);
		GuestText("word", 0x6100);
		const uint32_t stub = BuildStub("sysmem", 14);
		EXPECT_EQ(CallStub(stub, format, 17, 0x6100), 0x1234u) << "v0 kept";
		// The formatter takes its arguments from the stack, but the caller passed them in
		// registers. The call therefore has to store them at sp first, or 17 and 0x6100 would not
		// be found.
		EXPECT_EQ(std::memcmp(iopMem + BIOS_STACK, &format, 4), 0) << "a0 stored at sp";
		EXPECT_NE(log.Text().find("value 17 and word"), std::string::npos) << log.Text();

		// The console gets the first 1023 bytes; a disabled console still has the call served.
		GuestText(std::string(1500, 'z') + "\n", 0x6000);
		EXPECT_EQ(CallStub(stub, format), 0x1234u);
		// The cut at 1023 bytes also loses the newline at the end of the long text, so a second
		// call sends one before the log is read.
		GuestText("\n", 0x6000);
		EXPECT_EQ(CallStub(stub, format), 0x1234u);
		const std::string text = log.Text();
		EXPECT_NE(text.find(std::string(1023, 'z')), std::string::npos);
		EXPECT_EQ(text.find(std::string(1024, 'z')), std::string::npos);

		IOPout.SetEnabled(false);
		GuestText("hidden\n", 0x6000);
		// v0 is still 0x1234 rather than 0x77: with the console off the call is served without
		// output and does not fall through to the real function.
		EXPECT_EQ(CallStub(stub, format), 0x1234u);
		EXPECT_EQ(log.Text().find("hidden"), std::string::npos);
	}
} // namespace
