// Hardware draws on the Vulkan device: hand-built draw configurations, drawn with RenderHW into a
// small colour target and read back, against the pixels the GS rules give. Every case runs on the
// device as it comes up by default, on the device paths that the settings "DisableFramebufferFetch",
// "OverrideTextureBarriers" = 0 and "DisableVertexShaderExpand" select, and once on a debug device
// that must leave the validation layer silent.
// The table is the one every device runs (tests/core/GS/Renderers/Common/GSHWDrawCases.h).

#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"
#include "core/GS/Renderers/Vulkan/GSTextureVK.h"
#include "core/GS/Renderers/Vulkan/VKDebug.h"

#include "tests/core/GS/Renderers/Vulkan/GSDeviceVKTestFixture.h"
#include "tests/core/GS/Renderers/Common/GSHWDrawCases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

using namespace GSHWDrawTest;

namespace
{
	using namespace GSHWDrawCases;

	// --- Device variants ----------------------------------------------------------------------------

	enum class Variant
	{
		Default,
		NoFramebufferFetch,
		NoTextureBarriers,
		NoVertexShaderExpand,
		DebugDevice,
	};

	// --- The suite -----------------------------------------------------------------------------------

	using Param = std::tuple<Variant, size_t>;

	class GSDeviceVKHWDraw : public ::testing::TestWithParam<Param>
	{
	protected:
		// GoogleTest treats each instantiation below as a suite of its own, so this runs after
		// each of them and the next one starts with no device.
		static void TearDownTestSuite() { Stop(); }

		void SetUp() override
		{
			const Variant variant = std::get<0>(GetParam());
			// The variant comes from the test parameter, which is not available while a suite is
			// being set up. The first case of a variant therefore starts the device, and the cases
			// after it find the same variant and reuse it.
			if (!s_variant || *s_variant != variant)
			{
				Stop();
				Start(variant);
			}
			if (!s_skip_reason.empty())
				GTEST_SKIP() << s_skip_reason;
			if (s_create_failed)
				FAIL() << "GSDeviceVK::Create failed on the software driver:\n" << VKTest::ReportedErrors();
			ASSERT_NE(s_device, nullptr);
			if (variant == Variant::DebugDevice)
			{
				// This variant exists for the layer's messages, so a missing layer is a failure;
				// without it the error count would stay 0 and prove nothing.
				ASSERT_TRUE(s_setup.Validation()) << "the validation layer is not installed";
			}
			// Reset after the device is up, so that only messages from this case are counted.
			VKDebug::ResetErrorCount();
		}

		void TearDown() override
		{
			// The recorded work is submitted and waited for first, so messages raised by it are in
			// the count read below.
			if (s_device)
				s_device->ExecuteCommandBuffer(GSDeviceVK::CompletionWait::Sleep);
			if (s_device && std::get<0>(GetParam()) == Variant::DebugDevice)
			{
				EXPECT_EQ(VKDebug::GetErrorCount(), 0u) << "the validation layer reported errors";
			}
		}

		static void Start(Variant variant)
		{
			// Recorded before anything can go wrong. After a failed start the later cases of this
			// variant see a match, do not try again, and report the same skip reason or failure.
			s_variant = variant;
			s_create_failed = false;
			const bool debug = variant == Variant::DebugDevice;
			s_skip_reason = s_setup.Start({.cache_folder = "gsr_vkhw_cache", .validation = debug, .shared_cache = !debug});
			if (!s_skip_reason.empty())
				return;
			KorvuConfig::GSOptions& options = s_setup.DeviceOptions();
			options.DisableFramebufferFetch = variant == Variant::NoFramebufferFetch;
			options.DisableVertexShaderExpand = variant == Variant::NoVertexShaderExpand;
			if (variant == Variant::NoTextureBarriers)
				options.OverrideTextureBarriers = 0;
			if (!VKTest::CreateGSDevice(&s_device, options))
			{
				s_create_failed = true;
				VKTest::DestroyGSDevice(&s_device);
				return;
			}
			// Which device paths the cases take here.
			const Features& f = s_device->Features();
			std::printf("Device paths: texture_barrier %d, framebuffer_fetch %d, vs_expand %d, stencil_buffer %d, "
						"primitive_id %d, provoking_vertex_last %d\n",
				f.texture_barrier, f.framebuffer_fetch, f.vs_expand, f.stencil_buffer, f.primitive_id,
				f.provoking_vertex_last);
		}

		static void Stop()
		{
			// The device goes before the setup it was made with. The setup is stopped only if a
			// variant was started, which makes a call with nothing running, as in the first SetUp,
			// do no more than clear the state.
			VKTest::DestroyGSDevice(&s_device);
			if (s_variant)
				s_setup.Stop();
			s_variant.reset();
		}

		static inline VKTest::GSDeviceVKSetup s_setup;
		static inline std::unique_ptr<GSDeviceVK> s_device;
		static inline std::optional<Variant> s_variant;
		static inline bool s_create_failed = false;
		static inline std::string s_skip_reason;
	};

	TEST_P(GSDeviceVKHWDraw, GivesTheGSPixels)
	{
		// The second half of the parameter is an index into the shared table of cases.
		const DrawCase& c = Cases()[std::get<1>(GetParam())];
		SCOPED_TRACE(c.name);
		std::string not_drawn;
		DrawAndCompare(s_device.get(), c, &not_drawn);
		// A case that this device cannot draw gives its reason in `not_drawn` and counts as
		// skipped, not as passed.
		if (!not_drawn.empty())
			GTEST_SKIP() << "Not drawn on this device: " << not_drawn;
	}

	INSTANTIATE_TEST_SUITE_P(Default, GSDeviceVKHWDraw, ::testing::ValuesIn(ParamsFor(Variant::Default)), CaseName<Param>);
	INSTANTIATE_TEST_SUITE_P(DisableFramebufferFetch, GSDeviceVKHWDraw,
		::testing::ValuesIn(ParamsFor(Variant::NoFramebufferFetch)), CaseName<Param>);
	INSTANTIATE_TEST_SUITE_P(NoTextureBarriers, GSDeviceVKHWDraw, ::testing::ValuesIn(ParamsFor(Variant::NoTextureBarriers)),
		CaseName<Param>);
	INSTANTIATE_TEST_SUITE_P(DisableVertexShaderExpand, GSDeviceVKHWDraw,
		::testing::ValuesIn(ParamsFor(Variant::NoVertexShaderExpand)), CaseName<Param>);
	INSTANTIATE_TEST_SUITE_P(UseDebugDevice, GSDeviceVKHWDraw, ::testing::ValuesIn(ParamsFor(Variant::DebugDevice)), CaseName<Param>);
} // namespace
