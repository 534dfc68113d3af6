// The save-state block: size, the round trip within one run, and blocks that are refused.

#include "tests/core/SPU2/Spu2TestSupport.h"

#include "core/GS/GS.h"

#include <cstring>
#include <functional>
#include <memory>

using Spu2Test::Spu2Fixture;

namespace
{
	// Checks saving and loading of the SPU2 state by calling DoFreeze directly: mode 2 asks for
	// the size, mode 1 writes the block, mode 0 loads it. The tests take a block from live state,
	// read or change single fields at fixed byte offsets, load it and compare sound RAM, registers
	// and later samples. The offsets are literals, so any change to the saved layout has to be
	// carried into them.
	class Spu2Freeze : public Spu2Fixture
	{
	protected:
		static constexpr uint32_t BLOCK_SIZE = 0x213FB0;
		// Each core takes 8128 bytes: 0x210008 + 0x1FC0 = 0x211FC8, and the next 0x1FC0 bytes end
		// at 0x213F88, where Spdif starts.
		static constexpr size_t CORE0 = 0x210008;
		static constexpr size_t CORE1 = 0x211FC8;

		std::vector<uint8_t> Save()
		{
			GSFreezeData size{0, nullptr};
			EXPECT_EQ(SPU2::DoFreeze(2, &size), 0);
			// The 0xCD filler keeps a byte that the save leaves unwritten from passing for a zero.
			std::vector<uint8_t> block(static_cast<size_t>(size.size), 0xCD);
			GSFreezeData fd{size.size, block.data()};
			EXPECT_EQ(SPU2::DoFreeze(1, &fd), 0);
			return block;
		}

		static int32_t Load(std::vector<uint8_t>& block)
		{
			GSFreezeData fd{static_cast<int32_t>(block.size()), block.data()};
			return SPU2::DoFreeze(0, &fd);
		}

		// There is no bounds check: offset + sizeof(T) must stay within the block.
		template <typename T>
		static void Put(std::vector<uint8_t>& block, size_t offset, T value)
		{
			std::memcpy(block.data() + offset, &value, sizeof(T));
		}

		template <typename T>
		static T Get(const std::vector<uint8_t>& block, size_t offset)
		{
			T value;
			std::memcpy(&value, block.data() + offset, sizeof(T));
			return value;
		}

		// A voice playing a looping block through core 0 into the output.
		void StartSound()
		{
			uint8_t nibbles[28];
			for (uint32_t i = 0; i < 28; i++)
				nibbles[i] = static_cast<uint8_t>((i * 5) & 0xF);
			PutBlock(0x5000, 0x12, 0x04, nibbles);
			// Flags 0x03 end the loop and jump back to the block flagged 0x04, so the voice keeps
			// sounding for as long as a test runs.
			PutBlock(0x5008, 0x21, 0x03, nibbles);
			// Only the low half of voice 5's start address is written; this relies on the high
			// half being zero.
			Write(0x1C2 + 5 * 0xC, 0x5000);
			Write(0x050 + 0x0, 0x3FFF);
			Write(0x050 + 0x2, 0x2000);
			Write(0x050 + 0x4, 0x0E00);
			Write(0x050 + 0x6, 0x00FF);
			// Core 0's mix reaches the output through core 1, so the master volumes of both cores
			// have to be up.
			Write(0x760, 0x3FFF);
			Write(0x762, 0x3FFF);
			Write(0x788, 0x3FFF);
			Write(0x78A, 0x3FFF);
			Write(0x1A0, 0x0020);
			// Pitch 0x0E00 advances 0.875 samples a tick, so 100 ticks cover about 87 samples,
			// more than the 56 of the two blocks: the state saved later is from a voice that has
			// already looped.
			Ticks(100);
		}

		// Register reads over core 0 and core 1's whole map.
		static std::vector<uint16_t> AllRegisters()
		{
			std::vector<uint16_t> regs;
			for (uint32_t r = 0; r < 0x800; r += 2)
				regs.push_back(Read(r));
			return regs;
		}

		static std::vector<uint16_t> RamCopy() { return std::vector<uint16_t>(S().Ram, S().Ram + SPU2::RAM_HALFWORDS); }
	};
} // namespace

TEST_F(Spu2Freeze, LayoutOfTheBlock)
{
	GSFreezeData size{0, nullptr};
	EXPECT_EQ(SPU2::DoFreeze(2, &size), 0);
	EXPECT_EQ(size.size, 0x213FB0);
	S().Ram[0x1234] = 0xBEEF;
	S().Shadow[0x10] = 0x5A5A;
	C(1).IRQA = 0x12345;
	C(0).Voices[3].NextA = 0x6789;
	S().OutPos = 77;
	S().Ticks = 0xABCDEF;
	S().PlayMode = 4;
	S().Spdif[6] = 0x99;
	C(1).DMADest = nullptr;
	const std::vector<uint8_t> block = Save();
	EXPECT_EQ(Get<uint32_t>(block, 0), 0x1227521u);
	EXPECT_EQ(Get<uint16_t>(block, 0x4 + 0x20), 0x5A5A);
	EXPECT_EQ(Get<uint16_t>(block, 0x10004 + 0x1234 * 2), 0xBEEF);
	EXPECT_EQ(Get<uint32_t>(block, 0x210004), 14u);
	EXPECT_EQ(Get<uint32_t>(block, CORE0), 0u);
	EXPECT_EQ(Get<uint32_t>(block, CORE1), 1u);
	EXPECT_EQ(Get<uint32_t>(block, CORE1 + 6824), 0x12345u);
	// Voices start 488 bytes into a core and take 264 bytes each, so voice 3 begins at 488 + 792 =
	// 1280. The 24 voices end at 6824, where IRQA follows.
	EXPECT_EQ(Get<uint32_t>(block, CORE0 + 488 + 3 * 264 + 92), 0x6789u);
	EXPECT_EQ(Get<uint16_t>(block, CORE0 + 8060), 0xFF0) << "MMIX";
	EXPECT_EQ(Get<uint16_t>(block, 0x213F88 + 12), 0x99);
	EXPECT_EQ(Get<uint16_t>(block, 0x213F96), 77);
	EXPECT_EQ(Get<uint32_t>(block, 0x213F9C), 0xABCDEFu);
	EXPECT_EQ(Get<uint32_t>(block, 0x213FA8), 4u);
	// No DMA pointer: -1.
	EXPECT_EQ(Get<int64_t>(block, CORE0 + 8088), -1);
	// Null needs a marker of its own because offset 0 is a valid pointer, to the start of IOP
	// memory.
	EXPECT_EQ(Get<int64_t>(block, CORE1 + 8096), -1);
	// A pointer into IOP memory: its byte offset.
	C(1).DMADest = reinterpret_cast<uint16_t*>(iopMem + 0x4000);
	const std::vector<uint8_t> with_dma = Save();
	EXPECT_EQ(Get<int64_t>(with_dma, CORE1 + 8096), 0x4000);
}

TEST_F(Spu2Freeze, RoundTripGivesTheSameRamRegistersAndSamples)
{
	StartSound();
	C(0).DMASource = reinterpret_cast<uint16_t*>(iopMem + 0x8000);
	std::vector<uint8_t> block = Save();
	const std::vector<uint16_t> ram = RamCopy();
	const std::vector<uint16_t> regs = AllRegisters();
	// The IOP cycle counter lies outside the SPU2 block, so the test keeps it and puts it back
	// before each load.
	const uint64_t cycle = iopRegs.cycle;

	// Each load restores everything, and what the block holds decides the samples that follow
	// (the voice and core outputs the mixer stores in sound RAM).
	std::vector<uint16_t> following[2];
	// Two passes start from different live states, so equal results can only come from the block.
	for (std::vector<uint16_t>& after : following)
	{
		// Key off for voice 5, a new pitch for voice 0 and a flipped halfword in the playing block
		// make registers and RAM differ from the saved ones before the load.
		Write(0x1A4, 0x0020);
		Write(0x004, 0x1000);
		Ticks(300);
		S().Ram[0x5003] ^= 0xFFFF;
		iopRegs.cycle = cycle;
		ASSERT_EQ(Load(block), 0);
		EXPECT_TRUE(RamCopy() == ram);
		EXPECT_EQ(AllRegisters(), regs);
		EXPECT_EQ(reinterpret_cast<uint8_t*>(C(0).DMASource), iopMem + 0x8000);
		EXPECT_EQ(C(0).DMADest, nullptr);
		// 512 ticks take the output position once round its range of 0 to 511, so each entry of
		// the mixer's output areas is written anew.
		Ticks(512);
		after = RamCopy();
	}
	// Without this check, two silent runs would also compare equal.
	EXPECT_FALSE(following[0] == ram) << "the voice played on";
	EXPECT_TRUE(following[0] == following[1]);
}

TEST_F(Spu2Freeze, DamagedBlocksAreRefused)
{
	StartSound();
	const std::vector<uint8_t> good = Save();
	struct Case
	{
		const char* what;
		std::function<void(std::vector<uint8_t>&)> damage;
	};
	// Each case damages one field of a good block. Several values sit just past the limit, such as
	// output position 512 where 511 is the last, and -4 is used as a DMA offset because -1 means
	// null.
	const Case cases[] = {
		{"foreign identifier", [](std::vector<uint8_t>& b) { Put<uint32_t>(b, 0, 0); }},
		{"reverb position", [](std::vector<uint8_t>& b) { Put<uint32_t>(b, CORE0 + 8020, 64); }},
		{"output position", [](std::vector<uint8_t>& b) { Put<uint16_t>(b, 0x213F96, 512); }},
		{"DMA source past IOP memory", [](std::vector<uint8_t>& b) { Put<int64_t>(b, CORE1 + 8088, 0x7FFFFFFF); }},
		{"DMA destination negative", [](std::vector<uint8_t>& b) { Put<int64_t>(b, CORE0 + 8096, -4); }},
		{"input progress", [](std::vector<uint8_t>& b) { Put<uint32_t>(b, CORE0 + 6884, 0x80000000u); }},
		{"core index", [](std::vector<uint8_t>& b) { Put<uint32_t>(b, CORE1, 0); }},
		{"envelope level", [](std::vector<uint8_t>& b) { Put<int32_t>(b, CORE0 + 488 + 5 * 264 + 72, 0x10000); }},
		{"voice volume", [](std::vector<uint8_t>& b) { Put<int32_t>(b, CORE0 + 488 + 8, 0x40000000); }},
		{"noise clock", [](std::vector<uint8_t>& b) { Put<uint8_t>(b, CORE1 + 6841, 0x80); }},
	};
	for (const Case& c : cases)
	{
		std::vector<uint8_t> block = good;
		c.damage(block);
		// Written after the save, so live RAM differs from the block's copy. A load that copied
		// RAM before finding the damage would show up in the comparison below.
		S().Ram[0x9000] = 0x1357;
		const std::vector<uint16_t> ram = RamCopy();
		const std::vector<uint16_t> regs = AllRegisters();
		::testing::internal::CaptureStderr();
		EXPECT_EQ(Load(block), -1) << c.what;
		const std::string err = ::testing::internal::GetCapturedStderr();
		EXPECT_TRUE(RamCopy() == ram) << c.what;
		EXPECT_EQ(AllRegisters(), regs) << c.what;
		if (std::string(c.what) == "foreign identifier")
		{
			EXPECT_NE(err.find("\tThe savestate you are trying to load is incorrect or corrupted.\n"), std::string::npos);
		}
	}

	// A block of the wrong size, and none at all.
	std::vector<uint8_t> short_block(good.begin(), good.end() - 4);
	GSFreezeData fd{static_cast<int32_t>(short_block.size()), short_block.data()};
	EXPECT_EQ(SPU2::DoFreeze(0, &fd), -1);
	::testing::internal::CaptureStdout();
	// The size is right here, so only the null pointer can cause the refusal.
	GSFreezeData none{BLOCK_SIZE, nullptr};
	EXPECT_EQ(SPU2::DoFreeze(0, &none), -1);
	EXPECT_EQ(::testing::internal::GetCapturedStdout(), "SPU2 savestate null pointer!\n");
}

TEST_F(Spu2Freeze, OlderVersionWarnsAndKeepsTheState)
{
	std::vector<uint8_t> block = Save();
	Put<uint32_t>(block, 0x210004, 13);
	// The block and live RAM get different values at address 0, which shows whose halfword
	// survives. The load returns 0 even though it takes nothing.
	Put<uint16_t>(block, 0x10004, 0x7777);
	S().Ram[0] = 0x1111;
	::testing::internal::CaptureStderr();
	EXPECT_EQ(Load(block), 0);
	const std::string err = ::testing::internal::GetCapturedStderr();
	EXPECT_EQ(err, "\n*** SPU2 Warning:\n\tSavestate version is from an older version of KORVU.\n"
				   "\tAudio may not recover correctly.  Save your game to memorycard, reset,\n\n"
				   "\tand then continue from there.\n\n");
	EXPECT_EQ(S().Ram[0], 0x1111) << "nothing of the block is taken";
}

TEST_F(Spu2Freeze, EnvelopePhaseAboveReleaseLoadsAsOff)
{
	StartSound();
	std::vector<uint8_t> block = Save();
	// Byte 76 of voice 5 is its envelope phase. Unlike an envelope level out of range, a phase out
	// of range does not refuse the block.
	Put<uint8_t>(block, CORE0 + 488 + 5 * 264 + 76, 7);
	ASSERT_EQ(Load(block), 0);
	EXPECT_EQ(C(0).Voices[5].EnvPhase, SPU2::ENV_OFF);
	// Running on shows that the voice stays off and the loaded phase does not restart it.
	Ticks(10);
	EXPECT_EQ(C(0).Voices[5].EnvPhase, SPU2::ENV_OFF);
}
