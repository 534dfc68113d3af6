// The blend-rule table (tests/core/GS/Renderers/HW/GSBlendRuleCases.h) on the OpenGL device, opened
// through the GS entry points as the program opens it (no Vulkan driver is visible here): every
// blend equation with PABE off and on, in the table's three variants, on a 32-bit and a 16-bit frame,
// read back to the host.

#include "core/GS/GS.h"
#include "core/GS/GSPerformanceCounters.h"
#include "core/GS/GSVSyncMode.h"
#include "core/GS/Renderers/GSBackEndFactory.h"
#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "tests/TestLogCapture.h"
#include "tests/core/GS/Renderers/HW/GSBlendRuleCases.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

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
			for (const BlendRule::Variant v : BlendRule::VARIANTS)
				BlendRule::Check(BlendRule::DrawAndRead(*hw, psm, v), frame16, frame16 ? 0 : 1, "hardware", v);

			// The memory statistics line counts the frame the draws made among the targets.
			std::string line;
			GSgetMemoryStats(line);
			std::smatch m;
			ASSERT_TRUE(std::regex_match(line, m,
				std::regex(R"(VRAM: [0-9.]+ MB \| TGT: ([0-9.]+) MB \| SRC: [0-9.]+ MB( \| HC: [0-9.]+ MB)? \| PL: [0-9.]+ MB)")))
				<< line;
			EXPECT_NE(m[1].str(), "0.0") << line;
			GSclose();
			GSgetMemoryStats(line);
			EXPECT_EQ(line, "") << "no texture cache once the GS is closed";
		}
	}
} // namespace
