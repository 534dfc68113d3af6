// The save-state block: one fixed-size image of the shadow registers, sound RAM, both cores and
// the shared registers. DMA positions are stored as byte offsets into IOP memory.

#include "core/SPU2/Spu2.h"
#include "core/SPU2/Spu2State.h"

#include "core/FreezeData.h"
#include "core/IOP/IopMem.h"
#include "core/SysMemory.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace
{
	using namespace SPU2;

	constexpr uint32_t FREEZE_ID = 0x1227521;
	// Load accepts blocks of version 13 and below without taking anything from them.
	constexpr uint32_t FREEZE_VERSION = 14;

	// Describes the layout of the block and is used for its size and offsets alone. Save and Load
	// copy each member with memcpy, so the caller's buffer needs no particular alignment.
	struct FreezeBlock
	{
		uint32_t id;
		uint8_t shadow[0x10000];
		uint8_t ram[0x200000];
		uint32_t version;
		Core cores[2];
		uint16_t spdif[7];
		uint16_t out_pos;
		uint16_t reserved;
		// Explicit padding that puts ticks on a four-byte boundary, at 0x213F9C.
		uint16_t pad0;
		uint32_t ticks;
		uint64_t last_cycle;
		uint32_t play_mode;
		uint32_t pad1;
	};
	// The layout is the file format: a member that moves or changes size would make existing
	// states unreadable, and these checks turn that into a build error.
	static_assert(sizeof(FreezeBlock) == 0x213FB0);
	static_assert(offsetof(FreezeBlock, shadow) == 0x4);
	static_assert(offsetof(FreezeBlock, ram) == 0x10004);
	static_assert(offsetof(FreezeBlock, version) == 0x210004);
	static_assert(offsetof(FreezeBlock, cores) == 0x210008);
	// Fixes the size of a Core at 0x1FC0 bytes; two of them end at 0x213F88, where spdif starts.
	static_assert(offsetof(FreezeBlock, cores) + sizeof(Core) == 0x211FC8);
	static_assert(offsetof(FreezeBlock, spdif) == 0x213F88);
	static_assert(offsetof(FreezeBlock, out_pos) == 0x213F96);
	static_assert(offsetof(FreezeBlock, reserved) == 0x213F98);
	static_assert(offsetof(FreezeBlock, ticks) == 0x213F9C);
	static_assert(offsetof(FreezeBlock, last_cycle) == 0x213FA0);
	static_assert(offsetof(FreezeBlock, play_mode) == 0x213FA8);

	// Cores are stored as raw memory images, so the order and types of the fields of Core belong
	// to the format too. A new field that is not to be saved must stay out of Core and Voice.
	static_assert(offsetof(Core, VoiceGates) == 4);
	static_assert(offsetof(Core, DryGates) == 388);
	static_assert(offsetof(Core, WetGates) == 412);
	static_assert(offsetof(Core, MasterL) == 436);
	static_assert(offsetof(Core, MasterR) == 448);
	static_assert(offsetof(Core, ExtVolL) == 460);
	static_assert(offsetof(Core, InpVolL) == 468);
	static_assert(offsetof(Core, FxVolL) == 476);
	static_assert(offsetof(Core, Voices) == 488);
	// Also fixes the size of the voice array: 24 voices of 264 bytes after offset 488 end at 6824.
	static_assert(offsetof(Core, IRQA) == 6824);
	static_assert(offsetof(Core, TSA) == 6828);
	static_assert(offsetof(Core, ActiveTSA) == 6832);
	static_assert(offsetof(Core, IRQEnable) == 6836);
	static_assert(offsetof(Core, NoiseClock) == 6841);
	static_assert(offsetof(Core, NoiseCounter) == 6844);
	static_assert(offsetof(Core, NoiseOut) == 6848);
	static_assert(offsetof(Core, ADMAS) == 6852);
	static_assert(offsetof(Core, DMACountdown) == 6856);
	static_assert(offsetof(Core, LastClock) == 6864);
	static_assert(offsetof(Core, InputDataLeft) == 6872);
	static_assert(offsetof(Core, InputDataProgress) == 6884);
	static_assert(offsetof(Core, InCoefL) == 6888);
	static_assert(offsetof(Core, Apf1Size) == 6892);
	static_assert(offsetof(Core, Apf1Vol) == 6900);
	static_assert(offsetof(Core, SameLSrc) == 6904);
	static_assert(offsetof(Core, Diff324) == 6912);
	static_assert(offsetof(Core, SameLDst) == 6920);
	static_assert(offsetof(Core, DiffLDst) == 6928);
	static_assert(offsetof(Core, IIRVol) == 6936);
	static_assert(offsetof(Core, Comb1L) == 6940);
	static_assert(offsetof(Core, Comb4R) == 6968);
	static_assert(offsetof(Core, Comb1Vol) == 6972);
	static_assert(offsetof(Core, Apf1LDst) == 6980);
	static_assert(offsetof(Core, Apf2RDst) == 6992);
	static_assert(offsetof(Core, DownL) == 6996);
	static_assert(offsetof(Core, DownR) == 7252);
	static_assert(offsetof(Core, UpL) == 7508);
	static_assert(offsetof(Core, UpR) == 7764);
	static_assert(offsetof(Core, ReverbPos) == 8020);
	static_assert(offsetof(Core, ESA) == 8024);
	static_assert(offsetof(Core, PMON) == 8032);
	static_assert(offsetof(Core, VMIXL) == 8040);
	static_assert(offsetof(Core, ENDX) == 8056);
	static_assert(offsetof(Core, MMIX) == 8060);
	static_assert(offsetof(Core, ATTR) == 8064);
	static_assert(offsetof(Core, AttrBit0) == 8077);
	static_assert(offsetof(Core, TransferMode) == 8078);
	static_assert(offsetof(Core, DMASource) == 8088);
	// DMASource and DMADest are eight bytes apart, which leaves each pointer slot just large
	// enough for the 64-bit offset stored in its place.
	static_assert(offsetof(Core, DMADest) == 8096);
	static_assert(offsetof(Core, SizeLeft) == 8104);
	static_assert(offsetof(Core, KeyOn) == 8112);
	static_assert(offsetof(Core, PS1TransferCtrl) == 8120);

	static_assert(offsetof(Voice, VolumeR) == 12);
	static_assert(offsetof(Voice, ADSR1) == 24);
	static_assert(offsetof(Voice, Phases) == 28);
	static_assert(offsetof(Voice, EnvCounter) == 68);
	static_assert(offsetof(Voice, EnvLevel) == 72);
	static_assert(offsetof(Voice, EnvPhase) == 76);
	static_assert(offsetof(Voice, Pitch) == 80);
	static_assert(offsetof(Voice, LoopStartA) == 84);
	static_assert(offsetof(Voice, NextA) == 92);
	static_assert(offsetof(Voice, Prev1) == 96);
	static_assert(offsetof(Voice, Modulated) == 104);
	static_assert(offsetof(Voice, LoopFlags) == 107);
	static_assert(offsetof(Voice, PitchFrac) == 108);
	static_assert(offsetof(Voice, LastOutput) == 112);
	static_assert(offsetof(Voice, Cache) == 120);
	static_assert(offsetof(Voice, Ring) == 128);
	static_assert(offsetof(Voice, WritePos) == 256);
	static_assert(offsetof(Voice, ReadPos) == 260);

	constexpr size_t CORE_DMA_SOURCE = offsetof(Core, DMASource);
	constexpr size_t CORE_DMA_DEST = offsetof(Core, DMADest);

	// Zero without IOP memory, which makes ValidOffset refuse every offset except -1.
	uint32_t IopMemoryBytes()
	{
		return iopMem ? SysMemory::GetIOPRAMSize() : 0;
	}

	// A DMA position as the block stores it: the byte offset into IOP memory, -1 for none (and for a
	// position outside IOP memory, which cannot be carried across).
	int64_t PointerToOffset(const uint16_t* p)
	{
		const uint8_t* bytes = reinterpret_cast<const uint8_t*>(p);
		// The end is exclusive, so each offset stored here also passes ValidOffset when IOP memory
		// has the same size.
		if (!p || !iopMem || bytes < iopMem || bytes >= iopMem + IopMemoryBytes())
			return -1;
		return bytes - iopMem;
	}

	bool InRange(int32_t v, int32_t lo, int32_t hi)
	{
		return v >= lo && v <= hi;
	}

	// Checks the current value of the slide and none of its other fields.
	bool ValidSlide(const VolumeSlide& s)
	{
		return InRange(s.Value, -0x8000, 0x7FFF);
	}

	// Load turns the offset into a halfword pointer, so it must be even and inside the IOP memory
	// present now. A position beyond a smaller memory is refused.
	bool ValidOffset(int64_t offset)
	{
		return offset == -1 || (offset >= 0 && !(offset & 1) && offset < static_cast<int64_t>(IopMemoryBytes()));
	}

	// The values that index memory or scale samples must be in the ranges the processor keeps
	// them in; a block with any other is damaged.
	bool ValidCore(const Core& core, uint32_t index, int64_t source, int64_t dest)
	{
		// Index must match the slot because it selects the IOP DMA channel and the input buffer
		// address; a wrong one would steer one core's transfers into the other's.
		if (core.Index != index || core.ReverbPos > 63 || core.NoiseClock > 0x3F)
			return false;
		if (!ValidOffset(source) || !ValidOffset(dest))
			return false;
		// AutoDmaBlockCopy adds this value to the source position.
		if (core.InputDataProgress > RAM_HALFWORDS)
			return false;
		if (!ValidSlide(core.MasterL) || !ValidSlide(core.MasterR))
			return false;
		for (int32_t v : {core.ExtVolL, core.ExtVolR, core.InpVolL, core.InpVolR, core.FxVolL, core.FxVolR})
		{
			// The range spans both the signed and the unsigned reading of a 16-bit register.
			if (!InRange(v, -0x8000, 0xFFFF))
				return false;
		}
		for (const Voice& voice : core.Voices)
		{
			if (!ValidSlide(voice.VolumeL) || !ValidSlide(voice.VolumeR))
				return false;
			// Envelope levels cannot be negative, the two previous samples are signed 16-bit
			// values, and LastOutput is allowed one bit more.
			if (!InRange(voice.EnvLevel, 0, 0x7FFF) || !InRange(voice.Prev1, -0x8000, 0x7FFF) ||
				!InRange(voice.Prev2, -0x8000, 0x7FFF) || !InRange(voice.LastOutput, -0x10000, 0x10000))
				return false;
			for (int32_t s : voice.Ring)
			{
				if (!InRange(s, -0x8000, 0x7FFF))
					return false;
			}
		}
		return true;
	}

	// Prints a warning and nothing else; the machine keeps its present state in both cases.
	void WarnAndKeep(bool older_version)
	{
		std::fputs("\n*** SPU2 Warning:\n", stderr);
		std::fputs(older_version ? "\tSavestate version is from an older version of KORVU.\n" :
								   "\tThe savestate you are trying to load is incorrect or corrupted.\n",
			stderr);
		std::fputs("\tAudio may not recover correctly.  Save your game to memorycard, reset,\n\n"
				   "\tand then continue from there.\n\n",
			stderr);
	}

	// Writes the whole block from g_state. Host pointers mean nothing in another run, so after the
	// raw copy of each core they are replaced in the image, while the live core stays untouched.
	int32_t Save(uint8_t* data)
	{
		const uint32_t id = FREEZE_ID;
		const uint32_t version = FREEZE_VERSION;
		std::memcpy(data + offsetof(FreezeBlock, id), &id, 4);
		std::memcpy(data + offsetof(FreezeBlock, shadow), g_state.Shadow, 0x10000);
		std::memcpy(data + offsetof(FreezeBlock, ram), g_state.Ram, 0x200000);
		std::memcpy(data + offsetof(FreezeBlock, version), &version, 4);
		for (uint32_t c = 0; c < 2; c++)
		{
			uint8_t* image = data + offsetof(FreezeBlock, cores) + c * sizeof(Core);
			std::memcpy(image, &g_state.Cores[c], sizeof(Core));
			// The cache pointer of each voice is blanked because Load derives it again from NextA.
			for (uint32_t v = 0; v < 24; v++)
				std::memset(image + offsetof(Core, Voices) + v * sizeof(Voice) + offsetof(Voice, Cache), 0, 8);
			const int64_t source = PointerToOffset(g_state.Cores[c].DMASource);
			const int64_t dest = PointerToOffset(g_state.Cores[c].DMADest);
			// Overwrites the copied pointers with their offsets, so this must come after the copy
			// of the core.
			std::memcpy(image + CORE_DMA_SOURCE, &source, 8);
			std::memcpy(image + CORE_DMA_DEST, &dest, 8);
		}
		std::memcpy(data + offsetof(FreezeBlock, spdif), g_state.Spdif, sizeof(g_state.Spdif));
		std::memcpy(data + offsetof(FreezeBlock, out_pos), &g_state.OutPos, 2);
		std::memcpy(data + offsetof(FreezeBlock, reserved), &g_state.Reserved, 2);
		// Padding is written as zero so that the block holds no leftover bytes of the caller's
		// buffer.
		std::memset(data + offsetof(FreezeBlock, pad0), 0, 2);
		std::memcpy(data + offsetof(FreezeBlock, ticks), &g_state.Ticks, 4);
		std::memcpy(data + offsetof(FreezeBlock, last_cycle), &g_state.LastCycle, 8);
		std::memcpy(data + offsetof(FreezeBlock, play_mode), &g_state.PlayMode, 4);
		std::memset(data + offsetof(FreezeBlock, pad1), 0, 4);
		return 0;
	}

	// Checks everything on copies before it changes g_state, so a return of -1 leaves the running
	// processor as it was. Once the copying starts, no step can fail.
	int32_t Load(const uint8_t* data)
	{
		uint32_t id, version;
		std::memcpy(&id, data + offsetof(FreezeBlock, id), 4);
		std::memcpy(&version, data + offsetof(FreezeBlock, version), 4);
		if (id != FREEZE_ID)
		{
			WarnAndKeep(false);
			return -1;
		}
		// An old state counts as loaded so that the rest of the machine can go on; the sound
		// processor keeps its registers and RAM, and just its cache is cleared.
		if (version <= 13)
		{
			WarnAndKeep(true);
			Internal::ClearCache();
			return 0;
		}

		// These copies hold offsets in their pointer members until the end of the checks, so those
		// members must not be followed.
		auto cores = std::make_unique<Core[]>(2);
		int64_t source[2], dest[2];
		for (uint32_t c = 0; c < 2; c++)
		{
			const uint8_t* image = data + offsetof(FreezeBlock, cores) + c * sizeof(Core);
			std::memcpy(static_cast<void*>(&cores[c]), image, sizeof(Core));
			std::memcpy(&source[c], image + CORE_DMA_SOURCE, 8);
			std::memcpy(&dest[c], image + CORE_DMA_DEST, 8);
			if (!ValidCore(cores[c], c, source[c], dest[c]))
			{
				std::fputs("\n*** SPU2 Warning:\n\tThe savestate holds values the sound processor cannot have; it "
						   "was not loaded.\n\n",
					stderr);
				return -1;
			}
		}
		uint16_t out_pos;
		std::memcpy(&out_pos, data + offsetof(FreezeBlock, out_pos), 2);
		// The position is added to input buffer addresses, and each channel's buffer holds 512
		// halfwords, so 511 is the last valid value.
		if (out_pos > 511)
			return -1;

		std::memcpy(g_state.Shadow, data + offsetof(FreezeBlock, shadow), 0x10000);
		std::memcpy(g_state.Ram, data + offsetof(FreezeBlock, ram), 0x200000);
		// Cached blocks were made from the RAM contents just replaced.
		Internal::ClearCache();
		for (uint32_t c = 0; c < 2; c++)
		{
			Core& core = g_state.Cores[c];
			std::memcpy(static_cast<void*>(&core), &cores[c], sizeof(Core));
			// The raw copy above put an offset where a pointer belongs; -1 becomes null, for which
			// AutoDmaBlockCopy falls back to the channel's address.
			core.DMASource = (source[c] < 0) ? nullptr : reinterpret_cast<uint16_t*>(iopMem + source[c]);
			core.DMADest = (dest[c] < 0) ? nullptr : reinterpret_cast<uint16_t*>(iopMem + dest[c]);
			for (Voice& voice : core.Voices)
			{
				// The phase table follows ADSR1 and ADSR2; a phase the processor never has is off.
				Internal::UpdateEnvelopePhases(voice);
				if (voice.EnvPhase > ENV_RELEASE)
					voice.EnvPhase = ENV_OFF;
				// One cache entry covers eight halfwords: a NextA of 0x2805 selects entry 0x500
				// before the mask. The mask keeps the index inside the table for every NextA in
				// the block.
				voice.Cache = &g_state.Cache[(voice.NextA >> 3) & (CACHE_BLOCKS - 1)];
			}
		}
		std::memcpy(g_state.Spdif, data + offsetof(FreezeBlock, spdif), sizeof(g_state.Spdif));
		g_state.OutPos = out_pos;
		std::memcpy(&g_state.Reserved, data + offsetof(FreezeBlock, reserved), 2);
		std::memcpy(&g_state.Ticks, data + offsetof(FreezeBlock, ticks), 4);
		std::memcpy(&g_state.LastCycle, data + offsetof(FreezeBlock, last_cycle), 8);
		std::memcpy(&g_state.PlayMode, data + offsetof(FreezeBlock, play_mode), 4);
		return 0;
	}
} // namespace

// A caller asks for the size with mode 2, supplies a buffer of that size, and then saves or loads.
// Mode 2 does not look at the data pointer, which may still be null.
int32_t SPU2::DoFreeze(uint32_t mode, GSFreezeData* data)
{
	if (!data)
	{
		std::puts("SPU2 savestate null pointer!");
		return -1;
	}
	if (mode == 2)
	{
		data->size = sizeof(FreezeBlock);
		return 0;
	}
	if (!data->data)
	{
		std::puts("SPU2 savestate null pointer!");
		return -1;
	}
	// The size must match exactly, because Save and Load use fixed offsets and check no bounds
	// themselves.
	if (data->size != static_cast<int32_t>(sizeof(FreezeBlock)))
		return -1;
	// Sound RAM has to exist before either direction copies it.
	Internal::EnsureMemory();
	if (mode == 1)
		return Save(data->data);
	if (mode == 0)
		return Load(data->data);
	return -1;
}
