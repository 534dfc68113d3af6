// For the tests of the back ends that move raw frames (packet capture, TAP): a private network
// stack for the test program (its own network namespace, and a mount namespace with a sysfs that
// shows that network namespace's interfaces), commands run in it or in named namespaces the test
// makes, packet sockets that put frames on an interface from either side, frames as the console
// sends them, and a bounded receive from an adapter.
#pragma once

#include "tests/core/DEV9/NetNsTestSupport.h"
#include "tests/core/DEV9/NetTestSupport.h"

#include "core/DEV9/PacketReader/EthernetFrame.h"
#include "core/DEV9/PacketReader/Transport.h"
#include "core/DEV9/net.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace RawNetTest
{
	using namespace PacketReader;
	using namespace NetNsTest;

	// Moves the test program into a network namespace of its own, with a sysfs of that namespace
	// (the interface lookups read it). Empty when done, else why not (the tests then skip).
	inline std::string EnterPrivateNetworkStack()
	{
		if (std::string missing = NamespacesUnavailable(true); !missing.empty())
			return missing;
		if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
			return std::string("unshare: ") + std::strerror(errno);
		if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
			return std::string("making the mounts private: ") + std::strerror(errno);
		umount2("/sys", MNT_DETACH);
		if (mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0)
			return std::string("mounting sysfs: ") + std::strerror(errno);
		return {};
	}

	// A packet socket that sends on `interface`, in the named namespace ("": the program's own).
	inline int PacketSocket(const std::string& netns, const std::string& interface)
	{
		int fd = -1;
		// A namespace change holds for the calling thread only; the socket stays in the namespace
		// it was made in.
		std::thread maker([&] {
			if (!netns.empty())
			{
				const int ns = open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
				if (ns < 0)
					return;
				const bool entered = setns(ns, CLONE_NEWNET) == 0;
				close(ns);
				if (!entered)
					return;
			}
			const int s = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
			if (s < 0)
				return;
			sockaddr_ll address = {};
			address.sll_family = AF_PACKET;
			address.sll_ifindex = static_cast<int>(if_nametoindex(interface.c_str()));
			if (address.sll_ifindex == 0 || bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
			{
				close(s);
				return;
			}
			fd = s;
		});
		maker.join();
		return fd;
	}

	inline bool SendRaw(int fd, const std::vector<uint8_t>& frame)
	{
		return send(fd, frame.data(), frame.size(), 0) == static_cast<ssize_t>(frame.size());
	}

	inline std::string MacText(const MacAddress& mac)
	{
		char text[18];
		const auto& b = mac.bytes;
		std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
		return text;
	}

	inline MacAddress MacOf(const std::vector<uint8_t>& bytes)
	{
		MacAddress mac;
		if (bytes.size() == 6)
			std::memcpy(mac.bytes.data(), bytes.data(), 6);
		return mac;
	}

	inline std::vector<uint8_t> IpBytes(IPv4Address ip)
	{
		return {ip.bytes.begin(), ip.bytes.end()};
	}

	// An ARP request from the console: who has `target`, tell `sender`.
	inline NetFrame ArpRequest(const MacAddress& mac, IPv4Address sender, IPv4Address target)
	{
		auto* arp = new ARP::ARP_Packet(6, 4);
		arp->hardwareType = 1;
		arp->protocol = 0x0800;
		arp->op = 1;
		arp->senderHardwareAddress.assign(mac.bytes.begin(), mac.bytes.end());
		arp->senderProtocolAddress = IpBytes(sender);
		arp->targetProtocolAddress = IpBytes(target);
		return NetTest::EthernetFrameOf(mac, NetAdapter::broadcastMAC, 0x0806, arp);
	}

	// An ICMP echo request from the console.
	inline NetFrame EchoRequest(const MacAddress& src_mac, const MacAddress& dst_mac, IPv4Address src, IPv4Address dst,
		uint16_t id, uint16_t sequence, const std::vector<uint8_t>& data)
	{
		auto* icmp = new IP::ICMP::ICMP_Packet(new PayloadData(data.data(), static_cast<int>(data.size())));
		icmp->type = 8;
		icmp->headerData[0] = static_cast<uint8_t>(id >> 8);
		icmp->headerData[1] = static_cast<uint8_t>(id);
		icmp->headerData[2] = static_cast<uint8_t>(sequence >> 8);
		icmp->headerData[3] = static_cast<uint8_t>(sequence);
		return NetTest::Ipv4Frame(src_mac, dst_mac, src, dst, icmp);
	}

	// The ARP packet of a frame, or null.
	inline std::unique_ptr<ARP::ARP_Packet> ArpOf(const NetFrame& frame)
	{
		if (frame.size < 14 || NetLib::ReadUInt16(frame.buffer, 12) != 0x0806)
			return nullptr;
		return ARP::ARP_Packet::Parse(frame.buffer + 14, frame.size - 14);
	}

	// The ICMP echo reply of a frame, or null; its IP source and payload bytes.
	inline std::unique_ptr<IP::ICMP::ICMP_Packet> EchoReplyOf(const NetFrame& frame, IPv4Address* source, std::vector<uint8_t>* data)
	{
		if (frame.size < 14 || NetLib::ReadUInt16(frame.buffer, 12) != 0x0800)
			return nullptr;
		std::unique_ptr<IP::IP_Packet> ip = IP::IP_Packet::Parse(frame.buffer + 14, frame.size - 14);
		if (!ip || ip->protocol != 1)
			return nullptr;
		auto* payload = static_cast<IP::IP_PayloadPtr*>(ip->GetPayload());
		std::unique_ptr<IP::ICMP::ICMP_Packet> icmp = IP::ICMP::ICMP_Packet::Parse(payload->Data(), payload->GetLength());
		if (!icmp || icmp->type != 0)
			return nullptr;
		*source = ip->sourceIP;
		const Payload* body = icmp->GetPayload();
		data->assign(static_cast<size_t>(body->GetLength()), 0);
		int offset = 0;
		body->WriteTo(data->data(), &offset);
		return icmp;
	}

	// Receives frames from the adapter until one satisfies `wanted` (true), or none did within the
	// limit (false). An adapter whose recv waits is woken by cancelRecv at the limit.
	inline bool ReceiveMatching(NetAdapter& adapter, NetFrame* frame, const std::function<bool(const NetFrame&)>& wanted,
		std::chrono::seconds limit = std::chrono::seconds(10))
	{
		std::mutex lock;
		std::condition_variable cv;
		bool done = false;
		std::thread watchdog;
		if (adapter.recvBlocks())
		{
			watchdog = std::thread([&] {
				std::unique_lock guard(lock);
				if (!cv.wait_for(guard, limit, [&] { return done; }))
					adapter.cancelRecv();
			});
		}
		const auto deadline = std::chrono::steady_clock::now() + limit;
		bool found = false;
		while (!found && std::chrono::steady_clock::now() < deadline)
		{
			frame->size = 0;
			if (adapter.recv(frame))
				found = wanted(*frame);
			else if (!adapter.recvBlocks())
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		if (watchdog.joinable())
		{
			{
				std::lock_guard guard(lock);
				done = true;
			}
			cv.notify_all();
			watchdog.join();
		}
		return found;
	}

	// The IEEE 802.3 frame check sequence of the bytes, in the order it goes on the wire.
	inline std::vector<uint8_t> WithFrameCheckSequence(std::vector<uint8_t> frame)
	{
		uint32_t crc = 0xFFFFFFFF;
		for (uint8_t byte : frame)
		{
			crc ^= byte;
			for (int bit = 0; bit < 8; bit++)
				crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
		}
		crc = ~crc;
		for (int i = 0; i < 4; i++)
			frame.push_back(static_cast<uint8_t>(crc >> (8 * i)));
		return frame;
	}

	inline const IPv4Address kRawConsoleIP = IPv4Address::FromBytes(192, 0, 2, 100);
	inline const IPv4Address kRawPeerIP = IPv4Address::FromBytes(192, 0, 2, 2);
} // namespace RawNetTest
