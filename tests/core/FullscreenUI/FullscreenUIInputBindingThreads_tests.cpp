// The capture's locks with input arriving on another thread: a thread feeds events through the input
// manager (each call holds its hook mutex while the hook takes the settings lock) while the GS thread
// draws the hotkey page under the settings lock and starts, restarts and ends captures. A watchdog
// ends the program should the two ever wait for each other.

#include "tests/core/FullscreenUI/FullscreenUITestFixture.h"
#include "tests/core/FullscreenUI/InputBindingTestSource.h"
#include "tests/core/FullscreenUI/SettingsWidgetRecorder.h"

#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/FullscreenUI/FullscreenUISettings.h"
#include "core/Input/HotkeyInfo.h"
#include "core/Input/InputManager.h"
#include "tests/support/FullscreenUITestSeams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace FullscreenUIInputBindingThreadsTest
{
	using InputBindingTestSupport::CaptureListens;
	using InputBindingTestSupport::TestInputSource;

	// Ends the program when not disarmed within the bound: a deadlock would otherwise hang the run.
	class Watchdog
	{
	public:
		explicit Watchdog(std::chrono::seconds bound)
			: m_thread([this, bound]() {
				std::unique_lock lock(m_mutex);
				if (!m_cv.wait_for(lock, bound, [this]() { return m_disarmed; }))
				{
					std::fprintf(stderr, "watchdog: the capture and the input thread are waiting for each other\n");
					std::fflush(stderr);
					std::abort();
				}
			})
		{
		}
		~Watchdog()
		{
			{
				std::unique_lock lock(m_mutex);
				m_disarmed = true;
			}
			m_cv.notify_all();
			m_thread.join();
		}

	private:
		std::mutex m_mutex;
		std::condition_variable m_cv;
		bool m_disarmed = false;
		std::thread m_thread;
	};

	class InputBindingThreadsTest : public FullscreenUITest::Fixture
	{
	protected:
		void SetUp() override
		{
			FullscreenUITest::Fixture::SetUp();
			InputManager::Shutdown();
			TestInputSource::Install();
		}

		void TearDown() override
		{
			FullscreenUI::CancelInputBinding();
			InputManager::Shutdown();
			FullscreenUITest::Fixture::TearDown();
		}

		SettingsWidgetRecorderTest::Recorder m_rec;
	};

	TEST_F(InputBindingThreadsTest, FeedingThreadNeverHangsTheCapture)
	{
		const std::vector<const HotkeyInfo*>& hotkeys = FullscreenUI::GetKeptHotkeyList();
		ASSERT_GE(hotkeys.size(), 4u);
		TestFullscreenUI::SetMainWindow(FullscreenUI::MainWindowType::Settings);
		TestFullscreenUI::SetSettingsPage(FullscreenUI::SettingsPage::Hotkeys);

		const Watchdog watchdog(std::chrono::seconds(120));
		std::atomic<bool> stop{false};
		std::atomic<uint64_t> events{0};
		std::thread feeder([&]() {
			// Presses and releases of a few buttons: some end a capture, most arrive without one.
			for (uint32_t i = 0; !stop.load(); i++)
			{
				const InputBindingKey key = TestInputSource::Button(i % 3);
				InputManager::DispatchInputEvent(key, (i & 1) ? 0.0f : 1.0f);
				events.fetch_add(1);
				if ((i % 64) == 0)
					std::this_thread::yield();
			}
		});

		constexpr int FRAMES = 300;
		for (int frame = 0; frame < FRAMES; frame++)
		{
			// Every other frame a row is clicked (a running capture restarts); now and then one times out.
			if ((frame % 2) == 0)
				m_rec.Press(hotkeys[frame % 4]->display_name);
			m_rec.NewFrame();
			RenderFrame((frame % 50) == 49 ? 5.0 : FRAME_TIME);
		}
		// Events went through while the frames ran.
		while (events.load() < 1000)
			std::this_thread::yield();
		stop.store(true);
		feeder.join();

		FullscreenUI::CancelInputBinding();
		EXPECT_FALSE(CaptureListens());
		EXPECT_FALSE(TestFullscreenUI::IsInputBindingOpen());
		// Whatever the captures bound is text of the fed buttons.
		for (size_t i = 0; i < 4; i++)
		{
			std::string value;
			auto lock = Host::GetSettingsLock();
			if (Base().GetStringValue("Hotkeys", hotkeys[i]->name, &value))
			{
				EXPECT_NE(value.find("Test-0/Button"), std::string::npos) << value;
			}
		}
	}
} // namespace FullscreenUIInputBindingThreadsTest
