// The IOP's debug interface on a booted VM: its one register category, the address map at its
// edges, and memory slots that refuse what lies outside it (RAM's mirrors included).

#include "DebuggerTestSupport.h"

#include "ccc/symbol_guardian.h"
#include "core/IOP/R3000A.h"

namespace
{
	using DebuggerTest::BootedVMTest;

	class R3000DebugInterfaceTest : public BootedVMTest
	{
	};

	TEST_F(R3000DebugInterfaceTest, OneGeneralRegisterCategory)
	{
		BootIdleRom(true);
		if (HasFatalFailure())
			return;
		R3000DebugInterface& cpu = r3000Debug;
		EXPECT_EQ(cpu.GetRegisterCategoryCount(), 1);
		EXPECT_STREQ(cpu.GetRegisterCategoryName(0), "GPR");
		EXPECT_EQ(cpu.GetRegisterSize(0), 32);
		EXPECT_EQ(cpu.GetRegisterCount(0), 35);
		for (const int category : {0, 1, -1})
			EXPECT_FALSE(cpu.IsFloatRegisterCategory(category));
		const std::pair<int, const char*> names[] = {{0, "zero"}, {2, "v0"}, {16, "s0"}, {29, "sp"}, {30, "fp"},
			{31, "ra"}, {32, "pc"}, {33, "hi"}, {34, "lo"}};
		for (const auto& [index, name] : names)
			EXPECT_STREQ(cpu.GetRegisterName(0, index), name);

		// Set by the IOP's own code.
		EXPECT_EQ(cpu.GetRegister(0, 8), (DebugRegister128{DebuggerTest::IOP_T0, 0}));
		EXPECT_EQ(cpu.GetRegisterString(0, 8), "0x0BADF00D.00000000.00000000.00000000");
		EXPECT_EQ(cpu.GetPC() & 0xFFF00000, 0xBFC00000u) << "the IOP idles in the ROM";
		EXPECT_EQ(cpu.GetRegister(0, 32).lo, iopRegs.pc);
		EXPECT_EQ(cpu.GetCycles(), static_cast<uint32_t>(iopRegs.cycle));
		EXPECT_NE(cpu.GetCycles(), 0u);

		// Writes keep the low word of the value.
		const DebugRegister128 wide{0x1111111122222222ull, 0x3333333344444444ull};
		cpu.SetRegister(0, 17, wide);
		EXPECT_EQ(iopRegs.gpr[17], 0x22222222u);
		EXPECT_EQ(cpu.GetRegister(0, 17), (DebugRegister128{0x22222222, 0}));
		cpu.SetRegister(0, 33, {0xA1, 0});
		cpu.SetRegister(0, 34, {0xB2, 0});
		EXPECT_EQ(iopRegs.gpr[IopGpr::hi], 0xA1u);
		EXPECT_EQ(iopRegs.gpr[IopGpr::lo], 0xB2u);
		EXPECT_EQ(cpu.GetHI(), (DebugRegister128{0xA1, 0}));
		EXPECT_EQ(cpu.GetLO(), (DebugRegister128{0xB2, 0}));
		cpu.SetRegister(0, 32, {0x00012340, 0});
		EXPECT_EQ(iopRegs.pc, 0x00012340u);
		cpu.SetPC(0x00012344);
		EXPECT_EQ(cpu.GetPC(), 0x00012344u);
		EXPECT_FALSE(cpu.GetCPCOND0());

		// Another category, or an index past the count: "Invalid", all ones, and nothing written.
		const IopRegisters before = iopRegs;
		const std::pair<int, int> out_of_range[] = {{1, 0}, {-1, 3}, {0, 35}, {0, -1}};
		for (const auto& [category, index] : out_of_range)
		{
			SCOPED_TRACE(std::to_string(category) + "/" + std::to_string(index));
			EXPECT_STREQ(cpu.GetRegisterName(category, index), "Invalid");
			EXPECT_EQ(cpu.GetRegister(category, index), (DebugRegister128{0xFFFFFFFF, 0}));
			EXPECT_EQ(cpu.GetRegisterString(category, index), "Invalid");
			cpu.SetRegister(category, index, wide);
		}
		EXPECT_EQ(std::memcmp(&before, &iopRegs, sizeof(iopRegs)), 0);
		EXPECT_STREQ(cpu.GetRegisterCategoryName(1), "Invalid");
		EXPECT_EQ(cpu.GetRegisterSize(1), 0);
		EXPECT_EQ(cpu.GetRegisterCount(1), 0);
	}

	TEST_F(R3000DebugInterfaceTest, AddressValidityAtTheEdgesOfEachArea)
	{
		BootIdleRom(false);
		if (HasFatalFailure())
			return;
		ASSERT_EQ(SysMemory::GetIOPRAMSize(), 0x200000u);
		const std::pair<uint32_t, bool> cases[] = {
			// RAM through kuseg, kseg0 and kseg1; its mirrors above the RAM size are not valid.
			{0x00000000, true}, {0x001FFFFF, true}, {0x00200000, false}, {0x80000000, true}, {0x801FFFFC, true},
			{0xA0200000, false}, {0x1CFFFFFF, false},
			// The SIF window.
			{0x1D000000, true}, {0x1DFFFFFF, true}, {0xBD000010, true}, {0x1E000000, false},
			// The expansion bay, hardware and sound registers.
			{0x1F3FFFFF, false}, {0x1F400000, true}, {0x1F801070, true}, {0x1F9FFFFF, true}, {0x1FA00000, false},
			{0x1FBFFFFF, false},
			// The ROMs and everything above them.
			{0x1FC00000, true}, {0x9FC00000, true}, {0xBFC00000, true}, {0x1FFFFFFF, true}, {0xFFFE0130, true},
		};
		for (const auto& [address, valid] : cases)
			EXPECT_EQ(r3000Debug.IsValidAddress(address), valid) << std::hex << address;
	}

	TEST_F(R3000DebugInterfaceTest, MemorySlotsReadAllOnesAndRefuseWritesOutsideTheMap)
	{
		BootIdleRom(false);
		if (HasFatalFailure())
			return;
		R3000DebugInterface& cpu = r3000Debug;
		uint8_t* ram = IOPRam();
		PutWord(ram, 0x00040000, 0xDEADBEEF);
		bool valid = false;
		EXPECT_EQ(cpu.Read8(0x00040001, &valid), 0xBE);
		EXPECT_TRUE(valid);
		EXPECT_EQ(cpu.Read16(0x80040002, &valid), 0xDEAD);
		EXPECT_TRUE(valid);
		EXPECT_EQ(cpu.Read32(0xA0040000, &valid), 0xDEADBEEFu);
		EXPECT_TRUE(valid);
		EXPECT_EQ(cpu.Read32(0xBFC00000, &valid), GetWord(m_reset_code.data(), 0));
		EXPECT_TRUE(valid);
		EXPECT_EQ(cpu.Disassemble(0xBFC00000, false), r5900Debug.Disassemble(0xBFC00000, false));

		// 64 and 128 bits cannot be read on this processor, even in RAM.
		valid = true;
		EXPECT_EQ(cpu.Read64(0x00040000, &valid), ~uint64_t{0});
		EXPECT_FALSE(valid);
		valid = true;
		EXPECT_EQ(cpu.Read128(0x00040000, &valid), (MemoryInterface128{~uint64_t{0}, ~uint64_t{0}}));
		EXPECT_FALSE(valid);

		// RAM's mirror at the RAM size holds the same bytes, but is outside the debugger's map.
		PutWord(ram, 0, 0x600DF00D);
		PutWord(ram, 4, 0x600DF00D);
		valid = true;
		EXPECT_EQ(cpu.Read8(0x00200000, &valid), 0xFF);
		EXPECT_FALSE(valid);
		valid = true;
		EXPECT_EQ(cpu.Read16(0x00200000, &valid), 0xFFFF);
		EXPECT_FALSE(valid);
		valid = true;
		EXPECT_EQ(cpu.Read32(0x00200000, &valid), 0xFFFFFFFFu);
		EXPECT_FALSE(valid);
		EXPECT_FALSE(cpu.Write8(0x00200000, 1));
		EXPECT_FALSE(cpu.Write16(0x00200000, 1));
		EXPECT_FALSE(cpu.Write32(0x00200000, 1));
		EXPECT_FALSE(cpu.Write64(0x00200000, 0x0101010101010101ull));
		EXPECT_FALSE(cpu.Write128(0x00200000, {1, 1}));
		EXPECT_EQ(GetWord(ram, 0), 0x600DF00Du) << "a refused write reached RAM through its mirror";
		EXPECT_EQ(GetWord(ram, 4), 0x600DF00Du);

		// Inside RAM: 64 and 128 bits are written as words, least significant first.
		EXPECT_TRUE(cpu.Write8(0x00040000, 0x11));
		EXPECT_TRUE(cpu.Write16(0x00040002, 0x2233));
		EXPECT_EQ(GetWord(ram, 0x00040000), 0x2233BE11u);
		EXPECT_TRUE(cpu.Write32(0x00040004, 0x44556677));
		EXPECT_EQ(GetWord(ram, 0x00040004), 0x44556677u);
		EXPECT_TRUE(cpu.Write64(0x00040010, 0x0102030405060708ull));
		EXPECT_EQ(GetWord(ram, 0x00040010), 0x05060708u);
		EXPECT_EQ(GetWord(ram, 0x00040014), 0x01020304u);
		EXPECT_TRUE(cpu.Write128(0x00040020, {0xAAAAAAAABBBBBBBBull, 0xCCCCCCCCDDDDDDDDull}));
		EXPECT_EQ(GetWord(ram, 0x00040020), 0xBBBBBBBBu);
		EXPECT_EQ(GetWord(ram, 0x00040024), 0xAAAAAAAAu);
		EXPECT_EQ(GetWord(ram, 0x00040028), 0xDDDDDDDDu);
		EXPECT_EQ(GetWord(ram, 0x0004002C), 0xCCCCCCCCu);

		// The block operations walk the page tables without the check.
		const uint32_t block = 0x12121212;
		EXPECT_TRUE(cpu.WriteBytes(0x00040030, &block, sizeof(block)));
		EXPECT_EQ(GetWord(ram, 0x00040030), block);
		uint32_t read_back = 0;
		EXPECT_TRUE(cpu.ReadBytes(0x00040030, &read_back, sizeof(read_back)));
		EXPECT_EQ(read_back, block);
		EXPECT_TRUE(cpu.CompareBytes(0x00040030, &block, sizeof(block)));
		EXPECT_FALSE(cpu.CompareBytes(0x00040000, &block, sizeof(block)));
	}

	TEST_F(R3000DebugInterfaceTest, IdentityAndSymbols)
	{
		R3000DebugInterface& cpu = r3000Debug;
		EXPECT_EQ(cpu.GetCpuType(), DEBUG_CPU_IOP);
		EXPECT_EQ(&cpu.GetSymbolGuardian(), &R3000SymbolGuardian);
		EXPECT_EQ(cpu.GetSymbolImporter(), nullptr);
	}
} // namespace
