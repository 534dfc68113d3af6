// The presence client against a listener of the test's in a temporary runtime folder: the frames and
// their JSON, the handshake and the wait for READY, activities and clears, the chat client's pings
// and closes, and no chat client at all. The client's pause between looks for a chat client runs on
// the tests' manual clock, which stands still unless a test moves it.

#include "core/Presence/PresenceClient.h"
#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"
#include "tests/core/Presence/FakePresenceListener.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace PresenceClientTests
{
	using Frame = FakePresenceListener::Frame;

	std::string ActivityJson(const PresenceClient::Activity* activity, uint32_t nonce)
	{
		return PresenceClient::MakeActivityJson(static_cast<int64_t>(getpid()), activity, nonce);
	}

	PresenceClient::Activity SampleActivity(const std::string& state = "In the Town")
	{
		PresenceClient::Activity activity;
		activity.details = "Test Game";
		activity.state = state;
		activity.start_timestamp = 1700000000;
		activity.large_image_key = "4k-korvu";
		activity.large_image_text = "KORVU PS2 Emulator";
		return activity;
	}

	TEST(PresenceFrames, OpcodeAndLengthAreLittleEndianBeforeThePayload)
	{
		const std::string frame = PresenceClient::MakeFrame(1, "{}");
		EXPECT_EQ(frame, std::string("\x01\x00\x00\x00\x02\x00\x00\x00{}", 10));
		const std::string big = PresenceClient::MakeFrame(0x04030201, std::string(0x0102, 'x'));
		EXPECT_EQ(big.substr(0, 8), std::string("\x01\x02\x03\x04\x02\x01\x00\x00", 8));
		EXPECT_EQ(big.size(), 8u + 0x0102);
	}

	TEST(PresenceFrames, HandshakeAndActivityRecords)
	{
		EXPECT_EQ(PresenceClient::MakeHandshakeJson("1000000000000000001"), R"({"v":1,"client_id":"1000000000000000001"})");

		const PresenceClient::Activity full = SampleActivity();
		EXPECT_EQ(PresenceClient::MakeActivityJson(42, &full, 7),
			R"({"cmd":"SET_ACTIVITY","args":{"pid":42,"activity":{"details":"Test Game","state":"In the Town",)"
			R"("timestamps":{"start":1700000000},"assets":{"large_image":"4k-korvu","large_text":"KORVU PS2 Emulator"}}},)"
			R"("nonce":"7"})");

		// Empty texts and a zero start time are left out.
		PresenceClient::Activity sparse;
		sparse.details = "No Game Running";
		EXPECT_EQ(PresenceClient::MakeActivityJson(42, &sparse, 1),
			R"({"cmd":"SET_ACTIVITY","args":{"pid":42,"activity":{"details":"No Game Running"}},"nonce":"1"})");
		PresenceClient::Activity image_only;
		image_only.large_image_key = "https://example.invalid/Images/1.png";
		EXPECT_EQ(PresenceClient::MakeActivityJson(42, &image_only, 2),
			R"({"cmd":"SET_ACTIVITY","args":{"pid":42,"activity":{"assets":{"large_image":"https://example.invalid/Images/1.png"}}},"nonce":"2"})");

		// A clear is a null activity.
		EXPECT_EQ(PresenceClient::MakeActivityJson(42, nullptr, 3),
			R"({"cmd":"SET_ACTIVITY","args":{"pid":42,"activity":null},"nonce":"3"})");
	}

	TEST(PresenceFrames, TextsAreQuotedAsValidJson)
	{
		struct Case
		{
			std::string text;
			std::string quoted;
		};
		const Case cases[] = {
			{"plain", "\"plain\""},
			{"say \"hi\"", "\"say \\\"hi\\\"\""},
			{"C:\\game", "\"C:\\\\game\""},
			{"line\nnext\ttab\r", "\"line\\nnext\\ttab\\r\""},
			{std::string("nul\0bell\x07", 9), "\"nul\\u0000bell\\u0007\""},
			// UTF-8 passes as it is.
			{"Pok\xC3\xA9mon \xE3\x83\x86", "\"Pok\xC3\xA9mon \xE3\x83\x86\""},
			// A multi-byte character cut short (as a byte-wise truncation leaves it) and stray bytes
			// become U+FFFD each, so the record stays valid.
			{"ab\xE3\x83", "\"ab\xEF\xBF\xBD\xEF\xBF\xBD\""},
			{"\xFF" "x", "\"\xEF\xBF\xBDx\""},
			{"\xC3(", "\"\xEF\xBF\xBD(\""},
			// An overlong slash and an encoded surrogate.
			{"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
			{"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
		};
		for (const Case& c : cases)
			EXPECT_EQ(PresenceClient::QuoteJson(c.text), c.quoted) << c.text;
	}

	class PresenceClientTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			ASSERT_TRUE(m_dir.IsValid());
			ManualClock::Set(Timer::ConvertSecondsToValue(1000.0));
		}

		void TearDown() override
		{
			m_client.Shutdown();
			ManualClock::Release();
		}

		// The descriptors this process has open.
		static size_t OpenFileCount()
		{
			size_t count = 0;
			for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
				count++;
			return count;
		}

		// Moves the clock on by `seconds`.
		static void Wait(double seconds) { ManualClock::Advance(Timer::ConvertSecondsToValue(seconds)); }

		// Accepts the client's connection and checks its handshake.
		void ExpectHandshake(FakePresenceListener& listener, const char* id = "1000000000000000001")
		{
			ASSERT_TRUE(listener.Accept());
			const std::vector<Frame> frames = listener.Receive();
			ASSERT_EQ(frames.size(), 1u);
			EXPECT_EQ(frames[0].opcode, PresenceClient::OPCODE_HANDSHAKE);
			EXPECT_EQ(frames[0].payload, PresenceClient::MakeHandshakeJson(id));
		}

		TestTempDir m_dir{"presence"};
		PresenceClient m_client;
	};

	TEST_F(PresenceClientTest, ActivitiesWaitForReadyAndOnlyTheNewestIsSent)
	{
		FakePresenceListener listener(m_dir.Path().string());
		ASSERT_TRUE(listener.IsListening());

		m_client.Initialize("1000000000000000001", m_dir.Path().string());
		ExpectHandshake(listener);

		// Before READY nothing but the handshake goes out; the second activity replaces the first.
		const PresenceClient::Activity first = SampleActivity("first");
		const PresenceClient::Activity second = SampleActivity("second");
		m_client.UpdateActivity(first);
		m_client.UpdateActivity(second);
		m_client.RunCallbacks();
		EXPECT_TRUE(listener.Receive().empty());

		listener.SendReady();
		m_client.RunCallbacks();
		std::vector<Frame> frames = listener.Receive();
		ASSERT_EQ(frames.size(), 1u);
		EXPECT_EQ(frames[0].opcode, PresenceClient::OPCODE_FRAME);
		EXPECT_EQ(frames[0].payload, ActivityJson(&second, 1));

		// Once ready, each change goes out at once; a clear is a null activity.
		const PresenceClient::Activity third = SampleActivity("third");
		m_client.UpdateActivity(third);
		m_client.ClearActivity();
		frames = listener.Receive();
		ASSERT_EQ(frames.size(), 2u);
		EXPECT_EQ(frames[0].payload, ActivityJson(&third, 2));
		EXPECT_EQ(frames[1].payload, ActivityJson(nullptr, 3));
	}

	TEST_F(PresenceClientTest, PingsAreAnsweredAndACloseReconnects)
	{
		FakePresenceListener listener(m_dir.Path().string());
		ASSERT_TRUE(listener.IsListening());
		m_client.Initialize("1000000000000000001", m_dir.Path().string());
		ExpectHandshake(listener);
		listener.SendReady();
		const PresenceClient::Activity activity = SampleActivity();
		m_client.UpdateActivity(activity);
		m_client.RunCallbacks();
		ASSERT_EQ(listener.Receive().size(), 1u);

		listener.Send(PresenceClient::OPCODE_PING, "ping-42");
		m_client.RunCallbacks();
		std::vector<Frame> frames = listener.Receive();
		ASSERT_EQ(frames.size(), 1u);
		EXPECT_EQ(frames[0].opcode, PresenceClient::OPCODE_PONG);
		EXPECT_EQ(frames[0].payload, "ping-42");

		// The chat client ends the connection: the client lets go, then, once the pause since its last
		// look has passed, connects again and, once the new connection is ready, shows the last
		// activity again.
		listener.Send(PresenceClient::OPCODE_CLOSE, R"({"code":1000,"message":"bye"})");
		m_client.RunCallbacks();
		listener.Receive();
		EXPECT_TRUE(listener.PeerClosed());

		m_client.RunCallbacks();
		EXPECT_FALSE(listener.Accept());
		Wait(PresenceClient::RECONNECT_INTERVAL);
		m_client.RunCallbacks();
		ExpectHandshake(listener);
		listener.SendReady();
		m_client.RunCallbacks();
		frames = listener.Receive();
		ASSERT_EQ(frames.size(), 1u);
		EXPECT_EQ(frames[0].payload, ActivityJson(&activity, 2));
	}

	TEST_F(PresenceClientTest, BrokenPeersAreDropped)
	{
		struct Case
		{
			const char* name;
			std::string bytes;
		};
		const Case cases[] = {
			// A length past the limit is not buffered up.
			{"oversized frame", std::string("\x01\x00\x00\x00\xFF\xFF\xFF\x7F", 8)},
			{"close", PresenceClient::MakeFrame(PresenceClient::OPCODE_CLOSE, "{}")},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			FakePresenceListener listener(m_dir.Path().string());
			ASSERT_TRUE(listener.IsListening());
			m_client.Initialize("1000000000000000001", m_dir.Path().string());
			ExpectHandshake(listener);
			listener.SendRaw(c.bytes);
			m_client.RunCallbacks();
			listener.Receive();
			EXPECT_TRUE(listener.PeerClosed());
			m_client.Shutdown();
		}

		// The peer going away is noticed too.
		FakePresenceListener listener(m_dir.Path().string());
		m_client.Initialize("1000000000000000001", m_dir.Path().string());
		ExpectHandshake(listener);
		listener.CloseConnection();
		m_client.RunCallbacks();
		// Let go: once the pause has passed, the client connects again.
		Wait(PresenceClient::RECONNECT_INTERVAL);
		m_client.RunCallbacks();
		ExpectHandshake(listener);
	}

	TEST_F(PresenceClientTest, NoChatClientSendsNothingAndReportsNothing)
	{
		TestLogCapture log(Console::LogLevel::Info);
		const size_t open_files = OpenFileCount();
		m_client.Initialize("1000000000000000001", m_dir.Path().string());
		EXPECT_TRUE(m_client.IsInitialized());
		EXPECT_EQ(OpenFileCount(), open_files) << "no socket is kept after the failed looks";
		m_client.UpdateActivity(SampleActivity());
		m_client.ClearActivity();
		m_client.RunCallbacks();
		EXPECT_EQ(log.Text(), "");

		// A listener that appears later is not looked for before the pause has passed, and is found
		// once it has.
		FakePresenceListener listener(m_dir.Path().string());
		m_client.RunCallbacks();
		EXPECT_FALSE(listener.Accept());
		Wait(PresenceClient::RECONNECT_INTERVAL - 1.0);
		m_client.RunCallbacks();
		EXPECT_FALSE(listener.Accept());
		Wait(1.0);
		m_client.RunCallbacks();
		ExpectHandshake(listener);
		EXPECT_EQ(log.Text(), "");
	}

	TEST_F(PresenceClientTest, TheFirstSocketThatAcceptsIsUsed)
	{
		// discord-ipc-0 is a socket file nobody listens on any more (its owner ended without removing
		// it); 1 and 2 are missing; 3 listens.
		const std::string stale_path = m_dir.File("discord-ipc-0");
		{
			const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
			ASSERT_GE(fd, 0);
			sockaddr_un address = {};
			address.sun_family = AF_UNIX;
			std::memcpy(address.sun_path, stale_path.c_str(), stale_path.size() + 1);
			ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
			close(fd);
		}
		FakePresenceListener listener(m_dir.Path().string(), 3);
		ASSERT_TRUE(listener.IsListening());

		m_client.Initialize("1000000000000000001", m_dir.Path().string());
		ExpectHandshake(listener);
	}

	TEST_F(PresenceClientTest, WithoutAFolderNoSocketIsLookedFor)
	{
		// A bare socket name would be found in the working folder.
		FakePresenceListener listener(m_dir.Path().string());
		ASSERT_TRUE(listener.IsListening());
		const std::string old_cwd = std::filesystem::current_path().string();
		std::filesystem::current_path(m_dir.Path());
		m_client.Initialize("1000000000000000001", "");
		std::filesystem::current_path(old_cwd);
		EXPECT_FALSE(listener.Accept());
	}

	TEST_F(PresenceClientTest, AFolderTooLongForASocketAddressIsSkipped)
	{
		// The socket path would not fit the address: it is never cut to a shorter (other) path.
		const std::string folder = m_dir.Path().string() + "/" + std::string(100, 'd');
		sockaddr_un address = {};
		address.sun_family = AF_UNIX;
		const std::string cut = (folder + "/discord-ipc-0").substr(0, sizeof(address.sun_path) - 1);
		ASSERT_EQ(std::filesystem::path(cut).parent_path(), m_dir.Path());
		std::memcpy(address.sun_path, cut.c_str(), cut.size() + 1);
		const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
		ASSERT_EQ(listen(fd, 4), 0);

		m_client.Initialize("1000000000000000001", folder);
		pollfd pfd = {fd, POLLIN, 0};
		EXPECT_EQ(poll(&pfd, 1, 0), 0); // nobody knocked on the shorter path
		close(fd);
	}
} // namespace PresenceClientTests
