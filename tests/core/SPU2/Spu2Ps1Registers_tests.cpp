// The PS1-mode register window: the address mapping, voice and control registers on core 0, the
// reverb block, the shadow block and the manual transfer port with its IRQ rule.

#include "tests/core/SPU2/Spu2TestSupport.h"

using Spu2Test::Spu2Fixture;

namespace
{
	class Spu2Ps1Registers : public Spu2Fixture
	{
	protected:
		static void Ps1Write(uint32_t reg, uint16_t value) { SPU2::WriteRegister16(0x1F800000 + reg, value); }
		static uint16_t Ps1Read(uint32_t reg) { return SPU2::ReadRegister16(0x1F800000 + reg); }
		static bool Spu2Irq() { return (IopIrqs() & (1u << 9)) != 0; }
	};
} // namespace

TEST_F(Spu2Ps1Registers, AddressesMapOntoSoundRamInEightByteUnits)
{
	struct Case
	{
		uint32_t reg;
		uint32_t SPU2::Core::*field;
	};
	const Case registers[] = {
		{0x1DA2, &SPU2::Core::ESA},
		{0x1DA4, &SPU2::Core::IRQA},
		{0x1DA6, &SPU2::Core::TSA},
	};
	struct Value
	{
		uint16_t written;
		uint32_t address;
	};
	// The first 4 KB land on core 0's own areas; the rest in the top quarter of sound RAM.
	const Value values[] = {{0x0000, 0x00000}, {0x01FF, 0x007FC}, {0x0200, 0xC0800}, {0xFFFF, 0xFFFFC}};
	for (const Case& r : registers)
	{
		for (const Value& v : values)
		{
			Ps1Write(r.reg, v.written);
			EXPECT_EQ(C(0).*r.field, v.address) << std::hex << r.reg << " " << v.written;
			EXPECT_EQ(Ps1Read(r.reg), v.written) << std::hex << r.reg;
		}
	}
	// Voice start and loop addresses map the same way.
	Ps1Write(0x1C36, 0x0200); // voice 3 start
	Ps1Write(0x1C3E, 0x01FF); // voice 3 loop start
	EXPECT_EQ(C(0).Voices[3].StartA, 0xC0800u);
	EXPECT_EQ(C(0).Voices[3].LoopStartA, 0x7FCu);
	EXPECT_EQ(Ps1Read(0x1C36), 0x0200);
	EXPECT_EQ(Ps1Read(0x1C3E), 0x01FF);
	// Core 1 is out of reach.
	EXPECT_EQ(C(1).Voices[3].StartA, 0x2800u);
}

TEST_F(Spu2Ps1Registers, VoiceAndControlRegistersReachCoreZero)
{
	struct Case
	{
		uint32_t reg;
		uint16_t value;
		uint16_t read;
	};
	const Case cases[] = {
		{0x1C00 + 0x10 * 5 + 0x4, 0x1000, 0x1000}, // voice 5 pitch
		{0x1C00 + 0x10 * 23 + 0x8, 0x80FF, 0x80FF}, // voice 23 ADSR1
		{0x1C00 + 0x10 * 23 + 0xA, 0x1FC0, 0x1FC0}, // ADSR2
		{0x1C00 + 0x10 * 2 + 0xC, 0x7ABC, 0x7ABC}, // envelope level
		{0x1C00 + 0x10 * 2 + 0x0, 0x3FFF, 0x3FFF}, // left volume register
		{0x1D88, 0x00F0, 0x0000}, // key on: pending, reads 0
		{0x1D8A, 0x0081, 0x0000},
		{0x1D8C, 0x0003, 0x0000}, // key off
		{0x1D90, 0x000E, 0x000E}, // pitch modulation
		{0x1D94, 0x0101, 0x0101}, // noise
		{0x1D96, 0x0080, 0x0080},
		{0x1D84, 0x8001, 0x8001}, // effects return volume (sign-extended)
		{0x1DAC, 0x0004, 0x0004}, // transfer control
		{0x1D9C, 0x1234, 0xFFFF}, // ENDX reads the core, the write only reaches the shadow
		{0x1DB0, 0xBEEF, 0xBEEF}, // no register: the shadow block
		{0x1DC4, 0x4321, 0x4321}, // reflection coefficient, read from the shadow
		{0x1DD8, 0x0123, 0x0123}, // comb 1 left source, read from the shadow
	};
	for (const Case& c : cases)
	{
		Ps1Write(c.reg, c.value);
		EXPECT_EQ(Ps1Read(c.reg), c.read) << std::hex << "register 0x" << c.reg;
	}
	EXPECT_EQ(C(0).Voices[5].Pitch, 0x1000);
	EXPECT_EQ(C(0).Voices[2].EnvLevel, 0x7ABC);
	EXPECT_EQ(C(0).KeyOn, 0x8100F0u);
	EXPECT_EQ(C(0).KeyOff, 0x3u);
	EXPECT_EQ(C(0).Voices[3].Modulated, 1);
	EXPECT_EQ(C(0).Voices[0].Noise, 1);
	EXPECT_EQ(C(0).Voices[23].Noise, 1);
	EXPECT_EQ(C(0).FxVolL, -32767);
	EXPECT_EQ(C(0).PS1TransferCtrl, 4u);
	EXPECT_EQ(C(0).IIRVol, 0x4321);
	EXPECT_EQ(C(0).Comb1L, 0x0123u * 4);
	EXPECT_EQ(C(1).KeyOn, 0u);

	// SPU control is core 0's ATTR (IRQ enable bit 6); STATX reads at 0x1DAE.
	Ps1Write(0x1DAA, 0xC040);
	EXPECT_EQ(C(0).IRQEnable, 1);
	EXPECT_EQ(C(0).FxEnable, 0);
	EXPECT_EQ(Ps1Read(0x1DAA), 0xC040);
	C(0).STATX = 0x0880;
	EXPECT_EQ(Ps1Read(0x1DAE), 0x0880);

	// Master volume: the register goes through the slide, the read gives the current value.
	Ps1Write(0x1D80, 0x3000);
	EXPECT_EQ(C(0).MasterL.Reg, 0x3000);
	EXPECT_EQ(Ps1Read(0x1D80), static_cast<uint16_t>(C(0).MasterL.Value));
}

TEST_F(Spu2Ps1Registers, ReverbRegistersAreOffsetsFromEsaInEightByteUnits)
{
	struct Case
	{
		uint32_t reg;
		uint32_t SPU2::Core::*field;
	};
	const Case cases[] = {
		{0x1DC0, &SPU2::Core::Apf1Size}, {0x1DC2, &SPU2::Core::Apf2Size}, {0x1DD4, &SPU2::Core::SameLDst},
		{0x1DD6, &SPU2::Core::SameRDst}, {0x1DDA, &SPU2::Core::Comb1R}, {0x1DDC, &SPU2::Core::Comb2L},
		{0x1DDE, &SPU2::Core::Comb2R}, {0x1DE0, &SPU2::Core::SameLSrc}, {0x1DE2, &SPU2::Core::SameRSrc},
		{0x1DE4, &SPU2::Core::DiffLDst}, {0x1DE6, &SPU2::Core::DiffRDst}, {0x1DE8, &SPU2::Core::Comb3L},
		{0x1DEA, &SPU2::Core::Comb3R}, {0x1DEC, &SPU2::Core::Comb4L}, {0x1DEE, &SPU2::Core::Comb4R},
		{0x1DF0, &SPU2::Core::Diff324}, {0x1DF2, &SPU2::Core::Diff328}, {0x1DF4, &SPU2::Core::Apf1LDst},
		{0x1DF6, &SPU2::Core::Apf1RDst}, {0x1DF8, &SPU2::Core::Apf2LDst}, {0x1DFA, &SPU2::Core::Apf2RDst},
	};
	uint16_t value = 0x0300; // above 0x200: no 0xC0000 offset for reverb addresses
	for (const Case& c : cases)
	{
		Ps1Write(c.reg, value);
		EXPECT_EQ(C(0).*c.field, static_cast<uint32_t>(value) * 4) << std::hex << c.reg;
		EXPECT_EQ(Ps1Read(c.reg), value) << std::hex << c.reg;
		value++;
	}
	struct Coefficient
	{
		uint32_t reg;
		int16_t SPU2::Core::*field;
	};
	const Coefficient coefficients[] = {{0x1DC6, &SPU2::Core::Comb1Vol}, {0x1DC8, &SPU2::Core::Comb2Vol},
		{0x1DCA, &SPU2::Core::Comb3Vol}, {0x1DCC, &SPU2::Core::Comb4Vol}, {0x1DCE, &SPU2::Core::WallVol},
		{0x1DD0, &SPU2::Core::Apf1Vol}, {0x1DD2, &SPU2::Core::Apf2Vol}, {0x1DFC, &SPU2::Core::InCoefL},
		{0x1DFE, &SPU2::Core::InCoefR}};
	int16_t coefficient = -100;
	for (const Coefficient& c : coefficients)
	{
		Ps1Write(c.reg, static_cast<uint16_t>(coefficient));
		EXPECT_EQ(C(0).*c.field, coefficient) << std::hex << c.reg;
		coefficient -= 7;
	}

	// Reverb enable sets both wet gates of the voices named, and reads back VMIXEL.
	C(0).VMIXEL = C(0).VMIXER = 0;
	for (auto& gates : C(0).VoiceGates)
		gates[2] = gates[3] = 0;
	Ps1Write(0x1D98, 0x0005);
	Ps1Write(0x1D9A, 0x0080);
	EXPECT_EQ(C(0).VMIXEL, 0x800005u);
	EXPECT_EQ(C(0).VMIXER, 0x800005u);
	EXPECT_EQ(Ps1Read(0x1D98), 0x0005);
	EXPECT_EQ(Ps1Read(0x1D9A), 0x0080);
	for (uint32_t v : {0u, 2u, 23u})
	{
		EXPECT_EQ(C(0).VoiceGates[v][2], -1) << v;
		EXPECT_EQ(C(0).VoiceGates[v][3], -1) << v;
	}
	EXPECT_EQ(C(0).VoiceGates[1][2], 0);
	EXPECT_EQ(C(0).VoiceGates[22][3], 0);
}

TEST_F(Spu2Ps1Registers, TheTransferPortWritesAndReadsAtTsa)
{
	Ps1Write(0x1DA6, 0x0800); // TSA 0xC2000
	for (uint16_t v = 1; v <= 3; v++)
		Ps1Write(0x1DA8, static_cast<uint16_t>(0x1110 * v));
	EXPECT_EQ(S().Ram[0xC2000], 0x1110);
	EXPECT_EQ(S().Ram[0xC2002], 0x3330);
	EXPECT_EQ(C(0).TSA, 0xC2003u);
	EXPECT_EQ(C(0).ActiveTSA, 0xC2003u);

	Ps1Write(0x1DA6, 0x0800);
	EXPECT_EQ(Ps1Read(0x1DA8), 0x1110);
	EXPECT_EQ(Ps1Read(0x1DA8), 0x2220);
	EXPECT_EQ(C(0).TSA, 0xC2002u);

	// The address wraps at the end of sound RAM.
	C(0).TSA = 0xFFFFF;
	Ps1Write(0x1DA8, 0x7777);
	EXPECT_EQ(S().Ram[0xFFFFF], 0x7777);
	EXPECT_EQ(C(0).TSA, 0u);

	// A write marks the decoded block that holds it as stale.
	S().Cache[0xC2010 / 8].Valid = 1;
	C(0).TSA = 0xC2010;
	Ps1Write(0x1DA8, 0);
	EXPECT_EQ(S().Cache[0xC2010 / 8].Valid, 0);
}

TEST_F(Spu2Ps1Registers, EveryTransferAtOrPastIrqaRaisesTheInterrupt)
{
	Ps1Write(0x1DA4, 0x0900); // IRQA 0xC2400
	Ps1Write(0x1DAA, 0x0040); // IRQ enabled
	struct Case
	{
		uint16_t tsa;
		bool irq;
	};
	// At or past IRQA every write raises it again, even with the IRQ-info bit already set.
	const Case cases[] = {{0x08FF, false}, {0x0900, true}, {0x0900, true}, {0x0A00, true}, {0x0100, false}};
	for (const Case& c : cases)
	{
		ClearIopIrqs();
		Ps1Write(0x1DA6, c.tsa);
		Ps1Write(0x1DA8, 0x1234);
		EXPECT_EQ(Spu2Irq(), c.irq) << std::hex << c.tsa;
		if (c.irq)
		{
			EXPECT_NE(S().Spdif[1] & 4, 0);
		}
	}
	// Reading the port checks nothing; a disabled IRQ raises nothing.
	ClearIopIrqs();
	Ps1Write(0x1DA6, 0x0A00);
	Ps1Read(0x1DA8);
	EXPECT_FALSE(Spu2Irq());
	Ps1Write(0x1DAA, 0x0000);
	Ps1Write(0x1DA8, 0x1);
	EXPECT_FALSE(Spu2Irq());
	EXPECT_EQ(S().Spdif[1] & 4, 0) << "disabling the IRQ clears its info bit";
}
