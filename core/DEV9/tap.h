// The TAP back end: the console's frames go through a TAP interface of the kernel (which the host
// may put in a bridge). "EthDevice" names an existing TAP interface; the adapter attaches to it
// without creating one. A read waits in poll until a frame arrives or cancelRecv is called.
#pragma once

#include "core/DEV9/net.h"

#include <string_view>
#include <vector>

struct HostAdapter;

class TAPAdapter : public NetAdapter
{
public:
	TAPAdapter();
	~TAPAdapter() override;

	bool recvBlocks() override { return true; }
	bool isReady() override { return m_fd >= 0; }
	bool recv(NetFrame* frame) override;
	bool send(NetFrame* frame) override;
	void applySettings() override;
	void cancelRecv() override;

	// The TAP interfaces of the host, by name.
	static std::vector<AdapterListEntry> GetAdapters();
	static AdapterOverrides GetAdapterOptions() { return AdapterOverrides_None; }

	// Whether an interface of that name exists and is a TAP (not a TUN) interface.
	static bool IsTAPInterface(std::string_view name);
	// Attaches to the TAP interface of that name: its file descriptor, or -1 (logged).
	static int OpenTAPDevice(std::string_view name);
	// The host interface whose facts the internal servers use: the bridge the TAP interface is a
	// port of, else the interface itself.
	static bool FindTAPHostAdapter(std::string_view name, HostAdapter* out);

private:
	int m_fd = -1;
	int m_cancelFd = -1; // an eventfd, signalled by cancelRecv and left signalled
	bool m_readErrorLogged = false;
	// Receives whatever of a frame does not fit the NetFrame, so that an oversized frame is read
	// whole and dropped instead of arriving cut short.
	std::vector<uint8_t> m_overflow;
};
