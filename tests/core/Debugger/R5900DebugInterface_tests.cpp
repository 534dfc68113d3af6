// The EE's debug interface on a booted VM: register categories and their storage, the text forms,
// the address map at its edges, and memory slots that refuse what lies outside it.

#include "DebuggerTestSupport.h"

#include "ccc/symbol_guardian.h"
#include "core/Debugger/SymbolImporter.h"
#include "core/R5900.h"
#include "core/GS/GSPrivRegs.h"
#include "core/EE/HwRegisters.h"
#include "core/VU/VU.h"

#include <functional>

namespace
{
	using DebuggerTest::BootedVMTest;
	using Cat = R5900DebugInterface::Category;

	class R5900DebugInterfaceTest : public BootedVMTest
	{
	};

	TEST_F(R5900DebugInterfaceTest, CategoriesAndRegisterNames)
	{
		R5900DebugInterface& cpu = r5900Debug;
		EXPECT_EQ(cpu.GetRegisterCategoryCount(), 7);
		struct CategoryCase
		{
			int category;
			const char* name;
			int bits;
			int count;
			bool is_float;
		};
		const CategoryCase categories[] = {
			{0, "GPR", 128, 35, false},
			{1, "CP0", 32, 32, false},
			{2, "FPR", 32, 32, true},
			{3, "FCR", 32, 32, false},
			{4, "VU0f", 128, 33, true},
			{5, "VU0i", 32, 32, false},
			{6, "GS", 64, 19, false},
			{7, "Invalid", 0, 0, false},
			{-1, "Invalid", 0, 0, false},
		};
		for (const CategoryCase& c : categories)
		{
			SCOPED_TRACE(c.category);
			EXPECT_STREQ(cpu.GetRegisterCategoryName(c.category), c.name);
			EXPECT_EQ(cpu.GetRegisterSize(c.category), c.bits);
			EXPECT_EQ(cpu.GetRegisterCount(c.category), c.count);
			EXPECT_EQ(cpu.IsFloatRegisterCategory(c.category), c.is_float);
		}

		struct NameCase
		{
			int category;
			int index;
			const char* name;
		};
		const NameCase names[] = {
			{0, 0, "zero"}, {0, 4, "a0"}, {0, 29, "sp"}, {0, 30, "fp"}, {0, 31, "ra"}, {0, 32, "pc"}, {0, 33, "hi"},
			{0, 34, "lo"}, {1, 0, "Index"}, {1, 8, "BadVaddr"}, {1, 12, "Status"}, {1, 17, "C0r17"}, {1, 30, "ErrorPC"},
			{1, 31, "C0r31"}, {2, 0, "f00"}, {2, 31, "f31"}, {3, 31, "fcr31"}, {4, 7, "vf07"}, {4, 32, "ACC"},
			{5, 15, "vi15"}, {5, 16, "Status"}, {5, 26, "TPC"}, {5, 29, "VPU-STAT"}, {5, 31, "CMSAR1"}, {6, 0, "PMODE"},
			{6, 14, "BGCOLOR"}, {6, 15, "CSR"}, {6, 18, "SIGLBLID"},
			// Out of range: the index past the category's count, a negative one, an unknown category.
			{0, 35, "Invalid"}, {4, 33, "Invalid"}, {6, 19, "Invalid"}, {1, -1, "Invalid"}, {7, 0, "Invalid"},
		};
		for (const NameCase& c : names)
			EXPECT_STREQ(cpu.GetRegisterName(c.category, c.index), c.name) << c.category << "/" << c.index;
	}

	TEST_F(R5900DebugInterfaceTest, RegistersReadAndWriteTheirStorage)
	{
		BootIdleRom(true);
		if (HasFatalFailure())
			return;
		R5900DebugInterface& cpu = r5900Debug;
		// Set by the guest's own code.
		EXPECT_EQ(cpu.GetRegister(Cat::CAT_GPR, 8), (DebugRegister128{DebuggerTest::EE_T0, 0}));
		EXPECT_EQ(cpu.GetRegister(Cat::CAT_GPR, 32).lo, cpuRegs.pc);
		EXPECT_EQ(cpu.GetPC() & 0xFFF00000, 0xBFC00000u) << "the EE idles in the ROM";
		EXPECT_EQ(cpu.GetCycles(), static_cast<uint32_t>(cpuRegs.cycle));
		EXPECT_NE(cpu.GetCycles(), 0u);

		const DebugRegister128 wide{0x1111111122222222ull, 0x3333333344444444ull};
		const DebugRegister128 word{0x89ABCDEF, 0};
		struct StorageCase
		{
			int category;
			int index;
			DebugRegister128 value;
			// The value the register file holds afterwards, read without the interface.
			std::function<DebugRegister128()> storage;
		};
		const StorageCase cases[] = {
			{Cat::CAT_GPR, 5, wide, [] { return DebugRegister128{cpuRegs.GPR[5].UD[0], cpuRegs.GPR[5].UD[1]}; }},
			{Cat::CAT_GPR, 32, {0x00100008, 0}, [] { return DebugRegister128{cpuRegs.pc, 0}; }},
			{Cat::CAT_GPR, 33, wide, [] { return DebugRegister128{cpuRegs.HI.UD[0], cpuRegs.HI.UD[1]}; }},
			{Cat::CAT_GPR, 34, wide, [] { return DebugRegister128{cpuRegs.LO.UD[0], cpuRegs.LO.UD[1]}; }},
			{Cat::CAT_CP0, 14, word, [] { return DebugRegister128{cpuRegs.CP0.EPC, 0}; }},
			{Cat::CAT_CP0, 30, word, [] { return DebugRegister128{cpuRegs.CP0.ErrorEPC, 0}; }},
			{Cat::CAT_FPR, 3, word, [] { return DebugRegister128{eeFpuRegs.FPR[3], 0}; }},
			{Cat::CAT_FCR, 31, word, [] { return DebugRegister128{eeFpuRegs.FCR[31], 0}; }},
			{Cat::CAT_VU0F, 9, wide, [] { return DebugRegister128{vuRegs[0].VF[9].UD[0], vuRegs[0].VF[9].UD[1]}; }},
			{Cat::CAT_VU0F, 32, wide, [] { return DebugRegister128{vuRegs[0].ACC.UD[0], vuRegs[0].ACC.UD[1]}; }},
			{Cat::CAT_VU0I, 21, word, [] { return DebugRegister128{vuRegs[0].VI[21].UL, 0}; }},
			// BGCOLOR, through the EE's store to the GS register window.
			{Cat::CAT_GSPRIV, 14, {0x00C08040, 0}, [] { return DebugRegister128{gsPrivRegs.Get64(0xE0), 0}; }},
		};
		for (const StorageCase& c : cases)
		{
			SCOPED_TRACE(std::string(cpu.GetRegisterName(c.category, c.index)));
			cpu.SetRegister(c.category, c.index, c.value);
			EXPECT_EQ(c.storage(), c.value);
			EXPECT_EQ(cpu.GetRegister(c.category, c.index), c.value);
		}
		// Narrow registers take the low word only.
		cpu.SetRegister(Cat::CAT_CP0, 9, wide);
		EXPECT_EQ(cpuRegs.CP0.Count, 0x22222222u);
		EXPECT_EQ(cpu.GetRegister(Cat::CAT_CP0, 9), (DebugRegister128{0x22222222, 0}));
		EXPECT_EQ(cpu.GetHI(), wide);
		EXPECT_EQ(cpu.GetLO(), wide);
		cpu.SetPC(0x00200000);
		EXPECT_EQ(cpuRegs.pc, 0x00200000u);
		EXPECT_EQ(cpu.GetPC(), 0x00200000u);
		// A GS register reads the whole 16-byte line of the privileged block.
		gsPrivRegs.Set64(0x1000, 0x551B400F);
		gsPrivRegs.Set64(0x1008, 0xAB);
		EXPECT_EQ(cpu.GetRegister(Cat::CAT_GSPRIV, 15), (DebugRegister128{0x551B400F, 0xAB}));

		// Indices past a category's count and unknown categories change nothing and read 0.
		const R5900Registers regs_before = cpuRegs;
		const VURegisters vu_before = vuRegs[0];
		const std::pair<int, int> out_of_range[] = {{0, 35}, {4, 33}, {5, 32}, {0, -1}, {7, 0}, {-3, 2}};
		for (const auto& [category, index] : out_of_range)
		{
			cpu.SetRegister(category, index, wide);
			EXPECT_EQ(cpu.GetRegister(category, index), DebugRegister128{}) << category << "/" << index;
			EXPECT_EQ(cpu.GetRegisterString(category, index), "") << category << "/" << index;
		}
		EXPECT_EQ(std::memcmp(&regs_before, &cpuRegs, sizeof(cpuRegs)), 0);
		EXPECT_EQ(std::memcmp(vu_before.VF, vuRegs[0].VF, sizeof(vu_before.VF) + sizeof(vu_before.VI) + sizeof(vu_before.ACC)), 0);
	}

	TEST_F(R5900DebugInterfaceTest, RegisterStrings)
	{
		BootIdleRom(false);
		if (HasFatalFailure())
			return;
		R5900DebugInterface& cpu = r5900Debug;
		cpu.SetRegister(Cat::CAT_GPR, 9, {0x1111111122222222ull, 0x3333333344444444ull});
		cpu.SetRegister(Cat::CAT_VU0F, 32, {0x3F800000, 0});
		cpu.SetRegister(Cat::CAT_CP0, 12, {0x70400004, 0});
		cpu.SetRegister(Cat::CAT_FCR, 0, {0x2E30, 0});
		struct FloatCase
		{
			uint32_t bits;
			const char* text;
		};
		// "%f": six decimals.
		const FloatCase floats[] = {{0x3FC00000, "1.500000"}, {0xBE800000, "-0.250000"}, {0x00000000, "0.000000"},
			{0x47C35000, "100000.000000"}, {0x7F800000, "inf"}};
		for (const FloatCase& c : floats)
		{
			cpu.SetRegister(Cat::CAT_FPR, 4, {c.bits, 0});
			EXPECT_EQ(cpu.GetRegisterString(Cat::CAT_FPR, 4), c.text) << std::hex << c.bits;
		}
		EXPECT_EQ(cpu.GetRegisterString(Cat::CAT_GPR, 9), "0x22222222.11111111.44444444.33333333");
		EXPECT_EQ(cpu.GetRegisterString(Cat::CAT_VU0F, 32), "0x3F800000.00000000.00000000.00000000");
		EXPECT_EQ(cpu.GetRegisterString(Cat::CAT_CP0, 12), "0x70400004.00000000.00000000.00000000");
		EXPECT_EQ(cpu.GetRegisterString(Cat::CAT_FCR, 0), "0x00002E30.00000000.00000000.00000000");
		// VU0 integer and GS registers have no text form.
		cpu.SetRegister(Cat::CAT_VU0I, 1, {7, 0});
		EXPECT_EQ(cpu.GetRegisterString(Cat::CAT_VU0I, 1), "");
		EXPECT_EQ(cpu.GetRegisterString(Cat::CAT_GSPRIV, 0), "");
	}

	TEST_F(R5900DebugInterfaceTest, AddressValidityAtTheEdgesOfEachSegment)
	{
		BootIdleRom(false);
		if (HasFatalFailure())
			return;
		ASSERT_EQ(SysMemory::GetEERAMSize(), 0x2000000u);
		const std::pair<uint32_t, bool> cases[] = {
			// Main RAM (and its uncached mirror at 0x20000000) above the kernel's first 512 KB.
			{0x00000000, false}, {0x0007FFFF, false}, {0x00080000, true}, {0x01FFFFFF, true}, {0x02000000, false},
			{0x0FFFFFFF, false}, {0x2007FFFC, false}, {0x20080000, true}, {0x21FFFFFC, true}, {0x22000000, false},
			// Hardware registers, the VU window, the GS privileged registers.
			{0x10000000, true}, {0x1000CFFF, true}, {0x1000D000, false}, {0x1000F000, false}, {0x10FFFFFF, false},
			{0x11000000, true}, {0x1100FFFF, true}, {0x11010000, false}, {0x11FFFFFF, false}, {0x12000000, true},
			{0x12001000, true}, {0x120010FF, true}, {0x12001100, false}, {0x13000000, false},
			// Scratchpad.
			{0x70000000, true}, {0x70003FFC, true}, {0x70003FFF, true}, {0x70004000, false},
			// The first megabyte through kseg0 and kseg1.
			{0x80000000, true}, {0x800FFFFF, true}, {0x80100000, false}, {0xA0000000, true}, {0xA00FFFFF, true},
			{0xA0100000, false},
			// The ROMs through kseg0 and kseg1, and the top of kseg3.
			{0x9FBFFFFF, false}, {0x9FC00000, true}, {0x9FFFFFFF, true}, {0xBFBFFFFF, false}, {0xBFC00000, true},
			{0xFFF7FFFF, false}, {0xFFF80000, true}, {0xFFFFFFFF, true},
			// Segments that are never valid.
			{0x30080000, false}, {0x40000000, false}, {0x5FFFFFFF, false}, {0x60000000, false}, {0xC0000000, false},
			{0xD0080000, false}, {0xE0000000, false},
		};
		for (const auto& [address, valid] : cases)
			EXPECT_EQ(r5900Debug.IsValidAddress(address), valid) << std::hex << address;
	}

	TEST_F(R5900DebugInterfaceTest, MemorySlotsReadAllOnesAndRefuseWritesOutsideTheMap)
	{
		BootIdleRom(true);
		if (HasFatalFailure())
			return;
		R5900DebugInterface& cpu = r5900Debug;
		uint8_t* ram = EERam();
		PutWord(ram, 0x00090000, 0xDEADBEEF);
		PutWord(ram, 0x00090004, 0x01234567);
		PutWord(ram, 0x00090008, 0x89ABCDEF);
		PutWord(ram, 0x0009000C, 0x76543210);
		// Inside RAM, through kuseg and kseg0 alike.
		for (const uint32_t base : {0x00090000u, 0x80090000u})
		{
			SCOPED_TRACE(base);
			bool valid = false;
			EXPECT_EQ(cpu.Read8(base + 1, &valid), 0xBE);
			EXPECT_TRUE(valid);
			EXPECT_EQ(cpu.Read16(base + 2, &valid), 0xDEAD);
			EXPECT_TRUE(valid);
			EXPECT_EQ(cpu.Read32(base, &valid), 0xDEADBEEFu);
			EXPECT_TRUE(valid);
			EXPECT_EQ(cpu.Read64(base, &valid), 0x01234567DEADBEEFull);
			EXPECT_TRUE(valid);
			EXPECT_EQ(cpu.Read128(base, &valid), (MemoryInterface128{0x01234567DEADBEEFull, 0x7654321089ABCDEFull}));
			EXPECT_TRUE(valid);
		}
		// The ROM: the reset code's first word.
		bool valid = false;
		EXPECT_EQ(cpu.Read32(0xBFC00000, &valid), GetWord(m_reset_code.data(), 0));
		EXPECT_TRUE(valid);
		EXPECT_EQ(cpu.Disassemble(0xBFC00000, false).rfind("mfc0", 0), 0u) << cpu.Disassemble(0xBFC00000, false);
		// The scratchpad, once the guest's TLB maps it, both ways.
		EXPECT_TRUE(cpu.Write32(0x70003FFC, 0xCAFEF00D));
		EXPECT_EQ(cpu.Read32(0x70003FFC, &valid), 0xCAFEF00Du);
		EXPECT_TRUE(valid);
		EXPECT_EQ(GetWord(SysMemory::GetEEMemoryBlock()->Scratch, 0x3FFC), 0xCAFEF00Du);

		// Below 512 KB of RAM (real memory, but not the debugger's), in a never-valid segment, and
		// where the check passes but the page is no memory: a hardware register, and RAM's uncached
		// view before a TLB entry maps it.
		PutWord(ram, 0x00010000, 0x600DF00D);
		for (const uint32_t address : {0x00010000u, 0x30090000u, 0x10000000u, 0x20090000u})
		{
			SCOPED_TRACE(address);
			valid = true;
			EXPECT_EQ(cpu.Read8(address, &valid), 0xFF);
			EXPECT_FALSE(valid);
			valid = true;
			EXPECT_EQ(cpu.Read16(address, &valid), 0xFFFF);
			EXPECT_FALSE(valid);
			valid = true;
			EXPECT_EQ(cpu.Read32(address, &valid), 0xFFFFFFFFu);
			EXPECT_FALSE(valid);
			valid = true;
			EXPECT_EQ(cpu.Read64(address, &valid), ~uint64_t{0});
			EXPECT_FALSE(valid);
			valid = true;
			EXPECT_EQ(cpu.Read128(address, &valid), (MemoryInterface128{~uint64_t{0}, ~uint64_t{0}}));
			EXPECT_FALSE(valid);
			// Null valid flags are allowed.
			EXPECT_EQ(cpu.Read32(address), 0xFFFFFFFFu);
		}
		EXPECT_FALSE(cpu.Write8(0x00010000, 1));
		EXPECT_FALSE(cpu.Write16(0x00010000, 1));
		EXPECT_FALSE(cpu.Write32(0x00010000, 1));
		EXPECT_FALSE(cpu.Write64(0x00010000, 1));
		EXPECT_FALSE(cpu.Write128(0x00010000, {1, 1}));
		EXPECT_EQ(GetWord(ram, 0x00010000), 0x600DF00Du) << "a refused write changed memory";
		// A hardware register passes the address check, but its page is no memory: nothing is written.
		constexpr uint32_t T0_MODE = 0x10000010;
		ASSERT_TRUE(cpu.IsValidAddress(T0_MODE));
		const uint32_t t0_mode = psHu32(T0_MODE);
		EXPECT_FALSE(cpu.Write32(T0_MODE, ~t0_mode));
		EXPECT_EQ(psHu32(T0_MODE), t0_mode);

		// Writes of every width inside RAM.
		EXPECT_TRUE(cpu.Write8(0x00090000, 0x11));
		EXPECT_TRUE(cpu.Write16(0x00090002, 0x2233));
		EXPECT_EQ(GetWord(ram, 0x00090000), 0x2233BE11u);
		EXPECT_TRUE(cpu.Write64(0x80090008, 0x0102030405060708ull));
		EXPECT_EQ(GetWord(ram, 0x00090008), 0x05060708u);
		EXPECT_EQ(GetWord(ram, 0x0009000C), 0x01020304u);
		EXPECT_TRUE(cpu.Write128(0x00090010, {0xAAAAAAAABBBBBBBBull, 0xCCCCCCCCDDDDDDDDull}));
		EXPECT_EQ(GetWord(ram, 0x00090010), 0xBBBBBBBBu);
		EXPECT_EQ(GetWord(ram, 0x0009001C), 0xCCCCCCCCu);

		// The block operations do not check the address: the kernel's area is reachable.
		uint32_t block = 0;
		EXPECT_TRUE(cpu.ReadBytes(0x00010000, &block, sizeof(block)));
		EXPECT_EQ(block, 0x600DF00Du);
		EXPECT_TRUE(cpu.CompareBytes(0x00010000, &block, sizeof(block)));
		block = 0x12121212;
		EXPECT_TRUE(cpu.WriteBytes(0x00010000, &block, sizeof(block)));
		EXPECT_EQ(GetWord(ram, 0x00010000), 0x12121212u);
	}

	TEST_F(R5900DebugInterfaceTest, CoprocessorConditionFollowsTheDmaChannels)
	{
		BootIdleRom(false);
		if (HasFatalFailure())
			return;
		struct CondCase
		{
			uint32_t priority_control;
			uint32_t status;
			bool cond;
		};
		const CondCase cases[] = {
			{0, 0, true},
			{0x001, 0, false},
			{0x001, 0x001, true},
			{0x3FF, 0x3FF, true},
			{0x3FF, 0x1FF, false},
			{0x205, 0x005, false},
			{0x205, 0x20F, true},
			// Only channels 0-9 count.
			{0xFFFFFC00, 0, true},
		};
		for (const CondCase& c : cases)
		{
			psHu32(0x1000E020) = c.priority_control;
			psHu32(HwReg::D_STAT) = c.status;
			EXPECT_EQ(r5900Debug.GetCPCOND0(), c.cond) << std::hex << c.priority_control << " " << c.status;
		}
	}

	TEST_F(R5900DebugInterfaceTest, IdentityAndSymbols)
	{
		R5900DebugInterface& cpu = r5900Debug;
		EXPECT_EQ(cpu.GetCpuType(), DEBUG_CPU_EE);
		EXPECT_EQ(&cpu.GetSymbolGuardian(), &R5900SymbolGuardian);
		EXPECT_EQ(cpu.GetSymbolImporter(), &R5900SymbolImporter);
		EXPECT_EQ(r3000Debug.GetSymbolImporter(), nullptr);
		EXPECT_TRUE(cpu.GetModuleList().empty());
	}
} // namespace
