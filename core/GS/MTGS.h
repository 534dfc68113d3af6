// MTGS: the GS thread "GS" and its command ring. The CPU thread posts commands (GS packets,
// vertical syncs, FIFO reads, state loads, resets, functions) into a single-producer,
// single-consumer ring of 16-byte entries, and the GS thread executes them in order.
#pragma once

#include "core/GS/GS.h"

#include "common/Threading.h"

#include <cstddef>
#include <cstdint>
#include <functional>

class GSCommandTarget;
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

	// Entries in the ring, and the mask of an entry index.
	static constexpr uint32_t RING_SIZE = 0x80000;
	static constexpr uint32_t RING_MASK = RING_SIZE - 1;
	// The GS thread is woken when more than this many entries (quadwords for packets) were queued
	// since it was last woken.
	static constexpr int32_t WAKE_TALLY_LIMIT = 8192;

	// Entries and bytes of a VSYNC command's payload, which follows its command entry.
	static constexpr uint32_t VSYNC_PAYLOAD_ENTRIES = 17;
	static constexpr uint32_t VSYNC_PAYLOAD_SIZE = VSYNC_PAYLOAD_ENTRIES * 16;

	// A VSYNC command's payload: the privileged registers the frame ends with.
	struct VsyncPayload
	{
		// The display registers: bytes 0x000-0x0EF of the privileged registers (PMODE .. BGCOLOR).
		static constexpr size_t DISPLAY_REGISTERS_SIZE = 0xF0;
		// CSR's FIELD bit: set while the odd field is displayed.
		static constexpr uint32_t CSR_FIELD = 1u << 13;

		uint8_t display_registers[DISPLAY_REGISTERS_SIZE];
		uint32_t csr; // low 32 bits
		uint32_t imr; // low 32 bits
		uint64_t siglblid;
		uint32_t registers_written; // 1 when PMODE, DISPFB1 or DISPFB2 was written since the last vsync
		uint8_t unused[12];

		// The payload of the registers as they are now; unused bytes are 0.
		static VsyncPayload FromRegisters(const GSPrivRegSet& regs, bool registers_written);
		// Stores the payload's registers into `regs` (CSR and IMR with their high halves 0).
		void ToRegisters(GSPrivRegSet& regs) const;
		// The field GSvsync takes: 1 when CSR's FIELD bit is clear, else 0.
		uint32_t Field() const { return (csr & CSR_FIELD) ? 0 : 1; }
	};
	static_assert(sizeof(VsyncPayload) == VSYNC_PAYLOAD_SIZE);

	// The record a FREEZE command points at: the caller's state block and the GS's result.
	struct FreezeData
	{
		GSFreezeData* fdata;
		int32_t retval; // 0 on success
	};

	// The target the GS thread hands the ring's commands to from its next command on (null: the GS
	// library's own, GSCommandTarget::EntryPoints). It must stay alive while the GS thread may still
	// be executing a command on it. The GS thread's owner sets it; the VM manager at start-up.
	void SetCommandTarget(GSCommandTarget* target);

	// Starts the GS thread when needed and opens the GS. False when the GS failed to open: the reason
	// is in `error`, or, without one, reported to the user.
	bool StartThread(Error* error = nullptr);
	// Before a boot, while the GS is closed: starts the GS thread when needed and has it find, while
	// it waits for StartThread(), the preferred device that the configured renderer type draws
	// through when it has none of its own (see GSUtil::GetPreferredRenderer). Does nothing for the
	// other types, or when the thread cannot be started (StartThread() then reports it).
	void PrepareDevice();
	// Closes the GS if open and ends the GS thread.
	void ShutdownThread();
	// When open, closes the GS and waits until it is closed. Queued commands are dropped.
	void CloseGS();
	// True while the GS is open.
	bool IsOpen();
	// The GS thread (no handle before the first StartThread()).
	const Threading::ThreadHandle& GetThreadHandle();

	// Posts a GS reset. A hardware reset first has the GS thread discard every queued command.
	void ResetGS(bool hardware_reset);

	// Posts a vertical sync with the privileged registers (first 240 bytes, CSR, IMR, SIGLBLID).
	// Blocks while "VsyncQueueSize" vertical syncs are already waiting for the GS thread.
	void PostVsyncStart(bool registers_written);

	// Fills mem with qwc 16-byte quadwords read back from the GS download FIFO (mem must hold
	// qwc * 16 bytes) and returns once they are there. False, with nothing posted, while the GS is
	// closed.
	bool InitAndReadFIFO(uint8_t* mem, uint32_t qwc);

	// Loads (mode Load), saves (Save) or sizes (Size) the GS state through data and waits for the
	// result in data.retval. While the GS is closed nothing is posted and retval is -1.
	void Freeze(FreezeAction mode, FreezeData& data);

	// Waits until the GS thread has executed everything queued; with sync_registers the
	// privileged registers are copied to the GS thread's copy. Returns at once while closed.
	void WaitGS(bool sync_registers = true, bool weak_wait = false, bool is_mtvu = false);
	void WaitGSWeak(bool is_mtvu);

	// Writes one command entry; wakes the GS thread by the tally rule.
	void SendSimplePacket(RingCommandType type, uint32_t data0, uint32_t data1, uint32_t data2);
	// Hands a finished GS packet of a GIF path's buffer to the GS thread (adds its size to the
	// path's read amount first).
	void SendCompletedGSPacket(const GSPacket& packet, uint32_t path);
	// Has the GS thread pop and transfer the next packet the VU1 thread queued on PATH1 (the
	// queue's packets carry their own read amount).
	void SendMTVUGSPacket(uint32_t path);
	// Hands a live-stream packet of PATH3's buffer to the GS thread (ring command 11, transferred
	// through the GS's live entry). Its bytes count in PATH3's read amount until the GS thread has
	// transferred them, so the buffer is not reused under it.
	void SendLiveGSPacket(const GSPacket& packet);
	// Advances a GIF path's read amount without data.
	void SendBlankGSPacket(uint32_t size, uint32_t path);

	// Runs the callable on the GS thread, in ring order; does not wait. CPU thread only: the ring
	// has one producer. A call from another thread is reported as an assertion and the callable
	// goes through QueueOnGSThread() instead.
	void RunOnGSThread(std::function<void()> func);

	// Runs the callable on the GS thread; any thread may call it, and does not wait. Callables run
	// in the order they were queued (so each thread's in its own order), not in step with the ring.
	// The GS thread drains the queue whenever it wakes, open or closed (then with no renderer), and
	// before it closes the GS or ends; what is queued while no GS thread runs waits for the next one,
	// and what is left when the GS thread is shut down runs on the thread that shut it down.
	void QueueOnGSThread(std::function<void()> func);

	// True on the CPU thread, the thread that last started the GS (any thread before the GS was
	// first started).
	bool IsCPUThread();

	// Vertical syncs posted and not yet executed.
	int32_t GetPendingVsyncCount();
	// Entries (quadwords for packets) queued since the GS thread was last woken. CPU thread.
	int32_t GetWakeTally();
	// Index of the next entry the CPU thread writes.
	uint32_t GetWritePosition();
	// True while a producer sleeps until the ring has room.
	bool IsWaitingForRingSpace();
	// True while a producer sleeps until a vertical sync has been executed.
	bool IsWaitingForVsync();

	void SetRunIdle(bool enabled);
	// Presents the current frame again on the GS thread; nothing while run-idle is set.
	void PresentCurrentFrame();

	// Resizes the GS display window; only while the GS is open. Any thread: the CPU thread posts to
	// the ring, others queue.
	void ResizeDisplayWindow(int width, int height, float scale);
	// Has the device take the host's window again; re-presents twice while paused.
	void UpdateDisplayWindow();
	// Switches between the software and the hardware renderer on the GS thread.
	void SetSoftwareRendering(bool software, uint8_t deinterlace_mode, bool show_message);
	void ToggleSoftwareRendering();
	// Re-applies the GS options of the current configuration on the GS thread.
	void ApplySettings();
	// Sends the VM manager's vsync mode and present-throttle permission to the GS thread.
	void SetVSyncMode();
	// Runs the GS's game-changed handling on the GS thread.
	void GameChanged();

} // namespace MTGS
