// What a player reads from a loaded dump: the packets of the dump stream, the dump's identity and the
// GS state it starts from. A dump file the reader has loaded (GSDumpFile) is one; the dump replayer
// plays the one it is handed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// One parsed packet, a view into the dump's packet data.
struct __attribute__((packed)) GSDumpPacket
{
	uint8_t type; // GSDumpPacketType
	const uint8_t* data; // first payload byte; null for a Transfer of length 0
	uint32_t length; // payload bytes: transfer size, 1 for VSync, 4 for ReadFIFO2, 8192 for Registers
	uint8_t path; // GSDumpTransferPath; 4 for every type but Transfer
};
static_assert(sizeof(GSDumpPacket) == 14);

class GSDumpSource
{
public:
	virtual ~GSDumpSource() = default;

	virtual const std::string& GetSerial() const = 0;
	virtual uint32_t GetCRC() const = 0;
	// The privileged registers and the GS state (empty when the dump has none) it starts from.
	virtual const std::vector<uint8_t>& GetRegsData() const = 0;
	virtual const std::vector<uint8_t>& GetStateData() const = 0;

	// The packets, in the order they are played; `index` below the count.
	virtual size_t GetPacketCount() const = 0;
	virtual GSDumpPacket GetPacket(size_t index) const = 0;

	// The VSync packets (the frames), and the index of the last one (meaningful only when there is
	// one).
	virtual size_t GetFrameCount() const = 0;
	virtual size_t GetLastFrameIndex() const = 0;

	// What is wrong with a dump that loaded all the same, and where; empty when it is whole.
	virtual const std::string& GetDamage() const = 0;

	// True when the damage has a place, before which the packets are whole; false when data that
	// failed a check were kept, so that any packet may be wrong.
	virtual bool IsDamageLocated() const { return true; }
};
