// What the achievements module's tests share: a fake achievements service on 127.0.0.1 that the
// module's client talks to, and around it the process state the module reads - temporary Cache and
// Resources folders, a base settings layer and a secrets layer in memory, "Achievements" options
// with Enabled set, "Achievements"/"Host" pointing at the fake - plus a collector of the tasks the
// module hands to the GS thread, a stand-in VM (the VM hooks) and helpers that drive the module.
//
// Waiting: every wait here is bounded (PumpUntil gives up after its limit and answers false); tests
// assert on the outcome, never on how long it took.
//
// Login: LogInThroughClient logs the module's client in with a token directly (as the stored login
// does at start-up), so loading can be tested whatever the login unit does. StoreCredentials puts a
// user name and token where Initialize reads them, for tests of the stored login itself.
//
// Everything installed is put back in TearDown, and the module is shut down there if a test left it
// running.
#pragma once

#include "common/FileSystem.h"
#include "common/MD5Digest.h"
#include "common/MemorySettingsInterface.h"
#include "common/LayeredSettingsInterface.h"
#include "core/Achievements/Achievements.h"
#include "core/Achievements/AchievementsInternal.h"
#include "core/Config.h"
#include "core/EmuFolders.h"
#include "core/Host.h"
#include "core/SysMemory.h"
#include "core/IOP/IopHostPath.h"
#include "core/VMHooks.h"
#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"
#include "tests/core/Achievements/AchievementsTestLogin.h"
#include "tests/core/Achievements/FakeAchievementsService.h"
#include "tests/support/TestAchievementsHost.h"
#include "tests/support/AchievementsTestSeams.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace AchievementsTestSupport
{
	// The user the fake service knows.
	inline constexpr const char* USER = "alice";
	inline constexpr const char* PASSWORD = "hunter2-Secret!";
	inline constexpr const char* TOKEN = "tok7f3a9c0d1e2b";
	inline constexpr const char* DISPLAY_NAME = "Alice A.";

	// Game 55: achievement 7 wants RAM byte 0x10 to be 5, 8 wants 0x11 to be 1; leaderboard 30 starts
	// when byte 0x20 is 1, fails at 2, submits at 3 with the value of byte 0x21; the rich presence
	// names byte 0x30 ("In the Town" / "In the Dungeon").
	inline constexpr uint32_t GAME_ID = 55;
	inline constexpr const char* GAME_TITLE = "Test Game";
	inline constexpr const char* GAME_PATCH_DATA =
		R"({"ID":55,"Title":"Test Game","ConsoleID":21,"ImageIcon":"/Images/012345.png",
		"RichPresencePatch":"Lookup:Place\n0=Town\n1=Dungeon\n\nDisplay:\nIn the @Place(0xH0030)\n",
		"Achievements":[
		{"ID":7,"Title":"First Steps","Description":"Reach five","Flags":3,"Points":5,"MemAddr":"0xH0010=5","Author":"t","BadgeName":"00042","Created":1,"Modified":2},
		{"ID":8,"Title":"Old Friend","Description":"Meet one","Flags":3,"Points":10,"MemAddr":"0xH0011=1","Author":"t","BadgeName":"00043","Created":1,"Modified":2}],
		"Leaderboards":[
		{"ID":30,"Mem":"STA:0xH0020=1::CAN:0xH0020=2::SUB:0xH0020=3::VAL:0xH0021","Format":"SCORE","Title":"High Score","Description":"d","LowerIsBetter":false,"Hidden":false}]})";

	// Game 56: known to the service, but with neither achievements nor leaderboards.
	inline constexpr uint32_t EMPTY_GAME_ID = 56;
	inline constexpr const char* EMPTY_GAME_PATCH_DATA =
		R"({"ID":56,"Title":"Empty Game","ConsoleID":21,"ImageIcon":"/Images/000056.png","Achievements":[],"Leaderboards":[]})";

	// The hash the module gives an executable: MD5 of the name (after the last backslash, before the
	// last ';') followed by the first 64 MiB of the bytes, as 32 lowercase hexadecimal digits. An
	// independent computation for the tests to compare with.
	inline std::string ExpectedHash(const std::string& name, const std::vector<uint8_t>& bytes)
	{
		if (name.empty())
			return std::string();
		std::vector<uint8_t> all(name.begin(), name.end());
		all.insert(all.end(), bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 0x4000000));
		const std::array<uint8_t, 16> digest = MD5Digest::Compute(all.data(), all.size());
		std::string hex;
		char buf[3];
		for (uint8_t b : digest)
		{
			std::snprintf(buf, sizeof(buf), "%02x", b);
			hex += buf;
		}
		return hex;
	}

	// A stand-in VM behind the VM hooks: what it answers is set by the test; the presence refreshes
	// are counted. Install() replaces the hook table, Clear() empties it again.
	struct FakeVM
	{
		static inline std::mutex mutex;
		static inline bool valid = false;
		static inline bool booted_elf = false;
		static inline std::string current_elf_path;
		static inline std::string disc_elf;
		static inline uint32_t current_crc = 0;
		static inline uint32_t disc_crc = 0;
		static inline int presence_updates = 0;

		static void Reset()
		{
			std::unique_lock lock(mutex);
			valid = false;
			booted_elf = false;
			current_elf_path.clear();
			disc_elf.clear();
			current_crc = 0;
			disc_crc = 0;
			presence_updates = 0;
		}

		static void Install()
		{
			VMHooks::Table table;
			table.has_valid_vm = []() { std::unique_lock lock(mutex); return valid; };
			table.has_booted_elf = []() { std::unique_lock lock(mutex); return booted_elf; };
			table.get_current_elf_path = []() { std::unique_lock lock(mutex); return current_elf_path; };
			table.get_disc_elf = []() { std::unique_lock lock(mutex); return disc_elf; };
			table.get_current_crc = []() { std::unique_lock lock(mutex); return current_crc; };
			table.get_disc_crc = []() { std::unique_lock lock(mutex); return disc_crc; };
			table.update_discord_presence = [](bool) { std::unique_lock lock(mutex); presence_updates++; };
			VMHooks::Install(table);
		}

		static int PresenceUpdates()
		{
			std::unique_lock lock(mutex);
			return presence_updates;
		}

		// A running VM whose booted executable is `path` with `crc`.
		static void Booted(const std::string& path, uint32_t crc)
		{
			std::unique_lock lock(mutex);
			valid = true;
			booted_elf = true;
			current_elf_path = path;
			current_crc = crc;
		}
	};

	class AchievementsModuleTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// Requests go straight to the fake service.
			for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
				unsetenv(name);
			ASSERT_TRUE(m_service.IsRunning());
			ASSERT_TRUE(m_dir.IsValid());

			FakeAchievementsService::Account account;
			account.password = PASSWORD;
			account.token = TOKEN;
			account.display_name = DISPLAY_NAME;
			account.score = 120;
			account.unread_messages = 3;
			m_service.AddUser(USER, account);

			m_old_cache = EmuFolders::Cache;
			m_old_resources = EmuFolders::Resources;
			EmuFolders::Cache = m_dir.File("cache");
			EmuFolders::Resources = m_dir.File("resources");
			FileSystem::CreateDirectoryPath(EmuFolders::Cache.c_str(), false);
			FileSystem::CreateDirectoryPath(EmuFolders::Resources.c_str(), false);
			FileSystem::CreateDirectoryPath(m_dir.File("host").c_str(), false);

			{
				auto lock = Host::GetSettingsLock();
				if (!Host::Internal::GetBaseSettingsLayer())
				{
					Host::Internal::SetBaseSettingsLayer(&m_base);
					m_base_installed = true;
				}
				Host::Internal::GetBaseSettingsLayer()->Clear();
				Host::Internal::GetBaseSettingsLayer()->SetStringValue("Achievements", "Host", m_service.Host().c_str());
			}

			m_old_options = EmuConfig.Achievements;
			m_old_hostfs = EmuConfig.HostFs;
			EmuConfig.Achievements = KorvuConfig::AchievementsOptions();
			EmuConfig.Achievements.Enabled = true;
			// "host:NAME" executables are read from HostFolder().
			EmuConfig.HostFs = true;
			R3000A::ioman::SetHostRoot(m_dir.File("host/boot.elf"));

			TestAchievements::SetGSTaskSink([this](std::function<void()> task) {
				std::unique_lock lock(m_tasks_mutex);
				m_tasks.push_back(std::move(task));
			});

			FakeVM::Reset();
			FakeVM::Install();
		}

		void TearDown() override
		{
			bool running;
			{
				auto lock = Achievements::GetLock();
				running = Achievements::State().client != nullptr;
			}
			if (running)
				Achievements::Shutdown(false);
			TestAchievements::SetGSTaskSink(nullptr);
			TestAchievements::SetGame({});
			TestAchievements::SetStandIn({});
			TestAchievements::SetUsingRAIntegration(false);
			{
				// What an identification without a client (the external-library mode) left behind.
				auto lock = Achievements::GetLock();
				Achievements::State().identified_crc = 0;
				Achievements::State().game_hash.clear();
				Achievements::State().hardcore_mode = false;
			}
			VMHooks::Clear();
			FakeVM::Reset();
			R3000A::ioman::ClearHostRoot();
			EmuConfig.Achievements = m_old_options;
			EmuConfig.HostFs = m_old_hostfs;
			EmuFolders::Cache = m_old_cache;
			EmuFolders::Resources = m_old_resources;
			{
				auto lock = Host::GetSettingsLock();
				Host::Internal::GetBaseSettingsLayer()->Clear();
				if (m_base_installed)
				{
					static_cast<LayeredSettingsInterface*>(Host::GetLayeredSettingsInterface())
						->SetLayer(LayeredSettingsInterface::LayerBase, nullptr);
				}
			}
			m_log.reset();
		}

		// --- Module --------------------------------------------------------------------------------

		bool InitializeModule() { return Achievements::Initialize(); }
		bool ShutdownModule() { return Achievements::Shutdown(false); }

		// Polls the module (IdleUpdate) until `done` answers true or `limit` has passed; the answer of
		// `done` at the end.
		bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20))
		{
			const auto give_up = std::chrono::steady_clock::now() + limit;
			for (;;)
			{
				Achievements::IdleUpdate();
				if (done())
					return true;
				if (std::chrono::steady_clock::now() >= give_up)
					return done();
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
			}
		}

		// Waits (under the achievements lock) until the module's downloader has no request left; the
		// completions run inside. Bounded by the downloader's own time-out.
		void WaitForRequests()
		{
			auto lock = Achievements::GetLock();
			if (Achievements::State().downloader)
				Achievements::State().downloader->WaitForAllRequests();
		}

		// Logs the module's client in with USER's token directly and waits for the answer; true when
		// the client then has a user.
		bool LogInThroughClient()
		{
			{
				auto lock = Achievements::GetLock();
				Achievements::ModuleState& state = Achievements::State();
				if (!state.client)
					return false;
				state.client->BeginLoginWithToken(USER, TOKEN, [](int, const char*) {});
			}
			WaitForRequests();
			auto lock = Achievements::GetLock();
			return Achievements::State().client && Achievements::State().client->GetUserInfo() != nullptr;
		}

		// What Initialize reads for its stored login: "Username" in the base layer and "Token" in the
		// secrets layer.
		void StoreCredentials(const char* username = USER, const char* token = TOKEN)
		{
			{
				auto lock = Host::GetSettingsLock();
				Host::Internal::GetBaseSettingsLayer()->SetStringValue("Achievements", "Username", username);
			}
			m_secrets.SetToken(token);
		}

		// --- Executables and games -----------------------------------------------------------------

		std::string HostFolder() const { return m_dir.File("host"); }

		// Writes an executable into the host folder; its guest path is "host:<file_name>" and its hash
		// ExpectedHash("host:<file_name>", bytes). At least 53 bytes are needed for it to load.
		std::string WriteExecutable(const std::string& file_name, const std::vector<uint8_t>& bytes)
		{
			const std::string path = m_dir.File("host/" + file_name);
			EXPECT_TRUE(FileSystem::WriteBinaryFile(path.c_str(), bytes.data(), bytes.size()));
			return "host:" + file_name;
		}

		// Bytes of an executable that is told apart by `seed`.
		static std::vector<uint8_t> ExecutableBytes(uint8_t seed, size_t size = 256)
		{
			std::vector<uint8_t> bytes(size);
			for (size_t i = 0; i < size; i++)
				bytes[i] = static_cast<uint8_t>(seed + i * 7);
			return bytes;
		}

		// Writes an executable, registers its hash with the service as game `game_id` with
		// `patch_data`, and returns its guest path.
		std::string AddGameExecutable(const std::string& file_name, uint8_t seed, uint32_t game_id = GAME_ID,
			const char* patch_data = GAME_PATCH_DATA)
		{
			const std::vector<uint8_t> bytes = ExecutableBytes(seed);
			const std::string guest = WriteExecutable(file_name, bytes);
			m_service.AddGame(ExpectedHash(guest, bytes), game_id, patch_data);
			return guest;
		}

		// --- GS-thread tasks -----------------------------------------------------------------------

		size_t GSTaskCount()
		{
			std::unique_lock lock(m_tasks_mutex);
			return m_tasks.size();
		}

		// Runs the tasks handed to the GS thread so far (on this thread, without the achievements
		// lock), oldest first; the number run.
		size_t RunGSTasks()
		{
			std::vector<std::function<void()>> tasks;
			{
				std::unique_lock lock(m_tasks_mutex);
				tasks.swap(m_tasks);
			}
			for (auto& task : tasks)
				task();
			return tasks.size();
		}

		void DropGSTasks()
		{
			std::unique_lock lock(m_tasks_mutex);
			m_tasks.clear();
		}

		// --- Log -----------------------------------------------------------------------------------

		// Starts capturing the log (at the verbose level) for the rest of the test.
		TestLogCapture& Log()
		{
			if (!m_log)
				m_log.emplace(m_dir, Console::LogLevel::Verbose);
			return *m_log;
		}

		FakeAchievementsService m_service;
		TestTempDir m_dir{"achievements"};
		AchievementsTestLogin::MemorySecrets m_secrets;
		MemorySettingsInterface m_base;
		bool m_base_installed = false;

	private:
		KorvuConfig::AchievementsOptions m_old_options;
		bool m_old_hostfs = false;
		std::string m_old_cache;
		std::string m_old_resources;
		std::mutex m_tasks_mutex;
		std::vector<std::function<void()>> m_tasks;
		std::optional<TestLogCapture> m_log;
	};

	// A module fixture with the guest's memory allocated around it; the conditions read main RAM at
	// m_ram.
	template <class Fixture>
	class WithGuestMemory : public Fixture
	{
	protected:
		void SetUp() override
		{
			Fixture::SetUp();
			ASSERT_TRUE(SysMemory::Allocate());
			SysMemory::SetRAMExtended(false);
			m_ram = SysMemory::GetEEMemoryBlock()->Main;
		}

		void TearDown() override
		{
			Fixture::TearDown();
			SysMemory::Release();
		}

		uint8_t* m_ram = nullptr;
	};
} // namespace AchievementsTestSupport
