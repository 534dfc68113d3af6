#include "core/Debugger/PINEServer.h"

#include "common/Console.h"
#include "common/Threading.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
	constexpr int PINE_INVALID_SOCKET = -1;
	constexpr int PINE_LISTEN_BACKLOG = 4096;

	// Set while the server is not running or is being stopped.
	std::atomic<bool> s_pine_end{true};
	int32_t s_pine_slot = 0;
	// Written by the CPU thread before the server thread starts.
	uint32_t s_pine_stall_timeout_ms = PINEServer::DEFAULT_STALL_TIMEOUT_MS;
	// Written by the CPU thread only, before the server thread starts and after it was joined.
	int s_pine_listen_socket = PINE_INVALID_SOCKET;
	// The connection being served. The server thread alone stores and closes it; Deinitialize
	// shuts it down under the same lock, so it never reaches a descriptor the server already closed
	// (and the process may have handed out again).
	std::mutex s_pine_client_mutex;
	int s_pine_client_socket = PINE_INVALID_SOCKET;
	// Server thread only while it runs; kept for the life of the process.
	std::vector<uint8_t> s_pine_request;
	std::vector<uint8_t> s_pine_reply;

	// Never destroyed: a process that ends with the server still running (its CPU thread never
	// shut down) must not end in the thread's destructor, which would abort it.
	std::thread& PINEThread()
	{
		static std::thread* const thread = new std::thread();
		return *thread;
	}

	bool PINEFail(const char* message)
	{
		Console::WriteLnColor(Console::Color_Red, "%s", message);
		PINEServer::Deinitialize();
		return false;
	}

	// Sends the whole reply; false when the connection failed.
	bool PINESendAll(int fd, const uint8_t* data, size_t size)
	{
		while (size > 0)
		{
			const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
			if (sent < 0 && errno == EINTR)
				continue;
			if (sent <= 0)
				return false;
			data += sent;
			size -= static_cast<size_t>(sent);
		}
		return true;
	}

	// Waits for more of a begun request; false when the client sent nothing for the stall time-out
	// (it is then reported) or the wait failed.
	bool PINEWaitForRestOfRequest(int fd, size_t received)
	{
		pollfd p = {};
		p.fd = fd;
		p.events = POLLIN;
		for (;;)
		{
			const int ready = poll(&p, 1, static_cast<int>(s_pine_stall_timeout_ms));
			if (ready > 0)
				return true;
			if (ready < 0 && errno == EINTR)
				continue;
			if (ready == 0)
			{
				Console::Warning("PINE: Client sent %zu bytes of a request and nothing more for %u ms, disconnecting it.",
					received, s_pine_stall_timeout_ms);
			}
			return false;
		}
	}

	// Serves one connected client until it disconnects, its connection fails, it sends a size
	// field out of range, it stalls in the middle of a request, or the server is stopped.
	void PINEClientLoop(int fd)
	{
		uint8_t* const buffer = s_pine_request.data();
		size_t received = 0;
		while (!s_pine_end.load(std::memory_order_acquire))
		{
			if (received >= PINEServer::SIZE_FIELD_BYTES)
			{
				uint32_t size;
				std::memcpy(&size, buffer, sizeof(size));
				// What follows a bad size cannot be framed: reading on would run the rest of the
				// request as commands.
				if (size < PINEServer::SIZE_FIELD_BYTES || size > PINEServer::MAX_IPC_SIZE)
					return;
				if (received >= size)
				{
					const PINEServer::IPCBuffer reply = PINEServer::ParseCommand(
						buffer + PINEServer::SIZE_FIELD_BYTES, s_pine_reply, size - PINEServer::SIZE_FIELD_BYTES);
					if (!PINESendAll(fd, reply.buffer, reply.size))
						return;
					// Bytes that came with this request start the next one.
					received -= size;
					std::memmove(buffer, buffer + size, received);
					continue;
				}
			}

			// One client at a time: one that stops in the middle of a request must not hold the
			// others off for ever.
			if (received > 0 && !PINEWaitForRestOfRequest(fd, received))
				return;
			// A partial request never fills the buffer: its size is at most the buffer's.
			const ssize_t got = recv(fd, buffer + received, PINEServer::MAX_IPC_SIZE - received, 0);
			if (got < 0 && errno == EINTR)
				continue;
			if (got <= 0)
				return;
			received += static_cast<size_t>(got);
		}
	}

	void PINEServerThread(int listen_socket)
	{
		Threading::SetNameOfCurrentThread("PINE Server");
		while (!s_pine_end.load(std::memory_order_acquire))
		{
			// Fails at once when Deinitialize has shut the socket down.
			const int fd = accept4(listen_socket, nullptr, nullptr, SOCK_CLOEXEC);
			if (fd < 0)
				continue;

			{
				std::unique_lock lock(s_pine_client_mutex);
				s_pine_client_socket = fd;
			}
			Console::WriteLn("PINE: New client with FD %d connected.", fd);
			PINEClientLoop(fd);
			Console::WriteLn("PINE: Client disconnected.");
			{
				std::unique_lock lock(s_pine_client_mutex);
				s_pine_client_socket = PINE_INVALID_SOCKET;
				close(fd);
			}
		}
	}
} // namespace

bool PINEServer::Initialize(int32_t slot, uint32_t stall_timeout_ms)
{
	if (PINEThread().joinable())
		Deinitialize();

	s_pine_end.store(false, std::memory_order_release);
	s_pine_slot = slot;
	// poll takes a signed count of milliseconds.
	s_pine_stall_timeout_ms = std::min<uint32_t>(stall_timeout_ms, INT_MAX);

	if (slot < 1 || slot > 65535)
		return PINEFail("PINE: Cannot open socket! Shutting down...");
	s_pine_listen_socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (s_pine_listen_socket < 0)
	{
		s_pine_listen_socket = PINE_INVALID_SOCKET;
		return PINEFail("PINE: Cannot open socket! Shutting down...");
	}

	// A restart on the same slot must not fail on the old connections still closing.
	const int reuse = 1;
	setsockopt(s_pine_listen_socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));

	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	address.sin_port = htons(static_cast<uint16_t>(slot));
	if (bind(s_pine_listen_socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
		return PINEFail("PINE: Error while binding to socket! Shutting down...");
	if (listen(s_pine_listen_socket, PINE_LISTEN_BACKLOG) != 0)
		return PINEFail("PINE: Cannot listen for connections! Shutting down...");

	s_pine_reply.resize(MAX_IPC_RETURN_SIZE);
	s_pine_request.resize(MAX_IPC_SIZE);

	PINEThread() = std::thread(PINEServerThread, s_pine_listen_socket);
	return true;
}

void PINEServer::Deinitialize()
{
	s_pine_end.store(true, std::memory_order_release);

	// Shutting down wakes a blocked accept or receive; a close alone does not.
	if (s_pine_listen_socket != PINE_INVALID_SOCKET)
		shutdown(s_pine_listen_socket, SHUT_RDWR);
	{
		std::unique_lock lock(s_pine_client_mutex);
		if (s_pine_client_socket != PINE_INVALID_SOCKET)
			shutdown(s_pine_client_socket, SHUT_RDWR);
	}

	if (PINEThread().joinable())
		PINEThread().join();
	PINEThread() = std::thread();

	// Closed only once the server thread is gone, so it never accepts on a reused descriptor.
	if (s_pine_listen_socket != PINE_INVALID_SOCKET)
	{
		close(s_pine_listen_socket);
		s_pine_listen_socket = PINE_INVALID_SOCKET;
	}
}

bool PINEServer::IsInitialized()
{
	return !s_pine_end.load(std::memory_order_acquire);
}

int32_t PINEServer::GetSlot()
{
	return s_pine_slot;
}
