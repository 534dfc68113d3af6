/*
 * Sends activity records to a local chat client over a non-blocking Unix socket. Initialize and
 * RunCallbacks connect through TryConnect, which queues the handshake; ReadFrames then passes
 * whole frames to HandleFrame, and the READY event releases the waiting activity through
 * SendPendingActivity. Outgoing frames are collected in `m_outgoing` and leave through Flush, in
 * order. The helpers report a lost connection by returning false and their callers call
 * Disconnect, which keeps the activity so that the next connection can send it again.
 */
#include "core/Presence/PresenceClient.h"

#include "common/Console.h"
#include "common/Path.h"
#include "common/StringUtil.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
	// How many sockets the chat client may listen on, and their names.
	constexpr int PRESENCE_SOCKET_COUNT = 10;
	constexpr const char* PRESENCE_SOCKET_PREFIX = "discord-ipc-";
	// Outgoing bytes the chat client has not taken yet; past this it is not reading, and the
	// connection is dropped rather than grown without end.
	constexpr size_t PRESENCE_MAX_OUTGOING = 256 * 1024;

	void PresenceAppendLE32(std::string* out, uint32_t value)
	{
		// Lowest byte first, whatever the machine's own order: 0x0102 becomes 02 01 00 00.
		for (int i = 0; i < 4; i++)
			out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
	}

	uint32_t PresenceReadLE32(const char* bytes)
	{
		uint32_t value = 0;
		// The step through uint8_t keeps a byte of 0x80 or more from being sign-extended and
		// filling the higher bits.
		for (int i = 0; i < 4; i++)
			value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << (8 * i);
		return value;
	}

	// The text of a string member ("name": "text") at the top of a JSON object, without unescaping
	// (the values read here are plain words). Empty when the member is absent or not a string.
	std::string PresenceFindJsonString(std::string_view json, std::string_view name)
	{
		// A text search, not a parse. A match without a colon after it is a value, so the search
		// goes on: {"cmd":"evt","evt":"READY"} gives READY from the second match. A null value
		// gives an empty string.
		const std::string key = fmt::format("\"{}\"", name);
		size_t pos = 0;
		while ((pos = json.find(key, pos)) != std::string_view::npos)
		{
			size_t p = pos + key.size();
			while (p < json.size() && (json[p] == ' ' || json[p] == '\t' || json[p] == '\r' || json[p] == '\n'))
				p++;
			if (p < json.size() && json[p] == ':')
			{
				p++;
				while (p < json.size() && (json[p] == ' ' || json[p] == '\t' || json[p] == '\r' || json[p] == '\n'))
					p++;
				if (p < json.size() && json[p] == '"')
				{
					const size_t end = json.find('"', p + 1);
					if (end != std::string_view::npos)
						return std::string(json.substr(p + 1, end - p - 1));
				}
				return std::string();
			}
			pos += key.size();
		}
		return std::string();
	}
} // namespace

const char* PresenceClient::GetBuildApplicationId()
{
	return GSR_PRESENCE_APPLICATION_ID;
}

PresenceClient::PresenceClient() = default;

PresenceClient::~PresenceClient()
{
	Shutdown();
}

void PresenceClient::Initialize(std::string_view application_id, std::string runtime_folder)
{
	// Must come first, since it clears the fields set below. The result of TryConnect is not
	// needed: RunCallbacks tries again later.
	Shutdown();
	m_application_id = std::string(application_id);
	m_runtime_folder = std::move(runtime_folder);
	m_initialized = true;
	TryConnect();
}

void PresenceClient::Shutdown()
{
	Disconnect();
	m_initialized = false;
	m_application_id.clear();
	m_has_activity = false;
	m_activity_pending = false;
	m_nonce = 0;
	m_pending_activity.reset();
	m_attempted_connect = false;
}

void PresenceClient::UpdateActivity(const Activity& activity)
{
	// Before Initialize the activity is dropped, not kept for later.
	if (!m_initialized)
		return;
	m_pending_activity = activity;
	m_has_activity = true;
	m_activity_pending = true;
	SendPendingActivity();
}

void PresenceClient::ClearActivity()
{
	if (!m_initialized)
		return;
	m_pending_activity.reset();
	// A clear counts as something set: the flag is true while the record is empty, so a null
	// activity is sent, also after a reconnect.
	m_has_activity = true;
	m_activity_pending = true;
	SendPendingActivity();
}

void PresenceClient::RunCallbacks()
{
	if (!m_initialized)
		return;

	if (m_fd < 0)
	{
		// The timer means nothing before the first attempt, hence the flag.
		if (m_attempted_connect && m_last_connect_attempt.GetTimeSeconds() < RECONNECT_INTERVAL)
			return;
		if (!TryConnect())
			return;
	}

	// Reading comes first so that pongs queued while handling frames go out in the same call.
	// ReadFrames may already have disconnected; a second Disconnect does no harm.
	if (!ReadFrames() || !Flush())
		Disconnect();
}

std::string PresenceClient::MakeFrame(uint32_t opcode, std::string_view payload)
{
	std::string frame;
	// Eight bytes of header: opcode 1 with the payload {} makes a frame of 10 bytes, 01 00 00 00
	// 02 00 00 00 and the two braces.
	frame.reserve(8 + payload.size());
	PresenceAppendLE32(&frame, opcode);
	PresenceAppendLE32(&frame, static_cast<uint32_t>(payload.size()));
	frame.append(payload);
	return frame;
}

std::string PresenceClient::MakeHandshakeJson(std::string_view application_id)
{
	return fmt::format("{{\"v\":1,\"client_id\":{}}}", QuoteJson(application_id));
}

std::string PresenceClient::MakeActivityJson(int64_t pid, const Activity* activity, uint32_t nonce)
{
	// Doubled braces are fmt's escape for one. A clear with pid 42 and nonce 3 gives
	// {"cmd":"SET_ACTIVITY","args":{"pid":42,"activity":null},"nonce":"3"}.
	std::string json = fmt::format("{{\"cmd\":\"SET_ACTIVITY\",\"args\":{{\"pid\":{},\"activity\":", pid);
	if (!activity)
	{
		json.append("null");
	}
	else
	{
		json.push_back('{');
		bool first = true;
		// Puts a comma before every member but the first. The value is inserted as it is, so it
		// must already be JSON.
		const auto member = [&json, &first](std::string_view name, const std::string& value) {
			if (!first)
				json.push_back(',');
			first = false;
			json.append(QuoteJson(name));
			json.push_back(':');
			json.append(value);
		};
		if (!activity->details.empty())
			member("details", QuoteJson(activity->details));
		if (!activity->state.empty())
			member("state", QuoteJson(activity->state));
		if (activity->start_timestamp != 0)
			member("timestamps", fmt::format("{{\"start\":{}}}", activity->start_timestamp));
		if (!activity->large_image_key.empty() || !activity->large_image_text.empty())
		{
			std::string assets = "{";
			if (!activity->large_image_key.empty())
				assets.append("\"large_image\":").append(QuoteJson(activity->large_image_key));
			if (!activity->large_image_text.empty())
			{
				// A size above 1 means that something follows the opening brace, so a comma is
				// needed.
				if (assets.size() > 1)
					assets.push_back(',');
				assets.append("\"large_text\":").append(QuoteJson(activity->large_image_text));
			}
			assets.push_back('}');
			member("assets", assets);
		}
		json.push_back('}');
	}
	json.append(fmt::format("}},\"nonce\":\"{}\"}}", nonce));
	return json;
}

std::string PresenceClient::QuoteJson(std::string_view text)
{
	std::string out;
	out.reserve(text.size() + 2);
	out.push_back('"');
	size_t pos = 0;
	while (pos < text.size())
	{
		char32_t cp;
		const size_t length = StringUtil::DecodeUTF8(text, pos, &cp);
		if (length == 0)
			break;
		// A malformed or cut sequence would make the chat client refuse the whole record.
		// (Overlong forms and surrogates are not UTF-8 either.)
		static constexpr char32_t min_for_length[] = {0, 0, 0x80, 0x800, 0x10000};
		// The table holds the smallest code point that needs each length, so a 2-byte form of a
		// value below 0x80 is refused. The length test must stay ahead of the table access, which
		// has entries up to 4.
		bool valid = (cp != 0xFFFFFFFFu && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) && length <= 4 &&
					  cp >= min_for_length[length]);
		for (size_t i = 1; valid && i < length; i++)
			valid = (static_cast<uint8_t>(text[pos + i]) & 0xC0) == 0x80;
		if (!valid)
		{
			StringUtil::EncodeAndAppendUTF8(out, U'\uFFFD');
			// Steps over one byte and not the decoded length, so a good character right after a
			// bad byte is kept.
			pos++;
			continue;
		}

		switch (cp)
		{
			case '"': out.append("\\\""); break;
			case '\\': out.append("\\\\"); break;
			case '\n': out.append("\\n"); break;
			case '\r': out.append("\\r"); break;
			case '\t': out.append("\\t"); break;
			default:
				if (cp < 0x20)
					out.append(fmt::format("\\u{:04x}", static_cast<uint32_t>(cp)));
				else
					out.append(text.substr(pos, length));
				break;
		}
		pos += length;
	}
	out.push_back('"');
	return out;
}

bool PresenceClient::TryConnect()
{
	// Noted before anything can fail, so that a failed look also starts the pause in RunCallbacks.
	m_attempted_connect = true;
	m_last_connect_attempt.Reset();

	// Without a folder there is no socket to look for (a bare name would be looked for in the
	// working folder).
	const std::string& folder = m_runtime_folder;
	if (folder.empty())
		return false;
	for (int i = 0; i < PRESENCE_SOCKET_COUNT; i++)
	{
		const std::string path = Path::Combine(folder, fmt::format("{}{}", PRESENCE_SOCKET_PREFIX, i));
		sockaddr_un address = {};
		address.sun_family = AF_UNIX;
		// A path that does not fit the address is never cut short: it would name another file.
		if (path.size() >= sizeof(address.sun_path))
			continue;
		// The extra byte is the terminator; the check above left room for it.
		std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

		const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
		if (fd < 0)
			return false;
		// Any failure moves on to the next name, with a new socket for each.
		if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
		{
			close(fd);
			continue;
		}

		Console::VerboseWriteLn("Presence: connected to '%s'.", path.c_str());
		m_fd = fd;
		m_ready = false;
		m_outgoing.clear();
		m_incoming.clear();
		// A new connection shows nothing yet: what was set last goes out once it is ready.
		m_activity_pending = m_has_activity;
		// Must be the first frame. `m_ready` is false until READY arrives, which keeps
		// SendPendingActivity from queuing anything ahead of it.
		QueueFrame(OPCODE_HANDSHAKE, MakeHandshakeJson(m_application_id));
		if (!Flush())
		{
			Disconnect();
			return false;
		}
		return true;
	}
	return false;
}

void PresenceClient::Disconnect()
{
	if (m_fd >= 0)
	{
		close(m_fd);
		m_fd = -1;
	}
	m_ready = false;
	// Half-sent or half-received frames must not reach the next connection, where they would shift
	// the frame boundaries.
	m_outgoing.clear();
	m_incoming.clear();
}

void PresenceClient::QueueFrame(uint32_t opcode, std::string_view payload)
{
	m_outgoing.append(MakeFrame(opcode, payload));
}

bool PresenceClient::Flush()
{
	while (!m_outgoing.empty())
	{
		// MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE could end
		// the process.
		const ssize_t sent = send(m_fd, m_outgoing.data(), m_outgoing.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
		if (sent < 0)
		{
			if (errno == EINTR)
				continue;
			if (errno == EAGAIN || errno == EWOULDBLOCK)
				break;
			Console::VerboseWriteLn("Presence: sending failed: %s", std::strerror(errno));
			return false;
		}
		// A send may take part of the data: 100 of 300 bytes leaves 200 in front for the next
		// call, even in the middle of a frame.
		m_outgoing.erase(0, static_cast<size_t>(sent));
	}
	if (m_outgoing.size() > PRESENCE_MAX_OUTGOING)
	{
		Console::VerboseWriteLn("Presence: the chat client is not reading; closing the connection.");
		return false;
	}
	return true;
}

bool PresenceClient::ReadFrames()
{
	char buffer[4096];
	for (;;)
	{
		const ssize_t received = recv(m_fd, buffer, sizeof(buffer), MSG_DONTWAIT);
		if (received > 0)
		{
			m_incoming.append(buffer, static_cast<size_t>(received));
			continue;
		}
		if (received == 0)
		{
			Console::VerboseWriteLn("Presence: the chat client closed the connection.");
			return false;
		}
		if (errno == EINTR)
			continue;
		if (errno == EAGAIN || errno == EWOULDBLOCK)
			break;
		Console::VerboseWriteLn("Presence: receiving failed: %s", std::strerror(errno));
		return false;
	}

	size_t pos = 0;
	while (m_incoming.size() - pos >= 8)
	{
		const uint32_t opcode = PresenceReadLE32(m_incoming.data() + pos);
		const uint32_t length = PresenceReadLE32(m_incoming.data() + pos + 4);
		// Checked before waiting for the payload; otherwise a huge length would have `m_incoming`
		// grow until it was reached.
		if (length > MAX_PAYLOAD_SIZE)
		{
			Console::VerboseWriteLn("Presence: frame of %u bytes from the chat client; closing the connection.", length);
			return false;
		}
		// With 20 bytes buffered and a length of 16, 12 are there, so the frame waits for a later
		// call. The loop condition keeps the subtraction from wrapping.
		if (m_incoming.size() - pos - 8 < length)
			break;
		// A copy, because handling READY can end in Disconnect, which clears `m_incoming` while
		// the payload is still in use.
		const std::string payload = m_incoming.substr(pos + 8, length);
		pos += 8 + static_cast<size_t>(length);
		if (!HandleFrame(opcode, payload))
			return false;
		// Handling may have closed the connection.
		if (m_fd < 0)
			return false;
	}
	// Removes the handled frames in one go; an incomplete one stays at the front.
	m_incoming.erase(0, pos);
	return true;
}

bool PresenceClient::HandleFrame(uint32_t opcode, std::string_view payload)
{
	switch (opcode)
	{
		case OPCODE_FRAME:
		{
			const std::string event = PresenceFindJsonString(payload, "evt");
			if (!m_ready && event == "READY")
			{
				// Set before the call, which does nothing while the connection is not ready.
				m_ready = true;
				SendPendingActivity();
			}
			else if (event == "ERROR")
			{
				Console::VerboseWriteLn("Presence: the chat client reported an error: %.*s",
					static_cast<int>(payload.size()), payload.data());
			}
			return true;
		}

		case OPCODE_PING:
			// Only queued here, with the ping's payload sent back unchanged; RunCallbacks flushes
			// it after ReadFrames.
			QueueFrame(OPCODE_PONG, payload);
			return true;

		case OPCODE_CLOSE:
			Console::VerboseWriteLn("Presence: the chat client ended the connection: %.*s",
				static_cast<int>(payload.size()), payload.data());
			return false;

		default:
			// Answers to our commands and anything newer are of no interest here.
			return true;
	}
}

void PresenceClient::SendPendingActivity()
{
	if (m_fd < 0 || !m_ready || !m_activity_pending)
		return;

	// Cleared before sending is known to work. If Flush fails, nothing is lost: TryConnect sets it
	// again from `m_has_activity`.
	m_activity_pending = false;
	const Activity* const activity = m_pending_activity ? &*m_pending_activity : nullptr;
	QueueFrame(OPCODE_FRAME, MakeActivityJson(static_cast<int64_t>(getpid()), activity, ++m_nonce));
	if (!Flush())
		Disconnect();
}
