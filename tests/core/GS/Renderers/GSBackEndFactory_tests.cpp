// The back-end factory as the GS entry points use it: the renderer type chooses the renderer.

#include "core/GS/GS.h"
#include "core/GS/GSVSyncMode.h"
#include "core/GS/Renderers/GSBackEndFactory.h"
#include "core/GS/Renderers/Null/GSRendererNull.h"
#include "core/GS/Renderers/SW/GSRasterizerList.h"
#include "core/GS/Renderers/SW/GSRendererSW.h"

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
} // namespace
