// Fast boot: launch arguments split in guest memory, the loader's ELF name replaced, and a synthetic
// loader placed where the interpreter looks for the BIOS loader's entry points, run to the program.

#include "tests/core/EE/R5900TestSupport.h"

#include "core/Config.h"
#include "core/EE/bios/BiosImage.h"
#include "core/EE/bios/FastBoot.h"
#include "core/EE/interpreter/R5900Syscall.h"
#include "tests/TestLogCapture.h"

#include <cstring>

namespace
{
	using namespace R5900Test;

	// What the fast-boot hooks of the interpreter answer and record.
	struct FastBootVM
	{
		bool fast_boot = true;
		bool booted = false;
		uint32_t entry = 0;
		std::string host_elf;
		int disc_kind = 0;
		std::string disc_elf;
		int disables = 0;
		std::vector<std::string> loading;
	};
	FastBootVM g_fast_vm;

	class FastBootTest : public InterpreterFixture
	{
	protected:
		void SetUp() override
		{
			InterpreterFixture::SetUp();
			m_saved_hooks = intHooks;
			g_fast_vm = {};
			intHooks.is_fast_boot_in_progress = []() { return g_fast_vm.fast_boot; };
			intHooks.has_booted_elf = []() { return g_fast_vm.booted; };
			intHooks.get_elf_entry_point = []() { return g_fast_vm.entry; };
			intHooks.on_elf_entry_point_reached = []() { g_fast_vm.booted = true; };
			intHooks.disable_fast_boot = []() {
				g_fast_vm.disables++;
				g_fast_vm.fast_boot = false;
			};
			intHooks.get_host_elf_path = []() { return g_fast_vm.host_elf; };
			intHooks.get_disc_boot_elf = [](std::string* path) {
				*path = g_fast_vm.disc_elf;
				return g_fast_vm.disc_kind;
			};
			intHooks.on_elf_loading = [](std::string name) { g_fast_vm.loading.push_back(std::move(name)); };
			cpuReset();
		}

		void TearDown() override
		{
			intHooks = m_saved_hooks;
			InterpreterFixture::TearDown();
		}

		static void PutText(uint32_t address, const std::string& text)
		{
			std::memcpy(Block().Main + address, text.c_str(), text.size() + 1);
		}

		static std::string TextAt(uint32_t address) { return reinterpret_cast<const char*>(Block().Main + address); }
		static uint32_t WordAt(uint32_t address) { return GetWord(Block().Main + address); }

		R5900InterpreterHooks m_saved_hooks;
	};

	TEST_F(FastBootTest, ArgumentStringsSplitInPlaceAtSpaces)
	{
		const struct
		{
			const char* text;
			std::vector<uint32_t> offsets;
		} cases[] = {
			{"a  b", {0, 3}},
			{" lead trail ", {1, 6}},
			{"one", {0}},
			{"", {}},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.text);
			PutText(0x90000, c.text);
			// The top three address bits are cleared: a kseg0 address reads the same text.
			ASSERT_EQ(ParseArgumentString(0x80090000), c.offsets.size());
			for (size_t i = 0; i < c.offsets.size(); i++)
				EXPECT_EQ(launchArgumentTable[i], 0x90000 + c.offsets[i]);
			for (size_t i = 0; i < std::strlen(c.text); i++)
				EXPECT_EQ(Block().Main[0x90000 + i], c.text[i] == ' ' ? 0 : c.text[i]) << i;
		}
		EXPECT_EQ(ParseArgumentString(0), 0u);

		// Seventeen words: sixteen are kept, the rest is reported and left as it was.
		PutText(0x90000, "0 1 2 3 4 5 6 7 8 9 a b c d e f g h");
		TestLogCapture log;
		EXPECT_EQ(ParseArgumentString(0x90000), 16u);
		EXPECT_EQ(launchArgumentTable[15], 0x90000u + 30);
		EXPECT_TRUE(log.Contains("ParseArgumentString: Discarded additional arguments beyond the maximum of 16."));
		EXPECT_EQ(TextAt(0x90000 + 32), "g h");
	}

	TEST_F(FastBootTest, GuestTextsThatRunOffMemoryAreLeftAlone)
	{
		// A text without a terminator up to the end of RAM: nothing is split or written past it.
		const uint32_t end = SysMemory::GetEERAMSize();
		std::memset(Block().Main + end - 8, 'x', 8);
		Block().Main[end - 5] = ' ';
		EXPECT_EQ(ParseArgumentString(end - 8), 0u);
		EXPECT_EQ(Block().Main[end - 5], ' ');

		// The second hook does not copy arguments over a name that cannot be read whole.
		EmuConfig.LaunchArguments = "alpha";
		osdsysStringAddress = end - 8;
		cpuRegs.GPR[4].UD[0] = 0x1234;
		eeloadHook2();
		EXPECT_EQ(cpuRegs.GPR[4].UD[0], 0x1234u);
	}

	TEST_F(FastBootTest, SecondHookHandsTheArgumentsToTheElf)
	{
		EmuConfig.LaunchArguments = "alpha beta";
		{
			TestLogCapture log;
			eeloadHook2();
			EXPECT_TRUE(log.Contains("eeloadHook2: Called before \"rom0:OSDSYS\" was found by eeloadHook()!"));
		}

		PutText(0x82100, "host:launch_test.elf");
		osdsysStringAddress = 0x82100;
		TestLogCapture log;
		eeloadHook2();
		EXPECT_TRUE(log.Contains("eeloadHook2: Supplying launch argument(s) 'alpha beta' to ELF 'host:launch_test.elf'."));
		EXPECT_EQ(cpuRegs.GPR[4].SD[0], 3);
		EXPECT_EQ(cpuRegs.GPR[5].UD[0], 0x820F4u);
		EXPECT_EQ(WordAt(0x820F4), 0x82100u);
		EXPECT_EQ(WordAt(0x820F8), 0x82115u);
		EXPECT_EQ(WordAt(0x820FC), 0x8211Bu);
		EXPECT_EQ(TextAt(0x82100), "host:launch_test.elf");
		EXPECT_EQ(TextAt(0x82115), "alpha");
		EXPECT_EQ(TextAt(0x8211B), "beta");

		// Without launch arguments nothing happens.
		EmuConfig.LaunchArguments.clear();
		cpuRegs.GPR[4].UD[0] = 7;
		eeloadHook2();
		EXPECT_EQ(cpuRegs.GPR[4].UD[0], 7u);
	}

	TEST_F(FastBootTest, FirstHookNamesTheElfTheLoaderStarts)
	{
		const struct
		{
			const char* host_elf;
			int disc_kind;
			const char* disc_elf;
			const char* name; // empty: fast boot given up
		} cases[] = {
			{"/games/dir/demo.elf", 0, "", "host:demo.elf"},
			{"", 2, "cdrom0:\\SLUS_000.01;1", "cdrom0:\\SLUS_000.01;1"},
			{"", 1, "cdrom0:\\PSX.EXE;1", ""},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.name);
			cpuReset();
			EXPECT_FALSE(osdConfigKnown1) << "fast boot leaves the OSD configuration to the emulator";
			g_fast_vm = {};
			g_fast_vm.host_elf = c.host_elf;
			g_fast_vm.disc_kind = c.disc_kind;
			g_fast_vm.disc_elf = c.disc_elf;
			std::memset(Block().Main + 0x82000, 0, 0x20000);
			// A look-alike that is not on an 8-byte step, then the real text.
			PutText(0x82344, "rom0:OSDSYS");
			PutText(0x82348 + 0x10, "rom0:OSDSYS");
			cpuRegs.GPR[4].UD[0] = 1;
			cpuRegs.GPR[5].UD[0] = 0x83000;

			TestLogCapture log;
			eeloadHook();
			ASSERT_EQ(g_fast_vm.loading.size(), 1u);
			EXPECT_EQ(g_fast_vm.loading[0], c.name);
			EXPECT_EQ(TextAt(0x82344), "rom0:OSDSYS");
			if (*c.name)
			{
				EXPECT_EQ(osdsysStringAddress, 0x82358u);
				EXPECT_EQ(TextAt(0x82358), c.name);
				EXPECT_EQ(g_fast_vm.disables, 0);
				EXPECT_FALSE(osdConfigKnown1);
			}
			else
			{
				EXPECT_TRUE(log.Contains("Not allowing fast boot for non-PS2 ELF cdrom0:\\PSX.EXE;1"));
				EXPECT_EQ(osdsysStringAddress, 0u);
				EXPECT_EQ(TextAt(0x82358), "rom0:OSDSYS");
				EXPECT_EQ(g_fast_vm.disables, 1);
				EXPECT_TRUE(osdConfigKnown1);
				EXPECT_TRUE(osdConfigKnown2);
			}
		}
	}

	TEST_F(FastBootTest, FirstHookSuppliesArgumentsToTheLogoModule)
	{
		EmuConfig.LaunchArguments = "-x 2";
		g_fast_vm.fast_boot = false;
		PutText(0x83100, "EELOAD");
		PutText(0x83107, "rom0:PS2LOGO");
		const uint32_t argv[2] = {0x83100, 0x83107};
		std::memcpy(Block().Main + 0x83000, argv, sizeof(argv));
		cpuRegs.GPR[4].UD[0] = 2;
		cpuRegs.GPR[5].UD[0] = 0x83000;
		TestLogCapture log;
		eeloadHook();
		EXPECT_TRUE(log.Contains("eeloadHook: Supplying launch argument(s) '-x 2' to module 'rom0:PS2LOGO'..."));
		EXPECT_EQ(cpuRegs.GPR[4].SD[0], 4);
		const uint32_t expected[4] = {0x83100, 0x83107, 0x83114, 0x83117};
		for (uint32_t i = 0; i < 4; i++)
			EXPECT_EQ(WordAt(0x83000 + 4 * i), expected[i]) << i;
		EXPECT_EQ(TextAt(0x83114), "-x");
		EXPECT_EQ(TextAt(0x83117), "2");
		ASSERT_EQ(g_fast_vm.loading.size(), 1u);
		EXPECT_EQ(g_fast_vm.loading[0], "rom0:PS2LOGO");
	}

	TEST_F(FastBootTest, FirstHookShowsTheEnlargedRamInEveryView)
	{
		Rebuild(false, true);
		Block().Main[0x02000000] = 0x5C;
		Block().Main[0x07FFFFFF] = 0xC5;
		g_fast_vm.fast_boot = false;
		cpuRegs.GPR[4].UD[0] = 0;
		eeloadHook();
		for (uint32_t base : {0x02000000u, 0x22000000u, 0x32000000u})
		{
			EXPECT_EQ(vtlb_Read8(base), 0x5C) << std::hex << base;
			EXPECT_EQ(vtlb_Read8(base + 0x05FFFFFF), 0xC5) << std::hex << base;
		}
	}

	// The BIOS loader as the interpreter finds it: its main routine named by the JAL at 0x8209C, the
	// exec address chosen by the JAL at 0x82470, the program's entry point after it.
	TEST_F(FastBootTest, SyntheticLoaderHandsLaunchArgumentsToTheProgram)
	{
		EmuConfig.LaunchArguments = "alpha beta";
		g_fast_vm.host_elf = "/somewhere/launch_test.elf";
		g_fast_vm.entry = 0x100000;
		cpuReset();

		const std::vector<uint32_t> start = Assemble(R"(
 li $a0, 1
 lui $a1, 0x8
 ori $a1, $a1, 0x3000
)");
		const auto jump = [](uint32_t op, uint32_t target) {
			return std::vector<uint32_t>{(op << 26) | ((target >> 2) & 0x03FFFFFF), 0};
		};
		const std::vector<uint32_t> to_loader = jump(2, 0x82000);
		const std::vector<uint32_t> jal_main = jump(3, 0x82200);
		const std::vector<uint32_t> to_exec = jump(2, 0x82170);
		const std::vector<uint32_t> to_entry = jump(2, 0x100000);
		const std::vector<uint32_t> program = Assemble(R"(
 lw $t0, 0($a1)
 lw $t1, 4($a1)
 lw $t2, 8($a1)
 move $s0, $a0
)" + HaltSource());
		ASSERT_FALSE(program.empty());
		const auto put = [](uint32_t address, const std::vector<uint32_t>& words) {
			std::memcpy(Block().Main + address, words.data(), words.size() * 4);
		};
		put(0x81000, to_loader); // the kernel's jump into the loader
		put(0x82000, start);
		put(0x8209C, jal_main);
		put(0x82200, to_exec);
		put(0x82470, jal_main); // only its opcode matters: it picks the exec address 0x82170
		put(0x82170, to_entry);
		put(0x100000, program);
		PutText(0x82100, "rom0:OSDSYS");
		PutText(0x83100, "EELOAD");
		const uint32_t argv0 = 0x83100;
		std::memcpy(Block().Main + 0x83000, &argv0, 4);

		cpuRegs.pc = 0x81000;
		eeInterpreterCpu.Execute();
		ASSERT_EQ(g_halt.stores, 1);
		EXPECT_EQ(eeloadMainAddress, 0x82200u);
		EXPECT_EQ(eeloadExecAddress, 0x82170u);
		EXPECT_TRUE(g_fast_vm.booted);
		ASSERT_EQ(g_fast_vm.loading.size(), 1u);
		EXPECT_EQ(g_fast_vm.loading[0], "host:launch_test.elf");
		// The program's a0 and argv: its name, then the two words.
		EXPECT_EQ(cpuRegs.GPR[16].UD[0], 3u);
		EXPECT_EQ(cpuRegs.GPR[5].UD[0], 0x820F4u);
		EXPECT_EQ(cpuRegs.GPR[8].UL[0], 0x82100u);
		EXPECT_EQ(cpuRegs.GPR[9].UL[0], 0x82115u);
		EXPECT_EQ(cpuRegs.GPR[10].UL[0], 0x8211Bu);
		EXPECT_EQ(TextAt(0x82100), "host:launch_test.elf");
		EXPECT_EQ(TextAt(0x82115), "alpha");
		EXPECT_EQ(TextAt(0x8211B), "beta");
	}

	// Before the menu program has set the OSD configuration, the OSD system calls answer from NVRAM.
	TEST_F(FastBootTest, OsdConfigurationCallsAnswerUntilTheConfigurationIsKnown)
	{
		constexpr uint32_t V1 = 3, A0 = 4, A1 = 5, A2 = 6;
		const auto syscall = [](int32_t number, uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0) {
			cpuRegs.CP0.Status = 0;
			cpuRegs.CP0.Cause = 0;
			cpuRegs.GPR[V1].SD[0] = number;
			cpuRegs.GPR[A0].UD[0] = a0;
			cpuRegs.GPR[A1].UD[0] = a1;
			cpuRegs.GPR[A2].UD[0] = a2;
			Step({0x0000000C});
		};
		const auto raised = []() { return (cpuRegs.CP0.Status & COP0Bits::StatusEXL) != 0; };
		ASSERT_FALSE(osdConfigKnown1);
		// The words as NVRAM gave them (read once per CPU reset).
		osdConfigReadDone = true;
		osdConfigWord = 0x12345678;
		std::memcpy(osdParam2, "\x01\x82\x02\x07", 4);

		// 75 hands the word over and becomes 74, in either sign of the call number.
		PutWord(Block().Main + 0x90000, 0xFFFFFFFF);
		syscall(-75, 0x80090000);
		EXPECT_EQ(WordAt(0x90000), 0x12345678u);
		EXPECT_EQ(cpuRegs.GPR[V1].SL[0], -74);
		EXPECT_TRUE(raised()) << "the BIOS still gets the call";
		EXPECT_TRUE(osdConfigKnown1);
		PutWord(Block().Main + 0x90000, 0xFFFFFFFF);
		syscall(75, 0x80090000);
		EXPECT_EQ(WordAt(0x90000), 0xFFFFFFFFu) << "known now: the BIOS answers";
		EXPECT_EQ(cpuRegs.GPR[V1].UD[0], 75u);

		osdConfigKnown1 = false;
		syscall(0x14B, 0x80090000); // call 75 in the low byte; only that byte changes
		EXPECT_EQ(cpuRegs.GPR[V1].UL[0], 0x14Au);
		syscall(74, 0);
		EXPECT_TRUE(osdConfigKnown1);

		// 111 reads the second block into the game's buffer, zeros past it, and ends the call.
		std::memset(Block().Main + 0x91000, 0xEE, 16);
		{
			TestLogCapture log;
			syscall(111, 0x80091000, 6, 1);
			EXPECT_TRUE(log.Contains("Warning: GetOsdConfigParam2 Reading extended language/version configs, may be incorrect!"));
		}
		const uint8_t expected[7] = {0x82, 0x02, 0x07, 0, 0, 0, 0xEE};
		EXPECT_EQ(std::memcmp(Block().Main + 0x91000, expected, sizeof(expected)), 0);
		EXPECT_FALSE(raised());
		EXPECT_EQ(cpuRegs.pc, PROGRAM_ADDRESS + 4);

		// 110 takes bytes from the game into the block; a whole block makes it known.
		const uint8_t from_game[4] = {0xA0, 0xA1, 0xA2, 0xA3};
		std::memcpy(Block().Main + 0x92000, from_game, 4);
		syscall(110, 0x80092000, 8, 2);
		EXPECT_EQ(osdParam2[1], 0x82);
		EXPECT_EQ(osdParam2[2], 0xA0);
		EXPECT_EQ(osdParam2[3], 0xA1) << "nothing past the block";
		EXPECT_FALSE(osdConfigKnown2);
		EXPECT_TRUE(raised());
		syscall(110, 0x80092000, 4, 0);
		EXPECT_EQ(std::memcmp(osdParam2, from_game, 4), 0);
		EXPECT_TRUE(osdConfigKnown2);
		std::memset(Block().Main + 0x91000, 0xEE, 16);
		syscall(111, 0x80091000, 4, 0);
		EXPECT_EQ(Block().Main[0x91000], 0xEE) << "known now: the BIOS answers";
		EXPECT_TRUE(raised());

		// A short BIOS image lacks the calls' configuration: the BIOS answers them itself.
		cpuReset();
		biosShortImage = true;
		PutWord(Block().Main + 0x90000, 0xFFFFFFFF);
		syscall(75, 0x80090000);
		biosShortImage = false;
		EXPECT_EQ(WordAt(0x90000), 0xFFFFFFFFu);
		EXPECT_FALSE(osdConfigKnown1);
	}
} // namespace
