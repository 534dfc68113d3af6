// The EE memory map's region handlers: GS privileged reads, the IOP window, VU memories, DEV9, DVE,
// the hardware pages and page 0x1000F000's settings-dependent reads.

#include "tests/core/EE/EETestSupport.h"

#include "core/GS/GSPrivRegs.h"
#include "tests/TestLogCapture.h"

#include <cstring>

using namespace EETest;

namespace
{
	class EEMemoryMapTest : public EEMemoryFixture
	{
	};

	uint64_t QuadLane(r128 value, int index)
	{
		alignas(16) uint64_t lanes[2];
		_mm_store_si128(reinterpret_cast<__m128i*>(lanes), value);
		return lanes[index];
	}
} // namespace

TEST_F(EEMemoryMapTest, GsPrivilegedReadsSeeCsrOutsideSiglblid)
{
	for (size_t i = 0; i < GSPrivRegSet::SIZE; i++)
		gsPrivRegs.bytes[i] = static_cast<uint8_t>(i * 13 + (i >> 8));
	auto at = [](size_t offset, size_t size) {
		uint64_t value = 0;
		std::memcpy(&value, gsPrivRegs.bytes + offset, size);
		return value;
	};

	struct Case
	{
		int bits;
		uint32_t address;
		size_t offset;
	};
	const Case cases[] = {
		{16, 0x12001008, 0x1000}, // mask 7, not 0xE
		{32, 0x12001008, 0x1008},
		{8, 0x1200100F, 0x100F},
		{8, 0x12000013, 0x1003}, // any other register reads CSR
		{16, 0x1200004E, 0x1006},
		{32, 0x12000074, 0x1004},
		{64, 0x12000078, 0x1008},
		{32, 0x12001084, 0x1084}, // SIGLBLID's line
		{64, 0x12001088, 0x1088},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.bits << "-bit read of 0x" << std::hex << c.address);
		const uint32_t vaddr = 0xA0000000 | c.address;
		switch (c.bits)
		{
			case 8: EXPECT_EQ(vtlb_Read8(vaddr), at(c.offset, 1)); break;
			case 16: EXPECT_EQ(vtlb_Read16(vaddr), at(c.offset, 2)); break;
			case 32: EXPECT_EQ(vtlb_Read32(vaddr), at(c.offset, 4)); break;
			default: EXPECT_EQ(vtlb_Read64(vaddr), at(c.offset, 8)); break;
		}
	}
	// Quadwords are not redirected.
	const r128 q = vtlb_Read128(0xB2000010);
	EXPECT_EQ(QuadLane(q, 0), at(0x10, 8));
	EXPECT_EQ(QuadLane(q, 1), at(0x18, 8));

	// Writes reach the GS's handlers (a plain register is stored).
	vtlb_Write64(0xB2000040, 0x0123456789ABCDEFull);
	EXPECT_EQ(gsPrivRegs.Get64(0x40), 0x0123456789ABCDEFull);
	std::memset(gsPrivRegs.bytes, 0, sizeof(gsPrivRegs.bytes));
}

TEST_F(EEMemoryMapTest, IopWindowSplitsWideAccessesIntoIopWords)
{
	PutWord(IOPmem + 0, 0x11111111);
	PutWord(IOPmem + 4, 0x22222222);
	PutWord(IOPmem + 8, 0x33333333);
	PutWord(IOPmem + 12, 0x44444444);
	EXPECT_EQ(vtlb_Read64(0xBC000000), 0x2222222211111111ull);
	const r128 q = vtlb_Read128(0xBC000000);
	EXPECT_EQ(QuadLane(q, 0), 0x2222222211111111ull);
	EXPECT_EQ(QuadLane(q, 1), 0x4444444433333333ull);
	EXPECT_EQ(vtlb_Read16(0xBC000006), 0x2222);

	vtlb_Write64(0xBC000100, 0xBBBBBBBBAAAAAAAAull);
	EXPECT_EQ(GetWord(IOPmem + 0x100), 0xAAAAAAAAu);
	EXPECT_EQ(GetWord(IOPmem + 0x104), 0xBBBBBBBBu);
	// 2 MB of IOP RAM repeat through the 8 MB window.
	EXPECT_EQ(vtlb_Read32(0xBC200100), 0xAAAAAAAAu);
}

TEST_F(EEMemoryMapTest, VuMicroMemoryDropsProgramsOnlyWhenChanged)
{
	CountingVU vu0(0), vu1(1);
	vu0Provider = &vu0;
	vu1Provider = &vu1;
	std::memset(VU0.microMem, 0, VUMemorySize::VU0Micro);
	std::memset(VU1.microMem, 0, VUMemorySize::VU1Micro);

	vtlb_Write32(0x11000010, 0x12345678);
	vtlb_Write32(0x11000010, 0x12345678);
	ASSERT_EQ(vu0.clears.size(), 1u);
	EXPECT_EQ(vu0.clears[0], std::make_pair(0x10u, 8u));
	EXPECT_EQ(GetWord(VU0.microMem + 0x10), 0x12345678u);
	// The 4 KB of VU0 micro memory appear four times.
	EXPECT_EQ(vtlb_Read32(0x11003010), 0x12345678u);

	vtlb_Write128(0x11003FF0, _mm_set1_epi32(7));
	ASSERT_EQ(vu0.clears.size(), 2u);
	EXPECT_EQ(vu0.clears[1], std::make_pair(0xFF0u, 16u));

	vtlb_Write16(0x11009002, 0xABCD);
	ASSERT_EQ(vu1.clears.size(), 1u);
	EXPECT_EQ(vu1.clears[0], std::make_pair(0x1002u, 8u));
	EXPECT_EQ(vtlb_Read16(0x11009002), 0xABCD);

	// VU1 data memory is stored without drops; VU0 data memory is plain memory.
	vtlb_Write64(0x1100FFF8, 0x0102030405060708ull);
	EXPECT_EQ(std::memcmp(VU1.dataMem + 0x3FF8, "\x08\x07\x06\x05\x04\x03\x02\x01", 8), 0);
	EXPECT_EQ(vu1.clears.size(), 1u);
	vtlb_Write32(0x11004FFC, 0x600DDA7A);
	EXPECT_EQ(GetWord(VU0.dataMem + 0xFFC), 0x600DDA7Au);
}

TEST_F(EEMemoryMapTest, Dev9AccessesAreMaskedAndLogged)
{
	TestLogCapture log(Console::LogLevel::Info);
	EXPECT_EQ(vtlb_Read16(0xB4000004), 0) << "DEV9 is not enabled";
	vtlb_Write8(0xB4000010, 0x5A);
	vtlb_Write32(0xB4000020, 0xDEADBEEF);
	EXPECT_TRUE(log.Contains("DEV9 read16 10000004: 0000")) << log.Text();
	EXPECT_TRUE(log.Contains("DEV9 write8 10000010: 5a")) << log.Text();
	EXPECT_TRUE(log.Contains("DEV9 write32 10000020: deadbeef")) << log.Text();
}

TEST_F(EEMemoryMapTest, DveAnswersItsSixteenBitRegisters)
{
	ASSERT_EQ(vtlb_Read16(0xBA00000A), 1) << "reset with the memory";
	vtlb_Write16(0xBA000010, 9);
	vtlb_Write16(0xBA000012, 0x3131);
	vtlb_Write16(0xBA000002, 0x43);
	vtlb_Write16(0xBA000000, 0x82);
	EXPECT_EQ(vtlb_Read16(0xBA000006), 0);
	EXPECT_EQ(vtlb_Read16(0xBA000012), 0x3131);
	// Table entry 9 read back into register 16.
	vtlb_Write16(0xBA000010, 0);
	vtlb_Write16(0xBA000002, 0x42);
	vtlb_Write16(0xBA000000, 0x81);
	EXPECT_EQ(vtlb_Read16(0xBA000010), 0x3131);
}

TEST_F(EEMemoryMapTest, HardwarePagesReachTheRegisterBlock)
{
	// A word that no unit claims is kept in the block (the counter pages 0-1, the FIFO pages 4-7 and
	// page 0xF have rules of their own).
	for (uint32_t page : {0x2u, 0x3u, 0x8u, 0x9u, 0xAu, 0xBu, 0xCu, 0xDu, 0xEu})
	{
		const uint32_t address = 0x10000000 + page * 0x1000 + 0x1F0;
		vtlb_Write32(0xB0000000 | address, 0xA5000000 | page);
		EXPECT_EQ(psHu32(address), 0xA5000000 | page) << page;
		EXPECT_EQ(vtlb_Read32(address), 0xA5000000 | page) << page;
	}
	// Every page has a set of its own.
	for (uint32_t page = 1; page < 16; page++)
		EXPECT_NE(vtlbPhysicalMap[0x10000 + page], vtlbPhysicalMap[0x10000 + page - 1]) << page;
}

TEST_F(EEMemoryMapTest, IntcSettingSelectsPageFsReads)
{
	const uint32_t id = static_cast<uint32_t>(vtlbPhysicalMap[0x1000F] & 0xFF);
	ASSERT_TRUE(EmuConfig.Speedhacks.IntcStat);
	void* const spin32 = vtlbHandlerTables[2][id];
	void* const spin16 = vtlbHandlerTables[1][id];
	void* const read8 = vtlbHandlerTables[0][id];

	EmuConfig.Speedhacks.IntcStat = false;
	EEMemory::ReassignHandlers();
	EXPECT_NE(vtlbHandlerTables[2][id], spin32);
	EXPECT_NE(vtlbHandlerTables[1][id], spin16);
	EXPECT_EQ(vtlbHandlerTables[0][id], read8);
	EXPECT_EQ(vtlbPhysicalMap[0x1000F] & 0xFF, id) << "the page keeps its id";

	EmuConfig.Speedhacks.IntcStat = true;
	EEMemory::ReassignHandlers();
	EXPECT_EQ(vtlbHandlerTables[2][id], spin32);
	EXPECT_EQ(vtlbHandlerTables[1][id], spin16);
}

TEST_F(EEMemoryMapTest, ResetRebuildsTheMapAfterItWasChanged)
{
	vtlb_MapVirtualRange(0x80000000, 0x10000000, 0x1000);
	vtlb_MapHandlerRange(2, 0x00000000, 0x1000);
	// The first free handler number, taken before and after the reset.
	const vtlbHandler next = vtlb_NewHandlerId();
	SysMemory::Reset();
	PutWord(Block().Main, 0x0BADF00D);
	EXPECT_EQ(vtlb_Read32(0x80000000), 0x0BADF00Du);
	EXPECT_EQ(vtlb_NewHandlerId(), next) << "the same registrations again";
	EXPECT_LT(next, VTLB::HANDLER_COUNT);
}
