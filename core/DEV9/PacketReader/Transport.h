// The headers that follow an IPv4 header (ICMP, UDP, TCP with its options) and the ARP packet that
// follows an Ethernet header. Each parse takes the bytes received and refuses (null, with a log line)
// a header that does not fit them.
#pragma once

#include "core/DEV9/PacketReader/IP_Packet.h"

#include <vector>

namespace PacketReader::IP::ICMP
{
	class ICMP_Packet : public IP_Payload
	{
	public:
		explicit ICMP_Packet(Payload* data);
		static std::unique_ptr<ICMP_Packet> Parse(const uint8_t* data, int count);

		Payload* GetPayload() { return m_payload.get(); }
		int GetLength() const override { return 8 + m_payload->GetLength(); }
		void WriteTo(uint8_t* buffer, int* offset) const override;
		uint8_t GetProtocol() const override { return 1; }
		bool VerifyChecksum(IPv4Address src, IPv4Address dst) const override;
		void CalculateChecksum(IPv4Address src, IPv4Address dst) override;
		IP_Payload* Copy() const override;

		uint8_t type = 0;
		uint8_t code = 0;
		uint16_t checksum = 0;
		uint8_t headerData[4] = {};

	private:
		std::unique_ptr<Payload> m_payload;
	};
} // namespace PacketReader::IP::ICMP

namespace PacketReader::IP::UDP
{
	class UDP_Packet : public IP_Payload
	{
	public:
		explicit UDP_Packet(Payload* data);
		// A length field beyond the bytes received is cut to them (logged); one below 8 is refused.
		static std::unique_ptr<UDP_Packet> Parse(const uint8_t* data, int count);

		Payload* GetPayload() { return m_payload.get(); }
		int GetLength() const override { return 8 + m_payload->GetLength(); }
		void WriteTo(uint8_t* buffer, int* offset) const override;
		uint8_t GetProtocol() const override { return 17; }
		bool VerifyChecksum(IPv4Address src, IPv4Address dst) const override;
		void CalculateChecksum(IPv4Address src, IPv4Address dst) override;
		IP_Payload* Copy() const override;

		uint16_t sourcePort = 0;
		uint16_t destinationPort = 0;
		uint16_t checksum = 0;

	private:
		std::unique_ptr<Payload> m_payload;
	};
} // namespace PacketReader::IP::UDP

namespace PacketReader::IP::TCP
{
	class TCPopNOP : public BaseOption
	{
	public:
		int GetLength() const override { return 1; }
		uint8_t GetCode() const override { return 1; }
		void WriteTo(uint8_t* buffer, int* offset) const override { buffer[(*offset)++] = 1; }
		BaseOption* Copy() const override { return new TCPopNOP(); }
	};

	class TCPopMSS : public BaseOption
	{
	public:
		explicit TCPopMSS(uint16_t mss)
			: maxSegmentSize(mss)
		{
		}
		int GetLength() const override { return 4; }
		uint8_t GetCode() const override { return 2; }
		void WriteTo(uint8_t* buffer, int* offset) const override;
		BaseOption* Copy() const override { return new TCPopMSS(maxSegmentSize); }
		uint16_t maxSegmentSize;
	};

	class TCPopWS : public BaseOption
	{
	public:
		explicit TCPopWS(uint8_t shift)
			: windowScale(shift)
		{
		}
		int GetLength() const override { return 3; }
		uint8_t GetCode() const override { return 3; }
		void WriteTo(uint8_t* buffer, int* offset) const override;
		BaseOption* Copy() const override { return new TCPopWS(windowScale); }
		uint8_t windowScale;
	};

	class TCPopTS : public BaseOption
	{
	public:
		TCPopTS(uint32_t sender, uint32_t echo)
			: senderTimeStamp(sender)
			, echoTimeStamp(echo)
		{
		}
		int GetLength() const override { return 10; }
		uint8_t GetCode() const override { return 8; }
		void WriteTo(uint8_t* buffer, int* offset) const override;
		BaseOption* Copy() const override { return new TCPopTS(senderTimeStamp, echoTimeStamp); }
		uint32_t senderTimeStamp;
		uint32_t echoTimeStamp;
	};

	class TCP_Packet : public IP_Payload
	{
	public:
		explicit TCP_Packet(Payload* data);
		// Refused when the data offset is below 20 or beyond the bytes received, or an option runs
		// past the header.
		static std::unique_ptr<TCP_Packet> Parse(const uint8_t* data, int count);
		~TCP_Packet() override;

		Payload* GetPayload() { return m_payload.get(); }
		const std::vector<BaseOption*>& GetOptions() const { return m_options; }
		void AddOption(BaseOption* option) { m_options.push_back(option); }
		int GetHeaderLength() const;

		int GetLength() const override;
		void WriteTo(uint8_t* buffer, int* offset) const override;
		uint8_t GetProtocol() const override { return 6; }
		bool VerifyChecksum(IPv4Address src, IPv4Address dst) const override;
		void CalculateChecksum(IPv4Address src, IPv4Address dst) override;
		IP_Payload* Copy() const override;

		bool GetFIN() const { return flags & 0x01; }
		void SetFIN(bool value) { SetFlag(0x01, value); }
		bool GetSYN() const { return flags & 0x02; }
		void SetSYN(bool value) { SetFlag(0x02, value); }
		bool GetRST() const { return flags & 0x04; }
		void SetRST(bool value) { SetFlag(0x04, value); }
		void SetPSH(bool value) { SetFlag(0x08, value); }
		bool GetACK() const { return flags & 0x10; }
		void SetACK(bool value) { SetFlag(0x10, value); }
		bool GetURG() const { return flags & 0x20; }

		uint16_t sourcePort = 0;
		uint16_t destinationPort = 0;
		uint32_t sequenceNumber = 0;
		uint32_t acknowledgementNumber = 0;
		uint8_t dataOffsetAndNS = 0; // header byte 12 as on the wire
		uint8_t flags = 0;
		uint16_t windowSize = 0;
		uint16_t checksum = 0;
		uint16_t urgentPointer = 0;

	private:
		void SetFlag(uint8_t bit, bool value) { flags = static_cast<uint8_t>(value ? (flags | bit) : (flags & ~bit)); }
		uint8_t DataOffsetByte(int header_length) const;
		std::vector<BaseOption*> m_options;
		std::unique_ptr<Payload> m_payload;
	};
} // namespace PacketReader::IP::TCP

namespace PacketReader::ARP
{
	class ARP_Packet : public Payload
	{
	public:
		ARP_Packet(uint8_t hw_length, uint8_t pro_length);
		// Refused when the four addresses do not fit the bytes received.
		static std::unique_ptr<ARP_Packet> Parse(const uint8_t* data, int count);

		int GetLength() const override { return 8 + 2 * (hardwareAddressLength + protocolAddressLength); }
		void WriteTo(uint8_t* buffer, int* offset) const override;
		Payload* Copy() const override;

		uint16_t hardwareType = 0;
		uint16_t protocol = 0;
		uint8_t hardwareAddressLength = 0;
		uint8_t protocolAddressLength = 0;
		uint16_t op = 0;
		std::vector<uint8_t> senderHardwareAddress;
		std::vector<uint8_t> senderProtocolAddress;
		std::vector<uint8_t> targetHardwareAddress;
		std::vector<uint8_t> targetProtocolAddress;
	};

	// An ARP packet read and edited where it lies in a received frame.
	class ARP_PacketView
	{
	public:
		// Null when the packet does not fit the editor's bytes.
		static std::unique_ptr<ARP_PacketView> Create(PayloadPtrEditor* data);

		uint16_t GetProtocol() const { return NetLib::ReadUInt16(m_data, 2); }
		uint8_t GetHardwareAddressLength() const { return m_data[4]; }
		uint8_t GetProtocolAddressLength() const { return m_data[5]; }
		uint8_t* SenderHardwareAddress() { return m_data + 8; }
		uint8_t* SenderProtocolAddress() { return m_data + 8 + m_data[4]; }
		uint8_t* TargetHardwareAddress() { return m_data + 8 + m_data[4] + m_data[5]; }
		uint8_t* TargetProtocolAddress() { return m_data + 8 + 2 * m_data[4] + m_data[5]; }
		int GetLength() const { return 8 + 2 * (m_data[4] + m_data[5]); }

	private:
		explicit ARP_PacketView(uint8_t* data)
			: m_data(data)
		{
		}
		uint8_t* m_data;
	};
} // namespace PacketReader::ARP
