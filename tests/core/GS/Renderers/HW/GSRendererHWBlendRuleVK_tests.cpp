// Every blend equation, with PABE off and on, plainly, with the frame's alpha masked and behind an
// alpha test that writes the frame of failing pixels, drawn by the hardware renderer on the Vulkan
// device (software driver) and read back to the host through local memory, against the GS blend rule
// ((A - B) * C >> 7) + D computed here: on a 32-bit frame within the blend unit's rounding, and on a
// 16-bit frame as the software renderer stores it (five bits a channel cut from the GS result, the
// alpha bit from bit 7 of the source alpha).

#include "core/GS/GSLocalMemory.h"
#include "core/GS/Renderers/HW/GSRendererHW.h"
#include "core/GS/Renderers/SW/GSRendererSW.h"
#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"

#include "tests/TestLogCapture.h"
#include "tests/core/GS/GSTransferTestState.h"
#include "tests/core/GS/Renderers/HW/GSBlendRuleCases.h"
#include "tests/core/GS/Renderers/HW/GSRendererHWTest.h"
#include "tests/core/GS/Renderers/Vulkan/GSDeviceVKTestFixture.h"
#include "tests/support/TestDeviceHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{
	class BlendRuleRendererHW final : public GSRendererHW
	{
	public:
		using GSRendererHW::GSRendererHW;
		using GSRendererHW::m_texture_cache;
	};

	class HWBlendRuleVKTest : public VKTest::GSDeviceVKSuite<HWBlendRuleVKTest>
	{
	protected:
		static void SetUpTestSuite() { StartSharedDevice("gsr_hw_blend_rule"); }

		void SetUp() override
		{
			VKTest::GSDeviceVKSuite<HWBlendRuleVKTest>::SetUp();
			if (!SuiteReady())
				return;
			m_log.emplace(Console::LogLevel::Info);
		}

		void TearDown() override
		{
			if (!s_device)
				return;
			s_device->ExecuteCommandBuffer(GSDeviceVK::CompletionWait::Sleep);
			EXPECT_EQ(TestDeviceHost::GetDebugErrorCount(), 0u) << "the validation layer reported errors:\n" << m_log->Text();
			m_log.reset();
		}

		std::optional<TestLogCapture> m_log;
	};

	// The software renderer gives the rule exactly; the hardware renderer gives it within the blend
	// unit's rounding on a 32-bit frame, and exactly on a 16-bit one.
	TEST_F(HWBlendRuleVKTest, EveryEquationWithAndWithoutPABEFollowsTheBlendRule)
	{
		KorvuConfig::GSOptions options;
		for (const uint32_t psm : {PSMCT32, PSMCT16})
		{
			const bool frame16 = psm == PSMCT16;
			SCOPED_TRACE(frame16 ? "16-bit frame" : "32-bit frame");
			for (const BlendRule::Variant v : BlendRule::VARIANTS)
			{
				{
					auto sw = std::make_unique<isa_native::GSRendererSW>(options, 0);
					BlendRule::Check(BlendRule::DrawAndRead(*sw, psm, v), frame16, 0, "software", v);
					sw->Destroy();
				}
				{
					auto hw = std::make_unique<BlendRuleRendererHW>(options);
					BlendRule::Check(BlendRule::DrawAndRead(*hw, psm, v), frame16, frame16 ? 0 : 1, "hardware", v);
					hw->Destroy();
				}
			}
		}
	}
} // namespace
