#include "core/DEV9/sockets.h"

#include "core/DEV9/AdapterUtils.h"
#include "core/DEV9/PacketReader/Transport.h"
#include "core/DEV9/Sessions/ICMP_Session.h"
#include "core/DEV9/Sessions/TCP_Session.h"
#include "core/DEV9/Sessions/UDP_FixedPort.h"
#include "core/DEV9/Sessions/UDP_Session.h"

#include "common/Console.h"
#include "core/Config.h"
#include "core/Host.h"

#include <chrono>

using namespace PacketReader;
using namespace PacketReader::IP;
using namespace PacketReader::IP::ICMP;
using namespace PacketReader::IP::TCP;
using namespace PacketReader::IP::UDP;
using namespace PacketReader::ARP;
using namespace Sessions;

const IPv4Address SocketAdapter::consoleIP = IPv4Address::FromBytes(192, 0, 2, 100);
const IPv4Address SocketAdapter::consoleNetmask = IPv4Address::FromBytes(255, 255, 255, 0);
const IPv4Address SocketAdapter::consoleBroadcast = IPv4Address::FromBytes(192, 0, 2, 255);

namespace
{
	bool GetHostRecord(HostAdapter* record)
	{
		const std::string& device = EmuConfig.DEV9.EthDevice;
		if (device == "Auto")
			return AdapterUtils::PickAutoAdapter(record);
		return AdapterUtils::GetHostAdapter(device, record);
	}
} // namespace

SocketAdapter::SocketAdapter()
{
	HostAdapter record;
	if (EmuConfig.DEV9.EthDevice != "Auto")
	{
		if (!AdapterUtils::GetHostAdapter(EmuConfig.DEV9.EthDevice, &record))
		{
			Console::Error("DEV9: Socket: Failed to Get Adapter");
			return;
		}
		std::optional<IPv4Address> address = AdapterUtils::FirstIPv4Address(&record);
		if (!address)
		{
			Console::Error("DEV9: Socket: Failed To Get Adapter IP");
			return;
		}
		m_adapterIP = *address;
	}
	else if (!AdapterUtils::PickAutoAdapter(&record))
	{
		Console::Error("DEV9: Socket: Auto Selection Failed, Check You Connection or Manually Specify Adapter");
		return;
	}

	InitInternalServer(&record, true, consoleIP, consoleNetmask, internalIP);

	if (std::optional<MacAddress> host_mac = AdapterUtils::AdapterMACAddress(&record))
	{
		MacAddress mac = GetGuestMAC();
		mac.bytes[4] = host_mac->bytes[5];
		mac.bytes[5] = host_mac->bytes[4];
		SetGuestMAC(mac);
	}
	else
		Console::Error("DEV9: Socket: Failed to get MAC address for adapter");

	m_sendThreadId = std::this_thread::get_id();
	m_initialized = true;
}

SocketAdapter::~SocketAdapter()
{
	const std::vector<ConnectionKey> keys = m_connections.GetKeys();
	Console::VerboseWriteLn("DEV9: Socket: Closing %d Connections", static_cast<int>(keys.size()));
	for (const ConnectionKey& key : keys)
	{
		if (std::optional<BaseSession*> session = m_connections.Get(key))
			delete *session;
	}
	m_connections.Clear();
	m_fixedUDPPorts.Clear();

	Console::VerboseWriteLn("DEV9: Socket: Found %d Connections in send delete queue", static_cast<int>(m_deleteQueueSend.size()));
	Console::VerboseWriteLn("DEV9: Socket: Found %d Connections in recv delete queue", static_cast<int>(m_deleteQueueRecv.size()));
	for (BaseSession* session : m_deleteQueueSend)
		delete session;
	m_deleteQueueSend.clear();
	for (BaseSession* session : m_deleteQueueRecv)
		delete session;
	m_deleteQueueRecv.clear();

	m_vRecBuffer.Clear();
}

bool SocketAdapter::IsHostOnlyAddress(IPv4Address address)
{
	return address.bytes[0] == 127 || address.bytes[0] == 0;
}

// --- Console to host ----------------------------------------------------------------------------

bool SocketAdapter::send(NetFrame* frame)
{
	LogOutgoingFrame(frame);
	if (NetAdapter::send(frame))
		return true;

	bool result = false;
	std::unique_ptr<Ethernet_Packet> eth = Ethernet_Packet::Parse(frame);
	if (!eth)
		return false;
	switch (eth->protocol)
	{
		case 0x0000:
		case 0x0C00:
			result = true;
			break;
		case 0x0800:
		{
			PayloadPtr* payload = static_cast<PayloadPtr*>(eth->GetPayload());
			std::unique_ptr<IP_Packet> ip = IP_Packet::Parse(payload->Data(), payload->GetLength());
			result = ip && DispatchIP(ip.get());
			break;
		}
		case 0x0806:
			HandleARP(eth.get());
			result = true;
			break;
		default:
			Console::Error("DEV9: Socket: Unkown EtherframeType %X", eth->protocol);
			result = false;
			break;
	}

	if (!m_deleteQueueSend.empty())
	{
		std::lock_guard lock(m_recvMutex);
		for (BaseSession* session : m_deleteQueueSend)
			delete session;
		m_deleteQueueSend.clear();
	}
	return result;
}

void SocketAdapter::HandleARP(Ethernet_Packet* eth)
{
	PayloadPtr* payload = static_cast<PayloadPtr*>(eth->GetPayload());
	std::unique_ptr<ARP_Packet> arp = ARP_Packet::Parse(payload->Data(), payload->GetLength());
	if (!arp || arp->protocol != 0x0800 || arp->op != 1 || arp->targetProtocolAddress.size() != 4)
		return;
	if (arp->targetProtocolAddress == std::vector<uint8_t>(consoleIP.bytes.begin(), consoleIP.bytes.end()))
		return;

	auto* reply = new ARP_Packet(6, 4);
	reply->hardwareType = arp->hardwareType;
	reply->protocol = arp->protocol;
	reply->op = 2;
	reply->senderHardwareAddress.assign(internalMAC.bytes.begin(), internalMAC.bytes.end());
	reply->senderProtocolAddress = arp->targetProtocolAddress;
	reply->targetHardwareAddress = arp->senderHardwareAddress;
	reply->targetProtocolAddress = arp->senderProtocolAddress;
	reply->targetHardwareAddress.resize(6);
	reply->targetProtocolAddress.resize(4);

	auto frame = std::make_unique<Ethernet_Packet>(reply);
	frame->destinationMAC = GetGuestMAC();
	frame->sourceMAC = internalMAC;
	frame->protocol = 0x0806;
	m_vRecBuffer.Push(std::move(frame));
}

bool SocketAdapter::DispatchIP(IP_Packet* packet)
{
	if (!packet->VerifyCheckSum())
	{
		Console::Error("DEV9: Socket: IP packet with bad CSUM");
		return false;
	}

	std::lock_guard lock(m_sendMutex);
	const ConnectionKey key{packet->destinationIP, packet->protocol, 0, 0};
	switch (packet->protocol)
	{
		case 1:
			return SendICMP(key, packet);
		case 2:
			Console::Error("DEV9: Socket: IGMP Packets not supported in socket mode");
			return false;
		case 6:
			return SendTCP(key, packet);
		case 17:
			return SendUDP(key, packet);
		default:
			Console::Error("DEV9: Socket: Unkown IPv4 Protocol %X", packet->protocol);
			return false;
	}
}

bool SocketAdapter::RefuseHostOnly(IP_Packet* packet)
{
	if (!IsHostOnlyAddress(packet->destinationIP) || EmuConfig.DEV9.EthAllowLoopback)
		return false;
	const auto& a = packet->destinationIP.bytes;
	Console::Error("DEV9: Socket: Refused a connection to the host-only address %d.%d.%d.%d (set EthAllowLoopback to allow it)",
		a[0], a[1], a[2], a[3]);
	return true;
}

void SocketAdapter::QueueFrame(IP_Packet* ip)
{
	ip->timeToLive = 128;
	auto frame = std::make_unique<Ethernet_Packet>(ip);
	frame->destinationMAC = GetGuestMAC();
	frame->sourceMAC = internalMAC;
	frame->protocol = 0x0800;
	m_vRecBuffer.Push(std::move(frame));
}

void SocketAdapter::QueueReset(IP_Packet* packet)
{
	IP_PayloadPtr* payload = static_cast<IP_PayloadPtr*>(packet->GetPayload());
	std::unique_ptr<TCP_Packet> segment = TCP_Packet::Parse(payload->Data(), payload->GetLength());
	if (!segment || segment->GetRST())
		return;

	// As a host with nothing listening answers.
	auto* reset = new TCP_Packet(new PayloadData(0));
	reset->sourcePort = segment->destinationPort;
	reset->destinationPort = segment->sourcePort;
	reset->SetRST(true);
	if (segment->GetACK())
		reset->sequenceNumber = segment->acknowledgementNumber;
	else
	{
		reset->SetACK(true);
		reset->acknowledgementNumber = segment->sequenceNumber + static_cast<uint32_t>(segment->GetPayload()->GetLength()) +
									   (segment->GetSYN() ? 1 : 0) + (segment->GetFIN() ? 1 : 0);
	}
	auto* ip = new IP_Packet(reset);
	ip->sourceIP = packet->destinationIP;
	ip->destinationIP = packet->sourceIP;
	QueueFrame(ip);
}

bool SocketAdapter::SendICMP(ConnectionKey key, IP_Packet* packet)
{
	std::optional<BaseSession*> found = m_connections.Get(key);
	ICMP_Session* session;
	if (found)
		session = static_cast<ICMP_Session*>(*found);
	else
	{
		if (RefuseHostOnly(packet))
			return false;
		Console::VerboseWriteLn("DEV9: Socket: Creating New ICMP Connection");
		session = new ICMP_Session(key, m_adapterIP, &m_connections);
		session->AddClosedHandler([this](BaseSession* s) { OnConnectionClosed(s); });
		session->remoteIP = packet->destinationIP;
		session->guestIP = consoleIP;
		m_connections.Set(key, session);
	}
	return session->Send(packet->GetPayload(), packet);
}

int SocketAdapter::SendToExistingSession(const ConnectionKey& key, IP_Payload* payload)
{
	std::optional<BaseSession*> session = m_connections.Get(key);
	if (!session)
		return -1;
	return (*session)->Send(payload) ? 1 : 0;
}

bool SocketAdapter::SendTCP(ConnectionKey key, IP_Packet* packet)
{
	IP_PayloadPtr* payload = static_cast<IP_PayloadPtr*>(packet->GetPayload());
	std::unique_ptr<TCP_Packet> tcp = TCP_Packet::Parse(payload->Data(), payload->GetLength());
	if (!tcp)
		return false;
	key.guestPort = tcp->sourcePort;
	key.serverPort = tcp->destinationPort;

	switch (SendToExistingSession(key, payload))
	{
		case 1: return true;
		case 0: return false;
		default: break;
	}

	if (RefuseHostOnly(packet))
	{
		QueueReset(packet);
		return true;
	}
	Console::WriteLn("DEV9: Socket: Creating New TCP Connection to %d", tcp->destinationPort);
	TCP_Session* session = new TCP_Session(key, m_adapterIP);
	session->AddClosedHandler([this](BaseSession* s) { OnConnectionClosed(s); });
	session->remoteIP = packet->destinationIP;
	session->guestIP = consoleIP;
	m_connections.Set(key, session);
	return session->Send(payload);
}

bool SocketAdapter::SendUDP(ConnectionKey key, IP_Packet* packet)
{
	IP_PayloadPtr* payload = static_cast<IP_PayloadPtr*>(packet->GetPayload());
	std::unique_ptr<UDP_Packet> udp = UDP_Packet::Parse(payload->Data(), payload->GetLength());
	if (!udp)
		return false;
	key.guestPort = udp->sourcePort;
	key.serverPort = udp->destinationPort;

	// Nothing can be sent to port 0, and a conversation to 0.0.0.0 port 0 would take the key of its
	// console port's fixed port, which would then never be freed.
	if (udp->destinationPort == 0)
	{
		Console::Error("DEV9: Socket: Dropped a UDP datagram to port 0");
		return false;
	}

	switch (SendToExistingSession(key, payload))
	{
		case 1: return true;
		case 0: return false;
		default: break;
	}

	if (RefuseHostOnly(packet))
		return false;

	std::optional<UDP_FixedPort*> fixed = m_fixedUDPPorts.Get(udp->sourcePort);
	if (!fixed)
	{
		Console::WriteLn("DEV9: Socket: Binding UDP fixed port %d", udp->sourcePort);
		const ConnectionKey fixed_key{IPv4Address{}, 17, udp->sourcePort, 0};
		UDP_FixedPort* port = new UDP_FixedPort(fixed_key, m_adapterIP, udp->sourcePort);
		port->AddClosedHandler([this](BaseSession* s) { OnFixedPortClosed(s); });
		port->remoteIP = IPv4Address{};
		port->guestIP = consoleIP;
		m_connections.Set(fixed_key, port);
		m_fixedUDPPorts.Set(udp->sourcePort, port);
		port->Init();
		fixed = port;
	}

	Console::WriteLn("DEV9: Socket: Creating New UDP Connection from fixed port %d to %d", udp->sourcePort, udp->destinationPort);
	const bool is_broadcast = packet->destinationIP == broadcastIP || packet->destinationIP == consoleBroadcast;
	const bool is_multicast = packet->destinationIP.bytes[0] >= 224 && packet->destinationIP.bytes[0] <= 239;
	UDP_Session* session = (*fixed)->NewClientSession(key, is_broadcast, is_multicast);
	if (!session)
	{
		Console::Error("DEV9: Socket: Failed to Create New UDP Connection from fixed port");
		Console::WriteLn("DEV9: Socket: Retrying with dynamic port to %d", udp->destinationPort);
		session = new UDP_Session(key, m_adapterIP);
	}
	session->AddClosedHandler([this](BaseSession* s) { OnConnectionClosed(s); });
	session->remoteIP = packet->destinationIP;
	session->guestIP = consoleIP;
	m_connections.Set(key, session);
	return session->Send(payload);
}

// --- Host to console ----------------------------------------------------------------------------

bool SocketAdapter::recv(NetFrame* frame)
{
	if (NetAdapter::recv(frame))
		return true;

	bool result = false;
	while (std::unique_ptr<Ethernet_Packet> queued = m_vRecBuffer.Pop())
	{
		if (queued->WriteTo(frame))
		{
			LogIncomingFrame(frame);
			result = true;
			break;
		}
	}

	if (!result)
	{
		std::lock_guard lock(m_recvMutex);
		for (const ConnectionKey& key : m_connections.GetKeys())
		{
			std::optional<BaseSession*> session = m_connections.Get(key);
			if (!session)
				continue;
			std::optional<SessionPayload> payload = (*session)->Recv();
			if (!payload)
				continue;

			auto* ip = new IP_Packet(payload->payload.release());
			ip->sourceIP = payload->sourceIP;
			ip->destinationIP = (*session)->guestIP;
			ip->timeToLive = 128;
			Ethernet_Packet eth(ip);
			eth.destinationMAC = GetGuestMAC();
			eth.sourceMAC = internalMAC;
			eth.protocol = 0x0800;
			if (!eth.WriteTo(frame))
			{
				Console::Error("DEV9: Socket: Dropped a packet of %d bytes for the console, too large for a frame", ip->GetLength());
				continue;
			}
			LogIncomingFrame(frame);
			result = true;
			break;
		}
	}

	if (!m_deleteQueueRecv.empty())
	{
		std::lock_guard lock(m_sendMutex);
		for (BaseSession* session : m_deleteQueueRecv)
			delete session;
		m_deleteQueueRecv.clear();
	}
	return result;
}

// --- Session ends ------------------------------------------------------------------------------

void SocketAdapter::QueueForDeletion(BaseSession* session)
{
	if (std::this_thread::get_id() == m_sendThreadId)
		m_deleteQueueSend.push_back(session);
	else
		m_deleteQueueRecv.push_back(session);
}

void SocketAdapter::OnConnectionClosed(BaseSession* session)
{
	if (!m_connections.Remove(session->key))
		return;
	QueueForDeletion(session);
	switch (session->key.protocol)
	{
		case 1:
		case 2:
			Console::WriteLn("DEV9: Socket: Closed Dead ICMP Connection");
			break;
		case 6:
			Console::WriteLn("DEV9: Socket: Closed Dead TCP Connection to %d", session->key.serverPort);
			break;
		case 17:
			Console::WriteLn("DEV9: Socket: Closed Dead UDP Connection to %d", session->key.serverPort);
			break;
		default:
			Console::WriteLn("DEV9: Socket: Closed Dead Unk Connection");
			break;
	}
}

void SocketAdapter::OnFixedPortClosed(BaseSession* session)
{
	if (!m_connections.Remove(session->key))
		return;
	UDP_FixedPort* port = static_cast<UDP_FixedPort*>(session);
	m_fixedUDPPorts.Remove(port->GetPort());
	QueueForDeletion(session);
	Console::WriteLn("DEV9: Socket: Unbound fixed port %d", port->GetPort());
}

void SocketAdapter::phyReset()
{
	const std::vector<ConnectionKey> keys = m_connections.GetKeys();
	Console::VerboseWriteLn("DEV9: Socket: Reset %d Connections", static_cast<int>(keys.size()));
	for (const ConnectionKey& key : keys)
	{
		if (std::optional<BaseSession*> session = m_connections.Get(key))
			(*session)->Reset();
	}
}

void SocketAdapter::applySettings()
{
	HostAdapter record;
	const bool found = GetHostRecord(&record);
	ReloadInternalServer(found ? &record : nullptr, true, consoleIP, consoleNetmask, internalIP);
}

std::vector<AdapterListEntry> SocketAdapter::GetAdapters()
{
	std::vector<AdapterListEntry> list;
	list.push_back({static_cast<int32_t>(NetApi::Sockets), Host::TranslateToString("DEV9", "Auto"), "Auto"});
	std::vector<HostAdapter> adapters;
	if (!AdapterUtils::ListHostAdapters(&adapters))
		return list;
	for (const HostAdapter& adapter : adapters)
	{
		if (adapter.loopback || !adapter.up)
			continue;
		list.push_back({static_cast<int32_t>(NetApi::Sockets), adapter.name, adapter.name});
	}
	return list;
}

AdapterOverrides SocketAdapter::GetAdapterOptions()
{
	return static_cast<AdapterOverrides>(AdapterOverrides_DHCP | AdapterOverrides_IP | AdapterOverrides_Netmask | AdapterOverrides_Gateway);
}
