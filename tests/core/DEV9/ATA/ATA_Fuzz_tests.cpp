// The disk driven by fuzzed programs as a guest could write them: task-file and device-control
// writes, commands, register reads, the FIFO's control registers and IOP DMA in both directions.
// Nothing may read or write outside its buffers, and after each program the disk still answers an
// IDENTIFY DEVICE.

#include "tests/TestFuzz.h"
#include "tests/core/DEV9/DEV9TestSupport.h"

#include <span>

namespace
{
	constexpr uint32_t kFuzzAtaRegs[] = {ATA_R_DATA, ATA_R_FEATURE, ATA_R_NSECTOR, ATA_R_SECTOR, ATA_R_LCYL, ATA_R_HCYL,
		ATA_R_SELECT, ATA_R_CMD, ATA_R_CONTROL};
	constexpr uint32_t kFuzzSpeedRegs[] = {SPD_R_XFR_CTRL, SPD_R_IF_CTRL, SPD_R_DBUF_STAT, SPD_R_DMA_CTRL,
		SPD_R_INTR_MASK, SPD_R_INTR_STAT};

	// One step of a program: an operation byte and its operands.
	enum HddFuzzOp : uint8_t
	{
		OpAtaWrite, // register index, value
		OpAtaRead, // register index
		OpCommand, // command byte
		OpSpeedWrite, // register index, value (2 bytes)
		OpDmaRead, // byte count (2 bytes)
		OpDmaWrite, // byte count (2 bytes)
		OpAsync,
		OpCount,
	};

	constexpr int kFuzzImageSectors = 64;
	// Just past what 28-bit addressing reaches: the 48-bit commands are taken.
	constexpr uint64_t kFuzzImageSectors48 = 0x10000000 + 64;
	constexpr size_t kFuzzMaxSteps = 512;

	// Builds the programs the seeds are made of.
	class HddProgram
	{
	public:
		HddProgram& Ata(uint32_t reg, uint8_t value) { return Put({OpAtaWrite, RegIndex(reg), value}); }
		HddProgram& Read(uint32_t reg) { return Put({OpAtaRead, RegIndex(reg)}); }
		HddProgram& Cmd(uint8_t command) { return Put({OpCommand, command}); }
		HddProgram& Speed(uint32_t reg, uint16_t value)
		{
			uint8_t index = 0;
			while (kFuzzSpeedRegs[index] != reg)
				index++;
			return Put({OpSpeedWrite, index, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)});
		}
		HddProgram& DmaRead(uint16_t bytes) { return Put({OpDmaRead, static_cast<uint8_t>(bytes), static_cast<uint8_t>(bytes >> 8)}); }
		HddProgram& DmaWrite(uint16_t bytes) { return Put({OpDmaWrite, static_cast<uint8_t>(bytes), static_cast<uint8_t>(bytes >> 8)}); }
		HddProgram& Async() { return Put({OpAsync}); }
		HddProgram& Task(uint32_t lba, uint8_t count)
		{
			return Ata(ATA_R_NSECTOR, count).Ata(ATA_R_SECTOR, static_cast<uint8_t>(lba)).Ata(ATA_R_LCYL, static_cast<uint8_t>(lba >> 8))
				.Ata(ATA_R_HCYL, static_cast<uint8_t>(lba >> 16)).Ata(ATA_R_SELECT, static_cast<uint8_t>(0x40 | ((lba >> 24) & 0x0F)));
		}
		HddProgram& Task48(uint64_t lba, uint16_t count)
		{
			return Ata(ATA_R_NSECTOR, static_cast<uint8_t>(count >> 8)).Ata(ATA_R_SECTOR, static_cast<uint8_t>(lba >> 24))
				.Ata(ATA_R_LCYL, static_cast<uint8_t>(lba >> 32)).Ata(ATA_R_HCYL, static_cast<uint8_t>(lba >> 40))
				.Ata(ATA_R_NSECTOR, static_cast<uint8_t>(count)).Ata(ATA_R_SECTOR, static_cast<uint8_t>(lba))
				.Ata(ATA_R_LCYL, static_cast<uint8_t>(lba >> 8)).Ata(ATA_R_HCYL, static_cast<uint8_t>(lba >> 16)).Ata(ATA_R_SELECT, 0x40);
		}
		HddProgram& Direction(bool to_drive)
		{
			return Speed(SPD_R_XFR_CTRL, to_drive ? 0x81 : 0x80).Speed(SPD_R_IF_CTRL, to_drive ? 0x44 : 0x46);
		}

		TestFuzz::Bytes bytes;

	private:
		static uint8_t RegIndex(uint32_t reg)
		{
			uint8_t index = 0;
			while (kFuzzAtaRegs[index] != reg)
				index++;
			return index;
		}
		HddProgram& Put(std::initializer_list<uint8_t> step)
		{
			bytes.insert(bytes.end(), step);
			return *this;
		}
	};

	std::vector<TestFuzz::Bytes> HddSeeds()
	{
		std::vector<TestFuzz::Bytes> seeds;
		// DMA write and read back, PIO read.
		seeds.push_back(HddProgram().Direction(true).Task(3, 4).Cmd(0xCA).DmaWrite(2048).Async()
							.Speed(SPD_R_DBUF_STAT, 3).Direction(false).Task(3, 4).Cmd(0xC8).DmaRead(2048)
							.Task(0, 2).Cmd(0x20).Read(ATA_R_DATA).Read(ATA_R_DATA).Read(ATA_R_STATUS).bytes);
		// A command replacing a waiting DMA write, then a PIO read and the FIFO offering bytes.
		seeds.push_back(HddProgram().Task(kFuzzImageSectors - 1, 0).Cmd(0xCA).Cmd(0x25).Speed(SPD_R_IF_CTRL, 0x44)
							.DmaRead(0x800).Task(0, 0xFF).Cmd(0x20).Speed(SPD_R_XFR_CTRL, 0x81).bytes);
		// Transfers at and past the end of the disk, multiple mode, verify and seek.
		seeds.push_back(HddProgram().Ata(ATA_R_NSECTOR, 3).Cmd(0xC6).Task(kFuzzImageSectors - 2, 8).Cmd(0xC4).Read(ATA_R_DATA)
							.Task(kFuzzImageSectors + 5, 1).Cmd(0x40).Task(kFuzzImageSectors, 0).Cmd(0x70)
							.Direction(false).Task(kFuzzImageSectors - 1, 2).Cmd(0xC8).DmaRead(4096).bytes);
		// Write cache off, a write, a flush; transfer modes; identify; SMART; the vendor command.
		seeds.push_back(HddProgram().Ata(ATA_R_FEATURE, 0x82).Cmd(0xEF).Async().Direction(true).Task(10, 1).Cmd(0xCA)
							.DmaWrite(512).Async().Cmd(0xE7).Async().Ata(ATA_R_FEATURE, 0x03).Ata(ATA_R_NSECTOR, 0x42).Cmd(0xEF)
							.Cmd(0xEC).Read(ATA_R_DATA).Ata(ATA_R_FEATURE, 0xDA).Ata(ATA_R_LCYL, 0x4F).Ata(ATA_R_HCYL, 0xC2)
							.Cmd(0xB0).Ata(ATA_R_FEATURE, 0xEC).Cmd(0x8E).Read(ATA_R_DATA).bytes);
		// Resets in the middle of transfers; geometry of zero sectors per track.
		seeds.push_back(HddProgram().Direction(true).Task(0, 16).Cmd(0xCA).DmaWrite(1000).Ata(ATA_R_CONTROL, 0x04)
							.Ata(ATA_R_CONTROL, 0x00).Speed(SPD_R_IF_CTRL, 0x00).Speed(SPD_R_IF_CTRL, 0x80)
							.Ata(ATA_R_NSECTOR, 0).Cmd(0x91).Cmd(0xEC).Cmd(0x10).Cmd(0x90).Ata(ATA_R_SELECT, 0x50)
							.Read(ATA_R_STATUS).Cmd(0x00).bytes);
		return seeds;
	}

	// The same for a disk of 48-bit addresses, around its last sectors and across the 28-bit limit.
	std::vector<TestFuzz::Bytes> HddSeeds48()
	{
		const uint64_t last = kFuzzImageSectors48 - 1;
		std::vector<TestFuzz::Bytes> seeds;
		seeds.push_back(HddProgram().Direction(true).Task48(0x0FFFFFFE, 4).Cmd(0x35).DmaWrite(2048).Async()
							.Speed(SPD_R_DBUF_STAT, 3).Direction(false).Task48(0x0FFFFFFE, 4).Cmd(0x25).DmaRead(2048)
							.Task48(last - 1, 2).Cmd(0x24).Read(ATA_R_DATA).Ata(ATA_R_CONTROL, 0x80).Read(ATA_R_SECTOR).bytes);
		seeds.push_back(HddProgram().Ata(ATA_R_NSECTOR, 4).Cmd(0xC6).Task48(last - 8, 16).Cmd(0x29).Read(ATA_R_DATA)
							.Task48(last, 0).Cmd(0x42).Cmd(0xEA).Async().Task48(last + 1, 1).Cmd(0x25).bytes);
		seeds.push_back(HddProgram().Task48(last, 0).Cmd(0x35).Cmd(0x24).Speed(SPD_R_IF_CTRL, 0x44).DmaRead(0x800)
							.Task48(0, 0xFF).Cmd(0x25).Speed(SPD_R_XFR_CTRL, 0x81).bytes);
		return seeds;
	}

	class ATAFuzz : public DEV9Test::BayFixture
	{
	protected:
		// A new bay with a zero disk, as a VM starts.
		void Restart(uint64_t sectors)
		{
			DEV9close();
			DEV9shutdown();
			ASSERT_EQ(DEV9init(), 0);
			OpenImage(sectors);
		}

		static void Run(std::span<const uint8_t> program)
		{
			uint8_t* const memory = iopMem + 0x10000;
			size_t at = 0;
			const auto next = [&]() -> uint8_t { return at < program.size() ? program[at++] : 0; };
			for (size_t steps = 0; at < program.size() && steps < kFuzzMaxSteps; steps++)
			{
				switch (next() % OpCount)
				{
					case OpAtaWrite:
					{
						const uint32_t reg = kFuzzAtaRegs[next() % std::size(kFuzzAtaRegs)];
						Set(reg, next());
						break;
					}
					case OpAtaRead:
						Reg(kFuzzAtaRegs[next() % std::size(kFuzzAtaRegs)]);
						break;
					case OpCommand:
						Set(ATA_R_CMD, next());
						break;
					case OpSpeedWrite:
					{
						const uint32_t reg = kFuzzSpeedRegs[next() % std::size(kFuzzSpeedRegs)];
						const uint16_t value = static_cast<uint16_t>(next() | next() << 8);
						Set(reg, value);
						break;
					}
					case OpDmaRead:
					case OpDmaWrite:
					{
						const bool read = program[at - 1] % OpCount == OpDmaRead;
						// Up to two FIFOs' worth; the channel passes twice the byte count.
						const int32_t bytes = static_cast<int32_t>((next() | next() << 8) % (2 * DEV9_FIFO_SIZE + 1));
						std::memset(memory, 0xA5, static_cast<size_t>(bytes));
						if (read)
							DEV9readDMA8Mem(reinterpret_cast<uint32_t*>(memory), bytes * 2);
						else
							DEV9writeDMA8Mem(reinterpret_cast<uint32_t*>(memory), bytes * 2);
						break;
					}
					default:
						DEV9async(1);
						break;
				}
			}
		}

		// After a hard reset the disk identifies itself.
		static void ExpectIdentify()
		{
			Set(SPD_R_IF_CTRL, 0x00);
			Set(SPD_R_IF_CTRL, 0x40);
			Set(ATA_R_CONTROL, 0);
			Set(ATA_R_SELECT, 0x40);
			Set(ATA_R_CMD, 0xEC);
			ASSERT_EQ(Reg(ATA_R_ALT_STATUS) & (ATA_STAT_DRQ | ATA_STAT_BUSY), ATA_STAT_DRQ);
			uint8_t sum = 0;
			uint16_t last = 0;
			for (int i = 0; i < 256; i++)
			{
				last = Reg(ATA_R_DATA);
				sum = static_cast<uint8_t>(sum + (last & 0xFF) + (last >> 8));
			}
			EXPECT_EQ(last & 0xFF, 0xA5);
			EXPECT_EQ(sum, 0);
		}
	};
} // namespace

TEST_F(ATAFuzz, CommandSequencesStayInTheirBuffers)
{
	const std::vector<TestFuzz::Bytes> seeds = HddSeeds();
	TestFuzz fuzz(0x41544131);
	size_t failures = 0;
	const size_t runs = fuzz.Run(seeds, 20000, 5.0, [&](std::span<const uint8_t> program) {
		if (failures > 3)
			return;
		Restart(kFuzzImageSectors);
		Run(program);
		ExpectIdentify();
		if (::testing::Test::HasFailure())
			failures++;
	});
	EXPECT_GT(runs, 0u);
}

TEST_F(ATAFuzz, CommandSequencesOnA48BitDisk)
{
	const std::vector<TestFuzz::Bytes> seeds = HddSeeds48();
	TestFuzz fuzz(0x41544132);
	size_t failures = 0;
	fuzz.Run(seeds, 5000, 3.0, [&](std::span<const uint8_t> program) {
		if (failures > 3)
			return;
		Restart(kFuzzImageSectors48);
		Run(program);
		ExpectIdentify();
		if (::testing::Test::HasFailure())
			failures++;
	});
}
