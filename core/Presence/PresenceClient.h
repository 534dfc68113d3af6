// PresenceClient: tells the desktop chat client what is being played, through the client's local IPC.
//
// The chat client listens on a Unix socket named "discord-ipc-0" to "discord-ipc-9" in the runtime
// folder its owner names (EmuFolders::Runtime for the VM's client). Every message in either direction is a frame:
// the opcode and the payload's length (both 32-bit little-endian), then the JSON payload. This client
// opens the first socket that accepts, sends the handshake (opcode 0, the application's identifier)
// and, once the chat client answered it with its READY event, the activity (opcode 1, the
// "SET_ACTIVITY" command). Activities set before that wait, the newest replacing older ones.
//
// Nothing here blocks: the socket is non-blocking, and answers are read in RunCallbacks, which the
// owner calls regularly. Without a chat client nothing is sent and nothing is reported; RunCallbacks
// looks for one again after a pause. Not thread-safe: one thread owns the client.
#pragma once

#include "common/Timer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class PresenceClient
{
public:
	static constexpr uint32_t OPCODE_HANDSHAKE = 0;
	static constexpr uint32_t OPCODE_FRAME = 1;
	static constexpr uint32_t OPCODE_CLOSE = 2;
	static constexpr uint32_t OPCODE_PING = 3;
	static constexpr uint32_t OPCODE_PONG = 4;

	// Larger payloads from the chat client end the connection.
	static constexpr uint32_t MAX_PAYLOAD_SIZE = 64 * 1024;
	// Seconds between looks for a chat client while none is connected.
	static constexpr double RECONNECT_INTERVAL = 5.0;

	// What the chat client shows. Empty texts and a start time of 0 are left out of the record.
	struct Activity
	{
		std::string details;
		std::string state;
		// Seconds since 1970.
		int64_t start_timestamp = 0;
		std::string large_image_key;
		std::string large_image_text;
	};

	// The application identifier this build was configured with (GSR_PRESENCE_APPLICATION_ID).
	static const char* GetBuildApplicationId();

	PresenceClient();
	~PresenceClient();

	PresenceClient(const PresenceClient&) = delete;
	PresenceClient& operator=(const PresenceClient&) = delete;

	// Starts talking to the chat client as the application `application_id` (its decimal identifier),
	// looking for its socket in `runtime_folder` (none is looked for without one): connects and sends
	// the handshake when a chat client listens. A second call starts over.
	void Initialize(std::string_view application_id, std::string runtime_folder);
	// Closes the connection and forgets the activity.
	void Shutdown();
	bool IsInitialized() const { return m_initialized; }

	// Shows this activity: sent now when the chat client is ready, else once it is.
	void UpdateActivity(const Activity& activity);
	// Removes the activity (a null activity).
	void ClearActivity();
	// Reads the chat client's answers (READY, pings, a close), sends what waits, and looks for a chat
	// client again when none is connected and the pause since the last look has passed.
	void RunCallbacks();

	// One frame: opcode and length (little-endian), then the payload.
	static std::string MakeFrame(uint32_t opcode, std::string_view payload);
	// The handshake's JSON.
	static std::string MakeHandshakeJson(std::string_view application_id);
	// The "SET_ACTIVITY" command's JSON for a process, with a null activity when there is none.
	static std::string MakeActivityJson(int64_t pid, const Activity* activity, uint32_t nonce);
	// The text as a JSON string (quotes included); bytes that are not UTF-8 become U+FFFD.
	static std::string QuoteJson(std::string_view text);

private:
	bool TryConnect();
	void Disconnect();
	void QueueFrame(uint32_t opcode, std::string_view payload);
	// Writes as much of the outgoing bytes as the socket takes; false when the connection failed.
	bool Flush();
	// Reads what arrived and handles every whole frame; false when the connection ended.
	bool ReadFrames();
	bool HandleFrame(uint32_t opcode, std::string_view payload);
	void SendPendingActivity();

	std::string m_application_id;
	std::string m_runtime_folder;
	bool m_initialized = false;
	int m_fd = -1;
	bool m_ready = false;

	std::string m_outgoing;
	std::string m_incoming;

	// The activity last set (a record, or none after a clear) and whether the connection still
	// lacks it.
	bool m_has_activity = false;
	bool m_activity_pending = false;
	std::optional<Activity> m_pending_activity;
	uint32_t m_nonce = 0;

	Timer m_last_connect_attempt;
	bool m_attempted_connect = false;
};
