// The back-end factory as the GS entry points use it: the renderer type chooses the renderer.

#include "core/GS/GS.h"
#include "core/GS/GSVSyncMode.h"
#include "core/GS/Renderers/GSBackEndFactory.h"
#include "core/GS/Renderers/Null/GSRendererNull.h"
#include "core/GS/Renderers/SW/GSRasterizerList.h"
#include "core/GS/Renderers/SW/GSRendererSW.h"

#include "tests/TestLogCapture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
	using isa_native::GSRendererSW;

	TEST(GSBackEndFactory, SoftwareTypeMakesTheSoftwareRenderer)
	{
		GSBackEndFactory::Install();
		KorvuConfig::GSOptions options;
		options.extrathreads = 2;
		GSPrivRegSet regs;
		std::memset(regs.bytes, 0, sizeof(regs.bytes));
		GSRendererSW::s_convert_vertex_table[0] = nullptr;
		ASSERT_TRUE(GSopen(options, GSRendererType::SW, &regs, GSVSyncMode::Disabled, false));
		auto* sw = dynamic_cast<GSRendererSW*>(GSGetRenderer());
		ASSERT_NE(sw, nullptr);
		EXPECT_NE(GSRendererSW::s_convert_vertex_table[0], nullptr);
		auto* list = dynamic_cast<isa_native::GSRasterizerList*>(sw->GetRasterizer());
		ASSERT_NE(list, nullptr);
		EXPECT_EQ(list->GetWorkerCount(), 2);
		GSclose();
	}

	TEST(GSBackEndFactory, NullTypeMakesTheNullRenderer)
	{
		GSBackEndFactory::Install();
		KorvuConfig::GSOptions options;
		GSPrivRegSet regs;
		std::memset(regs.bytes, 0, sizeof(regs.bytes));
		ASSERT_TRUE(GSopen(options, GSRendererType::Null, &regs, GSVSyncMode::Disabled, false));
		EXPECT_NE(dynamic_cast<GSRendererNull*>(GSGetRenderer()), nullptr);
		GSclose();
		EXPECT_EQ(GSGetRenderer(), nullptr);
	}

	// Renderer types this build cannot draw with still play, on the null renderer, and say so; the
	// software and null renderers say nothing. (No Vulkan driver is visible here: the automatic
	// choice is OpenGL.)
	TEST(GSBackEndFactory, TypesWithoutTheirRendererWarn)
	{
		GSBackEndFactory::Install();
		const struct
		{
			GSRendererType type;
			bool warns;
		} cases[] = {
			{GSRendererType::Auto, true},
			{GSRendererType::OGL, true},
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
			ASSERT_TRUE(GSopen(options, c.type, &regs, GSVSyncMode::Disabled, false));
			ASSERT_NE(GSGetRenderer(), nullptr);
			if (c.type != GSRendererType::SW)
				EXPECT_NE(dynamic_cast<GSRendererNull*>(GSGetRenderer()), nullptr);
			GSclose();
			EXPECT_EQ(log.Contains("The hardware renderer is not part of this build"), c.warns) << log.Text();
			const bool opengl = c.type == GSRendererType::OGL || c.type == GSRendererType::Auto;
			EXPECT_EQ(log.Contains("The OpenGL device is not part of this build"), opengl) << log.Text();
		}
	}
} // namespace
