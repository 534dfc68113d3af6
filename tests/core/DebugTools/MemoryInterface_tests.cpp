/*
 * Checks typed and block memory access at three levels: the base class's idempotent writes over a
 * small counting fake, the EE interface over real emulator RAM, and the IOP interface over its
 * page tables. The fake shows whether a write was issued, while the VM tests write through an
 * interface and look at the host memory behind it. Those VM tests share one allocation for the
 * whole suite, so bytes written by one remain for the next, and a map installed over EE memory has
 * to be cleared before its test ends.
 */
#include "core/DebugTools/EEMemoryInterface.h"
#include "core/DebugTools/IOPMemoryInterface.h"
#include "core/SysMemory.h"
#include "tests/core/SysMemoryTestScope.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

namespace
{
	// Memory of 256 bytes at address 0 that counts its writes; beyond it nothing reads.
	class CountingMemory final : public MemoryInterface
	{
	public:
		uint8_t bytes[256] = {};
		int writes = 0;

		template <typename T>
		T Read(uint32_t address, bool* valid)
		{
			// The end of the access is checked, not just its start: a 4-byte read at 254 would end
			// at 258 and is refused, while one at 252 ends at 256 and passes.
			const bool ok = address + sizeof(T) <= sizeof(bytes);
			if (valid)
				*valid = ok;
			T value{};
			if (ok)
				std::memcpy(&value, bytes + address, sizeof(T));
			return value;
		}

		template <typename T>
		bool Write(uint32_t address, T value)
		{
			// Counted before the range check, so a refused write shows up too. An unchanged count
			// therefore proves that no write was attempted.
			writes++;
			if (address + sizeof(T) > sizeof(bytes))
				return false;
			std::memcpy(bytes + address, &value, sizeof(T));
			return true;
		}

		uint8_t Read8(uint32_t a, bool* v = nullptr) override { return Read<uint8_t>(a, v); }
		uint16_t Read16(uint32_t a, bool* v = nullptr) override { return Read<uint16_t>(a, v); }
		uint32_t Read32(uint32_t a, bool* v = nullptr) override { return Read<uint32_t>(a, v); }
		uint64_t Read64(uint32_t a, bool* v = nullptr) override { return Read<uint64_t>(a, v); }
		MemoryInterface128 Read128(uint32_t a, bool* v = nullptr) override { return Read<MemoryInterface128>(a, v); }
		// The block methods do no range check and report success, so a caller has to keep address
		// plus size within the 256 bytes.
		bool ReadBytes(uint32_t a, void* d, uint32_t s) override
		{
			std::memcpy(d, bytes + a, s);
			return true;
		}
		bool Write8(uint32_t a, uint8_t x) override { return Write(a, x); }
		bool Write16(uint32_t a, uint16_t x) override { return Write(a, x); }
		bool Write32(uint32_t a, uint32_t x) override { return Write(a, x); }
		bool Write64(uint32_t a, uint64_t x) override { return Write(a, x); }
		bool Write128(uint32_t a, MemoryInterface128 x) override { return Write(a, x); }
		bool WriteBytes(uint32_t a, const void* s, uint32_t n) override
		{
			writes++;
			std::memcpy(bytes + a, s, n);
			return true;
		}
		bool CompareBytes(uint32_t a, const void* d, uint32_t n) override { return std::memcmp(bytes + a, d, n) == 0; }
	};
} // namespace

TEST(MemoryInterfaceIdempotent, WritesOnlyWhatDiffersAndNothingUnreadable)
{
	CountingMemory memory;
	// The memory starts zeroed, so writing zeros succeeds without a single write being issued.
	EXPECT_TRUE(memory.IdempotentWrite8(0, 0));
	EXPECT_TRUE(memory.IdempotentWrite16(2, 0));
	EXPECT_TRUE(memory.IdempotentWrite32(4, 0));
	EXPECT_TRUE(memory.IdempotentWrite64(8, 0));
	EXPECT_EQ(memory.writes, 0);

	// The first call finds 0 and writes, the second finds its own value and does not, and the
	// 64-bit one writes again: two writes in all.
	EXPECT_TRUE(memory.IdempotentWrite32(4, 0xDEADBEEF));
	EXPECT_TRUE(memory.IdempotentWrite32(4, 0xDEADBEEF));
	EXPECT_TRUE(memory.IdempotentWrite64(8, 0x1122334455667788ull));
	EXPECT_EQ(memory.writes, 2);

	// An unreadable address is not written.
	EXPECT_FALSE(memory.IdempotentWrite32(254, 1));
	EXPECT_FALSE(memory.IdempotentWrite8(300, 1));
	EXPECT_EQ(memory.writes, 2);

	const uint8_t block[] = {1, 2, 3};
	EXPECT_TRUE(memory.IdempotentWriteBytes(32, block, 3));
	EXPECT_TRUE(memory.IdempotentWriteBytes(32, block, 3));
	EXPECT_EQ(memory.writes, 3);
}

class VMMemoryInterfaceTest : public ::testing::Test
{
protected:
	// Runs once for the suite, not once per test.
	static void SetUpTestSuite() { ASSERT_TRUE(SysMemoryTest::AllocateWithIopTables()); }
	static void TearDownTestSuite() { SysMemoryTest::Release(); }
};

TEST_F(VMMemoryInterfaceTest, EEInterfaceOverPlainRAMAndAnInstalledMap)
{
	EEMemoryInterface ee;
	const uint32_t ram_end = SysMemory::GetEERAMSize();

	bool valid = false;
	// 0x80001000, 0x00001000 and 0xA0001000 all reach the same RAM byte. Little-endian order puts
	// 0xCAFE, the upper half of the word, at offset 2.
	EXPECT_TRUE(ee.Write32(0x80001000, 0xCAFEBABE));
	uint32_t word;
	std::memcpy(&word, EEmem + 0x1000, 4);
	EXPECT_EQ(word, 0xCAFEBABEu);
	EXPECT_EQ(ee.Read32(0x00001000, &valid), 0xCAFEBABEu);
	EXPECT_TRUE(valid);
	EXPECT_EQ(ee.Read16(0xA0001002), 0xCAFEu);

	// Outside the RAM: reads give 0 (and still count as valid), writes go nowhere.
	valid = false;
	// The flag is set to false beforehand, so finding it true shows that the read itself set it.
	EXPECT_EQ(ee.Read32(ram_end, &valid), 0u);
	EXPECT_TRUE(valid);
	// This word starts inside RAM and ends 2 bytes past it; the write still reports success.
	EXPECT_TRUE(ee.Write32(ram_end - 2, 0xFFFFFFFF));
	EXPECT_EQ(EEMemoryAccess::GetPhysPtr(0x1000), EEmem + 0x1000);
	EXPECT_EQ(EEMemoryAccess::GetPhysPtr(ram_end), nullptr);
	EXPECT_EQ(EEMemoryAccess::GetPhysPtr(0x20001000), nullptr);

	// An installed memory map takes every access.
	static std::map<uint32_t, uint32_t> s_words;
	// The lambdas below capture nothing, so the map they share is static and has to be emptied in
	// case the test is repeated in one process.
	s_words.clear();
	EEMemoryAccess::Table table;
	table.read8 = [](uint32_t) -> uint8_t { return 8; };
	table.read16 = [](uint32_t) -> uint16_t { return 16; };
	table.read32 = [](uint32_t a) -> uint32_t { return s_words[a]; };
	table.read64 = [](uint32_t) -> uint64_t { return 64; };
	table.write8 = [](uint32_t, uint8_t) {};
	table.write16 = [](uint32_t, uint16_t) {};
	table.write32 = [](uint32_t a, uint32_t v) { s_words[a] = v; };
	table.write64 = [](uint32_t, uint64_t) {};
	table.get_phys_ptr = [](uint32_t) -> uint8_t* { return nullptr; };
	EEMemoryAccess::Install(table);
	// Looking up a missing word yields 0, which differs from 7, so the idempotent write goes on to
	// call write32.
	EXPECT_TRUE(ee.IdempotentWrite32(0x12000000, 7));
	EXPECT_EQ(s_words[0x12000000], 7u);
	EXPECT_EQ(ee.Read8(0), 8);
	EXPECT_EQ(EEMemoryAccess::GetPhysPtr(0x1000), nullptr);
	// Brings back plain RAM access. The word stored at 0x1000 earlier is still there, because the
	// installed map never touched it.
	EEMemoryAccess::Clear();
	EXPECT_EQ(ee.Read32(0x1000), 0xCAFEBABEu);
}

TEST_F(VMMemoryInterfaceTest, IOPInterfaceGoesThroughTheMemoryMap)
{
	IOPMemoryInterface iop;
	const uint32_t ram_end = SysMemory::GetIOPRAMSize();

	EXPECT_TRUE(iop.IdempotentWrite16(0x80002000, 0xBEEF));
	uint16_t half;
	std::memcpy(&half, IOPmem + 0x2000, 2);
	EXPECT_EQ(half, 0xBEEF);

	// RAM repeats through the first 8 MB: words past its end read the start, and are valid.
	bool valid = false;
	EXPECT_EQ(iop.Read16(ram_end + 0x2000, &valid), 0xBEEF);
	EXPECT_TRUE(valid);

	// No 64- or 128-bit access on this processor.
	valid = true;
	EXPECT_EQ(iop.Read64(0x2000, &valid), 0u);
	EXPECT_FALSE(valid);
	valid = true;
	EXPECT_EQ(iop.Read128(0x2000, &valid), MemoryInterface128{});
	EXPECT_FALSE(valid);
	EXPECT_FALSE(iop.Write64(0x2000, 1));
	EXPECT_FALSE(iop.Write128(0x2000, {1, 2}));
	EXPECT_FALSE(iop.IdempotentWrite64(0x2000, 1));
	// Had a refused 64- or 128-bit write gone through, this halfword would now be 1.
	EXPECT_EQ(iop.Read16(0x2000), 0xBEEF);
}

TEST_F(VMMemoryInterfaceTest, IOPBlocksWalkThePageTables)
{
	IOPMemoryInterface iop;
	const uint8_t block[] = {9, 8, 7, 6};
	EXPECT_TRUE(iop.IdempotentWriteBytes(0x3000, block, 4));
	EXPECT_TRUE(iop.CompareBytes(0x3000, block, 4));
	EXPECT_EQ(std::memcmp(IOPmem + 0x3000, block, 4), 0);
	// An empty range succeeds without a destination buffer.
	EXPECT_TRUE(iop.ReadBytes(0x3000, nullptr, 0));

	// The last RAM mirror ends at 8 MB; the page after it is not memory. A range across the end
	// copies what lies before it and fails.
	const uint32_t last = 0x00800000 - 2;
	EXPECT_TRUE(iop.WriteBytes(last, block, 2));
	uint8_t out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
	// The range covers 0x7FFFFE to 0x800001. Bytes 9 and 8 arrive from the mirror, then the walk
	// fails and out[2] keeps its filler.
	EXPECT_FALSE(iop.ReadBytes(last, out, 4));
	EXPECT_EQ(out[0], 9);
	EXPECT_EQ(out[1], 8);
	EXPECT_EQ(out[2], 0xAA);
	EXPECT_FALSE(iop.WriteBytes(last, block, 4));
	EXPECT_FALSE(iop.CompareBytes(last, block, 4));
	// Here the memory is readable and the contents differ: 9, 8, 7 against 8, 7, 6.
	EXPECT_FALSE(iop.CompareBytes(0x3000, block + 1, 3));

	// The boot ROM is read through the read table but is not in the write table.
	uint8_t rom[4];
	EXPECT_TRUE(iop.ReadBytes(0x1FC00000, rom, 4));
	EXPECT_FALSE(iop.WriteBytes(0x1FC00000, block, 4));
	// The bytes were just read from this address, yet the comparison fails, so false does not
	// necessarily mean that the contents differ.
	EXPECT_FALSE(iop.CompareBytes(0x1FC00000, rom, 4));
}
