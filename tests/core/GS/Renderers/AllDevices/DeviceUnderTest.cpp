/*
 * Keeps one device in file-level state and hands the same object to each request for an equal
 * set-up. Acquire compares the request with the remembered set-up and, when they differ, stops the
 * old device, then builds and starts the new one; Release puts the state back to empty. A null
 * result comes with the stored skip or failure text.
 */
#include "tests/core/GS/Renderers/AllDevices/DeviceUnderTest.h"

#include "core/GS/Renderers/Common/GSDeviceHeadless.h"
#include "tests/support/TestDeviceHost.h"

#include <optional>

namespace AllDevices
{
	namespace
	{
		class HeadlessDeviceUnderTest final : public DeviceUnderTest
		{
		public:
			bool Start(Variant, std::string*, std::string*) override { return true; }
			GSDevice* Dev() override { return &m_device; }
			bool RenderImGuiToTarget(GSTexture*) override { return false; }

		private:
			GSDeviceHeadless m_device;
			// Declared after m_device, which must exist when it is bound here.
			TestDeviceHost::HostOf m_device_host{m_device};
		};

		std::optional<Setup> s_running_setup;
		std::unique_ptr<DeviceUnderTest> s_running;
		std::string s_skip;
		std::string s_failure;
	} // namespace

	std::unique_ptr<DeviceUnderTest> CreateHeadless()
	{
		return std::make_unique<HeadlessDeviceUnderTest>();
	}

	DeviceUnderTest* Acquire(const Setup& setup, std::string* skip, std::string* failure)
	{
		if (!s_running_setup || !(*s_running_setup == setup))
		{
			// One device at a time: the one running goes before the next comes up.
			Release();
			// Recorded before the start is tried, so a set-up that fails is not tried again: later
			// requests for it get null and the same text.
			s_running_setup = setup;
			switch (setup.backend)
			{
				case Backend::Headless:
					s_running = CreateHeadless();
					break;
				case Backend::Vulkan:
#if GSR_HAVE_VULKAN
					s_running = CreateVulkan();
#endif
					break;
				case Backend::OpenGL:
#if GSR_HAVE_OPENGL
					s_running = CreateOpenGL();
#endif
					break;
			}
			if (!s_running)
				s_failure = "this device is not built in this tree";
			else if (!s_running->Start(setup.variant, &s_skip, &s_failure))
				s_running.reset();
		}
		*skip = s_skip;
		*failure = s_failure;
		return s_running.get();
	}

	void Release()
	{
		s_running.reset();
		s_running_setup.reset();
		s_skip.clear();
		s_failure.clear();
	}
} // namespace AllDevices
