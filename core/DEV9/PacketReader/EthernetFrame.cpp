#include "core/DEV9/PacketReader/EthernetFrame.h"

#include "core/DEV9/net.h"

#include "common/Console.h"

namespace PacketReader
{
	Ethernet_Packet::Ethernet_Packet(Payload* data)
		: m_payload(data)
	{
	}

	std::unique_ptr<Ethernet_Packet> Ethernet_Packet::Parse(NetFrame* frame)
	{
		if (frame->size < HeaderLength || frame->size > NetFrame::MaxSize)
		{
			Console::Error("DEV9: Ethernet_Packet: Frame of %d bytes dropped", frame->size);
			return nullptr;
		}
		std::unique_ptr<Ethernet_Packet> packet(new Ethernet_Packet());
		packet->destinationMAC = NetLib::ReadMAC(frame->buffer, 0);
		packet->sourceMAC = NetLib::ReadMAC(frame->buffer, 6);
		packet->protocol = NetLib::ReadUInt16(frame->buffer, 12);
		packet->m_payload = std::make_unique<PayloadPtr>(frame->buffer + HeaderLength, frame->size - HeaderLength);
		return packet;
	}

	bool Ethernet_Packet::WriteTo(NetFrame* frame) const
	{
		const int size = HeaderLength + m_payload->GetLength();
		if (size > NetFrame::MaxSize)
		{
			Console::Error("DEV9: Ethernet_Packet: Frame of %d bytes dropped", size);
			return false;
		}
		frame->size = size;
		int offset = 0;
		NetLib::WriteMAC(frame->buffer, &offset, destinationMAC);
		NetLib::WriteMAC(frame->buffer, &offset, sourceMAC);
		NetLib::WriteUInt16(frame->buffer, &offset, protocol);
		m_payload->WriteTo(frame->buffer, &offset);
		return true;
	}

	Ethernet_PacketView::Ethernet_PacketView(NetFrame* frame)
		: m_frame(frame)
		, m_payload(frame->buffer + Ethernet_Packet::HeaderLength, frame->size - Ethernet_Packet::HeaderLength)
	{
	}

	void Ethernet_PacketView::SetDestinationMAC(const MacAddress& value)
	{
		std::memcpy(m_frame->buffer, value.bytes.data(), 6);
	}

	void Ethernet_PacketView::SetSourceMAC(const MacAddress& value)
	{
		std::memcpy(m_frame->buffer + 6, value.bytes.data(), 6);
	}

	uint16_t Ethernet_PacketView::GetProtocol() const
	{
		return NetLib::ReadUInt16(m_frame->buffer, 12);
	}
} // namespace PacketReader
