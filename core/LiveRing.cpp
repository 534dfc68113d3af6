// The live ring: its objects' names, and both ends of the ring protocol.

#include "core/LiveRing.h"

#include "common/Error.h"
#include "common/linux/HostIpc.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

std::string LiveRingNames::Make(std::string_view base, std::string_view suffix)
{
	std::string name(base);
	if (!suffix.empty())
	{
		name += '_';
		name += suffix;
	}
	return name;
}

bool LiveRingNames::IsValidSuffix(std::string_view suffix)
{
	return std::all_of(suffix.begin(), suffix.end(), [](char ch) {
		return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-';
	});
}

// --- The ring ---------------------------------------------------------------------------------------

using LiveRingField::Load;
using LiveRingField::Store;

LiveRing::LiveRing() = default;

LiveRing::~LiveRing()
{
	Close();
}

void LiveRing::Close()
{
	if (m_header && m_created)
		Store(m_header->producer_active, 0u);
	HostIpc::CloseMapping(&m_mapping);
	HostIpc::CloseEvent(m_data_event);
	HostIpc::CloseEvent(m_space_event);
	HostIpc::CloseProcessWatch(m_producer_watch);
	HostIpc::UnlockNamedMapping(&m_consumer_lock);
	if (m_created)
	{
		HostIpc::RemoveNamedMapping(m_names[0]);
		HostIpc::RemoveNamedEvent(m_names[1]);
		HostIpc::RemoveNamedEvent(m_names[2]);
	}
	m_header = nullptr;
	m_data = nullptr;
	m_capacity = 0;
	m_data_event = m_space_event = nullptr;
	m_producer_watch = -1;
	m_producer_id = 0;
	m_created = false;
}

LiveRing::OpenResult LiveRing::Open(std::string_view suffix, Error* error)
{
	Close();

	const std::string ring_name = LiveRingNames::Make(LiveRingNames::RING, suffix);
	HostIpc::Mapping mapping;
	bool not_found = false;
	Error map_error;
	if (!HostIpc::OpenNamedMapping(ring_name, &mapping, &not_found, &map_error))
	{
		Error::SetStringFmt(error, "The live GS ring '{}' cannot be opened: {}", ring_name, map_error.GetDescription());
		return not_found ? OpenResult::NotFound : OpenResult::MapFailed;
	}
	// Guarded before the first look at it: the producer may cut the object short at any time.
	if (!HostIpc::GuardMapping(&mapping, &map_error))
	{
		HostIpc::CloseMapping(&mapping);
		Error::SetStringFmt(error, "The live GS ring '{}' cannot be guarded: {}", ring_name, map_error.GetDescription());
		return OpenResult::MapFailed;
	}

	LiveRingHeader* const header = static_cast<LiveRingHeader*>(mapping.base);
	if (mapping.size < LiveRingHeader::SIZE)
	{
		Error::SetStringFmt(error, "The live GS ring '{}' ({} bytes) is smaller than its header.", ring_name, mapping.size);
		HostIpc::CloseMapping(&mapping);
		return OpenResult::MapFailed;
	}
	const uint32_t magic = Load(header->magic);
	if (magic == 0)
	{
		// The producer has sized the ring but not filled its header in yet.
		const bool lost = HostIpc::IsMappingLost(mapping);
		HostIpc::CloseMapping(&mapping);
		Error::SetStringFmt(error, "The live GS ring '{}' is not ready{}", ring_name, lost ? " (it was cut short)" : "");
		return OpenResult::NotFound;
	}
	const uint32_t version = Load(header->version);
	if (magic != LiveRingHeader::MAGIC || version != LiveRingHeader::VERSION)
	{
		Error::SetStringFmt(error, "The live GS ring '{}' has magic 0x{:08X} and version {} (0x{:08X} and {} expected).",
			ring_name, magic, version, LiveRingHeader::MAGIC, LiveRingHeader::VERSION);
		HostIpc::CloseMapping(&mapping);
		return OpenResult::VersionMismatch;
	}
	// The capacity comes from the other process: it must describe a data area inside the mapping.
	// The mapping's size is taken before the mapping is let go, for the message.
	const uint64_t capacity = Load(header->capacity);
	const size_t mapping_size = mapping.size;
	if (capacity == 0 || capacity > mapping_size - LiveRingHeader::SIZE)
	{
		HostIpc::CloseMapping(&mapping);
		Error::SetStringFmt(error, "Live GS ring capacity {} does not fit its mapping of {} bytes (ring '{}').", capacity,
			mapping_size, ring_name);
		return OpenResult::BadCapacity;
	}

	// A suffix that starts with a process id names the producer. Its ring stays behind when it dies,
	// so a producer that is no longer running makes the ring stale: nothing will ever come.
	uint64_t pid = 0;
	for (const char ch : suffix)
	{
		if (ch < '0' || ch > '9' || pid > 0xFFFFFFFFull)
			break;
		pid = pid * 10 + static_cast<uint64_t>(ch - '0');
	}
	int watch = -1;
	if (pid != 0)
	{
		watch = HostIpc::OpenProcessWatch(static_cast<int64_t>(pid));
		if ((watch < 0 && !HostIpc::ProcessExists(static_cast<int64_t>(pid))) || HostIpc::HasProcessExited(watch))
		{
			HostIpc::CloseProcessWatch(watch);
			HostIpc::CloseMapping(&mapping);
			Error::SetString(error, "The live GS ring '" + ring_name + "' is stale: its producer (process " +
										std::to_string(pid) + ") is not running.");
			return OpenResult::ProducerGone;
		}
	}

	// A ring has one consumer: a second one would take every other piece of the stream.
	int consumer_lock = -1;
	bool held = false;
	Error lock_error;
	if (!HostIpc::LockNamedMapping(ring_name, &consumer_lock, &held, &lock_error))
	{
		HostIpc::CloseProcessWatch(watch);
		HostIpc::CloseMapping(&mapping);
		if (held)
		{
			Error::SetStringFmt(error, "The live GS ring '{}' is already read by another consumer (another runner): a "
									   "ring has one consumer at a time.",
				ring_name);
			return OpenResult::Busy;
		}
		Error::SetStringFmt(error, "The live GS ring '{}' cannot be claimed: {}", ring_name, lock_error.GetDescription());
		return OpenResult::MapFailed;
	}

	m_mapping = mapping;
	m_consumer_lock = consumer_lock;
	m_header = header;
	m_data = static_cast<uint8_t*>(mapping.base) + LiveRingHeader::SIZE;
	m_capacity = capacity;
	m_names[0] = ring_name;
	m_names[1] = LiveRingNames::Make(LiveRingNames::DATA_EVENT, suffix);
	m_names[2] = LiveRingNames::Make(LiveRingNames::SPACE_EVENT, suffix);
	m_data_event = HostIpc::OpenNamedEvent(m_names[1]);
	m_space_event = HostIpc::OpenNamedEvent(m_names[2]);
	m_producer_watch = watch;
	m_producer_id = pid;

	Store(m_header->consumer_connected, 1u);
	Store(m_header->consumer_attached, 1u);
	return OpenResult::Opened;
}

bool LiveRing::Create(std::string_view suffix, uint64_t capacity, Error* error, const HeaderValues& values)
{
	Close();
	if (capacity == 0 || capacity > (uint64_t{1} << 40))
	{
		Error::SetString(error, "Invalid ring capacity.");
		return false;
	}

	m_names[0] = LiveRingNames::Make(LiveRingNames::RING, suffix);
	m_names[1] = LiveRingNames::Make(LiveRingNames::DATA_EVENT, suffix);
	m_names[2] = LiveRingNames::Make(LiveRingNames::SPACE_EVENT, suffix);

	// The events first: a consumer that finds the ring finds them too.
	m_data_event = HostIpc::CreateNamedEvent(m_names[1]);
	m_space_event = HostIpc::CreateNamedEvent(m_names[2]);
	if (!m_data_event || !m_space_event)
	{
		Error::SetString(error, "Cannot create the live ring's events.");
		m_created = true;
		Close();
		return false;
	}

	HostIpc::Mapping mapping;
	if (!HostIpc::CreateNamedMapping(m_names[0], static_cast<size_t>(LiveRingHeader::SIZE + capacity), &mapping, error))
	{
		m_created = true;
		Close();
		return false;
	}
	m_created = true;
	m_mapping = mapping;
	// A consumer that cuts the object short must not end this process either.
	HostIpc::GuardMapping(&m_mapping, nullptr);
	m_header = static_cast<LiveRingHeader*>(mapping.base);
	m_data = static_cast<uint8_t*>(mapping.base) + LiveRingHeader::SIZE;
	m_capacity = capacity;

	Store(m_header->version, values.version);
	Store(m_header->capacity, values.capacity != 0 ? values.capacity : capacity);
	Store(m_header->pad_sticks, 0x80808080u);
	Store(m_header->space_signal_mode, values.space_signal_mode);
	Store(m_header->producer_active, 1u);
	// The magic last: an opener that sees it sees the rest.
	Store(m_header->magic, values.magic);
	return true;
}

uint64_t LiveRing::GetAvailable() const
{
	return Load(m_header->write_count) - Load(m_header->read_count);
}

bool LiveRing::Take(void* destination, uint64_t size, uint64_t* taken)
{
	*taken = 0;
	const uint64_t read = Load(m_header->read_count, std::memory_order_relaxed);
	const uint64_t available = Load(m_header->write_count) - read;
	if (available > m_capacity)
		return false;
	if (available == 0 || size == 0)
		return true;

	const uint64_t pos = read % m_capacity;
	const uint64_t k = std::min({size, available, m_capacity - pos});
	std::memcpy(destination, m_data + pos, static_cast<size_t>(k));
	// The new read count is published before the producer's wait flag is looked at: the store and
	// the load are sequentially consistent, as are the producer's in WaitForSpace(), so at least one
	// side sees the other's (the producer sees the room, or this side sees it waiting and wakes it).
	Store(m_header->read_count, read + k, std::memory_order_seq_cst);
	if (Load(m_header->space_signal_mode) == 0 || Load(m_header->producer_waiting, std::memory_order_seq_cst) != 0)
		HostIpc::SetEvent(m_space_event);
	*taken = k;
	return true;
}

void LiveRing::WaitForData(uint64_t seen_write_count, uint32_t timeout_ms)
{
	// consumer_waiting is published before the write count is looked at again (both sequentially
	// consistent, as the producer's store of the write count in Put()).
	Store(m_header->consumer_waiting, 1u, std::memory_order_seq_cst);
	if (Load(m_header->write_count, std::memory_order_seq_cst) == seen_write_count)
		HostIpc::WaitEvent(m_data_event, timeout_ms);
	Store(m_header->consumer_waiting, 0u);
}

bool LiveRing::IsLost() const
{
	return HostIpc::IsMappingLost(m_mapping);
}

LiveRing::ProducerState LiveRing::GetProducerState() const
{
	// The process is looked at first: a producer that ends its stream clears producer_active
	// before it exits, so an exit seen here with the flag still set afterwards is a cut stream.
	const bool exited = HostIpc::HasProcessExited(m_producer_watch);
	if (Load(m_header->producer_active) == 0)
		return ProducerState::Ended;
	return exited ? ProducerState::Died : ProducerState::Running;
}

uint64_t LiveRing::Put(const void* source, uint64_t size)
{
	const uint8_t* src = static_cast<const uint8_t*>(source);
	const uint64_t write = Load(m_header->write_count, std::memory_order_relaxed);
	const uint64_t used = write - Load(m_header->read_count);
	const uint64_t room = (used >= m_capacity) ? 0 : (m_capacity - used);
	uint64_t n = std::min(size, room);
	uint64_t done = 0;
	while (done < n)
	{
		const uint64_t pos = (write + done) % m_capacity;
		const uint64_t k = std::min(n - done, m_capacity - pos);
		std::memcpy(m_data + pos, src + done, static_cast<size_t>(k));
		done += k;
	}
	if (n == 0)
		return 0;
	// Sequentially consistent: ordered with the consumer's wait flag and its look at the write count
	// in WaitForData().
	Store(m_header->write_count, write + n, std::memory_order_seq_cst);
	HostIpc::SetEvent(m_data_event);
	return n;
}

void LiveRing::WaitForSpace(uint32_t timeout_ms)
{
	const uint64_t read = Load(m_header->read_count);
	// The wait flag is published before the read count is looked at again; with the consumer's
	// sequentially consistent store of the read count and load of the flag in Take(), either this
	// side sees the room or the consumer sees the flag and sets the event.
	Store(m_header->producer_waiting, 1u, std::memory_order_seq_cst);
	if (Load(m_header->read_count, std::memory_order_seq_cst) == read && Load(m_header->write_count) - read >= m_capacity)
		HostIpc::WaitEvent(m_space_event, timeout_ms);
	Store(m_header->producer_waiting, 0u);
}
