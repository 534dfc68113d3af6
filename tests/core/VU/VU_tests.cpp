/*
 * Checks where the vector units' memories sit, what a reset clears, and how the save-state section
 * of both units is laid out, written and loaded. The reset and section tests fill the global VU0
 * and VU1 records with seed-dependent bytes, run one operation, then compare the records or the
 * saved buffer with copies taken earlier. The layout test fixes the byte offsets, and the
 * failed-load test patches single bytes at offsets that follow from them, so a layout change must
 * be carried through both.
 */
#include "tests/core/VU/VUTestSupport.h"

#include "core/SaveStateBase.h"

#include <cstring>
#include <vector>

using namespace VUTest;

namespace
{
	class VURegistersTest : public VUFixture
	{
	};

	// Fills every byte of a unit's saved fields with a pattern derived from `seed`, keeping the
	// memory pointers and the ring positions usable.
	void Scribble(VURegisters& vu, uint8_t seed)
	{
		// The fill below also overwrites the two memory pointers, so they are kept here and put
		// back; the tests and the fixture's next SetUp write through them.
		uint8_t* data = vu.dataMem;
		uint8_t* micro = vu.microMem;
		uint8_t* bytes = reinterpret_cast<uint8_t*>(&vu);
		// The cast keeps the low 8 bits, so seed 3 gives 3, 10, 17 and so on. Two different seeds
		// differ at each filled byte, which lets a comparison tell old contents from new.
		for (size_t i = 0; i < sizeof(vu); i++)
			bytes[i] = static_cast<uint8_t>(seed + i * 7);
		vu.dataMem = data;
		vu.microMem = micro;
		// A bool must hold 0 or 1, so the pattern byte is replaced; the layout test then expects
		// exactly 1 in the section.
		vu.takeDelayBranch = true;
		// The loader refuses FMAC positions of 4 and a count of 5, so pattern values here would
		// make a good section fail to load.
		vu.fmacReadPos = 1;
		vu.fmacWritePos = 3;
		vu.fmacCount = 4;
		vu.ialuReadPos = 2;
		vu.ialuWritePos = 0;
		vu.ialuCount = 2;
		// This is the last quadword of VU1's 16 KB data memory: aligned to 16 and just below
		// 0x4000, which the loader refuses.
		vu.xgkickAddr = 0x3FF0;
		vu.xgkickSizeRemaining = 0x40;
	}

	template <typename T>
	T ReadAt(const std::vector<uint8_t>& buffer, size_t offset)
	{
		// Copied rather than read through a cast pointer, because the section is packed and its
		// fields fall on odd offsets such as 2787.
		T value;
		std::memcpy(&value, buffer.data() + offset, sizeof(T));
		return value;
	}

	std::vector<uint8_t> Save()
	{
		std::vector<uint8_t> buffer;
		SaveStateBase state = SaveStateBase::ForSaving(buffer);
		// EXPECT rather than ASSERT, since a fatal assertion returns without a value and this
		// function returns the buffer.
		EXPECT_TRUE(vuMicroFreeze(state));
		return buffer;
	}
} // namespace

TEST_F(VURegistersTest, MemoriesSitInTheVUBlockOfTheDataArea)
{
	uint8_t* block = SysMemory::GetDataPtr(HostMemoryMap::VUmemOffset);
	EXPECT_EQ(block, VUmem);
	EXPECT_EQ(VU0.microMem, block);
	EXPECT_EQ(VU0.dataMem, block + 0x1000);
	EXPECT_EQ(VU1.microMem, block + 0x2000);
	EXPECT_EQ(VU1.dataMem, block + 0x6000);

	vuMemoryRelease();
	EXPECT_EQ(VU0.microMem, nullptr);
	EXPECT_EQ(VU0.dataMem, nullptr);
	EXPECT_EQ(VU1.microMem, nullptr);
	EXPECT_EQ(VU1.dataMem, nullptr);
	// The pointers must be set again before the test ends, because the fixture's next SetUp clears
	// micro memory through them. The block itself stays allocated, so the same addresses come
	// back.
	vuMemoryReserve();
	EXPECT_EQ(VU1.dataMem, block + 0x6000);
}

TEST_F(VURegistersTest, ResetClearsTheRegisterFilesOnly)
{
	for (int n = 0; n < 2; n++)
	{
		Scribble(Unit(n), static_cast<uint8_t>(n * 40 + 1));
		Unit(n).dataMem[5] = 0xAB;
	}
	// Taken after the fill and before the reset, so the final comparison sees the pattern and not
	// zeros.
	const VURegisters before1 = VU1;

	vuMemoryReset();

	for (int n = 0; n < 2; n++)
	{
		const VURegisters& vu = Unit(n);
		EXPECT_EQ(vu.VF[0].UL[0], 0u);
		EXPECT_EQ(vu.VF[0].UL[1], 0u);
		EXPECT_EQ(vu.VF[0].UL[2], 0u);
		// The w lane of VF0 is 1.0f, the one register lane that is not zero after a reset.
		EXPECT_EQ(vu.VF[0].UL[3], 0x3F800000u);
		for (int r = 1; r < 32; r++)
			for (int c = 0; c < 4; c++)
				ASSERT_EQ(vu.VF[r].UL[c], 0u) << "unit " << n << " VF" << r;
		for (int r = 0; r < 32; r++)
			for (int c = 0; c < 4; c++)
				ASSERT_EQ(vu.VI[r].UC[c * 4], 0u) << "unit " << n << " VI" << r;
		EXPECT_EQ(vu.ACC.UD[0] | vu.ACC.UD[1], 0u);
		EXPECT_EQ(vu.dataMem[5], 0xAB);
	}
	// Everything after ACC keeps its contents.
	EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(&VU1) + offsetof(VURegisters, qResult),
				  reinterpret_cast<const uint8_t*>(&before1) + offsetof(VURegisters, qResult),
				  sizeof(VURegisters) - offsetof(VURegisters, qResult)),
		0);
}

TEST_F(VURegistersTest, SectionHasTheFixedLayout)
{
	Scribble(VU0, 3);
	Scribble(VU1, 91);
	const std::vector<uint8_t> buffer = Save();
	// The tag takes 32 bytes, VU0 1570 and VU1 1618, which makes 3220. VU1's part is 48 bytes
	// longer: 16 for pResult at 2658 and 32 for the transfer fields from 2787 to 2818.
	ASSERT_EQ(buffer.size(), 3220u);

	char tag[32] = "vuMicroRegs";
	EXPECT_EQ(std::memcmp(buffer.data(), tag, 32), 0);

	// Offsets of a few fields of each unit, from the first byte of the tag.
	struct Field
	{
		size_t vu0, vu1;
		// Picks the field out of whichever unit it is given, so one row checks both units.
		const void* (*where)(const VURegisters&);
		size_t size;
	};
	// The distance between the two columns grows from 1570 to 1586 after pResult and to 1618 after
	// the transfer fields, as only VU1 saves those.
	const Field fields[] = {
		{32, 1602, [](const VURegisters& v) -> const void* { return &v.ACC; }, 16},
		{48, 1618, [](const VURegisters& v) -> const void* { return &v.VF; }, 512},
		{560, 2130, [](const VURegisters& v) -> const void* { return &v.VI; }, 512},
		{1072, 2642, [](const VURegisters& v) -> const void* { return &v.qResult; }, 16},
		{1088, 2674, [](const VURegisters& v) -> const void* { return &v.cycle; }, 8},
		{1121, 2707, [](const VURegisters& v) -> const void* { return &v.ebit; }, 4},
		{1193, 2779, [](const VURegisters& v) -> const void* { return &v.nextBlockCycles; }, 8},
		{1201, 2819, [](const VURegisters& v) -> const void* { return &v.viBackupCycles; }, 1},
		{1210, 2828, [](const VURegisters& v) -> const void* { return &v.fmac; }, 192},
		{1402, 3020, [](const VURegisters& v) -> const void* { return &v.fmacReadPos; }, 4},
		{1414, 3032, [](const VURegisters& v) -> const void* { return &v.fdiv; }, 40},
		{1454, 3072, [](const VURegisters& v) -> const void* { return &v.efu; }, 40},
		{1494, 3112, [](const VURegisters& v) -> const void* { return &v.ialu; }, 96},
		{1598, 3216, [](const VURegisters& v) -> const void* { return &v.ialuCount; }, 4},
	};
	for (const Field& f : fields)
	{
		EXPECT_EQ(std::memcmp(buffer.data() + f.vu0, f.where(VU0), f.size), 0) << "VU0 offset " << f.vu0;
		EXPECT_EQ(std::memcmp(buffer.data() + f.vu1, f.where(VU1), f.size), 0) << "VU1 offset " << f.vu1;
	}
	EXPECT_EQ(buffer[1120], 1u); // takeDelayBranch as one byte
	EXPECT_EQ(std::memcmp(buffer.data() + 2658, &VU1.pResult, 16), 0);
	EXPECT_EQ(ReadAt<uint32_t>(buffer, 2787), VU1.xgkickAddr);
	EXPECT_EQ(ReadAt<uint64_t>(buffer, 2799), VU1.xgkickLastCycle);
	EXPECT_EQ(ReadAt<uint32_t>(buffer, 2815), VU1.xgkickEndPacket);
}

TEST_F(VURegistersTest, SectionRoundTripsAndLeavesVU0sUnsavedFields)
{
	Scribble(VU0, 5);
	Scribble(VU1, 77);
	const VURegisters saved0 = VU0, saved1 = VU1;
	std::vector<uint8_t> buffer = Save();

	Scribble(VU0, 200);
	Scribble(VU1, 150);
	// Holds VU0 as it is just before the load. Fields that the section carries must match saved0
	// afterwards, and those it leaves out must match this copy.
	const VURegisters later0 = VU0;

	SaveStateBase state = SaveStateBase::ForLoading(buffer);
	ASSERT_TRUE(vuMicroFreeze(state));
	// The load must consume the section exactly, or whatever follows it in a state would be read
	// from the wrong place.
	EXPECT_EQ(state.GetPosition(), buffer.size());

	// Saved again, the units give the same bytes; VU0's pResult and transfer fields, which the
	// section does not carry, stay as they were.
	EXPECT_EQ(Save(), buffer);
	EXPECT_EQ(VU1.cycle, saved1.cycle);
	EXPECT_EQ(std::memcmp(VU1.fmac, saved1.fmac, sizeof(VU1.fmac)), 0);
	EXPECT_EQ(VU1.xgkickLastCycle, saved1.xgkickLastCycle);
	EXPECT_EQ(std::memcmp(&VU0.pResult, &later0.pResult, 16), 0);
	EXPECT_EQ(VU0.cycle, saved0.cycle);
	EXPECT_EQ(VU0.xgkickAddr, later0.xgkickAddr);
	EXPECT_EQ(VU0.xgkickLastCycle, later0.xgkickLastCycle);
	EXPECT_EQ(VU0.dataMem, later0.dataMem);
}

TEST_F(VURegistersTest, FailedLoadsChangeNothing)
{
	Scribble(VU0, 9);
	Scribble(VU1, 19);
	const std::vector<uint8_t> good = Save();
	// New seeds make the live units differ from the good section, so even a partly applied load
	// shows up in the comparisons.
	Scribble(VU0, 33);
	Scribble(VU1, 44);
	const VURegisters before0 = VU0, before1 = VU1;

	struct Case
	{
		const char* name;
		void (*damage)(std::vector<uint8_t>&);
	};
	// Each case damages a fresh copy of the good section. Values are little-endian: setting byte
	// 1593, the top byte of the read position at 1590, turns 2 into 0x80000002, and bytes 2787 and
	// 2788 turn the address 0x3FF0 into 0x4000. Cutting at 2000 bytes leaves VU0's part whole and
	// VU1's incomplete, so VU0 must not be written before VU1's part has been read and checked.
	const Case cases[] = {
		{"wrong tag", [](std::vector<uint8_t>& b) { b[0] = 'X'; }},
		{"short state", [](std::vector<uint8_t>& b) { b.resize(2000); }},
		{"short by one byte", [](std::vector<uint8_t>& b) { b.pop_back(); }},
		{"VU0 FMAC read position 4", [](std::vector<uint8_t>& b) { b[1402] = 4; }},
		{"VU0 FMAC write position 7", [](std::vector<uint8_t>& b) { b[1406] = 7; }},
		{"VU0 FMAC count 5", [](std::vector<uint8_t>& b) { b[1410] = 5; }},
		{"VU0 IALU read position above 3", [](std::vector<uint8_t>& b) { b[1593] = 0x80; }},
		{"VU1 IALU write position 4", [](std::vector<uint8_t>& b) { b[3212] = 4; }},
		{"VU1 IALU count 9", [](std::vector<uint8_t>& b) { b[3216] = 9; }},
		{"VU1 transfer address past data memory", [](std::vector<uint8_t>& b) { b[2787] = 0x00; b[2788] = 0x40; }},
		{"VU1 transfer address inside a quadword", [](std::vector<uint8_t>& b) { b[2787] = 0xF8; }},
		{"VU1 transfer size not whole quadwords", [](std::vector<uint8_t>& b) { b[2795] = 0x48; }},
		{"VU1 transfer size past data memory", [](std::vector<uint8_t>& b) { b[2795] = 0x00; b[2796] = 0x40; }},
	};
	for (const Case& c : cases)
	{
		std::vector<uint8_t> buffer = good;
		c.damage(buffer);
		SaveStateBase state = SaveStateBase::ForLoading(buffer);
		EXPECT_FALSE(vuMicroFreeze(state)) << c.name;
		EXPECT_TRUE(state.HasError()) << c.name;
		EXPECT_EQ(std::memcmp(&VU0, &before0, sizeof(VURegisters)), 0) << c.name;
		EXPECT_EQ(std::memcmp(&VU1, &before1, sizeof(VURegisters)), 0) << c.name;
	}

	// A state that already failed is left alone: nothing read, false.
	std::vector<uint8_t> buffer = good;
	SaveStateBase state = SaveStateBase::ForLoading(buffer);
	// The buffer is undamaged here, so the error flag alone must cause the refusal.
	state.SetError();
	EXPECT_FALSE(vuMicroFreeze(state));
	EXPECT_EQ(state.GetPosition(), 0u);
	EXPECT_EQ(std::memcmp(&VU0, &before0, sizeof(VURegisters)), 0);
}
