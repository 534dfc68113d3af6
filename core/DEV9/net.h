#pragma once

// The network side of the bay: one Ethernet frame as SMAP, the host adapters and the internal
// servers pass it; the adapter base every host back end derives from, with the internal DHCP and DNS
// servers it carries; and the entry points the DEV9 core and SMAP call.

#include "core/DEV9/InternalServers/DHCP_Server.h"
#include "core/DEV9/InternalServers/DNS_Server.h"
#include "core/DEV9/InternalServers/TrafficLoggers.h"
#include "core/DEV9/PacketReader/Payload.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

struct KorvuConfig;
struct HostAdapter;

struct NetFrame
{
	// The largest frame that moves between SMAP, the adapters and the servers: a 14-byte Ethernet
	// header and 1,500 bytes of payload (no frame check sequence).
	static constexpr int32_t MaxSize = 1514;
	static constexpr int32_t MinSize = 14;

	int32_t size = 0;
	uint8_t buffer[2044] = {};
};
static_assert(sizeof(NetFrame) == 2048);

// One line of a back end's adapter list for the settings page.
struct AdapterListEntry
{
	int32_t api; // the "EthApi" value it selects
	std::string name;
	std::string identifier; // the "EthDevice" value
};

// Address settings a back end decides itself (bits).
enum AdapterOverrides : uint32_t
{
	AdapterOverrides_None = 0,
	AdapterOverrides_DHCP = 1,
	AdapterOverrides_IP = 2,
	AdapterOverrides_Netmask = 4,
	AdapterOverrides_Gateway = 8,
};

class NetAdapter
{
public:
	static const MacAddress defaultMAC; // 00:04:1F:82:30:31, the console's
	static const MacAddress internalMAC; // 76:6D:F4:63:30:31, of everything the adapter answers for
	static const MacAddress broadcastMAC;
	static const IPv4Address internalIP; // 192.0.2.1
	static const IPv4Address broadcastIP;

	// Sets the default guest MAC (and writes it to the EEPROM).
	NetAdapter();
	virtual ~NetAdapter();

	NetAdapter(const NetAdapter&) = delete;
	NetAdapter& operator=(const NetAdapter&) = delete;

	// Whether recv waits for a frame instead of returning at once.
	virtual bool recvBlocks() = 0;
	// Whether construction succeeded.
	virtual bool isReady() = 0;
	// One frame for the console; the base gives the internal servers' next reply.
	virtual bool recv(NetFrame* frame);
	// One frame from the console; the base offers it to the internal servers (true: consumed).
	virtual bool send(NetFrame* frame);
	// The console reset its PHY.
	virtual void phyReset()
	{
		// Most back ends keep no link state to reset.
	}
	// Re-reads the network settings without reopening the device.
	virtual void applySettings() = 0;
	// Makes a waiting recv return.
	virtual void cancelRecv()
	{
		// Only back ends whose recv waits have something to wake.
	}

	const MacAddress& GetGuestMAC() const { return m_guestMAC; }
	IPv4Address GetGuestIP() const { return IPv4Address::FromHost(m_guestIP.load()); }

protected:
	// Sets the guest MAC (none: the default) and writes it to EEPROM words 0 to 2, with their sum
	// in word 3.
	void SetGuestMAC(const std::optional<MacAddress>& mac);
	// The receive filter: a frame of `length` bytes for the guest (or broadcast) and not from it.
	// Sets the frame's byte count when accepted. A length outside a frame's bounds is refused with
	// a log line.
	bool AcceptFrame(NetFrame* frame, int length);

	void LogOutgoingFrame(NetFrame* frame);
	void LogIncomingFrame(NetFrame* frame);

	// Starts the internal servers (an adapter whose recv blocks gets a thread that delivers their
	// replies). `adapter` may be null: the servers then work from the settings alone.
	void InitInternalServer(const HostAdapter* adapter, bool force_dhcp = false, IPv4Address guest_ip = {},
		IPv4Address netmask = {}, IPv4Address gateway = {});
	void ReloadInternalServer(const HostAdapter* adapter, bool force_dhcp = false, IPv4Address guest_ip = {},
		IPv4Address netmask = {}, IPv4Address gateway = {});

	// The base recv and send.
	bool TakeInternalReply(NetFrame* frame);
	bool OfferToInternalServers(NetFrame* frame);

private:
	void ReplyReady();
	void InternalServerThread();
	void ReadLogSettings();

	MacAddress m_guestMAC;
	std::atomic<uint32_t> m_guestIP{0}; // host order

	std::thread m_serverThread;
	std::atomic<bool> m_serverThreadRunning{false};
	std::mutex m_serverMutex;
	std::condition_variable m_serverCV;
	bool m_replyWaiting = false;

	bool m_dhcpOn = false;
	std::atomic<bool> m_logDHCP{false};
	std::atomic<bool> m_logDNS{false};
	InternalServers::DHCPTrafficLogger m_dhcpLogger;
	InternalServers::DNSTrafficLogger m_dnsLogger;

	InternalServers::InternalDHCPServer m_dhcpServer;
	InternalServers::InternalDNSServer m_dnsServer;
};

// The adapter "EthApi" selects, or null (none built, or it failed to start).
std::unique_ptr<NetAdapter> GetNetAdapter();

// Starts the network on `adapter`, which its caller made (GetNetAdapter for the configured one). A
// null adapter is logged and turns the network off in the settings; false then, and while the
// network is already running (the adapter is dropped).
bool InitNet(std::unique_ptr<NetAdapter> adapter);
void TermNet();
void ApplyNetSettings(const KorvuConfig& old_config);

// SMAP's transmit hook and adapter reset.
void NetSendFrame(NetFrame& frame);
void NetResetAdapter();
