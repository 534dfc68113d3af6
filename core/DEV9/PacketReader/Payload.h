// What every header of the packet layer shares: addresses, big-endian field access, the payload
// kinds through which a header owns or refers to the bytes behind it, the option base of the IP,
// TCP and DHCP headers, and the Internet checksum. Multi-byte header fields are held in host order;
// IPv4 addresses as their four wire bytes.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

struct IPv4Address
{
	std::array<uint8_t, 4> bytes{};

	static IPv4Address FromBytes(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return IPv4Address{{a, b, c, d}}; }
	static IPv4Address FromArray(const std::array<uint8_t, 4>& value) { return IPv4Address{value}; }
	// Host-order value (the first byte in the high bits) and back.
	uint32_t ToHost() const { return static_cast<uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3]; }
	static IPv4Address FromHost(uint32_t value)
	{
		return FromBytes(static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
			static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value));
	}
	bool IsZero() const { return ToHost() == 0; }
	bool operator==(const IPv4Address&) const = default;
};

struct MacAddress
{
	std::array<uint8_t, 6> bytes{};

	bool operator==(const MacAddress&) const = default;
};

namespace PacketReader
{
	// Big-endian field access at a running position.
	namespace NetLib
	{
		inline void WriteByte(uint8_t* buffer, int* offset, uint8_t value) { buffer[(*offset)++] = value; }
		inline void WriteUInt16(uint8_t* buffer, int* offset, uint16_t value)
		{
			buffer[(*offset)++] = static_cast<uint8_t>(value >> 8);
			buffer[(*offset)++] = static_cast<uint8_t>(value);
		}
		inline void WriteUInt32(uint8_t* buffer, int* offset, uint32_t value)
		{
			WriteUInt16(buffer, offset, static_cast<uint16_t>(value >> 16));
			WriteUInt16(buffer, offset, static_cast<uint16_t>(value));
		}
		inline void WriteBytes(uint8_t* buffer, int* offset, const uint8_t* data, int length)
		{
			if (length > 0)
				std::memcpy(buffer + *offset, data, static_cast<size_t>(length));
			*offset += length;
		}
		inline void WriteIP(uint8_t* buffer, int* offset, const IPv4Address& value) { WriteBytes(buffer, offset, value.bytes.data(), 4); }
		inline void WriteMAC(uint8_t* buffer, int* offset, const MacAddress& value) { WriteBytes(buffer, offset, value.bytes.data(), 6); }

		inline uint16_t ReadUInt16(const uint8_t* data, int offset)
		{
			return static_cast<uint16_t>(data[offset] << 8 | data[offset + 1]);
		}
		inline uint32_t ReadUInt32(const uint8_t* data, int offset)
		{
			return static_cast<uint32_t>(ReadUInt16(data, offset)) << 16 | ReadUInt16(data, offset + 2);
		}
		inline IPv4Address ReadIP(const uint8_t* data, int offset)
		{
			return IPv4Address::FromBytes(data[offset], data[offset + 1], data[offset + 2], data[offset + 3]);
		}
		inline MacAddress ReadMAC(const uint8_t* data, int offset)
		{
			MacAddress mac;
			std::memcpy(mac.bytes.data(), data + offset, 6);
			return mac;
		}
	} // namespace NetLib

	// The Internet checksum of a byte range: the complement of the folded big-endian word sum
	// (an odd last byte is the high byte of a word). A range holding its own checksum gives 0.
	uint16_t OnesComplementChecksum(const uint8_t* data, int length);
	// The folded sum alone, for sums that go on over several ranges.
	uint32_t OnesComplementSum(const uint8_t* data, int length, uint32_t sum = 0);

	class Payload
	{
	public:
		virtual ~Payload() = default;
		// Bytes WriteTo writes.
		virtual int GetLength() const = 0;
		// Writes at buffer + *offset and advances *offset by what it wrote.
		virtual void WriteTo(uint8_t* buffer, int* offset) const = 0;
		// A deep copy, independent of any received buffer.
		virtual Payload* Copy() const = 0;
	};

	// Bytes of its own (zeroed at construction).
	class PayloadData : public Payload
	{
	public:
		explicit PayloadData(int length);
		PayloadData(const uint8_t* data, int length);
		int GetLength() const override { return m_length; }
		void WriteTo(uint8_t* buffer, int* offset) const override;
		Payload* Copy() const override;
		uint8_t* Data() { return m_data.get(); }
		const uint8_t* Data() const { return m_data.get(); }

	private:
		std::unique_ptr<uint8_t[]> m_data;
		int m_length;
	};

	// Bytes of a received buffer, which must outlive it.
	class PayloadPtr : public Payload
	{
	public:
		PayloadPtr(const uint8_t* data, int length)
			: m_data(data)
			, m_length(length > 0 ? length : 0)
		{
		}
		int GetLength() const override { return m_length; }
		void WriteTo(uint8_t* buffer, int* offset) const override;
		Payload* Copy() const override { return new PayloadData(m_data, m_length); }
		const uint8_t* Data() const { return m_data; }

	private:
		const uint8_t* m_data;
		int m_length;
	};

	// Bytes edited where they lie: writing it writes nothing.
	class PayloadPtrEditor : public Payload
	{
	public:
		PayloadPtrEditor(uint8_t* data, int length)
			: m_data(data)
			, m_length(length > 0 ? length : 0)
		{
		}
		int GetLength() const override { return m_length; }
		void WriteTo(uint8_t* buffer, int* offset) const override
		{
			// The bytes were edited in the frame itself: nothing to copy.
		}
		Payload* Copy() const override { return new PayloadData(m_data, m_length); }
		uint8_t* Data() { return m_data; }

	private:
		uint8_t* m_data;
		int m_length;
	};

	namespace IP
	{
		// What follows an IPv4 header.
		class IP_Payload
		{
		public:
			virtual ~IP_Payload() = default;
			virtual int GetLength() const = 0;
			virtual void WriteTo(uint8_t* buffer, int* offset) const = 0;
			virtual uint8_t GetProtocol() const = 0;
			virtual bool VerifyChecksum(IPv4Address src, IPv4Address dst) const = 0;
			virtual void CalculateChecksum(IPv4Address src, IPv4Address dst) = 0;
			virtual IP_Payload* Copy() const = 0;
		};

		// The bytes after an IPv4 header kept as they are, owned (PayloadData) or in a received
		// buffer (PayloadPtr); a copy owns its bytes.
		template <typename Bytes>
		class IP_PayloadBytes : public IP_Payload
		{
		public:
			IP_PayloadBytes(const uint8_t* data, int length, uint8_t protocol)
				: m_data(data, length)
				, m_protocol(protocol)
			{
			}
			int GetLength() const override { return m_data.GetLength(); }
			void WriteTo(uint8_t* buffer, int* offset) const override { m_data.WriteTo(buffer, offset); }
			uint8_t GetProtocol() const override { return m_protocol; }
			bool VerifyChecksum(IPv4Address, IPv4Address) const override { return false; }
			void CalculateChecksum(IPv4Address, IPv4Address) override
			{
				// Kept bytes of an unknown protocol carry no checksum of ours.
			}
			IP_Payload* Copy() const override { return new IP_PayloadBytes<PayloadData>(m_data.Data(), m_data.GetLength(), m_protocol); }
			const uint8_t* Data() const { return m_data.Data(); }

		private:
			Bytes m_data;
			uint8_t m_protocol;
		};

		using IP_PayloadData = IP_PayloadBytes<PayloadData>;
		using IP_PayloadPtr = IP_PayloadBytes<PayloadPtr>;

		// A header option: its whole size on the wire (code and length bytes included).
		class BaseOption
		{
		public:
			virtual ~BaseOption() = default;
			// An int: a DHCP option of 254 or 255 value bytes is 256 or 257 bytes long.
			virtual int GetLength() const = 0;
			virtual uint8_t GetCode() const = 0;
			virtual void WriteTo(uint8_t* buffer, int* offset) const = 0;
			virtual BaseOption* Copy() const = 0;
		};
	} // namespace IP
} // namespace PacketReader
