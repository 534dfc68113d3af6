// The Ethernet header: a parsed or built copy (Ethernet_Packet) and a view that edits a frame in
// place (Ethernet_PacketView).
#pragma once

#include "core/DEV9/PacketReader/Payload.h"

struct NetFrame;

namespace PacketReader
{
	class Ethernet_Packet
	{
	public:
		static constexpr int HeaderLength = 14;

		// Takes the payload; addresses and protocol start at 0.
		explicit Ethernet_Packet(Payload* data);
		// Null (with a log line) for a frame shorter than the header or longer than a frame can be.
		// The payload refers to the frame's bytes.
		static std::unique_ptr<Ethernet_Packet> Parse(NetFrame* frame);

		Payload* GetPayload() { return m_payload.get(); }
		// Byte count 14 + the payload; false (nothing written) when that exceeds a frame's 1,514 bytes.
		bool WriteTo(NetFrame* frame) const;

		MacAddress destinationMAC;
		MacAddress sourceMAC;
		uint16_t protocol = 0;

	private:
		Ethernet_Packet() = default;
		std::unique_ptr<Payload> m_payload;
	};

	class Ethernet_PacketView
	{
	public:
		// The frame must hold at least the header (Ethernet_Packet::Parse checks it).
		explicit Ethernet_PacketView(NetFrame* frame);

		void SetDestinationMAC(const MacAddress& value);
		void SetSourceMAC(const MacAddress& value);
		uint16_t GetProtocol() const;
		PayloadPtrEditor* GetPayload() { return &m_payload; }

	private:
		NetFrame* m_frame;
		PayloadPtrEditor m_payload;
	};
} // namespace PacketReader
