// The fixture shared by the VM manager's tests: a clean base settings layer, folders in a
// temporary directory, the log captured in a file, and the call sites the VM manager reached.
#pragma once

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/LayeredSettingsInterface.h"
#include "common/MemorySettingsInterface.h"
#include "common/Path.h"
#include "core/Achievements/Achievements.h"
#include "core/Config.h"
#include "core/EmuFolders.h"
#include "core/GS/MTGS.h"
#include "core/Host.h"
#include "core/LogSink.h"
#include "core/VM/VMManager.h"
#include "core/VM/VMManagerInternal.h"
#include "tests/support/AchievementsTestSeams.h"
#include "tests/support/TestBios.h"
#include "tests/support/TestVMGameInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>
#include <xmmintrin.h>

namespace VMManagerTestSupport
{
	class VMManagerTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			m_saved_mxcsr = _mm_getcsr();
			// As at the CPU thread's start-up: tests that start the GS thread without it still open
			// the GS on the back ends and answer the layers below from the VM manager.
			VMManager::Internal::InstallLayerHooks();

			std::string templ = (std::filesystem::temp_directory_path() / "vmmanager_tests_XXXXXX").string();
			ASSERT_NE(mkdtemp(templ.data()), nullptr);
			m_dir = templ;

			{
				auto lock = Host::GetSettingsLock();
				m_base = Host::Internal::GetBaseSettingsLayer();
				if (!m_base)
				{
					// Installed for this test only, removed again in TearDown, so that other tests in
					// the same process can install their own.
					m_base = &OwnBaseLayer();
					Host::Internal::SetBaseSettingsLayer(m_base);
					m_installed_base = true;
				}
				m_base->Clear();
				Host::Internal::SetGameSettingsLayer(nullptr);
				Host::Internal::SetInputSettingsLayer(nullptr);
			}
			m_base->SetBoolValue("Logging", "EnableTimestamps", false);

			EmuFolders::DataRoot = m_dir;
			// The GS opens its device with the shader caches in this folder when a test boots the VM
			// (left empty, the cache files would go to the file system's root).
			EmuFolders::Cache = Path::Combine(m_dir, "cache");
			CopySharedShaderCache();
			EmuFolders::Settings = Path::Combine(m_dir, "inis");
			EmuFolders::GameSettings = Path::Combine(m_dir, "gamesettings");
			EmuFolders::InputProfiles = Path::Combine(m_dir, "inputprofiles");
			EmuFolders::Logs = Path::Combine(m_dir, "logs");
			m_saved_bios_folder = EmuFolders::Bios;
			EmuFolders::Bios = Path::Combine(m_dir, "bios");
			for (const std::string* folder : {&EmuFolders::GameSettings, &EmuFolders::InputProfiles, &EmuFolders::Logs})
				std::filesystem::create_directories(*folder);

			Console::SetTimestampsEnabled(false);
			LogSink::SetLogFileFromCommandLine(LogPath());

			EmuConfig = KorvuConfig();
			TestVMGameInfo::SetDiscDetails({}, {}, {}, {}, 0);
			TestVMGameInfo::SetELFOverride({});
		}

		// Returns once the GS thread has run the work queued on it so far (at once when there is no
		// GS thread).
		static void WaitForQueuedGSWork()
		{
			if (!MTGS::GetThreadHandle())
				return;
			std::promise<void> ran;
			std::future<void> done = ran.get_future();
			MTGS::QueueOnGSThread([&ran]() { ran.set_value(); });
			done.wait();
		}

		void TearDown() override
		{
			if (VMManager::GetState() != VMState::Shutdown)
				VMManager::Shutdown(false);
			// A boot that failed after it handed the GS thread its device preparation (the UI's
			// fonts among it) leaves that work running there: it ends before the test's folders and
			// settings go, and before the fixtures above clear the UI layer, which that work fills.
			WaitForQueuedGSWork();
			// The achievements module lives for the process: a client that a settings change started,
			// or the external-library mode of the start-up settings, would outlast the test.
			Achievements::Shutdown(false);
			TestAchievements::SetUsingRAIntegration(false);

			// Drops the game and input layers that a test loaded.
			TestVMGameInfo::SetDiscDetails({}, {}, {}, {}, 0);
			TestVMGameInfo::SetELFOverride({});
			VMManager::LoadGameSettings();

			TestBios::ForgetLoadedBios();
			EmuFolders::Bios = m_saved_bios_folder;
			LogSink::SetLogFileFromCommandLine({});

			{
				auto lock = Host::GetSettingsLock();
				m_base->Clear();
				if (m_installed_base)
				{
					static_cast<LayeredSettingsInterface*>(Host::GetLayeredSettingsInterface())
						->SetLayer(LayeredSettingsInterface::LayerBase, nullptr);
				}
			}

			EmuConfig = KorvuConfig();

			std::error_code ec;
			std::filesystem::remove_all(m_dir, ec);

			_mm_setcsr(m_saved_mxcsr);
		}

		// The shader caches the test build fills once per test run (GSR_TEST_SHADER_CACHE names the
		// folder), copied into the cache folder, so that the device a boot opens does not compile every
		// shader again. Without the variable the folder is left for the VM to create, as on a user's
		// first run (the folder itself is made, as the VM's start-up makes it).
		void CopySharedShaderCache()
		{
			std::error_code ec;
			std::filesystem::create_directories(EmuFolders::Cache, ec);
			const char* shared = std::getenv("GSR_TEST_SHADER_CACHE");
			if (!shared || !*shared || !std::filesystem::is_directory(shared, ec))
				return;
			std::filesystem::copy(shared, EmuFolders::Cache,
				std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing, ec);
		}

		static MemorySettingsInterface& OwnBaseLayer()
		{
			static MemorySettingsInterface s_base;
			return s_base;
		}

		std::string LogPath() const { return Path::Combine(m_dir, "test.log"); }
		std::string File(std::string_view name) const { return Path::Combine(m_dir, name); }

		void WriteFile(const std::string& path, std::string_view contents)
		{
			std::ofstream out(path, std::ios::binary | std::ios::trunc);
			out << contents;
		}

		std::string LogText() const
		{
			std::ifstream in(LogPath(), std::ios::binary);
			std::stringstream ss;
			ss << in.rdbuf();
			return ss.str();
		}

		std::vector<std::string> LogLines() const
		{
			std::vector<std::string> lines;
			std::istringstream in(LogText());
			for (std::string line; std::getline(in, line);)
				lines.push_back(line);
			return lines;
		}

		bool LogHasLine(std::string_view line) const
		{
			const std::vector<std::string> lines = LogLines();
			return std::find(lines.begin(), lines.end(), line) != lines.end();
		}

		bool LogContains(std::string_view text) const { return LogText().find(text) != std::string::npos; }

		size_t LogCount(std::string_view text) const
		{
			const std::string log = LogText();
			size_t count = 0;
			for (size_t pos = log.find(text); pos != std::string::npos; pos = log.find(text, pos + text.size()))
				count++;
			return count;
		}

		// Empties the log file so that only what follows is seen.
		void ClearLog()
		{
			LogSink::SetLogFileFromCommandLine({});
			LogSink::SetLogFileFromCommandLine(LogPath());
		}

		// A GS dump without packets: the header block (no serial, no GS state) and zero registers.
		void WriteEmptyDump(const std::string& path)
		{
			std::string bytes;
			const auto u32 = [&bytes](uint32_t v) { bytes.append(reinterpret_cast<const char*>(&v), sizeof(v)); };
			u32(0xFFFFFFFFu);
			u32(36);
			for (uint32_t v : {9u, 0u, 36u, 0u, 0u, 0u, 0u, 36u, 0u})
				u32(v);
			bytes.append(8192, '\0');
			WriteFile(path, bytes);
		}

		// Puts a BIOS whose code only spins into the BIOS folder, where the loader finds it.
		void WriteBios()
		{
			Error error;
			ASSERT_FALSE(TestBios::WriteIdleBios(EmuFolders::Bios, &error).empty()) << error.GetDescription();
		}

		// Boots the VM without a disc on that BIOS; the VM ends Paused.
		void BootVM()
		{
			ASSERT_NO_FATAL_FAILURE(WriteBios());
			VMBootParameters params;
			Error error;
			ASSERT_EQ(VMManager::Initialize(params, &error), VMBootResult::Success) << error.GetDescription();
			ASSERT_EQ(VMManager::GetState(), VMState::Paused);
		}

		SettingsInterface& Base() { return *m_base; }

		std::string m_dir;
		SettingsInterface* m_base = nullptr;
		bool m_installed_base = false;
		uint32_t m_saved_mxcsr = 0;
		std::string m_saved_bios_folder;

	};
} // namespace VMManagerTestSupport
