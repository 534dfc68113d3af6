// MTGS: the GS thread and its command ring. The CPU thread posts commands (GS packets, vertical
// syncs, FIFO reads, state loads, resets, functions) and the GS thread executes them in order.
//
// Stand-in until the GS core exists: there is no thread yet, so every command is executed at once
// on the posting thread by a GS that draws nothing. The GS ring's issue replaces the bodies; the
// interface is the ring's.
#pragma once

#include "core/GS/GS.h"

#include <cstdint>
#include <functional>
#include <span>

struct GSPacket;

namespace MTGS
{
	// Ring command types (0-2 are not used).
	enum class RingCommandType : uint32_t
	{
		Vsync = 3,
		Freeze = 4,
		Reset = 5,
		SoftReset = 6,
		GSPacket = 7,
		MTVUGSPacket = 8,
		InitAndReadFIFO = 9,
		AsyncCall = 10,
		LiveGSPacket = 11,
	};

	// One 16-byte ring entry. Commands that carry a pointer keep it in data1 (low) and data2 (high).
	struct RingCommand
	{
		RingCommandType type;
		uint32_t data0;
		uint32_t data1;
		uint32_t data2;
	};
	static_assert(sizeof(RingCommand) == 16);

	// Bytes of a VSYNC command's payload: the first 240 bytes of the privileged registers, then
	// CSR, IMR (low 32 bits each) and SIGLBLID, then the registers-written flag in 16 bytes.
	static constexpr uint32_t VSYNC_PAYLOAD_SIZE = 17 * 16;

	// The record a FREEZE command points at: the caller's state block and the GS's result.
	struct FreezeData
	{
		GSFreezeData* fdata;
		int32_t retval; // 0 on success
	};

	// Starts the GS thread when needed and opens the GS; false (logged) when the GS failed to open.
	bool StartThread();
	// Closes the GS if open and ends the GS thread.
	void ShutdownThread();
	// When open, closes the GS and waits until it is closed.
	void CloseGS();
	// True while the GS is open.
	bool IsOpen();

	// With hardware_reset, drops every queued command first; then posts a GS reset.
	void ResetGS(bool hardware_reset);

	// Posts a vertical sync with the privileged registers (first 240 bytes, CSR, IMR, SIGLBLID).
	void PostVsyncStart(bool registers_written);

	// Fills mem with qwc 16-byte quadwords read back from the GS download FIFO (mem must hold
	// qwc * 16 bytes) and returns once they are there.
	void InitAndReadFIFO(uint8_t* mem, uint32_t qwc);

	// Loads (mode Load), saves (Save) or sizes (Size) the GS state through data; waits for the
	// result in data.retval. The GS must be open.
	void Freeze(FreezeAction mode, FreezeData& data);

	// Waits until the GS thread has executed everything queued; with sync_registers the
	// privileged registers are copied to the GS thread's copy.
	void WaitGS(bool sync_registers = true, bool weak_wait = false, bool is_mtvu = false);
	void WaitGSWeak(bool is_mtvu);

	// Hands a finished GS packet of a GIF path's buffer to the GS thread (adds its size to the
	// path's read amount first).
	void SendCompletedGSPacket(const GSPacket& packet, uint32_t path);
	// Advances a GIF path's read amount without data.
	void SendBlankGSPacket(uint32_t size, uint32_t path);

	// Runs the callable on the GS thread, in queue order. With no GS thread yet it runs at once.
	void RunOnGSThread(std::function<void()> func);

	// Resizes the GS display window; only while the GS is open.
	void ResizeDisplayWindow(int width, int height, float scale);

	// Re-applies the GS options of the current configuration on the GS thread.
	void ApplySettings();
	// Sends the VM manager's vsync mode and present-throttle permission to the GS thread.
	void SetVSyncMode();
	// Runs the GS's game-changed handling on the GS thread.
	void GameChanged();

	// Observes every command posted to the ring as the GS executes it, with its payload: the VSYNC
	// payload, or the bytes of a GS packet. Meant for tests and tracing; null removes the observer.
	// A FREEZE observer may set the record's result (data1/data2 point at the FreezeData).
	using CommandObserver = std::function<void(const RingCommand& command, std::span<const uint8_t> payload)>;
	void SetCommandObserver(CommandObserver observer);
} // namespace MTGS
