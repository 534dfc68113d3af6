// GS dump files: the reader that loads a whole dump (".gs", ".gs.xz" or ".gs.zst") into memory and
// splits it into packets for the replayer.
#pragma once

#include "common/FileSystem.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class Error;

// Packet types of the dump stream.
enum class GSDumpPacketType : uint8_t
{
	Transfer = 0,
	VSync = 1,
	ReadFIFO2 = 2,
	Registers = 3,
};

// Path bytes of a Transfer packet.
enum class GSDumpTransferPath : uint8_t
{
	Path1Old = 0,
	Path1New = 1,
	Path2 = 2,
	Path3 = 3,
	Dummy = 4, // every packet that is not a Transfer
};

// The dump header of the current layout, 36 bytes, little-endian.
struct GSDumpHeader
{
	uint32_t format_version;
	uint32_t gs_state_size;
	uint32_t serial_start;
	uint32_t serial_length;
	uint32_t game_crc;
	uint32_t shot_width;
	uint32_t shot_height;
	uint32_t shot_start;
	uint32_t shot_length;
};
static_assert(sizeof(GSDumpHeader) == 36);

// One parsed packet, a view into the dump's packet data. A dump can hold hundreds of millions of
// small packets, so the entry is packed: no padding around the pointer.
struct __attribute__((packed)) GSDumpPacket
{
	uint8_t type; // GSDumpPacketType
	const uint8_t* data; // first payload byte; null for a Transfer of length 0
	uint32_t length; // payload bytes: transfer size, 1 for VSync, 4 for ReadFIFO2, 8192 for Registers
	uint8_t path; // GSDumpTransferPath; 4 for every type but Transfer
};
static_assert(sizeof(GSDumpPacket) == 14);

class GSDumpFile
{
public:
	static constexpr uint32_t DUMP_MARKER = 0xFFFFFFFFu;
	static constexpr uint32_t DUMP_FORMAT_VERSION = 9;
	static constexpr size_t REGISTER_BLOCK_SIZE = 8192;

	// The largest FIFO read a dump may ask for: a whole 4095 x 4095 transfer of 32-bit pixels,
	// rounded up to 2^22 quadwords (64 MiB). A larger count makes the dump invalid.
	static constexpr uint32_t MAX_READ_FIFO2_QUADWORDS = (4096u * 4096u * 4u) / 16u;

	using ByteArray = std::vector<uint8_t>;

	virtual ~GSDumpFile();

	// Opens the file and picks the container by the name's ending (".xz", ".zst", anything else raw).
	static std::unique_ptr<GSDumpFile> OpenGSDump(std::string_view path, Error* error = nullptr);

	// Reads the whole dump; called once after opening. On success the members below stay unchanged
	// for the object's life.
	bool ReadFile(Error* error);

	const std::string& GetSerial() const { return m_serial; }
	uint32_t GetCRC() const { return m_crc; }
	const ByteArray& GetRegsData() const { return m_regs_data; }
	const ByteArray& GetStateData() const { return m_state_data; }
	const std::vector<GSDumpPacket>& GetPackets() const { return m_dump_packets; }

	// Container operations.
	virtual bool Open(FileSystem::ManagedCFilePtr fp, Error* error) = 0;
	virtual bool IsEof() = 0;
	virtual size_t Read(void* ptr, size_t size) = 0;

	// The most bytes the packet list may take; a dump that needs more fails to read as if the
	// allocation had failed. Unlimited by default (lowered by tests).
	static void SetPacketListLimit(size_t bytes);

protected:
	GSDumpFile();

	std::FILE* GetFile() const { return m_fp.get(); }

	// Called by a container whose data stopped early for a reason the user should see (the
	// decoder's or the system's); the message of the read that came up short carries it.
	void SetReadFailure(std::string reason) { m_read_failure = std::move(reason); }

	FileSystem::ManagedCFilePtr m_fp;

private:
	// The packet data grows without zero-filling and is trimmed in place (malloc/realloc).
	struct FreeDeleter
	{
		void operator()(uint8_t* p) const;
	};
	using PacketData = std::unique_ptr<uint8_t, FreeDeleter>;

	static std::unique_ptr<GSDumpFile> CreateRaw();
	static std::unique_ptr<GSDumpFile> CreateZst();
	static std::unique_ptr<GSDumpFile> CreateLzma();

	// Reads exactly size bytes into buffer (replacing its content), growing it only as data
	// arrives, so that a size taken from the file cannot make us allocate more than it holds.
	bool ReadBounded(ByteArray* buffer, uint64_t size);
	bool ReadPacketData(Error* error);
	bool SplitPackets(Error* error);

	// Walks the packet data, checking every packet; with `out`, appends them to it and logs a
	// dropped last packet. Returns the packet count, or -1 after setting the error.
	int64_t WalkPackets(std::vector<GSDumpPacket>* out, Error* error) const;

	// Sets a read failure's message, followed by the container's reason when it gave one.
	void SetReadError(Error* error, std::string_view msg) const;

	std::string m_serial;
	uint32_t m_crc = 0;
	ByteArray m_regs_data;
	ByteArray m_state_data;
	PacketData m_packet_data;
	size_t m_packet_data_size = 0;
	std::vector<GSDumpPacket> m_dump_packets;
	std::string m_read_failure;
};
