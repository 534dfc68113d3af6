// GIF unit: the three GIF paths through which GS packets reach the GS thread. Each path has a
// buffer of packet data and parses its GIFtags only as far as it must: to find where a packet ends,
// to size transfers and to act on the A+D registers the EE has to see (SIGNAL, FINISH, LABEL and
// the transfer registers). The unit decides which path owns the GS bus (GIF_STAT.APATH) and hands
// each finished packet to the GS thread by reference (path, offset in the path's buffer, size);
// the GS thread reads the bytes straight out of the buffer.
//
// PATH1 carries VU1's XGKICK packets, PATH2 VIF1 DIRECT/DIRECTHL data, PATH3 GIF DMA and the GIF
// FIFO. Everything here runs on the CPU thread, except PATH1 while the VU1 thread is in use: then
// that thread alone owns PATH1's buffer, positions and packet and pushes its packets into PATH1's
// queue, which the GS thread pops (ring command 8).
#pragma once

#include "common/Threading.h"
#include "common/ZeroedPages.h"

#include <atomic>
#include <cstdint>
#include <memory>

class SaveStateBase;

// One finished GS packet in a GIF path's buffer; also the element of PATH1's packet queue.
struct GSPacket
{
	// Byte offset of the packet's first byte in the path buffer.
	uint32_t offset = 0;
	// Bytes; 0xFFFFFFFF marks the placeholder of a packet that waits in PATH1's queue.
	uint32_t size = 0;
	int32_t cycles = 0;
	// Extra bytes the GS thread counts as consumed together with this packet.
	int32_t readAmount = 0;
};

// The code a transfer into the unit carries; its low two bits are the path index.
enum GifTransferType : uint32_t
{
	GIF_TRANS_XGKICK = 0x100, // PATH1 packet from an XGKICK
	GIF_TRANS_MTVU = 0x200, // PATH1 packet completed on the VU1 thread (counts, carries no data)
	GIF_TRANS_DIRECT = 0x301, // PATH2 DIRECT
	GIF_TRANS_DIRECTHL = 0x401, // PATH2 DIRECTHL
	GIF_TRANS_DMA = 0x502, // PATH3 from GIF DMA
	GIF_TRANS_FIFO = 0x602, // PATH3 from the GIF FIFO
};

enum GifPathState : uint32_t
{
	GIF_PATH_IDLE = 0,
	GIF_PATH_PACKED = 1,
	GIF_PATH_REGLIST = 2,
	GIF_PATH_IMAGE = 3,
	GIF_PATH_WAIT = 4, // PATH3 ended a packet while it held the bus
};

// GIF registers, words of the EE hardware register block.
namespace GifReg
{
	static constexpr uint32_t CTRL = 0x10003000;
	static constexpr uint32_t MODE = 0x10003010;
	static constexpr uint32_t STAT = 0x10003020;

	static constexpr uint32_t STAT_M3R = 1u << 0;
	static constexpr uint32_t STAT_M3P = 1u << 1;
	static constexpr uint32_t STAT_IMT = 1u << 2;
	static constexpr uint32_t STAT_PSE = 1u << 3;
	static constexpr uint32_t STAT_IP3 = 1u << 5;
	static constexpr uint32_t STAT_P3Q = 1u << 6;
	static constexpr uint32_t STAT_P2Q = 1u << 7;
	static constexpr uint32_t STAT_P1Q = 1u << 8;
	static constexpr uint32_t STAT_OPH = 1u << 9;
	static constexpr uint32_t STAT_APATH_SHIFT = 10;
	static constexpr uint32_t STAT_APATH_MASK = 3u << STAT_APATH_SHIFT;
	static constexpr uint32_t STAT_DIR = 1u << 12;
} // namespace GifReg

// Single-producer, single-consumer ring of PATH1 packets: the VU1 thread pushes, the GS thread pops.
class GifPacketQueue
{
public:
	static constexpr uint64_t CAPACITY = 0x40000;

	GifPacketQueue();
	~GifPacketQueue();

	GifPacketQueue(const GifPacketQueue&) = delete;
	GifPacketQueue& operator=(const GifPacketQueue&) = delete;

	// Producer: appends a packet, spinning while the ring is full.
	void Push(const GSPacket& packet);
	// Consumer: takes the oldest packet; false when the ring is empty.
	bool Pop(GSPacket* packet);
	// Forgets every queued packet (the read position catches up with the write position).
	void Drain();
	// Both positions back to 0; nothing may push or pop meanwhile.
	void Reset();

private:
	// A queued packet: GSPacket's fields without their initialisers, so that the ring (4 MiB, made
	// with the unit at program start) is neither zeroed nor constructed; Push writes a slot before
	// Pop can read it.
	struct Slot
	{
		uint32_t offset;
		uint32_t size;
		int32_t cycles;
		int32_t readAmount;
	};

	std::unique_ptr<Slot[]> m_entries;
	alignas(64) std::atomic<uint64_t> m_write{0};
	alignas(64) std::atomic<uint64_t> m_read{0};
};

struct GifPath
{
	static constexpr uint32_t BUFFER_SIZE = 0x900000; // 9 MiB
	static constexpr uint32_t BUFFER_LIMIT = 0x7FFC00; // a parse position beyond this realigns

	explicit GifPath(uint32_t path_index);
	~GifPath();

	GifPath(const GifPath&) = delete;
	GifPath& operator=(const GifPath&) = delete;

	// Appends bytes to the buffer, realigning it first when they would not fit and waiting for the
	// GS thread while its unread part is too large. A size larger than the whole buffer cannot be
	// held: it is refused with an error (callers split larger transfers).
	bool CopyPacketData(const uint8_t* data, uint32_t size);

	// Moves the unsent part of the buffer to its start, once the GS thread has read enough of it.
	void RealignPacket();

	// Parses on from curOffset; sets *done and returns the finished packet when a packet ended,
	// otherwise returns the packet assembled so far.
	GSPacket ExecuteGSPacket(bool* done);

	// The VU1 thread's walk over a PATH1 packet: sizes gsPack up to the end of the packet, sending
	// the A+D registers to the VU1 thread's GS events.
	void ParseTagQuick();

	// VU1 thread, after a micro program: accounts the packet to the GS thread, queues it and starts
	// the next one at curOffset.
	void PushMTVUPacket();

	// Busy: holds unparsed data or is inside a packet (for the MTVU path: packets are counted).
	bool IsBusy() const;
	bool IsMTVU() const;

	// Hard reset: everything but the buffer's bytes; soft reset: the parse state only, unparsed
	// bytes dropped.
	void Reset(bool soft = false);

	const uint8_t* GetBuffer() const { return m_buffer.get(); }

	// Bytes handed to the GS thread that it has not consumed yet. Added by the GS-ring senders,
	// subtracted by the GS thread.
	std::atomic<int32_t> readAmount{0};
	uint32_t curSize = 0; // bytes written into the buffer
	uint32_t curOffset = 0; // parse position: the next tag or data quadword to look at
	uint32_t dmaRewind = 0; // PATH3: bytes dropped after an EOP while masked
	uint8_t tag[16] = {}; // the GIFtag being processed (IMAGE tags with FLG 2)
	uint32_t nLoop = 0;
	uint32_t nRegs = 0;
	uint32_t nRegIdx = 0;
	uint32_t len = 0; // data bytes that follow the tag
	uint32_t cycles = 0;
	uint8_t regs[16] = {}; // PACKED descriptors, 0 beyond NREG
	bool hasAD = false;
	bool isValid = false; // a tag is being processed
	GSPacket gsPack; // the packet being assembled
	const uint32_t index; // 0 PATH1, 1 PATH2, 2 PATH3
	GifPathState state = GIF_PATH_IDLE;
	int32_t mtvuPackets = 0; // PATH1 packets completed on the VU1 thread, not handed on yet
	const GSPacket mtvuPacket{0, 0xFFFFFFFFu, 0, 0};
	GifPacketQueue gsPackQueue;

private:
	friend class GifUnit;
	// Reads the tag at curOffset into the parse state (FLG, NLOOP, NREG, REGS).
	void ReadTag();
	void ClearParseState();

	// Written through from start to end between realignments, so it is backed in huge pages.
	ZeroedPages<uint8_t> m_buffer;
};

class GifUnit
{
public:
	GifUnit();
	~GifUnit();

	// Hard reset (hardware reset) or soft reset (GIF_CTRL.RST).
	void Reset(bool soft = false);

	// Admits a transfer of `size` bytes into the path its type names and runs the arbitration.
	// Returns the bytes accepted (0 when refused; the path's queue bit in GIF_STAT is then set).
	uint32_t TransferGSPacket(GifTransferType type, const uint8_t* data, uint32_t size, bool flag = false);

	// Measures the GIF tags of a packet in `memory` from byte `offset` (PATH1, index 0: VU1 data
	// memory, tag offsets wrap at 0x3FFF) without copying anything. Bits 0-30 of the result are the
	// byte size of the measured piece (its tags with their data), bit 31 the end mark: set when the
	// piece ends with the packet's end-of-packet tag. With `flush` the piece is the rest of the packet
	// through that tag, otherwise one tag with its data (with the VU1 recompiler selected, and no
	// XGKICK game fix, the rest of the packet either way). A size reaching `limit` gives `limit`:
	// for the other paths, whose offsets do not wrap, no tag is read `limit` or more bytes past
	// `offset`. A PATH1 piece that would pass the 16 KB of VU1 data memory is refused with 0 and a
	// message.
	uint32_t MeasureGSPacket(uint32_t path_index, const uint8_t* memory, uint32_t offset, uint32_t limit, bool flush) const;

	// Arbitrates the paths and hands finished packets to the GS thread. Returns PATH3's dmaRewind
	// when is_path3, else 0.
	uint32_t Execute(bool is_path3);

	// Sets CSR.FINISH for a pending FINISH and raises the GS interrupt once until acknowledged.
	void RaisePendingFinish();

	// The SIGNAL, FINISH and LABEL that PATH1 packets wrote on the VU1 thread, applied on the CPU
	// thread: SIGNAL sets CSR.SIGNAL and SIGID (or is queued while CSR.SIGNAL is set), FINISH is
	// made pending and raised once the other paths are done, LABEL merges into LBLID.
	void ApplyMTVUSignal(uint32_t data, uint32_t mask);
	void ApplyMTVUFinish();
	void ApplyMTVULabel(uint32_t data, uint32_t mask);

	// (APATH is 3, or APATH is 0 and PATH3 is not masked), not paused and no signal queued.
	bool CanDoPath3() const;

	bool IsPaused() const;
	bool IsPath3Masked() const;
	bool IsSignalQueued() const { return queuedSignal.queued; }
	uint32_t GetActivePath() const; // GIF_STAT.APATH

	// The "Gif Unit" section of a save state. On loading, the section is checked whole before
	// anything is applied: a path whose sizes or positions do not fit its buffer refuses the state
	// and leaves the unit as it was.
	[[nodiscard]] bool Freeze(SaveStateBase& state);

	GifPath gifPath[3];

	// A SIGNAL that arrived while CSR.SIGNAL was still set: its value and mask. The GS's CSR write
	// takes it when the first one is acknowledged.
	struct QueuedSignal
	{
		uint32_t data[2] = {}; // value, mask
		bool queued = false;
	} queuedSignal;
	struct FinishState
	{
		bool fired = false;
		bool pending = false;
	} finish;
	GifTransferType lastTransferType = static_cast<GifTransferType>(0);


private:
	void SendPacket(const GSPacket& packet, uint32_t path_index);
	void SetActivePath(uint32_t apath);
};

extern GifUnit gifUnit;

// The GS transfer registers as the EE sees them through A+D (BITBLTBUF, TRXPOS, TRXREG) and the
// size in quadwords of a GS-to-host download that TRXDIR starts. They belong to VIF1's record,
// which reads the download back and saves them with its state: the VIF library points the unit at
// those fields before anything runs. A program without the VIF keeps them in fields of the unit.
struct GifTransferMirror
{
	uint64_t* BITBLTBUF;
	uint64_t* TRXPOS;
	uint64_t* TRXREG;
	uint32_t* downloadSize;
};
void GifSetTransferMirror(const GifTransferMirror& mirror);
const GifTransferMirror& GifGetTransferMirror();

// The A+D handler of the CPU thread; true when a SIGNAL was queued (the packet stops there).
bool gifHandlerAD(const uint8_t* quadword);
// The A+D handler of the VU1 thread: records SIGNAL, FINISH and LABEL in the VU1 thread's events.
void gifHandlerADMTVU(const uint8_t* quadword);

// The GS events PATH1 packets raise on the VU1 thread, applied later on the CPU thread.
struct MTVUGSEvents
{
	static constexpr uint32_t FINISH = 1u << 0;
	static constexpr uint32_t SIGNAL = 1u << 1;
	static constexpr uint32_t LABEL = 1u << 2;

	std::atomic<uint32_t> flags{0};
	std::atomic<uint64_t> signal{0}; // SIGNAL's 64-bit data
	std::atomic<uint64_t> label{0}; // LABEL: low word merged value, high word merged mask
};
extern MTVUGSEvents mtvuGSEvents;

// Counts the PATH1 packets the VU1 thread has queued and the programs whose packet is still to come.
// The GS thread takes a count before it pops such a packet, waiting while a program it belongs to
// is still running there, so it never overtakes the VU1 thread.
class MTVUPacketSemaphore
{
public:
	// CPU thread, before the program's GS command is posted: a packet will follow.
	void Expect() { m_inFlight.fetch_add(1, std::memory_order_acq_rel); }
	// VU1 thread: a packet was queued (PushMTVUPacket posts), then the program's packet is done.
	void Post();
	void Done() { m_inFlight.fetch_sub(1, std::memory_order_acq_rel); }
	// GS thread: takes a count, waiting when none is there but a packet is expected. False when
	// no packet was queued or expected (the caller finds the queue empty).
	bool Wait();
	// Everything idle.
	void Reset()
	{
		m_count.store(0, std::memory_order_release);
		m_inFlight.store(0, std::memory_order_release);
	}

private:
	std::atomic<int32_t> m_count{0};
	std::atomic<int32_t> m_inFlight{0};
	Threading::KernelSemaphore m_sema;
};
extern MTVUPacketSemaphore mtvuPacketSema;

// How the unit reaches the GS (core/GS), which builds on it: the VM manager installs these at
// start-up, test programs of the GS thread install them themselves. Without them no GS thread
// runs: nothing is waited for, packets go nowhere and the GS registers SIGNAL, FINISH and LABEL
// act on are absent.
struct GifGSThreadHooks
{
	// Wakes the GS thread and waits weakly for it (MTGS::WaitGSWeak); the flag names the MTVU path.
	void (*wait_gs_weak)(bool is_mtvu) = nullptr;
	// Waits until the GS thread has drained its ring, the privileged registers copied to it (save
	// states and hard resets).
	void (*wait_gs)() = nullptr;
	// Hands the GS thread `size` bytes of the path's buffer without data (MTGS::SendBlankGSPacket).
	void (*send_blank_packet)(uint32_t size, uint32_t path_index) = nullptr;
	// Hands a finished packet to the GS thread (MTGS::SendCompletedGSPacket).
	void (*send_packet)(const GSPacket& packet, uint32_t path_index) = nullptr;
	// Has the GS thread pop the next packet of PATH1's queue (MTGS::SendMTVUGSPacket).
	void (*send_mtvu_packet)(uint32_t path_index) = nullptr;
	// The GS privileged register block (CSR at 0x1000, IMR at 0x1010, SIGLBLID at 0x1080).
	uint8_t* priv_regs = nullptr;
};
void GifSetGSThreadHooks(const GifGSThreadHooks& hooks);

// The GS CSR's FIFO field (bits 14-15): 0 neither, 1 empty, 2 almost full.
void GifSetCsrFifoField(uint32_t field);

// Whether the VU1 thread assembles PATH1 ("EnableVU1" and "vuThread" both on).
bool GifIsVU1ThreadInUse();
