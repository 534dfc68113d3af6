// GS entry points: opening and closing the GS on the GS thread, its vertical sync, the EE-side
// block of privileged registers, the state-freeze record, the renderer queries and screenshot
// requests. Stand-in for what the runner, the VM manager and the dump replayer call; the GS core's
// issue replaces this file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class GSRendererType : int8_t;

// The EE-side block of GS privileged registers (PMODE .. BGCOLOR at 0x000-0x0EF, CSR at 0x1000,
// IMR at 0x1010, BUSDIR at 0x1040, SIGLBLID at 0x1080; one 64-bit register per 16-byte line).
struct alignas(16) GSPrivRegSet
{
	static constexpr size_t SIZE = 8192;
	static constexpr size_t CSR_OFFSET = 0x1000;
	static constexpr size_t IMR_OFFSET = 0x1010;
	static constexpr size_t SIGLBLID_OFFSET = 0x1080;

	uint8_t bytes[SIZE];
};
static_assert(sizeof(GSPrivRegSet) == GSPrivRegSet::SIZE);

// Written by the CPU thread only.
extern GSPrivRegSet gsPrivRegs;

// A GS save-state block: its size and data.
struct GSFreezeData
{
	int32_t size;
	uint8_t* data;
};

// What a freeze does with the state block.
enum class FreezeAction : uint32_t
{
	Load = 0,
	Save = 1,
	Size = 2,
};

// EE-side GS reset: empties the GS ring, posts a hardware GS reset and clears the privileged
// registers.
void gsReset();

// GS thread: opens the GS with the renderer (false when no renderer could be created); closes it.
bool GSopen(GSRendererType renderer);
void GSclose();
// GS thread: a vertical sync, which presents a frame.
void GSvsync(bool registers_written);
// GS thread: a GS reset (hardware or soft).
void GSreset(bool hardware_reset);
// GS thread: loads, saves or sizes the GS state; 0 on success.
int32_t GSfreeze(uint32_t mode, GSFreezeData* data);

// True when the current renderer is a hardware one (not the software renderer).
bool GSIsHardwareRenderer();

// Asks the current renderer for a screenshot (PNG) written later by a saving thread; nothing when
// no renderer exists.
void GSQueueSnapshot(const std::string& path, uint32_t gsdump_frames = 0);

// Waits for every queued screenshot writer to finish.
void GSJoinSnapshotThreads();
