// The DNS message (UDP port 53). Names are held as dotted text: compressed names are expanded when
// read, and names are always written uncompressed.
#pragma once

#include "core/DEV9/PacketReader/Payload.h"

#include <string>
#include <vector>

namespace PacketReader::IP::UDP::DNS
{
	class DNS_QuestionEntry
	{
	public:
		DNS_QuestionEntry() = default;
		DNS_QuestionEntry(std::string qname, uint16_t qtype, uint16_t qclass);
		virtual ~DNS_QuestionEntry() = default;

		virtual int GetLength() const;
		virtual void WriteTo(uint8_t* buffer, int* offset) const;

		std::string name;
		uint16_t entryType = 0;
		uint16_t entryClass = 0;

	protected:
		// The encoded name's size: each non-empty piece between dots as a length byte and its bytes,
		// then a zero byte.
		int NameLength() const;
		void WriteName(uint8_t* buffer, int* offset) const;
	};

	class DNS_ResponseEntry : public DNS_QuestionEntry
	{
	public:
		DNS_ResponseEntry() = default;
		DNS_ResponseEntry(std::string rname, uint16_t rtype, uint16_t rclass, std::vector<uint8_t> rdata, uint32_t ttl);

		int GetLength() const override;
		void WriteTo(uint8_t* buffer, int* offset) const override;

		uint32_t timeToLive = 0;
		std::vector<uint8_t> data;
	};

	class DNS_Packet : public Payload
	{
	public:
		DNS_Packet() = default;
		// Null, with a log line, when the counts, names or data run past the bytes received.
		static std::unique_ptr<DNS_Packet> Parse(const uint8_t* data, int count);

		// Reads the name at *pos and moves *pos past it. Compression pointers are followed only
		// backwards (to before the name that holds them), so a chain cannot loop; one that points
		// elsewhere ends the name there (logged). False when the name runs past the bytes received.
		static bool ReadDNSName(const uint8_t* data, int count, int* pos, std::string* out);

		int GetLength() const override;
		void WriteTo(uint8_t* buffer, int* offset) const override;
		Payload* Copy() const override { return new DNS_Packet(*this); }

		bool GetQR() const { return flags1 & 0x80; }
		void SetQR(bool value) { SetBit(&flags1, 0x80, value); }
		uint8_t GetOpCode() const { return (flags1 >> 3) & 0x0F; }
		bool GetAA() const { return flags1 & 0x04; }
		bool GetTC() const { return flags1 & 0x02; }
		void SetTC(bool value) { SetBit(&flags1, 0x02, value); }
		bool GetRD() const { return flags1 & 0x01; }
		void SetRD(bool value) { SetBit(&flags1, 0x01, value); }
		bool GetRA() const { return flags2 & 0x80; }
		void SetRA(bool value) { SetBit(&flags2, 0x80, value); }
		uint8_t GetZ() const { return (flags2 >> 6) & 1; }
		bool GetAD() const { return flags2 & 0x20; }
		bool GetCD() const { return flags2 & 0x10; }
		uint8_t GetRCode() const { return flags2 & 0x0F; }
		void SetRCode(uint8_t value) { flags2 = static_cast<uint8_t>((flags2 & 0xF0) | (value & 0x0F)); }

		uint16_t id = 0;
		uint8_t flags1 = 0; // QR, OPCODE, AA, TC, RD
		uint8_t flags2 = 0; // RA, Z, AD, CD, RCODE
		std::vector<DNS_QuestionEntry> questions;
		std::vector<DNS_ResponseEntry> answers;
		std::vector<DNS_ResponseEntry> authorities;
		std::vector<DNS_ResponseEntry> additional;

	private:
		static void SetBit(uint8_t* byte, uint8_t bit, bool value)
		{
			*byte = static_cast<uint8_t>(value ? (*byte | bit) : (*byte & ~bit));
		}
	};
} // namespace PacketReader::IP::UDP::DNS
