// The PS1-mode register window (0x1F801C00-0x1F801DFF) mapped onto core 0: voice and control
// registers, the reverb block, and the manual transfer port.

#include "core/SPU2/Spu2.h"
#include "core/SPU2/Spu2State.h"

#include "core/IOP/IopDma.h"

#include <cstdint>

namespace
{
	using namespace SPU2;

	// Gives register accesses in the PS1 layout an effect on g_state.Cores[0]. A write goes to the
	// voice block or else through two lookups for the reverb block and a switch, and a shadow copy
	// answers reads of registers with no case of their own. Key, modulation, noise, gate and
	// attribute writes are passed to WriteCoreRegisterAt, so both layouts share one behaviour. The
	// data port works through core.TSA, which every port read or write advances.
	constexpr uint32_t PS1_VOICE_BASE = 0x1C00;
	constexpr uint32_t PS1_VOICE_END = 0x1C00 + 24 * 0x10;

	// PS1 sound addresses count 8-byte units. The first 4 KB fall on core 0's output and voice
	// areas; the rest of the PS1's 512 KB lies in the top quarter of sound RAM.
	uint32_t Ps1AddressToRam(uint16_t value)
	{
		// Example: 0x01FF becomes 0x7FC, 0x0200 becomes 0xC0800 and 0xFFFF becomes 0xFFFFC.
		const uint32_t halfwords = static_cast<uint32_t>(value) * 4;
		return value < 0x200 ? halfwords : 0xC0000 + halfwords;
	}

	uint16_t RamToPs1Address(uint32_t address)
	{
		// The cast is what removes the 0xC0000 base: 0xC0800 >> 2 is 0x30200, and the low 16 bits
		// give back 0x0200.
		return static_cast<uint16_t>(address >> 2);
	}

	uint16_t Low(uint32_t value)
	{
		return static_cast<uint16_t>(value);
	}

	uint16_t High(uint32_t value)
	{
		return static_cast<uint16_t>(value >> 16);
	}

	// Reverb addresses written here are offsets from ESA, in 8-byte units.
	uint32_t* Ps1ReverbOffset(Core& core, uint32_t reg)
	{
		// Null means the register is not one of these, and WritePS1Register then tries the
		// coefficients. A pointer is returned so the caller can do the scaling.
		switch (reg)
		{
			case 0x1DC0: return &core.Apf1Size;
			case 0x1DC2: return &core.Apf2Size;
			case 0x1DD4: return &core.SameLDst;
			case 0x1DD6: return &core.SameRDst;
			case 0x1DD8: return &core.Comb1L;
			case 0x1DDA: return &core.Comb1R;
			case 0x1DDC: return &core.Comb2L;
			case 0x1DDE: return &core.Comb2R;
			case 0x1DE0: return &core.SameLSrc;
			case 0x1DE2: return &core.SameRSrc;
			case 0x1DE4: return &core.DiffLDst;
			case 0x1DE6: return &core.DiffRDst;
			case 0x1DE8: return &core.Comb3L;
			case 0x1DEA: return &core.Comb3R;
			case 0x1DEC: return &core.Comb4L;
			case 0x1DEE: return &core.Comb4R;
			case 0x1DF0: return &core.Diff324;
			case 0x1DF2: return &core.Diff328; // the one the left phase reads
			case 0x1DF4: return &core.Apf1LDst;
			case 0x1DF6: return &core.Apf1RDst;
			case 0x1DF8: return &core.Apf2LDst;
			case 0x1DFA: return &core.Apf2RDst;
			default: return nullptr;
		}
	}

	int16_t* Ps1ReverbCoefficient(Core& core, uint32_t reg)
	{
		switch (reg)
		{
			case 0x1DC4: return &core.IIRVol;
			case 0x1DC6: return &core.Comb1Vol;
			case 0x1DC8: return &core.Comb2Vol;
			case 0x1DCA: return &core.Comb3Vol;
			case 0x1DCC: return &core.Comb4Vol;
			case 0x1DCE: return &core.WallVol;
			case 0x1DD0: return &core.Apf1Vol;
			case 0x1DD2: return &core.Apf2Vol;
			case 0x1DFC: return &core.InCoefL;
			case 0x1DFE: return &core.InCoefR;
			default: return nullptr;
		}
	}

	// The manual transfer port: one halfword into sound RAM at TSA. Core 0's IRQ is checked as
	// "IRQA at or below TSA" and is asserted again by every such write.
	void Ps1DataPortWrite(Core& core, uint16_t value)
	{
		core.ActiveTSA = core.TSA;
		if (core.IRQEnable && core.IRQA <= core.TSA)
		{
			// Set directly because RaiseIrq does nothing while this bit is up, and here the
			// interrupt has to be signalled again.
			g_state.Spdif[1] |= 4;
			iopSpu2Irq();
		}
		const uint32_t masked = core.TSA & RAM_MASK;
		// The cached block with this halfword goes stale with the store. The end is exclusive.
		if (masked >= 0x2800)
			Internal::InvalidateCache(masked, masked + 1);
		g_state.Ram[masked] = value;
		core.TSA = core.ActiveTSA = (core.TSA + 1) & RAM_MASK;
	}

	uint16_t Ps1DataPortRead(Core& core)
	{
		// Reading has a side effect: TSA moves on, so a second read gives the next halfword.
		core.ActiveTSA = core.TSA;
		const uint16_t value = g_state.Ram[core.TSA & RAM_MASK];
		core.TSA = core.ActiveTSA = (core.TSA + 1) & RAM_MASK;
		return value;
	}

	void Ps1VoiceWrite(Core& core, uint32_t reg, uint16_t value)
	{
		// 0x1C3A is voice 3, field 0xA, which is ADSR2. The caller has checked the range, so the
		// index stays below 24.
		Voice& voice = core.Voices[(reg - PS1_VOICE_BASE) >> 4];
		switch (reg & 0xF)
		{
			case 0x0: Internal::WriteVolumeSlideReg(voice.VolumeL, value); return;
			case 0x2: Internal::WriteVolumeSlideReg(voice.VolumeR, value); return;
			case 0x4: voice.Pitch = value; return;
			case 0x6: voice.StartA = Ps1AddressToRam(value); return;
			case 0x8:
				voice.ADSR1 = value;
				// Follows the store because it gets only the voice and has to find the new value
				// there.
				Internal::UpdateEnvelopePhases(voice);
				return;
			case 0xA:
				voice.ADSR2 = value;
				Internal::UpdateEnvelopePhases(voice);
				return;
			case 0xC: voice.EnvLevel = value; return;
			case 0xE: voice.LoopStartA = Ps1AddressToRam(value); return;
			default: return; // odd addresses name no register
		}
	}

	uint16_t Ps1VoiceRead(Core& core, uint32_t reg)
	{
		Voice& voice = core.Voices[(reg - PS1_VOICE_BASE) >> 4];
		// Masking with 0xE sends an odd address to the register below it, so 0xE is all that is
		// left for the default case.
		switch (reg & 0xE)
		{
			case 0x0: return voice.VolumeL.Reg;
			case 0x2: return voice.VolumeR.Reg;
			case 0x4: return voice.Pitch;
			case 0x6: return RamToPs1Address(voice.StartA);
			case 0x8: return voice.ADSR1;
			case 0xA: return voice.ADSR2;
			case 0xC: return Low(static_cast<uint32_t>(voice.EnvLevel));
			default: return RamToPs1Address(voice.LoopStartA);
		}
	}
} // namespace

void SPU2::Internal::WritePS1Register(uint32_t address, uint16_t value)
{
	const uint32_t reg = address & 0xFFFF;
	Core& core = g_state.Cores[0];

	if (reg >= PS1_VOICE_BASE && reg < PS1_VOICE_END)
	{
		Ps1VoiceWrite(core, reg, value);
		// An odd address would land in the shadow slot of the register below, whose value was not
		// changed.
		if (!(reg & 1))
			g_state.Shadow[(reg & 0x1FFF) >> 1] = value;
		return;
	}

	// Offsets are relative to ESA, so they are only scaled, 0x0100 to 0x400, without the base that
	// Ps1AddressToRam adds. Registers found here match no case in the switch and go on to the
	// shadow store.
	if (uint32_t* offset = Ps1ReverbOffset(core, reg))
		*offset = static_cast<uint32_t>(value) * 4;
	else if (int16_t* coefficient = Ps1ReverbCoefficient(core, reg))
		*coefficient = static_cast<int16_t>(value);

	switch (reg)
	{
		case 0x1D80: WriteVolumeSlideReg(core.MasterL, value); break;
		case 0x1D82: WriteVolumeSlideReg(core.MasterR, value); break;
		case 0x1D84: core.FxVolL = static_cast<int16_t>(value); break;
		case 0x1D86: core.FxVolR = static_cast<int16_t>(value); break;
		// Key on and off, pitch modulation and noise: as core 0's own registers.
		case 0x1D88: WriteCoreRegisterAt(core, 0x1A0, value); break;
		// The key halves are only latched; KeyOnOffPending acts on them at the next tick.
		case 0x1D8A: WriteCoreRegisterAt(core, 0x1A2, value); break;
		case 0x1D8C: WriteCoreRegisterAt(core, 0x1A4, value); break;
		case 0x1D8E: WriteCoreRegisterAt(core, 0x1A6, value); break;
		case 0x1D90: WriteCoreRegisterAt(core, 0x180, value); break;
		case 0x1D92: WriteCoreRegisterAt(core, 0x182, value); break;
		case 0x1D94: WriteCoreRegisterAt(core, 0x184, value); break;
		case 0x1D96: WriteCoreRegisterAt(core, 0x186, value); break;
		// Reverb enable: both wet gates (VMIXEL and VMIXER), each updated only when it changes.
		case 0x1D98:
			WriteCoreRegisterAt(core, 0x18C, value);
			WriteCoreRegisterAt(core, 0x194, value);
			break;
		case 0x1D9A:
			WriteCoreRegisterAt(core, 0x18E, value);
			WriteCoreRegisterAt(core, 0x196, value);
			break;
		case 0x1DA2: core.ESA = Ps1AddressToRam(value); break;
		case 0x1DA4: core.IRQA = Ps1AddressToRam(value); break;
		case 0x1DA6: core.TSA = Ps1AddressToRam(value); break;
		case 0x1DA8: Ps1DataPortWrite(core, value); break;
		case 0x1DAA: WriteCoreRegisterAt(core, 0x19A, value); break;
		case 0x1DAC: core.PS1TransferCtrl = value; break;
		default: break;
	}
	g_state.Shadow[(reg & 0x1FFF) >> 1] = value;
}

uint16_t SPU2::Internal::ReadPS1Register(uint32_t address)
{
	const uint32_t reg = address & 0xFFFF;
	Core& core = g_state.Cores[0];

	if (reg >= PS1_VOICE_BASE && reg < PS1_VOICE_END)
		return Ps1VoiceRead(core, reg);

	switch (reg)
	{
		// The master volumes read back as their current level, while a voice volume reads back as
		// its register.
		case 0x1D80: return Low(static_cast<uint32_t>(core.MasterL.Value));
		case 0x1D82: return Low(static_cast<uint32_t>(core.MasterR.Value));
		case 0x1D84: return Low(static_cast<uint32_t>(core.FxVolL));
		case 0x1D86: return Low(static_cast<uint32_t>(core.FxVolR));
		case 0x1D88:
		case 0x1D8A:
		case 0x1D8C:
		case 0x1D8E:
			return 0;
		case 0x1D90: return Low(core.PMON);
		case 0x1D92: return High(core.PMON);
		case 0x1D94: return Low(core.NON);
		case 0x1D96: return High(core.NON);
		// One answer for the pair, since writes through this window set VMIXEL and VMIXER alike.
		case 0x1D98: return Low(core.VMIXEL);
		case 0x1D9A: return High(core.VMIXEL);
		case 0x1D9C: return Low(core.ENDX);
		case 0x1D9E: return High(core.ENDX);
		case 0x1DA2: return RamToPs1Address(core.ESA);
		case 0x1DA4: return RamToPs1Address(core.IRQA);
		case 0x1DA6: return RamToPs1Address(core.TSA);
		case 0x1DA8: return Ps1DataPortRead(core);
		case 0x1DAA: return core.ATTR;
		case 0x1DAC: return static_cast<uint16_t>(core.PS1TransferCtrl);
		case 0x1DAE: return core.STATX;
		// Registers without a case, the reverb block among them, return what was last written
		// through this window.
		default: return g_state.Shadow[(reg & 0x1FFF) >> 1];
	}
}
