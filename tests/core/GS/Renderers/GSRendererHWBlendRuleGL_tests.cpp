// The blend-rule table (tests/core/GS/Renderers/HW/GSBlendRuleCases.h) on the OpenGL device, opened
// through the GS entry points as the program opens it (no Vulkan driver is visible here): every
// blend equation with PABE off and on, on a 32-bit and a 16-bit frame, read back to the host.

#include "core/GS/GS.h"
#include "core/GS/GSVSyncMode.h"
#include "core/GS/Renderers/GSBackEndFactory.h"
#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "tests/TestLogCapture.h"
#include "tests/core/GS/Renderers/HW/GSBlendRuleCases.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
	TEST(GSRendererHWBlendRuleGL, EveryEquationWithAndWithoutPABEFollowsTheBlendRule)
	{
		if (!GSR_HAVE_OPENGL)
			GTEST_SKIP() << "this build has no OpenGL back end";
		GSBackEndFactory::Install();
		for (const uint32_t psm : {PSMCT32, PSMCT16})
		{
			const bool frame16 = psm == PSMCT16;
			SCOPED_TRACE(frame16 ? "16-bit frame" : "32-bit frame");
			KorvuConfig::GSOptions options;
			GSPrivRegSet regs;
			std::memset(regs.bytes, 0, sizeof(regs.bytes));
			TestLogCapture log;
			ASSERT_TRUE(GSopen(options, GSRendererType::OGL, &regs, GSVSyncMode::Disabled, false)) << log.Text();
			GSRendererHW* hw = dynamic_cast<GSRendererHW*>(GSGetRenderer());
			ASSERT_NE(hw, nullptr) << log.Text();
			BlendRule::Check(BlendRule::DrawAndRead(*hw, psm), frame16, frame16 ? 0 : 1, "hardware");
			GSclose();
		}
	}
} // namespace
