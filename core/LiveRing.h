// LiveRing: the shared-memory ring through which a separately running producer streams GS traffic
// to the runner in live mode. The producer creates a named mapping (header + circular data area)
// and two named semaphores; the runner opens them, takes the stream's bytes out of the data area
// and writes a few control fields (pad, menu, quit) back into the header.
//
// The header layout is a contract between two processes: every field has a fixed offset, counters
// sit alone on their cache lines, and every access goes through std::atomic_ref.
#pragma once

#include "common/linux/HostIpc.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class Error;

struct LiveRingHeader
{
	static constexpr uint32_t MAGIC = 0x50324C52u;
	static constexpr uint32_t VERSION = 1;
	// The data area starts right after the header.
	static constexpr size_t SIZE = 192;

	uint32_t magic;
	uint32_t version;
	uint64_t capacity; // byte size of the data area
	uint64_t write_count; // written by the producer only
	uint8_t reserved0[40];
	uint64_t read_count; // written by the consumer only
	uint8_t reserved1[56];
	uint32_t producer_active;
	uint32_t consumer_connected;
	uint32_t quit_request;
	uint32_t pad_buttons;
	uint32_t pad_sticks; // four axes, one byte each; 0x80808080 = all centred
	uint32_t pad_sequence; // + 1 after every pad write
	uint32_t menu_open;
	uint32_t consumer_attached;
	uint32_t consumer_waiting;
	uint32_t space_signal_mode; // 0: signal space after every read; else only while producer_waiting
	uint32_t producer_waiting;
	uint8_t reserved2[20];
};

static_assert(sizeof(LiveRingHeader) == LiveRingHeader::SIZE);
static_assert(offsetof(LiveRingHeader, capacity) == 8);
static_assert(offsetof(LiveRingHeader, write_count) == 16);
static_assert(offsetof(LiveRingHeader, read_count) == 64);
static_assert(offsetof(LiveRingHeader, producer_active) == 128);
static_assert(offsetof(LiveRingHeader, consumer_connected) == 132);
static_assert(offsetof(LiveRingHeader, quit_request) == 136);
static_assert(offsetof(LiveRingHeader, pad_buttons) == 140);
static_assert(offsetof(LiveRingHeader, pad_sticks) == 144);
static_assert(offsetof(LiveRingHeader, pad_sequence) == 148);
static_assert(offsetof(LiveRingHeader, menu_open) == 152);
static_assert(offsetof(LiveRingHeader, consumer_attached) == 156);
static_assert(offsetof(LiveRingHeader, consumer_waiting) == 160);
static_assert(offsetof(LiveRingHeader, space_signal_mode) == 164);
static_assert(offsetof(LiveRingHeader, producer_waiting) == 168);

namespace LiveRingField
{
	// Atomic access to one header field (the header lives in memory shared with another process).
	template <typename T>
	inline T Load(T& field, std::memory_order order = std::memory_order_acquire)
	{
		return std::atomic_ref<T>(field).load(order);
	}

	template <typename T>
	inline void Store(T& field, T value, std::memory_order order = std::memory_order_release)
	{
		std::atomic_ref<T>(field).store(value, order);
	}
} // namespace LiveRingField

namespace LiveRingNames
{
	// Base names of the three shared objects; each gets "_" + suffix when a suffix is set.
	constexpr const char* RING = "/TessaloomGsLiveRing";
	constexpr const char* DATA_EVENT = "/TessaloomGsLiveData";
	constexpr const char* SPACE_EVENT = "/TessaloomGsLiveSpace";

	// base, or base + "_" + suffix.
	std::string Make(std::string_view base, std::string_view suffix);

	// A suffix may hold only letters, digits, '_' and '-' (it becomes part of object names).
	bool IsValidSuffix(std::string_view suffix);
} // namespace LiveRingNames

// One end of a live ring. The consumer (the runner) opens the producer's ring; the producer (a
// separate program; our test producer uses this class too) creates it. The named objects are
// removed by the end that created them when it is destroyed.
class LiveRing
{
public:
	enum class OpenResult
	{
		Opened,
		NotFound, // no ring of that name (yet)
		MapFailed,
		VersionMismatch,
		BadCapacity, // capacity 0, or the data area would not fit the mapping
		ProducerGone, // stale: the process the suffix names is not running (its ring outlived it)
		Busy, // another consumer reads the ring
	};

	LiveRing();
	~LiveRing();

	LiveRing(const LiveRing&) = delete;
	LiveRing& operator=(const LiveRing&) = delete;

	// Consumer: one attempt to open the ring with this suffix, its events and, when the suffix
	// begins with a non-zero decimal number, a watch on that process (the producer). Shared memory
	// outlives the process that made it, so a ring whose named producer is no longer running is
	// refused as stale (ProducerGone). On success consumer_connected and consumer_attached are set.
	// On failure *error names the ring and what was wrong with it.
	//
	// Both ends guard their mapping: when the other process cuts the shared object short, the
	// access that finds it gone reads zeros instead of ending this process, and IsLost() turns true.
	OpenResult Open(std::string_view suffix, Error* error);

	// Producer: creates the ring with a data area of `capacity` bytes and both events; the header
	// gets producer_active = 1, the space signal mode given and, for tests of bad headers, the
	// magic, version and (when not 0) header capacity given. The magic is stored last, so an opener
	// never sees a header half filled in.
	struct HeaderValues
	{
		uint32_t magic = LiveRingHeader::MAGIC;
		uint32_t version = LiveRingHeader::VERSION;
		uint64_t capacity = 0; // 0: the real capacity
		uint32_t space_signal_mode = 0;
	};
	bool Create(std::string_view suffix, uint64_t capacity, Error* error, const HeaderValues& values);
	bool Create(std::string_view suffix, uint64_t capacity, Error* error) { return Create(suffix, capacity, error, HeaderValues()); }

	bool IsOpen() const { return m_header != nullptr; }
	// The ring's object name ("/TessaloomGsLiveRing" and its suffix).
	const std::string& GetName() const { return m_names[0]; }
	// The shared object was cut short after it was mapped: the mapping holds zeros now, and
	// nothing read from it since means anything. Any thread.
	bool IsLost() const;
	LiveRingHeader* GetHeader() const { return m_header; }
	uint64_t GetCapacity() const { return m_capacity; }

	// Consumer: copies up to `size` of the bytes available into `destination` in at most one
	// piece (up to the end of the data area) and publishes the new read count; the space event is
	// set when the producer asks for it. *taken is 0 when the ring is empty. False when the
	// counters claim more bytes than the ring holds: the stream cannot be trusted any more.
	bool Take(void* destination, uint64_t size, uint64_t* taken);
	// Consumer, ring empty: waits up to `timeout_ms` for the producer's data signal, announcing
	// the wait in consumer_waiting. `seen_write_count` is the write count that was found empty.
	void WaitForData(uint64_t seen_write_count, uint32_t timeout_ms);
	enum class ProducerState
	{
		Running,
		Ended, // producer_active cleared: the stream is over
		Died, // the watched process has exited with producer_active still set: the stream was cut
	};
	ProducerState GetProducerState() const;
	// Consumer: the producer's process id from the suffix (0: none), and whether its life is watched.
	uint64_t GetProducerId() const { return m_producer_id; }
	bool IsProducerWatched() const { return m_producer_watch >= 0; }

	// Producer: copies as much of `size` bytes as there is room for, publishes the new write
	// count and sets the data event. Returns the bytes written.
	uint64_t Put(const void* source, uint64_t size);
	// Producer, ring full: waits up to `timeout_ms` for the consumer to make room.
	void WaitForSpace(uint32_t timeout_ms);

	// Producer and consumer: bytes written and not yet read.
	uint64_t GetAvailable() const;

private:
	void Close();

	HostIpc::Mapping m_mapping;
	LiveRingHeader* m_header = nullptr;
	uint8_t* m_data = nullptr;
	uint64_t m_capacity = 0;
	HostIpc::Event* m_data_event = nullptr;
	HostIpc::Event* m_space_event = nullptr;
	int m_producer_watch = -1;
	uint64_t m_producer_id = 0;
	// The consumer's claim on the ring: one consumer reads a ring at a time.
	int m_consumer_lock = -1;
	bool m_created = false;
	std::string m_names[3];
};
