// The cores' register map, the register pointer table behind reads, the IRQ rule and the time base
// that turns IOP cycles into 48 kHz output ticks.

#include "core/SPU2/Spu2.h"
#include "core/SPU2/Spu2State.h"

#include "common/Console.h"
#include "common/ZeroedPages.h"
#include "core/IOP/IopDma.h"
#include "core/IOP/R3000A.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

// Turns register accesses into changes of the two cores and drives the output clock. Each access
// first makes sure the memory exists and runs the ticks due up to the present IOP cycle, so
// registers are read and changed at the right point in the output. Native reads follow a table of
// pointers into g_state, while writes are decoded by offset because many have side effects such as
// gates, envelope phases or transfers. Offsets with no field live in the shadow block. RaiseIrq
// latches one bit per core in Spdif[1] and stays quiet until it is cleared.
SPU2::State SPU2::g_state = {};

namespace
{
	using namespace SPU2;

	// Whole pages of their own: cleared by handing the pages back, backed only where used.
	ZeroedPages<uint16_t> s_ram;
	ZeroedPages<uint16_t> s_shadow;
	ZeroedPages<CacheEntry> s_cache;

	// Register offset (0x000-0x7FE) / 2 -> the halfword that answers a read.
	uint16_t* s_reg_table[0x400];

	uint16_t* Lo(uint32_t& v) { return reinterpret_cast<uint16_t*>(&v); }
	uint16_t* Hi(uint32_t& v) { return reinterpret_cast<uint16_t*>(&v) + 1; }
	uint16_t* Lo(int32_t& v) { return reinterpret_cast<uint16_t*>(&v); }

	// Fills the read table from the cores' fields; offsets with no field read the shadow block.
	void BuildRegisterTable()
	{
		// Every slot gets a shadow pointer first, so a read never meets null. The shadow block
		// must be allocated by then, as EnsureMemory sees to.
		for (uint32_t i = 0; i < 0x400; i++)
			s_reg_table[i] = &s_shadow.get()[i];
		auto set = [](uint32_t offset, uint16_t* p) { s_reg_table[offset >> 1] = p; };
		for (uint32_t c = 0; c < 2; c++)
		{
			Core& core = g_state.Cores[c];
			const uint32_t base = c * 0x400;
			for (uint32_t v = 0; v < 24; v++)
			{
				Voice& voice = core.Voices[v];
				const uint32_t o = base + v * 0x10;
				set(o + 0x0, &voice.VolumeL.Reg);
				set(o + 0x2, &voice.VolumeR.Reg);
				set(o + 0x4, &voice.Pitch);
				set(o + 0x6, &voice.ADSR1);
				set(o + 0x8, &voice.ADSR2);
				set(o + 0xA, Lo(voice.EnvLevel));
				set(o + 0xC, Lo(voice.VolumeL.Value));
				set(o + 0xE, Lo(voice.VolumeR.Value));
				// Voice addresses are packed 0xC bytes per voice, the upper half at the lower
				// offset. The voice masks from 0x180 go the other way, lower half first.
				const uint32_t a = base + 0x1C0 + v * 0xC;
				set(a + 0x0, Hi(voice.StartA));
				set(a + 0x2, Lo(voice.StartA));
				set(a + 0x4, Hi(voice.LoopStartA));
				set(a + 0x6, Lo(voice.LoopStartA));
				set(a + 0x8, Hi(voice.NextA));
				set(a + 0xA, Lo(voice.NextA));
			}
			set(base + 0x180, Lo(core.PMON));
			set(base + 0x182, Hi(core.PMON));
			set(base + 0x184, Lo(core.NON));
			set(base + 0x186, Hi(core.NON));
			set(base + 0x188, Lo(core.VMIXL));
			set(base + 0x18A, Hi(core.VMIXL));
			set(base + 0x18C, Lo(core.VMIXEL));
			set(base + 0x18E, Hi(core.VMIXEL));
			set(base + 0x190, Lo(core.VMIXR));
			set(base + 0x192, Hi(core.VMIXR));
			set(base + 0x194, Lo(core.VMIXER));
			set(base + 0x196, Hi(core.VMIXER));
			set(base + 0x198, &core.MMIX);
			set(base + 0x19A, &core.ATTR);
			set(base + 0x19C, Hi(core.IRQA));
			set(base + 0x19E, Lo(core.IRQA));
			set(base + 0x1A0, Lo(core.KeyOn));
			set(base + 0x1A2, Hi(core.KeyOn));
			set(base + 0x1A4, Lo(core.KeyOff));
			set(base + 0x1A6, Hi(core.KeyOff));
			set(base + 0x1A8, Hi(core.TSA));
			set(base + 0x1AA, Lo(core.TSA));
			set(base + 0x1B0, &core.ADMAS);
			set(base + 0x2E0, Hi(core.ESA));
			set(base + 0x2E2, Lo(core.ESA));
			// Register order, four bytes each from 0x2E4. WriteCoreRegister holds the same list,
			// and the two have to match or a value would be read back from another register than
			// it was written to.
			uint32_t* reverb[] = {&core.Apf1Size, &core.Apf2Size, &core.SameLDst, &core.SameRDst, &core.Comb1L,
				&core.Comb1R, &core.Comb2L, &core.Comb2R, &core.SameLSrc, &core.SameRSrc, &core.DiffLDst, &core.DiffRDst,
				&core.Comb3L, &core.Comb3R, &core.Comb4L, &core.Comb4R, &core.Diff324, &core.Diff328, &core.Apf1LDst,
				&core.Apf1RDst, &core.Apf2LDst, &core.Apf2RDst};
			for (uint32_t i = 0; i < std::size(reverb); i++)
			{
				set(base + 0x2E4 + i * 4, Hi(*reverb[i]));
				set(base + 0x2E6 + i * 4, Lo(*reverb[i]));
			}
			set(base + 0x33C, Hi(core.EEA));
			set(base + 0x33E, Lo(core.EEA));
			set(base + 0x340, Lo(core.ENDX));
			set(base + 0x342, Hi(core.ENDX));
			set(base + 0x344, &core.STATX);

			// The volume blocks sit at 0x760 and 0x788, both inside the range of core 1's layout,
			// so they are not placed from base.
			const uint32_t vb = 0x760 + c * 0x28;
			set(vb + 0x00, &core.MasterL.Reg);
			set(vb + 0x02, &core.MasterR.Reg);
			set(vb + 0x04, Lo(core.FxVolL));
			set(vb + 0x06, Lo(core.FxVolR));
			set(vb + 0x08, Lo(core.ExtVolL));
			set(vb + 0x0A, Lo(core.ExtVolR));
			set(vb + 0x0C, Lo(core.InpVolL));
			set(vb + 0x0E, Lo(core.InpVolR));
			set(vb + 0x10, Lo(core.MasterL.Value));
			set(vb + 0x12, Lo(core.MasterR.Value));
			// Must keep the order of the list in WriteVolumeBlock: 0x14 is IIRVol and 0x26
			// InCoefR.
			int16_t* coefs[] = {&core.IIRVol, &core.Comb1Vol, &core.Comb2Vol, &core.Comb3Vol, &core.Comb4Vol, &core.WallVol,
				&core.Apf1Vol, &core.Apf2Vol, &core.InCoefL, &core.InCoefR};
			for (uint32_t i = 0; i < std::size(coefs); i++)
				set(vb + 0x14 + i * 2, reinterpret_cast<uint16_t*>(coefs[i]));
		}
		for (uint32_t i = 0; i < 7; i++)
			set(0x7C0 + i * 2, &g_state.Spdif[i]);
	}

	// hi/lo halves of a 32-bit register.
	void WriteHalf(uint32_t& reg, bool hi, uint16_t value)
	{
		reg = hi ? ((reg & 0xFFFF) | (static_cast<uint32_t>(value) << 16)) : ((reg & 0xFFFF0000u) | value);
	}

	void UpdateGates(Core& core, uint32_t& reg, uint32_t new_value, uint32_t gate)
	{
		if (reg == new_value)
			return;
		// Only the flipped bits are visited, so register and gates must agree beforehand; InitCore
		// starts them as all ones and all -1. Going from 0xFFFFFF to 0xFFFFFD closes the gate of
		// voice 1 alone.
		const uint32_t changed = reg ^ new_value;
		reg = new_value;
		for (uint32_t v = 0; v < 24; v++)
		{
			if (changed & (1u << v))
				core.VoiceGates[v][gate] = (new_value & (1u << v)) ? -1 : 0;
		}
	}

	void WriteMMIX(Core& core, uint16_t value)
	{
		core.MMIX = value;
		// An open gate is -1, all bits set, because the mixer ANDs it with the sample.
		auto gate = [value](uint32_t bit) { return (value & (1u << bit)) ? -1 : 0; };
		// Pairs are left then right: 2 and 3 take the voices, 0 and 1 the core's input, 4 and 5
		// core 0's output.
		core.DryGates[2] = gate(11);
		core.DryGates[3] = gate(10);
		core.WetGates[2] = gate(9);
		core.WetGates[3] = gate(8);
		core.DryGates[0] = gate(7);
		core.DryGates[1] = gate(6);
		core.WetGates[0] = gate(5);
		core.WetGates[1] = gate(4);
		if (core.Index == 1)
		{
			core.DryGates[4] = gate(3);
			core.DryGates[5] = gate(2);
			core.WetGates[4] = gate(1);
			core.WetGates[5] = gate(0);
		}
	}

	void WriteATTR(Core& core, uint16_t value)
	{
		// Kept from before the fields change, since the status and IRQ steps below act on
		// transitions.
		const uint8_t old_irq = core.IRQEnable;
		const uint8_t old_mode = core.TransferMode;
		core.AttrBit0 = value & 1;
		core.DMABits = (value >> 1) & 7;
		core.TransferMode = (value >> 4) & 3;
		core.IRQEnable = (value >> 6) & 1;
		core.FxEnable = (value >> 7) & 1;
		core.NoiseClock = (value >> 8) & 0x3F;
		core.Mute = 0;
		core.ATTR = value;
		// Mode 0 drops 0x80 unless 0x400 is set; leaving mode 0 raises it. A change between two
		// nonzero modes leaves STATX alone.
		if (core.TransferMode == 0 && !(core.STATX & 0x400))
			core.STATX &= ~0x80;
		else if (old_mode == 0 && core.TransferMode != 0)
			core.STATX |= 0x80;
		core.ActiveTSA = core.TSA;
		if (old_irq != core.IRQEnable)
		{
			// Turning the IRQ off also clears this core's latched bit. While that bit is up
			// RaiseIrq ignores further hits, so this rearms it.
			if (!core.IRQEnable)
				g_state.Spdif[1] &= ~(4u << core.Index);
			else if (core.IRQA > RAM_MASK)
				Console::VerboseWarning("SPU2: Core %d IRQA Outside of SPU2 memory, Addr %x", core.Index, core.IRQA);
		}
	}

	void ManualTransfer(Core& core, uint16_t value)
	{
		const uint32_t address = core.ActiveTSA = core.TSA;
		// Sound RAM is shared, so a write through one core can hit the other's IRQ address.
		for (uint32_t c = 0; c < 2; c++)
		{
			if (g_state.Cores[c].IRQEnable && g_state.Cores[c].IRQA == address)
				Internal::RaiseIrq(c);
		}
		const uint32_t masked = address & RAM_MASK;
		if (masked > 0x27FF)
			Internal::InvalidateCache(masked, masked + 1);
		g_state.Ram[masked] = value;
		core.TSA = core.ActiveTSA = (address + 1) & RAM_MASK;
	}

	// A write to a voice address half: hi sets bits 16-19, lo bits 3-15.
	void WriteVoiceAddress(uint32_t& address, bool hi, uint16_t value)
	{
		// Either way bits 0-2 end up zero, which keeps the address on an eight-halfword block.
		// Upper half 0x5 then lower half 0x1234 gives 0x51230.
		if (hi)
			address = (address & 0xFFF8) | ((value & 0xFu) << 16);
		else
			address = (value & 0xFFF8u) | (address & 0xF0000);
	}

	void SilenceCore1()
	{
		// Acts on core 1 whichever core received the write.
		Core& core = g_state.Cores[1];
		core.FxEnable = 0;
		core.ESA = 0x7FFF8;
		core.EEA = 0x7FFFF;
		for (Voice& v : core.Voices)
		{
			v.VolumeL.Reg = v.VolumeR.Reg = 0;
			v.VolumeL.Value = v.VolumeR.Value = 0;
			v.EnvLevel = 0;
			v.EnvPhase = ENV_OFF;
			v.Pitch = 0;
			v.Modulated = 0;
			v.NextA = v.StartA = v.LoopStartA = 0x6FFFF;
		}
	}

	void WriteCoreRegister(Core& core, uint32_t reg, uint16_t value)
	{
		// reg: offset within core 0's layout (below 0x400).
		if (reg < 0x180)
		{
			Voice& voice = core.Voices[reg >> 4];
			switch (reg & 0xF)
			{
				case 0x0: Internal::WriteVolumeSlideReg(voice.VolumeL, value); return;
				case 0x2: Internal::WriteVolumeSlideReg(voice.VolumeR, value); return;
				case 0x4: voice.Pitch = value; return;
				case 0x6:
					voice.ADSR1 = value;
					Internal::UpdateEnvelopePhases(voice);
					return;
				case 0x8:
					voice.ADSR2 = value;
					Internal::UpdateEnvelopePhases(voice);
					return;
				case 0xA: voice.EnvLevel = value; return;
				default: return; // current volumes read only
			}
		}
		if (reg >= 0x1C0 && reg < 0x1C0 + 24 * 0xC)
		{
			// Reg 0x1D0 is offset 0x10: voice 1, field 4, the upper half of LoopStartA.
			const uint32_t off = reg - 0x1C0;
			Voice& voice = core.Voices[off / 0xC];
			const uint32_t field = off % 0xC;
			const bool hi = (field & 2) == 0;
			switch (field & ~2u)
			{
				case 0x0: WriteVoiceAddress(voice.StartA, hi, value); break;
				case 0x4:
					WriteVoiceAddress(voice.LoopStartA, hi, value);
					voice.LoopStartSet = 1;
					break;
				case 0x8:
					WriteVoiceAddress(voice.NextA, hi, value);
					// Bit 0 was just masked off. Setting it keeps the position past the first
					// halfword of the block, which is the ADPCM header.
					voice.NextA |= 1;
					break;
			}
			return;
		}
		if (reg >= 0x2E4 && reg < 0x33C)
		{
			uint32_t* reverb[] = {&core.Apf1Size, &core.Apf2Size, &core.SameLDst, &core.SameRDst, &core.Comb1L,
				&core.Comb1R, &core.Comb2L, &core.Comb2R, &core.SameLSrc, &core.SameRSrc, &core.DiffLDst, &core.DiffRDst,
				&core.Comb3L, &core.Comb3R, &core.Comb4L, &core.Comb4R, &core.Diff324, &core.Diff328, &core.Apf1LDst,
				&core.Apf1RDst, &core.Apf2LDst, &core.Apf2RDst};
			const uint32_t off = reg - 0x2E4;
			WriteHalf(*reverb[off / 4], (off & 2) == 0, value);
			return;
		}
		const uint32_t base = core.Index * 0x400;
		switch (reg)
		{
			case 0x180:
				WriteHalf(core.PMON, false, value);
				// Voice 0 is left out as it has no voice before it to be modulated by, though its
				// bit is still stored and reads back.
				for (uint32_t v = 1; v < 16; v++)
					core.Voices[v].Modulated = (value >> v) & 1;
				return;
			case 0x182:
				WriteHalf(core.PMON, true, value);
				for (uint32_t v = 16; v < 24; v++)
					core.Voices[v].Modulated = (value >> (v - 16)) & 1;
				return;
			case 0x184:
				WriteHalf(core.NON, false, value);
				for (uint32_t v = 0; v < 16; v++)
					core.Voices[v].Noise = (value >> v) & 1;
				return;
			case 0x186:
				WriteHalf(core.NON, true, value);
				for (uint32_t v = 16; v < 24; v++)
					core.Voices[v].Noise = (value >> (v - 16)) & 1;
				return;
			case 0x188: case 0x18A: case 0x18C: case 0x18E: case 0x190: case 0x192: case 0x194: case 0x196:
			{
				uint32_t* regs[] = {&core.VMIXL, &core.VMIXEL, &core.VMIXR, &core.VMIXER};
				// The registers come as dry left, wet left, dry right, wet right, while the gates
				// are dry left, dry right, wet left, wet right. Reg 0x192 is entry 2, VMIXR upper
				// half, gate 1.
				const uint32_t gates[] = {0, 2, 1, 3};
				const uint32_t i = (reg - 0x188) / 4;
				// A copy, because UpdateGates finds the changed bits by comparing with the old
				// register; writing in place would leave the gates as they were.
				uint32_t v = *regs[i];
				WriteHalf(v, (reg & 2) != 0, value);
				UpdateGates(core, *regs[i], v, gates[i]);
				return;
			}
			case 0x198: WriteMMIX(core, value); return;
			case 0x19A: WriteATTR(core, value); return;
			case 0x19C: WriteHalf(core.IRQA, true, value); return;
			case 0x19E: WriteHalf(core.IRQA, false, value); return;
			case 0x1A0: WriteHalf(core.KeyOn, false, value); return;
			case 0x1A2: WriteHalf(core.KeyOn, true, value); return;
			case 0x1A4: WriteHalf(core.KeyOff, false, value); return;
			case 0x1A6: WriteHalf(core.KeyOff, true, value); return;
			case 0x1A8: WriteHalf(core.TSA, true, value); return;
			case 0x1AA: WriteHalf(core.TSA, false, value); return;
			case 0x1AC: ManualTransfer(core, value); return;
			case 0x1B0:
				if (value == 0x7FFF)
					SilenceCore1();
				else
					Internal::WriteAdmas(core, value);
				return;
			case 0x2E0: WriteHalf(core.ESA, true, value); return;
			case 0x2E2: WriteHalf(core.ESA, false, value); return;
			// The low half is fixed at 0xFFFF, so the area ends with a 64K block, as ReverbStep's
			// size sum assumes.
			case 0x33C: core.EEA = (static_cast<uint32_t>(value) << 16) | 0xFFFF; return;
			case 0x33E: return;
			// The value is ignored: a write clears the end flags of voices 0-15, and the next case
			// those of 16-23.
			case 0x340: core.ENDX &= 0xFF0000; return;
			case 0x342: core.ENDX &= 0xFFFF; return;
			case 0x344: core.STATX = value; return;
			default: g_state.Shadow[(base + reg) >> 1] = value; return;
		}
	}

	void WriteVolumeBlock(Core& core, uint32_t reg, uint16_t value)
	{
		switch (reg)
		{
			case 0x00: Internal::WriteVolumeSlideReg(core.MasterL, value); return;
			case 0x02: Internal::WriteVolumeSlideReg(core.MasterR, value); return;
			case 0x04: core.FxVolL = static_cast<int16_t>(value); return;
			case 0x06: core.FxVolR = static_cast<int16_t>(value); return;
			case 0x08: core.ExtVolL = value; return;
			case 0x0A: core.ExtVolR = value; return;
			case 0x0C: core.InpVolL = value; return;
			case 0x0E: core.InpVolR = value; return;
			case 0x10: case 0x12: return;
			default:
			{
				int16_t* coefs[] = {&core.IIRVol, &core.Comb1Vol, &core.Comb2Vol, &core.Comb3Vol, &core.Comb4Vol, &core.WallVol,
					&core.Apf1Vol, &core.Apf2Vol, &core.InCoefL, &core.InCoefR};
				*coefs[(reg - 0x14) / 2] = static_cast<int16_t>(value);
				return;
			}
		}
	}
} // namespace

// While null, TimeUpdate still counts ticks and applies key changes but mixes nothing.
void (*SPU2::Internal::tick_routine)() = nullptr;

void SPU2::Internal::WriteCoreRegisterAt(Core& core, uint32_t reg, uint16_t value)
{
	WriteCoreRegister(core, reg, value);
}

void SPU2::Internal::EnsureMemory()
{
	if (s_ram)
		return;
	if (!s_ram.Allocate(RAM_HALFWORDS) || !s_shadow.Allocate(0x8000) || !s_cache.Allocate(CACHE_BLOCKS))
	{
		Console::Error("SPU2: Failed to allocate %zu bytes of sound memory.",
			RAM_HALFWORDS * sizeof(uint16_t) + 0x8000 * sizeof(uint16_t) + CACHE_BLOCKS * sizeof(CacheEntry));
		std::abort();
	}
	g_state.Ram = s_ram.get();
	g_state.Shadow = s_shadow.get();
	g_state.Cache = s_cache.get();
	BuildRegisterTable();
}

void SPU2::Internal::ClearMemory()
{
	EnsureMemory();
	s_shadow.Clear();
	s_ram.Clear();
	ClearCache();
	// Two self-looping blocks in which stray voices idle.
	std::memset(g_state.Ram + 0x2800, 0x07, 16);
	// 16 bytes are the eight halfwords of one block. InitCore starts every voice on the block at
	// 0x2800.
	std::memset(g_state.Ram + 0xE870, 0x07, 16);
}

void SPU2::Internal::ClearCache()
{
	s_cache.Clear();
}

void SPU2::Internal::InvalidateCache(uint32_t first, uint32_t end)
{
	// Also keeps the end - 1 below from wrapping when end is 0.
	if (end <= first)
		return;
	// Blocks are eight halfwords: first 0x2807 with end 0x2809 touches blocks 0x500 and 0x501.
	for (uint32_t b = first >> 3; b <= ((end - 1) >> 3) && b < CACHE_BLOCKS; b++)
		g_state.Cache[b].Valid = 0;
}

void SPU2::Internal::InitCore(uint32_t index)
{
	Core& core = g_state.Cores[index];
	core.Index = index;
	for (auto& gates : core.VoiceGates)
		for (int32_t& g : gates)
			g = -1;
	for (uint32_t i = 0; i < 6; i++)
	{
		core.DryGates[i] = (i >= 4) ? 0 : -1;
		core.WetGates[i] = (i >= 4 && index == 0) ? 0 : -1;
	}
	core.ExtVolL = core.ExtVolR = 0x7FFF;
	core.InpVolL = core.InpVolR = 0x7FFF;
	core.FxVolL = core.FxVolR = 0;
	core.MasterL.Reg = core.MasterR.Reg = 0;
	core.MasterL.Value = core.MasterR.Value = 0;
	core.Mute = core.DMABits = core.NoiseClock = 0;
	core.NoiseCounter = 0;
	core.NoiseOut = 0;
	core.ADMAS = 0;
	core.AdmaInProgress = 0;
	core.DMACountdown = 0;
	core.InputDataLeft = core.InputDataTransferred = core.InputDataProgress = 0;
	core.DMASource = nullptr;
	core.KeyOn = 0;
	core.AttrBit0 = core.TransferMode = 0;
	core.ATTR = 0;
	core.IRQEnable = core.FxEnable = 0;
	core.PS1TransferCtrl = 0;
	core.InputPosWrite = 0x100;
	core.MMIX = index == 0 ? 0xFF0 : 0xFFC;
	core.ESA = index == 0 ? 0xEFFF8 : 0xFFFF8;
	core.EEA = index == 0 ? 0xEFFFF : 0xFFFFF;
	// Matches the VoiceGates opened above; UpdateGates relies on it.
	core.VMIXL = core.VMIXR = core.VMIXEL = core.VMIXER = 0xFFFFFF;
	core.IRQA = 0x800;
	core.STATX = 0x80;
	core.ENDX = 0xFFFFFF;
	std::memset(core.DownL, 0, sizeof(core.DownL) * 4);
	core.ReverbPos = 0;
	for (Voice& v : core.Voices)
	{
		v.VolumeL.Reg = v.VolumeR.Reg = 0;
		v.VolumeL.Value = v.VolumeR.Value = 0;
		v.EnvCounter = 0;
		v.EnvLevel = 0;
		v.EnvPhase = ENV_OFF;
		v.Pitch = 0x3FFF;
		v.StartA = v.LoopStartA = 0x2800;
		v.NextA = 0x2801;
		std::memset(v.Ring, 0, sizeof(v.Ring));
		v.WritePos = v.ReadPos = 0;
	}
	// Shared by both cores, so initialising either one restarts the position for both.
	g_state.OutPos = 0;
}

void SPU2::Internal::RaiseIrq(uint32_t c)
{
	const uint16_t bit = static_cast<uint16_t>(4u << c);
	if ((g_state.Spdif[1] & bit) || !g_state.Cores[c].IRQEnable)
		return;
	g_state.Spdif[1] |= bit;
	iopSpu2Irq();
}

void SPU2::Internal::CheckIrq(uint32_t address)
{
	for (uint32_t c = 0; c < 2; c++)
	{
		if (g_state.Cores[c].IRQEnable && g_state.Cores[c].IRQA == address)
			RaiseIrq(c);
	}
}

void SPU2::Internal::WriteRam(uint32_t address, int16_t value)
{
	// Masked first so that the IRQ compare sees the address really written.
	address &= RAM_MASK;
	CheckIrq(address);
	g_state.Ram[address] = static_cast<uint16_t>(value);
}

void SPU2::Internal::RebuildPlayMode()
{
	const uint16_t out = g_state.Spdif[0];
	// The tests are in order of priority: bit 2 wins over bit 8, and bit 5 counts only when both
	// are clear, so 0x24 gives 8 and 0x20 gives 1. OutputTick bypasses core 1's mix for 8 and
	// silences core 0's output for 4.
	if (out & 0x4)
		g_state.PlayMode = 8;
	else if (out & 0x100)
		g_state.PlayMode = (g_state.Spdif[3] & 2) ? 2 : 4;
	else
		g_state.PlayMode = (out >> 5) & 1;
}

void SPU2::Internal::KeyOnOffPending(Core& core)
{
	// Key off goes first, so a voice with both bits set gets its key on last.
	if (core.KeyOff)
	{
		for (uint32_t v = 0; v < 24; v++)
			if (core.KeyOff & (1u << v))
				KeyOff(core, v);
		core.KeyOff = 0;
	}
	if (core.KeyOn)
	{
		core.ENDX &= ~core.KeyOn;
		for (uint32_t v = 0; v < 24; v++)
			if (core.KeyOn & (1u << v))
				KeyOn(core, v);
		core.KeyOn = 0;
	}
}

void SPU2::Internal::TimeUpdate(uint64_t cycle)
{
	// The difference is cut to 32 bits. A cycle up to 14 behind LastCycle shows as 0xFFFFFFF2 or
	// more and is ignored, not taken for a huge gap.
	uint32_t delta = static_cast<uint32_t>(cycle - g_state.LastCycle);
	if (delta > 0xFFFFFFF1u)
		return;
	if (delta > MAX_CATCH_UP_CYCLES)
	{
		// Ticks further back than the limit are dropped and never produced.
		g_state.LastCycle = cycle - MAX_CATCH_UP_CYCLES;
		delta = MAX_CATCH_UP_CYCLES;
	}
	while (delta >= TICK_CYCLES)
	{
		// Moves by whole ticks and not to cycle, so the leftover counts toward the next call.
		g_state.LastCycle += TICK_CYCLES;
		// Raised before the tick, whose reverb picks its side from the parity.
		g_state.Ticks++;
		KeyOnOffPending(g_state.Cores[0]);
		KeyOnOffPending(g_state.Cores[1]);
		if (tick_routine)
			tick_routine();
		delta -= TICK_CYCLES;
	}
	// Runs after the ticks, and also when none was due.
	DmaCountdown(0, cycle);
	DmaCountdown(1, cycle);
}

void SPU2::CatchUp()
{
	Internal::TimeUpdate(iopRegs.cycle);
}

uint64_t SPU2::GetLastCycle()
{
	return g_state.LastCycle;
}

uint16_t SPU2::ReadRegister16(uint32_t address)
{
	Internal::EnsureMemory();
	CatchUp();
	if ((address >> 16) == 0x1F80)
		return Internal::ReadPS1Register(address);
	if ((address & 0xFFFF) >= 0x800)
		return g_state.Shadow[(address & 0x1FFF) >> 1];
	return *s_reg_table[(address & 0x7FF) >> 1];
}

void SPU2::WriteRegister16(uint32_t address, uint16_t value)
{
	Internal::EnsureMemory();
	// Past ticks must run with the old register values, so this comes before the store.
	CatchUp();
	if ((address >> 16) == 0x1F80)
	{
		Internal::WritePS1Register(address, value);
		return;
	}
	const uint32_t reg = address & 0x7FE;
	if (reg < 0x760)
	{
		Core& core = g_state.Cores[reg >= 0x400 ? 1 : 0];
		WriteCoreRegister(core, reg & 0x3FE, value);
		return;
	}
	if (reg < 0x7B0)
	{
		// 0x78A is core 1, offset 2: MasterR.
		const uint32_t c = reg >= 0x788 ? 1 : 0;
		const uint32_t off = reg - 0x760 - c * 0x28;
		WriteVolumeBlock(g_state.Cores[c], off, value);
		return;
	}
	if (reg >= 0x7C0 && reg <= 0x7CC)
	{
		g_state.Spdif[(reg - 0x7C0) >> 1] = value;
		// After the store, since the mode is worked out from Spdif itself.
		if (reg == 0x7C0 || reg == 0x7C2 || reg == 0x7C6 || reg == 0x7C8 || reg == 0x7CC)
			Internal::RebuildPlayMode();
		return;
	}
	// The table still points these offsets at the shadow block, so the value reads back.
	g_state.Shadow[reg >> 1] = value;
}
