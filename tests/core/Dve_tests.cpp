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
} // namespace

TEST(Dve, ResetState)
{
	Dve::Reset();
	EXPECT_EQ(Dve::GetRegister(10), 1) << "powered";
	EXPECT_EQ(Dve::GetTableEntry(126), 28);
	EXPECT_EQ(Dve::GetTableIndex(), 0);
	EXPECT_FALSE(Dve::GetCommandDone());
	EXPECT_FALSE(Dve::GetFault());
}

TEST(Dve, TableCommandsMoveParametersAndStatusCountsUp)
{
	Dve::Reset();
	// Write entry 40 from parameter register 16 + 2 = 18 (index in register 16).
	DveWrite(16, 40);
	DveWrite(18, 0xBEEF);
	DveCommand(0x43, 2);
	EXPECT_EQ(Dve::GetTableEntry(40), 0xBEEF);
	EXPECT_EQ(Dve::GetTableIndex(), 40);
	EXPECT_TRUE(Dve::GetCommandDone());

	// Read it back into registers 16..19.
	DveCommand(0x42, 4);
	for (uint32_t r = 16; r < 20; r++)
		EXPECT_EQ(Dve::GetRegister(r), 0xBEEF) << r;
	EXPECT_EQ(Dve::Read16(DVE_BASE + 0x12), 0xBEEF) << "register 18 at offset 0x12";

	// Writing status clears its low bits; after a command, reads give 0, 0, 2 while it counts to 3,
	// and the read that finds it above 2 ends the command.
	DveWrite(6, 0xFFFF);
	DveCommand(0x42, 1);
	EXPECT_EQ(DveStatus(), 0);
	EXPECT_EQ(DveStatus(), 0);
	EXPECT_EQ(DveStatus(), 2);
	EXPECT_EQ(Dve::GetRegister(6), 3);
	EXPECT_TRUE(Dve::GetCommandDone());
	EXPECT_EQ(DveStatus(), 2);
	EXPECT_FALSE(Dve::GetCommandDone());
	EXPECT_EQ(Dve::GetRegister(6), 3);

	// Without bit 7, or with another command code, nothing runs.
	Dve::Reset();
	DveWrite(2, 0x42);
	DveWrite(0, 0x04);
	DveWrite(2, 0x50);
	DveWrite(0, 0x84);
	EXPECT_FALSE(Dve::GetCommandDone());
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
		EXPECT_TRUE(Dve::GetFault());
		DveCommand(0x42, 0);
		EXPECT_FALSE(Dve::GetFault());
	}
}

TEST(Dve, IndicesPastTheArraysStayInside)
{
	Dve::Reset();
	// The last 8-bit register index is kept.
	DveWrite(0xFF, 0x1234);
	EXPECT_EQ(Dve::GetRegister(0xFF), 0x1234);

	// A table index past the table: the write is ignored, and a read leaves the registers alone.
	DveWrite(16, 255);
	DveWrite(18, 0x7777);
	DveCommand(0x43, 2);
	EXPECT_EQ(Dve::GetTableIndex(), 255);
	for (uint32_t i = 0; i < Dve::TABLE_ENTRIES; i++)
		ASSERT_EQ(Dve::GetTableEntry(i), i == 126 ? 28 : 0) << i;
	DveWrite(16, 0xFFFF);
	DveCommand(0x43, 2);
	DveWrite(17, 0x5555);
	DveCommand(0x42, 3);
	EXPECT_EQ(Dve::GetRegister(17), 0x5555);
	EXPECT_TRUE(Dve::GetCommandDone()) << "the command itself still completes";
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
	EXPECT_EQ(Dve::GetTableEntry(7), 0x4242);
	EXPECT_EQ(Dve::GetTableIndex(), 7);
	EXPECT_TRUE(Dve::GetFault());
	EXPECT_TRUE(Dve::GetCommandDone());
	EXPECT_EQ(Dve::GetRegister(10), 0);
}
