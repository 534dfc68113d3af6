// The network's start and stop, the receive thread that moves frames from the adapter into SMAP,
// and the adapter base with its internal servers. The host back ends live in pcap_io (packet
// capture), tap and sockets; NetHostAdapter makes the one "EthApi" selects.

#include "core/DEV9/net.h"

#include "core/DEV9/AdapterUtils.h"
#include "core/DEV9/DEV9.h"
#include "core/DEV9/PacketReader/EthernetFrame.h"
#include "core/DEV9/PacketReader/IP_Packet.h"
#include "core/DEV9/PacketReader/Transport.h"

#include "common/Console.h"
#include "core/Config.h"

#include <chrono>

using namespace PacketReader;
using namespace PacketReader::IP;
using namespace PacketReader::IP::UDP;

const MacAddress NetAdapter::defaultMAC = {{0x00, 0x04, 0x1F, 0x82, 0x30, 0x31}};
const MacAddress NetAdapter::internalMAC = {{0x76, 0x6D, 0xF4, 0x63, 0x30, 0x31}};
const MacAddress NetAdapter::broadcastMAC = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
const IPv4Address NetAdapter::internalIP = IPv4Address::FromBytes(192, 0, 2, 1);
const IPv4Address NetAdapter::broadcastIP = IPv4Address::FromBytes(255, 255, 255, 255);

namespace
{
	std::unique_ptr<NetAdapter> nif;
	std::thread rxThread;
	std::atomic<bool> rxRunning{false};
	// Held while a frame is handed to SMAP, by the receive thread and the internal-server threads.
	std::mutex rxLock;

	bool FrameSizeValid(const NetFrame& frame)
	{
		return frame.size >= NetFrame::MinSize && frame.size <= NetFrame::MaxSize;
	}

	void NetRxThread()
	{
		NetFrame frame;
		while (rxRunning)
		{
			while (rx_fifo_can_rx())
			{
				frame.size = 0;
				if (!nif->recv(&frame))
					break;
				if (!FrameSizeValid(frame))
				{
					Console::Error("DEV9: Received frame of %d bytes dropped", frame.size);
					continue;
				}
				std::lock_guard lock(rxLock);
				if (rx_fifo_can_rx())
					rx_process(&frame);
				else
					Console::Error("DEV9: rx_fifo_can_rx() false after nif->recv(), dropping");
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	}

	bool StartNet(std::unique_ptr<NetAdapter> adapter)
	{
		if (rxRunning)
			return false;
		nif = std::move(adapter);
		rxRunning = true;
		// The thread keeps the default priority: raising it needs privileges a user rarely has.
		rxThread = std::thread(NetRxThread);
		return true;
	}
} // namespace

// --- Adapter base -------------------------------------------------------------------------------

NetAdapter::NetAdapter()
	: m_dhcpServer([this] { ReplyReady(); })
	, m_dnsServer([this] { ReplyReady(); })
{
	SetGuestMAC(std::nullopt);
}

NetAdapter::~NetAdapter()
{
	if (m_serverThreadRunning)
	{
		m_serverThreadRunning = false;
		{
			std::lock_guard lock(m_serverMutex);
			m_replyWaiting = true;
		}
		m_serverCV.notify_all();
		m_serverThread.join();
	}
}

void NetAdapter::SetGuestMAC(const std::optional<MacAddress>& mac)
{
	m_guestMAC = mac.value_or(defaultMAC);
	// Words 0 to 2 hold the MAC (byte 0 low in word 0), word 3 their sum.
	if (DEV9EepromWords() < 4)
		return;
	uint32_t sum = 0;
	for (int i = 0; i < 3; i++)
	{
		const uint16_t word = static_cast<uint16_t>(m_guestMAC.bytes[i * 2] | m_guestMAC.bytes[i * 2 + 1] << 8);
		std::memcpy(&dev9.eeprom[i], &word, 2);
		sum += word;
	}
	const uint16_t checksum = static_cast<uint16_t>(sum);
	std::memcpy(&dev9.eeprom[3], &checksum, 2);
}

bool NetAdapter::AcceptFrame(NetFrame* frame, int length)
{
	if (length < NetFrame::MinSize || length > NetFrame::MaxSize)
	{
		Console::Error("DEV9: Received frame of %d bytes dropped", length);
		return false;
	}
	const MacAddress destination = NetLib::ReadMAC(frame->buffer, 0);
	const MacAddress source = NetLib::ReadMAC(frame->buffer, 6);
	if ((destination == m_guestMAC || destination == broadcastMAC) && source != m_guestMAC)
	{
		frame->size = length;
		return true;
	}
	return false;
}

bool NetAdapter::recv(NetFrame* frame)
{
	if (m_serverThreadRunning)
		return false;
	return TakeInternalReply(frame);
}

bool NetAdapter::send(NetFrame* frame)
{
	return OfferToInternalServers(frame);
}

void NetAdapter::ReadLogSettings()
{
	m_logDHCP = EmuConfig.DEV9.EthLogDHCP;
	m_logDNS = EmuConfig.DEV9.EthLogDNS;
}

void NetAdapter::InitInternalServer(const HostAdapter* adapter, bool force_dhcp, IPv4Address guest_ip, IPv4Address netmask, IPv4Address gateway)
{
	if (!adapter)
		Console::Error("DEV9: InitInternalServer() got nullptr for adapter");
	ReadLogSettings();
	m_dhcpLogger.Init(adapter);
	m_dhcpOn = force_dhcp || EmuConfig.DEV9.InterceptDHCP;
	if (m_dhcpOn)
		m_dhcpServer.Init(adapter, guest_ip, netmask, gateway);
	m_dnsServer.Init(adapter);

	if (recvBlocks() && !m_serverThreadRunning)
	{
		m_serverThreadRunning = true;
		m_serverThread = std::thread(&NetAdapter::InternalServerThread, this);
	}
}

void NetAdapter::ReloadInternalServer(const HostAdapter* adapter, bool force_dhcp, IPv4Address guest_ip, IPv4Address netmask, IPv4Address gateway)
{
	if (!adapter)
		Console::Error("DEV9: ReloadInternalServer() got nullptr for adapter");
	ReadLogSettings();
	m_dhcpOn = force_dhcp || EmuConfig.DEV9.InterceptDHCP;
	if (m_dhcpOn)
		m_dhcpServer.Init(adapter, guest_ip, netmask, gateway);
	m_dnsServer.Init(adapter);
}

bool NetAdapter::TakeInternalReply(NetFrame* frame)
{
	// A reply that cannot make a frame is dropped and the next one tried.
	while (true)
	{
		std::unique_ptr<IP_Packet> ip;
		if (std::unique_ptr<UDP_Packet> udp = m_dhcpServer.Recv())
		{
			ip = std::make_unique<IP_Packet>(udp.release());
			ip->destinationIP = broadcastIP;
		}
		else if (std::unique_ptr<UDP_Packet> udp = m_dnsServer.Recv())
		{
			ip = std::make_unique<IP_Packet>(udp.release());
			ip->destinationIP = GetGuestIP();
		}
		else
			return false;
		ip->sourceIP = internalIP;
		ip->timeToLive = 128;

		Ethernet_Packet eth(ip.release());
		eth.destinationMAC = m_guestMAC;
		eth.sourceMAC = internalMAC;
		eth.protocol = 0x0800;
		if (!eth.WriteTo(frame))
			continue;
		LogIncomingFrame(frame);
		return true;
	}
}

bool NetAdapter::OfferToInternalServers(NetFrame* frame)
{
	std::unique_ptr<Ethernet_Packet> eth = Ethernet_Packet::Parse(frame);
	if (!eth || eth->protocol != 0x0800)
		return false;
	PayloadPtr* payload = static_cast<PayloadPtr*>(eth->GetPayload());
	std::unique_ptr<IP_Packet> ip = IP_Packet::Parse(payload->Data(), payload->GetLength());
	if (!ip)
		return true; // not a packet anyone can take
	IP_PayloadPtr* ip_payload = static_cast<IP_PayloadPtr*>(ip->GetPayload());

	std::unique_ptr<UDP_Packet> udp;
	if (ip->protocol == 17)
	{
		udp = UDP_Packet::Parse(ip_payload->Data(), ip_payload->GetLength());
		if (!udp)
			return true;
		if (udp->destinationPort == 67 && m_dhcpOn)
			return m_dhcpServer.Send(udp.get());
	}

	if (ip->destinationIP == internalIP)
	{
		if (udp)
		{
			m_guestIP = ip->sourceIP.ToHost();
			if (udp->destinationPort == 53)
				return m_dnsServer.Send(udp.get());
		}
		return true;
	}
	return false;
}

void NetAdapter::ReplyReady()
{
	if (!m_serverThreadRunning)
		return;
	{
		std::lock_guard lock(m_serverMutex);
		m_replyWaiting = true;
	}
	m_serverCV.notify_all();
}

void NetAdapter::InternalServerThread()
{
	NetFrame frame;
	while (m_serverThreadRunning)
	{
		std::unique_lock lock(m_serverMutex);
		m_serverCV.wait(lock, [this] { return m_replyWaiting; });
		{
			std::lock_guard rx(rxLock);
			while (rx_fifo_can_rx() && TakeInternalReply(&frame))
				rx_process(&frame);
		}
		m_replyWaiting = false;
	}
}

namespace
{
	// The UDP datagram of an IPv4 frame, or null.
	std::unique_ptr<UDP_Packet> FrameDatagram(NetFrame* frame, std::unique_ptr<IP_Packet>* ip_out)
	{
		std::unique_ptr<Ethernet_Packet> eth = Ethernet_Packet::Parse(frame);
		if (!eth || eth->protocol != 0x0800)
			return nullptr;
		PayloadPtr* payload = static_cast<PayloadPtr*>(eth->GetPayload());
		std::unique_ptr<IP_Packet> ip = IP_Packet::Parse(payload->Data(), payload->GetLength());
		if (!ip || ip->protocol != 17)
			return nullptr;
		IP_PayloadPtr* ip_payload = static_cast<IP_PayloadPtr*>(ip->GetPayload());
		std::unique_ptr<UDP_Packet> udp = UDP_Packet::Parse(ip_payload->Data(), ip_payload->GetLength());
		*ip_out = std::move(ip);
		return udp;
	}

	// Logs a frame's DNS or DHCP datagram where that logging is on: an incoming frame by its source
	// port and address, an outgoing one by its destination's.
	void LogServerDatagram(NetFrame* frame, bool incoming, const std::atomic<bool>& log_dns,
		const InternalServers::DNSTrafficLogger& dns_logger, const std::atomic<bool>& log_dhcp,
		const InternalServers::DHCPTrafficLogger& dhcp_logger)
	{
		if (!log_dns && !log_dhcp)
			return;
		std::unique_ptr<IP_Packet> ip;
		std::unique_ptr<UDP_Packet> udp = FrameDatagram(frame, &ip);
		if (!udp)
			return;
		const uint16_t port = incoming ? udp->sourcePort : udp->destinationPort;
		const auto& a = (incoming ? ip->sourceIP : ip->destinationIP).bytes;
		const char* direction = incoming ? "From" : "To";
		if (port == 53 && log_dns)
		{
			Console::WriteLn("DEV9: DNS: Packet Sent %s %i.%i.%i.%i", direction, a[0], a[1], a[2], a[3]);
			dns_logger.LogPacket(udp.get());
		}
		if (port == 67 && log_dhcp)
		{
			Console::WriteLn("DEV9: DHCP: Packet Sent %s %i.%i.%i.%i", direction, a[0], a[1], a[2], a[3]);
			dhcp_logger.LogPacket(udp.get());
		}
	}
} // namespace

void NetAdapter::LogOutgoingFrame(NetFrame* frame)
{
	LogServerDatagram(frame, false, m_logDNS, m_dnsLogger, m_logDHCP, m_dhcpLogger);
}

void NetAdapter::LogIncomingFrame(NetFrame* frame)
{
	LogServerDatagram(frame, true, m_logDNS, m_dnsLogger, m_logDHCP, m_dhcpLogger);
}

// --- Start and stop ---------------------------------------------------------------------------

bool InitNet(std::unique_ptr<NetAdapter> adapter)
{
	if (!adapter)
	{
		Console::Error("DEV9: Failed to GetNetAdapter()");
		EmuConfig.DEV9.EthEnable = false;
		return false;
	}
	return StartNet(std::move(adapter));
}

void TermNet()
{
	if (!rxRunning)
		return;
	rxRunning = false;
	nif->cancelRecv();
	Console::WriteLn("DEV9: Waiting for RX-net thread to terminate..");
	rxThread.join();
	Console::WriteLn("DEV9: Done");
	nif.reset();
}

void ApplyNetSettings(const KorvuConfig& old_config)
{
	const auto& now = EmuConfig.DEV9;
	const auto& old = old_config.DEV9;
	if (now.EthEnable)
	{
		if (old.EthEnable && now.EthDevice == old.EthDevice && now.EthApi == old.EthApi && nif)
		{
			nif->applySettings();
			return;
		}
		if (old.EthEnable)
			TermNet();
		InitNet(GetNetAdapter());
	}
	else if (old.EthEnable)
		TermNet();
}

void NetSendFrame(NetFrame& frame)
{
	if (nif)
		nif->send(&frame);
}

void NetResetAdapter()
{
	if (nif)
		nif->phyReset();
}
