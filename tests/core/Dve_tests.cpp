// The DVE register block: commands, power, the counting status register, indices that reach past
// the register file or the table, and its place in the memory-configuration save-state entry.

#include "core/Dve.h"
#include "core/SaveStateBase.h"
#include "core/SysMemory.h"
#include "tests/TestLogCapture.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
	constexpr uint32_t DVE_BASE = 0x1A000000;

	void DveWrite(uint32_t reg, uint16_t value)
	{
		Dve::Write16(DVE_BASE + reg, value);
	}

	// Runs command `code` with count n (control bit 7 set).
	void DveCommand(uint16_t code, uint16_t n)
	{
		DveWrite(2, code);
		DveWrite(0, static_cast<uint16_t>(0x80 | n));
	}

	uint16_t DveStatus()
	{
		return Dve::Read16(DVE_BASE + 6);
	}

	// The block's state as its save-state section holds it: the registers, the table, the two
	// flags and the table index.
	struct DveSaved
	{
		std::vector<uint8_t> bytes;

		uint16_t Word(size_t offset) const
		{
			return static_cast<uint16_t>(bytes.at(offset) | (bytes.at(offset + 1) << 8));
		}
		uint16_t Register(uint32_t r) const { return Word(2 * r); }
		uint16_t TableEntry(uint32_t i) const { return Word(2 * (Dve::SAVED_REGISTERS + i)); }
		bool CommandDone() const { return bytes.at(2 * (Dve::SAVED_REGISTERS + Dve::TABLE_ENTRIES)) != 0; }
		bool Fault() const { return bytes.at(2 * (Dve::SAVED_REGISTERS + Dve::TABLE_ENTRIES) + 1) != 0; }
		uint16_t TableIndex() const { return Word(2 * (Dve::SAVED_REGISTERS + Dve::TABLE_ENTRIES) + 2); }
	};

	DveSaved SaveDve()
	{
		DveSaved saved;
		SaveStateBase state = SaveStateBase::ForSaving(saved.bytes);
		Dve::Freeze(state);
		EXPECT_EQ(saved.bytes.size(), 2u * (Dve::SAVED_REGISTERS + Dve::TABLE_ENTRIES) + 4u);
		return saved;
	}
} // namespace

TEST(Dve, ResetState)
{
	Dve::Reset();
	EXPECT_EQ(Dve::Read16(DVE_BASE + 10), 1) << "powered";
	const DveSaved saved = SaveDve();
	EXPECT_EQ(saved.Register(10), 1);
	EXPECT_EQ(saved.TableEntry(126), 28);
	EXPECT_EQ(saved.TableIndex(), 0);
	EXPECT_FALSE(saved.CommandDone());
	EXPECT_FALSE(saved.Fault());
}

TEST(Dve, TableCommandsMoveParametersAndStatusCountsUp)
{
	Dve::Reset();
	// Write entry 40 from parameter register 16 + 2 = 18 (index in register 16).
	DveWrite(16, 40);
	DveWrite(18, 0xBEEF);
	DveCommand(0x43, 2);
	{
		const DveSaved saved = SaveDve();
		EXPECT_EQ(saved.TableEntry(40), 0xBEEF);
		EXPECT_EQ(saved.TableIndex(), 40);
		EXPECT_TRUE(saved.CommandDone());
	}

	// Read it back into registers 16..19.
	DveCommand(0x42, 4);
	for (uint32_t r = 16; r < 20; r++)
		EXPECT_EQ(Dve::Read16(DVE_BASE + r), 0xBEEF) << r;
	EXPECT_EQ(Dve::Read16(DVE_BASE + 0x12), 0xBEEF) << "register 18 at offset 0x12";

	// Writing status clears its low bits; after a command, reads give 0, 0, 2 while it counts to 3,
	// and the read that finds it above 2 ends the command.
	DveWrite(6, 0xFFFF);
	DveCommand(0x42, 1);
	EXPECT_EQ(DveStatus(), 0);
	EXPECT_EQ(DveStatus(), 0);
	EXPECT_EQ(DveStatus(), 2);
	EXPECT_EQ(SaveDve().Register(6), 3);
	EXPECT_TRUE(SaveDve().CommandDone());
	EXPECT_EQ(DveStatus(), 2);
	EXPECT_FALSE(SaveDve().CommandDone());
	EXPECT_EQ(SaveDve().Register(6), 3);

	// Without bit 7, or with another command code, nothing runs.
	Dve::Reset();
	DveWrite(2, 0x42);
	DveWrite(0, 0x04);
	DveWrite(2, 0x50);
	DveWrite(0, 0x84);
	EXPECT_FALSE(SaveDve().CommandDone());
}

TEST(Dve, PowerAndFailingCommandsSetTheFaultBit)
{
	Dve::Reset();
	{
		TestLogCapture log(Console::LogLevel::Verbose);
		DveWrite(10, 0);
		EXPECT_TRUE(log.Contains("DVE powered off")) << log.Text();
	}
	EXPECT_EQ(DveStatus() & 1, 1);
	EXPECT_EQ(DveStatus() & 1, 1) << "until the next successful command";
	DveCommand(0x42, 0);
	EXPECT_EQ(DveStatus() & 1, 0);

	for (uint16_t code : {uint16_t{0x4F}, uint16_t{0x41}})
	{
		TestLogCapture log(Console::LogLevel::Verbose);
		DveCommand(code, 1);
		EXPECT_TRUE(log.Contains("Error running DVE command, Control Reg value set to 81")) << log.Text();
		EXPECT_TRUE(SaveDve().Fault());
		DveCommand(0x42, 0);
		EXPECT_FALSE(SaveDve().Fault());
	}
}

TEST(Dve, IndicesPastTheArraysStayInside)
{
	Dve::Reset();
	// The last 8-bit register index has a slot of its own: writing it changes nothing that is kept.
	const DveSaved before = SaveDve();
	DveWrite(0xFF, 0x1234);
	EXPECT_EQ(SaveDve().bytes, before.bytes);

	// A table index past the table: the write is ignored, and a read leaves the registers alone.
	DveWrite(16, 255);
	DveWrite(18, 0x7777);
	DveCommand(0x43, 2);
	{
		const DveSaved saved = SaveDve();
		EXPECT_EQ(saved.TableIndex(), 255);
		for (uint32_t i = 0; i < Dve::TABLE_ENTRIES; i++)
			ASSERT_EQ(saved.TableEntry(i), i == 126 ? 28 : 0) << i;
	}
	DveWrite(16, 0xFFFF);
	DveCommand(0x43, 2);
	DveWrite(17, 0x5555);
	DveCommand(0x42, 3);
	EXPECT_EQ(Dve::Read16(DVE_BASE + 17), 0x5555);
	EXPECT_TRUE(SaveDve().CommandDone()) << "the command itself still completes";
}

TEST(Dve, TravelsInTheMemoryEntryAheadOfTheRamFlag)
{
	Dve::Reset();
	DveWrite(16, 7);
	DveWrite(19, 0x4242);
	DveCommand(0x43, 3);
	DveWrite(10, 0);
	DveWrite(0xFF, 0x9999); // not saved: the entry keeps 255 registers

	std::vector<uint8_t> buffer;
	SysMemory::SetRAMExtended(false);
	{
		SaveStateBase save = SaveStateBase::ForSaving(buffer);
		ASSERT_TRUE(SysMemory::Freeze(save));
	}
	// 255 registers, 255 table entries, two flags, the table index, then the RAM flag.
	ASSERT_EQ(buffer.size(), 510u + 510u + 1u + 1u + 2u + 1u);
	EXPECT_EQ(buffer[2 * 19], 0x42);
	EXPECT_EQ(buffer[510 + 2 * 7 + 1], 0x42);
	EXPECT_EQ(buffer[1020], 1) << "command done";
	EXPECT_EQ(buffer[1021], 1) << "fault";
	EXPECT_EQ(buffer[1022], 7) << "table index";
	EXPECT_EQ(buffer[1024], 0) << "32 MB";

	Dve::Reset();
	{
		SaveStateBase load = SaveStateBase::ForLoading(buffer);
		ASSERT_TRUE(SysMemory::Freeze(load));
	}
	const DveSaved loaded = SaveDve();
	EXPECT_EQ(loaded.TableEntry(7), 0x4242);
	EXPECT_EQ(loaded.TableIndex(), 7);
	EXPECT_TRUE(loaded.Fault());
	EXPECT_TRUE(loaded.CommandDone());
	EXPECT_EQ(Dve::Read16(DVE_BASE + 10), 0);
	// The table travelled: a read command brings entry 7 into register 16.
	DveCommand(0x42, 1);
	EXPECT_EQ(Dve::Read16(DVE_BASE + 16), 0x4242);
	EXPECT_EQ(DveStatus() & 1, 0) << "the command cleared the fault";
}
