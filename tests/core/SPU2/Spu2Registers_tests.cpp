// The register map, the read table, play mode, manual transfers, key-on timing and the clock.

#include "tests/core/SPU2/Spu2TestSupport.h"

using Spu2Test::Spu2Fixture;

namespace
{
	class Spu2Registers : public Spu2Fixture
	{
	};
} // namespace

TEST_F(Spu2Registers, WritesReadBackThroughTheTable)
{
	struct Case
	{
		uint32_t reg;
		uint16_t value;
		uint16_t read;
	};
	const Case cases[] = {
		{0x004, 0x1234, 0x1234}, // voice 0 pitch
		{0x0A6, 0x8F00, 0x8F00}, // voice 10 ADSR1
		{0x00A, 0x7ABC, 0x7ABC}, // envelope level
		{0x40E, 0x5555, 0x0000}, // core 1 voice 0 current right volume: read only
		{0x1A0, 0x00F0, 0x00F0}, // pending key-on bits
		{0x1B2, 0xBEEF, 0xBEEF}, // no field: the shadow block
		{0x5AE, 0xCAFE, 0xCAFE}, // core 1 no field
		{0x344, 0x0880, 0x0880}, // STATX
		{0x764, 0x8001, 0x8001}, // core 0 EVOL left (low half of the sign-extended value)
		{0x798, 0x1234, 0x0000}, // core 1 current master volume: read only
		{0x79C, 0x4321, 0x4321}, // core 1 reflection coefficient
		{0x7C6, 0x0002, 0x0002}, // SPDIF mode
	};
	for (const Case& c : cases)
	{
		Write(c.reg, c.value);
		EXPECT_EQ(Read(c.reg), c.read) << std::hex << "register 0x" << c.reg;
	}
	EXPECT_EQ(C(0).FxVolL, -32767);
	EXPECT_EQ(C(1).IIRVol, 0x4321);
}

TEST_F(Spu2Registers, AddressWindowsAndShadowAbove0x800)
{
	// At 0x800 and above the low 16 bits read the shadow block, and a write reaches (address & 0x7FE).
	SPU2::WriteRegister16(0x1F900984, 0x00FF);
	EXPECT_EQ(C(0).NON, 0x00FFu);
	EXPECT_EQ(C(0).Voices[7].Noise, 1);
	EXPECT_EQ(SPU2::ReadRegister16(0x1F900984), 0);
	EXPECT_EQ(Read(0x184), 0x00FF);
	S().Shadow[0x984 >> 1] = 0x4444;
	EXPECT_EQ(SPU2::ReadRegister16(0x1F900984), 0x4444);
	// The PS1-mode window reaches core 0 through its own map (Spu2Ps1Registers_tests.cpp).
	SPU2::WriteRegister16(0x1F801C04, 0x1234);
	EXPECT_EQ(SPU2::ReadRegister16(0x1F801C04), 0x1234);
	EXPECT_EQ(C(0).Voices[0].Pitch, 0x1234);
	EXPECT_EQ(C(1).Voices[0].Pitch, 0x3FFF);
}

TEST_F(Spu2Registers, MixGatesFollowChangedBitsOnly)
{
	// After the reset VMIXL is 0xFFFFFF and every gate open.
	Write(0x188, 0x0003); // voices 0-15: only 0 and 1 dry left
	for (uint32_t v = 0; v < 24; v++)
		EXPECT_EQ(C(0).VoiceGates[v][0], (v < 2 || v >= 16) ? -1 : 0) << "voice " << v;
	EXPECT_EQ(C(0).VMIXL, 0xFF0003u);
	// The same value again touches no gate.
	C(0).VoiceGates[5][0] = -1;
	Write(0x188, 0x0003);
	EXPECT_EQ(C(0).VoiceGates[5][0], -1);
	// Core 1's wet right (VMIXER hi) at 0x596.
	Write(0x596, 0x0001);
	EXPECT_EQ(C(1).VoiceGates[16][3], -1);
	EXPECT_EQ(C(1).VoiceGates[17][3], 0);
	EXPECT_EQ(C(0).VoiceGates[17][3], -1);

	// MMIX: core 0 keeps its external gates closed.
	Write(0x198, 0x0FFF);
	Write(0x598, 0x0005);
	EXPECT_EQ(C(0).DryGates[4], 0);
	EXPECT_EQ(C(0).WetGates[5], 0);
	EXPECT_EQ(C(1).WetGates[5], -1); // bit 0
	EXPECT_EQ(C(1).DryGates[5], -1); // bit 2
	EXPECT_EQ(C(1).DryGates[4], 0); // bit 3
	EXPECT_EQ(C(1).DryGates[2], 0); // bit 11
}

TEST_F(Spu2Registers, EndxEeaAndVoiceAddresses)
{
	Write(0x340, 0x1234);
	EXPECT_EQ(C(0).ENDX, 0xFF0000u) << "the value is ignored: bits 0-15 are cleared";
	Write(0x742, 0);
	EXPECT_EQ(C(1).ENDX, 0x00FFFFu);

	Write(0x33C, 0x000E);
	EXPECT_EQ(C(0).EEA, 0xEFFFFu);
	Write(0x33E, 0x1234);
	EXPECT_EQ(C(0).EEA, 0xEFFFFu) << "EEA's low half is not written";

	// Voice 2's start address: hi sets bits 16-19, lo bits 3-15.
	Write(0x1C0 + 2 * 0xC, 0x0012);
	Write(0x1C2 + 2 * 0xC, 0x345F);
	EXPECT_EQ(C(0).Voices[2].StartA, 0x23458u);
	EXPECT_EQ(Read(0x1C0 + 2 * 0xC), 0x0002);
	EXPECT_EQ(Read(0x1C2 + 2 * 0xC), 0x3458);
	Write(0x1C6 + 2 * 0xC, 0x1000);
	EXPECT_EQ(C(0).Voices[2].LoopStartSet, 1);
	Write(0x1CA + 2 * 0xC, 0x2000);
	EXPECT_EQ(C(0).Voices[2].NextA, 0x2001u) << "the next address points past the block header";
}

TEST_F(Spu2Registers, AttrAndStatx)
{
	C(0).STATX = 0x80;
	Write(0x19A, 0x0000); // mode 0, not busy: ready cleared
	EXPECT_EQ(C(0).STATX & 0x80, 0);
	Write(0x19A, 0x0020); // mode 0 -> 2: ready
	EXPECT_EQ(C(0).STATX & 0x80, 0x80);
	EXPECT_EQ(C(0).TransferMode, 2);
	Write(0x19A, 0x3FC1);
	EXPECT_EQ(C(0).NoiseClock, 0x3F);
	EXPECT_EQ(C(0).IRQEnable, 1);
	EXPECT_EQ(C(0).FxEnable, 1);
	EXPECT_EQ(C(0).AttrBit0, 1);
	// Turning the IRQ off clears the core's IRQ info bit.
	S().Spdif[1] = 0x0C;
	Write(0x19A, 0x0000);
	EXPECT_EQ(S().Spdif[1], 0x08);
}

TEST_F(Spu2Registers, PlayModeFromTheSpdifRegisters)
{
	struct Case
	{
		uint16_t out;
		uint16_t mode;
		uint32_t play_mode;
	};
	const Case cases[] = {{0x0004, 0, 8}, {0x0104, 2, 8}, {0x0100, 2, 2}, {0x0100, 0, 4}, {0x0020, 0, 1}, {0x0000, 2, 0}};
	for (const Case& c : cases)
	{
		Write(0x7C6, c.mode);
		Write(0x7C0, c.out);
		EXPECT_EQ(S().PlayMode, c.play_mode) << std::hex << c.out << " " << c.mode;
	}
}

TEST_F(Spu2Registers, ManualTransferWritesAtTsaAndRaisesIrq)
{
	ArmIrq(1, 0x3001);
	Write(0x1A8, 0x0000);
	Write(0x1AA, 0x3000);
	Write(0x1AC, 0x1111);
	EXPECT_EQ(IopIrqs() & 0x200, 0u);
	Write(0x1AC, 0x2222);
	EXPECT_EQ(S().Ram[0x3000], 0x1111);
	EXPECT_EQ(S().Ram[0x3001], 0x2222);
	EXPECT_EQ(C(0).TSA, 0x3002u);
	EXPECT_NE(IopIrqs() & 0x200, 0u) << "core 1's IRQA was written";
	EXPECT_EQ(S().Spdif[1], 0x08);
	// While the bit stays set, another match raises nothing.
	ClearIopIrqs();
	Write(0x1AA, 0x3001);
	Write(0x1AC, 0x3333);
	EXPECT_EQ(IopIrqs() & 0x200, 0u);
}

TEST_F(Spu2Registers, AdmasWrite7FFFSilencesCore1)
{
	C(1).Voices[3].Pitch = 0x1000;
	C(1).Voices[3].EnvPhase = SPU2::ENV_SUSTAIN;
	C(1).FxEnable = 1;
	Write(0x1B0, 0x7FFF);
	EXPECT_EQ(C(0).ADMAS, 0) << "the value is not stored";
	EXPECT_EQ(C(1).FxEnable, 0);
	EXPECT_EQ(C(1).ESA, 0x7FFF8u);
	EXPECT_EQ(C(1).EEA, 0x7FFFFu);
	EXPECT_EQ(C(1).Voices[3].Pitch, 0);
	EXPECT_EQ(C(1).Voices[3].EnvPhase, SPU2::ENV_OFF);
	EXPECT_EQ(C(1).Voices[3].NextA, 0x6FFFFu);
}

TEST_F(Spu2Registers, ClockSteps)
{
	struct Case
	{
		int64_t step;
		uint32_t ticks;
	};
	const Case cases[] = {{767, 0}, {768, 1}, {768 * 3 + 100, 3}, {-10, 0}, {5000000, 4800}};
	for (const Case& c : cases)
	{
		const uint32_t before = S().Ticks;
		iopRegs.cycle += static_cast<uint64_t>(c.step);
		SPU2::CatchUp();
		EXPECT_EQ(S().Ticks - before, c.ticks) << "step " << c.step;
		// Back in phase with the ticks for the next case.
		iopRegs.cycle = S().LastCycle;
	}
	// A clock that stepped back does not make the next step long.
	const uint64_t last = S().LastCycle;
	iopRegs.cycle = last - 10;
	SPU2::CatchUp();
	iopRegs.cycle = last + 768;
	const uint32_t before = S().Ticks;
	SPU2::CatchUp();
	EXPECT_EQ(S().Ticks - before, 1u);
}

TEST_F(Spu2Registers, KeyOnWaitsForTheNextTickAfterKeyOff)
{
	SPU2::Voice& v = C(0).Voices[1];
	Write(0x018, 0x001F); // the slowest release: the voice stays in it
	Write(0x1A0, 0x0002);
	EXPECT_EQ(v.EnvPhase, SPU2::ENV_OFF) << "nothing until the tick";
	Write(0x1A4, 0x0002);
	Cycles(767);
	EXPECT_EQ(v.EnvPhase, SPU2::ENV_OFF);
	Cycles(1);
	EXPECT_EQ(v.EnvPhase, SPU2::ENV_ATTACK) << "key-off first, then key-on";
	EXPECT_EQ(C(0).KeyOn, 0u);
	EXPECT_EQ(C(0).ENDX & 2, 0u);
	Write(0x1A4, 0x0002);
	Ticks(1);
	EXPECT_EQ(v.EnvPhase, SPU2::ENV_RELEASE);
}
