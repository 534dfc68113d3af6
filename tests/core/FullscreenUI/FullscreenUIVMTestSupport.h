// What the full-screen UI's tests over a running VM share: the VM manager's fixture with the UI
// installed behind the ImGui layer, the CPU thread's queue held until the test pumps it, a dump of
// our own to boot, and the UI's frames drawn on the GS thread (the headless device skips its
// presents, so the test draws them).
#pragma once

#include "tests/core/VM/VMManagerTestSupport.h"

#include "core/FullscreenUI/FullscreenUIMenus.h"
#include "core/GS/MTGS.h"
#include "core/ImGui/ImGuiFullscreen.h"
#include "core/ImGui/ImGuiManager.h"
#include "tests/core/GSDumpTestSupport.h"
#include "tests/support/FullscreenUITestSeams.h"
#include "tests/support/TestHost.h"
#include "tests/support/TestHostVM.h"
#include "tests/support/TestOSDMessages.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace FullscreenUIVMTestSupport
{
	class Fixture : public VMManagerTestSupport::VMManagerTest
	{
	protected:
		void SetUp() override
		{
			VMManagerTest::SetUp();
			TestHost::Reset();
			TestHost::SetCPUThreadCalls(TestHost::CPUThreadCalls::Queue);
			FullscreenUI::InstallHooks();
			// Asked for before any ImGui context exists: the GS thread starts it with its own.
			ASSERT_TRUE(ImGuiManager::InitializeFullscreenUI());
		}

		void TearDown() override
		{
			VMManagerTest::TearDown();
			MTGS::CloseGS();
			ImGuiManager::Shutdown(true);
			// The VM's boot posts messages (a controller with no bindings...) that would show in
			// the next test's frames.
			TestOSD::ClearHere();
			ImGuiFullscreen::CloseMessageDialog();
			TestFullscreenUI::SetMainWindow(FullscreenUI::MainWindowType::None);
			FullscreenUI::SetHooks(nullptr);
			TestHost::SetCPUThreadCalls(TestHost::CPUThreadCalls::Run);
			TestHost::Reset();
		}

		// A dump of one transfer and one vsync whose header names the game "SLES-00001" (CRC 0x1234).
		std::string WriteDump(const char* name)
		{
			GSDumpTestSupport::DumpBuilder dump;
			dump.Header("SLES-00001", 0x1234u, {}, GSDumpTestSupport::Noise(8192, 1));
			dump.Transfer(3, GSDumpTestSupport::Noise(32, 0)).VSync(0);
			const std::string path = File(name);
			GSDumpTestSupport::WriteWholeFile(path, dump.bytes());
			return path;
		}

		template <typename T>
		static T OnGSThread(const std::function<T()>& read)
		{
			T value{};
			MTGS::RunOnGSThread([&value, &read]() { value = read(); });
			MTGS::WaitGS(false);
			return value;
		}

		static void OnGSThread(const std::function<void()>& run)
		{
			MTGS::RunOnGSThread([&run]() { run(); });
			MTGS::WaitGS(false);
		}

		static FullscreenUI::MainWindowType Window()
		{
			return OnGSThread<FullscreenUI::MainWindowType>([]() { return TestFullscreenUI::GetMainWindow(); });
		}

		// Frames of the UI on the GS thread, as a present draws them: the input posted before one
		// applies at its start.
		static void PresentFrames(int count)
		{
			for (int i = 0; i < count; i++)
			{
				MTGS::RunOnGSThread([]() {
					FullscreenUI::Render();
					ImGuiManager::NewFrame();
				});
				MTGS::WaitGS(false);
			}
		}

		// The display the UI lays itself out in.
		static void SetDisplay()
		{
			MTGS::RunOnGSThread([]() {
				ImGuiManager::WindowResized(1280, 720, 1.0f);
				ImGuiManager::NewFrame();
			});
			MTGS::WaitGS(false);
		}
	};
} // namespace FullscreenUIVMTestSupport
