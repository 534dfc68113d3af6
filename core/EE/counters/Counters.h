// The EE's sense of video time: the four timers T0-T3 with their clocks, gates, compare and
// overflow interrupts; the horizontal and vertical sync counters, which cut every frame into render,
// blank and GS-blank phases and at each phase edge raise the vblank interrupts, set the GS's HSINT,
// VSINT and FIELD bits and run the CPU thread's once-per-frame work (the frame limiter, the vsync
// handed to the GS thread, input); the video timing of each video mode; FMV detection; and the
// counters' part of the save state. CPU thread only; all times are EE cycles (294,912,000 Hz).
#pragma once

#include "core/FmvDetector.h"

#include <cstddef>
#include <cstdint>

class SaveStateBase;

// Tn_MODE bits.
namespace EeCounterMode
{
	static constexpr uint32_t CLKS_MASK = 3;
	static constexpr uint32_t CLKS_HBLANK = 3;
	static constexpr uint32_t GATE = 1u << 2;
	static constexpr uint32_t GATS_VBLANK = 1u << 3;
	static constexpr uint32_t GATM_SHIFT = 4;
	static constexpr uint32_t ZRET = 1u << 6;
	static constexpr uint32_t CUE = 1u << 7;
	static constexpr uint32_t CMPE = 1u << 8;
	static constexpr uint32_t OVFE = 1u << 9;
	static constexpr uint32_t EQUF = 1u << 10;
	static constexpr uint32_t OVFF = 1u << 11;
	// In the target word: the target was reached and cannot match again until the count wraps or
	// the target is rewritten.
	static constexpr uint32_t TARGET_REACHED = 0x10000000;
} // namespace EeCounterMode

// One timer; saved as it lies (32 bytes).
struct EeCounter
{
	uint32_t count; // 16 bits significant; may run past 0xFFFF between updates
	uint32_t mode; // Tn_MODE
	uint32_t target; // Tn_COMP in bits 0-15, TARGET_REACHED
	uint32_t hold; // Tn_HOLD (T0 and T1)
	uint32_t rate; // EE cycles per tick: 2, 32, 512, or the horizontal period for HBLANK
	uint32_t interrupt; // INTC bit 9-12
	uint64_t start; // the cycle up to which count is up to date, a multiple of rate
};
static_assert(sizeof(EeCounter) == 32);

// The horizontal or vertical sync counter; saved as it lies (24 bytes). hsync phases: 0 render,
// 1 blank. vsync phases: 0 render, 1 blank, 2 GS blank (the first part of the vertical blank).
struct EeSyncCounter
{
	uint32_t phase;
	uint64_t phaseStart;
	uint32_t phaseLength;
};
static_assert(sizeof(EeSyncCounter) == 24);
static_assert(offsetof(EeSyncCounter, phaseStart) == 8 && offsetof(EeSyncCounter, phaseLength) == 16);

// The timing of the current video mode; saved as it lies (40 bytes).
struct VideoTimingInfo
{
	double frameRate; // frames of two fields per second: half the vertical frequency
	uint32_t videoMode; // the mode it was computed for
	uint32_t render; // vertical render phase
	uint32_t blank; // vertical blank, GS blank included
	uint32_t gsBlank;
	uint32_t hsyncError; // cycles added to one hsync phase per frame
	uint32_t horizontalRender;
	uint32_t horizontalBlank;
	uint32_t scanlines;
};
static_assert(sizeof(VideoTimingInfo) == 40);

// The video-mode numbers (the GS side's gsVideoMode).
enum EeVideoMode : uint32_t
{
	EE_VIDEO_NOT_SET = 0,
	EE_VIDEO_UNKNOWN = 1,
	EE_VIDEO_NTSC = 2,
	EE_VIDEO_PAL = 3,
	EE_VIDEO_VESA = 4,
	EE_VIDEO_SDTV_480P = 5,
	EE_VIDEO_SDTV_576P = 6,
	EE_VIDEO_HDTV_720P = 7,
	EE_VIDEO_HDTV_1080I = 8,
	EE_VIDEO_HDTV_1080P = 9,
	EE_VIDEO_DVD_NTSC = 10,
	EE_VIDEO_DVD_PAL = 11,
};

// What the counters ask of the VM manager once per frame. Installed by the VM manager; an unset
// entry does nothing (or answers false).
struct CountersVMHooks
{
	void (*vsync_on_cpu_thread)() = nullptr;
	void (*frame_limit_wait)() = nullptr;
	void (*poll_input_on_cpu_thread)() = nullptr;
	bool (*is_execution_interrupted)() = nullptr;
	bool (*is_fast_boot_in_progress)() = nullptr;
	void (*update_target_speed)() = nullptr;
};
extern CountersVMHooks countersVMHooks;

extern EeCounter eeCounters[4];
extern EeSyncCounter hsyncCounter;
extern EeSyncCounter vsyncCounter;
extern VideoTimingInfo vSyncInfo;
// Incremented at every end of vertical blank.
extern uint32_t eeFrameCount;
// Set by the SetGsCrt system call from its interlace argument.
extern bool gsIsInterlaced;

// Reset: timers stopped, timing cleared until the next UpdateVSyncRate.
void countersInit();
// The counters' event (the event test calls it when nextCounter cycles have passed since
// nextCounterStart).
void eeCountersUpdate();
// Recomputes the video timing of the current mode; unless forced, nothing happens while the rate
// and the mode are unchanged. The sync counters keep their current deadlines.
void UpdateVSyncRate(bool force);
double GetVerticalFrequency();
const char* GetVideoModeName();
const char* GetInterlaceModeName();

// Brings a timer up to date and returns its count.
uint16_t counterReadCount(uint32_t index);
// The timer pages (0x10000000-0x10001FFF). The write returns true for an address without a timer
// register, which the caller then stores itself.
uint16_t countersRead16(uint32_t mem);
bool countersWrite32(uint32_t mem, uint32_t value);

// Writes or reads the counters' save-state entry. Loading refuses (false, nothing changed) a state
// that a counting timer could not run on (a rate of 0), whose timers name another interrupt than
// their own or whose sync phases are out of range.
[[nodiscard]] bool CountersFreeze(SaveStateBase& state);
