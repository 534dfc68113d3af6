// The network back end on host sockets ("EthApi" Sockets). The console lives in a private network
// of its own, 192.0.2.0/24, where it always gets 192.0.2.100 and everything it addresses answers
// with the internal MAC. The adapter answers ARP itself and ends each ICMP, TCP and UDP
// conversation in a session that talks to the host through ordinary sockets; the sessions' replies
// become frames for the console again.
#pragma once

#include "core/DEV9/InternalServers/PacketQueue.h"
#include "core/DEV9/PacketReader/EthernetFrame.h"
#include "core/DEV9/PacketReader/IP_Packet.h"
#include "core/DEV9/Sessions/BaseSession.h"
#include "core/DEV9/net.h"

#include <mutex>
#include <thread>
#include <vector>

namespace Sessions
{
	class UDP_FixedPort;
}

class SocketAdapter : public NetAdapter
{
public:
	static const IPv4Address consoleIP; // 192.0.2.100
	static const IPv4Address consoleNetmask; // 255.255.255.0
	static const IPv4Address consoleBroadcast; // 192.0.2.255

	SocketAdapter();
	~SocketAdapter() override;

	bool recvBlocks() override { return false; }
	bool isReady() override { return m_initialized; }
	bool recv(NetFrame* frame) override;
	bool send(NetFrame* frame) override;
	void phyReset() override;
	void applySettings() override;

	static std::vector<AdapterListEntry> GetAdapters();
	static AdapterOverrides GetAdapterOptions();

	// Whether a destination is the host's own loopback or "this network" range, which the console
	// reaches only when "EthAllowLoopback" is set.
	static bool IsHostOnlyAddress(IPv4Address address);

	// The number of sessions (fixed UDP ports included).

private:
	bool DispatchIP(PacketReader::IP::IP_Packet* packet);
	bool SendICMP(Sessions::ConnectionKey key, PacketReader::IP::IP_Packet* packet);
	bool SendTCP(Sessions::ConnectionKey key, PacketReader::IP::IP_Packet* packet);
	bool SendUDP(Sessions::ConnectionKey key, PacketReader::IP::IP_Packet* packet);
	// 1 sent, 0 refused, -1 no session.
	int SendToExistingSession(const Sessions::ConnectionKey& key, PacketReader::IP::IP_Payload* payload);
	void HandleARP(PacketReader::Ethernet_Packet* eth);
	// Whether a new conversation to the packet's destination is refused (logged).
	bool RefuseHostOnly(PacketReader::IP::IP_Packet* packet);
	// A reset for the console's segment, as a refused connection gets it.
	void QueueReset(PacketReader::IP::IP_Packet* packet);
	void QueueFrame(PacketReader::IP::IP_Packet* ip);

	void OnConnectionClosed(Sessions::BaseSession* session);
	void OnFixedPortClosed(Sessions::BaseSession* session);
	void QueueForDeletion(Sessions::BaseSession* session);

	PacketQueue<PacketReader::Ethernet_Packet> m_vRecBuffer;
	bool m_initialized = false;
	IPv4Address m_adapterIP;

	Sessions::ConnectionMap m_connections;
	Sessions::LockedMap<uint16_t, Sessions::UDP_FixedPort*> m_fixedUDPPorts;

	std::thread::id m_sendThreadId;
	std::mutex m_sendMutex;
	std::mutex m_recvMutex;
	std::vector<Sessions::BaseSession*> m_deleteQueueSend;
	std::vector<Sessions::BaseSession*> m_deleteQueueRecv;
};
