/*
 * Opens the host's datagram sockets and reads them one datagram at a time without blocking. The
 * returned struct tells three outcomes apart: a datagram with its source, nothing with ok still
 * true, or ok false once the socket has failed. No state is kept between calls, and closing the
 * descriptor is left to the caller.
 */
#include "core/DEV9/Sessions/UDP_Common.h"

#include "common/Console.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

using namespace PacketReader;
using namespace PacketReader::IP::UDP;

namespace Sessions
{
	int OpenDatagramSocket(IPv4Address adapter_ip, std::optional<uint16_t> port)
	{
		const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
		if (fd < 0)
		{
			Console::Error("DEV9: UDP: Failed to open socket. Error: %d", errno);
			return InvalidSocket;
		}
		const int one = 1;
		if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0)
			Console::Error("DEV9: UDP: Failed to set SO_REUSEADDR. Error: %d", errno);

		if (port.has_value() || !adapter_ip.IsZero())
		{
			sockaddr_in address = {};
			address.sin_family = AF_INET;
			address.sin_port = htons(port.value_or(0));
			std::memcpy(&address.sin_addr, adapter_ip.bytes.data(), 4);
			if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
				Console::Error("DEV9: UDP: Failed to bind socket. Error: %d", errno);
		}
		return fd;
	}

	DatagramPoll PollDatagramSocket(int socket, uint16_t console_port)
	{
		DatagramPoll result;
		pollfd pfd = {socket, POLLIN, 0};
		const int ready = poll(&pfd, 1, 0);
		if (ready < 0)
		{
			// ok stays true: the poll call itself failed, for example because it was interrupted,
			// so the caller can look again on its next turn.
			Console::Error("DEV9: UDP: select failed. Error code: %d", errno);
			return result;
		}
		if (ready == 0)
			return result;

		if (pfd.revents & (POLLERR | POLLNVAL))
		{
			int error = 0;
			socklen_t length = sizeof(error);
			// Reading SO_ERROR also clears the pending error, so the same refusal does not come
			// back at the next poll or send.
			if ((pfd.revents & POLLNVAL) || getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
			{
				Console::Error("DEV9: UDP: Unknown UDP connection error (getsockopt error: %d)", errno);
				result.ok = false;
				return result;
			}
			// A connected socket whose earlier datagram was refused by the remote host.
			if (error == ECONNREFUSED || error == 0)
			{
				if (error != 0)
					Console::Error("DEV9: UDP: recvfrom error: %d", error);
				// A refusal and a waiting datagram can be reported together; the datagram is still
				// read below.
				if (!(pfd.revents & POLLIN))
					return result;
			}
			else
			{
				Console::Error("DEV9: UDP: Socket error: %d", error);
				result.ok = false;
				return result;
			}
		}
		if (!(pfd.revents & POLLIN))
			return result;

		// The whole datagram, whatever its size: MSG_TRUNC gives its real length.
		std::vector<uint8_t> buffer(65536);
		sockaddr_in from = {};
		socklen_t from_length = sizeof(from);
		const ssize_t n = recvfrom(socket, buffer.data(), buffer.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &from_length);
		if (n < 0)
		{
			if (errno == EAGAIN || errno == EWOULDBLOCK)
				return result;
			Console::Error("DEV9: UDP: recvfrom error: %d", errno);
			result.ok = errno == ECONNREFUSED;
			return result;
		}
		std::memcpy(result.source.bytes.data(), &from.sin_addr, 4);
		// The limit is 1514 - 14 - 20 - 8 = 1472, so a datagram of 1473 bytes is dropped here,
		// with ok still true to keep the session going.
		if (n > MaxDatagramPayload)
		{
			const auto& a = result.source.bytes;
			Console::Error("DEV9: UDP: Dropped a datagram of %d bytes from %d.%d.%d.%d, too large for a frame",
				static_cast<int>(n), a[0], a[1], a[2], a[3]);
			return result;
		}
		result.datagram = std::make_unique<UDP_Packet>(new PayloadData(buffer.data(), static_cast<int>(n)));
		result.datagram->sourcePort = ntohs(from.sin_port);
		result.datagram->destinationPort = console_port;
		return result;
	}
} // namespace Sessions
