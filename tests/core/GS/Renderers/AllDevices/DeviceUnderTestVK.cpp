// The Vulkan device on the software driver, as the Vulkan device tests bring it up.

#include "tests/core/GS/Renderers/AllDevices/DeviceUnderTest.h"

#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"

#include "tests/core/GS/Renderers/Vulkan/GSDeviceVKTestFixture.h"
#include "tests/support/TestDeviceHost.h"

#include <cstdio>

namespace AllDevices
{
	namespace
	{
		class VulkanDeviceUnderTest final : public DeviceUnderTest
		{
		public:
			~VulkanDeviceUnderTest() override
			{
				// The device goes before the set-up it was created from. This also runs after a
				// failed Start; on a skip the pointer is still empty.
				VKTest::DestroyGSDevice(&m_device);
				m_setup.Stop();
			}

			bool Start(Variant variant, std::string* skip, std::string* failure) override
			{
				// Kept for AfterTest. The debug variant asks for validation and gives up the
				// shared cache; the other variants do the reverse.
				m_debug = variant == Variant::DebugDevice;
				*skip = m_setup.Start({.cache_folder = "gsr_alldev_vk_cache", .validation = m_debug, .shared_cache = !m_debug});
				if (!skip->empty())
					return false;
				// A failure and not a skip: without the layer the check in AfterTest would have no
				// validation errors to count and would pass having tested nothing.
				if (m_debug && !m_setup.Validation())
				{
					*failure = "the validation layer is not installed";
					return false;
				}
				KorvuConfig::GSOptions& options = m_setup.DeviceOptions();
				options.DisableFramebufferFetch = variant == Variant::NoFramebufferFetch;
				options.DisableVertexShaderExpand = variant == Variant::NoVertexShaderExpand;
				if (variant == Variant::NoTextureBarriers)
					options.OverrideTextureBarriers = 0;
				if (!VKTest::CreateGSDevice(&m_device, options))
				{
					*failure = "GSDeviceVK::Create failed on the software driver:\n" + VKTest::ReportedErrors();
					// The error text is read first, before the half-built device is taken down.
					VKTest::DestroyGSDevice(&m_device);
					return false;
				}
				// Which device paths the tests take here.
				const GSDevice::FeatureSupport& f = m_device->Features();
				std::printf("Vulkan device paths: texture_barrier %d, framebuffer_fetch %d, vs_expand %d, stencil_buffer %d, "
							"primitive_id %d, provoking_vertex_last %d\n",
					f.texture_barrier, f.framebuffer_fetch, f.vs_expand, f.stencil_buffer, f.primitive_id,
					f.provoking_vertex_last);
				return true;
			}

			GSDevice* Dev() override { return m_device.get(); }

			bool RenderImGuiToTarget(GSTexture* target) override
			{
				m_device->RenderImGuiToTarget(target);
				return true;
			}

			void BeforeTest() override { TestDeviceHost::ResetDebugErrorCount(); }

			void AfterTest() override
			{
				// Submits what the test recorded and waits for it, so that errors raised by that
				// work are counted before the comparison and not charged to the next test. It runs
				// in every variant; only the comparison needs the layer.
				m_device->ExecuteCommandBuffer(GSDeviceVK::CompletionWait::Sleep);
				if (m_debug)
				{
					EXPECT_EQ(TestDeviceHost::GetDebugErrorCount(), 0u) << "the validation layer reported errors (see the log)";
				}
			}

		private:
			VKTest::GSDeviceVKSetup m_setup;
			std::unique_ptr<GSDeviceVK> m_device;
			bool m_debug = false;
		};
	} // namespace

	std::unique_ptr<DeviceUnderTest> CreateVulkan()
	{
		return std::make_unique<VulkanDeviceUnderTest>();
	}
} // namespace AllDevices
