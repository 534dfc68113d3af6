/*
 * Carries the console's Ethernet frames to and from an existing TAP interface through
 * /dev/net/tun. The constructor attaches the descriptor, then makes the eventfd that can interrupt
 * a read; if either fails, m_fd stays or returns to -1 and the adapter is not ready. After that it
 * derives the guest MAC and starts the internal server with the data of the bridge or interface
 * found through sysfs. Incoming frames pass through poll, readv and AcceptFrame, while outgoing
 * ones reach the descriptor only when the base class has not taken them.
 */
#include "core/DEV9/tap.h"

#include "core/DEV9/AdapterUtils.h"

#include "common/Console.h"
#include "core/Config.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

namespace
{
	// The largest frame a TAP interface hands over: the largest MTU, an Ethernet header and a VLAN
	// tag.
	constexpr size_t kTapLargestFrame = 65535 + 14 + 4;

	// The kernel's rule for interface names; anything else never names an interface (and must not
	// reach a path).
	bool TapValidInterfaceName(std::string_view name)
	{
		// IFNAMSIZ counts the terminating zero, so a name may have at most 15 characters.
		// OpenTAPDevice relies on this limit when it copies the name into an ifreq.
		if (name.empty() || name.size() >= IFNAMSIZ || name == "." || name == "..")
			return false;
		return std::none_of(name.begin(), name.end(),
			[](char c) { return c == '/' || c == ':' || std::isspace(static_cast<unsigned char>(c)); });
	}

	// Does not check the name, so callers must have passed it through TapValidInterfaceName first.
	std::string TapSysfsPath(std::string_view name, const char* attribute)
	{
		return "/sys/class/net/" + std::string(name) + "/" + attribute;
	}

	// The interface's tun_flags (IFF_* bits), or nullopt when it is no TUN/TAP interface.
	std::optional<unsigned> TapInterfaceFlags(std::string_view name)
	{
		if (!TapValidInterfaceName(name))
			return std::nullopt;
		std::ifstream in(TapSysfsPath(name, "tun_flags"));
		std::string text;
		if (!(in >> text))
			return std::nullopt;
		char* end = nullptr;
		// Base 0 accepts the kernel's hexadecimal text: "0x1002" gives 0x1002, which has IFF_TAP
		// (0x0002) set. Text without a leading number leaves end at its start and counts as no
		// flags.
		const unsigned long flags = std::strtoul(text.c_str(), &end, 0);
		if (end == text.c_str())
			return std::nullopt;
		return static_cast<unsigned>(flags);
	}

	// The interface the kernel stacked this one under (its master), if any.
	std::optional<std::string> TapMaster(std::string_view name)
	{
		std::error_code ec;
		const std::filesystem::path master = std::filesystem::read_symlink(TapSysfsPath(name, "master"), ec);
		if (ec)
			return std::nullopt;
		// The link's target is a relative path, so only its last part is the name: "../br0" gives
		// "br0".
		std::string upper = master.filename().string();
		if (!TapValidInterfaceName(upper))
			return std::nullopt;
		return upper;
	}

	// The bridge the interface is a port of: its master, when that master is a bridge device and
	// lists the interface among its ports. Each check passed is logged.
	std::optional<std::string> TapBridgeMaster(std::string_view name)
	{
		const std::optional<std::string> upper = TapMaster(name);
		if (!upper)
			return std::nullopt;
		Console::WriteLn("DEV9: Current adapter is probably bridged");
		Console::WriteLn("DEV9: Adapter Display name: %s", std::string(name).c_str());
		Console::WriteLn("DEV9: %s is possible bridge (Check 1 passed)", upper->c_str());
		std::error_code ec;
		// Other kinds of master, such as a bond, have no "bridge" directory and are turned down
		// here. The error_code overloads keep a vanished interface from throwing.
		if (!std::filesystem::is_directory(TapSysfsPath(*upper, "bridge"), ec))
			return std::nullopt;
		Console::WriteLn("DEV9: %s is possible bridge (Check 2 passed)", upper->c_str());
		if (!std::filesystem::exists(TapSysfsPath(*upper, "brif") + "/" + std::string(name), ec))
			return std::nullopt;
		Console::WriteLn("DEV9: %s is bridge (Check 3 passed)", upper->c_str());
		return upper;
	}
} // namespace

bool TAPAdapter::IsTAPInterface(std::string_view name)
{
	const std::optional<unsigned> flags = TapInterfaceFlags(name);
	return flags && (*flags & IFF_TAP);
}

int TAPAdapter::OpenTAPDevice(std::string_view name)
{
	const std::string device(name);
	const std::optional<unsigned> flags = TapInterfaceFlags(name);
	if (!flags || !(*flags & IFF_TAP))
	{
		// Attaching by name would create a new interface; only an existing one is used.
		Console::Error("DEV9: TAP: '%s' is not a TAP interface", device.c_str());
		return -1;
	}
	// Non-blocking, so that a read after a stale poll result returns EAGAIN to recv instead of
	// hanging where cancelRecv could not reach it.
	const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
	if (fd < 0)
	{
		Console::Error("DEV9: TAP: Unable to open /dev/net/tun: %s", std::strerror(errno));
		return -1;
	}
	// IFF_NO_PI keeps the kernel from putting a 4-byte packet header before each frame, which
	// would shift the Ethernet header in the buffer.
	ifreq ifr = {};
	// A multi-queue interface only takes queues that say so.
	ifr.ifr_flags = static_cast<short>(IFF_TAP | IFF_NO_PI | (*flags & IFF_MULTI_QUEUE));
	// Copies no terminator; the zeroed ifreq supplies it.
	std::memcpy(ifr.ifr_name, device.data(), device.size());
	if (ioctl(fd, TUNSETIFF, &ifr) != 0)
	{
		Console::Error("DEV9: TAP: Unable to attach to '%s': %s", device.c_str(), std::strerror(errno));
		close(fd);
		return -1;
	}
	return fd;
}

bool TAPAdapter::FindTAPHostAdapter(std::string_view name, HostAdapter* out)
{
	if (!TapValidInterfaceName(name))
		return false;
	if (const std::optional<std::string> bridge = TapBridgeMaster(name))
		return AdapterUtils::GetHostAdapter(*bridge, out);
	return AdapterUtils::GetHostAdapter(name, out);
}

TAPAdapter::TAPAdapter()
{
	const auto& config = EmuConfig.DEV9;
	if (!config.EthEnable)
		return;
	m_fd = OpenTAPDevice(config.EthDevice);
	if (m_fd < 0)
		return;
	m_cancelFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
	if (m_cancelFd < 0)
	{
		Console::Error("DEV9: TAP: eventfd: %s", std::strerror(errno));
		close(m_fd);
		m_fd = -1;
		return;
	}
	// Together with the frame's own buffer this holds kTapLargestFrame bytes: 65535 + 14 + 4 =
	// 65553.
	m_overflow.resize(kTapLargestFrame - sizeof(NetFrame::buffer));

	// No name is filled in, because on a tun descriptor this request applies to the attached
	// interface.
	ifreq ifr = {};
	if (ioctl(m_fd, SIOCGIFHWADDR, &ifr) == 0)
	{
		// The console keeps its vendor prefix; its last two bytes are the interface's, swapped.
		const auto* mac = reinterpret_cast<const uint8_t*>(ifr.ifr_hwaddr.sa_data);
		MacAddress guest = GetGuestMAC();
		// An interface address ending in 12:34 gives a guest address ending in 34:12, so the two
		// differ unless those bytes are equal.
		guest.bytes[4] = mac[5];
		guest.bytes[5] = mac[4];
		SetGuestMAC(guest);
	}
	else
		Console::Error("DEV9: TAP: Unable to read the MAC address of '%s': %s", config.EthDevice.c_str(), std::strerror(errno));

	HostAdapter host;
	const bool found = FindTAPHostAdapter(config.EthDevice, &host);
	if (!found)
		Console::Error("DEV9: Failed to get adapter information");
	InitInternalServer(found ? &host : nullptr);
}

TAPAdapter::~TAPAdapter()
{
	// Either descriptor may still be -1 after an early return from the constructor. No recv may be
	// running by now, since it polls both.
	if (m_cancelFd >= 0)
		close(m_cancelFd);
	if (m_fd >= 0)
		close(m_fd);
}

bool TAPAdapter::recv(NetFrame* frame)
{
	pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_cancelFd, POLLIN, 0}};
	while (true)
	{
		if (poll(fds, 2, -1) < 0)
		{
			if (errno == EINTR)
				continue;
			Console::Error("DEV9: TAP: poll: %s", std::strerror(errno));
			return false;
		}
		// Tested before the data, so a cancel wins even when a frame is waiting.
		if (fds[1].revents)
			return false; // cancelled
		if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
		{
			// The flag is shared with the read error below: one message per adapter, however often
			// recv is called again.
			if (!m_readErrorLogged)
				Console::Error("DEV9: TAP: The interface '%s' went away", EmuConfig.DEV9.EthDevice.c_str());
			m_readErrorLogged = true;
			return false;
		}
		// readv fills the frame's buffer first and spills only the excess into m_overflow, so
		// count is the full length and the size check below can tell an oversized frame.
		iovec parts[2] = {{frame->buffer, sizeof(frame->buffer)}, {m_overflow.data(), m_overflow.size()}};
		const ssize_t count = readv(m_fd, parts, 2);
		if (count < 0)
		{
			if (errno == EAGAIN || errno == EINTR)
				continue;
			if (!m_readErrorLogged)
				Console::Error("DEV9: TAP: read: %s", std::strerror(errno));
			m_readErrorLogged = true;
			return false;
		}
		if (count > NetFrame::MaxSize)
		{
			Console::Error("DEV9: Dropped jumbo frame of size: %zd", count);
			return false;
		}
		if (!AcceptFrame(frame, static_cast<int>(count)))
			return false;
		LogIncomingFrame(frame);
		return true;
	}
}

bool TAPAdapter::send(NetFrame* frame)
{
	LogOutgoingFrame(frame);
	// The base class goes first; a true result means the frame is dealt with and must not reach
	// the interface as well.
	if (NetAdapter::send(frame))
		return true;
	if (frame->size < NetFrame::MinSize || frame->size > NetFrame::MaxSize)
		return false;
	// The size check above also keeps a negative size from turning into a huge count here. A full
	// queue fails the send at once, as the descriptor never blocks.
	const ssize_t written = write(m_fd, frame->buffer, static_cast<size_t>(frame->size));
	return written == frame->size;
}

// Looks the host adapter up again for the internal server only; the descriptor stays attached to
// the interface opened by the constructor.
void TAPAdapter::applySettings()
{
	HostAdapter host;
	const bool found = FindTAPHostAdapter(EmuConfig.DEV9.EthDevice, &host);
	ReloadInternalServer(found ? &host : nullptr);
}

void TAPAdapter::cancelRecv()
{
	// An eventfd takes exactly 8 bytes. Nothing reads the counter back, so each later recv returns
	// false too.
	const uint64_t one = 1;
	if (m_cancelFd >= 0 && write(m_cancelFd, &one, sizeof(one)) != sizeof(one))
		Console::Error("DEV9: TAP: Unable to wake the receive thread: %s", std::strerror(errno));
}

std::vector<AdapterListEntry> TAPAdapter::GetAdapters()
{
	std::vector<AdapterListEntry> entries;
	std::error_code ec;
	// With the error_code forms, an unreadable directory ends the loop with the entries found so
	// far instead of throwing.
	for (std::filesystem::directory_iterator it("/sys/class/net", ec), end; !ec && it != end; it.increment(ec))
	{
		const std::string name = it->path().filename().string();
		if (IsTAPInterface(name))
			entries.push_back({static_cast<int32_t>(NetApi::TAP), name, name});
	}
	// Directory order is unspecified; sorting keeps the list stable between calls.
	std::sort(entries.begin(), entries.end(), [](const AdapterListEntry& a, const AdapterListEntry& b) { return a.name < b.name; });
	return entries;
}
