// The PINE server over real sockets to 127.0.0.1, with a VM booted once per suite from a ROM of our
// own (the EE idles in the reset code; the test's thread stands for the CPU thread). The VM's
// start-up starts the server from the settings; each test finds it listening on the suite's slot.

#include "tests/core/VM/RomBootTestSupport.h"

#include "core/Debugger/PINEServer.h"
#include "core/SysMemory.h"
#include "tests/support/TestHost.h"
#include "tests/support/TestVMGameInfo.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{
	using Bytes = std::vector<uint8_t>;

	// An address in main RAM through kseg0, its offset in the RAM, and a hardware register page.
	constexpr uint32_t PINE_RAM_ADDRESS = 0x80100000u;
	constexpr uint32_t PINE_RAM_OFFSET = 0x00100000u;
	constexpr uint32_t PINE_REGISTER_ADDRESS = 0xB000E010u;

	uint8_t* PINERam(uint32_t offset = PINE_RAM_OFFSET)
	{
		return SysMemory::GetEEMemoryBlock()->Main + offset;
	}

	// A port on 127.0.0.1 that nothing listens on now.
	int PINEFreeSlot()
	{
		const int fd = socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in address = {};
		address.sin_family = AF_INET;
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t length = sizeof(address);
		if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
			getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
		{
			ADD_FAILURE() << "no free port: " << std::strerror(errno);
		}
		close(fd);
		return ntohs(address.sin_port);
	}

	// Commands of one batch, framed with their size field by Framed().
	class PINEBatch
	{
	public:
		PINEBatch& Op(uint8_t opcode) { return U8(opcode); }
		PINEBatch& U8(uint8_t v) { return Put(v); }
		PINEBatch& U16(uint16_t v) { return Put(v); }
		PINEBatch& U32(uint32_t v) { return Put(v); }
		PINEBatch& U64(uint64_t v) { return Put(v); }
		PINEBatch& Raw(const Bytes& bytes)
		{
			m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
			return *this;
		}

		Bytes Framed() const
		{
			Bytes out;
			const uint32_t size = static_cast<uint32_t>(m_bytes.size()) + 4;
			out.insert(out.end(), reinterpret_cast<const uint8_t*>(&size), reinterpret_cast<const uint8_t*>(&size) + 4);
			out.insert(out.end(), m_bytes.begin(), m_bytes.end());
			return out;
		}

	private:
		template <typename T>
		PINEBatch& Put(T v)
		{
			const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
			m_bytes.insert(m_bytes.end(), p, p + sizeof(T));
			return *this;
		}

		Bytes m_bytes;
	};

	// A reply built the same way: size, status, results.
	Bytes PINEReply(uint8_t status, const Bytes& results = {})
	{
		Bytes out(4);
		const uint32_t size = static_cast<uint32_t>(results.size()) + 5;
		std::memcpy(out.data(), &size, 4);
		out.push_back(status);
		out.insert(out.end(), results.begin(), results.end());
		return out;
	}

	template <typename T>
	Bytes PINELE(T v)
	{
		Bytes out(sizeof(T));
		std::memcpy(out.data(), &v, sizeof(T));
		return out;
	}

	Bytes PINEText(const std::string& text)
	{
		Bytes out = PINELE<uint32_t>(static_cast<uint32_t>(text.size() + 1));
		out.insert(out.end(), text.begin(), text.end());
		out.push_back(0);
		return out;
	}

	Bytes PINECat(std::initializer_list<Bytes> parts)
	{
		Bytes out;
		for (const Bytes& part : parts)
			out.insert(out.end(), part.begin(), part.end());
		return out;
	}

	const Bytes PINE_FAILURE = {0x05, 0x00, 0x00, 0x00, 0xFF};

	// One blocking TCP client.
	class PINETestClient
	{
	public:
		explicit PINETestClient(int slot, const char* host = "127.0.0.1")
		{
			m_fd = socket(AF_INET, SOCK_STREAM, 0);
			const int one = 1;
			setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
			// A server that never answers fails the test after a minute instead of holding it until
			// the test run's own time-out.
			const timeval give_up = {60, 0};
			setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &give_up, sizeof(give_up));
			sockaddr_in address = {};
			address.sin_family = AF_INET;
			address.sin_port = htons(static_cast<uint16_t>(slot));
			inet_pton(AF_INET, host, &address.sin_addr);
			if (connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
				m_connect_error = errno;
		}
		~PINETestClient() { Close(); }

		PINETestClient(const PINETestClient&) = delete;
		PINETestClient& operator=(const PINETestClient&) = delete;

		bool Connected() const { return m_connect_error == 0; }
		int ConnectError() const { return m_connect_error; }

		void Send(const Bytes& bytes)
		{
			size_t done = 0;
			while (done < bytes.size())
			{
				const ssize_t sent = send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
				ASSERT_GT(sent, 0) << std::strerror(errno);
				done += static_cast<size_t>(sent);
			}
		}

		// One whole reply; nothing when the server closed the connection first.
		std::optional<Bytes> Receive()
		{
			Bytes reply(4);
			if (!ReceiveExactly(reply.data(), 4))
				return std::nullopt;
			uint32_t size;
			std::memcpy(&size, reply.data(), 4);
			if (size < 5)
				return reply;
			reply.resize(size);
			if (!ReceiveExactly(reply.data() + 4, size - 4))
				return std::nullopt;
			return reply;
		}

		std::optional<Bytes> Exchange(const Bytes& request)
		{
			Send(request);
			return Receive();
		}

		// Whether the server has ended the connection (the next receive finds its end).
		bool ServerClosed()
		{
			uint8_t byte;
			const ssize_t got = recv(m_fd, &byte, 1, 0);
			return got == 0 || (got < 0 && errno == ECONNRESET);
		}

		// Whether a reply is already waiting (does not wait for one).
		bool HasPendingBytes()
		{
			uint8_t byte;
			return recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
		}

		void Close()
		{
			if (m_fd >= 0)
				close(m_fd);
			m_fd = -1;
		}

	private:
		bool ReceiveExactly(uint8_t* out, size_t size)
		{
			while (size > 0)
			{
				const ssize_t got = recv(m_fd, out, size, 0);
				if (got < 0 && errno == EINTR)
					continue;
				if (got <= 0)
					return false;
				out += got;
				size -= static_cast<size_t>(got);
			}
			return true;
		}

		int m_fd = -1;
		int m_connect_error = 0;
	};

	// The VM of the suite: the ROM-boot fixture's set-up and boot, held for all of the suite's tests.
	class PINEBootedVM final : public RomBootTestSupport::RomBootVMTest
	{
	public:
		// Never run as a test: it only carries the fixture's set-up and tear-down.
		void TestBody() override {}

		void Boot(int slot)
		{
			SetUp();
			if (HasFatalFailure())
				return;
			// The boot's game-details refresh starts the server from these.
			Base().SetBoolValue("DovOvad", "EnablePINE", true);
			Base().SetIntValue("DovOvad", "PINESlot", slot);
			// The EE idles: "b ." and its delay slot.
			BootRom({0xFF, 0xFF, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00});
		}

		void Stop() { TearDown(); }

		using VMManagerTest::ClearLog;
		using VMManagerTest::LogContains;
		using VMManagerTest::LogCount;
		using VMManagerTest::LogHasLine;
		using VMManagerTest::LogText;
	};

	class PINEServerTest : public ::testing::Test
	{
	protected:
		static void SetUpTestSuite()
		{
			s_slot = PINEFreeSlot();
			s_vm = std::make_unique<PINEBootedVM>();
			s_vm->Boot(s_slot);
			s_started_by_boot = PINEServer::IsInitialized() && PINEServer::GetSlot() == s_slot;
		}

		static void TearDownTestSuite()
		{
			if (!s_vm)
				return;
			s_vm->Stop();
			EXPECT_FALSE(PINEServer::IsInitialized()) << "the CPU thread's shut-down stops the server";
			s_vm.reset();
		}

		void SetUp() override
		{
			ASSERT_TRUE(s_vm && VMManager::HasValidVM()) << "the suite's VM did not boot";
			m_real_access = PINEServer::VMAccess::Get();
			// A test that stopped or moved the server leaves it to be started again, as the VM does.
			EmuConfig.EnablePINE = true;
			EmuConfig.PINESlot = s_slot;
			VMManager::Internal::ReconcilePINEServerWithSettings();
			ASSERT_TRUE(PINEServer::IsInitialized());
			std::memset(PINERam(), 0, 0x100);
			s_vm->ClearLog();
		}

		void TearDown() override
		{
			PINEServer::VMAccess::Install(m_real_access);
			TestHost::SetCPUThreadCalls(TestHost::CPUThreadCalls::Run);
			VMManager::SetState(VMState::Paused);
		}

		static inline int s_slot = 0;
		// Whether the server ran on the suite's slot once the boot was done, before any test's set-up.
		static inline bool s_started_by_boot = false;
		static inline std::unique_ptr<PINEBootedVM> s_vm;
		PINEServer::VMAccess::Table m_real_access;
	};

	TEST_F(PINEServerTest, TheVMStartsTheServerFromTheSettings)
	{
		EXPECT_TRUE(s_started_by_boot);
		EXPECT_EQ(PINEServer::GetSlot(), s_slot);
		PINETestClient client(s_slot);
		ASSERT_TRUE(client.Connected()) << std::strerror(client.ConnectError());
		EXPECT_EQ(client.Exchange(PINEBatch().Framed()), PINEReply(0));
	}

	// Each case is one batch on a fresh connection, with RAM prepared and checked afterwards.
	TEST_F(PINEServerTest, BatchesGetTheirReplies)
	{
		struct Case
		{
			const char* name;
			Bytes ram_before; // at PINE_RAM_OFFSET
			Bytes request;
			Bytes reply;
			Bytes ram_after; // at PINE_RAM_OFFSET; unchecked when empty
		};
		const Bytes ram = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
		const Case cases[] = {
			{"empty batch", {}, PINEBatch().Framed(), {0x05, 0x00, 0x00, 0x00, 0x00}, {}},
			{"one 32-bit read", ram, PINEBatch().Op(PINEServer::MsgRead32).U32(PINE_RAM_ADDRESS).Framed(),
				PINEReply(0, {0x11, 0x22, 0x33, 0x44}), {}},
			{"reads of 1, 2, 4 and 8 bytes packed in order", ram,
				PINEBatch()
					.Op(PINEServer::MsgRead8).U32(PINE_RAM_ADDRESS + 7)
					.Op(PINEServer::MsgRead16).U32(PINE_RAM_ADDRESS + 2)
					.Op(PINEServer::MsgRead32).U32(PINE_RAM_ADDRESS + 4)
					.Op(PINEServer::MsgRead64).U32(PINE_RAM_ADDRESS)
					.Framed(),
				PINEReply(0, {0x88, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}), {}},
			{"writes of every width, read back in the same batch", {},
				PINEBatch()
					.Op(PINEServer::MsgWrite8).U32(PINE_RAM_ADDRESS).U8(0xA1)
					.Op(PINEServer::MsgWrite16).U32(PINE_RAM_ADDRESS + 2).U16(0xB2C3)
					.Op(PINEServer::MsgWrite32).U32(PINE_RAM_ADDRESS + 4).U32(0xD4E5F607)
					.Op(PINEServer::MsgWrite64).U32(PINE_RAM_ADDRESS + 8).U64(0x0102030405060708ull)
					.Op(PINEServer::MsgRead32).U32(PINE_RAM_ADDRESS + 4)
					.Framed(),
				PINEReply(0, {0x07, 0xF6, 0xE5, 0xD4}),
				{0xA1, 0x00, 0xC3, 0xB2, 0x07, 0xF6, 0xE5, 0xD4, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
			{"a hardware register page and an unmapped page read 0; writes there succeed", {},
				PINEBatch()
					.Op(PINEServer::MsgRead32).U32(PINE_REGISTER_ADDRESS)
					.Op(PINEServer::MsgWrite32).U32(0x40000000u).U32(0x12345678)
					.Op(PINEServer::MsgRead32).U32(0x40000000u)
					.Framed(),
				PINEReply(0, {0, 0, 0, 0, 0, 0, 0, 0}), {}},
			{"version and status (paused)", {},
				PINEBatch().Op(PINEServer::MsgVersion).Op(PINEServer::MsgStatus).Framed(),
				PINEReply(0, PINECat({PINEText(std::string("KORVU ") + GSR_VERSION), PINELE<uint32_t>(1)})), {}},
			{"an unknown opcode after a write fails the batch, the write stays", {},
				PINEBatch().Op(PINEServer::MsgWrite8).U32(PINE_RAM_ADDRESS).U8(0x5A).Op(16).Framed(), PINE_FAILURE,
				{0x5A}},
			{"opcode 255", {}, PINEBatch().Op(255).Framed(), PINE_FAILURE, {}},
			{"a read whose address is cut off", {}, PINEBatch().Op(PINEServer::MsgRead32).U16(0).U8(0x10).Framed(),
				PINE_FAILURE, {}},
			{"a write whose value is cut off writes nothing", {},
				PINEBatch().Op(PINEServer::MsgWrite64).U32(PINE_RAM_ADDRESS).U32(0xFFFFFFFF).Framed(), PINE_FAILURE,
				{0, 0, 0, 0}},
			{"a save-state command without its slot", {}, PINEBatch().Op(PINEServer::MsgSaveState).Framed(),
				PINE_FAILURE, {}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			std::memset(PINERam(), 0, 0x100);
			std::copy(c.ram_before.begin(), c.ram_before.end(), PINERam());
			PINETestClient client(s_slot);
			ASSERT_TRUE(client.Connected());
			EXPECT_EQ(client.Exchange(c.request), c.reply);
			if (!c.ram_after.empty())
			{
				EXPECT_EQ(Bytes(PINERam(), PINERam() + c.ram_after.size()), c.ram_after);
			}
		}
	}

	TEST_F(PINEServerTest, TheGameDetailsComeFromTheVM)
	{
		TestVMGameInfo::SetDiscDetails("SLUS-20001", "cdrom0:\\SLUS_200.01;1", "1.01", "A Title", 0x0000ABCDu);
		PINETestClient client(s_slot);
		const std::optional<Bytes> reply = client.Exchange(PINEBatch()
															   .Op(PINEServer::MsgTitle)
															   .Op(PINEServer::MsgID)
															   .Op(PINEServer::MsgUUID)
															   .Op(PINEServer::MsgGameVersion)
															   .Framed());
		TestVMGameInfo::SetDiscDetails({}, {}, {}, "PS2 BIOS (USA)", 0);
		EXPECT_EQ(reply, PINEReply(0, PINECat({PINEText("A Title"), PINEText("SLUS-20001"), PINEText("0000abcd"),
											  PINEText("1.01")})));
	}

	// What the VM's state answers as, and which commands need a valid VM; the states the VM is not
	// in come from a table whose answers the test sets.
	std::atomic<VMState> s_pine_fake_state{VMState::Shutdown};

	TEST_F(PINEServerTest, StatusFollowsTheVMStateAndCommandsNeedAValidVM)
	{
		PINETestClient client(s_slot);
		const Bytes status = PINEBatch().Op(PINEServer::MsgStatus).Framed();

		VMManager::SetState(VMState::Running);
		EXPECT_EQ(client.Exchange(status), PINEReply(0, PINELE<uint32_t>(0)));
		VMManager::SetState(VMState::Paused);
		EXPECT_EQ(client.Exchange(status), PINEReply(0, PINELE<uint32_t>(1)));

		PINEServer::VMAccess::Table fake;
		fake.get_state = []() { return s_pine_fake_state.load(); };
		PINEServer::VMAccess::Install(fake);
		for (VMState state : {VMState::Shutdown, VMState::Initializing, VMState::Resetting, VMState::Stopping})
		{
			SCOPED_TRACE(static_cast<int>(state));
			s_pine_fake_state = state;
			EXPECT_EQ(client.Exchange(status), PINEReply(0, PINELE<uint32_t>(2)));
		}

		// No VM at all: version and status answer, everything else fails the batch.
		PINEServer::VMAccess::Clear();
		EXPECT_EQ(client.Exchange(PINEBatch().Op(PINEServer::MsgVersion).Op(PINEServer::MsgStatus).Framed()),
			PINEReply(0, PINECat({PINEText(std::string("KORVU ") + GSR_VERSION), PINELE<uint32_t>(2)})));
		// Each command with exactly its arguments: a RAM address, then value bytes.
		const std::pair<uint8_t, size_t> commands[] = {{PINEServer::MsgRead8, 4}, {PINEServer::MsgRead16, 4},
			{PINEServer::MsgRead32, 4}, {PINEServer::MsgRead64, 4}, {PINEServer::MsgWrite8, 5},
			{PINEServer::MsgWrite16, 6}, {PINEServer::MsgWrite32, 8}, {PINEServer::MsgWrite64, 12},
			{PINEServer::MsgSaveState, 1}, {PINEServer::MsgLoadState, 1}, {PINEServer::MsgTitle, 0},
			{PINEServer::MsgID, 0}, {PINEServer::MsgUUID, 0}, {PINEServer::MsgGameVersion, 0}};
		const Bytes arguments = PINECat({PINELE<uint32_t>(PINE_RAM_ADDRESS), Bytes(8, 0x01)});
		for (const auto& [opcode, argument_bytes] : commands)
		{
			SCOPED_TRACE(static_cast<int>(opcode));
			const Bytes args(arguments.begin(), arguments.begin() + argument_bytes);
			EXPECT_EQ(client.Exchange(PINEBatch().Op(opcode).Raw(args).Framed()), PINE_FAILURE);
		}
		EXPECT_EQ(PINERam()[0], 0) << "no write without a VM";
	}

	TEST_F(PINEServerTest, AReplyStaysBelowTheBufferSize)
	{
		// 56249 reads of 8 bytes bring the reply to 449997 bytes; two 1-byte reads reach 449999,
		// the largest reply; a third does not fit.
		PINEBatch full;
		for (int i = 0; i < 56249; i++)
			full.Op(PINEServer::MsgRead64).U32(PINE_RAM_ADDRESS);
		full.Op(PINEServer::MsgRead8).U32(PINE_RAM_ADDRESS).Op(PINEServer::MsgRead8).U32(PINE_RAM_ADDRESS);
		PINEBatch over = full;
		over.Op(PINEServer::MsgRead8).U32(PINE_RAM_ADDRESS);
		PINEBatch text_over;
		for (int i = 0; i < 56249; i++)
			text_over.Op(PINEServer::MsgRead64).U32(PINE_RAM_ADDRESS);
		// 449997 + 4 + the version text cannot fit.
		text_over.Op(PINEServer::MsgVersion);

		PINETestClient client(s_slot);
		const std::optional<Bytes> reply = client.Exchange(full.Framed());
		ASSERT_TRUE(reply.has_value());
		EXPECT_EQ(reply->size(), 449999u);
		EXPECT_EQ(Bytes(reply->begin(), reply->begin() + 5), (Bytes{0xCF, 0xDD, 0x06, 0x00, 0x00}));
		EXPECT_EQ(client.Exchange(over.Framed()), PINE_FAILURE);
		EXPECT_EQ(client.Exchange(text_over.Framed()), PINE_FAILURE);
		// The largest batch of one-byte commands.
		PINEBatch statuses;
		for (int i = 0; i < 649996; i++)
			statuses.Op(PINEServer::MsgStatus);
		EXPECT_EQ(client.Exchange(statuses.Framed()), PINE_FAILURE) << "far more results than the reply holds";
	}

	// Save and load requests, as the VM table's entries saw them.
	struct PINESaveLoadRecord
	{
		std::mutex mutex;
		std::vector<std::string> calls;
		void Add(std::string call)
		{
			std::unique_lock lock(mutex);
			calls.push_back(std::move(call));
		}
	};
	PINESaveLoadRecord s_pine_save_load;

	TEST_F(PINEServerTest, SaveAndLoadAreQueuedForTheCPUThread)
	{
		PINEServer::VMAccess::Table fake = m_real_access;
		fake.save_state_to_slot = [](int32_t slot, bool save_on_thread, std::function<void(const std::string&)> callback) {
			s_pine_save_load.Add("save " + std::to_string(slot) + (save_on_thread ? " on worker" : ""));
			callback("disk full");
		};
		fake.load_state_from_slot = [](int32_t slot, bool backup, Error* error) {
			s_pine_save_load.Add("load " + std::to_string(slot) + (backup ? " backup" : ""));
			Error::SetString(error, "no state");
			return false;
		};
		fake.report_save_error = [](const std::string& message, std::optional<int32_t> slot) {
			s_pine_save_load.Add("save error " + std::to_string(slot.value_or(-1)) + ": " + message);
		};
		fake.report_load_error = [](const std::string& message, std::optional<int32_t> slot, bool backup) {
			s_pine_save_load.Add("load error " + std::to_string(slot.value_or(-1)) + (backup ? " backup" : "") + ": " + message);
		};
		PINEServer::VMAccess::Install(fake);
		TestHost::SetCPUThreadCalls(TestHost::CPUThreadCalls::Queue);
		TestHost::RunQueuedOnCPUThread();

		PINETestClient client(s_slot);
		// The reply leaves before the CPU thread has run anything.
		EXPECT_EQ(client.Exchange(PINEBatch().Op(PINEServer::MsgSaveState).U8(3).Op(PINEServer::MsgLoadState).U8(10).Framed()),
			PINEReply(0));
		EXPECT_EQ(TestHost::GetQueuedCount(), 2u);
		EXPECT_TRUE(s_pine_save_load.calls.empty());
		EXPECT_EQ(TestHost::RunQueuedOnCPUThread(), 2u);
		EXPECT_EQ(s_pine_save_load.calls, (std::vector<std::string>{"save 3 on worker", "save error 3: disk full",
											  "load 10", "load error 10: no state"}));

		// Save-state slots are 1 to 10: another fails the batch and queues nothing.
		for (uint8_t opcode : {PINEServer::MsgSaveState, PINEServer::MsgLoadState})
		{
			for (uint8_t slot : {0, 11, 255})
			{
				SCOPED_TRACE(std::to_string(opcode) + " slot " + std::to_string(slot));
				EXPECT_EQ(client.Exchange(PINEBatch().Op(opcode).U8(slot).Framed()), PINE_FAILURE);
				EXPECT_EQ(TestHost::GetQueuedCount(), 0u);
			}
		}
	}

	TEST_F(PINEServerTest, ASaveTheVMCannotNameIsReportedOnScreen)
	{
		TestHost::SetCPUThreadCalls(TestHost::CPUThreadCalls::Queue);
		TestHost::RunQueuedOnCPUThread();
		s_vm->ClearLog();
		PINETestClient client(s_slot);
		EXPECT_EQ(client.Exchange(PINEBatch().Op(PINEServer::MsgSaveState).U8(3).Framed()), PINEReply(0));
		EXPECT_EQ(TestHost::RunQueuedOnCPUThread(), 1u);
		// Booted without a disc: no serial, so no file name for the state.
		EXPECT_TRUE(s_vm->LogContains("OSD [SaveState]: "));
	}

	TEST_F(PINEServerTest, RequestsAreFramedByTheirSizeWhateverTheSegments)
	{
		std::memcpy(PINERam(), "\x01\x02\x03\x04", 4);
		const Bytes read = PINEBatch().Op(PINEServer::MsgRead32).U32(PINE_RAM_ADDRESS).Framed();
		const Bytes read_reply = PINEReply(0, {0x01, 0x02, 0x03, 0x04});
		const Bytes empty = PINEBatch().Framed();
		PINETestClient client(s_slot);

		// One byte per send: answered once, when the last byte has come.
		for (uint8_t byte : read)
			client.Send({byte});
		EXPECT_EQ(client.Receive(), read_reply);
		EXPECT_EQ(client.Exchange(empty), PINEReply(0)) << "no second reply for the split request";

		// Two requests in one send: both answered, in order.
		client.Send(PINECat({read, empty}));
		EXPECT_EQ(client.Receive(), read_reply);
		EXPECT_EQ(client.Receive(), PINEReply(0));

		// A request and the start of the next: the rest completes it.
		client.Send(PINECat({empty, Bytes(read.begin(), read.begin() + 6)}));
		EXPECT_EQ(client.Receive(), PINEReply(0));
		client.Send(Bytes(read.begin() + 6, read.end()));
		EXPECT_EQ(client.Receive(), read_reply);
	}

	TEST_F(PINEServerTest, ABadSizeClosesTheConnectionAndTheNextClientIsServed)
	{
		const Bytes write = PINEBatch().Op(PINEServer::MsgWrite32).U32(PINE_RAM_ADDRESS).U32(0xDEADBEEF).Framed();
		for (uint32_t size : {0u, 3u, 650001u, 0xFFFFFFFFu})
		{
			SCOPED_TRACE(size);
			s_vm->ClearLog();
			{
				PINETestClient client(s_slot);
				// The bytes after the bad size would otherwise run as a memory write.
				client.Send(PINECat({PINELE<uint32_t>(size), write}));
				EXPECT_TRUE(client.ServerClosed());
			}
			EXPECT_EQ(std::memcmp(PINERam(), "\0\0\0\0", 4), 0);

			PINETestClient next(s_slot);
			EXPECT_EQ(next.Exchange(PINEBatch().Framed()), PINEReply(0));
			EXPECT_TRUE(s_vm->LogHasLine("PINE: Client disconnected."));
		}
		// The largest size is a request: it waits for its bytes.
		PINETestClient client(s_slot);
		PINEBatch largest;
		for (int i = 0; i < 649996; i++)
			largest.Op(PINEServer::MsgStatus);
		client.Send(largest.Framed());
		EXPECT_EQ(client.Receive(), PINE_FAILURE) << "a whole request, whose results do not fit";
	}

	TEST_F(PINEServerTest, ASecondClientWaitsForTheFirst)
	{
		const Bytes empty = PINEBatch().Framed();
		PINETestClient first(s_slot);
		EXPECT_EQ(first.Exchange(empty), PINEReply(0));
		PINETestClient second(s_slot);
		ASSERT_TRUE(second.Connected()) << "waits in the backlog";
		second.Send(empty);
		// The server is still with the first client: it answers it, not the second.
		EXPECT_EQ(first.Exchange(empty), PINEReply(0));
		EXPECT_FALSE(second.HasPendingBytes());
		EXPECT_EQ(s_vm->LogCount("PINE: New client with FD "), 1u);

		first.Close();
		EXPECT_EQ(second.Receive(), PINEReply(0));
		EXPECT_EQ(s_vm->LogCount("PINE: New client with FD "), 2u);
	}

	TEST_F(PINEServerTest, AClientThatStopsInTheMiddleOfARequestIsDroppedForTheNext)
	{
		// The suite's server again, started by its owner with a short stall time-out; the default
		// one comes back at the end.
		PINEServer::Deinitialize();
		ASSERT_TRUE(PINEServer::Initialize(s_slot, 50));
		struct DefaultTimeOut
		{
			~DefaultTimeOut()
			{
				PINEServer::Deinitialize();
				EXPECT_TRUE(PINEServer::Initialize(s_slot));
			}
		} restore;

		const Bytes empty = PINEBatch().Framed();
		PINETestClient stalled(s_slot);
		// Answered first, so the server is with it before the other client comes.
		EXPECT_EQ(stalled.Exchange(empty), PINEReply(0));
		// Half a size field, and nothing more.
		stalled.Send({0x09, 0x00});

		PINETestClient next(s_slot);
		ASSERT_TRUE(next.Connected());
		EXPECT_EQ(next.Exchange(empty), PINEReply(0));
		EXPECT_TRUE(stalled.ServerClosed());
		EXPECT_TRUE(s_vm->LogHasLine(
			"PINE: Client sent 2 bytes of a request and nothing more for 50 ms, disconnecting it."))
			<< s_vm->LogText();
		EXPECT_EQ(s_vm->LogCount("PINE: New client with FD "), 2u);
	}

	TEST_F(PINEServerTest, OnlyTheLoopbackAddressIsServed)
	{
		PINETestClient other(s_slot, "127.0.0.2");
		EXPECT_FALSE(other.Connected());
		EXPECT_EQ(other.ConnectError(), ECONNREFUSED);
	}

	TEST_F(PINEServerTest, StoppingWhileAClientIsConnectedEndsItsConnection)
	{
		PINETestClient idle(s_slot);
		EXPECT_EQ(idle.Exchange(PINEBatch().Framed()), PINEReply(0));
		// Half a request: the server waits in its receive.
		idle.Send({0x09, 0x00});
		PINEServer::Deinitialize();
		EXPECT_FALSE(PINEServer::IsInitialized());
		EXPECT_TRUE(s_vm->LogHasLine("PINE: Client disconnected."));
		EXPECT_TRUE(idle.ServerClosed());
		PINETestClient refused(s_slot);
		EXPECT_FALSE(refused.Connected());
		// Stopping again does nothing.
		PINEServer::Deinitialize();

		// Started again at once on the same slot, though the old connection is still closing.
		ASSERT_TRUE(PINEServer::Initialize(s_slot));
		PINETestClient client(s_slot);
		EXPECT_EQ(client.Exchange(PINEBatch().Framed()), PINEReply(0));
	}

	TEST_F(PINEServerTest, StartFailuresLeaveTheServerStopped)
	{
		PINEServer::Deinitialize();
		for (int32_t slot : {0, -1, -28011, 65536, 93547})
		{
			SCOPED_TRACE(slot);
			s_vm->ClearLog();
			EXPECT_FALSE(PINEServer::Initialize(slot));
			EXPECT_FALSE(PINEServer::IsInitialized());
			EXPECT_EQ(PINEServer::GetSlot(), slot);
			EXPECT_TRUE(s_vm->LogHasLine("PINE: Cannot open socket! Shutting down..."));
		}

		// A port another socket listens on.
		const int busy_slot = PINEFreeSlot();
		const int busy = socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in address = {};
		address.sin_family = AF_INET;
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		address.sin_port = htons(static_cast<uint16_t>(busy_slot));
		ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
		ASSERT_EQ(listen(busy, 1), 0);
		s_vm->ClearLog();
		EXPECT_FALSE(PINEServer::Initialize(busy_slot));
		close(busy);
		EXPECT_FALSE(PINEServer::IsInitialized());
		EXPECT_EQ(PINEServer::GetSlot(), busy_slot);
		EXPECT_TRUE(s_vm->LogHasLine("PINE: Error while binding to socket! Shutting down..."));
	}

	TEST_F(PINEServerTest, TheVMMovesAndStopsTheServerAsTheSettingsSay)
	{
		const int new_slot = PINEFreeSlot();
		EmuConfig.PINESlot = new_slot;
		VMManager::Internal::ReconcilePINEServerWithSettings();
		EXPECT_EQ(PINEServer::GetSlot(), new_slot);
		EXPECT_FALSE(PINETestClient(s_slot).Connected());
		PINETestClient moved(new_slot);
		ASSERT_TRUE(moved.Connected());
		EXPECT_EQ(moved.Exchange(PINEBatch().Framed()), PINEReply(0));

		// Unchanged settings leave the server and its client alone.
		VMManager::Internal::ReconcilePINEServerWithSettings();
		EXPECT_EQ(moved.Exchange(PINEBatch().Framed()), PINEReply(0));

		EmuConfig.EnablePINE = false;
		VMManager::Internal::ReconcilePINEServerWithSettings();
		EXPECT_FALSE(PINEServer::IsInitialized());
		EXPECT_FALSE(PINETestClient(new_slot).Connected());
	}
} // namespace
