#include "tests/core/EE/R5900TestSupport.h"

#include "core/EE/interpreter/COP0.h"
#include "core/EE/HwRegisters.h"

#include <cstring>

namespace
{
	using namespace R5900Test;

	class COP0Test : public InterpreterFixture
	{
	protected:
		static constexpr uint32_t T0 = 8;

		static uint32_t MFC0(uint32_t rt, uint32_t rd, uint32_t low = 0) { return 0x40000000 | (rt << 16) | (rd << 11) | low; }
		static uint32_t MTC0(uint32_t rt, uint32_t rd, uint32_t low = 0) { return 0x40800000 | (rt << 16) | (rd << 11) | low; }
		static constexpr uint32_t TLBR = 0x42000001, TLBWI = 0x42000002, TLBP = 0x42000008, ERET = 0x42000018;
		static constexpr uint32_t EI = 0x42000038, DI = 0x42000039;

		static void WriteEntry(uint32_t index, uint32_t page_mask, uint32_t hi, uint32_t lo0, uint32_t lo1)
		{
			cpuRegs.CP0.Index = index;
			cpuRegs.CP0.PageMask = page_mask;
			cpuRegs.CP0.EntryHi = hi;
			cpuRegs.CP0.EntryLo0 = lo0;
			cpuRegs.CP0.EntryLo1 = lo1;
			Step({TLBWI});
		}

		// EntryLo for a physical address: valid, cache mode as given.
		static constexpr uint32_t Lo(uint32_t paddr, uint32_t mode, bool global = false)
		{
			return ((paddr >> 12) << 6) | (mode << 3) | 2 | (global ? 1 : 0);
		}
	};

	TEST_F(COP0Test, CountAdvancesWithTheClockAndByOneAtTheSameCycle)
	{
		cpuRegs.cycle = 1000;
		cpuRegs.GPR[T0].UD[0] = 50;
		Step({MTC0(T0, 9)});
		Step({MFC0(T0, 9)});
		EXPECT_EQ(cpuRegs.GPR[T0].UD[0], 51u);
		Step({MFC0(T0, 9)});
		EXPECT_EQ(cpuRegs.GPR[T0].UD[0], 52u);
		cpuRegs.cycle += 100;
		Step({MFC0(0, 9)}); // register 0: Count still updates
		Step({MFC0(T0, 9)});
		EXPECT_EQ(cpuRegs.GPR[T0].UD[0], 153u);
		// Sign-extended into the register.
		cpuRegs.GPR[T0].UD[0] = 0xFFFFFFF0;
		Step({MTC0(T0, 9)});
		Step({MFC0(T0, 9)});
		EXPECT_EQ(cpuRegs.GPR[T0].UD[0], 0xFFFFFFFFFFFFFFF1u);
	}

	TEST_F(COP0Test, PerformanceCountersCountInTheirModesAndEvents)
	{
		struct Case
		{
			const char* name;
			uint32_t pccr;
			uint32_t status;
			uint32_t pcr0_added, pcr1_added;
		};
		const Case cases[] = {
			{"user mode, U0, event 1", 0x80000030, 2u << 3, 100, 0},
			{"kernel mode, U0", 0x80000030, 0, 0, 0},
			{"counting off", 0x00000030, 2u << 3, 0, 0},
			{"ERL stops counting", 0x80000030, (2u << 3) | COP0Bits::StatusERL, 0, 0},
			{"EXL bit counts in an exception", 0x80000022, COP0Bits::StatusEXL | (2u << 3), 100, 0},
			{"event 16 never counts", 0x80000210, 2u << 3, 0, 0},
			{"PCR1 in kernel, event 12", 0x80061000 | (1u << 12), 0, 0, 100},
			{"unsupported event 7", 0x800000E4, 0, 0, 0},
		};
		for (const Case& c : cases)
		{
			cpuRegs.PCCR = c.pccr;
			cpuRegs.CP0.Status = c.status;
			cpuRegs.PCR0 = 10;
			cpuRegs.PCR1 = 20;
			cpuRegs.lastPerfUpdate[0] = cpuRegs.lastPerfUpdate[1] = cpuRegs.cycle;
			cpuRegs.cycle += 100;
			cpuUpdatePerfCounters();
			EXPECT_EQ(cpuRegs.PCR0, 10 + c.pcr0_added) << c.name;
			EXPECT_EQ(cpuRegs.PCR1, 20 + c.pcr1_added) << c.name;
			EXPECT_EQ(cpuRegs.lastPerfUpdate[0], cpuRegs.cycle) << c.name;
			EXPECT_EQ(cpuRegs.lastPerfUpdate[1], cpuRegs.cycle) << c.name;
		}
		// At the same cycle a counting counter still moves by one.
		cpuRegs.PCCR = 0x80000030;
		cpuRegs.CP0.Status = 2u << 3;
		cpuRegs.PCR0 = 0;
		cpuUpdatePerfCounters();
		EXPECT_EQ(cpuRegs.PCR0, 1u);

		// MFC0 of PCR0 brings it up to date; MTC0 of PCR1 restarts its count.
		cpuRegs.cycle += 40;
		Step({MFC0(T0, 25, 1)});
		EXPECT_EQ(cpuRegs.GPR[T0].UD[0], 41u);
		cpuRegs.GPR[T0].UD[0] = 5;
		Step({MTC0(T0, 25, 3)});
		EXPECT_EQ(cpuRegs.PCR1, 5u);
		EXPECT_EQ(cpuRegs.lastPerfUpdate[1], cpuRegs.cycle);
	}

	TEST_F(COP0Test, StatusAndConfigWrites)
	{
		cpuRegs.GPR[T0].UD[0] = 0xFFFFFFFF;
		Step({MTC0(T0, 16)});
		EXPECT_EQ(cpuRegs.CP0.Config, 0xFFFFF47Fu);

		cpuRegs.GPR[T0].UD[0] = 0x00010001;
		cpuRegs.nextEventTest = cpuRegs.cycle + 1000;
		Step({MTC0(T0, 12)});
		EXPECT_EQ(cpuRegs.CP0.Status, 0x00010001u);
		EXPECT_LE(cpuRegs.nextEventTest, cpuRegs.cycle + 4);

		cpuRegs.CP0.Status = 0xFFFFFFFF;
		Step({MFC0(T0, 12)});
		EXPECT_EQ(cpuRegs.GPR[T0].UD[0], 0xFFFFFFFFF0C79C1Fu);
	}

	TEST_F(COP0Test, EretEiAndDi)
	{
		cpuRegs.CP0.Status = COP0Bits::StatusERL | COP0Bits::StatusEXL;
		cpuRegs.CP0.ErrorEPC = 0x80001000;
		cpuRegs.CP0.EPC = 0x80002000;
		Step({ERET});
		EXPECT_EQ(cpuRegs.pc, 0x80001000u);
		EXPECT_EQ(cpuRegs.CP0.Status, COP0Bits::StatusEXL);
		Step({ERET});
		EXPECT_EQ(cpuRegs.pc, 0x80002000u);
		EXPECT_EQ(cpuRegs.CP0.Status, 0u);

		struct Case
		{
			uint32_t status;
			bool allowed;
		};
		for (const Case c : {Case{0, true}, Case{2u << 3, false}, Case{(2u << 3) | (1u << 17), true},
				 Case{(2u << 3) | COP0Bits::StatusEXL, true}})
		{
			cpuRegs.CP0.Status = c.status;
			Step({EI});
			EXPECT_EQ((cpuRegs.CP0.Status & COP0Bits::StatusEIE) != 0, c.allowed) << c.status;
			cpuRegs.CP0.Status = c.status | COP0Bits::StatusEIE;
			Step({DI});
			EXPECT_EQ((cpuRegs.CP0.Status & COP0Bits::StatusEIE) == 0, c.allowed) << c.status;
		}
	}

	TEST_F(COP0Test, BC0BranchesOnTheDmaCondition)
	{
		struct Case
		{
			uint32_t pcr, stat;
			bool condition;
		};
		for (const Case c : {Case{0x3, 0x3, true}, Case{0x3, 0x1, false}, Case{0, 0, true}, Case{0x400, 0, true}})
		{
			psHu32(0x1000E020) = c.pcr;
			psHu32(HwReg::D_STAT) = c.stat;
			Step({0x41010004, 0}); // BC0T +4
			EXPECT_EQ(cpuRegs.pc, c.condition ? PROGRAM_ADDRESS + 20 : PROGRAM_ADDRESS + 4) << c.pcr << "/" << c.stat;
			Step({0x41020004, 0}); // BC0FL +4
			EXPECT_EQ(cpuRegs.pc, c.condition ? PROGRAM_ADDRESS + 8 : PROGRAM_ADDRESS + 20) << c.pcr << "/" << c.stat;
		}
	}

	TEST_F(COP0Test, TlbWritesMapPagesAndReadBack)
	{
		// Even page to 0x20000, odd page to 0x30000, 4 KB pages, cached.
		WriteEntry(5, 0, 0x40000000 | 0x12, Lo(0x20000, 3), Lo(0x30000, 2));
		std::memcpy(Block().Main + 0x20004, "\x11\x22\x33\x44", 4);
		std::memcpy(Block().Main + 0x30008, "\x55\x66\x77\x88", 4);
		EXPECT_EQ(vtlb_Read32(0x40000004), 0x44332211u);
		EXPECT_EQ(vtlb_Read32(0x40001008), 0x88776655u);
		vtlb_Write32(0x40000010, 0xCAFEF00D);
		uint32_t value;
		std::memcpy(&value, Block().Main + 0x20010, 4);
		EXPECT_EQ(value, 0xCAFEF00Du);
		EXPECT_EQ(eeCachedTlbs.count, 1u);
		EXPECT_EQ(eeCachedTlbs.pfn0[0], 0x20000u);
		EXPECT_EQ(eeCachedTlbs.pfn1[0], 0x30000u);
		EXPECT_EQ(eeCachedTlbs.cached0[0], 0xFFFFFFFFu);
		EXPECT_EQ(eeCachedTlbs.cached1[0], 0u);
		EXPECT_EQ(eeCachedTlbs.pageOffsetMasks[0], 0xFFFu);

		// TLBP finds it by VPN2 and ASID; another ASID misses.
		cpuRegs.CP0.EntryHi = 0x40001000 | 0x12;
		Step({TLBP});
		EXPECT_EQ(cpuRegs.CP0.Index, 5u);
		cpuRegs.CP0.EntryHi = 0x40000000 | 0x13;
		Step({TLBP});
		EXPECT_EQ(cpuRegs.CP0.Index, 0x80000000u);

		// TLBR gives the entry back; G set in one half only reads back as 0 in both.
		WriteEntry(6, 0x6000, 0x50000000, Lo(0x40000, 2, true), Lo(0x48000, 2));
		cpuRegs.CP0.Index = 6;
		Step({TLBR});
		EXPECT_EQ(cpuRegs.CP0.PageMask, 0x6000u);
		EXPECT_EQ(cpuRegs.CP0.EntryHi, 0x50000000u);
		EXPECT_EQ(cpuRegs.CP0.EntryLo0, Lo(0x40000, 2));
		EXPECT_EQ(cpuRegs.CP0.EntryLo1, Lo(0x48000, 2));
		// A 16 KB page pair: the odd half starts 16 KB in.
		std::memcpy(Block().Main + 0x48000, "\x01\x02\x03\x04", 4);
		EXPECT_EQ(vtlb_Read32(0x50004000), 0x04030201u);

		// Rewriting unmaps the old pages first.
		WriteEntry(5, 0, 0x60000000, Lo(0x20000, 2), 0);
		EXPECT_EQ(eeCachedTlbs.count, 0u);
		EXPECT_EQ(vtlb_Read32(0x60000004), 0x44332211u);
		cpuRegs.GPR[4].UD[0] = 0x40000004;
		cpuRegs.CP0.Status = 0;
		Step({0x8C880000}); // LW t0, 0(a0): the old mapping is gone
		EXPECT_EQ(ExcCode(), 2u);
		EXPECT_EQ(cpuRegs.CP0.BadVAddr, 0x40000004u);

		// Indexes 48-63 are reported and ignored.
		const R5900TlbEntry before = eeTlb[0];
		WriteEntry(50, 0, 0x70000000, Lo(0x1000, 3), 0);
		EXPECT_EQ(std::memcmp(&before, &eeTlb[0], sizeof(before)), 0);
		cpuRegs.CP0.Index = 63;
		Step({TLBR});
	}

	TEST_F(COP0Test, ScratchpadEntryMapsSixteenKilobytes)
	{
		WriteEntry(0, 0, 0x70000000, 0x80000006, 0);
		EXPECT_EQ(eeCachedTlbs.count, 0u);
		EXPECT_EQ(eeTlb[0].EntryLo0 & 0x38, 0x18u);
		vtlb_Write32(0x70003FFC, 0x12345678);
		uint32_t value;
		std::memcpy(&value, Block().Scratch + 0x3FFC, 4);
		EXPECT_EQ(value, 0x12345678u);
		// Rewriting the entry as plain memory unmaps the scratchpad.
		WriteEntry(0, 0, 0x70000000, Lo(0x20000, 2), 0);
		EXPECT_EQ(vtlb_GetPhysPtr(0x20000), Block().Main + 0x20000);
		vtlb_Write32(0x70000000, 0xABCD);
		std::memcpy(&value, Block().Main + 0x20000, 4);
		EXPECT_EQ(value, 0xABCDu);
	}

	// Every element of the cached list stands for one entry: rewriting removes it before adding, and
	// entries with equal values keep one element each.
	TEST_F(COP0Test, CachedListNeverPassesFortyEight)
	{
		for (int round = 0; round < 3; round++)
			for (uint32_t i = 0; i < R5900_TLB_ENTRIES; i++)
				WriteEntry(i, 0, 0x40000000 + i * 0x2000, Lo(0x100000, 3), Lo(0x101000, 3));
		EXPECT_EQ(eeCachedTlbs.count, R5900_TLB_ENTRIES);

		// An uncached entry over a cached one removes that entry's element only.
		WriteEntry(7, 0, 0x40000000, Lo(0x100000, 2), 0);
		EXPECT_EQ(eeCachedTlbs.count, R5900_TLB_ENTRIES - 1);
		// Rewriting the uncached entry removes nothing.
		WriteEntry(7, 0, 0x40000000, Lo(0x100000, 2), 0);
		EXPECT_EQ(eeCachedTlbs.count, R5900_TLB_ENTRIES - 1);
		// A scratchpad entry over a cached one: the cached one's element goes.
		WriteEntry(8, 0, 0x70000000, 0x80000006, 0);
		EXPECT_EQ(eeCachedTlbs.count, R5900_TLB_ENTRIES - 2);
	}

	TEST_F(COP0Test, LoadedStateRemapsChangedEntriesAndChecksTheListCount)
	{
		WriteEntry(3, 0, 0x40000000, Lo(0x20000, 3), 0);
		R5900TlbEntry old_entries[R5900_TLB_ENTRIES];
		std::memcpy(old_entries, eeTlb, sizeof(eeTlb));

		// The "loaded" state moves entry 3 and brings an impossible list count.
		eeTlb[3].EntryHi = 0x44000000;
		eeCachedTlbs.count = 1000;
		EXPECT_FALSE(cpuRemapTlbAfterLoad(old_entries));
		EXPECT_EQ(eeCachedTlbs.count, 1u);
		EXPECT_EQ(eeCachedTlbs.pfn0[0], 0x20000u);
		std::memcpy(Block().Main + 0x20000, "\x78\x56\x34\x12", 4);
		EXPECT_EQ(vtlb_Read32(0x44000000), 0x12345678u);
		bool valid = true;
		vtlb_ReadSafe32(0x40000000, &valid);
		EXPECT_FALSE(valid); // the old place is unmapped

		std::memcpy(old_entries, eeTlb, sizeof(eeTlb));
		EXPECT_TRUE(cpuRemapTlbAfterLoad(old_entries));
	}
} // namespace
