// The IPv4 header with its options; the payload is an ICMP, UDP or TCP header or raw bytes.
// Fragments are carried through as they are.
#pragma once

#include "common/Console.h"
#include "core/DEV9/PacketReader/Payload.h"

#include <vector>

namespace PacketReader::IP
{
	// The IPv4 and TCP headers share their option layout: after 20 fixed bytes, options up to the
	// header length, padded with zeros to a multiple of 4 bytes.

	// Reads the options of a header up to header_length or an end-of-list option (code 0) and hands
	// each to add(code, pos, length): a NOP (code 1) is one byte, any other option gives its length
	// in its second byte. An option whose length is below 2, runs past the header or differs from
	// fixed_length(code) (0: any length) refuses the header: false, logged under `header` unless
	// quiet.
	template <typename FixedLength, typename Add>
	bool ReadHeaderOptions(const uint8_t* data, int header_length, const char* header, bool quiet,
		FixedLength fixed_length, Add add)
	{
		int pos = 20;
		while (pos < header_length)
		{
			const uint8_t code = data[pos];
			if (code == 0)
				break;
			if (code == 1)
			{
				add(code, pos, 1);
				pos++;
				continue;
			}
			const int length = pos + 1 < header_length ? data[pos + 1] : 0;
			const int fixed = fixed_length(code);
			if (length < 2 || pos + length > header_length || (fixed != 0 && length != fixed))
			{
				if (!quiet)
					Console::Error("DEV9: %s: Option %d with len %d does not fit the header, dropped", header, code, length);
				return false;
			}
			add(code, pos, length);
			pos += length;
		}
		return true;
	}

	// 20 fixed bytes and the options, padded.
	template <typename Option>
	int HeaderLengthWithOptions(const std::vector<Option*>& options)
	{
		int length = 0;
		for (const Option* option : options)
			length += option->GetLength();
		return 20 + ((length + 3) & ~3);
	}

	// Writes the options, then zeros up to `end`.
	template <typename Option>
	void WriteHeaderOptions(uint8_t* buffer, int* offset, const std::vector<Option*>& options, int end)
	{
		for (const Option* option : options)
			option->WriteTo(buffer, offset);
		while (*offset < end)
			buffer[(*offset)++] = 0;
	}

	class IPOption : public BaseOption
	{
	};

	class IPopNOP : public IPOption
	{
	public:
		int GetLength() const override { return 1; }
		uint8_t GetCode() const override { return 1; }
		void WriteTo(uint8_t* buffer, int* offset) const override { buffer[(*offset)++] = 1; }
		BaseOption* Copy() const override { return new IPopNOP(); }
	};

	class IPopRouterAlert : public IPOption
	{
	public:
		explicit IPopRouterAlert(uint16_t value)
			: m_value(value)
		{
		}
		int GetLength() const override { return 4; }
		uint8_t GetCode() const override { return 148; }
		void WriteTo(uint8_t* buffer, int* offset) const override;
		BaseOption* Copy() const override { return new IPopRouterAlert(m_value); }
		uint16_t GetValue() const { return m_value; }

	private:
		uint16_t m_value;
	};

	// An option kept as its bytes (IP options and TCP options of other codes).
	class IPopUnk : public IPOption
	{
	public:
		// data: the option from its code byte on; length >= 2.
		IPopUnk(const uint8_t* data, int length);
		int GetLength() const override { return static_cast<int>(m_value.size()) + 2; }
		uint8_t GetCode() const override { return m_code; }
		void WriteTo(uint8_t* buffer, int* offset) const override;
		BaseOption* Copy() const override;

	private:
		IPopUnk() = default;
		uint8_t m_code = 0;
		std::vector<uint8_t> m_value;
	};

	class IP_Packet : public Payload
	{
	public:
		// Takes the payload: header length 20, TTL 0 (the builder sets it), protocol from the payload.
		explicit IP_Packet(IP_Payload* data);
		// Null, with a log line, when the header does not fit the bytes available: a length below 20
		// or beyond them, a total length below the header, or an option that runs past the header.
		// A total length beyond the bytes available is cut to them (logged unless quiet, as for the
		// IP header quoted in an ICMP error). The payload refers to `data`.
		static std::unique_ptr<IP_Packet> Parse(const uint8_t* data, int available, bool quiet = false);
		~IP_Packet() override;

		IP_Payload* GetPayload() { return m_payload.get(); }
		const std::vector<IPOption*>& GetOptions() const { return m_options; }
		void AddOption(IPOption* option) { m_options.push_back(option); }

		int GetLength() const override;
		void WriteTo(uint8_t* buffer, int* offset) const override;
		Payload* Copy() const override;

		// Recalculates the header length and stores a fresh header checksum.
		void CalculateChecksum();
		bool VerifyCheckSum() const;
		int GetHeaderLength() const;

		uint8_t typeOfService = 0;
		uint16_t identification = 0;
		uint8_t fragmentFlags1 = 0; // header byte 6: flags and the high fragment-offset bits
		uint8_t fragmentFlags2 = 0; // header byte 7
		uint8_t timeToLive = 0;
		uint8_t protocol = 0;
		uint16_t checksum = 0;
		IPv4Address sourceIP;
		IPv4Address destinationIP;

	private:
		IP_Packet() = default;
		// The header as WriteTo lays it out, with `sum_field` in the checksum bytes.
		void WriteHeader(uint8_t* buffer, int* offset, int header_length, uint16_t sum_field) const;

		std::vector<IPOption*> m_options;
		std::unique_ptr<IP_Payload> m_payload;
	};
} // namespace PacketReader::IP
