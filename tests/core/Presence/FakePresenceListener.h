// A stand-in for the desktop chat client's IPC end, for tests: a Unix socket listening in a folder
// of the test's ("discord-ipc-<n>"), on the test's own thread. A client's connect succeeds as soon
// as the listener exists (the kernel keeps it until Accept), and what the client sends waits in the
// socket until Receive takes it, so a test drives both ends in turn without threads.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class FakePresenceListener
{
public:
	struct Frame
	{
		uint32_t opcode = 0;
		std::string payload;
	};

	// Listens on `folder`/discord-ipc-`index`.
	FakePresenceListener(const std::string& folder, int index = 0)
	{
		m_path = folder + "/discord-ipc-" + std::to_string(index);
		sockaddr_un address = {};
		address.sun_family = AF_UNIX;
		if (m_path.size() >= sizeof(address.sun_path))
			return;
		std::memcpy(address.sun_path, m_path.c_str(), m_path.size() + 1);
		m_listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
		if (m_listen_fd < 0)
			return;
		if (bind(m_listen_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
			listen(m_listen_fd, 4) != 0)
		{
			close(m_listen_fd);
			m_listen_fd = -1;
		}
	}

	~FakePresenceListener()
	{
		CloseConnection();
		if (m_listen_fd >= 0)
		{
			close(m_listen_fd);
			unlink(m_path.c_str());
		}
	}

	FakePresenceListener(const FakePresenceListener&) = delete;
	FakePresenceListener& operator=(const FakePresenceListener&) = delete;

	bool IsListening() const { return m_listen_fd >= 0; }

	// Takes a waiting connection; false when none is waiting.
	bool Accept()
	{
		pollfd pfd = {m_listen_fd, POLLIN, 0};
		if (poll(&pfd, 1, 0) <= 0)
			return false;
		CloseConnection();
		m_fd = accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
		m_buffer.clear();
		return m_fd >= 0;
	}

	bool HasConnection() const { return m_fd >= 0; }

	void CloseConnection()
	{
		if (m_fd >= 0)
			close(m_fd);
		m_fd = -1;
	}

	// The whole frames the client has sent so far (what is in the socket now).
	std::vector<Frame> Receive()
	{
		std::vector<Frame> frames;
		if (m_fd < 0)
			return frames;
		char chunk[4096];
		for (;;)
		{
			const ssize_t got = recv(m_fd, chunk, sizeof(chunk), MSG_DONTWAIT);
			if (got > 0)
			{
				m_buffer.append(chunk, static_cast<size_t>(got));
				continue;
			}
			if (got == 0)
				m_peer_closed = true;
			break;
		}
		while (m_buffer.size() >= 8)
		{
			const uint32_t opcode = Read32(0);
			const uint32_t length = Read32(4);
			if (m_buffer.size() - 8 < length)
				break;
			frames.push_back(Frame{opcode, m_buffer.substr(8, length)});
			m_buffer.erase(0, 8 + static_cast<size_t>(length));
		}
		return frames;
	}

	// Whether the client closed its end (seen by the last Receive).
	bool PeerClosed() const { return m_peer_closed; }

	// Sends one frame, or raw bytes.
	void Send(uint32_t opcode, const std::string& payload)
	{
		std::string frame;
		Append32(&frame, opcode);
		Append32(&frame, static_cast<uint32_t>(payload.size()));
		frame += payload;
		SendRaw(frame);
	}

	void SendRaw(const std::string& bytes)
	{
		ASSERT_GE(m_fd, 0);
		ASSERT_EQ(send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
	}

	// The chat client's answer to a handshake.
	void SendReady()
	{
		Send(1, R"({"cmd":"DISPATCH","data":{"v":1,"config":{"api_endpoint":"//api.invalid"}},"evt":"READY","nonce":null})");
	}

private:
	uint32_t Read32(size_t offset) const
	{
		uint32_t value = 0;
		for (int i = 0; i < 4; i++)
			value |= static_cast<uint32_t>(static_cast<uint8_t>(m_buffer[offset + i])) << (8 * i);
		return value;
	}

	static void Append32(std::string* out, uint32_t value)
	{
		for (int i = 0; i < 4; i++)
			out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
	}

	std::string m_path;
	int m_listen_fd = -1;
	int m_fd = -1;
	std::string m_buffer;
	bool m_peer_closed = false;
};
