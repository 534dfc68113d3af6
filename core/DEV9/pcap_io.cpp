#include "core/DEV9/pcap_io.h"

#include "core/DEV9/AdapterUtils.h"
#include "core/DEV9/PacketReader/EthernetFrame.h"
#include "core/DEV9/PacketReader/Transport.h"

#include "common/Console.h"
#include "common/DynamicLibrary.h"
#include "common/Error.h"
#include "core/Config.h"

#include <pcap/pcap.h>

#include <cstring>
#include <mutex>

using namespace PacketReader;
using namespace PacketReader::ARP;

namespace
{
	// The entry points we call, bound from the library loaded at run time.
	struct CaptureLibrary
	{
		decltype(&::pcap_open_live) open_live = nullptr;
		decltype(&::pcap_close) close = nullptr;
		decltype(&::pcap_next_ex) next_ex = nullptr;
		decltype(&::pcap_setfilter) setfilter = nullptr;
		decltype(&::pcap_setnonblock) setnonblock = nullptr;
		decltype(&::pcap_sendpacket) sendpacket = nullptr;
		decltype(&::pcap_geterr) geterr = nullptr;
		decltype(&::pcap_compile) compile = nullptr;
		decltype(&::pcap_freecode) freecode = nullptr;
		decltype(&::pcap_datalink) datalink = nullptr;
		decltype(&::pcap_datalink_val_to_name) datalink_val_to_name = nullptr;
		decltype(&::pcap_findalldevs) findalldevs = nullptr;
		decltype(&::pcap_freealldevs) freealldevs = nullptr;
	};

	std::mutex s_pcapLibraryLock;
	DynamicLibrary s_pcapLibrary;
	bool s_pcapBound = false;
	CaptureLibrary pcapLib;

	// A full frame with its check sequence has 1,518 bytes; nothing larger can be cut to fit.
	constexpr int kJumboFrameSize = 1519;

	uint32_t FrameCRC32(const uint8_t* data, int length)
	{
		uint32_t crc = 0xFFFFFFFF;
		for (int i = 0; i < length; i++)
		{
			crc ^= data[i];
			for (int bit = 0; bit < 8; bit++)
				crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
		}
		return crc;
	}
} // namespace

bool PCAPAdapter::LoadCaptureLibrary(Error* error)
{
	std::lock_guard lock(s_pcapLibraryLock);
	if (s_pcapBound)
		return true;
	if (!s_pcapLibrary.Open(PCAPAdapter::LibraryName, error))
		return false;

	const auto resolve = [](const char* name, auto* ptr, Error* error) {
		if (s_pcapLibrary.GetSymbol(name, ptr))
			return true;
		Console::Error("DEV9: %s not found", name);
		Error::SetStringFmt(error, "{} has no {}", PCAPAdapter::LibraryName, name);
		return false;
	};
	CaptureLibrary lib;
	const bool bound = resolve("pcap_open_live", &lib.open_live, error) && resolve("pcap_close", &lib.close, error) &&
					   resolve("pcap_next_ex", &lib.next_ex, error) && resolve("pcap_setfilter", &lib.setfilter, error) &&
					   resolve("pcap_setnonblock", &lib.setnonblock, error) && resolve("pcap_sendpacket", &lib.sendpacket, error) &&
					   resolve("pcap_geterr", &lib.geterr, error) && resolve("pcap_compile", &lib.compile, error) &&
					   resolve("pcap_freecode", &lib.freecode, error) && resolve("pcap_datalink", &lib.datalink, error) &&
					   resolve("pcap_datalink_val_to_name", &lib.datalink_val_to_name, error) &&
					   resolve("pcap_findalldevs", &lib.findalldevs, error) && resolve("pcap_freealldevs", &lib.freealldevs, error);
	if (!bound)
	{
		s_pcapLibrary.Close();
		return false;
	}
	pcapLib = lib;
	s_pcapBound = true;
	return true;
}

PCAPAdapter::PCAPAdapter()
{
	const auto& config = EmuConfig.DEV9;
	if (!config.EthEnable)
		return;
	Error error;
	if (!LoadCaptureLibrary(&error))
	{
		Console::Error("DEV9: Packet capture is unavailable: %s", error.GetDescription().c_str());
		return;
	}

	const std::string& device = config.EthDevice;
	m_switched = config.EthApi == NetApi::PCAP_Switched;

	const auto failed = [&device] { Console::Error("DEV9: Can't open Device '%s'", device.c_str()); };

	Console::WriteLn("DEV9: Opening adapter '%s'...", device.c_str());
	char errbuf[PCAP_ERRBUF_SIZE] = {};
	m_handle = pcapLib.open_live(device.c_str(), 65536, m_switched ? 1 : 0, 1, errbuf);
	if (!m_handle)
	{
		Console::Error("DEV9: %s", errbuf);
		Console::Error("DEV9: Unable to open the adapter. %s is not supported by pcap", device.c_str());
		failed();
		return;
	}

	if (pcapLib.setnonblock(m_handle, 1, errbuf) == -1)
	{
		Console::Error("DEV9: Error setting non-blocking: %s", pcapLib.geterr(m_handle));
		Console::Error("DEV9: Continuing in blocking mode");
		m_blocking = true;
	}
	else
		m_blocking = false;

	const int dlt = pcapLib.datalink(m_handle);
	const char* dlt_name = pcapLib.datalink_val_to_name(dlt);
	Console::WriteLn("DEV9: Device uses DLT %d: %s", dlt, dlt_name ? dlt_name : "");
	if (dlt != DLT_EN10MB)
	{
		Console::Error("ERROR: Unsupported DataLink Type (%d): %s", dlt, dlt_name ? dlt_name : "");
		CloseHandle();
		failed();
		return;
	}
	Console::WriteLn("DEV9: Adapter Ok.");

	HostAdapter host;
	if (!AdapterUtils::GetHostAdapter(device, &host))
	{
		Console::Error("DEV9: Failed to get adapter information");
		Console::Error("DEV9: Failed to get MAC address for adapter");
		CloseHandle();
		return;
	}
	const std::optional<MacAddress> host_mac = AdapterUtils::AdapterMACAddress(&host);
	if (!host_mac)
	{
		Console::Error("DEV9: Failed to get MAC address for adapter");
		CloseHandle();
		return;
	}

	// The console keeps its vendor prefix; its last two bytes are the host's, swapped, so that
	// consoles on several hosts differ.
	m_hostMAC = *host_mac;
	MacAddress guest = GetGuestMAC();
	guest.bytes[4] = m_hostMAC.bytes[5];
	guest.bytes[5] = m_hostMAC.bytes[4];
	SetGuestMAC(guest);

	if (m_switched && !SetSwitchedFilter(guest))
	{
		CloseHandle();
		failed();
		return;
	}
	InitInternalServer(&host);
}

PCAPAdapter::~PCAPAdapter()
{
	CloseHandle();
}

void PCAPAdapter::CloseHandle()
{
	if (m_handle)
	{
		pcapLib.close(m_handle);
		m_handle = nullptr;
	}
}

bool PCAPAdapter::SetSwitchedFilter(const MacAddress& mac)
{
	char filter[128];
	const auto& b = mac.bytes;
	std::snprintf(filter, sizeof(filter), "ether broadcast or ether dst %.2x:%.2x:%.2x:%.2x:%.2x:%.2x", b[0], b[1], b[2], b[3], b[4], b[5]);

	bpf_program program = {};
	if (pcapLib.compile(m_handle, &program, filter, 1, PCAP_NETMASK_UNKNOWN) == -1)
	{
		Console::Error("DEV9: Error calling pcap_compile: %s", pcapLib.geterr(m_handle));
		return false;
	}
	const bool set = pcapLib.setfilter(m_handle, &program) != -1;
	if (!set)
		Console::Error("DEV9: Error setting filter: %s", pcapLib.geterr(m_handle));
	pcapLib.freecode(&program);
	return set;
}

int PCAPAdapter::TrimmedFrameLength(const uint8_t* data, int length, const MacAddress& host_mac)
{
	if (length < Ethernet_Packet::HeaderLength || NetLib::ReadMAC(data, 6) == host_mac)
		return length;
	const uint8_t* payload = data + Ethernet_Packet::HeaderLength;
	const int available = length - Ethernet_Packet::HeaderLength;
	int payload_size = -1;
	switch (NetLib::ReadUInt16(data, 12))
	{
		case 0x0800:
			if (available >= 4)
				payload_size = NetLib::ReadUInt16(payload, 2);
			break;
		case 0x0806:
			if (available >= 6)
				payload_size = 8 + 2 * (payload[4] + payload[5]);
			break;
		default:
			break;
	}
	if (payload_size >= 0)
	{
		// Padding up to the 60-byte minimum stays; a payload that claims more than arrived cuts
		// nothing.
		const int wanted = Ethernet_Packet::HeaderLength + std::max(payload_size, 60 - Ethernet_Packet::HeaderLength);
		return std::min(length, wanted);
	}
	// A frame that ends in its own check sequence runs the CRC to the fixed residue.
	if (length >= Ethernet_Packet::HeaderLength + 4 && FrameCRC32(data, length) == 0xDEBB20E3)
		return length - 4;
	return length;
}

void PCAPAdapter::RewriteBridgedSend(NetFrame* frame)
{
	Ethernet_PacketView eth(frame);
	PayloadPtrEditor* payload = eth.GetPayload();
	switch (eth.GetProtocol())
	{
		case 0x0800:
			if (payload->GetLength() >= 20)
				m_wireGuestIP = NetLib::ReadIP(payload->Data(), 12).ToHost();
			break;
		case 0x0806:
			if (std::unique_ptr<ARP_PacketView> arp = ARP_PacketView::Create(payload))
			{
				if (arp->GetProtocolAddressLength() == 4)
					m_wireGuestIP = NetLib::ReadIP(arp->SenderProtocolAddress(), 0).ToHost();
				if (arp->GetHardwareAddressLength() == 6)
					std::memcpy(arp->SenderHardwareAddress(), m_hostMAC.bytes.data(), 6);
			}
			break;
		default:
			break;
	}
	eth.SetSourceMAC(m_hostMAC);
}

void PCAPAdapter::RewriteBridgedReceive(NetFrame* frame)
{
	const IPv4Address guest_ip = IPv4Address::FromHost(m_wireGuestIP.load());
	Ethernet_PacketView eth(frame);
	PayloadPtrEditor* payload = eth.GetPayload();
	switch (eth.GetProtocol())
	{
		case 0x0800:
			if (payload->GetLength() >= 20 && NetLib::ReadIP(payload->Data(), 16) == guest_ip)
				eth.SetDestinationMAC(GetGuestMAC());
			break;
		case 0x0806:
			if (payload->GetLength() < 8)
				break;
			if (std::unique_ptr<ARP_PacketView> arp = ARP_PacketView::Create(payload))
			{
				if (arp->GetProtocolAddressLength() != 4 || NetLib::ReadIP(arp->TargetProtocolAddress(), 0) != guest_ip)
					break;
				eth.SetDestinationMAC(GetGuestMAC());
				if (arp->GetHardwareAddressLength() == 6)
					std::memcpy(arp->TargetHardwareAddress(), GetGuestMAC().bytes.data(), 6);
			}
			break;
		default:
			break;
	}
}

bool PCAPAdapter::recv(NetFrame* frame)
{
	if (!m_blocking && NetAdapter::recv(frame))
		return true;

	pcap_pkthdr* header;
	const u_char* data;
	while (pcapLib.next_ex(m_handle, &header, &data) > 0)
	{
		// Anything larger cannot hold a frame for the console, whatever is cut from it.
		if (header->len >= kJumboFrameSize || header->caplen != header->len)
		{
			Console::Error("DEV9: Dropped jumbo frame of size: %u", header->len);
			continue;
		}
		const int length = static_cast<int>(header->caplen);
		std::memcpy(frame->buffer, data, static_cast<size_t>(length));
		frame->size = length;
		if (!m_switched && length >= Ethernet_Packet::HeaderLength)
			RewriteBridgedReceive(frame);
		// The filter looks at the addresses only; the byte count is settled below.
		if (!AcceptFrame(frame, std::min(length, NetFrame::MaxSize)))
			continue;
		frame->size = TrimmedFrameLength(frame->buffer, length, m_hostMAC);
		if (frame->size > NetFrame::MaxSize)
		{
			Console::Error("DEV9: Dropped jumbo frame of size: %u", static_cast<unsigned>(frame->size));
			continue;
		}
		LogIncomingFrame(frame);
		return true;
	}
	return false;
}

bool PCAPAdapter::send(NetFrame* frame)
{
	LogOutgoingFrame(frame);
	if (NetAdapter::send(frame))
		return true;
	if (frame->size < Ethernet_Packet::HeaderLength || frame->size > NetFrame::MaxSize)
		return false;
	if (!m_switched)
		RewriteBridgedSend(frame);
	return pcapLib.sendpacket(m_handle, frame->buffer, frame->size) == 0;
}

void PCAPAdapter::applySettings()
{
	HostAdapter host;
	const bool found = AdapterUtils::GetHostAdapter(EmuConfig.DEV9.EthDevice, &host);
	ReloadInternalServer(found ? &host : nullptr);
}

std::vector<AdapterListEntry> PCAPAdapter::GetAdapters()
{
	std::vector<AdapterListEntry> entries;
	Error error;
	if (!LoadCaptureLibrary(&error))
	{
		Console::VerboseWriteLn("DEV9: Packet capture is unavailable: %s", error.GetDescription().c_str());
		return entries;
	}
	pcap_if_t* devices = nullptr;
	char errbuf[PCAP_ERRBUF_SIZE] = {};
	if (pcapLib.findalldevs(&devices, errbuf) == -1)
	{
		Console::Error("DEV9: pcap_findalldevs: %s", errbuf);
		return entries;
	}
	std::vector<HostAdapter> hosts;
	AdapterUtils::ListHostAdapters(&hosts);
	for (const pcap_if_t* device = devices; device; device = device->next)
	{
		// Only interfaces of this host with an Ethernet address can carry the console; the
		// library also offers pseudo devices ("any", netfilter queues, bus monitors).
		const HostAdapter* host = nullptr;
		for (const HostAdapter& candidate : hosts)
			if (candidate.name == device->name)
				host = &candidate;
		if (!host || host->loopback || !AdapterUtils::AdapterMACAddress(host))
		{
			Console::VerboseWriteLn("DEV9: PCAP: Unexpected Device: %s", device->name);
			continue;
		}
		std::string display = device->name;
		if (device->description && *device->description)
			display += std::string(" (") + device->description + ")";
		entries.push_back({static_cast<int32_t>(NetApi::PCAP_Switched), display, device->name});
		entries.push_back({static_cast<int32_t>(NetApi::PCAP_Bridged), display, device->name});
	}
	pcapLib.freealldevs(devices);
	return entries;
}
