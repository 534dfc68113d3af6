// The sound processor's state: two cores over one 2 MB sound RAM, their 24 voices each, the shared
// registers and the decoded-block cache. The core and voice records are laid out as the save-state
// block stores them (Spu2Freeze.cpp checks every offset), so a state is saved by copying them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace SPU2
{
	static constexpr uint32_t RAM_HALFWORDS = 0x100000;
	static constexpr uint32_t RAM_MASK = 0xFFFFF;
	static constexpr uint32_t CACHE_BLOCKS = RAM_HALFWORDS / 8;
	static constexpr uint32_t TICK_CYCLES = 768; // 36,864,000 Hz / 48,000 Hz
	static constexpr uint32_t MAX_CATCH_UP_CYCLES = 3686400; // 4,800 ticks
	static constexpr uint32_t DMA_CYCLES_PER_HALFWORD = 24;
	static constexpr uint32_t NO_INPUT_WRITE = 0xFFFF;

	// A volume register with its slide: the register as written, the slide's counter and the value.
	struct VolumeSlide
	{
		uint16_t Reg;
		uint16_t Pad;
		uint32_t Counter;
		int32_t Value;
	};
	static_assert(sizeof(VolumeSlide) == 12);

	struct EnvelopePhase
	{
		uint8_t Decrease;
		uint8_t Exponential;
		uint8_t Shift;
		int8_t Step;
		int32_t Target;
	};
	static_assert(sizeof(EnvelopePhase) == 8);

	struct CacheEntry
	{
		uint8_t Valid;
		int16_t Samples[28];
		int32_t Prev1;
		int32_t Prev2;
	};

	enum EnvelopeState : uint8_t
	{
		ENV_OFF = 0,
		ENV_ATTACK = 1,
		ENV_DECAY = 2,
		ENV_SUSTAIN = 3,
		ENV_RELEASE = 4,
	};

	struct Voice
	{
		VolumeSlide VolumeL;
		VolumeSlide VolumeR;
		uint16_t ADSR1;
		uint16_t ADSR2;
		EnvelopePhase Phases[5]; // 1 to 4 used
		uint32_t EnvCounter;
		int32_t EnvLevel;
		uint8_t EnvPhase;
		uint8_t Pad0[3];
		uint16_t Pitch;
		uint16_t Pad1;
		uint32_t LoopStartA;
		uint32_t StartA;
		uint32_t NextA;
		int32_t Prev1;
		int32_t Prev2;
		uint8_t Modulated;
		uint8_t Noise;
		uint8_t LoopStartSet;
		uint8_t LoopFlags;
		uint32_t PitchFrac;
		int32_t LastOutput;
		uint32_t Pad2;
		CacheEntry* Cache;
		int32_t Ring[32];
		int32_t WritePos;
		int32_t ReadPos;
	};
	static_assert(sizeof(Voice) == 264);

	struct Core
	{
		uint32_t Index;
		int32_t VoiceGates[24][4]; // dry left, dry right, wet left, wet right
		int32_t DryGates[6]; // input left, input right, voices left, voices right, external left, right
		int32_t WetGates[6];
		VolumeSlide MasterL;
		VolumeSlide MasterR;
		int32_t ExtVolL, ExtVolR;
		int32_t InpVolL, InpVolR;
		int32_t FxVolL, FxVolR;
		uint32_t Pad0;
		Voice Voices[24];
		uint32_t IRQA;
		uint32_t TSA;
		uint32_t ActiveTSA;
		uint8_t IRQEnable;
		uint8_t FxEnable;
		uint8_t Mute;
		uint8_t AdmaInProgress;
		uint8_t DMABits;
		uint8_t NoiseClock;
		uint8_t Pad1[2];
		int32_t NoiseCounter;
		uint32_t NoiseOut;
		uint16_t ADMAS;
		uint16_t Pad2;
		int32_t DMACountdown;
		uint32_t Pad3;
		uint64_t LastClock;
		uint32_t InputDataLeft;
		uint32_t InputDataTransferred;
		uint32_t InputPosWrite;
		uint32_t InputDataProgress;
		int16_t InCoefL, InCoefR;
		uint32_t Apf1Size, Apf2Size;
		int16_t Apf1Vol, Apf2Vol;
		uint32_t SameLSrc, SameRSrc;
		uint32_t Diff324, Diff328; // cross reflection sources read by the right and the left phase
		uint32_t SameLDst, SameRDst;
		uint32_t DiffLDst, DiffRDst;
		int16_t IIRVol, WallVol;
		uint32_t Comb1L, Comb1R, Comb2L, Comb2R, Comb3L, Comb3R, Comb4L, Comb4R;
		int16_t Comb1Vol, Comb2Vol, Comb3Vol, Comb4Vol;
		uint32_t Apf1LDst, Apf1RDst, Apf2LDst, Apf2RDst;
		int16_t DownL[128];
		int16_t DownR[128];
		int16_t UpL[128];
		int16_t UpR[128];
		uint32_t ReverbPos;
		uint32_t ESA;
		uint32_t EEA;
		uint32_t PMON;
		uint32_t NON;
		uint32_t VMIXL, VMIXR, VMIXEL, VMIXER;
		uint32_t ENDX;
		uint16_t MMIX;
		uint16_t STATX;
		uint16_t ATTR;
		uint8_t Reserved0[11];
		uint8_t AttrBit0;
		uint8_t TransferMode;
		uint8_t Reserved1[9];
		uint16_t* DMASource;
		uint16_t* DMADest;
		uint32_t SizeLeft;
		uint32_t Direction; // 1: from sound RAM
		uint32_t KeyOn;
		uint32_t KeyOff;
		uint32_t PS1TransferCtrl;
		uint32_t Pad4;
	};
	static_assert(sizeof(Core) == 8128);

	// The whole processor. The shared registers 0x7C0-0x7CC are kept in order.
	struct State
	{
		uint16_t* Ram; // 0x100000 halfwords
		uint16_t* Shadow; // 0x8000 halfwords (64 KB)
		CacheEntry* Cache; // CACHE_BLOCKS entries
		Core Cores[2];
		uint16_t Spdif[7]; // 0x7C0 SPDIF out, 0x7C2 IRQ info, 0x7C4, 0x7C6 mode, 0x7C8 media, 0x7CA, 0x7CC
		uint16_t OutPos;
		uint16_t Reserved;
		uint32_t Ticks;
		uint64_t LastCycle;
		uint32_t PlayMode;
		uint8_t DeferredDmaIrq[2];
	};
	extern State g_state;

	// The four coefficients of each of 256 interpolation rows (Spu2Interpolation.cpp).
	extern const int16_t InterpolationTable[256][4];
	// The 512 entries in order (row r = G[255-r], G[511-r], G[256+r], G[r]).
	int16_t InterpolationEntry(uint32_t index);

	namespace Internal
	{
		// Allocates sound RAM, the shadow block and the cache once (zeroed); builds the register
		// pointer table.
		void EnsureMemory();
		void ClearMemory();
		void InitCore(uint32_t index);
		void InvalidateCache(uint32_t first_halfword, uint32_t end_halfword);
		void ClearCache();

		void TimeUpdate(uint64_t cycle);
		void RaiseIrq(uint32_t core);
		// IRQ check of every core whose IRQ is enabled against a sound RAM address.
		void CheckIrq(uint32_t address);
		void WriteRam(uint32_t address, int16_t value);
		void RebuildPlayMode();
		void WriteVolumeSlideReg(VolumeSlide& slide, uint16_t value);
		void TickVolumeSlide(VolumeSlide& slide);
		void UpdateEnvelopePhases(Voice& voice);
		bool TickEnvelope(Voice& voice);
		void DecodeBlock(const uint16_t* block, int16_t* out, int32_t& prev1, int32_t& prev2);
		void KeyOn(Core& core, uint32_t voice);
		void KeyOff(Core& core, uint32_t voice);
		// One voice for one tick: left and right after envelope and volume.
		void RunVoice(Core& core, uint32_t voice, int32_t& left, int32_t& right);
		void AdvanceNoise(Core& core);
		void ReverbStep(Core& core, int32_t in_l, int32_t in_r, int32_t& out_l, int32_t& out_r);
		int32_t Downsample(const int16_t* buffer, uint32_t pos);
		int32_t Upsample(const int16_t* buffer, uint32_t pos);
		void OutputTick();
		void InputSample(uint32_t core, int32_t& left, int32_t& right);
		void InputSampleHiRes(uint32_t core, int32_t& left, int32_t& right);
		void DmaCountdown(uint32_t core, uint64_t cycle);
		void WriteAdmas(Core& core, uint16_t value);
		// A write to one of a core's registers by its offset in core 0's layout (below 0x400).
		void WriteCoreRegisterAt(Core& core, uint32_t reg, uint16_t value);
		// The PS1-mode register window 0x1F801C00-0x1F801DFF (Spu2Ps1Registers.cpp).
		uint16_t ReadPS1Register(uint32_t address);
		void WritePS1Register(uint32_t address, uint16_t value);
		void KeyOnOffPending(Core& core);

		// The per-sample routines the front installs.
		extern void (*tick_routine)();
	} // namespace Internal
} // namespace SPU2
