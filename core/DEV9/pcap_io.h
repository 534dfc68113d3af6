// The packet-capture back end: the console's frames go straight onto a host Ethernet interface
// through libpcap, which is loaded at run time. "PCAP Switched" keeps the console's own MAC and
// captures in promiscuous mode with a filter for it; "PCAP Bridged" sends with the interface's MAC
// and translates the console's addresses in both directions.
#pragma once

#include "core/DEV9/net.h"

#include <atomic>
#include <string>
#include <vector>

class Error;
struct pcap;

class PCAPAdapter : public NetAdapter
{
public:
	// The file the capture library is loaded from.
	static constexpr const char* LibraryName = "libpcap.so.0.8";

	// Opens the interface "EthDevice" names in the mode "EthApi" selects (not ready on failure,
	// with log lines saying why).
	PCAPAdapter();
	~PCAPAdapter() override;

	bool recvBlocks() override { return m_blocking; }
	bool isReady() override { return m_handle != nullptr; }
	bool recv(NetFrame* frame) override;
	bool send(NetFrame* frame) override;
	void applySettings() override;

	// The interfaces the library can capture on, each twice (switched first, then bridged); empty
	// when the library is missing.
	static std::vector<AdapterListEntry> GetAdapters();
	static AdapterOverrides GetAdapterOptions() { return AdapterOverrides_None; }

	// Binds the library on first use; it then stays loaded.
	static bool LoadCaptureLibrary(Error* error);

private:
	// The byte count a received frame keeps once the padding and a trailing frame check sequence
	// are cut (frames from `host_mac` are left alone). Never more than `length`.
	static int TrimmedFrameLength(const uint8_t* data, int length, const MacAddress& host_mac);
	bool SetSwitchedFilter(const MacAddress& mac);
	void RewriteBridgedSend(NetFrame* frame);
	void RewriteBridgedReceive(NetFrame* frame);
	void CloseHandle();

	pcap* m_handle = nullptr;
	bool m_switched = false;
	bool m_blocking = false;
	// Bridged mode: the address the console last sent from (wire order, read and written whole).
	std::atomic<uint32_t> m_wireGuestIP{0};
	MacAddress m_hostMAC;
};
