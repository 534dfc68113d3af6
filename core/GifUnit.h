// GIF unit: the three GIF paths through which GS packets reach the GS thread. Each path has a
// buffer of packet data; a finished GS packet is handed to the GS thread by reference (path,
// offset in the path's buffer, size), and the GS thread reads the bytes straight out of the buffer.
//
// Stand-in: only the path buffers exist (what the dump replayer uses: append data, hand on packets,
// realign); GIF tags are not parsed, the paths are not arbitrated and there are no GIF registers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

class SaveStateBase;

// One finished GS packet in a GIF path's buffer.
struct GSPacket
{
	// Byte offset of the packet's first byte in the path buffer.
	uint32_t offset = 0;
	// Bytes; 0xFFFFFFFF marks a packet queued by the VU1 thread.
	uint32_t size = 0;
	int32_t cycles = 0;
	// Extra bytes the GS thread counts as consumed together with this packet.
	int32_t readAmount = 0;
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

	// Forgets the buffer's contents (hardware reset).
	void Reset();

	const uint8_t* GetBuffer() const { return m_buffer.get(); }

	// Bytes handed to the GS thread that it has not consumed yet. Added by the GS-ring senders,
	// subtracted by the GS thread.
	std::atomic<int32_t> readAmount{0};
	uint32_t curSize = 0; // bytes written into the buffer
	uint32_t curOffset = 0; // parse position: bytes up to here have been handed on
	GSPacket gsPack; // the packet being assembled
	const uint32_t index; // 0 PATH1, 1 PATH2, 2 PATH3

private:
	friend class GifUnit;
	struct AlignedDeleter
	{
		void operator()(uint8_t* p) const;
	};
	std::unique_ptr<uint8_t[], AlignedDeleter> m_buffer;
};

class GifUnit
{
public:
	GifUnit();

	// Hard reset: every path forgets its contents.
	void Reset();

	// The "Gif Unit" section of a save state. On loading, the section is checked whole before
	// anything is applied: a path whose sizes or positions do not fit its buffer refuses the state
	// and leaves the unit as it was.
	bool Freeze(SaveStateBase& state);

	GifPath gifPath[3];
};

extern GifUnit gifUnit;

// How the path buffers reach the GS thread (core/GS/MTGS), which builds on them: the VM manager
// installs these at start-up, test programs of the GS thread install them themselves. Without them
// no GS thread runs: nothing is waited for and no blank packet is handed on.
struct GifGSThreadHooks
{
	// Wakes the GS thread and waits weakly for it (MTGS::WaitGSWeak from the CPU thread).
	void (*wait_gs_weak)() = nullptr;
	// Hands the GS thread `size` bytes of the path's buffer without data (MTGS::SendBlankGSPacket).
	void (*send_blank_packet)(uint32_t size, uint32_t path_index) = nullptr;
};
void GifSetGSThreadHooks(const GifGSThreadHooks& hooks);
