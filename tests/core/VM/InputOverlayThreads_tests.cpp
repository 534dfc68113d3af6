// The input lines read the pads on the GS thread while the CPU thread replaces them on a settings
// change: every frame shows a pad's old or new values, and no pad is read after it was freed.

#include "core/Config.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/ImGuiOverlays.h"
#include "core/SIO/Pad.h"
#include "core/SIO/PadNotConnected.h"
#include "core/USB/USB.h"
#include "core/VM/VMManagerInternal.h"
#include "core/VMHooks.h"
#include "tests/support/TestOSDMessages.h"
#include "tests/support/TestOverlayTexts.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
	const InputBindingInfo s_bindings[] = {
		{"Cross", "Cross", nullptr, InputBindingInfo::Type::Button, 0},
		{"LeftX", "Left X", nullptr, InputBindingInfo::Type::HalfAxis, 1},
	};

	// A pad whose inputs all read its own value; a freed pad reads as poisoned.
	class ValuePad final : public PadNotConnected
	{
	public:
		ValuePad(uint32_t slot, float value) : PadNotConnected(slot), m_value(value) {}
		~ValuePad() override { m_value = -999.0f; }

		Pad::ControllerType GetType() const override { return Pad::ControllerType::DualShock2; }
		const Pad::ControllerInfo& GetInfo() const override
		{
			static const Pad::ControllerInfo info{Pad::ControllerType::DualShock2, "Test", "Test", "T", s_bindings};
			return info;
		}
		float GetEffectiveInput(uint32_t bind_index) const override
		{
			return (bind_index == 0) ? m_value : m_value / 255.0f;
		}

	private:
		float m_value;
	};

	TEST(InputOverlayThreads, PadsReplacedWhileTheGSThreadDraws)
	{
		VMManager::Internal::InstallLayerHooks();
		VMHooks::Table vm;
		vm.get_state = []() { return VMState::Running; };
		VMHooks::Install(vm);
		Pad::Shutdown();
		USB::SetPortDeviceType(0, 3); // a device type without a device: its line lists no input
		Pad::SetPad(0, std::make_shared<ValuePad>(0, 100.0f));

		// Only the input lines draw in white: no message another test posted is on screen.
		TestOSD::Clear();
		std::atomic<bool> done{false};
		std::vector<std::string> lines;
		std::thread gs([&]() {
			KorvuConfig::GSOptions options;
			options.OsdShowInputs = true;
			options.OsdPerformancePos = 0;
			options.OsdShowIndicators = false;
			ASSERT_TRUE(ImGuiManager::Initialize(options, 640, 480, 1.0f));
			for (int frame = 0; frame < 200 || !done.load(); frame++)
			{
				ImGuiManager::RenderOSD();
				ImGui::Render();
				for (const auto& t : TestOverlays::DrawnTexts())
				{
					if (t.color == IM_COL32(255, 255, 255, 255))
						lines.push_back(t.text);
				}
				ImGuiManager::NewFrame();
			}
			ImGuiManager::Shutdown(true);
		});

		for (int i = 0; i < 2000; i++)
		{
			// Slot 0 flips between two values, slot 3 comes and goes.
			Pad::SetPad(0, std::make_shared<ValuePad>(0, (i & 1) ? 200.0f : 100.0f));
			Pad::SetPad(3, (i & 2) ? std::make_shared<ValuePad>(3, 255.0f) : nullptr);
		}
		done = true;
		gs.join();

		Pad::Shutdown();
		USB::SetPortDeviceType(0, -1);
		VMHooks::Clear();
		ImGuiOverlays::SetPerformanceProvider(nullptr);
		ImGuiOverlays::SetFrameStateProvider(nullptr);
		ImGuiOverlays::SetInputProvider(nullptr);

		ASSERT_FALSE(lines.empty());
		for (const std::string& line : lines)
		{
			const bool slot1 = line.find(" 1 \xe2\x80\xa2 T | Cross: 100 LeftX: 0.39") != std::string::npos ||
							   line.find(" 1 \xe2\x80\xa2 T | Cross: 200 LeftX: 0.78") != std::string::npos;
			const bool slot4 = line.find(" 4 \xe2\x80\xa2 T | Cross LeftX") != std::string::npos;
			const bool usb = line.find(" 1 \xe2\x80\xa2 \xef\x81\xb1 |") != std::string::npos;
			EXPECT_TRUE(slot1 || slot4 || usb) << line;
		}
	}
} // namespace
