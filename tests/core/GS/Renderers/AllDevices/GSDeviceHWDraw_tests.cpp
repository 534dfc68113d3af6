// Hardware draws on every GPU device: the hand-built table (tests/core/GS/Renderers/Common/
// GSHWDrawCases.h), drawn with RenderHW into a small colour target, read back and held against the
// pixels the GS rules give. Each device runs it as it comes up by default and on the device paths
// that "DisableFramebufferFetch", "OverrideTextureBarriers" = 0 and "DisableVertexShaderExpand"
// select; the Vulkan device once more as a debug device that must leave the validation layer
// silent, the OpenGL device by default with its debug output on, which must stay silent. Run with
// the barrier extensions hidden (MESA_EXTENSION_OVERRIDE, a CTest entry of its own), the default
// OpenGL device takes the copy path: the targets a draw reads are copied before it.

#include "tests/core/GS/Renderers/AllDevices/DeviceUnderTest.h"
#include "tests/core/GS/Renderers/Common/GSHWDrawCases.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

using namespace AllDevices;
using namespace GSHWDrawCases;

namespace
{
	using HWDrawParam = std::tuple<Setup, size_t>;

	class GSDeviceHWDraw : public DeviceTest<HWDrawParam>
	{
	};

	TEST_P(GSDeviceHWDraw, GivesTheGSPixels)
	{
		const DrawCase& c = Cases()[std::get<1>(GetParam())];
		SCOPED_TRACE(c.name);
		std::string not_drawn;
		DrawAndCompare(Dev(), c, &not_drawn);
		if (!not_drawn.empty())
			GTEST_SKIP() << "Not drawn on this device: " << not_drawn;
	}

	std::vector<HWDrawParam> Params(Backend backend, Variant variant)
	{
		return ParamsFor(Setup{backend, variant});
	}

	const DrawCase* FindCase(const std::string& name)
	{
		for (const DrawCase& c : Cases())
		{
			if (c.name == name)
				return &c;
		}
		return nullptr;
	}

	// Draws in a fixed order on one device: what a draw leaves set must not spoil the next one. A
	// blend on the second shader output, then a draw into two colour targets without blending.
	class GSDeviceHWDrawOrder : public DeviceTest<Setup>
	{
	};

	TEST_P(GSDeviceHWDrawOrder, SecondOutputBlendThenTwoTargetsUnblended)
	{
		const DrawCase* const later = FindCase("depth test GEQUAL in the shader with a shader blend");
		ASSERT_NE(later, nullptr);
		for (const char* first_name : {"hardware blend (Cs - Cd) * As + Cd by accumulation",
				 "hardware blend (Cd - Cs) * As by reverse-subtract accumulation",
				 "hardware blend (Cd - 0) * As + Cd with source one", "hardware blend (Cd - 0) * As with source alpha",
				 "alpha test RGB_ONLY with alpha gated by the second output",
				 "alpha test RGB_ONLY gated by the second output under a frame mask"})
		{
			SCOPED_TRACE(first_name);
			const DrawCase* const first = FindCase(first_name);
			ASSERT_NE(first, nullptr);
			for (const DrawCase* c : {first, later})
			{
				SCOPED_TRACE(c->name);
				std::string not_drawn;
				DrawAndCompare(Dev(), *c, &not_drawn);
				if (!not_drawn.empty())
					GTEST_SKIP() << "Not drawn on this device: " << not_drawn;
			}
		}
	}

#define GSR_HW_DRAW_SUITE(prefix, backend, variant) \
	INSTANTIATE_TEST_SUITE_P(prefix, GSDeviceHWDraw, ::testing::ValuesIn(Params(backend, variant)), CaseName<HWDrawParam>)

#if GSR_HAVE_VULKAN
	GSR_HW_DRAW_SUITE(Vulkan, Backend::Vulkan, Variant::Default);
	GSR_HW_DRAW_SUITE(Vulkan_DisableFramebufferFetch, Backend::Vulkan, Variant::NoFramebufferFetch);
	GSR_HW_DRAW_SUITE(Vulkan_NoTextureBarriers, Backend::Vulkan, Variant::NoTextureBarriers);
	GSR_HW_DRAW_SUITE(Vulkan_DisableVertexShaderExpand, Backend::Vulkan, Variant::NoVertexShaderExpand);
	GSR_HW_DRAW_SUITE(Vulkan_UseDebugDevice, Backend::Vulkan, Variant::DebugDevice);
#endif
#if GSR_HAVE_OPENGL
	GSR_HW_DRAW_SUITE(OpenGL, Backend::OpenGL, Variant::Default);
	GSR_HW_DRAW_SUITE(OpenGL_DisableFramebufferFetch, Backend::OpenGL, Variant::NoFramebufferFetch);
	GSR_HW_DRAW_SUITE(OpenGL_NoTextureBarriers, Backend::OpenGL, Variant::NoTextureBarriers);
	GSR_HW_DRAW_SUITE(OpenGL_DisableVertexShaderExpand, Backend::OpenGL, Variant::NoVertexShaderExpand);
#endif
#undef GSR_HW_DRAW_SUITE

#if GSR_HAVE_VULKAN
	INSTANTIATE_TEST_SUITE_P(Vulkan, GSDeviceHWDrawOrder, ::testing::Values(Setup{Backend::Vulkan, Variant::Default}));
#endif
#if GSR_HAVE_OPENGL
	INSTANTIATE_TEST_SUITE_P(OpenGL, GSDeviceHWDrawOrder, ::testing::Values(Setup{Backend::OpenGL, Variant::Default}));
	INSTANTIATE_TEST_SUITE_P(OpenGL_DisableVertexShaderExpand, GSDeviceHWDrawOrder,
		::testing::Values(Setup{Backend::OpenGL, Variant::NoVertexShaderExpand}));
#endif
	GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(GSDeviceHWDrawOrder);
	// A tree without GPU devices has no instantiation.
	GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(GSDeviceHWDraw);
} // namespace
