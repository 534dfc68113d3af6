// The VU1 thread: while "EnableVU1" and "vuThread" are both on, VU1 runs on a thread of its own
// ("MTVU"). The CPU thread then reaches VU1 only through commands it appends to a ring of 32-bit
// words (programs to run, micro and data memory uploads, VIF1 ROW/COL and UNPACKs), or after
// waiting until the thread is idle. What the thread raises for the CPU thread (the GS registers
// that VU1 packets write, the ends of VU1 programs) comes back as bits of one atomic word and is
// applied on the CPU thread by ApplyGSEvents.
//
// Ring: exactly one producer (the CPU thread) and one consumer (the VU1 thread). A command is one
// command word and its payload and never wraps around the end of the ring; the producer never
// writes over, or wraps onto, words the VU1 thread has not finished.
#pragma once

#include "common/Threading.h"
#include "core/VifRegisters.h"

#include <atomic>
#include <cstdint>

class SaveStateBase;
union REG_VI;
union VECTOR;

enum class VU_ThreadCommand : uint32_t
{
	Execute = 0,
	WriteMicroMem = 1,
	WriteDataMem = 2,
	WriteVIRegs = 3,
	WriteVFRegs = 4,
	WriteCol = 5,
	WriteRow = 6,
	VifUnpack = 7,
	Wrap = 8,
};

class VU_Thread
{
public:
	static constexpr int32_t RING_SIZE = 0x400000; // words (16 MB)
	static constexpr int32_t FREE_MARGIN = 4096; // words kept between the producer and unread words
	static constexpr uint32_t RUN_BUDGET = 3000000; // VU1 cycles per execute command
	static constexpr uint32_t ESTIMATE_FLOOR = 4;
	static constexpr uint32_t ESTIMATE_CAP = 3000;
	static constexpr uint32_t STACK_SIZE = 0x200000;
	static constexpr uint32_t MEMORY_SIZE = 0x4000; // VU1 micro and data memory
	// Registers commands 3 and 4 carry: VI0-VI7 and VF0-VF7 (16 bytes each).
	static constexpr uint32_t VI_PAYLOAD_WORDS = 8 * 4;
	static constexpr uint32_t VF_PAYLOAD_WORDS = 8 * 4;
	// VIF1's state record as the unpack code sees it: its size, and the unpack state that follows
	// ROW and COL (shipped with every UNPACK).
	static constexpr uint32_t VIF_STATE_SIZE = 144;
	static constexpr uint32_t VIF_UNPACK_STATE_OFFSET = 32;
	static constexpr uint32_t VIF_UNPACK_STATE_BYTES = 30;

	// Bits of the event word (mtvuGSEvents.flags of the GIF unit).
	static constexpr uint32_t EVENT_FINISH = 1u << 0;
	static constexpr uint32_t EVENT_SIGNAL = 1u << 1;
	static constexpr uint32_t EVENT_LABEL = 1u << 2;
	static constexpr uint32_t EVENT_PROGRAM_END = 1u << 3;
	static constexpr uint32_t EVENT_INTERRUPT_END = 1u << 4;

	// What command 7 runs on the VU1 thread: the VIF1 unpacker, reading the thread's copies of
	// VIF1's state and registers. Installed by the VIF before it queues an UNPACK.
	using UnpackHandler = void (*)(const uint8_t* data, bool filling);

	VU_Thread();
	~VU_Thread();
	VU_Thread(const VU_Thread&) = delete;
	VU_Thread& operator=(const VU_Thread&) = delete;

	// Starts the thread unless it runs.
	void Open();
	// Stops and joins the thread (it can be opened again).
	void Close();
	bool IsOpen() const { return static_cast<bool>(m_thread); }

	// Empties the ring and clears the copies and counters; the thread must be idle.
	void Reset();

	// Producer operations (CPU thread).
	void ExecuteVU(uint32_t address, uint32_t top, uint32_t itop, uint32_t fbrst);
	void WriteMicroMem(uint32_t address, const void* data, uint32_t size);
	void WriteDataMem(uint32_t address, const void* data, uint32_t size);
	void WriteVIRegs(const REG_VI* regs);
	void WriteVFRegs(const VECTOR* regs);
	void WriteCol(const uint32_t col[4]);
	void WriteRow(const uint32_t row[4]);
	// `vif_state` is VIF1's VifState record (VIF_STATE_SIZE bytes), `vif_regs` VIF1's register
	// block; `data` holds `size` bytes of input.
	void QueueVifUnpack(const void* vif_state, const uint32_t* vif_regs, const void* data, uint32_t size);
	void SetUnpackHandler(UnpackHandler handler) { m_unpackHandler.store(handler, std::memory_order_release); }

	// Waits until `words` consecutive words can be written at the producer's position (wrapping to
	// word 0 first when they would reach the end of the ring).
	void ReserveSpace(int32_t words);
	// Blocks until every queued command has been carried out; false when the thread was stopped.
	bool WaitUntilIdle();
	// Applies the events the VU1 thread raised (CPU thread).
	void ApplyGSEvents();

	// True on the VU1 thread.
	static bool IsCurrentThread();

	// The thread object: the VM sets its affinity and reads its processor time through it.
	const Threading::Thread& GetThread() const { return m_thread; }

	// The estimated length of the next program (EE cycles, before the cap).
	uint32_t GetEstimate() const;

	// VU1 thread's state (read by VU1's code on that thread; TOP and ITOP also by XTOP/XITOP).
	alignas(16) uint8_t m_vif[VIF_STATE_SIZE] = {};
	alignas(16) uint32_t m_vifRegs[VifReg::RESET_SIZE / 4] = {};
	// VU1's half of VPU-STAT and FBRST as the VU1 thread sees them: the interpreter there runs
	// while bit 8 of m_threadVpuStat is set and never touches VU0's record.
	uint32_t m_threadVpuStat = 0;
	uint32_t m_fbrst = 0;

	std::atomic<uint32_t> m_runCycles[4] = {};
	uint32_t m_runCyclesIndex = 0;

private:
	friend bool vuThreadFreeze(SaveStateBase& state, const uint32_t vif1_row[4], const uint32_t vif1_col[4]);

	uint32_t Read();
	void ReadBytes(void* dest, uint32_t size);
	void Write(uint32_t word);
	void WriteBytes(const void* data, uint32_t size);
	void CommitCommand();
	void QueueMemoryWrite(VU_ThreadCommand command, uint32_t address, const void* data, uint32_t size);
	void ResetPositions();
	void ExecuteRingBuffer();
	void RunCommand(VU_ThreadCommand command);
	void RunExecute();
	void RunVifUnpack();
	void WaitForSpace(int32_t end);

	uint32_t* m_ring;
	alignas(64) std::atomic<int32_t> m_readPos{0};
	alignas(64) std::atomic<int32_t> m_writePos{0};
	alignas(64) int32_t m_localReadPos = 0;
	int32_t m_localWritePos = 0;
	Threading::WorkSemaphore m_work;
	std::atomic<bool> m_stopRequested{false};
	Threading::Thread m_thread;
	std::atomic<UnpackHandler> m_unpackHandler{nullptr};
};

extern VU_Thread mtvuThread;

// Whether VU1 runs on the VU1 thread ("EnableVU1" and "vuThread" both on), read at each call.
bool vuIsVU1ThreadInUse();

// The "MTVU" save-state section (the VU1 thread is idle). Loading first brings the thread's
// copies up to the state just loaded: VIF1's ROW and COL (from VIF1's own state, passed in), VU1's
// memories and registers.
[[nodiscard]] bool vuThreadFreeze(SaveStateBase& state, const uint32_t vif1_row[4], const uint32_t vif1_col[4]);
