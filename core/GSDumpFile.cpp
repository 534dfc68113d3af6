// GSDumpFile: container choice, header checks and the split of a dump into packets.
#include "core/GSDumpFile.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/HostProcessors.h"
#include "common/ProgressCallback.h"
#include "common/StringUtil.h"
#include "common/linux/HostMemory.h"
#include "core/Host.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

static_assert(std::endian::native == std::endian::little, "dump integers are read in place as little-endian");

namespace
{
	constexpr const char* TR_CONTEXT = "GSDumpFile";

	// Initial size of the content buffer when the container does not state one; it then doubles.
	constexpr size_t CONTENT_INITIAL_SIZE = 0x800000;

	// Growth past a stated size that was reached exactly: enough to see the end of the data
	// without backing another copy of the dump with memory.
	constexpr size_t CONTENT_PROBE_SIZE = 0x100000;

	// Initial capacity of the packet index, in packets; it then doubles.
	constexpr size_t INDEX_INITIAL_PACKETS = 0x10000;

	// The split of the packets asks whether the load should stop once per this many packets.
	constexpr uint64_t STOP_CHECK_PACKETS = 0x100000;

	// The memory the machine has: no stated size beyond it is believed.
	uint64_t PhysicalMemory()
	{
		const long pages = sysconf(_SC_PHYS_PAGES);
		const long page_size = sysconf(_SC_PAGESIZE);
		return (pages > 0 && page_size > 0) ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size) : 0;
	}

	// Backs a freshly grown part of the content buffer with memory on helper threads while the
	// container decodes into it from the front, so that the decoder does not stop to have each page
	// (4 KiB, or 2 MiB with huge pages) cleared by the kernel: where fresh memory is slow to come
	// by (a virtual machine whose host backs it on first touch), that clearing takes a fifth or more
	// of a load decoded on one thread, and one helper backs memory more slowly than the decoder
	// fills it. The helpers take the range in steps of one huge page from the front, each the next
	// step nobody has taken. Populating never changes bytes already written.
	class PopulateAhead
	{
	public:
		static constexpr size_t STEP = GSDumpBuffer::HUGE_PAGE_SIZE;

		// Following the decoder: a step is taken only where it starts less than this far past what
		// the decoder has written, so memory is backed at most this far and one step past the end
		// of the data.
		static constexpr size_t FOLLOW_AHEAD = 0x1000000;

		// Helpers: half the processors, from one to four (more only contend in the kernel).
		static unsigned HelperCount()
		{
			return std::clamp(HostProcessors::GetUsableCount() / 2, 1u, 4u);
		}

		~PopulateAhead() { Stop(); }

		// Backs [offset, offset + size) from the front.
		void Start(GSDumpBuffer* buffer, size_t offset, size_t size) { Run(buffer, offset, size, false); }

		// Backs [offset, offset + size) just ahead of the decoder, for a read whose length is not
		// known: the decoder's progress comes through Advance.
		void Follow(GSDumpBuffer* buffer, size_t offset, size_t size) { Run(buffer, offset, size, true); }

		// The decoder has written `written` bytes of the followed range.
		void Advance(size_t written)
		{
			m_written.store(written, std::memory_order_release);
			m_written.notify_all();
		}

		// Must be called before the buffer is resized or released.
		void Stop()
		{
			m_stop.store(true, std::memory_order_relaxed);
			// Wakes followers waiting for progress; they then see the stop.
			m_written.fetch_add(1, std::memory_order_release);
			m_written.notify_all();
			for (std::thread& thread : m_threads)
				thread.join();
			m_threads.clear();
		}

	private:
		void Run(GSDumpBuffer* buffer, size_t offset, size_t size, bool follow)
		{
			Stop();
			m_stop.store(false, std::memory_order_relaxed);
			m_written.store(0, std::memory_order_relaxed);
			m_taken.store(0, std::memory_order_relaxed);
			const unsigned helpers = HelperCount();
			for (unsigned i = 0; i < helpers; i++)
				m_threads.emplace_back([this, buffer, offset, size, follow]() { Work(buffer, offset, size, follow); });
		}

		void Work(GSDumpBuffer* buffer, size_t offset, size_t size, bool follow)
		{
			while (!m_stop.load(std::memory_order_relaxed))
			{
				size_t step;
				if (!follow)
				{
					step = m_taken.fetch_add(STEP, std::memory_order_relaxed);
					if (step >= size)
						return;
				}
				else
				{
					const size_t written = m_written.load(std::memory_order_acquire);
					size_t taken = m_taken.load(std::memory_order_relaxed);
					// What the decoder has written is backed already.
					step = std::max(taken, written - written % STEP);
					if (step >= size)
						return;
					if (step >= std::min(size, written + FOLLOW_AHEAD))
					{
						m_written.wait(written, std::memory_order_acquire);
						continue;
					}
					if (!m_taken.compare_exchange_weak(taken, step + STEP, std::memory_order_relaxed))
						continue;
				}
				if (!buffer->Populate(offset + step, std::min(STEP, size - step)))
					return;
			}
		}

		std::vector<std::thread> m_threads;
		std::atomic<bool> m_stop{false};
		std::atomic<size_t> m_written{0};
		// The start of the first step no helper has taken.
		std::atomic<size_t> m_taken{0};
	};

	void SetTranslatedError(Error* error, std::string_view msg)
	{
		if (error)
			error->SetString(Host::TranslateToStringView(TR_CONTEXT, msg));
	}

	bool EndsWithNoCase(std::string_view str, std::string_view suffix)
	{
		return str.size() >= suffix.size() && StringUtil::EqualNoCase(str.substr(str.size() - suffix.size()), suffix);
	}

	const char* PacketTypeName(uint8_t type)
	{
		switch (static_cast<GSDumpPacketType>(type))
		{
			case GSDumpPacketType::Transfer: return "Transfer";
			case GSDumpPacketType::VSync: return "VSync";
			case GSDumpPacketType::ReadFIFO2: return "ReadFIFO2";
			default: return "Registers";
		}
	}

	uint32_t ReadU32(const uint8_t* p)
	{
		uint32_t v;
		std::memcpy(&v, p, sizeof(v));
		return v;
	}
} // namespace

GSDumpFile::GSDumpFile() = default;

void GSDumpFile::AddDamage(std::string_view what, bool located)
{
	m_damage_located &= located;
	if (!m_damage.empty())
		m_damage += "; ";
	m_damage += what;
}

void GSDumpFile::SetReadError(Error* error, std::string_view msg) const
{
	// Why the data stopped: the container's read failure or, where it ended early without one (a
	// compressed stream cut inside a frame), the damage it found.
	const std::string& reason = m_read_failure.empty() ? m_damage : m_read_failure;
	if (reason.empty())
		SetTranslatedError(error, msg);
	else
		Error::SetStringFmt(error, "{} ({})", Host::TranslateToStringView(TR_CONTEXT, msg), reason);
}

GSDumpFile::~GSDumpFile() = default;

std::unique_ptr<GSDumpFile> GSDumpFile::OpenGSDump(std::string_view path, Error* error)
{
	// Checked before anything is read: a FIFO or a device would wait for a writer, or give data
	// without end, where a dump is a file of a known size.
	FileSystem::ManagedCFilePtr fp = FileSystem::OpenRegularFile(path, error);
	if (!fp)
		return nullptr;

	std::unique_ptr<GSDumpFile> file;
	if (EndsWithNoCase(path, ".xz"))
		file = CreateLzma();
	else if (EndsWithNoCase(path, ".zst"))
		file = CreateZst();
	else
		file = CreateRaw();

	if (!file->Open(std::move(fp), error))
		return nullptr;

	return file;
}

GSDumpPacket GSDumpPacketList::operator[](size_t index) const
{
	// The packet was checked when the list was made.
	const uint8_t* p = m_data + GetOffset(index);
	GSDumpPacket packet;
	packet.type = *p++;
	packet.path = static_cast<uint8_t>(GSDumpTransferPath::Dummy);
	switch (static_cast<GSDumpPacketType>(packet.type))
	{
		case GSDumpPacketType::Transfer:
			packet.path = *p++;
			packet.length = ReadU32(p);
			p += 4;
			break;
		case GSDumpPacketType::VSync: packet.length = 1; break;
		case GSDumpPacketType::ReadFIFO2: packet.length = 4; break;
		default: packet.length = GSDumpFile::REGISTER_BLOCK_SIZE; break;
	}
	packet.data = (packet.length > 0) ? p : nullptr;
	return packet;
}

void GSDumpPacketList::Reset(const uint8_t* data)
{
	m_index.Resize(0);
	m_count = 0;
	m_data = data;
	m_high_starts.clear();
}

uint64_t GSDumpPacketList::GetOffset(size_t index) const
{
	const uint64_t low = reinterpret_cast<const uint32_t*>(m_index.GetData())[index];
	if (m_high_starts.empty() || index < m_high_starts.front())
		return low;
	const uint64_t high = static_cast<uint64_t>(
		std::upper_bound(m_high_starts.begin(), m_high_starts.end(), index) - m_high_starts.begin());
	return (high << 32) | low;
}

bool GSDumpFile::ReadFile(Error* error, ProgressCallback* progress)
{
	m_progress = progress;
	m_load_stopped = false;
	const bool ok = ReadParts(error);
	m_progress = nullptr;
	return ok;
}

bool GSDumpFile::IsLoadStopRequested()
{
	if (!m_load_stopped && m_progress && m_progress->IsCancelled())
		m_load_stopped = true;
	return m_load_stopped;
}

bool GSDumpFile::FailStopped(Error* error)
{
	m_content.Resize(0);
	m_content_size = 0;
	m_content_complete = false;
	m_packet_data = nullptr;
	m_packet_data_size = 0;
	m_dump_packets.Reset(nullptr);
	m_frame_count = 0;
	m_last_frame_index = 0;
	m_serial.clear();
	m_crc = 0;
	m_state_data.clear();
	m_regs_data.clear();
	m_damage.clear();
	m_damage_located = true;
	SetTranslatedError(error, "The load was stopped before the dump was read whole.");
	return false;
}

bool GSDumpFile::ReadParts(Error* error)
{
	if (!ReadContent(error))
		return false;

	// The parts of the dump, in order; a part cut short fails with its own message, carrying the
	// container's reason when the data stopped on an error.
	const uint8_t* const content = m_content.GetData();
	size_t pos = 0;
	auto take = [this, &pos](uint64_t size) {
		if (size > m_content_size - pos)
			return false;
		pos += static_cast<size_t>(size);
		return true;
	};

	uint32_t block_size = 0;
	if (!take(8))
	{
		SetReadError(error, "Failed to read header.");
		return false;
	}
	m_crc = ReadU32(content);
	block_size = ReadU32(content + 4);

	const size_t block_start = pos;
	if (!take(block_size))
	{
		SetReadError(error, "Failed to read state data.");
		return false;
	}

	size_t state_start = block_start;
	size_t state_size = block_size;
	if (m_crc == DUMP_MARKER)
	{
		if (block_size < sizeof(GSDumpHeader))
		{
			SetTranslatedError(error, "GSDump header is corrupted.");
			return false;
		}

		GSDumpHeader header;
		std::memcpy(&header, content + block_start, sizeof(header));
		m_crc = header.game_crc;

		if (header.serial_length != 0)
		{
			// 64-bit sums: a start near 4 GiB plus a length must not wrap back into the block.
			const uint64_t serial_start = header.serial_start;
			const uint64_t serial_end = serial_start + header.serial_length;
			if (serial_start > block_size || serial_end > block_size)
			{
				SetTranslatedError(error, "GSDump header is corrupted.");
				return false;
			}
			m_serial.assign(reinterpret_cast<const char*>(content + block_start + serial_start), header.serial_length);
		}

		state_start = pos;
		state_size = header.gs_state_size;
		if (!take(header.gs_state_size))
		{
			SetReadError(error, "Failed to read real state data");
			return false;
		}
	}
	m_state_data.assign(content + state_start, content + state_start + state_size);

	const size_t regs_start = pos;
	if (!take(REGISTER_BLOCK_SIZE))
	{
		SetReadError(error, "Failed to read regs data.");
		return false;
	}
	m_regs_data.assign(content + regs_start, content + regs_start + REGISTER_BLOCK_SIZE);

	if (!m_content_complete)
	{
		SetReadError(error, "Failed to read packet.");
		return false;
	}

	m_packet_data_size = m_content_size - pos;
	m_packet_data = (m_packet_data_size > 0) ? content + pos : nullptr;
	return SplitPackets(error);
}

bool GSDumpFile::ReadContent(Error* error)
{
	m_content.Resize(0);
	m_content_size = 0;
	m_content_complete = false;
	m_load_info = {};
	m_damage.clear();
	m_damage_located = true;

	// A dump is held in memory whole: one larger than the machine's memory cannot be played, and
	// is refused before anything is read.
	const uint64_t physical = PhysicalMemory();
	const uint64_t stated = GetStatedSize();
	if (physical != 0 && stated > physical)
	{
		Error::SetStringFmt(error,
			Host::TranslateToStringView(TR_CONTEXT,
				"The dump holds {} bytes of data, more than the {} bytes of memory this machine has."),
			stated, physical);
		return false;
	}
	m_load_info.stated_size = stated;
	if (IsLoadStopRequested())
		return FailStopped(error);

	// Where the size is stated, the content is decoded straight into a buffer of that size. Where
	// it is not, one read goes into an address range
	// as large as the machine's memory, backed only as the decoder writes it; the buffer then
	// doubles from 8 MiB on a host that refuses such a range.
	size_t capacity = static_cast<size_t>(stated);
	bool reserved = false;
	if (capacity == 0 && physical != 0 && m_content.Resize(static_cast<size_t>(physical), true))
	{
		capacity = static_cast<size_t>(physical);
		reserved = true;
	}
	if (capacity == 0)
		capacity = CONTENT_INITIAL_SIZE;

	PopulateAhead populate;
	bool probe = (stated != 0);
	int reads = 0;
	for (;;)
	{
		populate.Stop();
		if (!reserved && !m_content.Resize(capacity))
		{
			Error::SetStringFmt(error,
				Host::TranslateToStringView(TR_CONTEXT, "Failed to allocate {} bytes for packet data."), capacity);
			return false;
		}

		const size_t wanted = capacity - m_content_size;
		if (!reserved)
			populate.Start(&m_content, m_content_size, wanted);
		else
			populate.Follow(&m_content, m_content_size, wanted);
		m_populate = reserved ? &populate : nullptr;
		const size_t got = Read(m_content.GetData() + m_content_size, wanted);
		m_populate = nullptr;
		m_content_size += got;
		reads++;
		if (got != wanted || m_load_stopped)
			break;

		if (reserved)
		{
			// The data fills the machine's memory: it cannot be held.
			populate.Stop();
			m_content.Resize(0);
			m_content_size = 0;
			Error::SetStringFmt(error,
				Host::TranslateToStringView(TR_CONTEXT,
					"The dump holds more than the {} bytes of memory this machine has."),
				static_cast<uint64_t>(capacity));
			return false;
		}
		const size_t step = probe ? CONTENT_PROBE_SIZE : std::max(capacity, CONTENT_INITIAL_SIZE);
		probe = false;
		if (capacity > SIZE_MAX - step)
		{
			Error::SetString(error, Host::TranslateToStringView(TR_CONTEXT, "Failed to read packet."));
			return false;
		}
		capacity += step;
	}
	populate.Stop();
	if (m_load_stopped)
	{
		ReleaseDecoder();
		return FailStopped(error);
	}

	m_content_complete = IsEof();
	m_load_info.threaded = DecodesOnThreads();
	ReleaseDecoder();
	// Gives back the part that was not needed; a buffer that cannot shrink keeps it.
	if (m_content_size == 0)
		m_content.Resize(0);
	else if (m_content_size < m_content.GetCapacity())
		m_content.Resize(m_content_size);

	m_load_info.single_read = (reads == 1) || (reads == 2 && stated != 0 && m_content_size == stated);
	m_load_info.huge_pages = m_content.HasHugePageAdvice();
	return true;
}

void GSDumpFile::ReportDecoded(size_t bytes)
{
	if (m_populate)
		static_cast<PopulateAhead*>(m_populate)->Advance(bytes);
}

bool GSDumpFile::AppendPacket(uint64_t offset)
{
	GSDumpPacketList& list = m_dump_packets;
	constexpr size_t entry = sizeof(uint32_t);
	const size_t needed = (list.m_count + 1) * entry;
	if (needed > list.m_index.GetCapacity())
	{
		const size_t doubled = std::max(list.m_count * 2, INDEX_INITIAL_PACKETS) * entry;
		if (!list.m_index.Resize(std::max(needed, doubled)))
			return false;
	}
	// A packet can pass more than one 4 GiB mark: each mark it passed starts with it.
	while ((offset >> 32) > list.m_high_starts.size())
		list.m_high_starts.push_back(list.m_count);
	reinterpret_cast<uint32_t*>(list.m_index.GetData())[list.m_count] = static_cast<uint32_t>(offset);
	list.m_count++;
	return true;
}

bool GSDumpFile::SplitPackets(Error* error)
{
	GSDumpPacketList& list = m_dump_packets;
	list.Reset(m_packet_data);
	m_frame_count = 0;
	m_last_frame_index = 0;
	// Where the packet data starts in the decompressed dump, for the messages.
	const uint64_t data_offset = m_packet_data ? static_cast<uint64_t>(m_packet_data - m_content.GetData()) : 0;

	// Past the list's memory the walk goes on counting and checking, so that a damaged packet
	// still reports itself and the failure names the whole list.
	uint64_t unlisted = 0;
	const uint8_t* const start = m_packet_data;
	const uint8_t* ptr = start;
	const uint8_t* const end = ptr + m_packet_data_size;
	while (ptr < end)
	{
		if ((list.m_count + unlisted) % STOP_CHECK_PACKETS == 0 && IsLoadStopRequested())
			return FailStopped(error);
		const uint8_t* const packet_start = ptr;
		const uint8_t type = *ptr++;
		// Names the packet in a message: its number and where it starts in the decompressed dump.
		const auto where = [&]() {
			const uint64_t number = list.m_count + unlisted;
			const uint64_t offset = data_offset + static_cast<uint64_t>(packet_start - start);
			if (type <= static_cast<uint8_t>(GSDumpPacketType::Registers))
				return fmt::format("packet {}, a {} at byte offset {}", number, PacketTypeName(type), offset);
			return fmt::format("packet {}, of type {} at byte offset {}", number, static_cast<unsigned>(type), offset);
		};
		uint32_t length;
		switch (static_cast<GSDumpPacketType>(type))
		{
			case GSDumpPacketType::Transfer:
				if (ptr == end)
				{
					Error::SetStringFmt(error, "{} ({}: the dump ends after its type byte)",
						Host::TranslateToStringView(TR_CONTEXT, "Failed to read byte."), where());
					return false;
				}
				ptr++;
				if (end - ptr < 4)
				{
					Error::SetStringFmt(error, "{} ({}: the dump ends inside its header, {} of the 4 bytes of its length follow)",
						Host::TranslateToStringView(TR_CONTEXT, "Failed to read word."), where(), end - ptr);
					return false;
				}
				length = ReadU32(ptr);
				ptr += 4;
				break;

			case GSDumpPacketType::VSync:
				length = 1;
				break;

			case GSDumpPacketType::ReadFIFO2:
				length = 4;
				break;

			case GSDumpPacketType::Registers:
				length = REGISTER_BLOCK_SIZE;
				break;

			default:
				Error::SetStringFmt(error, "{} ({}: no packet has this type, so the dump is damaged there)",
					fmt::format(fmt::runtime(Host::TranslateToStringView(TR_CONTEXT, "Unknown packet type {}")),
						static_cast<unsigned>(type)),
					where());
				return false;
		}

		const uint64_t remaining = static_cast<uint64_t>(end - ptr);
		if (remaining < length)
		{
			// Both counts fit 32 bits here: remaining is below a length that came from a u32.
			Console::Error("(GSDump) Dropping last packet of %u bytes (we only have %u bytes)",
				static_cast<unsigned>(length), static_cast<unsigned>(remaining));
			const uint64_t number = list.m_count + unlisted;
			AddDamage(fmt::format("packet {} (a {} at byte offset {}) needs {} bytes after its header, but only {} "
								  "bytes follow: the dump is cut short or the packet's length is damaged",
				number, PacketTypeName(type), data_offset + static_cast<uint64_t>(packet_start - start), length,
				remaining));
			break;
		}

		if (type == static_cast<uint8_t>(GSDumpPacketType::ReadFIFO2))
		{
			// The replayer allocates the read-back buffer from this count.
			const uint32_t qwc = ReadU32(ptr);
			if (qwc > MAX_READ_FIFO2_QUADWORDS)
			{
				Error::SetStringFmt(error, "{} ({}: a GS transfer holds at most {} quadwords)",
					fmt::format(fmt::runtime(Host::TranslateToStringView(
									TR_CONTEXT, "FIFO read of {} quadwords is larger than any GS transfer.")),
						qwc),
					where(), MAX_READ_FIFO2_QUADWORDS);
				return false;
			}
		}

		if (type == static_cast<uint8_t>(GSDumpPacketType::VSync))
		{
			m_last_frame_index = list.m_count + unlisted;
			m_frame_count++;
		}
		if (unlisted > 0 || !AppendPacket(static_cast<uint64_t>(packet_start - start)))
			unlisted++;
		ptr += length;
	}

	if (unlisted > 0)
	{
		const uint64_t count = list.m_count + unlisted;
		Error::SetStringFmt(error,
			Host::TranslateToStringView(TR_CONTEXT, "Failed to allocate {} bytes for the list of {} packets."),
			count * sizeof(uint32_t), count);
		list.Reset(m_packet_data);
		return false;
	}

	// The index keeps no spare room.
	if (list.m_count > 0)
		list.m_index.Resize(list.m_count * sizeof(uint32_t));
	else
		list.m_index.Resize(0);
	return true;
}
