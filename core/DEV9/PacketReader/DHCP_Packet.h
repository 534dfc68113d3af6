// The DHCP message (client port 68, server port 67) and its options. Written messages always have
// the size the maximum length gives (the IP datagram's size less the IP and UDP headers).
#pragma once

#include "core/DEV9/PacketReader/Payload.h"

#include <algorithm>
#include <string>
#include <type_traits>
#include <string_view>
#include <vector>

namespace PacketReader::IP::UDP::DHCP
{
	// Options of one byte: pad (0) and end (255).
	template <uint8_t Code>
	class DHCPopSingle : public BaseOption
	{
	public:
		int GetLength() const override { return 1; }
		uint8_t GetCode() const override { return Code; }
		void WriteTo(uint8_t* buffer, int* offset) const override { buffer[(*offset)++] = Code; }
		BaseOption* Copy() const override { return new DHCPopSingle(); }
	};
	using DHCPopNOP = DHCPopSingle<0>;
	using DHCPopEND = DHCPopSingle<255>;

	// A value of fixed size: an address (wire order) or a number (host order, written big-endian).
	template <uint8_t Code, typename T>
	class DHCPopValue : public BaseOption
	{
	public:
		explicit DHCPopValue(T v)
			: value(v)
		{
		}
		int GetLength() const override { return 2 + ValueSize(); }
		uint8_t GetCode() const override { return Code; }
		void WriteTo(uint8_t* buffer, int* offset) const override
		{
			NetLib::WriteByte(buffer, offset, Code);
			NetLib::WriteByte(buffer, offset, static_cast<uint8_t>(ValueSize()));
			if constexpr (std::is_same_v<T, IPv4Address>)
				NetLib::WriteIP(buffer, offset, value);
			else if constexpr (sizeof(T) == 4)
				NetLib::WriteUInt32(buffer, offset, value);
			else if constexpr (sizeof(T) == 2)
				NetLib::WriteUInt16(buffer, offset, value);
			else
				NetLib::WriteByte(buffer, offset, value);
		}
		BaseOption* Copy() const override { return new DHCPopValue(value); }
		static constexpr int ValueSize() { return std::is_same_v<T, IPv4Address> ? 4 : static_cast<int>(sizeof(T)); }
		// The value from the bytes after the length byte.
		static T Read(const uint8_t* data)
		{
			if constexpr (std::is_same_v<T, IPv4Address>)
				return NetLib::ReadIP(data, 0);
			else if constexpr (sizeof(T) == 4)
				return NetLib::ReadUInt32(data, 0);
			else if constexpr (sizeof(T) == 2)
				return NetLib::ReadUInt16(data, 0);
			else
				return data[0];
		}

		T value;
	};
	using DHCPopSubnet = DHCPopValue<1, IPv4Address>;
	using DHCPopBCIP = DHCPopValue<28, IPv4Address>;
	using DHCPopNBIOSType = DHCPopValue<46, uint8_t>; // bit 0 B-node, 1 P-node, 2 M-node, 3 H-node
	using DHCPopREQIP = DHCPopValue<50, IPv4Address>;
	using DHCPopIPLT = DHCPopValue<51, uint32_t>;
	using DHCPopMSG = DHCPopValue<53, uint8_t>;
	using DHCPopSERVIP = DHCPopValue<54, IPv4Address>;
	using DHCPopMMSGS = DHCPopValue<57, uint16_t>;
	using DHCPopT1 = DHCPopValue<58, uint32_t>;
	using DHCPopT2 = DHCPopValue<59, uint32_t>;

	// A list of addresses; a value length not a multiple of 4 keeps the whole addresses it holds.
	template <uint8_t Code>
	class DHCPopIPList : public BaseOption
	{
	public:
		explicit DHCPopIPList(std::vector<IPv4Address> list)
			: addresses(std::move(list))
		{
			if (addresses.size() > 63)
				addresses.resize(63);
		}
		int GetLength() const override { return 2 + 4 * static_cast<int>(addresses.size()); }
		uint8_t GetCode() const override { return Code; }
		void WriteTo(uint8_t* buffer, int* offset) const override
		{
			NetLib::WriteByte(buffer, offset, Code);
			NetLib::WriteByte(buffer, offset, static_cast<uint8_t>(GetLength() - 2));
			for (const IPv4Address& address : addresses)
				NetLib::WriteIP(buffer, offset, address);
		}
		BaseOption* Copy() const override { return new DHCPopIPList(addresses); }

		std::vector<IPv4Address> addresses;
	};
	using DHCPopRouter = DHCPopIPList<3>;
	using DHCPopDNS = DHCPopIPList<6>;

	// Logs a domain-name option built from a text longer than an option holds.
	void LogDnsNameTooLong();

	// A value of up to 255 bytes kept as they came: text or raw bytes.
	template <uint8_t Code, typename Container>
	class DHCPopBytes : public BaseOption
	{
	public:
		DHCPopBytes(const uint8_t* data, int length)
			: value(data, data + length)
		{
		}
		explicit DHCPopBytes(Container v)
			: value(std::move(v))
		{
			if (value.size() > 255)
			{
				if constexpr (Code == 15)
					LogDnsNameTooLong();
				value.resize(255);
			}
		}
		// Counted at its true size: 256 or 257 bytes for 254 or 255 value bytes.
		int GetLength() const override { return 2 + static_cast<int>(value.size()); }
		uint8_t GetCode() const override { return Code; }
		void WriteTo(uint8_t* buffer, int* offset) const override
		{
			NetLib::WriteByte(buffer, offset, Code);
			NetLib::WriteByte(buffer, offset, static_cast<uint8_t>(value.size()));
			NetLib::WriteBytes(buffer, offset, reinterpret_cast<const uint8_t*>(value.data()), static_cast<int>(value.size()));
		}
		BaseOption* Copy() const override { return new DHCPopBytes(value); }

		Container value;
	};
	using DHCPopHostName = DHCPopBytes<12, std::string>;
	using DHCPopDnsName = DHCPopBytes<15, std::string>;
	using DHCPopREQLIST = DHCPopBytes<55, std::vector<uint8_t>>;
	using DHCPopMSGStr = DHCPopBytes<56, std::string>;
	using DHCPopClassID = DHCPopBytes<60, std::string>;
	using DHCPopClientID = DHCPopBytes<61, std::vector<uint8_t>>;

	class DHCP_Packet : public Payload
	{
	public:
		// For a reply: addresses and hardware address zero, maximum length 576, no options.
		DHCP_Packet() = default;
		// Null, with a log line, for a message shorter than its 240 fixed bytes or an option whose
		// value runs past the bytes received. Unknown options are logged and left out.
		static std::unique_ptr<DHCP_Packet> Parse(const uint8_t* data, int count);
		~DHCP_Packet() override;

		// maxLength − 28: 548 by default. Never below the 240 fixed bytes.
		int GetLength() const override { return std::max(maxLength, 268) - 28; }
		void WriteTo(uint8_t* buffer, int* offset) const override;
		Payload* Copy() const override;

		uint8_t op = 0;
		uint8_t hardwareType = 0;
		uint8_t hardwareAddressLength = 0;
		uint8_t hops = 0;
		uint32_t transactionID = 0;
		uint16_t seconds = 0;
		uint16_t flags = 0;
		IPv4Address clientIP;
		IPv4Address yourIP;
		IPv4Address serverIP;
		IPv4Address gatewayIP;
		uint8_t clientHardwareAddress[16] = {};
		uint32_t magicCookie = 0;
		std::vector<BaseOption*> options;
		// Bytes of the whole IP datagram the message travels in. At least 268, so that the fixed
		// 240 bytes fit (the server keeps it between 576 and 1,500).
		int maxLength = 576;
	};
} // namespace PacketReader::IP::UDP::DHCP
