// GSDumpFile: container choice, header checks and the split of a dump into packets.
#include "core/GSDumpFile.h"

#include "common/Console.h"
#include "common/Error.h"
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

static_assert(std::endian::native == std::endian::little, "dump integers are read in place as little-endian");

namespace
{
	constexpr const char* TR_CONTEXT = "GSDumpFile";

	// Initial size of the packet data buffer, which then doubles.
	constexpr size_t PACKET_DATA_INITIAL_SIZE = 0x800000;

	// Largest step by which a header-declared block grows while it is read.
	constexpr size_t BOUNDED_READ_CHUNK = 0x800000;

	std::atomic<size_t> s_packet_list_limit{SIZE_MAX};

	// Backs a freshly grown part of the packet buffer with memory on a second thread while the
	// container decodes into it from the front, so that the decoder does not stop at a page fault
	// every 4 KiB. Populating never changes bytes already written.
	class PopulateAhead
	{
	public:
		static constexpr size_t CHUNK = 0x400000;

		~PopulateAhead() { Stop(); }

		void Start(uint8_t* ptr, size_t size)
		{
			Stop();
			m_stop.store(false, std::memory_order_relaxed);
			m_thread = std::thread([this, ptr, size]() {
				for (size_t done = 0; done < size && !m_stop.load(std::memory_order_relaxed); done += CHUNK)
				{
					if (!HostMemory::PopulateMemory(ptr + done, std::min(CHUNK, size - done)))
						break;
				}
			});
		}

		// Must be called before the buffer moves or is released.
		void Stop()
		{
			m_stop.store(true, std::memory_order_relaxed);
			if (m_thread.joinable())
				m_thread.join();
		}

	private:
		std::thread m_thread;
		std::atomic<bool> m_stop{false};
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

	uint32_t ReadU32(const uint8_t* p)
	{
		uint32_t v;
		std::memcpy(&v, p, sizeof(v));
		return v;
	}
} // namespace

void GSDumpFile::FreeDeleter::operator()(uint8_t* p) const
{
	std::free(p);
}

GSDumpFile::GSDumpFile() = default;

void GSDumpFile::SetPacketListLimit(size_t bytes)
{
	s_packet_list_limit.store(bytes, std::memory_order_relaxed);
}

void GSDumpFile::SetReadError(Error* error, std::string_view msg) const
{
	if (m_read_failure.empty())
		SetTranslatedError(error, msg);
	else
		Error::SetStringFmt(error, "{} ({})", Host::TranslateToStringView(TR_CONTEXT, msg), m_read_failure);
}

GSDumpFile::~GSDumpFile() = default;

std::unique_ptr<GSDumpFile> GSDumpFile::OpenGSDump(std::string_view path, Error* error)
{
	FileSystem::ManagedCFilePtr fp = FileSystem::OpenOwnedFile(path, "rb", error);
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

bool GSDumpFile::ReadBounded(ByteArray* buffer, uint64_t size)
{
	buffer->clear();
	uint64_t done = 0;
	while (done < size)
	{
		const size_t step = static_cast<size_t>(std::min<uint64_t>(size - done, BOUNDED_READ_CHUNK));
		buffer->resize(static_cast<size_t>(done) + step);
		const size_t got = Read(buffer->data() + done, step);
		done += got;
		if (got != step)
		{
			buffer->resize(static_cast<size_t>(done));
			return false;
		}
	}
	return true;
}

bool GSDumpFile::ReadFile(Error* error)
{
	uint32_t block_size = 0;
	if (Read(&m_crc, sizeof(m_crc)) != sizeof(m_crc) || Read(&block_size, sizeof(block_size)) != sizeof(block_size))
	{
		SetReadError(error, "Failed to read header.");
		return false;
	}

	if (!ReadBounded(&m_state_data, block_size))
	{
		SetReadError(error, "Failed to read state data.");
		return false;
	}

	if (m_crc == DUMP_MARKER)
	{
		if (block_size < sizeof(GSDumpHeader))
		{
			SetTranslatedError(error, "GSDump header is corrupted.");
			return false;
		}

		GSDumpHeader header;
		std::memcpy(&header, m_state_data.data(), sizeof(header));
		m_crc = header.game_crc;

		if (header.serial_length != 0)
		{
			// 64-bit sums: a start near 4 GiB plus a length must not wrap back into the block.
			const uint64_t serial_start = header.serial_start;
			const uint64_t serial_end = serial_start + header.serial_length;
			if (serial_start > block_size || serial_end > m_state_data.size())
			{
				SetTranslatedError(error, "GSDump header is corrupted.");
				return false;
			}
			m_serial.assign(reinterpret_cast<const char*>(m_state_data.data() + serial_start), header.serial_length);
		}

		if (!ReadBounded(&m_state_data, header.gs_state_size))
		{
			SetReadError(error, "Failed to read real state data");
			return false;
		}
	}

	if (!ReadBounded(&m_regs_data, REGISTER_BLOCK_SIZE))
	{
		SetReadError(error, "Failed to read regs data.");
		return false;
	}

	if (!ReadPacketData(error))
		return false;

	return SplitPackets(error);
}

bool GSDumpFile::ReadPacketData(Error* error)
{
	m_packet_data.reset();
	m_packet_data_size = 0;

	PopulateAhead populate;
	size_t capacity = 0;
	for (;;)
	{
		populate.Stop();
		const size_t new_capacity = std::max(capacity * 2, PACKET_DATA_INITIAL_SIZE);
		// realloc moves large blocks by remapping pages, so growth copies nothing.
		uint8_t* grown = static_cast<uint8_t*>(std::realloc(m_packet_data.get(), new_capacity));
		if (!grown)
		{
			Error::SetStringFmt(error,
				Host::TranslateToStringView(TR_CONTEXT, "Failed to allocate {} bytes for packet data."),
				new_capacity);
			return false;
		}
		(void)m_packet_data.release();
		m_packet_data.reset(grown);
		capacity = new_capacity;

		const size_t wanted = capacity - m_packet_data_size;
		populate.Start(m_packet_data.get() + m_packet_data_size, wanted);
		const size_t got = Read(m_packet_data.get() + m_packet_data_size, wanted);
		m_packet_data_size += got;
		if (got != wanted)
			break;
	}
	populate.Stop();

	if (!IsEof())
	{
		SetReadError(error, "Failed to read packet.");
		return false;
	}

	if (m_packet_data_size == 0)
	{
		m_packet_data.reset();
	}
	else if (m_packet_data_size < capacity)
	{
		if (uint8_t* trimmed = static_cast<uint8_t*>(std::realloc(m_packet_data.get(), m_packet_data_size)))
		{
			(void)m_packet_data.release();
			m_packet_data.reset(trimmed);
		}
	}

	return true;
}

bool GSDumpFile::SplitPackets(Error* error)
{
	m_dump_packets.clear();

	// The packets are counted first, so that the list is allocated once at its exact size: a small
	// compressed dump can hold hundreds of millions of them.
	const int64_t count = WalkPackets(nullptr, error);
	if (count < 0)
		return false;

	const uint64_t bytes = static_cast<uint64_t>(count) * sizeof(GSDumpPacket);
	bool allocated = bytes <= s_packet_list_limit.load(std::memory_order_relaxed) &&
					 static_cast<uint64_t>(count) <= m_dump_packets.max_size();
	if (allocated)
	{
		try
		{
			m_dump_packets.reserve(static_cast<size_t>(count));
		}
		catch (const std::bad_alloc&)
		{
			allocated = false;
		}
	}
	if (!allocated)
	{
		Error::SetStringFmt(error,
			Host::TranslateToStringView(TR_CONTEXT, "Failed to allocate {} bytes for the list of {} packets."), bytes,
			count);
		return false;
	}

	WalkPackets(&m_dump_packets, nullptr);
	return true;
}

int64_t GSDumpFile::WalkPackets(std::vector<GSDumpPacket>* out, Error* error) const
{
	int64_t count = 0;
	const uint8_t* ptr = m_packet_data.get();
	const uint8_t* const end = ptr + m_packet_data_size;
	while (ptr < end)
	{
		GSDumpPacket packet = {};
		packet.type = *ptr++;
		packet.path = static_cast<uint8_t>(GSDumpTransferPath::Dummy);

		switch (static_cast<GSDumpPacketType>(packet.type))
		{
			case GSDumpPacketType::Transfer:
				if (ptr == end)
				{
					SetTranslatedError(error, "Failed to read byte.");
					return -1;
				}
				packet.path = *ptr++;
				if (end - ptr < 4)
				{
					SetTranslatedError(error, "Failed to read word.");
					return -1;
				}
				packet.length = ReadU32(ptr);
				ptr += 4;
				break;

			case GSDumpPacketType::VSync:
				packet.length = 1;
				break;

			case GSDumpPacketType::ReadFIFO2:
				packet.length = 4;
				break;

			case GSDumpPacketType::Registers:
				packet.length = REGISTER_BLOCK_SIZE;
				break;

			default:
				Error::SetStringFmt(error, Host::TranslateToStringView(TR_CONTEXT, "Unknown packet type {}"),
					static_cast<unsigned>(packet.type));
				return -1;
		}

		const uint64_t remaining = static_cast<uint64_t>(end - ptr);
		if (remaining < packet.length)
		{
			// Both counts fit 32 bits here: remaining is below a length that came from a u32.
			if (out)
			{
				Console::Error("(GSDump) Dropping last packet of %u bytes (we only have %u bytes)",
					static_cast<unsigned>(packet.length), static_cast<unsigned>(remaining));
			}
			break;
		}

		if (packet.type == static_cast<uint8_t>(GSDumpPacketType::ReadFIFO2))
		{
			// The replayer allocates the read-back buffer from this count.
			const uint32_t qwc = ReadU32(ptr);
			if (qwc > MAX_READ_FIFO2_QUADWORDS)
			{
				Error::SetStringFmt(error,
					Host::TranslateToStringView(TR_CONTEXT, "FIFO read of {} quadwords is larger than any GS transfer."),
					qwc);
				return -1;
			}
		}

		packet.data = (packet.length > 0) ? ptr : nullptr;
		ptr += packet.length;
		if (out)
			out->push_back(packet);
		count++;
	}

	return count;
}
