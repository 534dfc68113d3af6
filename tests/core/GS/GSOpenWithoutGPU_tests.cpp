// The GS opened through the back-end factory on a host with no GPU device: this program runs with
// no Vulkan and no EGL driver visible (NO_GPU in tests/CMakeLists.txt), so neither probe finds one.

#include "tests/support/TestHost.h"

#include "core/Config.h"
#include "core/GS/GS.h"
#include "core/GS/GSPrivRegs.h"
#include "core/GS/GSUtil.h"
#include "core/GS/GSVSyncMode.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Base/GSRenderer.h"
#include "core/GS/Renderers/GSBackEndFactory.h"
#include "core/GS/Renderers/Null/GSRendererNull.h"
#include "core/GS/Renderers/SW/GSRendererSW.h"
#include "tests/TestLogCapture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
	// The automatic, software and null types open the headless device; the automatic type draws with
	// the software renderer and says that no GPU device was found, the others play as asked and say
	// nothing of a missing device.
	TEST(GSOpenWithoutGPU, TypesOpenTheHeadlessDevice)
	{
		GSBackEndFactory::Install();
		ASSERT_EQ(GSUtil::GetPreferredRenderer(), GSRendererType::Auto)
			<< "a GPU driver is visible to this program; it runs with none (NO_GPU)";
		const struct
		{
			GSRendererType type;
			bool warns;
		} cases[] = {
			{GSRendererType::Auto, true},
			{GSRendererType::SW, false},
			{GSRendererType::Null, false},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(KorvuConfig::GSOptions::GetRendererName(c.type));
			KorvuConfig::GSOptions options;
			GSPrivRegSet regs;
			std::memset(regs.bytes, 0, sizeof(regs.bytes));
			TestLogCapture log;
			ASSERT_TRUE(GSopen(options, c.type, &regs, GSVSyncMode::Disabled, false)) << log.Text();
			ASSERT_NE(g_render_device, nullptr);
			EXPECT_EQ(g_render_device->GetRenderAPI(), RenderAPI::None);
			if (c.type == GSRendererType::Null)
				EXPECT_NE(dynamic_cast<GSRendererNull*>(GSGetRenderer()), nullptr);
			else
				EXPECT_NE(dynamic_cast<isa_native::GSRendererSW*>(GSGetRenderer()), nullptr);
			EXPECT_EQ(GSGetRendererType(), (c.type == GSRendererType::Null) ? GSRendererType::Null : GSRendererType::SW);
			GSclose();
			EXPECT_EQ(log.Contains("No GPU device was found: the automatic renderer draws with the software renderer."),
				c.warns)
				<< log.Text();
			EXPECT_FALSE(log.Contains("not part of this build")) << log.Text();
		}
	}
} // namespace
